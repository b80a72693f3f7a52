// The jitter buffer on a simulated clock: order, duplicates, concealment of
// lost packets, late packets, the device running dry, the backlog cap, the
// end of a burst, sequence wrap, the recording's order and the prefill that
// follows the link.
#include "voice/playout/JitterBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

using namespace vantrel;

namespace {

constexpr std::int16_t kConcealed = -1;

// Every decoded sample is the slot's first payload byte; a concealed frame is -1.
class MarkDecoder final : public SpeechDecoder {
public:
    void reset() override { ++resets; }
    bool decode(const FrameSlot& slot, std::int16_t* pcm) override {
        std::fill_n(pcm, kPcmSamplesPerFrame, static_cast<std::int16_t>(slot[1]));
        return true;
    }
    bool conceal(std::int16_t* pcm) override {
        std::fill_n(pcm, kPcmSamplesPerFrame, kConcealed);
        return true;
    }
    int resets = 0;
};

// Packet p carries frames marked p*10 .. p*10+9 (mod 256).
std::vector<FrameSlot> packetFrames(int p) {
    std::vector<FrameSlot> out(10);
    for (int f = 0; f < 10; ++f) {
        out[f][0] = kEvrcRateHalf;
        out[f][1] = static_cast<std::uint8_t>(p * 10 + f);
    }
    return out;
}

struct Arrival {
    int at_ms;
    int packet; // its sequence number is packet + 1 (and marks p*10+f)
};

struct Outcome {
    std::vector<int> played;   // marks in device order
    std::vector<int> recorded; // marks in recording order
    int firstSound_ms = -1;
    int drained_ms = -1;
    JitterBuffer::Stats stats;
};

// Puts the arrivals, announces the end at end_ms, pulls every 10 ms.
Outcome simulate(const std::vector<Arrival>& arrivals, int end_ms, LinkJitter& link,
                 std::uint16_t firstSequence = 1) {
    MarkDecoder decoder;
    JitterBuffer jb(decoder, link);
    Outcome run;
    std::size_t next = 0;
    std::vector<PcmFrame> out;
    for (int t = 0; t <= end_ms + 3000; ++t) {
        while (next < arrivals.size() && arrivals[next].at_ms == t) {
            const int p = arrivals[next++].packet;
            jb.put(static_cast<std::uint16_t>(firstSequence + p), packetFrames(p),
                   std::int64_t{t} * 1000);
        }
        if (t == end_ms) {
            jb.finish();
        }
        if (t % 10 == 0) {
            out.clear();
            jb.pull(std::int64_t{t} * 1000, out);
            for (const PcmFrame& f : out) {
                if (run.firstSound_ms < 0) {
                    run.firstSound_ms = t;
                }
                run.played.push_back(f[0]);
            }
            for (const FrameSlot& s : jb.takeRecordable()) {
                run.recorded.push_back(s[1]);
            }
            if (jb.drained() && next == arrivals.size()) {
                run.drained_ms = t;
                break;
            }
        }
    }
    run.stats = jb.stats();
    return run;
}

std::vector<int> marks(std::initializer_list<int> packets) {
    std::vector<int> out;
    for (int p : packets) {
        if (p < 0) {
            out.insert(out.end(), 10, kConcealed);
            continue;
        }
        for (int f = 0; f < 10; ++f) {
            out.push_back((p * 10 + f) % 256);
        }
    }
    return out;
}

// A link measured clean: the prefill is its floor.
LinkJitter cleanLink() {
    LinkJitter link;
    for (int i = 0; i < 50; ++i) {
        link.add(1000 * (i % 3));
    }
    return link;
}

TEST(JitterBuffer, PlaysEveryPacketOnceInOrderAndConcealsOnlyWhatIsMissing) {
    constexpr int kSome = -1;
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
        std::vector<int> played; // received frames in device order
        int concealed;           // frames; kSome: any number above 0
        std::vector<int> recorded;
        std::uint64_t duplicates, late, gaps;
    };
    const Case cases[] = {
        {"clean",
         {{0, 0}, {200, 1}, {400, 2}, {600, 3}},
         marks({0, 1, 2, 3}),
         0,
         marks({0, 1, 2, 3}),
         0,
         0,
         0},
        {"swapped within the prefill",
         {{0, 0}, {200, 2}, {230, 1}, {600, 3}},
         marks({0, 1, 2, 3}),
         0,
         marks({0, 1, 2, 3}),
         0,
         0,
         0},
        {"first packet overtaken by the second",
         {{0, 1}, {20, 0}, {400, 2}},
         marks({0, 1, 2}),
         0,
         marks({0, 1, 2}),
         0,
         0,
         0},
        {"doubled",
         {{0, 0}, {200, 1}, {210, 1}, {400, 2}, {450, 0}},
         marks({0, 1, 2}),
         0,
         marks({0, 1, 2}),
         2,
         0,
         0},
        {"lost",
         {{0, 0}, {200, 1}, {600, 3}, {800, 4}},
         marks({0, 1, 3, 4}),
         10,
         marks({0, 1, 3, 4}),
         0,
         0,
         0},
        // Packet 2 comes after 3, too late to play: concealed, yet recorded in its place.
        {"late behind a later one",
         {{0, 0}, {200, 1}, {400, 3}, {650, 2}, {800, 4}},
         marks({0, 1, 3, 4}),
         10,
         marks({0, 1, 2, 3, 4}),
         0,
         1,
         0},
        // Nothing behind the missing one: its time is bridged, then it plays whole.
        {"late with nothing after",
         {{0, 0}, {200, 1}, {550, 2}, {700, 3}},
         marks({0, 1, 2, 3}),
         kSome,
         marks({0, 1, 2, 3}),
         0,
         0,
         0},
        // Later than a packet's length: the device runs dry once.
        {"very late with nothing after",
         {{0, 0}, {200, 1}, {800, 2}, {900, 3}},
         marks({0, 1, 2, 3}),
         10,
         marks({0, 1, 2, 3}),
         0,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkJitter link = cleanLink();
        const Outcome run = simulate(c.arrivals, c.arrivals.back().at_ms + 10, link);
        std::vector<int> received;
        std::copy_if(run.played.begin(), run.played.end(), std::back_inserter(received),
                     [](int m) { return m != kConcealed; });
        EXPECT_EQ(received, c.played);
        const auto concealed = static_cast<int>(run.played.size() - received.size());
        if (c.concealed == kSome) {
            EXPECT_GT(concealed, 0);
        } else {
            EXPECT_EQ(concealed, c.concealed);
        }
        EXPECT_EQ(run.stats.framesConcealed, static_cast<std::uint64_t>(concealed));
        EXPECT_EQ(run.recorded, c.recorded);
        EXPECT_EQ(run.stats.duplicates, c.duplicates);
        EXPECT_EQ(run.stats.latePackets, c.late);
        EXPECT_EQ(run.stats.gaps, c.gaps);
        EXPECT_GE(run.drained_ms, 0) << "never drained";
    }
}

TEST(JitterBuffer, StartsAfterThePrefillAndPlaysTheTailAfterTheEnd) {
    LinkJitter link = cleanLink();
    const int prefill = link.prefill_ms(JitterBuffer::kDeviceLeadFrames * 20);
    EXPECT_LE(prefill, LinkJitter::kMinPrefill_ms + 10);
    // The end is announced as the last packet arrives: its 200 ms still play.
    const Outcome run = simulate({{0, 0}, {200, 1}, {400, 2}}, 400, link);
    EXPECT_EQ(run.played, marks({0, 1, 2}));
    EXPECT_GE(run.firstSound_ms, prefill);
    EXPECT_LT(run.firstSound_ms, prefill + 10);
    // 30 frames paced 20 ms apart, the lead handed over at the start.
    const int lastFrameDue = run.firstSound_ms + (30 - 1 - JitterBuffer::kDeviceLeadFrames) * 20;
    EXPECT_GE(run.drained_ms, lastFrameDue);
    EXPECT_LE(run.drained_ms, lastFrameDue + 10);
}

TEST(JitterBuffer, SequenceNumbersWrapWithinABurst) {
    LinkJitter link = cleanLink();
    // Sequences 65534, 65535, 0, 1: the last two come first.
    const Outcome run = simulate({{0, 2}, {5, 3}, {10, 0}, {15, 1}}, 20, link, 65534);
    EXPECT_EQ(run.played, marks({0, 1, 2, 3}));
    EXPECT_EQ(run.stats.latePackets, 0u);
}

TEST(JitterBuffer, BacklogOverASecondDropsTheOldest) {
    LinkJitter link = cleanLink();
    // Playout starts on packet 0; then 8 packets (1.6 s) arrive at once.
    std::vector<Arrival> arrivals{{0, 0}};
    for (int p = 1; p <= 8; ++p) {
        arrivals.push_back({100, p});
    }
    const Outcome run = simulate(arrivals, 100, link);
    // At most a second of speech waits; the newest is what is heard.
    EXPECT_GT(run.stats.framesDropped, 0u);
    EXPECT_EQ(run.played.back(), 89);
    EXPECT_EQ(run.played.size() + run.stats.framesDropped, 90u);
    // The recording keeps every frame.
    EXPECT_EQ(run.recorded.size(), 90u);
}

TEST(JitterBuffer, ANewBurstStartsFreshAndKeepsWhatTheLinkTaught) {
    MarkDecoder decoder;
    LinkJitter link = cleanLink();
    JitterBuffer jb(decoder, link);
    std::vector<PcmFrame> out;
    jb.put(100, packetFrames(0), 0);
    jb.pull(100'000, out);
    ASSERT_FALSE(out.empty());
    jb.reset();
    EXPECT_EQ(decoder.resets, 1);
    // A lower sequence is a new burst's first packet, not a late one.
    out.clear();
    EXPECT_EQ(jb.put(7, packetFrames(5), 1'000'000), JitterBuffer::Put::Queued);
    jb.pull(jb.playAt_us() - 1, out);
    EXPECT_TRUE(out.empty());
    jb.pull(jb.playAt_us(), out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front()[0], 50);
}

TEST(LinkJitter, PrefillFollowsTheMeasuredLatenessWithinItsBounds) {
    std::mt19937 random(7);
    struct Case {
        const char* what;
        double spread_ms; // standard deviation of the lateness
        int samples;
        int min_ms, max_ms;
    };
    const Case cases[] = {
        {"nothing measured yet", 0, 0, 160, 160},
        {"clean", 1, 100, LinkJitter::kMinPrefill_ms, LinkJitter::kMinPrefill_ms + 10},
        {"jitter of 40 ms", 40, 300, 100, 180},
        {"very jittery: capped", 500, 300, LinkJitter::kMaxPrefill_ms, LinkJitter::kMaxPrefill_ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkJitter link;
        std::normal_distribution<double> lateness(0, std::max(c.spread_ms, 0.001));
        for (int i = 0; i < c.samples; ++i) {
            link.add(static_cast<std::int64_t>(lateness(random) * 1000));
        }
        const int prefill = link.prefill_ms(40);
        EXPECT_GE(prefill, c.min_ms);
        EXPECT_LE(prefill, c.max_ms);
    }
}

} // namespace

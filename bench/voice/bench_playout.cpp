// Received speech under field conditions: five minutes of talk bursts sent
// through pocsim's field network model (its own draws of loss, duplication,
// delay and reordering per datagram) into the console's jitter buffer,
// driven by a simulated clock that ticks the playout every 10 ms as the voice
// thread does. Prints, for a clean and a jittery link: the share of arrived
// frames that were played, gaps per minute of speech, and the time from a
// burst's first packet to its first sound (p50, p95).
//
// The floor notices travel the signalling path: sent with the burst's first
// packet and after its last, each arriving after the link's mean delay.
// Speech ahead of its notice is held and handed over at the notice, as the
// voice service does.
//
// Usage: bench_playout [minutes of speech, default 5] [seed, default 1]
#include "FieldNetwork.h"
#include "voice/playout/JitterBuffer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

using namespace vantrel;
using vantrel::pocsim::FieldNetwork;
using vantrel::pocsim::UdpImpairment;

namespace {

class NullDecoder final : public SpeechDecoder {
public:
    void reset() override {}
    bool decode(const FrameSlot&, std::int16_t* pcm) override {
        std::fill_n(pcm, kPcmSamplesPerFrame, std::int16_t{1});
        return true;
    }
};

struct Profile {
    const char* name;
    UdpImpairment udp;
};

struct Figures {
    double speechMinutes = 0;
    int bursts = 0;
    std::uint64_t framesArrived = 0; // distinct frames that reached the console
    std::uint64_t framesPlayed = 0;
    std::uint64_t framesConcealed = 0;
    std::uint64_t gaps = 0;
    std::uint64_t latePackets = 0;
    std::uint64_t overBacklog = 0;
    std::vector<double> firstSound_ms;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

Figures run(const Profile& profile, double speechMinutes, unsigned seed) {
    FieldNetwork network(seed);
    std::mt19937 talk(seed * 7 + 1);
    std::uniform_int_distribution<int> burstPackets(15, 75); // 3 to 15 s
    std::uniform_int_distribution<int> pause_ms(1000, 4000);

    // Every event in time order (microseconds): datagram arrivals, notices.
    struct Event {
        enum Kind { Packet, Start, End } kind;
        int burst;
        std::uint16_t sequence;
    };
    std::multimap<std::int64_t, Event> events;
    std::uint16_t sequence = 0;
    std::int64_t t_us = 0;
    const auto signalling_us = static_cast<std::int64_t>(profile.udp.delayMs * 1000);
    Figures f;
    const double frames = speechMinutes * 60 * 50;
    std::map<int, std::set<std::uint16_t>> arrivedPerBurst;
    while (f.speechMinutes * 60 * 50 < frames) {
        const int packets = burstPackets(talk);
        events.emplace(t_us + signalling_us, Event{Event::Start, f.bursts, 0});
        for (int p = 0; p < packets; ++p) {
            ++sequence;
            for (const double ms : network.drawCopies(profile.udp)) {
                events.emplace(t_us + static_cast<std::int64_t>(ms * 1000),
                               Event{Event::Packet, f.bursts, sequence});
            }
            t_us += 200'000;
        }
        events.emplace(t_us + signalling_us, Event{Event::End, f.bursts, 0});
        f.speechMinutes += packets * 0.2 / 60;
        ++f.bursts;
        t_us += std::int64_t{pause_ms(talk)} * 1000;
    }

    NullDecoder decoder;
    LinkJitter link;
    JitterBuffer jitter(decoder, link);
    const std::vector<FrameSlot> tenFrames(10, FrameSlot{kEvrcRateHalf});
    struct Held {
        std::int64_t at_us;
        std::uint16_t sequence;
    };
    std::vector<Held> held;
    bool active = false;
    bool heard = false;
    std::int64_t firstPacket_us = 0;
    std::vector<PcmFrame> out;
    auto it = events.begin();
    const std::int64_t end_us = t_us + 2'000'000;
    for (std::int64_t now = 0; now <= end_us; now += 1000) {
        for (; it != events.end() && it->first <= now; ++it) {
            const Event& e = it->second;
            switch (e.kind) {
            case Event::Packet:
                if (arrivedPerBurst[e.burst].insert(e.sequence).second) {
                    f.framesArrived += 10;
                }
                if (active) {
                    if (jitter.empty()) {
                        firstPacket_us = now;
                    }
                    jitter.put(e.sequence, tenFrames, now);
                } else {
                    held.push_back({now, e.sequence});
                }
                break;
            case Event::Start:
                jitter.reset();
                active = true;
                heard = false;
                for (const Held& h : held) {
                    if (h.at_us >= now - 500'000) {
                        if (jitter.empty()) {
                            firstPacket_us = h.at_us;
                        }
                        jitter.put(h.sequence, tenFrames, h.at_us);
                    }
                }
                held.clear();
                break;
            case Event::End:
                jitter.finish();
                break;
            }
        }
        if (active && now % 10'000 == 0) {
            out.clear();
            jitter.pull(now, out);
            if (!out.empty() && !heard) {
                heard = true;
                f.firstSound_ms.push_back((now - firstPacket_us) / 1000.0);
            }
            if (jitter.drained()) {
                active = false;
            }
        }
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [&](const Held& h) { return h.at_us < now - 1'000'000; }),
                   held.end());
    }
    const JitterBuffer::Stats& s = jitter.stats();
    f.framesPlayed = s.framesPlayed;
    f.framesConcealed = s.framesConcealed;
    f.gaps = s.gaps;
    f.latePackets = s.latePackets;
    f.overBacklog = s.framesDropped;
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // FieldNetwork's timer wants one; it never runs here
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;

    UdpImpairment clean;
    clean.delayMs = 5;
    UdpImpairment jittery;
    jittery.delayMs = 150;
    jittery.jitterMs = 80;
    jittery.loss = 0.02;
    jittery.reorder = 0.01;
    jittery.duplicate = 0.01;
    const Profile profiles[] = {{"clean (delay 5 ms)", clean},
                                {"jittery (150 ms, sd 80, loss 2%, reorder 1%, dup 1%)", jittery}};

    std::printf("%.1f minutes of speech per link, seed %u, simulated clock\n\n", minutes, seed);
    std::printf("| link | bursts | arrived frames played | concealed frames | late packets | gaps "
                "per minute | first sound p50 | first sound p95 |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Profile& p : profiles) {
        const Figures f = run(p, minutes, seed);
        std::printf(
            "| %s | %d | %.2f %% (%llu of %llu) | %llu | %llu | %.2f | %.0f ms | %.0f ms |\n",
            p.name, f.bursts, 100.0 * f.framesPlayed / std::max<std::uint64_t>(1, f.framesArrived),
            static_cast<unsigned long long>(f.framesPlayed),
            static_cast<unsigned long long>(f.framesArrived),
            static_cast<unsigned long long>(f.framesConcealed),
            static_cast<unsigned long long>(f.latePackets), f.gaps / f.speechMinutes,
            percentile(f.firstSound_ms, 0.5), percentile(f.firstSound_ms, 0.95));
    }
    return 0;
}

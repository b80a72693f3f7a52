// Stream reassembly: every complete frame in arrival order, whatever the
// chunking; a bad checksum costs only its frame; a bad length breaks the
// stream until reset.
#include "Wire.h"

#include "engine/FrameAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using vantrel::FrameAssembler;
using Received = std::vector<std::pair<uint8_t, QByteArray>>;

// Feeds stream in pieces of the given sizes (the last size repeats).
Received feedInChunks(FrameAssembler& assembler, const QByteArray& stream,
                      std::vector<size_t> sizes, FrameAssembler::Result* last = nullptr) {
    Received out;
    size_t at = 0;
    size_t i = 0;
    FrameAssembler::Result result = FrameAssembler::Result::Ok;
    while (at < size_t(stream.size())) {
        const size_t want = sizes[i < sizes.size() ? i : sizes.size() - 1];
        ++i;
        const size_t n = std::min(want, size_t(stream.size()) - at);
        // One feed may call the callback zero, one or several times. Each frame's body is copied
        // into a QByteArray at once, so the result does not depend on how long the assembler keeps
        // its own buffer.
        result = assembler.feed(reinterpret_cast<const uint8_t*>(stream.constData()) + at, n,
                                [&](const FrameAssembler::Frame& f) {
                                    out.emplace_back(
                                        f.command, QByteArray(reinterpret_cast<const char*>(f.body),
                                                              qsizetype(f.bodySize)));
                                });
        at += n;
    }
    // Only the last feed's result is reported. With 1-byte chunks, BrokenStream therefore relies
    // on a broken assembler still returning Broken for every feed after the break.
    if (last) {
        *last = result;
    }
    return out;
}

// One frame with a body, one with an empty body and one with a 200-byte body, so the chunk sizes
// below split headers, bodies and checksums in many different places.
const Received kThree = {
    {0x86, wire::result(0)},
    {0xC2, QByteArray()},
    {0xCF, QByteArray(200, 'x')},
};

// Concatenates the encoded frames with no separator, as they would arrive on one stream.
QByteArray streamOf(const Received& frames) {
    QByteArray s;
    for (const auto& [command, body] : frames) {
        s += wire::frame(command, body);
    }
    return s;
}

// Pins the fixture's own encoder to fixed values, so a failure in the assembler tests cannot come
// from a fault in the encoder.
TEST(WireFixture, MatchesTheWorkedExamples) {
    EXPECT_EQ(wire::checksum("abc"), 0x282717FDu);
    EXPECT_EQ(wire::frame(0x08).toHex(), "0000000508"
                                         "1103079c");
    EXPECT_EQ(wire::frame(0x02, wire::Body().varint(1, 1)).toHex(), "000000070208011"
                                                                    "93c07ed");
}

class ChunkSizes : public testing::TestWithParam<size_t> {};

TEST_P(ChunkSizes, DeliverEveryFrameInOrder) {
    FrameAssembler assembler;
    const QByteArray stream = streamOf(kThree);
    EXPECT_EQ(feedInChunks(assembler, stream, {GetParam()}), kThree);
    // After the last frame nothing may stay buffered, and no frame may have been counted as a
    // checksum failure.
    EXPECT_EQ(assembler.pendingBytes(), 0u);
    EXPECT_EQ(assembler.checksumFailures(), 0u);
}

// 1-byte chunks, pieces shorter than a header, odd sizes, and all at once.
INSTANTIATE_TEST_SUITE_P(Chunking, ChunkSizes, testing::Values(1, 2, 3, 5, 6, 7, 13, 4096));

TEST(FrameAssembler, FramesSplitAtEveryPositionAcrossTwoChunks) {
    const QByteArray stream = streamOf({kThree[0], kThree[1]});
    // Every split from 1 to size minus 1 is tried, so the break falls inside each header, body and
    // checksum in turn. Each round uses a fresh assembler so no state is carried from one split to
    // the next.
    for (size_t split = 1; split < size_t(stream.size()); ++split) {
        FrameAssembler assembler;
        const Received got =
            feedInChunks(assembler, stream, {split, size_t(stream.size()) - split});
        EXPECT_EQ(got, Received({kThree[0], kThree[1]})) << "split at " << split;
    }
}

TEST(FrameAssembler, AFlippedChecksumByteDropsOnlyThatFrame) {
    const QByteArray first = wire::frame(kThree[0].first, kThree[0].second);
    const QByteArray middle = wire::frame(kThree[1].first, kThree[1].second);
    const QByteArray last = wire::frame(kThree[2].first, kThree[2].second);
    for (int byte = 0; byte < 4; ++byte) {
        QByteArray bad = middle;
        // Flips the low bit of one of the middle frame's last four bytes, which the test treats as
        // its checksum. The frame's length is untouched, so the stream stays in step and the next
        // frame still arrives.
        bad[bad.size() - 1 - byte] = char(bad[bad.size() - 1 - byte] ^ 0x01);
        for (size_t chunk : {size_t(1), size_t(4096)}) {
            FrameAssembler assembler;
            EXPECT_EQ(feedInChunks(assembler, first + bad + last, {chunk}),
                      Received({kThree[0], kThree[2]}))
                << "checksum byte " << byte << ", chunk " << chunk;
            // Exactly one failure is counted for the damaged frame, whatever the chunk size.
            EXPECT_EQ(assembler.checksumFailures(), 1u);
        }
    }
}

TEST(FrameAssembler, EmptyBodyFrameIsNineBytes) {
    FrameAssembler assembler;
    const QByteArray f = wire::frame(0xCE);
    // An empty body still leaves nine bytes: the four-byte length, the command byte and the
    // four-byte checksum.
    ASSERT_EQ(f.size(), 9);
    EXPECT_EQ(feedInChunks(assembler, f, {9}), Received({{0xCE, QByteArray()}}));
}

TEST(FrameAssembler, LargestFrameAssemblesAcrossChunks) {
    FrameAssembler assembler;
    // A body of kMaxLength minus 5 bytes makes the largest frame the assembler accepts. Chunks of
    // 1000 bytes split it many times before the small frame that follows.
    const QByteArray body(int(FrameAssembler::kMaxLength) - 5, 'b');
    const Received got =
        feedInChunks(assembler, wire::frame(0x83, body) + wire::frame(0xC2), {1000});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second.size(), body.size());
    EXPECT_EQ(got[1].first, 0xC2);
}

struct BadLength {
    const char* name;
    uint32_t length;
    // Lets gtest print the length in failure messages instead of raw bytes.
    friend void PrintTo(const BadLength& b, std::ostream* os) { *os << "length " << b.length; }
};

class BrokenStream : public testing::TestWithParam<BadLength> {};

// The bad header is a length of 0, 4, kMaxLength + 1 or 0xFFFFFFFF, followed by a command byte and
// filler, then a good frame.
TEST_P(BrokenStream, DropsTheBufferAndStaysBrokenUntilReset) {
    QByteArray badHeader;
    wire::putBe32(badHeader, GetParam().length);
    badHeader.append(char(0x86)).append("garbage");
    const QByteArray good = wire::frame(0x86, wire::result(0));
    for (size_t chunk : {size_t(1), size_t(4096)}) {
        FrameAssembler assembler;
        FrameAssembler::Result result = FrameAssembler::Result::Ok;
        // The frame before the bad header still arrives; nothing after it does.
        const Received got = feedInChunks(assembler, good + badHeader + good, {chunk}, &result);
        EXPECT_EQ(got, Received({{0x86, wire::result(0)}})) << "chunk " << chunk;
        EXPECT_EQ(result, FrameAssembler::Result::Broken);
        EXPECT_TRUE(assembler.broken());
        EXPECT_EQ(assembler.brokenLength(), GetParam().length);
        // Breaking also discards whatever was buffered.
        EXPECT_EQ(assembler.pendingBytes(), 0u);

        // Without reset the assembler stays broken and would deliver nothing from the good frame
        // below.
        assembler.reset();
        EXPECT_EQ(feedInChunks(assembler, good, {chunk}), Received({{0x86, wire::result(0)}}));
    }
}

// The name generator turns each case's name into the test's name, so a failing length is easy to
// identify.
INSTANTIATE_TEST_SUITE_P(Lengths, BrokenStream,
                         testing::Values(BadLength{"zero", 0}, BadLength{"four", 4},
                                         BadLength{"overMax", FrameAssembler::kMaxLength + 1},
                                         BadLength{"huge", 0xFFFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Throughput of the signalling stream reassembly over back-to-back small
// frames, in the chunk sizes a socket read yields.
#include "engine/FrameAssembler.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// n frames with bodies of body_size bytes, checksums included.
std::vector<uint8_t> smallFrames(size_t n, uint32_t body_size) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> frame(body_size + 9);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t length = body_size + 5;
        frame[0] = uint8_t(length >> 24);
        frame[1] = uint8_t(length >> 16);
        frame[2] = uint8_t(length >> 8);
        frame[3] = uint8_t(length);
        frame[4] = uint8_t(0xC7 + (i & 1));
        for (uint32_t b = 0; b < body_size; ++b) {
            frame[5 + b] = uint8_t(i * 31 + b);
        }
        const uint32_t crc = VRN_CRC(frame.data(), length);
        frame[length] = uint8_t(crc >> 24);
        frame[length + 1] = uint8_t(crc >> 16);
        frame[length + 2] = uint8_t(crc >> 8);
        frame[length + 3] = uint8_t(crc);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Arguments: body size, chunk size.
void BM_Reassembly(benchmark::State& state) {
    const auto body_size = uint32_t(state.range(0));
    const auto chunk = size_t(state.range(1));
    const std::vector<uint8_t> stream = smallFrames(20000, body_size);
    uint64_t frames = 0;
    for (auto _ : state) {
        vantrel::FrameAssembler assembler;
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            assembler.feed(stream.data() + at, n,
                           [&frames](const vantrel::FrameAssembler::Frame& f) {
                               frames += f.bodySize;
                               benchmark::DoNotOptimize(f.body);
                           });
        }
    }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 20000);
}

BENCHMARK(BM_Reassembly)
    ->ArgNames({"body", "chunk"})
    ->Args({2, 65536})  // floor acknowledgements, a full socket read
    ->Args({16, 65536}) // talker notices
    ->Args({16, 1448})  // one TCP segment at a time
    ->Args({64, 65536});

} // namespace

BENCHMARK_MAIN();

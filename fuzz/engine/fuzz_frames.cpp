// Fuzzes the stream reassembly. The first input byte picks a chunking, the
// rest is the byte stream. Fed whole and fed in chunks, the assembler must
// deliver the same frames and end in the same state; every delivered frame must
// fit the length limits, and it must never hold more than one frame.
#include "engine/FrameAssembler.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using vantrel::FrameAssembler;

struct Seen {
    uint8_t command;
    std::vector<uint8_t> body;
    bool operator==(const Seen&) const = default;
};

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<Seen> run(FrameAssembler& a, const uint8_t* data, size_t size, uint8_t seed,
                      bool whole) {
    std::vector<Seen> seen;
    auto onFrame = [&](const FrameAssembler::Frame& f) {
        check(f.bodySize + 5 >= FrameAssembler::kMinLength);
        check(f.bodySize + 5 <= FrameAssembler::kMaxLength);
        seen.push_back({f.command, std::vector<uint8_t>(f.body, f.body + f.bodySize)});
    };
    if (whole) {
        a.feed(data, size, onFrame);
        return seen;
    }
    uint32_t state = seed * 2654435761u + 1;
    size_t at = 0;
    while (at < size) {
        state = state * 1103515245u + 12345u;
        size_t n = 1 + (state >> 16) % (seed & 1 ? 7 : 300);
        if (n > size - at) {
            n = size - at;
        }
        a.feed(data + at, n, onFrame);
        check(a.pendingBytes() <= size_t(FrameAssembler::kMaxLength) + 4);
        at += n;
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t seed = data[0];
    FrameAssembler whole;
    FrameAssembler chunked;
    const auto a = run(whole, data + 1, size - 1, seed, true);
    const auto b = run(chunked, data + 1, size - 1, seed, false);
    check(a == b);
    check(whole.broken() == chunked.broken());
    check(whole.pendingBytes() == chunked.pendingBytes());
    check(whole.checksumFailures() == chunked.checksumFailures());
    return 0;
}

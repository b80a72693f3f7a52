// Rebuilds signalling frames from the TCP byte stream.
//
// Bytes go in as they arrive, in chunks of any size; every complete frame comes
// out in arrival order, once, with its checksum (VRN_CRC) verified. A frame whose
// checksum does not match is dropped alone: its length field still tells where
// the next frame begins. A length field outside [kMinLength, kMaxLength] means
// the stream has lost its framing; there is no reliable way to find the next
// frame boundary in a TCP stream, so the assembler drops what it holds, reports
// Broken and refuses further input until reset(). Its owner (the signalling
// link) then drops the connection and the connection lifecycle reconnects and
// logs in again, which starts a fresh stream.
//
// Security model: the input is untrusted. Memory held is bounded by one frame of
// at most kMaxLength + 4 bytes; nothing is read outside the given chunk or the
// held bytes. No Qt, no threads: one owner drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <tesslar/tesslar.h>

namespace vantrel {

class FrameAssembler {
public:
    // Length field limits (the length covers header and body, not the checksum).
    static constexpr uint32_t kMinLength = TESSLAR_HEADER_SIZE;
    static constexpr uint32_t kMaxLength = 921600;

    // A verified frame. body points into the chunk or the assembler's own buffer
    // and is valid only during the callback.
    struct Frame {
        uint8_t command = 0;
        const uint8_t* body = nullptr;
        uint32_t bodySize = 0;
    };

    enum class Result { Ok, Broken };

    // Feeds one chunk; calls onFrame(const Frame&) for every verified frame it
    // completes. Returns Broken (and delivers nothing more) once a bad length
    // field has been met, until reset().
    template <typename OnFrame>
    Result feed(const uint8_t* data, size_t size, OnFrame&& onFrame);

    // Forgets held bytes and a broken state: the next byte starts a frame.
    void reset() {
        held_.clear();
        broken_ = false;
    }

    bool broken() const { return broken_; }
    // Bytes of an incomplete frame held back.
    size_t pendingBytes() const { return held_.size(); }
    uint64_t framesDelivered() const { return frames_; }
    uint64_t checksumFailures() const { return checksumFailures_; }
    // The length field that broke the stream (valid while broken()).
    uint32_t brokenLength() const { return brokenLength_; }

private:
    static uint32_t readBe32(const uint8_t* p) {
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
               uint32_t(p[3]);
    }
    static bool lengthValid(uint32_t length) {
        return length >= kMinLength && length <= kMaxLength;
    }
    Result breakStream(uint32_t length) {
        held_.clear();
        held_.shrink_to_fit();
        broken_ = true;
        brokenLength_ = length;
        return Result::Broken;
    }
    // frame points at a whole frame of length + 4 bytes.
    template <typename OnFrame>
    void deliver(const uint8_t* frame, uint32_t length, OnFrame& onFrame) {
        if (VRN_CRC(frame, length) != readBe32(frame + length)) {
            ++checksumFailures_;
            return;
        }
        ++frames_;
        onFrame(Frame{frame[4], frame + TESSLAR_HEADER_SIZE, length - TESSLAR_HEADER_SIZE});
    }

    std::vector<uint8_t> held_;
    bool broken_ = false;
    uint32_t brokenLength_ = 0;
    uint64_t frames_ = 0;
    uint64_t checksumFailures_ = 0;
};

template <typename OnFrame>
FrameAssembler::Result FrameAssembler::feed(const uint8_t* data, size_t size, OnFrame&& onFrame) {
    if (broken_) {
        return Result::Broken;
    }
    // First complete the frame held from earlier chunks, taking only the bytes
    // it still needs, so the held buffer never grows past one frame.
    while (!held_.empty() && size > 0) {
        size_t want = 0;
        if (held_.size() < 4) {
            want = 4 - held_.size();
        } else {
            want = size_t(readBe32(held_.data())) + 4 - held_.size();
        }
        const size_t take = want < size ? want : size;
        held_.insert(held_.end(), data, data + take);
        data += take;
        size -= take;
        if (held_.size() < 4) {
            continue;
        }
        const uint32_t length = readBe32(held_.data());
        if (held_.size() == 4) {
            if (!lengthValid(length)) {
                return breakStream(length);
            }
            held_.reserve(size_t(length) + 4);
            continue;
        }
        if (held_.size() == size_t(length) + 4) {
            deliver(held_.data(), length, onFrame);
            held_.clear();
        }
    }
    // Then take whole frames straight from the chunk.
    while (size >= 4) {
        const uint32_t length = readBe32(data);
        if (!lengthValid(length)) {
            return breakStream(length);
        }
        const size_t whole = size_t(length) + 4;
        if (size < whole) {
            break;
        }
        deliver(data, length, onFrame);
        data += whole;
        size -= whole;
    }
    if (size > 0) {
        if (size >= 4) {
            held_.reserve(size_t(readBe32(data)) + 4);
        }
        held_.assign(data, data + size);
    }
    return Result::Ok;
}

} // namespace vantrel

// Frame layer of the signalling link as the server sees it: the checksum, frame
// writing, and a bounded reassembler for one client's byte stream.
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace vantrel::pocsim {

inline constexpr uint32_t kFrameHeaderSize = 5;
inline constexpr uint32_t kFrameChecksumSize = 4;
// Largest length field taken from a client: the console cannot assemble more either.
inline constexpr uint32_t kMaxFrameLength = 921600;
// Largest body we send: a reply the console could not assemble is refused instead.
inline constexpr uint32_t kMaxReplyBody = kMaxFrameLength - kFrameHeaderSize;

// s1 = 1, s2 = 0; per byte s1 = (s1 + b) ^ 0x7DE, s2 = (s2 + s1) ^ 0x7DE;
// result (s2 << 16) | s1 with s1 deliberately left unmasked.
uint32_t vrnCrc(const uint8_t* data, size_t size);

uint32_t readBe32(const char* p);
void writeBe32(char* p, uint32_t value);

// Whole frame: length (5 + body), command, body, checksum.
QByteArray makeFrame(uint8_t command, const QByteArray& body);

struct Frame {
    uint8_t command = 0;
    QByteArray body;
};

// Takes a client's stream in chunks of any size and hands out whole frames in
// order. Memory is bounded by one frame of kMaxFrameLength plus the last chunk.
// A length field below 5 or above kMaxFrameLength breaks the stream for good;
// a checksum mismatch only spoils that frame, since the length still frames it.
class FrameReader {
public:
    enum class Result { NeedMore, Frame, BadChecksum, Broken };

    void append(const char* data, qsizetype size);
    // Frame and BadChecksum fill out (the bad frame for logging) and move on.
    Result next(Frame& out);
    // The length field that broke the stream (valid after Broken).
    uint32_t brokenLength() const { return brokenLength_; }
    qsizetype buffered() const { return buffer_.size() - offset_; }

private:
    QByteArray buffer_;
    qsizetype offset_ = 0;
    bool broken_ = false;
    uint32_t brokenLength_ = 0;
};

} // namespace vantrel::pocsim

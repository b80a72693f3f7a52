/*
 * Implements the signalling link's framing: a running checksum, big-endian 32-bit helpers, frame
 * assembly and a stream reassembler. makeFrame and FrameReader::next share one layout: a 4-byte
 * length that counts itself, the command byte and the body, followed by a 4-byte checksum over
 * exactly those length bytes. FrameReader keeps one buffer and a read offset; append compacts
 * consumed bytes away, and next takes whole frames starting at the offset.
 */
#include "Wire.h"

namespace vantrel::pocsim {

uint32_t vrnCrc(const uint8_t* data, size_t size) {
    // A null pointer yields 0 whatever the size, without reading.
    if (data == nullptr) {
        return 0;
    }
    uint32_t s1 = 1;
    uint32_t s2 = 0;
    for (size_t i = 0; i < size; ++i) {
        s1 = (s1 + data[i]) ^ 0x7DEu;
        s2 = (s2 + s1) ^ 0x7DEu;
    }
    return (s2 << 16) | s1;
}

uint32_t readBe32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

void writeBe32(char* p, uint32_t value) {
    p[0] = static_cast<char>(value >> 24);
    p[1] = static_cast<char>(value >> 16);
    p[2] = static_cast<char>(value >> 8);
    p[3] = static_cast<char>(value);
}

QByteArray makeFrame(uint8_t command, const QByteArray& body) {
    const auto length = static_cast<uint32_t>(kFrameHeaderSize + body.size());
    // The checksum sits right after the counted bytes. For example, an empty body gives length 5
    // and a 9-byte frame.
    QByteArray frame(static_cast<qsizetype>(length + kFrameChecksumSize), '\0');
    writeBe32(frame.data(), length);
    frame[4] = static_cast<char>(command);
    std::copy(body.cbegin(), body.cend(), frame.begin() + kFrameHeaderSize);
    writeBe32(frame.data() + length,
              vrnCrc(reinterpret_cast<const uint8_t*>(frame.constData()), length));
    return frame;
}

void FrameReader::append(const char* data, qsizetype size) {
    if (broken_ || size <= 0) {
        return;
    }
    // Drop what has been consumed before growing, so the buffer holds at most
    // one pending frame plus the new chunk.
    if (offset_ > 0) {
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, size);
}

FrameReader::Result FrameReader::next(Frame& out) {
    if (broken_) {
        return Result::Broken;
    }
    const qsizetype available = buffer_.size() - offset_;
    if (available < 4) {
        return Result::NeedMore;
    }
    const char* start = buffer_.constData() + offset_;
    const uint32_t length = readBe32(start);
    // A length under 5 cannot hold the command byte. In that case, or above the limit, the stream
    // can no longer be framed, so the buffer is freed and every later call returns Broken.
    if (length < kFrameHeaderSize || length > kMaxFrameLength) {
        broken_ = true;
        brokenLength_ = length;
        buffer_.clear();
        offset_ = 0;
        return Result::Broken;
    }
    // An incomplete frame stays put with the offset unchanged, so the next call rereads the same
    // length.
    if (available < static_cast<qsizetype>(length) + kFrameChecksumSize) {
        return Result::NeedMore;
    }
    const uint32_t stored = readBe32(start + length);
    const uint32_t computed = vrnCrc(reinterpret_cast<const uint8_t*>(start), length);
    out.command = static_cast<uint8_t>(start[4]);
    out.body = QByteArray(start + kFrameHeaderSize, length - kFrameHeaderSize);
    // Consumed before the checksum verdict, so a bad frame does not stall the frames behind it.
    offset_ += length + kFrameChecksumSize;
    // Resetting here spares append a remove when everything has been read.
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return stored == computed ? Result::Frame : Result::BadChecksum;
}

} // namespace vantrel::pocsim

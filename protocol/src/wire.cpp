/*
 * Connects nanopb streams to plain caller memory and writes whole frames. readBody and writeOut
 * copy bytes and advance the pointer kept in the stream's state. writeFrame encodes the body just
 * past the header, then fills in the big-endian length, the command byte and a checksum placed
 * right after the body.
 */
#include "wire.h"

#include <tesslar/tesslar.h>

#include <algorithm>
#include <cstring>

namespace tesslar {
namespace {

bool readBody(pb_istream_t* stream, pb_byte_t* buf, size_t count) {
    // nanopb has already checked count against bytes_left.
    const auto* src = static_cast<const pb_byte_t*>(stream->state);
    if (count == 1) {
        *buf = *src;
    } else {
        std::memcpy(buf, src, count);
    }
    stream->state = const_cast<pb_byte_t*>(src + count);
    return true;
}

bool writeOut(pb_ostream_t* stream, const pb_byte_t* buf, size_t count) {
    // nanopb has already checked count against max_size.
    auto* dst = static_cast<pb_byte_t*>(stream->state);
    std::memcpy(dst, buf, count);
    stream->state = dst + count;
    return true;
}

void putBigEndian(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

} // namespace

pb_istream_t bodyStream(const unsigned char* body, uint32_t size) {
    pb_istream_t stream{};
    stream.callback = &readBody;
    stream.state = const_cast<unsigned char*>(body);
    // A null body gives an empty stream, so any read of it fails.
    stream.bytes_left = body ? size : 0;
    return stream;
}

int32_t writeFrame(uint8_t command, const pb_msgdesc_t* fields, const void* msg, unsigned char* out,
                   size_t capacity) {
    if (out == nullptr || capacity < TESSLAR_FRAME_OVERHEAD) {
        return 0;
    }
    // The body may use whatever capacity is left after header and checksum, up to
    // TESSLAR_MAX_BODY.
    const size_t bodyLimit = std::min<size_t>(capacity - TESSLAR_FRAME_OVERHEAD, TESSLAR_MAX_BODY);

    pb_ostream_t stream{};
    stream.callback = &writeOut;
    stream.state = out + TESSLAR_HEADER_SIZE;
    stream.max_size = bodyLimit;
    if (!pb_encode(&stream, fields, msg)) {
        return 0;
    }

    // The length counts header and body but not the checksum, which is written at out + length and
    // computed over those same bytes.
    const auto length = static_cast<uint32_t>(stream.bytes_written + TESSLAR_HEADER_SIZE);
    putBigEndian(out, length);
    out[4] = command;
    putBigEndian(out + length, VRN_CRC(out, length));
    return static_cast<int32_t>(length + TESSLAR_CHECKSUM_SIZE);
}

bool encodeIdElement(pb_ostream_t* stream, uint32_t tag, uint32_t id) {
    return pb_encode_tag(stream, PB_WT_VARINT, tag) && pb_encode_varint(stream, id);
}

} // namespace tesslar

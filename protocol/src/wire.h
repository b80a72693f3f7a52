// Internal: nanopb streams over caller memory and the frame writer shared by
// every builder. Nothing here is exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pb_decode.h>
#include <pb_encode.h>

namespace tesslar {

// Input stream over [body, body + size). The reads happen in our own callback
// rather than nanopb's, so sanitizer builds see every access to the body.
pb_istream_t bodyStream(const unsigned char* body, uint32_t size);

// Encodes msg as the body of one frame with the given command code into out,
// writing at most capacity bytes (header, body and checksum together) and never
// a body larger than TESSLAR_MAX_BODY. Returns the frame size, or 0 when out is
// null, the frame does not fit or encoding fails.
int32_t writeFrame(uint8_t command, const pb_msgdesc_t* fields, const void* msg, unsigned char* out,
                   size_t capacity);

// Repeated uint32 list elements are written one key per element, unpacked.
bool encodeIdElement(pb_ostream_t* stream, uint32_t tag, uint32_t id);

} // namespace tesslar

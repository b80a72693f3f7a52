// Internal: a bounded reader of protocol-buffers wire format for the three
// list replies, which can carry tens of thousands of elements and are decoded
// in a single pass straight into the lists. Every read is checked against the
// end of its message; any malformed input makes the reader report failure.
#pragma once

#include "text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tesslar {

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

class WireReader {
public:
    WireReader(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}

    bool atEnd() const { return p_ == end_; }

    // Reads every field's key and hands its number and wire type to
    // readField, which must consume the value; stops with false at a bad key
    // or as soon as readField returns false.
    template <class ReadField>
    bool fields(ReadField&& readField) {
        while (!atEnd()) {
            uint32_t field = 0;
            uint32_t wire = 0;
            if (!key(field, wire) || !readField(field, wire)) {
                return false;
            }
        }
        return true;
    }

    // At most ten bytes, and a value that fits in 64 bits: the tenth byte may
    // only carry bit 63.
    bool varint(uint64_t& value) {
        if (p_ != end_ && *p_ < 0x80) {
            value = *p_++;
            return true;
        }
        uint64_t result = 0;
        for (unsigned shift = 0; shift < 63; shift += 7) {
            if (p_ == end_) {
                return false;
            }
            const unsigned char byte = *p_++;
            result |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                value = result;
                return true;
            }
        }
        if (p_ == end_ || *p_ > 1) {
            return false;
        }
        value = result | static_cast<uint64_t>(*p_++) << 63;
        return true;
    }

    // A 32-bit integer field keeps the low 32 bits of its varint.
    bool int32(uint32_t wire, int32_t& value) {
        uint64_t v = 0;
        if (wire != kVarint || !varint(v)) {
            return false;
        }
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }

    // Field number and wire type of the next field; field 0 is malformed.
    bool key(uint32_t& field, uint32_t& wire) {
        uint64_t k = 0;
        if (!varint(k) || k > UINT32_MAX || (k >> 3) == 0) {
            return false;
        }
        field = static_cast<uint32_t>(k >> 3);
        wire = static_cast<uint32_t>(k & 7);
        return true;
    }

    // The contents of a length-delimited field.
    bool nested(uint32_t wire, WireReader& inner) {
        uint64_t length = 0;
        if (wire != kLengthDelimited || !varint(length) ||
            length > static_cast<uint64_t>(end_ - p_)) {
            return false;
        }
        inner = WireReader(p_, static_cast<size_t>(length));
        p_ += static_cast<size_t>(length);
        return true;
    }

    // A text field into dst of capacity bytes (terminator included); a longer
    // text is cut at a character boundary and the rest of it skipped.
    bool text(uint32_t wire, char* dst, size_t capacity) {
        WireReader inner(nullptr, 0);
        if (!nested(wire, inner)) {
            return false;
        }
        const auto* chars = reinterpret_cast<const char*>(inner.p_);
        const size_t kept =
            utf8Prefix(chars, static_cast<size_t>(inner.end_ - inner.p_), capacity - 1);
        std::memcpy(dst, chars, kept);
        dst[kept] = '\0';
        return true;
    }

    // Calls add(id) for each element of a repeated uint32 field, which comes
    // either as one varint per key or packed in one length-delimited field.
    template <class Add>
    bool ids(uint32_t wire, Add&& add) {
        uint64_t v = 0;
        if (wire == kVarint) {
            return varint(v) && add(static_cast<uint32_t>(v));
        }
        WireReader packed(nullptr, 0);
        if (!nested(wire, packed)) {
            return false;
        }
        while (!packed.atEnd()) {
            if (!packed.varint(v) || !add(static_cast<uint32_t>(v))) {
                return false;
            }
        }
        return true;
    }

    bool skip(uint32_t wire) {
        uint64_t ignored = 0;
        WireReader inner(nullptr, 0);
        switch (wire) {
        case kVarint:
            return varint(ignored);
        case kFixed64:
            return advance(8);
        case kLengthDelimited:
            return nested(wire, inner);
        case kFixed32:
            return advance(4);
        default:
            return false;
        }
    }

private:
    bool advance(size_t n) {
        if (static_cast<size_t>(end_ - p_) < n) {
            return false;
        }
        p_ += n;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
};

} // namespace tesslar

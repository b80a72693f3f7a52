// Hand-written protocol-buffers bodies for the Tesslar tests: independent of
// nanopb, so the tests check the library against the wire format itself.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tesslar_test {

using Bytes = std::vector<unsigned char>;

class Pb {
public:
    // Unsigned varint field.
    Pb& u(uint32_t tag, uint64_t value) {
        key(tag, 0);
        varint(value);
        return *this;
    }
    // int32 field: negative values are sign-extended to ten bytes.
    Pb& i(uint32_t tag, int32_t value) {
        return u(tag, static_cast<uint64_t>(static_cast<int64_t>(value)));
    }
    Pb& str(uint32_t tag, std::string_view text) {
        key(tag, 2);
        varint(text.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    Pb& msg(uint32_t tag, const Pb& sub) {
        key(tag, 2);
        varint(sub.bytes_.size());
        bytes_.insert(bytes_.end(), sub.bytes_.begin(), sub.bytes_.end());
        return *this;
    }
    Pb& f64(uint32_t tag, double value) {
        key(tag, 1);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int k = 0; k < 8; ++k) {
            bytes_.push_back(static_cast<unsigned char>(bits >> (8 * k)));
        }
        return *this;
    }
    // Repeated uint32 in packed form (one length-delimited field).
    Pb& packed(uint32_t tag, const std::vector<uint32_t>& values) {
        Pb inner;
        for (uint32_t v : values) {
            inner.varint(v);
        }
        key(tag, 2);
        varint(inner.bytes_.size());
        bytes_.insert(bytes_.end(), inner.bytes_.begin(), inner.bytes_.end());
        return *this;
    }
    // Repeated uint32 in unpacked form (one key per element).
    Pb& unpacked(uint32_t tag, const std::vector<uint32_t>& values) {
        for (uint32_t v : values) {
            u(tag, v);
        }
        return *this;
    }
    Pb& raw(std::initializer_list<unsigned char> more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }

    const Bytes& bytes() const { return bytes_; }
    operator const Bytes&() const { return bytes_; }

private:
    void key(uint32_t tag, uint32_t wireType) { varint((uint64_t{tag} << 3) | wireType); }
    void varint(uint64_t v) {
        while (v >= 0x80) {
            bytes_.push_back(static_cast<unsigned char>(v | 0x80));
            v >>= 7;
        }
        bytes_.push_back(static_cast<unsigned char>(v));
    }

    Bytes bytes_;
};

inline std::string hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (i != 0) {
            out += ' ';
        }
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

inline std::string hex(const Bytes& bytes) {
    return hex(bytes.data(), bytes.size());
}

// Little-endian bytes of a double, as hex, for expected bodies.
inline std::string hexDouble(double value) {
    unsigned char b[8];
    std::memcpy(b, &value, 8);
    return hex(b, 8);
}

} // namespace tesslar_test

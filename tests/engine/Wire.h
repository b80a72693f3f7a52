// Hand-written protocol-buffers bodies and frames for the engine tests, built
// independently of the code under test.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace wire {

inline uint32_t checksum(const QByteArray& bytes) {
    uint32_t s1 = 1;
    uint32_t s2 = 0;
    for (char c : bytes) {
        s1 = (s1 + uint8_t(c)) ^ 0x7DEu;
        s2 = (s2 + s1) ^ 0x7DEu;
    }
    return (s2 << 16) | s1;
}

inline void putBe32(QByteArray& out, uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// length, command, body, checksum.
inline QByteArray frame(uint8_t command, const QByteArray& body = {}) {
    QByteArray f;
    putBe32(f, uint32_t(body.size()) + 5);
    f.append(char(command));
    f.append(body);
    putBe32(f, checksum(f));
    return f;
}

// A protocol-buffers body, field by field.
class Body {
public:
    Body& varint(int tag, int64_t value) {
        key(tag, 0);
        putVarint(uint64_t(value));
        return *this;
    }
    Body& text(int tag, std::string_view s) {
        key(tag, 2);
        putVarint(s.size());
        bytes_.append(s.data(), qsizetype(s.size()));
        return *this;
    }
    Body& message(int tag, const Body& inner) {
        key(tag, 2);
        putVarint(uint64_t(inner.bytes_.size()));
        bytes_.append(inner.bytes_);
        return *this;
    }
    Body& real(int tag, double value) {
        key(tag, 1);
        char raw[8];
        std::memcpy(raw, &value, 8); // little-endian host
        bytes_.append(raw, 8);
        return *this;
    }
    operator QByteArray() const { return bytes_; }
    QByteArray bytes() const { return bytes_; }

private:
    void key(int tag, int type) { putVarint(uint64_t(tag) << 3 | uint64_t(type)); }
    void putVarint(uint64_t v) {
        while (v >= 0x80) {
            bytes_.append(char(v | 0x80));
            v >>= 7;
        }
        bytes_.append(char(v));
    }
    QByteArray bytes_;
};

// Common bodies.
inline QByteArray result(int32_t r) {
    return Body().varint(1, r);
}

inline QByteArray loginAck(int32_t result, int32_t userId, std::string_view name,
                           int32_t defaultGroup) {
    return Body()
        .varint(1, result)
        .message(2, Body().varint(1, userId).text(2, name))
        .message(3, Body().varint(1, defaultGroup));
}

inline QByteArray groupAck(int32_t result,
                           std::initializer_list<std::pair<int32_t, std::string_view>> groups) {
    Body b;
    b.varint(1, result);
    for (const auto& [id, name] : groups) {
        b.message(2, Body().varint(1, id).text(2, name).varint(3, 0));
    }
    return b;
}

inline QByteArray enterAck(int32_t result, int32_t groupId) {
    return Body().varint(1, result).varint(2, groupId);
}

} // namespace wire

// Hand-written protocol-buffers bodies and frames for the engine tests, built
// independently of the code under test.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

// Readable failure messages for Qt strings.
#include <QStringList>
#include <ostream>

// Google Test prints failed values through these overloads: strings quoted, lists one entry per
// line, bytes as hex.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "{";
    for (const QString& s : l) {
        *os << "\n  \"" << s.toStdString() << "\"";
    }
    *os << " }";
}
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << b.toHex().toStdString();
}

namespace wire {

// Keeps two running sums, each step adding and then XORing with the same constant, and packs s2
// into the high half over s1. Empty input gives 1; a single zero byte gives s1 = 0x7DF, s2 = 1, so
// 0x107DF.
inline uint32_t checksum(const QByteArray& bytes) {
    uint32_t s1 = 1;
    uint32_t s2 = 0;
    for (char c : bytes) {
        s1 = (s1 + uint8_t(c)) ^ 0x7DEu;
        s2 = (s2 + s1) ^ 0x7DEu;
    }
    return (s2 << 16) | s1;
}

// Big-endian: the most significant byte comes first.
inline void putBe32(QByteArray& out, uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// length, command, body, checksum.
inline QByteArray frame(uint8_t command, const QByteArray& body = {}) {
    // The length counts the command byte, the body and the 4 checksum bytes, but not itself: an
    // empty body gives length 5 and a 9-byte frame. The checksum covers length, command and body.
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
    // Wire type 0. A negative value is cast to 64 bits, so -1 takes ten bytes.
    Body& varint(int tag, int64_t value) {
        key(tag, 0);
        putVarint(uint64_t(value));
        return *this;
    }
    // Wire type 2: the byte length, then the raw bytes.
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
    // Wire type 1: eight bytes in host order.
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
    // The key is tag << 3 | type, so tag 2 with type 2 gives 0x12.
    void key(int tag, int type) { putVarint(uint64_t(tag) << 3 | uint64_t(type)); }
    // Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
    // last: 300 gives 0xAC 0x02.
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

// Field 1 is the result, field 2 a nested user with id and name, field 3 a nested default group
// id.
inline QByteArray loginAck(int32_t result, int32_t userId, std::string_view name,
                           int32_t defaultGroup) {
    return Body()
        .varint(1, result)
        .message(2, Body().varint(1, userId).text(2, name))
        .message(3, Body().varint(1, defaultGroup));
}

// Each group is a repeated nested field 2 holding id, name and a zero in field 3.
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

namespace wire {

// The fields of a body, for checking what the engine sent: varints (and
// doubles, as raw bits) by value, length-delimited fields as bytes.
struct Field {
    int tag = 0;
    int type = 0;
    uint64_t value = 0;
    QByteArray bytes;
};

// Advances at past every byte it reads. It returns false if the body ends before a byte without
// the high bit, or after ten bytes.
inline bool readVarint(const QByteArray& b, qsizetype& at, uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && at < b.size(); shift += 7) {
        const uint8_t c = uint8_t(b[at++]);
        v |= uint64_t(c & 0x7F) << shift;
        if (!(c & 0x80)) {
            return true;
        }
    }
    return false;
}

// Stops at a key that cannot be read or at a wire type other than 0, 1 or 2, and returns the
// fields read so far.
inline std::vector<Field> fields(const QByteArray& body) {
    std::vector<Field> out;
    qsizetype at = 0;
    while (at < body.size()) {
        uint64_t key = 0;
        if (!readVarint(body, at, key)) {
            break;
        }
        Field f;
        f.tag = int(key >> 3);
        f.type = int(key & 7);
        if (f.type == 0) {
            readVarint(body, at, f.value);
        } else if (f.type == 1) {
            std::memcpy(&f.value, body.constData() + at, 8);
            at += 8;
        } else if (f.type == 2) {
            uint64_t n = 0;
            readVarint(body, at, n);
            f.bytes = body.mid(at, qsizetype(n));
            at += qsizetype(n);
        } else {
            break;
        }
        out.push_back(f);
    }
    return out;
}

// Returns every matching varint in order, so repeated fields keep all their values.
inline std::vector<uint64_t> varints(const QByteArray& body, int tag) {
    std::vector<uint64_t> out;
    for (const Field& f : fields(body)) {
        if (f.tag == tag && f.type == 0) {
            out.push_back(f.value);
        }
    }
    return out;
}

// Returns only the first matching length-delimited field, or an empty array when there is none.
inline QByteArray text(const QByteArray& body, int tag) {
    for (const Field& f : fields(body)) {
        if (f.tag == tag && f.type == 2) {
            return f.bytes;
        }
    }
    return {};
}

} // namespace wire

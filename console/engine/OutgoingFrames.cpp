/*
 * Builds the signalling frames the engine sends, each as a QByteArray that is empty when the
 * builder fails. Fixed-size frames are built by fixed() in a stack buffer of
 * TESSLAR_MAX_FIXED_FRAME bytes. Frames carrying an id list get a heap buffer sized by
 * listCapacity(), and sized() checks the result.
 */
#include "engine/OutgoingFrames.h"

#include "engine/Session.h"

#include <vector>

namespace vantrel::outgoing {
namespace {

// Runs a builder bounded by TESSLAR_MAX_FIXED_FRAME.
template <typename Build>
QByteArray fixed(Build&& build) {
    unsigned char buffer[TESSLAR_MAX_FIXED_FRAME];
    const int32_t n = build(buffer);
    // A builder returns the frame length, or 0 or less on failure. A length larger than the buffer
    // is treated as a failure and not copied.
    if (n <= 0 || uint32_t(n) > sizeof buffer) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(buffer), n);
}

// Room for a list frame: header, checksum, a key and a varint of up to five
// bytes per id, and the fixed fields around the list.
uint32_t listCapacity(qsizetype ids) {
    // Example: 10 ids give TESSLAR_FRAME_OVERHEAD + 60 + 64 bytes.
    return uint32_t(TESSLAR_FRAME_OVERHEAD + 6 * size_t(ids) + 64);
}

QByteArray sized(std::vector<unsigned char>& buffer, int32_t n) {
    if (n <= 0 || size_t(n) > buffer.size()) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(buffer.data()), n);
}

} // namespace

QByteArray login(const LoginRecord& record) {
    return fixed([&](unsigned char* out) { return proto_make_login_packet(&record, out); });
}

QByteArray queryGroups() {
    return fixed([](unsigned char* out) { return proto_make_query_group_packet(out); });
}

QByteArray queryMembers(quint32 groupId) {
    return fixed(
        [groupId](unsigned char* out) { return proto_make_query_member_packet(groupId, out); });
}

QByteArray enterGroup(quint32 groupId) {
    return fixed([groupId](unsigned char* out) {
        return proto_make_enter_group_packet(int32_t(groupId), out);
    });
}

QByteArray requestFloor(quint32 groupId) {
    return fixed([groupId](unsigned char* out) {
        return proto_make_request_mic_packet(int32_t(groupId), out);
    });
}

QByteArray releaseFloor(quint32 groupId) {
    return fixed([groupId](unsigned char* out) {
        return proto_make_release_mic_packet(int32_t(groupId), out);
    });
}

QByteArray tempCall(const QList<quint32>& ids) {
    // An empty list builds no frame, and the caller gets an empty array.
    if (ids.isEmpty()) {
        return {};
    }
    std::vector<unsigned char> buffer(listCapacity(ids.size()));
    const int32_t n = tesslar_make_temp_call_packet_sized(ids.constData(), uint32_t(ids.size()),
                                                          buffer.data(), uint32_t(buffer.size()));
    return sized(buffer, n);
}

QByteArray locationRequest(const LocationRequest& request) {
    if (request.ids.isEmpty()) {
        return {};
    }
    // The builder reads ids up to a terminating 0.
    std::vector<uint32_t> ids(request.ids.cbegin(), request.ids.cend());
    ids.push_back(0);
    // start and end keep the UTF-8 texts alive until the builder returns; without a time range,
    // empty strings go in their place.
    const QByteArray start = request.startTime.toUtf8();
    const QByteArray end = request.endTime.toUtf8();
    std::vector<unsigned char> buffer(listCapacity(request.ids.size()));
    const int32_t n = tesslar_make_local_request_packet_sized(
        ids.data(), request.withTimeRange ? 1 : 0, request.withTimeRange ? start.constData() : "",
        request.withTimeRange ? end.constData() : "", buffer.data(), uint32_t(buffer.size()));
    return sized(buffer, n);
}

QByteArray broadcast(qint32 ownUserId, const BroadcastInfo& info, BroadcastRecord* record) {
    BroadcastRecord local;
    // Zeroing leaves every byte that the assignments below do not write at 0.
    std::memset(&local, 0, sizeof local);
    local.uiBCType = info.type;
    setText(local.cName, info.name);
    // The wire field holds 39 bytes; cut here so no character is split there.
    char message[40];
    setText(message, info.message);
    std::memcpy(local.cMsg, message, sizeof message);
    local.dLng = info.longitude;
    local.dLat = info.latitude;
    // record, when given, receives exactly the fields put into the frame.
    if (record) {
        *record = local;
    }
    return fixed([&](unsigned char* out) {
        return proto_make_broadcast_packet(uint32_t(ownUserId), &local, out);
    });
}

} // namespace vantrel::outgoing

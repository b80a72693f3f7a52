/*
 * Checks that turn user input into temporary call ids and location requests, and test whether a
 * broadcast reply names this console; an empty optional means the caller sends nothing.
 */
#include "engine/TalkRules.h"

namespace vantrel {

std::optional<QList<quint32>> tempCallMembers(const QList<quint32>& list, int count) {
    if (count == 0) {
        return QList<quint32>{0};
    }
    if (count == 1) {
        // The old design read the first slot even of an empty list.
        if (list.isEmpty()) {
            return std::nullopt;
        }
        return QList<quint32>{list.first()};
    }
    // Example: list {7, 8, 9} with count 3 returns the list; count 2, or a negative count, falls
    // through to nothing.
    if (count >= 2 && count == list.size()) {
        return list;
    }
    return std::nullopt;
}

std::optional<LocationRequest> locationRequest(const QList<quint32>& list, int count,
                                               const QString& timeRange) {
    if (count < 1 || count != list.size()) {
        return std::nullopt;
    }
    LocationRequest request;
    request.ids = list;
    // A time stamp is 19 characters; two joined by ";" make 39.
    constexpr qsizetype kCurrentOnlyMax = 38;
    constexpr qsizetype kShortestPart = 19;
    // Any range of 38 characters or fewer, including text without a ';', yields a
    // current-positions request with withTimeRange false.
    if (timeRange.size() <= kCurrentOnlyMax) {
        return request;
    }
    const qsizetype split = timeRange.indexOf(QLatin1Char(';'));
    // -1 means no ';' and 0 means it is the first character; only the first ';' splits, so a
    // second one ends up inside end.
    if (split <= 0) {
        return std::nullopt;
    }
    const QString start = timeRange.left(split);
    const QString end = timeRange.mid(split + 1);
    if (start.size() < kShortestPart || end.size() < kShortestPart) {
        return std::nullopt;
    }
    request.withTimeRange = true;
    request.startTime = start;
    request.endTime = end;
    return request;
}

bool broadcastAddressedTo(const QString& message, qint32 ownUserId) {
    const qsizetype first = message.indexOf(QLatin1Char('|'));
    if (first <= 0) {
        return false;
    }
    const QString rest = message.mid(first + 1);
    const qsizetype second = rest.indexOf(QLatin1Char('|'));
    // Zero means "a||b", an empty second field; with no second '|' the whole rest is the field, so
    // "x|42" matches id 42.
    if (second == 0) {
        return false;
    }
    const QString field = second > 0 ? rest.left(second) : rest;
    return field == QString::number(ownUserId);
}

} // namespace vantrel

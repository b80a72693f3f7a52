// The request rules of talk control that depend only on their inputs: which
// members a temporary call names, whether a location request is sent and with
// which time range, and whether a received broadcast is addressed to us.
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace vantrel {

// The ids a temporary call sends for count members chosen from list, or nothing
// when the count does not fit the list: 0 names the single id 0 (leaving the
// temporary group), 1 names the first member, 2 or more only when count equals
// the list's size.
std::optional<QList<quint32>> tempCallMembers(const QList<quint32>& list, int count);

struct LocationRequest {
    QList<quint32> ids;
    bool withTimeRange = false;
    QString startTime;
    QString endTime;
};

// A location request for count members of list and a time range that is empty
// (or at most 38 characters: current positions) or two time stamps joined by
// ";" (history). Nothing when count is not the list's size, is 0, or the range
// is malformed: the ";" missing or first, or either part 18 characters or
// shorter.
std::optional<LocationRequest> locationRequest(const QList<quint32>& list, int count,
                                               const QString& timeRange);

// Whether a broadcast reply (types 21, 23, 25, 27) is for this console: the
// message's second "|"-separated field equals the own user id in decimal. A
// message that begins with "|", has no "|" or has an empty second field is not.
bool broadcastAddressedTo(const QString& message, qint32 ownUserId);

} // namespace vantrel

/*
 * Keeps the main map's two following modes exclusive and filters the members and positions used
 * for location queries. The menu toggles refuse to switch a mode on while the other is on, but a
 * page switching centring on wins and clears group tracking.
 */
#include "map/MapModes.h"

namespace vantrel {

std::optional<MessageId> MapModes::toggleGroupTracking() {
    if (!groupTracking_ && centerOnSpeaker_) {
        return MessageId::CancelCenterOnCallerFirst;
    }
    groupTracking_ = !groupTracking_;
    return std::nullopt;
}

std::optional<MessageId> MapModes::toggleCenterOnSpeaker() {
    if (!centerOnSpeaker_ && groupTracking_) {
        return MessageId::CancelGroupTrackingFirst;
    }
    centerOnSpeaker_ = !centerOnSpeaker_;
    return std::nullopt;
}

std::optional<MessageId> MapModes::pageCenterSpeakerState(bool on) {
    // The page's state is taken as given, whether or not it changes anything.
    centerOnSpeaker_ = on;
    if (on && groupTracking_) {
        groupTracking_ = false;
        return MessageId::TrackingConflictCancelled;
    }
    return std::nullopt;
}

QList<quint32> membersToLocate(const QList<MemberEntry>& members, bool onlyOnline) {
    QList<quint32> ids;
    for (const MemberEntry& m : members) {
        // A user id of 0 or below is always skipped, whatever the filter.
        if (m.userId > 0 && (!onlyOnline || m.status == 1)) {
            ids.push_back(quint32(m.userId));
        }
    }
    return ids;
}

bool positionShown(const QString& timeText, QDate today, bool onlyCurrentDay) {
    if (!onlyCurrentDay) {
        return true;
    }
    // Compares the first ten characters with today's date, so with the filter on a time text in
    // any other format is never shown.
    return timeText.left(10) == today.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace vantrel

// The main map's two following modes (group real-time tracking and centring
// on the speaker), which exclude each other, and the location filters set by
// OnlyLocateOnline and OnlyLocateCurDay.
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"

#include <QDate>
#include <QList>

#include <optional>

namespace vantrel {

class MapModes {
public:
    bool groupTracking() const { return groupTracking_; }
    bool centerOnSpeaker() const { return centerOnSpeaker_; }

    // Operator's menu choices: the refusal to show, or nullopt when the mode
    // was switched.
    std::optional<MessageId> toggleGroupTracking();
    std::optional<MessageId> toggleCenterOnSpeaker();
    // The page switched centring (GetCenterSpeakerState): switching it on
    // cancels group tracking and returns the message saying so.
    std::optional<MessageId> pageCenterSpeakerState(bool on);

    MessageId groupTrackingMenuText() const {
        return groupTracking_ ? MessageId::MenuCancelGroupTracking : MessageId::MenuGroupTracking;
    }
    MessageId centerMenuText() const {
        return centerOnSpeaker_ ? MessageId::MenuCancelCenterOnCaller
                                : MessageId::MenuCenterOnCaller;
    }

private:
    bool groupTracking_ = false;
    bool centerOnSpeaker_ = false;
};

// The ids to ask positions for when a group is entered: every member, or only
// the online ones (status 1) with OnlyLocateOnline.
QList<quint32> membersToLocate(const QList<MemberEntry>& members, bool onlyOnline);
// Whether a reported position is shown: with OnlyLocateCurDay only fixes of
// today ("yyyy-MM-dd ..." time texts).
bool positionShown(const QString& timeText, QDate today, bool onlyCurrentDay);

} // namespace vantrel

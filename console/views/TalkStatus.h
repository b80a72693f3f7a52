// The call-status texts of the main window: who has the floor, the group
// caption with the temporary-group state, the talk duration, and the
// "SEND:%d"/"RECV:%d" line. No widgets; the window shows what it returns.
#pragma once

#include "app/Messages.h"

#include <QString>

namespace vantrel {

class TalkStatus {
public:
    explicit TalkStatus(Language language) : language_(language) {}

    // A member has the floor. False (nothing changes) without a name.
    bool memberGotFloor(const QString& name);
    void floorGranted();
    // The floor ended (member or console): back to the idle text.
    void floorEnded();

    // Group entered (acknowledged): leaves any temporary group.
    void groupEntered(const QString& groupName);
    // A temporary call was acknowledged or arrived: toggles the temporary
    // group; names are the members (or the caller) shown after the prefix.
    void toggleTemporaryGroup(const QString& names, const QString& currentGroupName);

    void speechBlockSent(int bytes);
    void datagramReceived();
    void tick() { ++talkSeconds_; }

    QString talkerText() const { return talker_; }
    QString captionText() const { return caption_; }
    QString tempGroupMembers() const { return tempMembers_; }
    // The names of the temporary group's other side, without the label.
    QString tempGroupParty() const { return tempParty_; }
    QString tempButtonText() const;
    QString trafficText() const { return traffic_; }
    QString durationText() const;
    bool inTemporaryGroup() const { return inTempGroup_; }
    bool talking() const { return talker_kind_ != Talker::None; }
    bool transmitting() const { return talker_kind_ == Talker::Own; }
    // The member who holds the floor; empty while nobody or the console does.
    QString memberTalking() const { return talker_kind_ == Talker::Member ? member_ : QString(); }
    // The label alone, as the talk display shows it when reset.
    QString speakerLabel() const { return text(MessageId::SpeakerLabel, language_); }

private:
    QString callSuffix() const;
    enum class Talker { None, Own, Member };

    Language language_;
    QString talker_ = text(MessageId::CallerIdle, language_);
    QString caption_;
    QString tempMembers_;
    QString tempParty_;
    QString traffic_;
    bool inTempGroup_ = false;
    Talker talker_kind_ = Talker::None;
    QString member_;
    int talkSeconds_ = 0;
    // One counter for both texts: a sent block sets it, a datagram counts on.
    int counter_ = 0;
};

} // namespace vantrel

/*
 * Builds the call-status texts as plain strings. The floor methods set talker_ and talker_kind_,
 * which talking, transmitting and memberTalking read, and each resets the second count that tick
 * increments. The group methods rebuild caption_ and the temporary-group texts. callSuffix reads
 * inTempGroup_ when the floor is taken, so a talker text keeps the suffix of that moment.
 */
#include "views/TalkStatus.h"

#include "controls/UiTexts.h"

namespace vantrel {

QString TalkStatus::callSuffix() const {
    return text(inTempGroup_ ? MessageId::TemporaryGroupCallSuffix : MessageId::GroupCallSuffix,
                language_);
}

bool TalkStatus::memberGotFloor(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    // CallerFormat is a printf format with one string argument, here the member's name.
    talker_ = QString::asprintf(text(MessageId::CallerFormat, language_).toUtf8().constData(),
                                name.toUtf8().constData()) +
              callSuffix();
    talker_kind_ = Talker::Member;
    member_ = name;
    talkSeconds_ = 0;
    return true;
}

void TalkStatus::floorGranted() {
    talker_ =
        QString::asprintf(text(MessageId::CallerFormat, language_).toUtf8().constData(), "own") +
        callSuffix();
    talker_kind_ = Talker::Own;
    member_.clear();
    talkSeconds_ = 0;
}

void TalkStatus::floorEnded() {
    talker_ = text(MessageId::CallerIdle, language_);
    talker_kind_ = Talker::None;
    member_.clear();
    talkSeconds_ = 0;
}

void TalkStatus::groupEntered(const QString& groupName) {
    inTempGroup_ = false;
    tempMembers_.clear();
    tempParty_.clear();
    caption_ = text(MessageId::GroupLocation, language_) + groupName;
}

// Each call flips the state: names are used only when entering, and currentGroupName only when
// leaving.
void TalkStatus::toggleTemporaryGroup(const QString& names, const QString& currentGroupName) {
    if (!inTempGroup_) {
        inTempGroup_ = true;
        caption_ = text(MessageId::GroupLocationTemporary, language_);
        tempMembers_ = text(MessageId::TemporaryGroupPrefix, language_) + names;
        tempParty_ = names;
        return;
    }
    inTempGroup_ = false;
    tempMembers_.clear();
    tempParty_.clear();
    caption_ = text(MessageId::GroupLocation, language_) + currentGroupName;
}

QString TalkStatus::tempButtonText() const {
    return text(inTempGroup_ ? MessageId::CancelTemporaryGroupCall : MessageId::TemporaryGroupCall,
                language_);
}

void TalkStatus::speechBlockSent(int bytes) {
    // Example: speechBlockSent(320) shows "SEND:320". Two datagrams then show "RECV:320" and
    // "RECV:321" and leave the counter at 322.
    counter_ = bytes;
    traffic_ = QStringLiteral("SEND:%1").arg(counter_);
}

void TalkStatus::datagramReceived() {
    traffic_ = QStringLiteral("RECV:%1").arg(counter_);
    ++counter_;
}

QString TalkStatus::durationText() const {
    // No duration text while nobody holds the floor.
    if (!talking()) {
        return {};
    }
    return QString::asprintf(uiText(UiText::TalkDuration, language_).toUtf8().constData(),
                             talkSeconds_);
}

} // namespace vantrel

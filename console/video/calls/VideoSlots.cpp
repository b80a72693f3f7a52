/*
 * Implements the slot table and the text helpers the controller and dialog show. VideoSlots keeps
 * eight VideoSlot records: occupy puts a call in, talking stamps its start, fail shows a status
 * and clears the peer, and expire resets failed slots once their clearAt_ms has passed. title
 * builds a slot's label from its state and the current time, and PromptCountdown turns a prompt's
 * start time into the seconds it has left.
 */
#include "VideoSlots.h"

#include <algorithm>

namespace vantrel::video {

// Layout 3 (one large window and three small) shows four like layout 2; any other value, including
// the default 4, shows all eight.
int visibleCountForLayout(int layout) {
    switch (layout) {
    case 0:
        return 1;
    case 1:
        return 2;
    case 2:
    case 3:
        return 4;
    default:
        return kSlotCount;
    }
}

// The leading space lets title append the result directly. A negative value shows as " 00:00";
// 3725 s is over an hour, giving h=1, m=2, s=5 and " 1:02:05".
QString formatCallDuration(qint64 seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    const qint64 s = seconds % 60;
    const qint64 m = seconds / 60 % 60;
    // Hours wrap at 24 because days are printed separately: 90061 s gives d=1, h=1, m=1, s=1, so "
    // 1:1:01:01".
    const qint64 h = seconds / 3600 % 24;
    const qint64 d = seconds / 86400;
    if (seconds < 3600) {
        return QString::asprintf(" %02lld:%02lld", m, s);
    }
    if (seconds < 86400) {
        return QString::asprintf(" %lld:%02lld:%02lld", h, m, s);
    }
    return QString::asprintf(" %lld:%lld:%02lld:%02lld", d, h, m, s);
}

QString callTypeTitle(int callType, Language language) {
    switch (callType) {
    case 1:
        return text(MessageId::VideoCallTypeVideo, language);
    case 2:
        return text(MessageId::VideoCallTypeVoice, language);
    case 3:
        return text(MessageId::VideoCallTypeOrder, language);
    case 4:
        return text(MessageId::VideoCallTypeMonitor, language);
    case 5:
        return text(MessageId::VideoCallTypeNoHint, language);
    case 6:
        return text(MessageId::VideoCallTypeUpload, language);
    default:
        return text(MessageId::VideoCallTypeUnsupported, language);
    }
}

// Only menu types 1 to 5 can be placed from here; type 6 has no command. A result of 0 makes
// callFromMenu do nothing.
int callTypeForMenuCommand(int command) {
    switch (command) {
    case kMenuVideoCall:
        return 1;
    case kMenuVoiceCall:
        return 2;
    case kMenuVideoTransfer:
        return 3;
    case kMenuVideoMonitor:
        return 4;
    case kMenuVideoNoHint:
        return 5;
    default:
        return 0;
    }
}

// Free and failed slots both have an empty peer, so matching an empty string would return a slot
// that holds no call. All eight slots are searched, not only the visible ones, so a call hidden by
// a smaller layout is still found.
int VideoSlots::find(const QString& peer) const {
    if (peer.isEmpty()) {
        return -1;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots_[static_cast<size_t>(i)].peer == peer) {
            return i;
        }
    }
    return -1;
}

// Only the first visible_ slots are offered, so layout 0 never hands out slots 1 to 7. A failed
// slot is not free until expire resets it.
int VideoSlots::firstFree() const {
    for (int i = 0; i < visible_; ++i) {
        if (slots_[static_cast<size_t>(i)].state == SlotState::Free) {
            return i;
        }
    }
    return -1;
}

void VideoSlots::occupy(int slot, const QString& peer, const QString& name, int callType,
                        SlotState state) {
    if (!valid(slot)) {
        return;
    }
    VideoSlot& s = at(slot);
    // The record is reset first so mute, device flags, status and times from the previous occupant
    // do not carry over.
    s = VideoSlot{};
    s.peer = peer;
    s.name = name;
    s.callType = callType;
    s.state = state;
}

void VideoSlots::talking(int slot, qint64 now_ms) {
    // A free slot is never made talking, so a connect arriving for a slot already freed changes
    // nothing. Clearing status drops any earlier text.
    if (valid(slot) && at(slot).state != SlotState::Free) {
        at(slot).state = SlotState::Talking;
        at(slot).talkStart_ms = now_ms;
        at(slot).status.clear();
    }
}

// Works on a slot in any state, free included.
void VideoSlots::fail(int slot, const QString& status, qint64 now_ms) {
    if (!valid(slot)) {
        return;
    }
    VideoSlot& s = at(slot);
    s.state = SlotState::Failed;
    s.status = status;
    s.clearAt_ms = now_ms + kFailureShown_ms;
    // The terminal may be called again at once, even while the text is shown.
    s.peer.clear();
}

void VideoSlots::free(int slot) {
    if (valid(slot)) {
        at(slot) = VideoSlot{};
    }
}

bool VideoSlots::expire(qint64 now_ms) {
    bool any = false;
    for (VideoSlot& s : slots_) {
        // A failure shown at 1000 ms has clearAt_ms 6000 and is reset by the first call with
        // now_ms at or after 6000.
        if (s.state == SlotState::Failed && now_ms >= s.clearAt_ms) {
            s = VideoSlot{};
            any = true;
        }
    }
    return any;
}

// The message text is a printf format taking the one-based slot number. A failed slot, or a free
// one still holding a status, shows only that status; otherwise a talking slot adds its elapsed
// time, then the mute and missing-device markers follow in that order.
QString VideoSlots::title(int slot, qint64 now_ms, Language language) const {
    if (!valid(slot)) {
        return {};
    }
    const VideoSlot& s = at(slot);
    QString t =
        QString::asprintf(text(MessageId::VideoSlotTitle, language).toUtf8().constData(), slot + 1);
    if (s.state == SlotState::Failed || (s.state == SlotState::Free && !s.status.isEmpty())) {
        return t + QLatin1Char(' ') + s.status;
    }
    if (s.state == SlotState::Talking) {
        t += formatCallDuration((now_ms - s.talkStart_ms) / 1000);
    }
    if (s.muted) {
        t += text(MessageId::VideoMuted, language);
    }
    if (s.noCamera) {
        t += text(MessageId::VideoNoCamera, language);
    }
    if (s.noMicrophone) {
        t += text(MessageId::VideoNoMicrophone, language);
    }
    return t;
}

int PromptCountdown::remaining(qint64 now_ms) const {
    // Whole seconds elapsed, clamped to 0..20: started at 0 and asked at 5400 ms gives 5 elapsed
    // and 15 left; expired() is true from 20000 ms on, and a time before the start still gives 20.
    const qint64 elapsed_s = (now_ms - start_ms_) / 1000;
    return static_cast<int>(std::clamp<qint64>(kSeconds - elapsed_s, 0, kSeconds));
}

QString PromptCountdown::text(qint64 now_ms, Language language) const {
    // Incoming prompts count down to automatic rejection, outgoing ones to automatic hangup.
    const MessageId id =
        kind_ == Kind::Incoming ? MessageId::AutoRejectCountdown : MessageId::AutoHangupCountdown;
    return QString::asprintf(vantrel::text(id, language).toUtf8().constData(), remaining(now_ms));
}

} // namespace vantrel::video

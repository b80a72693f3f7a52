// The video dialog's eight renderer slots without any widget: who occupies
// which slot, the layout's visible count, and each slot's title text.
#pragma once

#include "app/Messages.h"

#include <QString>
#include <array>

namespace vantrel::video {

inline constexpr int kSlotCount = 8;
inline constexpr qint64 kFailureShown_ms = 5000;

enum class SlotState { Free, Calling, Ringing, Talking, Failed };

struct VideoSlot {
    QString peer; // terminal id; empty: free
    QString extra;
    QString name;
    int callType = 0;
    SlotState state = SlotState::Free;
    qint64 talkStart_ms = 0;
    bool muted = false;
    // This end lacks a device the call type needs: the call goes on without
    // that part, and the title says so.
    bool noCamera = false;
    bool noMicrophone = false;
    // "Call failed:..." while shown; "Call End:..." on a slot already free
    // again, until the next call takes it.
    QString status;
    qint64 clearAt_ms = -1; // when a shown failure frees the slot
};

// Windows shown by a layout button: 0 → 1, 1 → 2, 2 and 3 → 4, else 8.
int visibleCountForLayout(int layout);

// " %02d:%02d" under an hour, " %d:%02d:%02d" under a day, " %d:%d:%02d:%02d" beyond.
QString formatCallDuration(qint64 seconds);

QString callTypeTitle(int callType, Language language);

// The member menu's video commands and the call types they place; 0 for any
// other command.
inline constexpr int kMenuVideoCall = 32793;
inline constexpr int kMenuVoiceCall = 32794;
inline constexpr int kMenuVideoMonitor = 32796;
inline constexpr int kMenuVideoTransfer = 32797;
inline constexpr int kMenuVideoNoHint = 32799;
int callTypeForMenuCommand(int command);

class VideoSlots {
public:
    VideoSlots() { setLayout(4); }

    void setLayout(int layout) { visible_ = visibleCountForLayout(layout); }
    int visibleCount() const { return visible_; }

    // The slot holding this terminal, or -1.
    int find(const QString& peer) const;
    // The first free slot among the visible ones, or -1.
    int firstFree() const;

    void occupy(int slot, const QString& peer, const QString& name, int callType, SlotState state);
    void talking(int slot, qint64 now_ms);
    // Shows the text, and frees the slot after kFailureShown_ms.
    void fail(int slot, const QString& status, qint64 now_ms);
    void free(int slot);
    // Frees the slots whose failure has been shown long enough; true if any.
    bool expire(qint64 now_ms);

    const VideoSlot& at(int slot) const { return slots_[static_cast<size_t>(slot)]; }
    VideoSlot& at(int slot) { return slots_[static_cast<size_t>(slot)]; }
    static bool valid(int slot) { return slot >= 0 && slot < kSlotCount; }

    QString title(int slot, qint64 now_ms, Language language) const;

private:
    std::array<VideoSlot, kSlotCount> slots_;
    int visible_ = kSlotCount;
};

// The incoming/outgoing call prompt's countdown: 20 s, then it hangs up.
class PromptCountdown {
public:
    enum class Kind { Incoming, Outgoing };
    static constexpr int kSeconds = 20;

    PromptCountdown(Kind kind, qint64 start_ms) : kind_(kind), start_ms_(start_ms) {}

    int remaining(qint64 now_ms) const;
    bool expired(qint64 now_ms) const { return remaining(now_ms) == 0; }
    // "20s Automatic rejection 。。。" / "20s Automatic hangup 。。。" counting down.
    QString text(qint64 now_ms, Language language) const;
    Kind kind() const { return kind_; }

private:
    Kind kind_;
    qint64 start_ms_;
};

} // namespace vantrel::video

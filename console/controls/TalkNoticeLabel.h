// The line beside the push-to-talk button that answers a press the console
// could not act on: the floor is busy (and who holds it), or the link is down.
// A link-down notice turns into "restored at hh:mm" once the link is back and
// then clears itself, so nothing is left to dismiss.
#pragma once

#include "app/Messages.h"

#include <QLabel>
#include <QTimer>

namespace vantrel {

class TalkNoticeLabel : public QLabel {
    Q_OBJECT
public:
    enum class Shown { Nothing, Busy, LinkDown, Restored };

    explicit TalkNoticeLabel(Language language, QWidget* parent = nullptr);

    // The server refused the floor; talker: who holds it (empty: unknown).
    void showBusy(const QString& talker);
    // The floor changed hands: a busy notice no longer holds.
    void clearBusy();
    // A press while the link is down.
    void showLinkDown();
    // The link is back at `at`: a link-down notice says so for restoredFor ms.
    void linkRestored(const QTime& at);

    Shown shown() const { return shown_; }
    void setRestoredFor(int ms) { clearTimer_.setInterval(ms); }

private:
    void present(Shown what, const QString& text, const QString& style);
    void clearNotice();

    Language language_;
    Shown shown_ = Shown::Nothing;
    QTimer clearTimer_;
};

} // namespace vantrel

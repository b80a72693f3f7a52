/*
 * Shows one notice at a time and records which kind in shown_, so later calls only clear or
 * replace a notice of the matching kind. showBusy() and showLinkDown() stop the clear timer, so
 * their notices stay until replaced. linkRestored() turns only a link-down notice into a restored
 * one and starts the single-shot timer, whose timeout hides the label.
 */
#include "controls/TalkNoticeLabel.h"

#include "controls/UiTexts.h"

#include <QTime>

namespace vantrel {
namespace {

QString withArg(UiText id, Language language, const QString& arg) {
    // The UI text is used as a printf format with one %s, filled with the argument; both are
    // passed as UTF-8.
    return QString::asprintf(uiText(id, language).toUtf8().constData(), arg.toUtf8().constData());
}

const QString kWarning = QStringLiteral("color: white; background: #e65100; padding: 4px; "
                                        "font-weight: bold;");
const QString kGood = QStringLiteral("color: white; background: #2e7d32; padding: 4px;");

} // namespace

TalkNoticeLabel::TalkNoticeLabel(Language language, QWidget* parent)
    : QLabel(parent), language_(language) {
    setWordWrap(true);
    // Ignored width lets the wrapped text follow the layout's width instead of widening it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    clearTimer_.setSingleShot(true);
    clearTimer_.setInterval(30000);
    connect(&clearTimer_, &QTimer::timeout, this, &TalkNoticeLabel::clearNotice);
    hide();
}

void TalkNoticeLabel::present(Shown what, const QString& text, const QString& style) {
    shown_ = what;
    setText(text);
    setStyleSheet(style);
    setVisible(true);
}

void TalkNoticeLabel::clearNotice() {
    clearTimer_.stop();
    shown_ = Shown::Nothing;
    clear();
    setVisible(false);
}

void TalkNoticeLabel::showBusy(const QString& talker) {
    clearTimer_.stop();
    present(Shown::Busy,
            talker.isEmpty() ? uiText(UiText::TalkBusyNoTalker, language_)
                             : withArg(UiText::TalkBusy, language_, talker),
            kWarning);
}

void TalkNoticeLabel::clearBusy() {
    // A link-down or restored notice is left alone.
    if (shown_ == Shown::Busy) {
        clearNotice();
    }
}

void TalkNoticeLabel::showLinkDown() {
    clearTimer_.stop();
    present(Shown::LinkDown, uiText(UiText::TalkRefusedLinkDown, language_), kWarning);
}

void TalkNoticeLabel::linkRestored(const QTime& at) {
    if (shown_ != Shown::LinkDown) {
        return;
    }
    present(Shown::Restored,
            withArg(UiText::LinkRestoredAt, language_, at.toString(QStringLiteral("HH:mm"))),
            kGood);
    clearTimer_.start();
}

} // namespace vantrel

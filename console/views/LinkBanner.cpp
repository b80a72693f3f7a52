/*
 * Shows a red banner while the server link is down, with the age since the server's last reply.
 * linkLost and wentOffline set down_ and show the banner. linkLost also starts the one-second
 * timer, whose timeout calls refresh to rebuild the text from lastReply_ and the injected clock.
 * wentOffline stops the timer and shows a fixed offline text instead. linkUp clears the text,
 * stops the timer and hides the banner.
 */
#include "views/LinkBanner.h"

#include "controls/UiTexts.h"

namespace vantrel {
namespace {

// "0:42", "12:05", "1:02:09": short enough to read at a glance.
QString ageText(qint64 seconds) {
    // A negative age, when the clock reads earlier than lastReply_, is clamped to zero and shows
    // as "0:00".
    seconds = std::max<qint64>(seconds, 0);
    const qint64 h = seconds / 3600;
    // Example: 3729 seconds gives h=1, m=2, s=9, so "1:02:09". Minutes are padded to two digits
    // only when hours show, so 42 seconds reads "0:42".
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString mmss = QStringLiteral("%1:%2")
                             .arg(m, h > 0 ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QStringLiteral("%1:%2").arg(h).arg(mmss) : mmss;
}

} // namespace

LinkBanner::LinkBanner(Language language, std::function<QDateTime()> clock, QWidget* parent)
    : QLabel(parent), language_(language), clock_(std::move(clock)) {
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    // An ignored horizontal size hint lets a long wrapped text take the width it is given instead
    // of widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    setFont(f);
    setStyleSheet(QStringLiteral("color: white; background: #b71c1c; padding: 8px;"));
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, &LinkBanner::refresh);
    hide();
}

void LinkBanner::linkLost(const QDateTime& lastReply) {
    if (lastReply.isValid()) {
        lastReply_ = lastReply;
    } else if (!down_) {
        lastReply_ = clock_();
    }
    down_ = true;
    // A loss reported after going offline goes back to counting the age.
    offline_ = false;
    tick_.start();
    refresh();
    setVisible(true);
}

void LinkBanner::wentOffline() {
    if (!down_) {
        lastReply_ = clock_();
    }
    down_ = true;
    offline_ = true;
    // The offline text carries no age, so nothing needs the timer.
    tick_.stop();
    refresh();
    setVisible(true);
}

void LinkBanner::linkUp() {
    down_ = false;
    offline_ = false;
    tick_.stop();
    clear();
    setVisible(false);
}

void LinkBanner::refresh() {
    // refresh is public and can be called while the link is up, when it must not put text on the
    // hidden banner.
    if (!down_) {
        return;
    }
    if (offline_) {
        setText(uiText(UiText::LinkBannerOffline, language_));
        return;
    }
    const QString age = ageText(lastReply_.secsTo(clock_()));
    const QString at = lastReply_.toString(QStringLiteral("HH:mm:ss"));
    // The lost text is used as a printf format with two string arguments: the age first, then the
    // last reply's clock time.
    setText(QString::asprintf(uiText(UiText::LinkBannerLost, language_).toUtf8().constData(),
                              age.toUtf8().constData(), at.toUtf8().constData()));
}

} // namespace vantrel

/*
 * Shows one window per unacknowledged alarm from a terminal and keeps it up until the alarm is
 * acknowledged or closed. CDlgAlarmPrompt shows the member, group, time, position age and cancel
 * state, takes neither focus nor keys, and closes only through dismiss(). AlarmPrompts follows the
 * OpenAlarms signals: it creates prompts, places them in free screen slots, refreshes their ages
 * each second while any is open and dismisses them when their alarm is done. prompts_ holds
 * QPointers, so a prompt deleted on close reads as null, and its destroyed handler frees its slot
 * and stops the timer with the last one.
 */
#include "views/CDlgAlarmPrompt.h"

#include "controls/UiTexts.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// asprintf reads %s as UTF-8, so both the template and the argument are passed as UTF-8 bytes.
QString format(UiText id, Language language, const QString& a) {
    return QString::asprintf(uiText(id, language).toUtf8().constData(), a.toUtf8().constData());
}

} // namespace

CDlgAlarmPrompt::CDlgAlarmPrompt(const OpenAlarm& alarm, Language language, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowDoesNotAcceptFocus),
      alarm_(alarm), language_(language), now_(QDateTime::currentDateTimeUtc()) {
    // Shown without taking the keyboard: a key meant for the desk (Space for
    // push-to-talk) must never land here.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A dismissed prompt deletes itself; AlarmPrompts learns of it through destroyed.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setFocusPolicy(Qt::NoFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, background());
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    name_ = new QLabel(alarm_.member, this);
    QFont f = name_->font();
    f.setPointSizeF(f.pointSizeF() * 2);
    f.setBold(true);
    name_->setFont(f);
    name_->setAlignment(Qt::AlignCenter);
    details_ = new QLabel(this);
    details_->setAlignment(Qt::AlignCenter);
    acknowledge_ = new QPushButton(uiText(UiText::AlarmAcknowledge, language_), this);
    // Only a click: neither Enter (default button) nor Space (focus) presses it.
    acknowledge_->setAutoDefault(false);
    acknowledge_->setDefault(false);
    acknowledge_->setFocusPolicy(Qt::NoFocus);
    connect(acknowledge_, &QPushButton::clicked, this,
            [this] { emit acknowledgeClicked(alarm_.id); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(name_, 1);
    layout->addWidget(details_);
    layout->addWidget(acknowledge_);
    // The caption alone until setOpenCount adds the number of open alarms.
    setWindowTitle(caption());
    refreshAge(now_);
    // place() sizes its grid cells from the prompt's width and height, so a fixed size keeps every
    // prompt in the same cell.
    setFixedSize(360, 220);
}

QString CDlgAlarmPrompt::caption() const {
    return vantrel::text(alarm_.kind == AlarmKind::ManDown ? MessageId::ManDownAlarmCaption
                                                           : MessageId::SosAlarmCaption,
                         language_);
}

QString CDlgAlarmPrompt::text() const {
    return name_->text();
}

QString CDlgAlarmPrompt::details() const {
    return details_->text();
}

QColor CDlgAlarmPrompt::background() const {
    return alarm_.kind == AlarmKind::ManDown ? QColor(255, 165, 0) : QColor(255, 0, 0);
}

void CDlgAlarmPrompt::update(const OpenAlarm& alarm) {
    // Keeps now_ from the last tick, so the new details use the same time as the other prompts
    // until the next refresh.
    alarm_ = alarm;
    refreshAge(now_);
}

void CDlgAlarmPrompt::setOpenCount(int count) {
    // The template takes the caption (%s) then the count (%d).
    setWindowTitle(QString::asprintf(uiText(UiText::AlarmsOpen, language_).toUtf8().constData(),
                                     caption().toUtf8().constData(), count));
}

void CDlgAlarmPrompt::refreshAge(const QDateTime& now) {
    now_ = now;
    QStringList lines;
    // The member's group when the desk knows it; never the desk's own group
    // passed off as the member's.
    if (!alarm_.group.isEmpty()) {
        lines << format(UiText::AlarmGroup, language_, alarm_.group);
    }
    lines << format(UiText::AlarmTime, language_,
                    alarm_.raisedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (alarm_.hasPosition() && alarm_.positionAt.isValid()) {
        // Clamped at zero for a position stamped after now. Under 120 s it shows seconds,
        // otherwise whole minutes: 150 s shows 2.
        const qint64 age = std::max<qint64>(0, alarm_.positionAt.secsTo(now));
        lines << (age < 120
                      ? QString::asprintf(
                            uiText(UiText::AlarmPositionSeconds, language_).toUtf8().constData(),
                            int(age))
                      : QString::asprintf(
                            uiText(UiText::AlarmPositionMinutes, language_).toUtf8().constData(),
                            int(age / 60)));
    } else {
        lines << uiText(UiText::AlarmNoPosition, language_);
    }
    // A cancelled alarm stays on screen, marked, until it is acknowledged or closed.
    if (alarm_.stopped()) {
        lines << uiText(UiText::AlarmStateCancelled, language_);
    }
    details_->setText(lines.join(QLatin1Char('\n')));
}

void CDlgAlarmPrompt::dismiss() {
    // Set before close() so that closeEvent and reject let this close through.
    dismissing_ = true;
    close();
}

void CDlgAlarmPrompt::keyPressEvent(QKeyEvent* event) {
    // No key closes an alarm prompt (QDialog would take Escape and Enter).
    event->accept();
}

void CDlgAlarmPrompt::closeEvent(QCloseEvent* event) {
    // The window manager's close (Alt+F4) would lose the alarm unseen.
    if (!dismissing_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDlgAlarmPrompt::reject() {
    // Escape and other dialog cancels arrive here and are ignored unless dismissing.
    if (dismissing_) {
        QDialog::reject();
    }
}

AlarmPrompts::AlarmPrompts(QWidget* window, OpenAlarms& alarms, Language language, QString user,
                           std::function<QDateTime()> clock)
    : QObject(window), window_(window), alarms_(alarms), language_(language),
      user_(std::move(user)), clock_(std::move(clock)) {
    connect(&alarms_, &OpenAlarms::raised, this, &AlarmPrompts::onRaised);
    connect(&alarms_, &OpenAlarms::changed, this, &AlarmPrompts::onChanged);
    connect(&alarms_, &OpenAlarms::closed, this,
            [this](const OpenAlarm& alarm) { onGone(alarm.id); });
    connect(&alarms_, &OpenAlarms::escalated, this, &AlarmPrompts::onEscalated);
    // Alarms brought back from before a restart: prompted once the desk runs.
    QTimer::singleShot(0, this, [this] {
        for (const OpenAlarm& a : alarms_.all()) {
            if (promptFor(a.id) == nullptr) {
                onRaised(a);
            }
        }
    });
    // Runs only while a prompt exists: onRaised starts it and the last prompt's destroyed handler
    // stops it.
    ages_.setInterval(1000);
    connect(&ages_, &QTimer::timeout, this, [this] {
        const QDateTime t = now();
        for (const auto& p : std::as_const(prompts_)) {
            if (p) {
                p->refreshAge(t);
            }
        }
    });
}

QDateTime AlarmPrompts::now() const {
    return clock_ ? clock_().toUTC() : QDateTime::currentDateTimeUtc();
}

void AlarmPrompts::onRaised(const OpenAlarm& alarm) {
    // No prompt for these, but the open count shown on the other prompts still changes.
    if (!raisedByTerminal(alarm.kind) || alarm.acknowledged()) {
        showCounts();
        return;
    }
    // Restored alarms do not pull the window forward; a new one maximises and raises it.
    if (!alarm.restored) {
        window_->showMaximized();
        window_->raise();
        window_->activateWindow();
    }
    auto* prompt = new CDlgAlarmPrompt(alarm, language_, window_);
    prompt->refreshAge(now());
    connect(prompt, &CDlgAlarmPrompt::acknowledgeClicked, this,
            [this](quint64 id) { alarms_.acknowledge(id, user_); });
    // The id is captured by value; removing it from slots_ frees the prompt's place for the next
    // one.
    connect(prompt, &QObject::destroyed, this, [this, id = alarm.id] {
        prompts_.remove(id);
        slots_.remove(id);
        if (prompts_.isEmpty()) {
            ages_.stop();
        }
    });
    // Inserted before place() and showCounts() so the new prompt gets a slot and its count.
    prompts_.insert(alarm.id, prompt);
    place(prompt);
    showCounts();
    prompt->show();
    prompt->raise();
    ages_.start();
}

void AlarmPrompts::onChanged(const OpenAlarm& alarm) {
    CDlgAlarmPrompt* prompt = promptFor(alarm.id);
    if (prompt == nullptr) {
        return;
    }
    // Acknowledged here, at another desk or in the journal: its prompt is done.
    if (alarm.acknowledged()) {
        // onGone dismisses the prompt and updates the counts on the others.
        onGone(alarm.id);
        return;
    }
    prompt->update(alarm);
}

void AlarmPrompts::onGone(quint64 id) {
    if (CDlgAlarmPrompt* prompt = promptFor(id)) {
        prompt->dismiss();
    }
    showCounts();
}

void AlarmPrompts::onEscalated(const OpenAlarm& alarm) {
    if (CDlgAlarmPrompt* prompt = promptFor(alarm.id)) {
        prompt->show();
        prompt->raise();
    }
}

void AlarmPrompts::showCounts() {
    // Counts every alarm OpenAlarms holds, including those without a prompt.
    const int count = int(alarms_.all().size());
    for (const auto& p : std::as_const(prompts_)) {
        if (p) {
            p->setOpenCount(count);
        }
    }
}

// Prompts go down the right-hand side of the screen, then in a further column
// to the left: each takes the first free place, and one that closes leaves a
// gap rather than moving the others under the dispatcher's pointer.
void AlarmPrompts::place(CDlgAlarmPrompt* prompt) {
    // The lowest free slot: with 0 and 2 taken, the new prompt gets 1.
    QList<int> taken = slots_.values();
    int slot = 0;
    while (taken.contains(slot)) {
        ++slot;
    }
    slots_.insert(prompt->alarmId(), slot);
    const QScreen* screen = window_->screen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    constexpr int kGap = 8;
    constexpr int kFrame = 32; // title bar and borders the window manager adds
    const int cellWidth = prompt->width() + kGap + 8;
    const int cellHeight = prompt->height() + kGap + kFrame;
    // With an 800-pixel-high area and a 360x220 prompt: cellHeight 260, perColumn (800-8)/260 = 3,
    // so slot 4 is column 1, row 1, at x = right - 752. Columns that would pass the left edge pile
    // up there.
    const int perColumn = std::max(1, (area.height() - kGap) / cellHeight);
    const int column = slot / perColumn;
    const int row = slot % perColumn;
    const int x = std::max(area.left(), area.right() - (column + 1) * cellWidth);
    prompt->move(x, area.top() + kGap + row * cellHeight);
}

// In OpenAlarms order, and only prompts currently visible.
QList<CDlgAlarmPrompt*> AlarmPrompts::open() const {
    QList<CDlgAlarmPrompt*> out;
    for (const OpenAlarm& a : alarms_.all()) {
        if (CDlgAlarmPrompt* p = promptFor(a.id); p != nullptr && p->isVisible()) {
            out.append(p);
        }
    }
    return out;
}

CDlgAlarmPrompt* AlarmPrompts::promptFor(quint64 alarmId) const {
    // A missing key and a deleted prompt both give null.
    const QPointer<CDlgAlarmPrompt> p = prompts_.value(alarmId);
    return p.data();
}

} // namespace vantrel

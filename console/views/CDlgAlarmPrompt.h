// One alarm prompt (SOS in red, man down in orange, white text) and the set of
// prompts that follows the desk's open alarms. A prompt never takes the
// keyboard from the main window, so push-to-talk keeps working while it is up,
// and no key closes it: only its button, which acknowledges the alarm.
#pragma once

#include "alarms/OpenAlarms.h"
#include "app/Messages.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>

class QLabel;
class QPushButton;

namespace vantrel {

class CDlgAlarmPrompt : public QDialog {
    Q_OBJECT
public:
    CDlgAlarmPrompt(const OpenAlarm& alarm, Language language, QWidget* parent = nullptr);
    quint64 alarmId() const { return alarm_.id; }
    AlarmKind kind() const { return alarm_.kind; }
    QString text() const;    // the member's name
    QString details() const; // group, time, position age, state
    QColor background() const;
    QPushButton* acknowledgeButton() const { return acknowledge_; }

    void update(const OpenAlarm& alarm);
    void setOpenCount(int count);
    // Repaints the age of the position against now.
    void refreshAge(const QDateTime& now);
    // Closes it for good (its alarm was acknowledged or closed).
    void dismiss();

signals:
    void acknowledgeClicked(quint64 alarmId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public slots:
    void reject() override;

private:
    QString caption() const;

    OpenAlarm alarm_;
    Language language_;
    QDateTime now_;
    bool dismissing_ = false;
    QLabel* name_ = nullptr;
    QLabel* details_ = nullptr;
    QPushButton* acknowledge_ = nullptr;
};

class AlarmPrompts : public QObject {
    Q_OBJECT
public:
    // user: who acknowledges at this desk. clock: now, for the position ages.
    AlarmPrompts(QWidget* window, OpenAlarms& alarms, Language language, QString user,
                 std::function<QDateTime()> clock = {});

    QList<CDlgAlarmPrompt*> open() const;
    CDlgAlarmPrompt* promptFor(quint64 alarmId) const;
    void setUser(const QString& user) { user_ = user; }

private:
    void onRaised(const OpenAlarm& alarm);
    void onChanged(const OpenAlarm& alarm);
    void onGone(quint64 id);
    void onEscalated(const OpenAlarm& alarm);
    void showCounts();
    void place(CDlgAlarmPrompt* prompt);
    QDateTime now() const;

    QWidget* window_;
    OpenAlarms& alarms_;
    Language language_;
    QString user_;
    std::function<QDateTime()> clock_;
    QHash<quint64, QPointer<CDlgAlarmPrompt>> prompts_;
    QHash<quint64, int> slots_; // where each prompt sits, so none covers another
    QTimer ages_;
};

} // namespace vantrel

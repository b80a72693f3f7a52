// The desk's alarm tone: it loops while any alarm from a terminal waits for
// the dispatcher and ends with the last acknowledgement, whatever other prompt
// sounds come and go meanwhile. An escalation plays it louder.
#pragma once

#include "alarms/OpenAlarms.h"

#include <QHash>
#include <QObject>
#include <QString>

class QSoundEffect;

namespace vantrel {

class AlarmTone : public QObject {
    Q_OBJECT
public:
    // programDir holds "sound/" and ends with "/".
    AlarmTone(OpenAlarms& alarms, QString programDir, QObject* parent = nullptr);

    // The file looping now ("sound/alarm.wav"), empty while quiet.
    QString playing() const { return playing_; }
    qreal volume() const { return volume_; }

    static QString fileFor(AlarmKind kind);

private:
    void follow(bool on, AlarmKind kind);
    void louder();
    QSoundEffect* effect(const QString& file);

    OpenAlarms& alarms_;
    QString programDir_;
    QString playing_;
    qreal volume_ = kNormalVolume;
    QHash<QString, QSoundEffect*> effects_;

    static constexpr qreal kNormalVolume = 0.6;
};

} // namespace vantrel

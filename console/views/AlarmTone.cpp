#include "views/AlarmTone.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <algorithm>

namespace vantrel {

AlarmTone::AlarmTone(OpenAlarms& alarms, QString programDir, QObject* parent)
    : QObject(parent), alarms_(alarms), programDir_(std::move(programDir)) {
    connect(&alarms_, &OpenAlarms::toneChanged, this, &AlarmTone::follow);
    connect(&alarms_, &OpenAlarms::escalated, this, &AlarmTone::louder);
    // Alarms already open when the desk starts (brought back by the journal).
    if (alarms_.toneWanted()) {
        follow(true, alarms_.toneKind());
    }
}

QString AlarmTone::fileFor(AlarmKind kind) {
    return kind == AlarmKind::ManDown ? QStringLiteral("sound/fall.wav")
                                      : QStringLiteral("sound/alarm.wav");
}

void AlarmTone::follow(bool on, AlarmKind kind) {
    if (QSoundEffect* e = effects_.value(playing_, nullptr)) {
        e->stop();
    }
    if (!on) {
        playing_.clear();
        volume_ = kNormalVolume;
        return;
    }
    playing_ = fileFor(kind);
    if (QSoundEffect* e = effect(playing_)) {
        e->setVolume(volume_);
        e->play();
    }
}

// Each escalation a step louder, up to full volume.
void AlarmTone::louder() {
    if (playing_.isEmpty()) {
        return;
    }
    volume_ = std::min<qreal>(1.0, volume_ + 0.2);
    if (QSoundEffect* e = effects_.value(playing_, nullptr)) {
        e->setVolume(volume_);
    }
}

QSoundEffect* AlarmTone::effect(const QString& file) {
    auto it = effects_.find(file);
    if (it != effects_.end()) {
        return *it;
    }
    const QString path = programDir_ + file;
    // Without the file there is nothing to play; the state above still holds.
    if (!QFileInfo::exists(path)) {
        return nullptr;
    }
    auto* e = new QSoundEffect(this);
    e->setSource(QUrl::fromLocalFile(path));
    e->setLoopCount(QSoundEffect::Infinite);
    effects_.insert(file, e);
    return e;
}

} // namespace vantrel

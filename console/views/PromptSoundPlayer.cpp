/*
 * Plays prompt sounds from files under programDir_. The public calls only queue a lambda to this
 * object's thread. There, play resolves the path, stops every effect and starts the cached
 * QSoundEffect for that path, once or looping. Each path's effect is created once, parented to the
 * player, and reused.
 */
#include "views/PromptSoundPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace vantrel {

PromptSoundPlayer::PromptSoundPlayer(QString programDir, QObject* parent)
    : QObject(parent), programDir_(std::move(programDir)) {}

void PromptSoundPlayer::playOnce(const QString& file) {
    // The call is queued even from the owning thread, so play always runs later from the event
    // loop.
    QMetaObject::invokeMethod(
        this, [this, file] { play(file, false); }, Qt::QueuedConnection);
}

void PromptSoundPlayer::playLooping(const QString& file) {
    QMetaObject::invokeMethod(
        this, [this, file] { play(file, true); }, Qt::QueuedConnection);
}

void PromptSoundPlayer::stop() {
    QMetaObject::invokeMethod(
        this, [this] { stopAll(); }, Qt::QueuedConnection);
}

void PromptSoundPlayer::play(const QString& file, bool loop) {
    // Sound names use the old backslash form in places.
    QString relative = file;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = programDir_ + relative;
    // A missing file returns before stopAll, so the sound already playing carries on.
    if (!QFileInfo::exists(path)) {
        return;
    }
    // Playing a sound ends the one before, as the system's sound call does.
    stopAll();
    // operator[] inserts a null entry for a new path, which is then filled.
    QSoundEffect*& effect = effects_[path];
    if (effect == nullptr) {
        effect = new QSoundEffect(this);
        effect->setSource(QUrl::fromLocalFile(path));
    }
    effect->setLoopCount(loop ? QSoundEffect::Infinite : 1);
    effect->play();
}

void PromptSoundPlayer::stopAll() {
    for (QSoundEffect* e : std::as_const(effects_)) {
        e->stop();
    }
}

} // namespace vantrel

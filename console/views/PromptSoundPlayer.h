// Prompt sounds through Qt Multimedia. The engine calls it on its own thread;
// the calls are queued to the thread that owns the player. Without an audio
// device the sounds are simply not heard.
#pragma once

#include "engine/Services.h"

#include <QHash>
#include <QObject>

class QSoundEffect;

namespace vantrel {

class PromptSoundPlayer : public QObject, public PromptSounds {
    Q_OBJECT
public:
    // programDir: the folder that holds "sound/" (ends with "/").
    explicit PromptSoundPlayer(QString programDir, QObject* parent = nullptr);

    void playOnce(const QString& file) override;
    void playLooping(const QString& file) override;
    void stop() override;

private:
    void play(const QString& file, bool loop);
    void stopAll();

    QString programDir_;
    QHash<QString, QSoundEffect*> effects_;
};

} // namespace vantrel

/*
 * A fence alarm window that shows one line of text in bold red and, when the sound file exists,
 * loops the alarm sound while it is up. showLine replaces the text, brings the window forward and
 * starts the sound if it is not already playing. Finishing the dialog through done stops the sound
 * and emits slotFreed with the window's slot so its owner can reuse it. The window deletes itself
 * when closed.
 */
#include "views/map/CDlgFenceAlarm.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QSoundEffect>
#include <QVBoxLayout>

namespace vantrel {

CDlgFenceAlarm::CDlgFenceAlarm(int slot, const QString& soundFile, Language language,
                               QWidget* parent)
    : QDialog(parent), slot_(slot) {
    // The window frees itself on close, so anyone holding it needs a guarded pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(text(MessageId::FenceAlarmTitle, language));
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setMinimumWidth(280);
    text_->setStyleSheet(QStringLiteral("font-weight: bold; color: #b00000;"));
    layout->addWidget(text_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Without the file, sound_ stays null and showLine and done skip all sound handling, so the
    // alarm is silent.
    if (QFileInfo::exists(soundFile)) {
        sound_ = new QSoundEffect(this);
        sound_->setSource(QUrl::fromLocalFile(soundFile));
        sound_->setLoopCount(QSoundEffect::Infinite);
    }
}

void CDlgFenceAlarm::showLine(const QString& line) {
    text_->setText(line);
    show();
    raise();
    // A second showLine while the sound is already looping only swaps the text and does not
    // restart the sound.
    if (sound_ && !sound_->isPlaying()) {
        sound_->play();
    }
}

QString CDlgFenceAlarm::line() const {
    return text_->text();
}

// Accept and reject both end here, so the sound stops and the slot is freed however the window is
// dismissed.
void CDlgFenceAlarm::done(int result) {
    if (sound_) {
        sound_->stop();
    }
    emit slotFreed(slot_);
    QDialog::done(result);
}

} // namespace vantrel

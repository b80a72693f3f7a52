// One fence alarm window: the member's latest entry or exit line and the
// looping alarm sound until the operator closes it.
#pragma once

#include "app/Messages.h"

#include <QDialog>

class QLabel;
class QSoundEffect;

namespace vantrel {

class CDlgFenceAlarm : public QDialog {
    Q_OBJECT
public:
    // soundFile: "sound/alarm.wav" beside the program (may be missing: then silent).
    CDlgFenceAlarm(int slot, const QString& soundFile, Language language,
                   QWidget* parent = nullptr);
    int slot() const { return slot_; }
    void showLine(const QString& line);
    QString line() const;

signals:
    void slotFreed(int slot);

protected:
    void done(int result) override;

private:
    int slot_ = -1;
    QLabel* text_ = nullptr;
    QSoundEffect* sound_ = nullptr;
};

} // namespace vantrel

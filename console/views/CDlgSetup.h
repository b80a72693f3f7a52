// General settings: recording, clean-up, refresh and location options, the
// video devices, with the checks made before anything is written.
#pragma once

#include "app/Settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace vantrel {

class CDlgSetup : public QDialog {
    Q_OBJECT
public:
    // devices: what the video library offers for the three device choices
    // (the stored choice is kept and offered even when not among them).
    CDlgSetup(Settings& settings, QWidget* parent = nullptr, const VideoDeviceLists& devices = {});

    GeneralSettingsForm form() const;
    // "Modify": the first failed check is shown and nothing is written;
    // otherwise everything is written and the dialog closes.
    void modify();

    QLineEdit* noRecIntervalField() const { return noRecInterval_; }
    QLineEdit* autoDelField() const { return autoDel_; }
    QLineEdit* refreshField() const { return refresh_; }
    QLineEdit* recordPathField() const { return recordPath_; }
    QLineEdit* videoPathField() const { return videoPath_; }
    QComboBox* cameraField() const { return camera_; }
    QComboBox* speakerField() const { return speaker_; }
    QComboBox* microphoneField() const { return microphone_; }

signals:
    // After a successful "Modify" (timers that depend on the values re-arm).
    void settingsChanged();

private:
    Settings& settings_;
    Language language_;
    QLineEdit* recordPath_ = nullptr;
    QLineEdit* videoPath_ = nullptr;
    QCheckBox* openRecord_ = nullptr;
    QCheckBox* recordEvrc_ = nullptr;
    QCheckBox* exportOne_ = nullptr;
    QCheckBox* saveVideo_ = nullptr;
    QCheckBox* noRecReboot_ = nullptr;
    QCheckBox* onlyOnline_ = nullptr;
    QCheckBox* onlyCurDay_ = nullptr;
    QCheckBox* oneAlarm_ = nullptr;
    QLineEdit* noRecInterval_ = nullptr;
    QLineEdit* autoDel_ = nullptr;
    QLineEdit* refresh_ = nullptr;
    QSpinBox* timeZone_ = nullptr;
    QComboBox* camera_ = nullptr;
    QComboBox* speaker_ = nullptr;
    QComboBox* microphone_ = nullptr;
    bool savePass_ = false;
    bool autoLogin_ = false;
};

} // namespace vantrel

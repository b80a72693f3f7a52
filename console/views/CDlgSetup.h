// General settings: recording, clean-up, refresh and location options, the
// video devices, with the checks made before anything is written.
#pragma once

#include "app/Settings.h"

#include <QDialog>

#include <utility>
#include <vector>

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

    QLineEdit* noRecIntervalField() const { return numberField(keys::NoRecInterval); }
    QLineEdit* autoDelField() const { return numberField(keys::AutoDelRecInterval); }
    QLineEdit* refreshField() const { return numberField(keys::RefreshGroupInterval); }
    QLineEdit* recordPathField() const { return recordPath_; }
    QLineEdit* videoPathField() const { return videoPath_; }
    QComboBox* cameraField() const { return camera_; }
    QComboBox* speakerField() const { return speaker_; }
    QComboBox* microphoneField() const { return microphone_; }
    QSpinBox* fontSizeField() const { return fontSize_; }
    QCheckBox* darkThemeField() const { return darkTheme_; }

signals:
    // After a successful "Modify" (timers that depend on the values re-arm).
    void settingsChanged();

private:
    QLineEdit* numberField(const SettingKey& key) const;

    Settings& settings_;
    Language language_;
    SettingsValues shown_; // what the dialog opened with
    QLineEdit* recordPath_ = nullptr;
    QLineEdit* videoPath_ = nullptr;
    QCheckBox* recordEvrc_ = nullptr;
    std::vector<std::pair<QCheckBox*, bool SettingsValues::*>> flags_;
    std::vector<std::pair<const SettingKey*, QLineEdit*>> numbers_;
    QSpinBox* timeZone_ = nullptr;
    QSpinBox* fontSize_ = nullptr;
    QCheckBox* darkTheme_ = nullptr;
    QComboBox* camera_ = nullptr;
    QComboBox* speaker_ = nullptr;
    QComboBox* microphone_ = nullptr;
    bool savePass_ = false;
    bool autoLogin_ = false;
};

} // namespace vantrel

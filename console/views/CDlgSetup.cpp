/*
 * Builds the general settings dialog from a snapshot of the stored values and keeps each editable
 * widget paired with the field or key it feeds. Flags are a table of check box and member-pointer
 * pairs, and intervals a table of key and line-edit pairs, so the layout loop and form() walk the
 * same vectors in the same order. form() starts from the snapshot, so any value without a widget
 * passes through unchanged. modify() hands the form to Settings and shows the returned message;
 * only on SettingsSaved does it emit settingsChanged and close.
 */
#include "views/CDlgSetup.h"

#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"
#include "views/DeskAppearance.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace vantrel {

namespace {

// The library reports at most five devices of a kind; the stored name comes
// first when the library no longer lists it, so saving never loses it.
QComboBox* deviceChoice(const QStringList& reported, const QString& stored, QWidget* parent) {
    auto* box = new QComboBox(parent);
    // Only the first five reported names are offered. A stored name outside them, even the sixth
    // reported one, is put in front, so the list can hold six entries; an empty stored name is
    // never added.
    QStringList names = reported.mid(0, 5);
    if (!stored.isEmpty() && !names.contains(stored)) {
        names.prepend(stored);
    }
    box->addItems(names);
    // Nothing stored: nothing chosen, so saving keeps it that way.
    box->setCurrentIndex(stored.isEmpty() ? -1 : static_cast<int>(names.indexOf(stored)));
    return box;
}

} // namespace

CDlgSetup::CDlgSetup(Settings& settings, QWidget* parent, const VideoDeviceLists& devices)
    : QDialog(parent), settings_(settings), language_(settings.language()),
      shown_(settings.values()) {
    setWindowTitle(uiText(UiText::SetupTitle, language_));
    // The login choices are read once here and form() returns them unchanged, so this dialog never
    // alters remember-password or automatic login. With no stored login, both stay false.
    if (const auto login = settings_.loadLogin()) {
        savePass_ = login->savePass;
        autoLogin_ = login->autoLogin;
    }
    const SettingsValues& v = shown_;
    recordPath_ = new QLineEdit(v.recordPath, this);
    videoPath_ = new QLineEdit(v.videoPath, this);
    recordEvrc_ = new QCheckBox(uiText(UiText::SetupRecordEvrc, language_), this);
    recordEvrc_->setChecked(v.recordFormat == RecordFormat::Evr);
    // Each row pairs a label with a pointer to the bool member it edits, and form() writes back
    // through the same pointer. Adding a row here is all it takes to show, load and save another
    // flag.
    const std::pair<UiText, bool SettingsValues::*> flags[] = {
        {UiText::SetupOpenRecord, &SettingsValues::openRecord},
        {UiText::SetupExportOne, &SettingsValues::exportRecordOne},
        {UiText::SetupSaveVideo, &SettingsValues::saveVideo},
        {UiText::SetupNoRecReboot, &SettingsValues::noRecRebootPro},
        {UiText::SetupOnlyOnline, &SettingsValues::onlyLocateOnline},
        {UiText::SetupOnlyCurDay, &SettingsValues::onlyLocateCurDay},
        {UiText::SetupOneAlarm, &SettingsValues::oneAlarmOutsideFence},
    };
    for (const auto& [label, field] : flags) {
        auto* box = new QCheckBox(uiText(label, language_), this);
        box->setChecked(v.*field);
        flags_.push_back({box, field});
    }
    // Interval fields hold raw text keyed by SettingKey, and form() passes that text to f.type
    // unparsed. numberField matches by the key's address, so callers must pass these same keys
    // objects.
    const std::pair<UiText, const SettingKey*> numbers[] = {
        {UiText::SetupNoRecInterval, &keys::NoRecInterval},
        {UiText::SetupAutoDel, &keys::AutoDelRecInterval},
        {UiText::SetupRefresh, &keys::RefreshGroupInterval},
    };
    for (const auto& [label, key] : numbers) {
        numbers_.push_back({key, new QLineEdit(settingText(v, *key), this)});
    }
    timeZone_ = new QSpinBox(this);
    const NumberLimits zones = limits::TimeZoneChoice_h;
    timeZone_->setRange(zones.min, zones.max);
    // A stored time zone outside the allowed range is shown clamped to the nearer limit, and
    // saving then writes the clamped value.
    timeZone_->setValue(std::clamp(v.timeZone_h, zones.min, zones.max));
    fontSize_ = new QSpinBox(this);
    fontSize_->setRange(kMinFontSize_pt, kMaxFontSize_pt);
    // Never chosen: the size the desk shows now.
    fontSize_->setValue(v.fontSize_pt >= kMinFontSize_pt && v.fontSize_pt <= kMaxFontSize_pt
                            ? v.fontSize_pt
                            : std::clamp(font().pointSize(), kMinFontSize_pt, kMaxFontSize_pt));
    darkTheme_ = new QCheckBox(uiText(UiText::SetupDarkTheme, language_), this);
    darkTheme_->setChecked(v.darkTheme);
    camera_ = deviceChoice(devices.cameras, v.videoDevice, this);
    speaker_ = deviceChoice(devices.players, v.videoSpeaker, this);
    microphone_ = deviceChoice(devices.recorders, v.videoMicrophone, this);

    auto* form = new QFormLayout(this);
    form->addRow(uiText(UiText::SetupRecordPath, language_), recordPath_);
    form->addRow(uiText(UiText::SetupVideoPath, language_), videoPath_);
    // The EVRC choice shows second among the check boxes.
    for (std::size_t i = 0; i < flags_.size(); ++i) {
        form->addRow(flags_[i].first);
        if (i == 0) {
            form->addRow(recordEvrc_);
        }
    }
    // numbers[i] and numbers_[i] share an index because numbers_ was filled from numbers in the
    // same order.
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
        form->addRow(uiText(numbers[i].first, language_), numbers_[i].second);
    }
    form->addRow(uiText(UiText::SetupTimeZone, language_), timeZone_);
    form->addRow(uiText(UiText::SetupFontSize, language_), fontSize_);
    form->addRow(darkTheme_);
    form->addRow(uiText(UiText::SetupCamera, language_), camera_);
    form->addRow(uiText(UiText::SetupSpeaker, language_), speaker_);
    form->addRow(uiText(UiText::SetupMicrophone, language_), microphone_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(uiText(UiText::SetupModify, language_), QDialogButtonBox::AcceptRole)
        ->setDefault(true);
    buttons->addButton(uiText(UiText::Close, language_), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSetup::modify);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Linear search by key address; returns nullptr when no field was made for that key.
QLineEdit* CDlgSetup::numberField(const SettingKey& key) const {
    for (const auto& [k, field] : numbers_) {
        if (k == &key) {
            return field;
        }
    }
    return nullptr;
}

GeneralSettingsForm CDlgSetup::form() const {
    GeneralSettingsForm f;
    // Copying shown_ first means fields the dialog has no widget for are saved exactly as they
    // were when it opened.
    f.values = shown_;
    f.values.recordPath = recordPath_->text();
    f.values.videoPath = videoPath_->text();
    // Only Evr or Wav can come out of this, so any other stored format becomes Wav once the dialog
    // is saved.
    f.values.recordFormat = recordEvrc_->isChecked() ? RecordFormat::Evr : RecordFormat::Wav;
    for (const auto& [box, field] : flags_) {
        f.values.*field = box->isChecked();
    }
    for (const auto& [key, field] : numbers_) {
        f.type(*key, field->text());
    }
    f.values.timeZone_h = timeZone_->value();
    f.values.fontSize_pt = fontSize_->value();
    f.values.darkTheme = darkTheme_->isChecked();
    // currentText() is empty when nothing is chosen (index -1), so a device that was never set
    // stays empty.
    f.values.videoDevice = camera_->currentText();
    f.values.videoSpeaker = speaker_->currentText();
    f.values.videoMicrophone = microphone_->currentText();
    f.savePass = savePass_;
    f.autoLogin = autoLogin_;
    return f;
}

void CDlgSetup::modify() {
    // All checks and writing happen in Settings. On any result other than SettingsSaved, the
    // dialog stays open with the operator's edits intact.
    const MessageId result = settings_.applyGeneralSettings(form());
    showMessage(this, result, language_);
    if (result == MessageId::SettingsSaved) {
        emit settingsChanged();
        accept();
    }
}

} // namespace vantrel

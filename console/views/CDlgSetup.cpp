#include "views/CDlgSetup.h"

#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"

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
    : QDialog(parent), settings_(settings), language_(settings.language()) {
    setWindowTitle(uiText(UiText::SetupTitle, language_));
    const SettingsValues v = settings_.values();
    if (const auto login = settings_.loadLogin()) {
        savePass_ = login->savePass;
        autoLogin_ = login->autoLogin;
    }
    auto check = [this](UiText label, bool on) {
        auto* box = new QCheckBox(uiText(label, language_), this);
        box->setChecked(on);
        return box;
    };
    auto edit = [this](const QString& value) {
        auto* e = new QLineEdit(value, this);
        return e;
    };
    recordPath_ = edit(v.recordPath);
    videoPath_ = edit(v.videoPath);
    openRecord_ = check(UiText::SetupOpenRecord, v.openRecord);
    recordEvrc_ = check(UiText::SetupRecordEvrc, v.recordsEvrc());
    exportOne_ = check(UiText::SetupExportOne, v.exportRecordOne);
    saveVideo_ = check(UiText::SetupSaveVideo, v.saveVideo);
    noRecReboot_ = check(UiText::SetupNoRecReboot, v.noRecRebootPro);
    onlyOnline_ = check(UiText::SetupOnlyOnline, v.onlyLocateOnline);
    onlyCurDay_ = check(UiText::SetupOnlyCurDay, v.onlyLocateCurDay);
    oneAlarm_ = check(UiText::SetupOneAlarm, v.oneAlarmOutsideFence);
    noRecInterval_ = edit(QString::number(v.noRecInterval_min));
    autoDel_ = edit(QString::number(v.autoDelRecInterval_days));
    refresh_ = edit(QString::number(v.refreshGroupInterval_s));
    timeZone_ = new QSpinBox(this);
    timeZone_->setRange(-11, 12);
    timeZone_->setValue(std::clamp(v.timeZone_h, -11, 12));
    camera_ = deviceChoice(devices.cameras, v.videoDevice, this);
    speaker_ = deviceChoice(devices.players, v.videoSpeaker, this);
    microphone_ = deviceChoice(devices.recorders, v.videoMicrophone, this);

    auto* form = new QFormLayout(this);
    form->addRow(uiText(UiText::SetupRecordPath, language_), recordPath_);
    form->addRow(uiText(UiText::SetupVideoPath, language_), videoPath_);
    for (QCheckBox* box : {openRecord_, recordEvrc_, exportOne_, saveVideo_, noRecReboot_,
                           onlyOnline_, onlyCurDay_, oneAlarm_}) {
        form->addRow(box);
    }
    form->addRow(uiText(UiText::SetupNoRecInterval, language_), noRecInterval_);
    form->addRow(uiText(UiText::SetupAutoDel, language_), autoDel_);
    form->addRow(uiText(UiText::SetupRefresh, language_), refresh_);
    form->addRow(uiText(UiText::SetupTimeZone, language_), timeZone_);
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

GeneralSettingsForm CDlgSetup::form() const {
    GeneralSettingsForm f;
    f.recordPath = recordPath_->text();
    f.videoPath = videoPath_->text();
    f.savePass = savePass_;
    f.autoLogin = autoLogin_;
    f.onlyLocateOnline = onlyOnline_->isChecked();
    f.onlyLocateCurDay = onlyCurDay_->isChecked();
    f.saveVideo = saveVideo_->isChecked();
    f.openRecord = openRecord_->isChecked();
    f.exportRecordOne = exportOne_->isChecked();
    f.noRecRebootPro = noRecReboot_->isChecked();
    f.recordsEvrc = recordEvrc_->isChecked();
    f.autoDelRecInterval = autoDel_->text();
    f.noRecInterval = noRecInterval_->text();
    f.refreshGroupInterval = refresh_->text();
    f.videoDevice = camera_->currentText();
    f.videoSpeaker = speaker_->currentText();
    f.videoMicrophone = microphone_->currentText();
    f.oneAlarmOutsideFence = oneAlarm_->isChecked();
    f.timeZone_h = timeZone_->value();
    return f;
}

void CDlgSetup::modify() {
    const MessageId result = settings_.applyGeneralSettings(form());
    showMessage(this, result, language_);
    if (result == MessageId::SettingsSaved) {
        emit settingsChanged();
        accept();
    }
}

} // namespace vantrel

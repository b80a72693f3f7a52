#include "views/CDlgSetup.h"

#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace vantrel {

CDlgSetup::CDlgSetup(Settings& settings, QWidget* parent)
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
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(uiText(UiText::SetupModify, language_), QDialogButtonBox::AcceptRole)
        ->setDefault(true);
    buttons->addButton(uiText(UiText::Close, language_), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSetup::modify);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

GeneralSettingsForm CDlgSetup::form() const {
    const SettingsValues v = settings_.values();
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
    f.videoDevice = v.videoDevice;
    f.videoSpeaker = v.videoSpeaker;
    f.videoMicrophone = v.videoMicrophone;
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

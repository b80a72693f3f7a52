/*
 * Builds the server settings dialog: two dotted addresses as four byte fields each, map and
 * language boxes whose item data is the enum value, and the login interval as text. The
 * constructor fills the fields from the stored login and settings. form() reads them back without
 * checking them, and modify() leaves validation to Settings::applyServerSettings. It shows the
 * result, closes only when the settings were saved, and remembers whether the UI must be rebuilt.
 */
#include "views/CDlgSetupIP.h"

#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vantrel {
namespace {

// Each part accepts 0–255 in at most three characters; the dots between parts are plain labels,
// not input.
QHBoxLayout* addressRow(std::array<QLineEdit*, 4>& fields, QWidget* parent) {
    auto* row = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        fields[i] = new QLineEdit(parent);
        fields[i]->setValidator(new QIntValidator(0, 255, fields[i]));
        fields[i]->setMaxLength(3);
        row->addWidget(fields[i]);
        if (i < 3) {
            row->addWidget(new QLabel(QStringLiteral("."), parent));
        }
    }
    return row;
}

// An address that does not split into exactly four parts leaves every field untouched rather than
// filling only some of them.
void fillAddress(const std::array<QLineEdit*, 4>& fields, const QString& dotted) {
    const QStringList parts = dotted.split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        fields[i]->setText(parts[i]);
    }
}

// A blank part reads as -1, so the settings check can tell an empty field apart from a typed 0.
std::array<int, 4> readAddress(const std::array<QLineEdit*, 4>& fields) {
    std::array<int, 4> out{};
    for (int i = 0; i < 4; ++i) {
        const QString t = fields[i]->text().trimmed();
        out[i] = t.isEmpty() ? -1 : leadingInt(t);
    }
    return out;
}

} // namespace

CDlgSetupIP::CDlgSetupIP(Settings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings), language_(settings.language()) {
    setWindowTitle(uiText(UiText::SetupIpTitle, language_));
    auto* form = new QFormLayout(this);
    form->addRow(uiText(UiText::SetupIpServer, language_), addressRow(server_, this));
    form->addRow(uiText(UiText::SetupIpVideo, language_), addressRow(video_, this));

    mapBox_ = new QComboBox(this);
    const UiText maps[] = {UiText::MapBaidu, UiText::MapGoogleChina, UiText::MapGoogle,
                           UiText::MapAutoNavi, UiText::MapBing};
    // The index doubles as the stored MapFamily value. setCurrentIndex(mapType) selects by it, and
    // form() casts the item data back, so the order of maps must match that enum.
    for (int i = 0; i < 5; ++i) {
        mapBox_->addItem(uiText(maps[i], language_), i);
    }
    form->addRow(uiText(UiText::SetupIpMap, language_), mapBox_);

    languageBox_ = new QComboBox(this);
    // Language names are shown in their own script, whatever the current UI language. Their data
    // 0–3 is the Language value, used the same way as the map index.
    languageBox_->addItem(QStringLiteral("简体中文"), 0);
    languageBox_->addItem(QStringLiteral("English"), 1);
    languageBox_->addItem(QStringLiteral("Türkçe"), 2);
    languageBox_->addItem(QStringLiteral("繁體中文"), 3);
    form->addRow(uiText(UiText::SetupIpLanguage, language_), languageBox_);

    interval_ = new QLineEdit(this);
    form->addRow(uiText(UiText::SetupIpLoginInterval, language_), interval_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* modifyButton =
        buttons->addButton(uiText(UiText::SetupModify, language_), QDialogButtonBox::AcceptRole);
    buttons->addButton(uiText(UiText::Close, language_), QDialogButtonBox::RejectRole);
    modifyButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgSetupIP::modify);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);

    // The dialog reads the file each time it opens.
    if (const auto login = settings_.loadLogin()) {
        fillAddress(server_, login->serverAddress);
        fillAddress(video_, login->videoServerAddress);
    }
    // Map and language come from the settings values and the interval from loginInterval_ms(), not
    // from the login record.
    const SettingsValues v = settings_.values();
    mapBox_->setCurrentIndex(static_cast<int>(v.mapType));
    languageBox_->setCurrentIndex(static_cast<int>(v.language));
    interval_->setText(QString::number(settings_.loginInterval_ms()));
}

ServerSettingsForm CDlgSetupIP::form() const {
    ServerSettingsForm f;
    // The interval goes through exactly as typed; Settings parses and checks it.
    f.loginInterval = interval_->text();
    f.serverAddress = readAddress(server_);
    f.videoServerAddress = readAddress(video_);
    f.mapType = static_cast<MapFamily>(mapBox_->currentData().toInt());
    f.language = static_cast<Language>(languageBox_->currentData().toInt());
    return f;
}

void CDlgSetupIP::modify() {
    const ServerSettingsResult result = settings_.applyServerSettings(form());
    showMessage(this, result.message, language_);
    // On failure the dialog stays open. Only an empty server address moves focus, to that
    // address's first field.
    if (!result.saved) {
        if (result.message == MessageId::ServerAddressEmpty) {
            server_[0]->setFocus();
        }
        return;
    }
    // restartUi_ is set only on a successful save, so leaving with Close keeps it false.
    restartUi_ = result.restartUi;
    accept();
}

} // namespace vantrel

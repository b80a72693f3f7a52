/*
 * Builds the login form from the stored login, then drives the engine's login exchange.
 * startLogin() checks the fields, stores the choices, fills config_ and marks the dialog busy. The
 * engine's loginStepChanged and loginFinished signals update the step label and end the attempt.
 * The busy flag refuses a second start and ignores a finish that arrives when no attempt is
 * running. The server settings button runs CDlgSetupIP modally, then either closes this dialog
 * with RestartUi or refreshes the server label.
 */
#include "views/CLoginDlg.h"

#include "app/EngineMessageText.h"
#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"
#include "views/CDlgSetupIP.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace vantrel {

CLoginDlg::CLoginDlg(Settings& settings, CPocMainThread* engine, QWidget* parent)
    : QDialog(parent), settings_(settings), engine_(engine), language_(settings.language()) {
    setWindowTitle(settings_.values().title + QStringLiteral(" - ") +
                   uiText(UiText::LoginTitle, language_));
    server_ = new QLabel(this);
    account_ = new QLineEdit(this);
    account_->setMaxLength(19);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    password_->setMaxLength(49);
    remember_ = new QCheckBox(uiText(UiText::LoginRemember, language_), this);
    autoLogin_ = new QCheckBox(uiText(UiText::LoginAuto, language_), this);
    login_ = new QPushButton(uiText(UiText::LoginButton, language_), this);
    login_->setDefault(true);
    serverSettings_ = new QPushButton(uiText(UiText::LoginServerSettings, language_), this);
    // Only the login button is the default, so Enter in a field starts a login instead of opening
    // the settings or cancelling.
    serverSettings_->setAutoDefault(false);
    auto* cancel = new QPushButton(uiText(UiText::LoginCancel, language_), this);
    cancel->setAutoDefault(false);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0); // busy animation while the exchange runs
    progress_->setTextVisible(false);
    progress_->hide();
    step_ = new QLabel(this);

    auto* form = new QFormLayout;
    form->addRow(uiText(UiText::LoginServer, language_), server_);
    form->addRow(uiText(UiText::LoginAccount, language_), account_);
    form->addRow(uiText(UiText::LoginPassword, language_), password_);
    auto* checks = new QHBoxLayout;
    checks->addWidget(remember_);
    checks->addWidget(autoLogin_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(serverSettings_);
    buttons->addStretch();
    buttons->addWidget(login_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(checks);
    layout->addWidget(progress_);
    layout->addWidget(step_);
    layout->addLayout(buttons);

    connect(login_, &QPushButton::clicked, this, [this] { startLogin(); });
    connect(serverSettings_, &QPushButton::clicked, this, &CLoginDlg::openServerSettings);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Only turning automatic login on forces remember. Turning it off leaves remember as it is,
    // and unchecking remember does not clear automatic login.
    connect(autoLogin_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            remember_->setChecked(true); // automatic login needs the password
        }
    });
    // Without an engine these signals are never connected, so step and finish updates arrive only
    // through direct calls.
    if (engine_ != nullptr) {
        connect(engine_, &CPocMainThread::loginStepChanged, this, &CLoginDlg::onLoginStep);
        connect(engine_, &CPocMainThread::loginFinished, this, &CLoginDlg::onLoginFinished);
    }

    if (const auto login = settings_.loadLogin()) {
        server_->setText(login->serverAddress);
        account_->setText(login->account);
        // The password field is filled only when the password was saved; the account always is.
        if (login->savePass) {
            password_->setText(login->password);
        }
        remember_->setChecked(login->savePass);
        autoLogin_->setChecked(login->autoLogin);
        if (login->autoLogin && engine_ != nullptr) {
            // A zero-delay timer starts the automatic login from the event loop after the
            // constructor has returned, not inside the constructor.
            QTimer::singleShot(0, this, [this] { startLogin(); });
        }
    }
    account_->setFocus();
}

bool CLoginDlg::startLogin() {
    // A repeated click, or the automatic start, while an exchange is running is refused without
    // showing any message.
    if (busy_) {
        return false;
    }
    // The login is reloaded on every attempt, so server settings changed since the dialog opened
    // take effect.
    const auto login = settings_.loadLogin();
    const QString address = login ? login->serverAddress : QString();
    const QString stored = login ? login->storedServerAddress : QString();
    server_->setText(stored);
    // An unusable address with a non-empty stored text gives the invalid message; when both are
    // empty, the missing message is shown instead.
    if (address.isEmpty()) {
        showMessage(this,
                    stored.isEmpty() ? MessageId::ServerAddressMissing
                                     : MessageId::ServerAddressInvalid,
                    language_);
        return false;
    }
    if (account_->text().isEmpty() || password_->text().isEmpty()) {
        showMessage(this, MessageId::AccountPasswordMissing, language_);
        return false;
    }
    // The operator's choices count from the moment the login starts, whatever
    // its outcome; the account and password are kept once they have worked.
    settings_.saveLoginChoices(remember_->isChecked(), autoLogin_->isChecked());
    const SettingsValues v = settings_.values();
    config_.serverAddress = address;
    config_.account = account_->text();
    config_.password = password_->text();
    // login cannot be null here: with no login the address is empty, and that case already
    // returned above.
    config_.loginTimeOut_s = login->loginTimeOut_s;
    config_.loginInterval_ms = settings_.loginInterval_ms();
    config_.writeLog = v.writeLog;
    config_.refreshGroupInterval_s = v.refreshGroupPeriod_s();
    config_.languageType = static_cast<int>(language_);
    // Busy is set before the engine is called, so a finish signal emitted during startLogin is
    // still accepted.
    setBusy(true);
    onLoginStep(LoginStep::Connecting);
    if (engine_ != nullptr) {
        engine_->startLogin(config_);
    }
    return true;
}

void CLoginDlg::onLoginStep(LoginStep step) {
    UiText t = UiText::StepConnecting;
    switch (step) {
    case LoginStep::Idle:
        step_->clear();
        return;
    case LoginStep::Connecting:
        t = UiText::StepConnecting;
        break;
    case LoginStep::LoggingIn:
        t = UiText::StepLoggingIn;
        break;
    case LoginStep::FetchingGroups:
        t = UiText::StepFetchingGroups;
        break;
    case LoginStep::EnteringGroup:
        t = UiText::StepEnteringGroup;
        break;
    case LoginStep::Done:
        t = UiText::StepDone;
        break;
    }
    step_->setText(uiText(t, language_));
}

void CLoginDlg::onLoginFinished(UserMessage failure) {
    // A finish signal that arrives when no attempt is running is ignored.
    if (!busy_) {
        return;
    }
    setBusy(false);
    if (failure == UserMessage::None) {
        // Account and password are stored only after a successful login; when remember is off, an
        // empty password is stored.
        settings_.saveLogin(account_->text(), remember_->isChecked() ? password_->text() : "",
                            remember_->isChecked(), autoLogin_->isChecked());
        onLoginStep(LoginStep::Done);
        accept();
        return;
    }
    // On failure the dialog stays open and login is enabled again, so the operator can retry.
    step_->clear();
    showMessage(this, messageForEngine(failure), language_);
}

void CLoginDlg::setBusy(bool busy) {
    busy_ = busy;
    login_->setEnabled(!busy);
    serverSettings_->setEnabled(!busy);
    progress_->setVisible(busy);
}

QString CLoginDlg::stepText() const {
    return step_->text();
}

void CLoginDlg::openServerSettings() {
    // exec() blocks until the settings dialog closes; restartUi() is false unless that dialog
    // saved successfully.
    CDlgSetupIP dialog(settings_, this);
    dialog.exec();
    afterServerSettings(dialog.restartUi());
}

void CLoginDlg::afterServerSettings(bool restartUi) {
    // done(RestartUi) ends this dialog's exec() with 2, distinct from Rejected (0) and Accepted
    // (1).
    if (restartUi) {
        done(RestartUi);
        return;
    }
    // Otherwise the label shows the address as reloaded, even when the settings dialog was closed
    // without saving.
    if (const auto login = settings_.loadLogin()) {
        server_->setText(login->serverAddress);
    }
}

} // namespace vantrel

// The login dialog: server, account and password, remember-password and
// automatic login, and the progress of the engine's login exchange. It ends
// with Accepted once the console is online, with RestartUi after a language
// change in the server settings (the caller builds it again), or Rejected.
#pragma once

#include "app/Settings.h"
#include "engine/CPocMainThread.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace vantrel {

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int RestartUi = 2;

    // engine may be null (tests of the form alone): the exchange is not run.
    CLoginDlg(Settings& settings, CPocMainThread* engine, QWidget* parent = nullptr);

    // The login button: checks the fields, stores the choices, starts the
    // exchange. False when a message was shown instead.
    bool startLogin();
    void onLoginStep(LoginStep step);
    void onLoginFinished(UserMessage failure);
    // After the server settings dialog: a language change closes this dialog
    // so that the caller rebuilds it.
    void afterServerSettings(bool restartUi);

    // The engine configuration that the last startLogin() used.
    EngineConfig config() const { return config_; }
    bool busy() const { return busy_; }
    QString stepText() const;

    QLineEdit* accountField() const { return account_; }
    QLineEdit* passwordField() const { return password_; }
    QLabel* serverLabel() const { return server_; }
    QCheckBox* rememberBox() const { return remember_; }
    QCheckBox* autoLoginBox() const { return autoLogin_; }
    QPushButton* loginButton() const { return login_; }

private:
    void openServerSettings();
    void setBusy(bool busy);

    Settings& settings_;
    CPocMainThread* engine_;
    Language language_;
    EngineConfig config_;
    bool busy_ = false;
    QLabel* server_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLineEdit* password_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QCheckBox* autoLogin_ = nullptr;
    QPushButton* login_ = nullptr;
    QPushButton* serverSettings_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* step_ = nullptr;
};

} // namespace vantrel

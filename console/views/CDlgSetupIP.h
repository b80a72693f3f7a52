// Server settings: the PoC and video server addresses, the map, the UI
// language and the login interval. Opened from the login dialog; a language
// change asks for the login dialog to be rebuilt.
#pragma once

#include "app/Settings.h"

#include <QDialog>

#include <array>

class QComboBox;
class QLineEdit;

namespace vantrel {

class CDlgSetupIP : public QDialog {
    Q_OBJECT
public:
    CDlgSetupIP(Settings& settings, QWidget* parent = nullptr);

    // The form as the operator left it.
    ServerSettingsForm form() const;
    // "Modify": validates, writes, shows the message; closes on success.
    void modify();
    bool restartUi() const { return restartUi_; }

    std::array<QLineEdit*, 4> serverFields() const { return server_; }
    std::array<QLineEdit*, 4> videoFields() const { return video_; }
    QLineEdit* loginIntervalField() const { return interval_; }
    QComboBox* languageBox() const { return languageBox_; }
    QComboBox* mapBox() const { return mapBox_; }

private:
    Settings& settings_;
    Language language_;
    std::array<QLineEdit*, 4> server_{};
    std::array<QLineEdit*, 4> video_{};
    QLineEdit* interval_ = nullptr;
    QComboBox* languageBox_ = nullptr;
    QComboBox* mapBox_ = nullptr;
    bool restartUi_ = false;
};

} // namespace vantrel

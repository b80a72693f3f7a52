// The console's persistent settings: Corvane.ini read and written by the table
// of its keys (SettingsTable.h), and the in-memory copy that the rest of the
// console reads. The application object owns one Settings; other code asks it
// for the current values each time instead of keeping its own copy.
#pragma once

#include "app/IniFile.h"
#include "app/Messages.h"
#include "app/SettingsTable.h"
#include "engine/ServerAddress.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <map>
#include <optional>

namespace vantrel {

// The leading decimal number of a text, as the C runtime's atoi reads it:
// leading white space, an optional sign, digits; no digits gives 0. Values
// beyond the int range saturate.
int leadingInt(QStringView text);

// A dialog field passes when it is exactly the decimal form of its number:
// "", "007", "+5" and " 5" fail, "-5" passes.
bool isNumericEntry(const QString& text);

// UserPass: the low 8 bits of each character, Base64. Characters above U+00FF
// therefore do not come back. A value that is not valid Base64 decodes to "".
QString encodePassword(const QString& password);
QString decodePassword(const QString& stored);

QString productTitle(Language language);

// What the login dialog shows when it opens.
struct LoginSettings {
    QString account;
    QString password;
    bool savePass = false;
    bool autoLogin = false;
    QString serverAddress;       // empty when missing or not a dotted IPv4 address
    QString storedServerAddress; // IPaddr as the file holds it, whatever its form
    QString videoServerAddress;  // "VideoIPaddr" as stored (may be empty or "0.0.0.0")
    int loginTimeOut_s = limits::LoginTimeOut_s.fallback;
};

// The general settings dialog as the operator left it: its choices in the
// fields of `values` that it writes (kGeneralDialogKeys), the numbers as typed
// (kGeneralDialogNumbers), and the two login choices it shows.
struct GeneralSettingsForm {
    SettingsValues values;
    std::map<const SettingKey*, QString> typed;
    bool savePass = false;
    bool autoLogin = false;

    void type(const SettingKey& key, const QString& text) { typed[&key] = text; }
};

// The fields of the server settings dialog. An address field is -1 when blank.
struct ServerSettingsForm {
    QString loginInterval;
    std::array<int, 4> serverAddress{-1, -1, -1, -1};
    std::array<int, 4> videoServerAddress{-1, -1, -1, -1};
    MapFamily mapType = MapFamily::Baidu;
    Language language = Language::English;
};

struct ServerSettingsResult {
    MessageId message = MessageId::ServerSettingsSaved;
    bool saved = false;
    bool restartUi = false; // the language changed: rebuild the login dialog
};

class Settings {
public:
    static constexpr const char* kPlaceholderAccount = "adisgquENcnsbkyyVL";

    // dataDir: the user's data folder (ends with "/"); empty when none exists.
    Settings(QString iniPath, QString dataDir);

    QString iniPath() const { return ini_.path(); }
    bool iniExists() const { return ini_.exists(); }

    // A copy of the current values; safe from any thread.
    SettingsValues values() const;
    Language language() const;

    // Start-up: reads the keys of kStartUpKeys in order, writing back what
    // their rules put in place of a missing or unusable value (unless the
    // file holds lines that could not be read: then nothing is added).
    void load(const VideoDeviceLists& devices);
    // The numbers of the lines that load() could not read; empty when none.
    QList<int> unreadableLines() const;

    // For a client that changes no setting (vantrel-cli): every value is read
    // as usual, defaults included, but the file is never written.
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }

    // Login dialog: nullopt when there is no configuration file yet. Also
    // settles MapType and stores it.
    std::optional<LoginSettings> loadLogin();
    // When a login starts: the remember-password and automatic-login choices
    // (no longer remembering the password removes it from the file at once).
    void saveLoginChoices(bool savePass, bool autoLogin);
    // After a successful login: the account, the password and the choices.
    void saveLogin(const QString& account, const QString& password, bool savePass, bool autoLogin);
    // The login dialog's progress period, held to its limits (written back).
    int loginInterval_ms();

    // After login: the account's folder and the recording and video folders.
    // Returns the messages of what failed, in order (empty when all is well).
    QList<MessageId> setupStorage(const QString& account);

    // The general settings dialog's "Modify": SettingsSaved when everything was
    // written, otherwise the message of the first failed check (nothing written).
    MessageId applyGeneralSettings(const GeneralSettingsForm& form);

    // The main window's place as it closes (Base64 of Qt's saved geometry).
    void saveWindowGeometry(const QString& geometry);
    // The server settings dialog's "Modify".
    ServerSettingsResult applyServerSettings(const ServerSettingsForm& form);

private:
    class FileSession;

    QString read(QStringView section, QStringView key) const;
    void write(QStringView section, QStringView key, const QString& value);
    QString read(const SettingKey& key) const { return read(key.section, key.name); }
    void write(const SettingKey& key, const QString& value) { write(key.section, key.name, value); }
    // A default written in place of a missing or unusable value.
    void fillIn(const SettingKey& key, const QString& value);
    QString readOrWrite(const SettingKey& key, const QString& fallback);
    QString readWithFallback(const SettingKey& key);
    QString readDevice(const SettingKey& key, const VideoDeviceLists& devices);
    MapFamily settleStoredMapType(Language language);
    std::optional<MessageId> establishFolder(const SettingKey& key, const QString& leaf,
                                             MessageId pocDataFailed, MessageId leafFailed,
                                             QString* folder);

    IniFile ini_;
    FileSession* session_ = nullptr; // set while an operation holds the file
    QString dataDir_;
    QMutex ioMutex_;             // one dialog or loader at a time on the file
    mutable QMutex valuesMutex_; // guards values_
    SettingsValues values_;
    // LanguageType held one of the four codes; another text leaves the title
    // alone and counts as changed by any choice in the server dialog.
    bool languageCodeKnown_ = true;
    QList<int> unreadableLines_; // guarded by valuesMutex_
    bool readOnly_ = false;
};

// One line for the operator naming the unreadable lines of the file at path;
// empty when there are none.
QString unreadableLinesReport(const QString& path, const QList<int>& lines);

} // namespace vantrel

// The console's persistent settings: the keys of Corvane.ini, their defaults,
// the values written back, and the in-memory copy that the rest of the console
// reads. The application object owns one Settings; other code asks it for the
// current values each time instead of keeping its own copy.
#pragma once

#include "app/IniFile.h"
#include "app/Messages.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace vantrel {

// Section and key names as the file spells them.
namespace ini {
inline constexpr QStringView ProductInfo = u"ProductInfo";
inline constexpr QStringView UserInfo = u"UserInfo";
inline constexpr QStringView NetworkSetup = u"NetworkSetup";

inline constexpr QStringView TitleName = u"TitleName";
inline constexpr QStringView LanguageType = u"LanguageType";
inline constexpr QStringView MapType = u"MapType";
inline constexpr QStringView SaveVideo = u"SaveVideo";
inline constexpr QStringView OpenRecord = u"OpenRecord";
inline constexpr QStringView ExportRecordOne = u"ExportRecordOne";
inline constexpr QStringView RecordType = u"RecordType";
inline constexpr QStringView WriteLog = u"WriteLog";
inline constexpr QStringView NoRecRebootPro = u"NoRecRebootPro";
inline constexpr QStringView NoRecInterval = u"NoRecInterval";
inline constexpr QStringView RefreshGroupInterval = u"RefreshGroupInterval";
inline constexpr QStringView AutoDelRecInterval = u"AutoDelRecInterval";
inline constexpr QStringView VideoDevice = u"VideoDevice";
inline constexpr QStringView VideoSpeaker = u"VideoSpeaker";
inline constexpr QStringView VideoMicrophone = u"VideoMicrophone";
inline constexpr QStringView ParaIsolatedPoint = u"ParaIsolatedPoint";
inline constexpr QStringView OneAlarmOutsideFence = u"OneAlarmOutsideFence";
inline constexpr QStringView TimeZone = u"TimeZone";
inline constexpr QStringView RecordPath = u"RecordPath";
inline constexpr QStringView VideoPath = u"VideoPath";

inline constexpr QStringView OnlyLocateOnline = u"OnlyLocateOnline";
inline constexpr QStringView OnlyLocateCurDay = u"OnlyLocateCurDay";
inline constexpr QStringView UserID = u"UserID";
inline constexpr QStringView UserPass = u"UserPass";
inline constexpr QStringView SavePass = u"SavePass";
inline constexpr QStringView AutoLogin = u"AutoLogin";

inline constexpr QStringView IPaddr = u"IPaddr";
inline constexpr QStringView VideoIPaddr = u"VideoIPaddr";
inline constexpr QStringView LoginTimeOut = u"LoginTimeOut";
inline constexpr QStringView LoginInterval = u"LoginInterval";
} // namespace ini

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

// "a.b.c.d" with four decimal parts of 0..255.
bool isDottedIPv4(const QString& text);

QString productTitle(Language language);

// The title that the language rules put in place of `title`, or nullopt when
// it stays. The loader compares a Turkish title by its first 8 characters, the
// server settings dialog by the whole text.
enum class TurkishTitleMatch { Prefix, Whole };
std::optional<QString> retitledFor(const QString& languageType, const QString& title,
                                   TurkishTitleMatch match);

// MapType after defaulting: missing or "0" becomes "4" under languages "1" and
// "2", else "3"; any other text stays.
QString settledMapType(const QString& mapType, const QString& languageType);

// The device names that the video library reports (the first five of each kind
// count).
struct VideoDeviceLists {
    QStringList cameras;
    QStringList recorders;
    QStringList players;
};

// The values that the settings loader, the storage set-up and the dialogs keep
// in memory.
struct SettingsValues {
    QString title;
    bool onlyLocateOnline = false;
    bool onlyLocateCurDay = false;
    bool saveVideo = false;
    bool openRecord = false;
    bool exportRecordOne = true;
    bool writeLog = false;
    bool noRecRebootPro = false;
    bool oneAlarmOutsideFence = false;
    QString recordType = QStringLiteral("1");
    QString languageType = QStringLiteral("1");
    QString mapType;
    int noRecInterval_min = 30;
    int refreshGroupInterval_s = 30;
    int autoDelRecInterval_days = 365;
    int paraIsolatedPoint = 10;
    int timeZone_h = 8;
    QString videoDevice;
    QString videoSpeaker;
    QString videoMicrophone;
    QString recordPath;
    QString videoPath;

    Language language() const { return languageFromCode(languageType); }
    bool recordsEvrc() const { return recordType == u"1"; }
    // Timer periods, held to what a timer accepts.
    int noRecPeriod_ms() const;
    int refreshGroupPeriod_ms() const;
};

// What the login dialog shows when it opens.
struct LoginSettings {
    QString account;
    QString password;
    bool savePass = false;
    bool autoLogin = false;
    QString serverAddress;      // empty when missing or not a dotted IPv4 address
    QString videoServerAddress; // "VideoIPaddr" as stored (may be empty or "0.0.0.0")
    int loginTimeOut_s = 3;
};

// The fields of the general settings dialog, as the operator left them.
struct GeneralSettingsForm {
    QString recordPath;
    QString videoPath;
    bool savePass = false;
    bool autoLogin = false;
    bool onlyLocateOnline = false;
    bool onlyLocateCurDay = false;
    bool saveVideo = false;
    bool openRecord = false;
    bool exportRecordOne = true;
    bool noRecRebootPro = false;
    bool recordsEvrc = true;
    QString autoDelRecInterval;
    QString noRecInterval;
    QString refreshGroupInterval;
    QString videoDevice;
    QString videoSpeaker;
    QString videoMicrophone;
    bool oneAlarmOutsideFence = false;
    int timeZone_h = 8; // -11..12
};

// The fields of the server settings dialog. An address field is -1 when blank.
struct ServerSettingsForm {
    QString loginInterval;
    std::array<int, 4> serverAddress{-1, -1, -1, -1};
    std::array<int, 4> videoServerAddress{-1, -1, -1, -1};
    QString mapType; // the chosen map, "1".."4"; anything else is the Baidu map "0"
    Language language = Language::English;
};

struct ServerSettingsResult {
    MessageId message = MessageId::ServerSettingsSaved;
    bool saved = false;
    bool restartUi = false; // the language changed: rebuild the login dialog
};

class Settings {
public:
    static constexpr const char* kDefaultLanguageCode = "1";
    static constexpr const char* kPlaceholderAccount = "adisgquENcnsbkyyVL";

    // dataDir: the user's data folder (ends with "/"); empty when none exists.
    Settings(QString iniPath, QString dataDir);

    QString iniPath() const { return ini_.path(); }
    bool iniExists() const { return ini_.exists(); }

    // A copy of the current values; safe from any thread.
    SettingsValues values() const;
    Language language() const;

    // Start-up: reads every key of "ProductInfo" and the two location flags,
    // writing defaults for missing keys.
    void load(const VideoDeviceLists& devices);

    // Login dialog: nullopt when there is no configuration file yet. Also
    // settles MapType and stores it.
    std::optional<LoginSettings> loadLogin();
    // After a successful login.
    void saveLogin(const QString& account, const QString& password, bool savePass, bool autoLogin);
    // The login dialog's progress period, held to 100..5000 (written back).
    int loginInterval_ms();

    // After login: the account's folder and the recording and video folders.
    // Returns the messages of what failed, in order (empty when all is well).
    QList<MessageId> setupStorage(const QString& account);

    // The general settings dialog's "Modify": SettingsSaved when everything was
    // written, otherwise the message of the first failed check (nothing written).
    MessageId applyGeneralSettings(const GeneralSettingsForm& form);

    // The server settings dialog's "Modify".
    ServerSettingsResult applyServerSettings(const ServerSettingsForm& form);

private:
    class FileSession;

    QString read(QStringView section, QStringView key) const;
    void write(QStringView section, QStringView key, const QString& value);
    QString readOrWrite(QStringView section, QStringView key, const QString& fallback);
    bool readFlag(QStringView section, QStringView key, bool missingOn);
    int readAtLeast(QStringView key, int minimum, const QString& fallback);
    int readWithin(QStringView key, int minimum, int maximum, const QString& fallback);
    QString readDevice(QStringView key, const QStringList& reported);
    QString settleStoredMapType(const QString& languageType);
    std::optional<MessageId> establishFolder(QStringView key, const QString& leaf,
                                             MessageId pocDataFailed, MessageId leafFailed,
                                             QString* folder);

    IniFile ini_;
    FileSession* session_ = nullptr; // set while an operation holds the file
    QString dataDir_;
    QMutex ioMutex_;             // one dialog or loader at a time on the file
    mutable QMutex valuesMutex_; // guards values_
    SettingsValues values_;
};

} // namespace vantrel

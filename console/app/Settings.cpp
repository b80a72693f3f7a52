#include "app/Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <climits>

namespace vantrel {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "vantrel.settings")

using namespace ini;

constexpr int kDeviceListLimit = 5;
constexpr int kDeviceNameLimit = 100;

// Below these the dialogs refuse a value; a file holding less (edited by hand)
// would make the timers fire continuously.
constexpr int kMinNoRecInterval_min = 2;
constexpr int kMinRefreshGroupInterval_s = 20;
constexpr int kMinAutoDelRecInterval_days = 30;
constexpr int kMaxAutoDelRecInterval_days = 365;

bool isOn(const QString& flag) {
    return flag == u"1";
}
QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

bool isBase64Text(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
               u == u'+' || u == u'/' || u == u'=';
    });
}

bool ensureDir(const QString& path) {
    return QFileInfo(path).isDir() || QDir().mkdir(path);
}

// A folder name made from an account must stay one level below "Users".
bool isSafeFolderName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

bool fullAddress(const std::array<int, 4>& fields) {
    return std::all_of(fields.begin(), fields.end(), [](int f) { return f >= 0 && f <= 255; });
}
bool blankAddress(const std::array<int, 4>& fields) {
    return std::none_of(fields.begin(), fields.end(), [](int f) { return f >= 0 && f <= 255; });
}
QString addressText(const std::array<int, 4>& f) {
    return QStringLiteral("%1.%2.%3.%4").arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]);
}

int periodMs(qint64 amount, qint64 unit_ms) {
    return static_cast<int>(std::clamp<qint64>(amount * unit_ms, 1, INT_MAX));
}

} // namespace

int leadingInt(QStringView text) {
    qsizetype i = 0;
    const auto space = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < text.size() && space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > qint64(INT_MAX) + 1)
            value = qint64(INT_MAX) + 1; // saturate; keep scanning the digits
    }
    if (negative)
        return static_cast<int>(std::max<qint64>(-value, INT_MIN));
    return static_cast<int>(std::min<qint64>(value, INT_MAX));
}

bool isNumericEntry(const QString& text) {
    return text == QString::number(leadingInt(text));
}

QString encodePassword(const QString& password) {
    QByteArray bytes;
    bytes.reserve(password.size());
    for (QChar c : password)
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    return QString::fromLatin1(bytes.toBase64());
}

QString decodePassword(const QString& stored) {
    if (stored.isEmpty() || !isBase64Text(stored))
        return {};
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QString::fromLatin1(*decoded);
}

bool isDottedIPv4(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

QString productTitle(Language language) {
    return text(MessageId::ProductTitle, language);
}

std::optional<QString> retitledFor(const QString& languageType, const QString& title,
                                   TurkishTitleMatch match) {
    if (languageType == u"1")
        return productTitle(Language::English);
    if (languageType == u"2")
        return productTitle(Language::Turkish);
    if (languageType == u"3")
        return productTitle(Language::TraditionalChinese);
    if (languageType != u"0")
        return std::nullopt;
    const QString turkish = productTitle(Language::Turkish);
    const bool turkishTitle =
        match == TurkishTitleMatch::Whole ? title == turkish : title.left(8) == turkish.left(8);
    if (title == productTitle(Language::English) || turkishTitle ||
        title == productTitle(Language::TraditionalChinese))
        return productTitle(Language::SimplifiedChinese);
    return std::nullopt; // the operator's own title stays
}

QString settledMapType(const QString& mapType, const QString& languageType) {
    if (!mapType.isEmpty() && mapType != u"0")
        return mapType;
    return (languageType == u"1" || languageType == u"2") ? QStringLiteral("4")
                                                          : QStringLiteral("3");
}

int SettingsValues::noRecPeriod_ms() const {
    return periodMs(noRecInterval_min, 60 * 1000);
}

int SettingsValues::refreshGroupPeriod_ms() const {
    return periodMs(refreshGroupInterval_s, 1000);
}

Settings::Settings(QString iniPath, QString dataDir)
    : ini_(std::move(iniPath)), dataDir_(std::move(dataDir)) {
    values_.languageType = QString::fromLatin1(kDefaultLanguageCode);
}

SettingsValues Settings::values() const {
    QMutexLocker lock(&valuesMutex_);
    return values_;
}

Language Settings::language() const {
    QMutexLocker lock(&valuesMutex_);
    return values_.language();
}

// Each public operation reads the file once and replaces it at most once.
class Settings::FileSession {
public:
    explicit FileSession(Settings& owner) : owner_(owner), batch_(owner.ini_) {
        owner_.session_ = this;
    }
    ~FileSession() {
        // As with the profile calls, a failed write does not stop the caller;
        // the values in memory are still used for this run.
        if (!batch_.commit())
            qCWarning(lcSettings) << "cannot write" << owner_.ini_.path() << ":"
                                  << owner_.ini_.errorString();
        owner_.session_ = nullptr;
    }
    IniFile::Batch& batch() { return batch_; }

private:
    Settings& owner_;
    IniFile::Batch batch_;
};

QString Settings::read(QStringView section, QStringView key) const {
    return session_ ? session_->batch().value(section, key) : ini_.value(section, key);
}

void Settings::write(QStringView section, QStringView key, const QString& value) {
    const bool ok = session_ ? session_->batch().setValue(section, key, value)
                             : ini_.setValue(section, key, value);
    if (!ok)
        qCWarning(lcSettings) << "cannot write" << key << "to" << ini_.path() << ":"
                              << ini_.errorString();
}

QString Settings::readOrWrite(QStringView section, QStringView key, const QString& fallback) {
    const QString value = read(section, key);
    if (!value.isEmpty())
        return value;
    write(section, key, fallback);
    return fallback;
}

bool Settings::readFlag(QStringView section, QStringView key, bool missingOn) {
    const QString value = read(section, key);
    if (value.isEmpty()) {
        write(section, key, flagText(missingOn));
        return missingOn;
    }
    return isOn(value);
}

int Settings::readAtLeast(QStringView key, int minimum, const QString& fallback) {
    const int value = leadingInt(readOrWrite(ProductInfo, key, fallback));
    if (value >= minimum)
        return value;
    write(ProductInfo, key, fallback);
    return leadingInt(fallback);
}

int Settings::readWithin(QStringView key, int minimum, int maximum, const QString& fallback) {
    const int value = leadingInt(read(NetworkSetup, key));
    if (value >= minimum && value <= maximum)
        return value;
    write(NetworkSetup, key, fallback);
    return leadingInt(fallback);
}

QString Settings::readDevice(QStringView key, const QStringList& reported) {
    const QString value = read(ProductInfo, key);
    if (!value.isEmpty())
        return value;
    const QStringList considered = reported.mid(0, kDeviceListLimit);
    if (considered.isEmpty())
        return {};
    const QString last = considered.last().left(kDeviceNameLimit);
    write(ProductInfo, key, last);
    return last;
}

QString Settings::settleStoredMapType(const QString& languageType) {
    const QString stored = read(ProductInfo, MapType);
    const QString settled = settledMapType(stored, languageType);
    if (settled != stored)
        write(ProductInfo, MapType, settled);
    return settled;
}

void Settings::load(const VideoDeviceLists& devices) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    SettingsValues v = values();
    const QString simplifiedTitle = productTitle(Language::SimplifiedChinese);

    if (!session.batch().existed())
        write(ProductInfo, TitleName, simplifiedTitle);
    v.title = readOrWrite(ProductInfo, TitleName, simplifiedTitle);
    v.onlyLocateOnline = readFlag(UserInfo, OnlyLocateOnline, false);
    v.onlyLocateCurDay = readFlag(UserInfo, OnlyLocateCurDay, false);
    v.saveVideo = readFlag(ProductInfo, SaveVideo, false);
    v.openRecord = readFlag(ProductInfo, OpenRecord, false);
    v.exportRecordOne = readFlag(ProductInfo, ExportRecordOne, true);
    v.recordType = readOrWrite(ProductInfo, RecordType, QStringLiteral("1"));
    v.languageType =
        readOrWrite(ProductInfo, LanguageType, QString::fromLatin1(kDefaultLanguageCode));
    v.mapType = settleStoredMapType(v.languageType);
    if (const auto title = retitledFor(v.languageType, v.title, TurkishTitleMatch::Prefix)) {
        if (*title != v.title)
            write(ProductInfo, TitleName, *title);
        v.title = *title;
    }
    v.writeLog = readFlag(ProductInfo, WriteLog, false);
    v.noRecRebootPro = readFlag(ProductInfo, NoRecRebootPro, false);
    v.noRecInterval_min = readAtLeast(NoRecInterval, kMinNoRecInterval_min, QStringLiteral("30"));
    v.refreshGroupInterval_s =
        readAtLeast(RefreshGroupInterval, kMinRefreshGroupInterval_s, QStringLiteral("30"));
    v.autoDelRecInterval_days =
        leadingInt(readOrWrite(ProductInfo, AutoDelRecInterval, QStringLiteral("365")));
    v.videoDevice = readDevice(VideoDevice, devices.cameras);
    v.videoSpeaker = readDevice(VideoSpeaker, devices.players);
    v.videoMicrophone = readDevice(VideoMicrophone, devices.recorders);
    v.paraIsolatedPoint =
        leadingInt(readOrWrite(ProductInfo, ParaIsolatedPoint, QStringLiteral("10")));
    v.oneAlarmOutsideFence = readFlag(ProductInfo, OneAlarmOutsideFence, false);
    v.timeZone_h = leadingInt(readOrWrite(ProductInfo, TimeZone, QStringLiteral("8")));

    QMutexLocker lock(&valuesMutex_);
    values_ = v;
}

std::optional<LoginSettings> Settings::loadLogin() {
    QMutexLocker io(&ioMutex_);
    if (!ini_.exists())
        return std::nullopt;
    FileSession session(*this);
    LoginSettings s;
    s.account = read(UserInfo, UserID);
    if (s.account.isEmpty())
        s.account = QString::fromLatin1(kPlaceholderAccount);
    s.password = decodePassword(read(UserInfo, UserPass));
    s.savePass = isOn(read(UserInfo, SavePass));
    s.autoLogin = isOn(read(UserInfo, AutoLogin));
    s.serverAddress = read(NetworkSetup, IPaddr);
    if (!isDottedIPv4(s.serverAddress))
        s.serverAddress.clear(); // the dialog then asks for an address
    s.videoServerAddress = read(NetworkSetup, VideoIPaddr);
    s.loginTimeOut_s = readWithin(LoginTimeOut, 1, 10, QStringLiteral("3"));

    const QString mapType = settleStoredMapType(values().languageType);
    QMutexLocker lock(&valuesMutex_);
    values_.mapType = mapType;
    return s;
}

void Settings::saveLogin(const QString& account, const QString& password, bool savePass,
                         bool autoLogin) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    write(UserInfo, UserID, account);
    write(UserInfo, SavePass, flagText(savePass));
    // The password stays on disk only when the operator asked for it (automatic
    // login needs it too), and only when it reads back whole.
    QString stored;
    if (savePass || autoLogin) {
        stored = encodePassword(password);
        if (stored.size() > IniFile::kMaxValueLength)
            stored.clear();
    }
    write(UserInfo, UserPass, stored);
    write(UserInfo, AutoLogin, flagText(autoLogin));
}

int Settings::loginInterval_ms() {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    return readWithin(LoginInterval, 100, 5000, QStringLiteral("200"));
}

std::optional<MessageId> Settings::establishFolder(QStringView key, const QString& leaf,
                                                   MessageId pocDataFailed, MessageId leafFailed,
                                                   QString* folder) {
    const QString present = read(ProductInfo, key);
    if (!present.isEmpty()) {
        *folder = present;
        return std::nullopt;
    }
    if (dataDir_.isEmpty() || !QDir().mkpath(dataDir_))
        return MessageId::DataDriveUnavailable;
    const QString pocData = dataDir_ + QStringLiteral("PocData");
    if (!ensureDir(pocData))
        return pocDataFailed;
    const QString path = pocData + u'/' + leaf;
    if (!ensureDir(path))
        return leafFailed;
    write(ProductInfo, key, path);
    *folder = path;
    return std::nullopt;
}

QList<MessageId> Settings::setupStorage(const QString& account) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    QList<MessageId> failures;

    const QString users = dataDir_ + QStringLiteral("Users");
    if (dataDir_.isEmpty() || !QDir().mkpath(dataDir_) || !ensureDir(users))
        failures.append(MessageId::UsersDirFailed);
    else if (!isSafeFolderName(account) || !ensureDir(users + u'/' + account))
        failures.append(MessageId::UsersSubDirFailed);

    QString recordPath;
    if (const auto failed =
            establishFolder(RecordPath, QStringLiteral("Record"), MessageId::RecordPocDataDirFailed,
                            MessageId::RecordDirFailed, &recordPath))
        failures.append(*failed);

    QString videoPath;
    if (const auto failed =
            establishFolder(VideoPath, QStringLiteral("Video"), MessageId::VideoPocDataDirFailed,
                            MessageId::VideoDirFailed, &videoPath)) {
        failures.append(*failed);
    } else {
        if (!QDir().mkpath(videoPath + QStringLiteral("/MP4")))
            failures.append(MessageId::VideoMp4DirFailed);
        if (!QDir().mkpath(videoPath + QStringLiteral("/Snapshot")))
            failures.append(MessageId::VideoSnapshotDirFailed);
    }

    QMutexLocker lock(&valuesMutex_);
    if (!recordPath.isEmpty())
        values_.recordPath = recordPath;
    if (!videoPath.isEmpty())
        values_.videoPath = videoPath;
    return failures;
}

MessageId Settings::applyGeneralSettings(const GeneralSettingsForm& form) {
    QMutexLocker io(&ioMutex_);
    if (!isNumericEntry(form.noRecInterval))
        return MessageId::NoRecIntervalNotNumeric;
    const int noRec = leadingInt(form.noRecInterval);
    if (noRec < kMinNoRecInterval_min)
        return MessageId::NoRecIntervalTooSmall;
    if (!isNumericEntry(form.autoDelRecInterval))
        return MessageId::AutoDelIntervalNotNumeric;
    const int autoDel = leadingInt(form.autoDelRecInterval);
    if (autoDel < kMinAutoDelRecInterval_days)
        return MessageId::AutoDelIntervalTooSmall;
    if (autoDel > kMaxAutoDelRecInterval_days)
        return MessageId::AutoDelIntervalTooBig;
    if (!isNumericEntry(form.refreshGroupInterval))
        return MessageId::RefreshIntervalNotNumeric;
    const int refresh = leadingInt(form.refreshGroupInterval);
    if (refresh < kMinRefreshGroupInterval_s)
        return MessageId::RefreshIntervalTooSmall;
    if (form.recordPath.isEmpty())
        return MessageId::RecordPathMissing;
    if (form.videoPath.isEmpty())
        return MessageId::VideoPathMissing;
    // The video sub-folders come first so that a failure leaves the file as it was.
    if (!QDir().mkpath(form.videoPath + QStringLiteral("/MP4")))
        return MessageId::Mp4DirFailed;
    if (!QDir().mkpath(form.videoPath + QStringLiteral("/Snapshot")))
        return MessageId::SnapshotDirFailed;

    FileSession session(*this);
    const bool savePass = form.savePass || form.autoLogin;
    const int timeZone = std::clamp(form.timeZone_h, -11, 12);
    write(ProductInfo, RecordPath, form.recordPath);
    write(ProductInfo, VideoPath, form.videoPath);
    write(UserInfo, SavePass, flagText(savePass));
    write(UserInfo, AutoLogin, flagText(form.autoLogin));
    if (!savePass)
        write(UserInfo, UserPass, QString());
    write(UserInfo, OnlyLocateOnline, flagText(form.onlyLocateOnline));
    write(UserInfo, OnlyLocateCurDay, flagText(form.onlyLocateCurDay));
    write(ProductInfo, SaveVideo, flagText(form.saveVideo));
    write(ProductInfo, OpenRecord, flagText(form.openRecord));
    write(ProductInfo, ExportRecordOne, flagText(form.exportRecordOne));
    write(ProductInfo, NoRecRebootPro, flagText(form.noRecRebootPro));
    write(ProductInfo, RecordType, flagText(form.recordsEvrc));
    write(ProductInfo, AutoDelRecInterval, QString::number(autoDel));
    write(ProductInfo, NoRecInterval, QString::number(noRec));
    write(ProductInfo, VideoDevice, form.videoDevice);
    write(ProductInfo, VideoSpeaker, form.videoSpeaker);
    write(ProductInfo, VideoMicrophone, form.videoMicrophone);
    write(ProductInfo, RefreshGroupInterval, QString::number(refresh));
    write(ProductInfo, OneAlarmOutsideFence, flagText(form.oneAlarmOutsideFence));
    write(ProductInfo, TimeZone, QString::number(timeZone));

    QMutexLocker lock(&valuesMutex_);
    values_.recordPath = form.recordPath;
    values_.videoPath = form.videoPath;
    values_.onlyLocateOnline = form.onlyLocateOnline;
    values_.onlyLocateCurDay = form.onlyLocateCurDay;
    values_.saveVideo = form.saveVideo;
    values_.openRecord = form.openRecord;
    values_.exportRecordOne = form.exportRecordOne;
    values_.noRecRebootPro = form.noRecRebootPro;
    values_.recordType = flagText(form.recordsEvrc);
    values_.autoDelRecInterval_days = autoDel;
    values_.noRecInterval_min = noRec;
    values_.videoDevice = form.videoDevice;
    values_.videoSpeaker = form.videoSpeaker;
    values_.videoMicrophone = form.videoMicrophone;
    values_.refreshGroupInterval_s = refresh;
    values_.oneAlarmOutsideFence = form.oneAlarmOutsideFence;
    values_.timeZone_h = timeZone;
    return MessageId::SettingsSaved;
}

ServerSettingsResult Settings::applyServerSettings(const ServerSettingsForm& form) {
    QMutexLocker io(&ioMutex_);
    ServerSettingsResult result;
    // Every check comes before the first write, so a refused form changes nothing.
    if (!isNumericEntry(form.loginInterval)) {
        result.message = MessageId::LoginIntervalNotNumeric;
        return result;
    }
    if (blankAddress(form.serverAddress)) {
        result.message = MessageId::ServerAddressEmpty;
        return result;
    }
    if (!fullAddress(form.serverAddress)) {
        result.message = MessageId::ServerAddressIncomplete;
        return result;
    }
    const bool videoBlank = blankAddress(form.videoServerAddress);
    if (!videoBlank && !fullAddress(form.videoServerAddress)) {
        result.message = MessageId::VideoServerAddressIncomplete;
        return result;
    }

    FileSession session(*this);
    write(NetworkSetup, IPaddr, addressText(form.serverAddress));
    if (!videoBlank)
        write(NetworkSetup, VideoIPaddr, addressText(form.videoServerAddress));

    const QString mapType = (form.mapType == u"1" || form.mapType == u"2" || form.mapType == u"3" ||
                             form.mapType == u"4")
                                ? form.mapType
                                : QStringLiteral("0");
    write(ProductInfo, MapType, mapType);

    const QString languageType = languageCode(form.language);
    write(ProductInfo, LanguageType, languageType);
    SettingsValues v = values();
    v.mapType = mapType;
    if (languageType != v.languageType) {
        v.languageType = languageType;
        result.restartUi = true;
        if (const auto title = retitledFor(languageType, v.title, TurkishTitleMatch::Whole)) {
            write(ProductInfo, TitleName, *title);
            v.title = *title;
        }
    }

    int interval = leadingInt(form.loginInterval);
    if (interval < 100 || interval > 5000)
        interval = 200;
    write(NetworkSetup, LoginInterval, QString::number(interval));

    {
        QMutexLocker lock(&valuesMutex_);
        values_.mapType = v.mapType;
        values_.languageType = v.languageType;
        values_.title = v.title;
    }
    result.message = MessageId::ServerSettingsSaved;
    result.saved = true;
    return result;
}

} // namespace vantrel

/*
 * Keeps the settings in memory (values_, guarded by valuesMutex_) and reads and writes them
 * through an IniFile. Each public operation takes ioMutex_ first and then opens a FileSession,
 * which points session_ at itself so that every read() and write() goes to one Batch; the batch is
 * committed when the session ends. Defaults that are found missing ("fill-ins") are written back
 * only when the file has no unreadable lines. load() walks kStartUpKeys and handles each key by
 * its rule. The dialog apply methods check every entry before the first write and update values_
 * last.
 */
#include "app/Settings.h"

#include "app/PrivatePaths.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <climits>

namespace vantrel {
namespace {

Q_LOGGING_CATEGORY(lcSettings, "vantrel.settings")

constexpr int kDeviceListLimit = 5;
// Device names are cut to this many characters before being stored.
constexpr int kDeviceNameLimit = 100;

// The title that the language rules put in place of `title`, or nullopt when
// it stays; a language code that is none of the four (nullopt) leaves every
// title alone. The loader compares a Turkish title by its first 8 characters,
// the server settings dialog by the whole text.
enum class TurkishTitleMatch { Prefix, Whole };
// With English, Turkish or Traditional Chinese, the title is always replaced by that language's
// product title. With Simplified Chinese, only a title equal to another language's product title
// is replaced by the Simplified one.
std::optional<QString> retitledFor(std::optional<Language> language, const QString& title,
                                   TurkishTitleMatch match) {
    if (!language) {
        return std::nullopt;
    }
    if (*language != Language::SimplifiedChinese) {
        return text(MessageId::ProductTitle, *language);
    }
    const QString turkish = text(MessageId::ProductTitle, Language::Turkish);
    // Prefix matching means the loader also recognises a Turkish product title that differs after
    // its eighth character.
    const bool turkishTitle =
        match == TurkishTitleMatch::Whole ? title == turkish : title.left(8) == turkish.left(8);
    if (title == text(MessageId::ProductTitle, Language::English) || turkishTitle ||
        title == text(MessageId::ProductTitle, Language::TraditionalChinese)) {
        return text(MessageId::ProductTitle, Language::SimplifiedChinese);
    }
    return std::nullopt; // the operator's own title stays
}

// MapType after defaulting: missing or "0" becomes the Bing map under English
// and Turkish, else the AutoNavi map; any other text stays.
QString settledMapType(const QString& mapType, Language language) {
    // "2" stays "2", while "" or "0" under Turkish becomes the Bing map's text and under
    // Simplified Chinese the AutoNavi map's text.
    if (!mapType.isEmpty() && mapType != u"0") {
        return mapType;
    }
    return mapTypeText(language == Language::English || language == Language::Turkish
                           ? MapFamily::Bing
                           : MapFamily::AutoNavi);
}

std::optional<Language> knownLanguage(const QString& code) {
    const Language language = languageFromCode(code);
    // Only "0".."3" survive the round trip: "5" maps to Simplified Chinese, whose code "0" differs
    // from "5", so it gives nullopt.
    if (languageCode(language) != code) {
        return std::nullopt;
    }
    return language;
}

bool isBase64Text(const QString& text) {
    // Only characters of the base64 alphabet and '=' are allowed, so whitespace or any other
    // character makes decodePassword give an empty password.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
               u == u'+' || u == u'/' || u == u'=';
    });
}

bool ensureDir(const QString& path) {
    // An existing folder is accepted as it is; only a missing one is created, owner-only.
    return QFileInfo(path).isDir() || makePrivatePath(path);
}

// A folder name made from an account must stay one level below "Users".
bool isSafeFolderName(const QString& name) {
    // Empty names, "." and "..", separators and NUL are refused, so users + '/' + account cannot
    // name a folder outside Users.
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

bool fullAddress(const std::array<int, 4>& fields) {
    // A field outside 0..255 counts as not filled in. A mix of filled and unfilled fields is
    // neither full nor blank, which the server dialog reports as incomplete.
    return std::all_of(fields.begin(), fields.end(), [](int f) { return f >= 0 && f <= 255; });
}
bool blankAddress(const std::array<int, 4>& fields) {
    return std::none_of(fields.begin(), fields.end(), [](int f) { return f >= 0 && f <= 255; });
}
QString addressText(const std::array<int, 4>& f) {
    return QStringLiteral("%1.%2.%3.%4").arg(f[0]).arg(f[1]).arg(f[2]).arg(f[3]);
}

} // namespace

// Reads the way atoi does: leading whitespace, an optional sign, then digits up to the first
// non-digit. "  -12abc" gives -12 and "abc" gives 0.
int leadingInt(QStringView text) {
    qsizetype i = 0;
    const auto space = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
    };
    while (i < text.size() && space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // The value is capped at INT_MAX+1 so that "-2147483648" negates to INT_MIN exactly. The
        // cap also keeps value*10+9 well inside qint64 however many digits follow.
        if (value > qint64(INT_MAX) + 1) {
            value = qint64(INT_MAX) + 1; // saturate; keep scanning the digits
        }
    }
    if (negative) {
        return static_cast<int>(std::max<qint64>(-value, INT_MIN));
    }
    return static_cast<int>(std::min<qint64>(value, INT_MAX));
}

bool isNumericEntry(const QString& text) {
    // Only the canonical spelling counts: "12" passes, while "012", "+12", " 12", "12x", "-0" and
    // "" fail because the formatted value differs from the text.
    return text == QString::number(leadingInt(text));
}

QString encodePassword(const QString& password) {
    QByteArray bytes;
    bytes.reserve(password.size());
    for (QChar c : password) {
        // Only the low 8 bits of each UTF-16 unit are kept, so only Latin-1 text comes back
        // unchanged from decodePassword.
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
    }
    return QString::fromLatin1(bytes.toBase64());
}

QString decodePassword(const QString& stored) {
    if (stored.isEmpty() || !isBase64Text(stored)) {
        return {};
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return {};
    }
    return QString::fromLatin1(*decoded);
}

QString productTitle(Language language) {
    return text(MessageId::ProductTitle, language);
}

Settings::Settings(QString iniPath, QString dataDir)
    : ini_(std::move(iniPath)), dataDir_(std::move(dataDir)), values_(defaultSettingsValues()) {}

SettingsValues Settings::values() const {
    QMutexLocker lock(&valuesMutex_);
    return values_;
}

Language Settings::language() const {
    QMutexLocker lock(&valuesMutex_);
    return values_.language;
}

// Each public operation reads the file once and replaces it at most once.
class Settings::FileSession {
public:
    // Constructing the batch reads the file and holds the IniFile write mutex until the session is
    // destroyed.
    explicit FileSession(Settings& owner) : owner_(owner), batch_(owner.ini_) {
        owner_.session_ = this;
    }
    ~FileSession() {
        // As with the profile calls, a failed write does not stop the caller;
        // the values in memory are still used for this run.
        // A read-only owner saves nothing; its reads still saw the fill-ins.
        if (!owner_.readOnly_ && !batch_.commit()) {
            qCWarning(lcSettings) << "cannot write" << owner_.ini_.path() << ":"
                                  << owner_.ini_.errorString();
        }
        owner_.session_ = nullptr;
    }
    IniFile::Batch& batch() { return batch_; }
    // Lines that give no value leave the file as the operator's to mend: no
    // default is added to it, so nothing lands after (or among) them.
    bool takesFillIns() {
        // The unreadable lines are computed from the batch's document the first time they are
        // asked for and then kept for the rest of the session.
        if (!unreadable_) {
            unreadable_ = batch_.unreadableLines();
        }
        return unreadable_->isEmpty();
    }
    const QList<int>& unreadableLines() {
        takesFillIns();
        return *unreadable_;
    }

private:
    Settings& owner_;
    IniFile::Batch batch_;
    std::optional<QList<int>> unreadable_;
};

QString Settings::read(QStringView section, QStringView key) const {
    // Outside a session, every read opens and parses the file again.
    return session_ ? session_->batch().value(section, key) : ini_.value(section, key);
}

void Settings::write(QStringView section, QStringView key, const QString& value) {
    const bool ok = session_ ? session_->batch().setValue(section, key, value)
                             : ini_.setValue(section, key, value);
    // A failed write is only logged, and the caller goes on with its values.
    if (!ok) {
        qCWarning(lcSettings) << "cannot write" << key << "to" << ini_.path() << ":"
                              << ini_.errorString();
    }
}

void Settings::fillIn(const SettingKey& key, const QString& value) {
    // Outside a session, or when the file has unreadable lines, nothing is written, although
    // callers still use the value.
    if (session_ && session_->takesFillIns()) {
        write(key, value);
    }
}

QString Settings::readOrWrite(const SettingKey& key, const QString& fallback) {
    const QString value = read(key);
    // A key that is present but blank counts as missing and receives the fallback.
    if (!value.isEmpty()) {
        return value;
    }
    fillIn(key, fallback);
    return fallback;
}

QString Settings::readWithFallback(const SettingKey& key) {
    const QString value = read(key);
    // For a numeric key, a value whose leading integer lies outside the key's range is replaced.
    // For example, "abc" reads as 0 and is replaced when 0 is out of range.
    if (!value.isEmpty() && (!key.number || key.number->contains(leadingInt(value)))) {
        return value;
    }
    const QString fallback = key.fallback();
    fillIn(key, fallback);
    return fallback;
}

QString Settings::readDevice(const SettingKey& key, const VideoDeviceLists& devices) {
    const QString value = read(key);
    if (!value.isEmpty()) {
        return value;
    }
    // The pointer-to-member picks the device list this key uses. Of the first five devices the
    // last is chosen, so with seven devices the fifth is stored.
    const QStringList considered = (devices.*key.devices).mid(0, kDeviceListLimit);
    if (considered.isEmpty()) {
        return {};
    }
    const QString last = considered.last().left(kDeviceNameLimit);
    fillIn(key, last);
    return last;
}

MapFamily Settings::settleStoredMapType(Language language) {
    const QString stored = read(keys::MapType);
    const QString settled = settledMapType(stored, language);
    // The file is touched only when settling changed the text, e.g. a stored "0" or a missing key.
    if (settled != stored) {
        fillIn(keys::MapType, settled);
    }
    return mapFamilyFromText(settled);
}

void Settings::load(const VideoDeviceLists& devices) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    // Starting from the current values keeps anything the loop does not assign.
    SettingsValues v = values();
    const QString simplifiedTitle = productTitle(Language::SimplifiedChinese);
    std::optional<Language> known;

    using Rule = SettingKey::Rule;
    for (const SettingKey* key : kStartUpKeys) {
        switch (key->rule) {
        case Rule::Title:
            // For a file that did not exist when the batch began, the Simplified Chinese title is
            // written before it is read.
            if (!session.batch().existed()) {
                fillIn(*key, simplifiedTitle);
            }
            assignSetting(v, *key, readOrWrite(*key, simplifiedTitle));
            break;
        case Rule::Fallback: {
            const QString text = readWithFallback(*key);
            assignSetting(v, *key, text);
            if (key == &keys::LanguageType) {
                // known records whether the stored code was one of the four; the retitling below
                // and applyServerSettings' restartUi depend on it.
                known = knownLanguage(text);
            }
            break;
        }
        case Rule::MapType:
            // Uses v.language, v.title and known as set by the keys handled before this one in
            // kStartUpKeys.
            v.mapType = settleStoredMapType(v.language);
            // The title follows the language once both are known.
            if (const auto title = retitledFor(known, v.title, TurkishTitleMatch::Prefix)) {
                if (*title != v.title) {
                    fillIn(keys::TitleName, *title);
                }
                v.title = *title;
            }
            break;
        case Rule::Device:
            assignSetting(v, *key, readDevice(*key, devices));
            break;
        case Rule::Plain:
            assignSetting(v, *key, read(*key));
            break;
        }
    }

    // This lock is released before the session is destroyed, so values_ is updated before the
    // batch is committed.
    QMutexLocker lock(&valuesMutex_);
    values_ = v;
    languageCodeKnown_ = known.has_value();
    unreadableLines_ = session.unreadableLines();
}

QList<int> Settings::unreadableLines() const {
    QMutexLocker lock(&valuesMutex_);
    return unreadableLines_;
}

QString unreadableLinesReport(const QString& path, const QList<int>& lines) {
    if (lines.isEmpty()) {
        return {};
    }
    constexpr qsizetype kListed = 20;
    QStringList numbers;
    // At most 20 numbers are listed: with 23 lines the report lists 20 numbers and then "and 3
    // more".
    for (qsizetype i = 0; i < std::min(lines.size(), kListed); ++i) {
        numbers << QString::number(lines[i]);
    }
    if (lines.size() > kListed) {
        numbers << QStringLiteral("and %1 more").arg(lines.size() - kListed);
    }
    return QStringLiteral("%1: %2 %3 could not be read (neither a [section], a key=value in "
                          "a section nor a comment); defaults are used for what is missing "
                          "and nothing is added to the file")
        .arg(path, lines.size() == 1 ? QStringLiteral("line") : QStringLiteral("lines"),
             numbers.join(QStringLiteral(", ")));
}

std::optional<LoginSettings> Settings::loadLogin() {
    QMutexLocker io(&ioMutex_);
    // Checking first means a missing file gives nullopt and is never created by fill-ins here.
    if (!ini_.exists()) {
        return std::nullopt;
    }
    FileSession session(*this);
    LoginSettings s;
    s.account = read(keys::UserID);
    if (s.account.isEmpty()) {
        s.account = QString::fromLatin1(kPlaceholderAccount);
    }
    s.password = decodePassword(read(keys::UserPass));
    s.savePass = isFlagOn(read(keys::SavePass));
    s.autoLogin = isFlagOn(read(keys::AutoLogin));
    s.storedServerAddress = read(keys::IPaddr);
    // serverAddress is set only for a dotted IPv4 text; storedServerAddress keeps whatever the
    // file holds.
    if (isDottedIPv4(s.storedServerAddress)) {
        s.serverAddress = s.storedServerAddress;
    }
    s.videoServerAddress = read(keys::VideoIPaddr);
    s.loginTimeOut_s = leadingInt(readWithFallback(keys::LoginTimeOut));

    // language() takes valuesMutex_ only briefly, before the lock below is taken.
    const MapFamily mapType = settleStoredMapType(language());
    QMutexLocker lock(&valuesMutex_);
    values_.mapType = mapType;
    return s;
}

void Settings::saveLogin(const QString& account, const QString& password, bool savePass,
                         bool autoLogin) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    write(keys::UserID, account);
    write(keys::SavePass, flagText(savePass));
    // The password stays on disk only when the operator asked for it (automatic
    // login needs it too), and only when it reads back whole.
    QString stored;
    if (savePass || autoLogin) {
        stored = encodePassword(password);
        // Base64 turns n bytes into 4*ceil(n/3) characters. 192 bytes give 256 characters and are
        // kept, while 195 give 260, which a read would cut at 259, so such a password is not
        // stored at all.
        if (stored.size() > IniFile::kMaxValueLength) {
            stored.clear();
        }
    }
    // UserPass is always written, so an empty stored value erases any earlier password.
    write(keys::UserPass, stored);
    write(keys::AutoLogin, flagText(autoLogin));
}

void Settings::saveLoginChoices(bool savePass, bool autoLogin) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    write(keys::SavePass, flagText(savePass));
    write(keys::AutoLogin, flagText(autoLogin));
    // The password is erased only when neither choice still needs it.
    if (!savePass && !autoLogin && !read(keys::UserPass).isEmpty()) {
        write(keys::UserPass, QString());
    }
}

int Settings::loginInterval_ms() {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    // The session lets readWithFallback write a missing or out-of-range interval back to the file.
    return leadingInt(readWithFallback(keys::LoginInterval));
}

std::optional<MessageId> Settings::establishFolder(const SettingKey& key, const QString& leaf,
                                                   MessageId pocDataFailed, MessageId leafFailed,
                                                   QString* folder) {
    const QString present = read(key);
    // A folder already named in the file is used as it is, without being created or checked.
    if (!present.isEmpty()) {
        *folder = present;
        return std::nullopt;
    }
    if (dataDir_.isEmpty() || !makePrivatePath(dataDir_)) {
        return MessageId::DataDriveUnavailable;
    }
    // dataDir_ is joined without a separator, so it must end with one: "/d/" gives "/d/PocData".
    // The same holds for "Users" in setupStorage.
    const QString pocData = dataDir_ + QStringLiteral("PocData");
    if (!ensureDir(pocData)) {
        return pocDataFailed;
    }
    const QString path = pocData + u'/' + leaf;
    if (!ensureDir(path)) {
        return leafFailed;
    }
    // Only a folder created here is written to the file, and only as a fill-in.
    fillIn(key, path);
    *folder = path;
    return std::nullopt;
}

QList<MessageId> Settings::setupStorage(const QString& account) {
    QMutexLocker io(&ioMutex_);
    FileSession session(*this);
    QList<MessageId> failures;

    const QString users = dataDir_ + QStringLiteral("Users");
    if (dataDir_.isEmpty() || !makePrivatePath(dataDir_) || !ensureDir(users)) {
        failures.append(MessageId::UsersDirFailed);
    } else if (!isSafeFolderName(account) || !ensureDir(users + u'/' + account)) {
        failures.append(MessageId::UsersSubDirFailed);
    }

    QString recordPath;
    if (const auto failed = establishFolder(keys::RecordPath, QStringLiteral("Record"),
                                            MessageId::RecordPocDataDirFailed,
                                            MessageId::RecordDirFailed, &recordPath)) {
        failures.append(*failed);
    }

    QString videoPath;
    if (const auto failed = establishFolder(keys::VideoPath, QStringLiteral("Video"),
                                            MessageId::VideoPocDataDirFailed,
                                            MessageId::VideoDirFailed, &videoPath)) {
        failures.append(*failed);
    } else {
        // The MP4 and Snapshot folders are made only when the video folder was established.
        if (!makePrivatePath(videoPath + QStringLiteral("/MP4"))) {
            failures.append(MessageId::VideoMp4DirFailed);
        }
        if (!makePrivatePath(videoPath + QStringLiteral("/Snapshot"))) {
            failures.append(MessageId::VideoSnapshotDirFailed);
        }
    }

    QMutexLocker lock(&valuesMutex_);
    // A folder that could not be established leaves the earlier value in memory.
    if (!recordPath.isEmpty()) {
        values_.recordPath = recordPath;
    }
    if (!videoPath.isEmpty()) {
        values_.videoPath = videoPath;
    }
    return failures;
}

namespace {

// A number typed into a dialog: the message of the first check it fails, or its
// value (held to the fallback where a bound has no message).
std::variant<MessageId, int> checkedEntry(const NumberEntry& entry, const QString& typed) {
    // The checks run in order: canonical number, then minimum, then maximum. With min 1, max 60,
    // fallback 10 and no tooSmall message, "0" gives 10, while "1x" gives notNumeric.
    if (!isNumericEntry(typed)) {
        return entry.notNumeric;
    }
    const int value = leadingInt(typed);
    if (value < entry.limits.min) {
        return entry.tooSmall ? std::variant<MessageId, int>(*entry.tooSmall)
                              : entry.limits.fallback;
    }
    if (value > entry.limits.max) {
        return entry.tooBig ? std::variant<MessageId, int>(*entry.tooBig) : entry.limits.fallback;
    }
    return value;
}

} // namespace

MessageId Settings::applyGeneralSettings(const GeneralSettingsForm& form) {
    QMutexLocker io(&ioMutex_);
    SettingsValues chosen = form.values;
    for (const SettingKey* key : kGeneralDialogNumbers) {
        const auto typed = form.typed.find(key);
        const auto checked =
            checkedEntry(*key->entry, typed == form.typed.end() ? QString() : typed->second);
        if (const MessageId* refused = std::get_if<MessageId>(&checked)) {
            return *refused;
        }
        // The value goes back in canonical text, so a fallback replaces what was typed.
        assignSetting(chosen, *key, QString::number(std::get<int>(checked)));
    }
    if (chosen.recordPath.isEmpty()) {
        return MessageId::RecordPathMissing;
    }
    if (chosen.videoPath.isEmpty()) {
        return MessageId::VideoPathMissing;
    }
    // The video sub-folders come first so that a failure leaves the file as it was.
    if (!makePrivatePath(chosen.videoPath + QStringLiteral("/MP4"))) {
        return MessageId::Mp4DirFailed;
    }
    if (!makePrivatePath(chosen.videoPath + QStringLiteral("/Snapshot"))) {
        return MessageId::SnapshotDirFailed;
    }
    const NumberLimits zones = limits::TimeZoneChoice_h;
    // An out-of-range time zone is clamped, not refused.
    chosen.timeZone_h = std::clamp(chosen.timeZone_h, zones.min, zones.max);

    // The session opens only after every check has passed, so a refused form writes nothing.
    FileSession session(*this);
    // Automatic login keeps the password too, as in saveLogin.
    const bool savePass = form.savePass || form.autoLogin;
    for (const SettingKey* key : kGeneralDialogKeys) {
        if (key == &keys::SavePass) {
            write(*key, flagText(savePass));
        } else if (key == &keys::AutoLogin) {
            write(*key, flagText(form.autoLogin));
        } else if (key == &keys::UserPass) {
            // A kept password is left as stored; this key is only ever cleared.
            if (!savePass) {
                write(*key, QString());
            }
        } else {
            write(*key, settingText(chosen, *key));
        }
    }

    QMutexLocker lock(&valuesMutex_);
    for (const SettingKey* key : kGeneralDialogKeys) {
        // values_ takes the same texts as the file, even where a write failed and was only logged.
        assignSetting(values_, *key, settingText(chosen, *key));
    }
    return MessageId::SettingsSaved;
}

void Settings::saveWindowGeometry(const QString& geometry) {
    QMutexLocker io(&ioMutex_);
    {
        // Remembered, not chosen: like a default, it is not added to a file
        // whose unreadable lines are the operator's to mend.
        FileSession session(*this);
        // When the file has unreadable lines the geometry is still kept in memory, only not
        // written.
        if (session.takesFillIns()) {
            write(keys::WindowGeometry, geometry);
        }
    }
    QMutexLocker lock(&valuesMutex_);
    values_.windowGeometry = geometry;
}

ServerSettingsResult Settings::applyServerSettings(const ServerSettingsForm& form) {
    QMutexLocker io(&ioMutex_);
    ServerSettingsResult result;
    // Every check comes before the first write, so a refused form changes nothing.
    const auto interval = checkedEntry(*keys::LoginInterval.entry, form.loginInterval);
    if (const MessageId* refused = std::get_if<MessageId>(&interval)) {
        result.message = *refused;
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
    write(keys::IPaddr, addressText(form.serverAddress));
    // A blank video address leaves the stored one unchanged.
    if (!videoBlank) {
        write(keys::VideoIPaddr, addressText(form.videoServerAddress));
    }

    SettingsValues v = values();
    v.mapType = form.mapType;
    write(keys::MapType, settingText(v, keys::MapType));
    // Reading the written text back gives v.mapType the family that the file now holds.
    v.mapType = mapFamilyFromText(settingText(v, keys::MapType));

    write(keys::LanguageType, languageCode(form.language));
    // The UI also restarts when the stored language code was not one of the four, since a valid
    // code has now been written.
    if (form.language != v.language || !languageCodeKnown_) {
        v.language = form.language;
        result.restartUi = true;
        if (const auto title = retitledFor(form.language, v.title, TurkishTitleMatch::Whole)) {
            write(keys::TitleName, *title);
            v.title = *title;
        }
    }

    write(keys::LoginInterval, QString::number(std::get<int>(interval)));

    {
        QMutexLocker lock(&valuesMutex_);
        values_.mapType = v.mapType;
        values_.language = v.language;
        values_.title = v.title;
        // The code just written is one of the four, so later calls treat the language as known.
        languageCodeKnown_ = true;
    }
    result.message = MessageId::ServerSettingsSaved;
    result.saved = true;
    return result;
}

} // namespace vantrel

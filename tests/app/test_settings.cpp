/*
 * Google Test cases that drive a Settings object against a real INI file in a temporary folder and
 * check both the bytes on disk and what Settings reports. Most tests seed the file with put() or
 * store(), then call load(), loadLogin(), setupStorage() or one of the apply methods. They then
 * compare values() with what stored() reads back through IniFile. File times set by agePast() show
 * whether a call rewrote the file, which is how the read-only and unreadable-line rules are
 * checked. Separate tests cover the free conversion helpers and the permissions of created files
 * under different umasks.
 */
#include "app/AppPaths.h"
#include "app/Settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>

using namespace vantrel;

namespace {

// The product title for a language, as the loader is expected to write it; kept short so the
// expectation tables stay readable.
QString title(Language l) {
    return productTitle(l);
}

// Fixture giving each test a fresh QTemporaryDir, removed with the object, and a Settings bound to
// an INI file and data folder inside it. The INI file does not exist until a test or the code
// under test writes it.
class SettingsTest : public ::testing::Test {
protected:
    QString iniPath() const { return dir_.filePath(QStringLiteral("Corvane.ini")); }
    // The trailing slash matters: tests build folder paths by appending "PocData/Record" or
    // "Users/desk7" directly to this string.
    QString dataDir() const { return dir_.filePath(QStringLiteral("data")) + u'/'; }

    // Replaces the whole file with raw bytes, so a test can write content no INI writer would
    // produce; a failing ASSERT_TRUE here ends only this helper, not the calling test.
    void put(const QByteArray& bytes) {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Returns an empty array when the file cannot be opened, so "no file" and "empty file" compare
    // alike; the read-only test relies on this for its no-file case.
    QByteArray bytes() const {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The "<missing>" default lets tests tell an absent key from one stored as an empty string, as
    // with UserPass after the password is dropped.
    QString stored(const SettingKey& key) const {
        return IniFile(iniPath()).value(key.section, key.name, QStringLiteral("<missing>"));
    }
    // Dates the file back a day, so that a rewrite shows in its time; returns
    // the time set.
    QDateTime agePast() {
        const QDateTime old = QDateTime::currentDateTime().addDays(-1);
        QFile f(iniPath());
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        f.close();
        // Returns the time read back from the file system rather than old, since the file system
        // may keep less precision than QDateTime; later checks compare against a time read the
        // same way.
        return QFileInfo(iniPath()).lastModified();
    }
    // Writes one key through IniFile and not through Settings, so a test can place a value that
    // Settings itself would correct or never write.
    void store(const SettingKey& key, const QString& value) {
        ASSERT_TRUE(IniFile(iniPath()).setValue(key.section, key.name, value));
    }

    QTemporaryDir dir_;
    // Declared after dir_ because members are built in declaration order, and iniPath() and
    // dataDir() need the temporary folder to exist first.
    Settings settings_{iniPath(), dataDir()};
};

// With no file, load() must write every default, including device choices taken from the lists it
// is given.
TEST_F(SettingsTest, FirstStartWritesEveryDefault) {
    ASSERT_FALSE(settings_.iniExists());
    // Two cameras and six speakers let the expectations show which entry of each list is picked.
    VideoDeviceLists devices;
    devices.cameras = {QStringLiteral("cam A"), QStringLiteral("cam B")};
    devices.recorders = {QStringLiteral("mic A")};
    devices.players = {QStringLiteral("spk 1"), QStringLiteral("spk 2"), QStringLiteral("spk 3"),
                       QStringLiteral("spk 4"), QStringLiteral("spk 5"), QStringLiteral("spk 6")};
    settings_.load(devices);

    struct Expect {
        const SettingKey& key;
        QString value;
    };
    // Each entry pairs a key with the text expected in the file; the device entries pick by
    // position: the second of two cameras, the fifth of six speakers, the only microphone.
    const Expect expected[] = {
        {keys::TitleName, title(Language::English)},
        {keys::LanguageType, QStringLiteral("1")},
        {keys::MapType, QStringLiteral("4")},
        {keys::SaveVideo, QStringLiteral("0")},
        {keys::OpenRecord, QStringLiteral("0")},
        {keys::ExportRecordOne, QStringLiteral("1")},
        {keys::RecordType, QStringLiteral("1")},
        {keys::WriteLog, QStringLiteral("0")},
        {keys::NoRecRebootPro, QStringLiteral("0")},
        {keys::NoRecInterval, QStringLiteral("30")},
        {keys::RefreshGroupInterval, QStringLiteral("30")},
        {keys::AutoDelRecInterval, QStringLiteral("365")},
        {keys::VideoDevice, QStringLiteral("cam B")},
        {keys::VideoSpeaker, QStringLiteral("spk 5")}, // only five are asked for
        {keys::VideoMicrophone, QStringLiteral("mic A")},
        {keys::ParaIsolatedPoint, QStringLiteral("10")},
        {keys::OneAlarmOutsideFence, QStringLiteral("0")},
        {keys::TimeZone, QStringLiteral("8")},
        {keys::OnlyLocateOnline, QStringLiteral("0")},
        {keys::OnlyLocateCurDay, QStringLiteral("0")},
        // Filled in later, by the storage set-up and the login dialog.
        {keys::RecordPath, QStringLiteral("<missing>")},
        {keys::UserID, QStringLiteral("<missing>")},
    };
    for (const Expect& e : expected) {
        // Streams the key name so a failure says which key differs.
        EXPECT_EQ(stored(e.key), e.value) << e.key.name.toString().toStdString();
    }

    // The parsed values must agree with the strings just written: LanguageType "1" reads as
    // English, MapType "4" as MapFamily::Bing and RecordType "1" as Evr.
    const SettingsValues v = settings_.values();
    EXPECT_EQ(v.title, title(Language::English));
    EXPECT_EQ(v.language, Language::English);
    EXPECT_EQ(v.mapType, MapFamily::Bing);
    EXPECT_TRUE(v.exportRecordOne);
    EXPECT_FALSE(v.openRecord || v.saveVideo || v.writeLog || v.noRecRebootPro);
    EXPECT_EQ(v.recordFormat, RecordFormat::Evr);
    EXPECT_EQ(v.noRecInterval_min, 30);
    EXPECT_EQ(v.refreshGroupInterval_s, 30);
    EXPECT_EQ(v.autoDelRecInterval_days, 365);
    EXPECT_EQ(v.paraIsolatedPoint, 10);
    EXPECT_EQ(v.timeZone_h, 8);
    EXPECT_EQ(v.videoDevice, QStringLiteral("cam B"));
}

// With empty device lists the device keys are left out of the file rather than written empty, and
// the microphone value stays an empty string.
TEST_F(SettingsTest, NoDevicesLeavesDeviceKeysMissing) {
    settings_.load({});
    EXPECT_EQ(stored(keys::VideoDevice), QStringLiteral("<missing>"));
    EXPECT_EQ(stored(keys::VideoSpeaker), QStringLiteral("<missing>"));
    EXPECT_TRUE(settings_.values().videoMicrophone.isEmpty());
}

// A file that holds lines the loader cannot read is left to the operator to
// mend: its lines are named, the defaults are used, and nothing is added to
// it (no default after the garbage), by the loader, the login dialog's reads
// or the storage set-up.
TEST_F(SettingsTest, AFileWithUnreadableLinesIsNamedAndLeftAlone) {
    const QByteArray garbage = "\x7f"
                               "ELF garbage\n\x01\x02\x03\n[ProductInfo]\nLanguageType=2\n"
                               "RefreshGroupInterval=45\nthis is not a setting\n";
    put(garbage);
    // Ages the file so that a write by any of the calls below would change its time.
    const QDateTime old = agePast();
    // One camera is offered; it becomes the device in memory even though nothing is written.
    settings_.load({{QStringLiteral("cam A")}, {}, {}});
    ASSERT_TRUE(settings_.loadLogin());
    // The file has no LoginInterval, so the default of 200 ms is used without being added.
    EXPECT_EQ(settings_.loginInterval_ms(), 200);
    // An empty failure list means the storage set-up succeeded, yet it must not add RecordPath or
    // VideoPath to this file.
    EXPECT_TRUE(settings_.setupStorage(QStringLiteral("desk7")).isEmpty());

    EXPECT_EQ(bytes(), garbage);
    EXPECT_EQ(QFileInfo(iniPath()).lastModified(), old);
    // Line numbers count from 1 over the raw file, with the section header line included.
    EXPECT_EQ(settings_.unreadableLines(), QList<int>({1, 2, 6}));
    const QString report = unreadableLinesReport(iniPath(), settings_.unreadableLines());
    EXPECT_TRUE(report.startsWith(iniPath() + QStringLiteral(": lines 1, 2, 6 could not be read")))
        << report.toStdString();
    // What can be read is used; the rest is the defaults.
    const SettingsValues v = settings_.values();
    // LanguageType=2 and RefreshGroupInterval=45 are the two readable entries and win over the
    // defaults; NoRecInterval is absent and falls back to 30.
    EXPECT_EQ(v.language, Language::Turkish);
    EXPECT_EQ(v.refreshGroupInterval_s, 45);
    EXPECT_EQ(v.noRecInterval_min, 30);
    EXPECT_EQ(v.videoDevice, QStringLiteral("cam A"));
}

// vantrel-cli changes no setting: it reads every value as the console does,
// defaults included, and never writes the file, not even to create it.
TEST_F(SettingsTest, AReadOnlyClientNeverWritesTheFile) {
    // Each case gives the file's content and the language and map expected in memory. In the
    // second case MapType 0 with LanguageType 3 settles to AutoNavi. LoginTimeOut 0 and
    // LoginInterval 9 lie outside their ranges, so the defaults of 3 s and 200 ms are reported but
    // not written.
    struct Case {
        const char* what;
        QByteArray content; // empty: no file
        Language language;
        MapFamily map;
    } cases[] = {
        {"no file", {}, Language::English, MapFamily::Bing},
        {"keys missing, values out of range",
         "[ProductInfo]\nLanguageType=3\nMapType=0\n[NetworkSetup]\nLoginTimeOut=0\n"
         "LoginInterval=9\nIPaddr=10.0.0.1\n",
         Language::TraditionalChinese, MapFamily::AutoNavi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case without a file; the no-file case must also end without one.
        QFile::remove(iniPath());
        if (!c.content.isEmpty()) {
            put(c.content);
            agePast();
        }
        // For a missing file this is an invalid QDateTime, and the time read again after the calls
        // is equal to it too, so the existence check below carries that case.
        const QDateTime before = QFileInfo(iniPath()).lastModified();
        Settings settings(iniPath(), dataDir());
        // Set before load(), so that even the first-start defaults are kept in memory only.
        settings.setReadOnly(true);
        settings.load({{QStringLiteral("cam A")}, {}, {}});
        // With no file loadLogin() returns nothing, as the login dialog test shows, so the checks
        // on it are guarded below.
        const auto login = settings.loadLogin();
        EXPECT_EQ(settings.loginInterval_ms(), 200);

        EXPECT_EQ(QFileInfo::exists(iniPath()), !c.content.isEmpty());
        EXPECT_EQ(bytes(), c.content);
        EXPECT_EQ(QFileInfo(iniPath()).lastModified(), before);
        const SettingsValues v = settings.values();
        EXPECT_EQ(v.language, c.language);
        EXPECT_EQ(v.mapType, c.map);
        EXPECT_EQ(v.refreshGroupInterval_s, 30);
        EXPECT_EQ(v.videoDevice, QStringLiteral("cam A"));
        if (login) {
            EXPECT_EQ(login->loginTimeOut_s, 3);
            EXPECT_EQ(login->serverAddress, QStringLiteral("10.0.0.1"));
        }
    }
}

// The console's own start on a file that holds every key reads it only.
TEST_F(SettingsTest, AStartOnACompleteFileWritesNothing) {
    settings_.load({{QStringLiteral("cam A")}, {}, {}});
    store(keys::IPaddr, QStringLiteral("10.0.0.1"));
    store(keys::LoginTimeOut, QStringLiteral("3"));
    store(keys::LoginInterval, QStringLiteral("200"));
    const QByteArray complete = bytes();
    const QDateTime old = agePast();

    Settings again(iniPath(), dataDir());
    // A different camera is offered, but the file already names cam A, so nothing is rewritten.
    again.load({{QStringLiteral("cam B")}, {}, {}});
    ASSERT_TRUE(again.loadLogin());
    EXPECT_EQ(again.loginInterval_ms(), 200);
    EXPECT_EQ(bytes(), complete);
    EXPECT_EQ(QFileInfo(iniPath()).lastModified(), old);
    // A file written by Settings and IniFile alone yields no unreadable lines.
    EXPECT_TRUE(again.unreadableLines().isEmpty());
}

// Values that parse only in part: "yes" is not "1", so SaveVideo reads as off; "45min" reads as 45
// from its leading digits; RecordType 0 selects Wav.
TEST_F(SettingsTest, LoaderTakesWhatTheFileHolds) {
    put("[ProductInfo]\n"
        "OpenRecord=1\n"
        "SaveVideo=yes\n"
        "ExportRecordOne=0\n"
        "RecordType=0\n"
        "WriteLog=1\n"
        "NoRecInterval=45min\n"
        "AutoDelRecInterval=0\n"
        "TimeZone=-5\n"
        "VideoDevice=Kept Cam\n"
        "[UserInfo]\n"
        "OnlyLocateOnline=1\n");
    // The offered camera differs from the file's, and the stored VideoDevice wins.
    settings_.load({{QStringLiteral("other cam")}, {}, {}});
    const SettingsValues v = settings_.values();
    EXPECT_TRUE(v.openRecord);
    EXPECT_FALSE(v.saveVideo);                                 // only "1" is on ...
    EXPECT_EQ(stored(keys::SaveVideo), QStringLiteral("yes")); // ... and it stays
    EXPECT_FALSE(v.exportRecordOne);
    EXPECT_EQ(v.recordFormat, RecordFormat::Wav);
    EXPECT_TRUE(v.writeLog);
    EXPECT_EQ(v.noRecInterval_min, 45);
    EXPECT_EQ(stored(keys::NoRecInterval), QStringLiteral("45min"));
    EXPECT_EQ(v.autoDelRecInterval_days, 0); // 0 keeps every recording
    EXPECT_EQ(v.timeZone_h, -5);
    EXPECT_EQ(v.videoDevice, QStringLiteral("Kept Cam"));
    EXPECT_TRUE(v.onlyLocateOnline);
}

// The file keeps what the operator wrote, even an interval the dialogs would
// refuse; the timers that use it hold it to the dialogs' minimum instead (a
// shorter one would fire continuously).
TEST_F(SettingsTest, IntervalsStayAsWrittenAndTheTimersHoldThemToTheirMinimum) {
    // Each case gives the text stored, the number read from it and the timer period in ms.
    // NoRecInterval is in minutes with a floor of 2: "1" gives 2 × 60 000 = 120 000 ms and "45"
    // gives 2 700 000 ms. RefreshGroupInterval is in seconds with a floor of 20: "x" reads as 0
    // and still runs every 20 000 ms.
    struct Case {
        const SettingKey& key;
        const char* inFile;
        int read;
        int period_ms;
    };
    const Case cases[] = {
        {keys::NoRecInterval, "0", 0, 2 * 60'000},
        {keys::NoRecInterval, "-3", -3, 2 * 60'000},
        {keys::NoRecInterval, "1", 1, 2 * 60'000},
        {keys::NoRecInterval, "2", 2, 2 * 60'000},
        {keys::NoRecInterval, "45", 45, 45 * 60'000},
        {keys::RefreshGroupInterval, "0", 0, 20'000},
        {keys::RefreshGroupInterval, "19", 19, 20'000},
        {keys::RefreshGroupInterval, "20", 20, 20'000},
        {keys::RefreshGroupInterval, "x", 0, 20'000},
        {keys::RefreshGroupInterval, "300", 300, 300'000},
    };
    settings_.load({}); // a first start puts every key in place
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.name.toString().toStdString() + "=" + c.inFile);
        store(c.key, QString::fromLatin1(c.inFile));
        const QByteArray before = bytes();
        settings_.load({});
        const SettingsValues v = settings_.values();
        // Keys are compared by address, as each SettingKey is one named object in keys.
        const bool noRec = &c.key == &keys::NoRecInterval;
        EXPECT_EQ(noRec ? v.noRecInterval_min : v.refreshGroupInterval_s, c.read);
        EXPECT_EQ(noRec ? v.noRecPeriod_ms() : v.refreshGroupPeriod_ms(), c.period_ms);
        // The value read is not written back, so the file keeps the operator's text.
        EXPECT_EQ(stored(c.key), QString::fromLatin1(c.inFile));
        EXPECT_EQ(bytes(), before) << "a file holding every key is only read";
    }
}

// Periods are computed without int overflow. INT_MAX minutes and 3 000 000 s (3 000 000 000 ms)
// both cap at INT_MAX ms, and the seconds form caps at INT_MAX / 1000 = 2 147 483.
TEST_F(SettingsTest, TimerPeriodsDoNotOverflow) {
    SettingsValues v;
    v.noRecInterval_min = INT_MAX;
    v.refreshGroupInterval_s = 3'000'000;
    EXPECT_EQ(v.noRecPeriod_ms(), INT_MAX);
    EXPECT_EQ(v.refreshGroupPeriod_ms(), INT_MAX);
    EXPECT_EQ(v.refreshGroupPeriod_s(), INT_MAX / 1000);
    v.noRecInterval_min = 30;
    EXPECT_EQ(v.noRecPeriod_ms(), 30 * 60 * 1000);
}

// Unlike the intervals above, the login keys are corrected in the file. LoginTimeOut must lie in
// 1–10 s, else 3, and LoginInterval in 100–5000 ms, else 200. "abc", "" and "0" all give 3, "99"
// and "5001" give 200, and the bounds 1, 10, 100 and 5000 are kept.
TEST_F(SettingsTest, LoginKeysOutsideTheirRangeAreWrittenBack) {
    struct Case {
        const char* timeOut;
        int expectedTimeOut_s;
        const char* interval;
        int expectedInterval_ms;
    };
    const Case cases[] = {
        {"0", 3, "99", 200},  {"11", 3, "5001", 200},   {"", 3, "", 200},
        {"1", 1, "100", 100}, {"10", 10, "5000", 5000}, {"abc", 3, "50", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.timeOut) + " / " + c.interval);
        store(keys::LoginTimeOut, QString::fromLatin1(c.timeOut));
        store(keys::LoginInterval, QString::fromLatin1(c.interval));
        const auto login = settings_.loadLogin();
        ASSERT_TRUE(login);
        EXPECT_EQ(login->loginTimeOut_s, c.expectedTimeOut_s);
        EXPECT_EQ(settings_.loginInterval_ms(), c.expectedInterval_ms);
        EXPECT_EQ(stored(keys::LoginTimeOut), QString::number(c.expectedTimeOut_s));
        EXPECT_EQ(stored(keys::LoginInterval), QString::number(c.expectedInterval_ms));
    }
}

// A missing, empty or "0" MapType is settled by the language: LanguageType 1 or 2 gives "4", any
// other gives "3", and the settled value is written. Other values are kept as written, and "9" and
// "2x" are drawn with MapFamily::Baidu.
TEST_F(SettingsTest, MapTypeDefaultsByLanguage) {
    struct Case {
        const char* mapType; // nullptr: missing
        const char* language;
        const char* expected;
        MapFamily drawn; // what the pages draw with
    };
    using M = MapFamily;
    const Case cases[] = {
        {nullptr, "1", "4", M::Bing},    {"0", "1", "4", M::Bing},     {"0", "2", "4", M::Bing},
        {"0", "0", "3", M::AutoNavi},    {"0", "3", "3", M::AutoNavi}, {"", "7", "3", M::AutoNavi},
        {"1", "1", "1", M::GoogleChina}, {"2", "0", "2", M::Google},   {"4", "3", "4", M::Bing},
        {"9", "1", "9", M::Baidu},       {"2x", "1", "2x", M::Baidu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mapType ? c.mapType : "(missing)") + " / " + c.language);
        // Each case starts from no file; store() then creates it holding only the keys set here.
        QFile::remove(iniPath());
        store(keys::LanguageType, QString::fromLatin1(c.language));
        if (c.mapType) {
            store(keys::MapType, QString::fromLatin1(c.mapType));
        }
        settings_.load({});
        EXPECT_EQ(settings_.values().mapType, c.drawn);
        EXPECT_EQ(stored(keys::MapType), QString::fromLatin1(c.expected));

        // The login dialog settles it the same way, e.g. after the Baidu map
        // ("0") was chosen in this run.
        store(keys::MapType, QStringLiteral("0"));
        ASSERT_TRUE(settings_.loadLogin());
        // LanguageType 1 or 2 settles to "4" and any other to "3", as load() does.
        const char* settled =
            (QByteArray(c.language) == "1" || QByteArray(c.language) == "2") ? "4" : "3";
        EXPECT_EQ(settings_.values().mapType, QByteArray(settled) == "4" ? M::Bing : M::AutoNavi);
        EXPECT_EQ(stored(keys::MapType), QString::fromLatin1(settled));
    }
}

// Language 1, 2 or 3 replaces the operator's own title with that language's product title.
// Language 0 keeps an own title, but turns any product title, or a name sharing the Turkish
// title's first 8 characters, into the Simplified Chinese title. That title also fills a missing
// one. The unknown code 5 keeps the title as it is.
TEST_F(SettingsTest, TitleFollowsTheLanguageRules) {
    const QString sc = title(Language::SimplifiedChinese);
    const QString en = title(Language::English);
    const QString tr = title(Language::Turkish);
    const QString tw = title(Language::TraditionalChinese);
    // The first 8 characters of the Turkish title followed by other text; load() treats it as a
    // product title, unlike the whole-title match in the server settings test below.
    const QString trVariant = tr.left(8) + QStringLiteral("Merkez");
    const QString own = QStringLiteral("Acme Fleet Desk");
    struct Case {
        const char* language;
        QString inFile; // empty: missing
        QString expected;
    };
    const Case cases[] = {
        {"1", own, en},       {"2", own, tr},  {"3", own, tw},       {"0", en, sc},
        {"0", tw, sc},        {"0", tr, sc},   {"0", trVariant, sc}, {"0", own, own},
        {"0", QString(), sc}, {"5", own, own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.inFile.toStdString());
        QFile::remove(iniPath());
        store(keys::LanguageType, QString::fromLatin1(c.language));
        if (!c.inFile.isEmpty()) {
            store(keys::TitleName, c.inFile);
        }
        settings_.load({});
        EXPECT_EQ(settings_.values().title, c.expected);
        // The settled title is written back, not only used in memory.
        EXPECT_EQ(stored(keys::TitleName), c.expected);
    }
}

// "Desk " plus 300 characters makes 305. Both Settings and IniFile reads stop at 259 characters,
// while the file still holds all 305.
TEST_F(SettingsTest, LongTitleIsReadAs259Characters) {
    const QString longTitle = QStringLiteral("Desk ") + QString(300, u'x');
    store(keys::LanguageType, QStringLiteral("0"));
    store(keys::TitleName, longTitle);
    settings_.load({});
    EXPECT_EQ(settings_.values().title, longTitle.left(259));
    EXPECT_EQ(stored(keys::TitleName).size(), 259);
    EXPECT_TRUE(bytes().contains(longTitle.toUtf8())); // a read never shortens the file
}

// Leading whitespace is skipped and one sign is allowed. Digits end at the first other character,
// no digits gives 0, and values beyond int saturate at INT_MAX or INT_MIN.
TEST(SettingsConversions, LeadingIntReadsLikeTheCRuntime) {
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"  42xyz", 42},
        {"\t-7", -7},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leadingInt(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

// Stricter than leadingInt, for what the dialogs accept: an optional '-' then digits only. It
// allows no '+', no spaces, no leading zero and no "-0", and the value must fit in int, so
// 2147483648 fails.
TEST(SettingsConversions, NumericEntryCheck) {
    struct Case {
        const char* text;
        bool passes;
    };
    const Case cases[] = {
        {"5", true},   {"-5", true},   {"0", true},           {"2147483647", true},
        {"", false},   {"007", false}, {"+5", false},         {" 5", false},
        {"5 ", false}, {"12a", false}, {"2147483648", false}, {"-0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isNumericEntry(QString::fromLatin1(c.text)), c.passes) << '"' << c.text << '"';
    }
}

// Passwords are stored as Base64 of one byte per character, "abc" giving "YWJj"; an empty password
// encodes to an empty string.
TEST(SettingsConversions, PasswordBase64) {
    EXPECT_EQ(encodePassword(QStringLiteral("abc")), QStringLiteral("YWJj"));
    EXPECT_EQ(encodePassword(QStringLiteral("Ab1!")), QStringLiteral("QWIxIQ=="));
    EXPECT_EQ(encodePassword(QString()), QString());

    // Characters up to U+00FF survive the round trip; the 192 characters encode to 256 Base64
    // characters, within the 259-character read limit.
    for (const QString& password : {QStringLiteral("secret"), QStringLiteral("pässwörd ÿ"),
                                    QString(192, u'z'), QStringLiteral("a")}) {
        EXPECT_EQ(decodePassword(encodePassword(password)), password) << password.toStdString();
    }
    // Only the low 8 bits of each character are kept.
    const QString wide = QStringLiteral("密码Ğ");
    // Characters above U+00FF lose their high bits, so the decoded string keeps the length but not
    // the characters.
    EXPECT_NE(decodePassword(encodePassword(wide)), wide);
    EXPECT_EQ(decodePassword(encodePassword(wide)).size(), wide.size());

    // Text that is not valid Base64, including padding inside the data, a lone character or
    // non-ASCII characters, decodes to an empty string rather than to partial bytes.
    for (const char* corrupt : {"!!!!", "YWJj$", "YW Jj", "Y", "YWJ=j", "密码"}) {
        EXPECT_EQ(decodePassword(QString::fromUtf8(corrupt)), QString()) << corrupt;
    }
    EXPECT_EQ(decodePassword(QString()), QString());
}

// Exactly four dot-separated decimal fields in 0–255, with no spaces, empty fields, names or
// padded fields such as 0010.
TEST(SettingsConversions, DottedIPv4) {
    for (const char* good : {"10.0.0.1", "255.255.255.255", "0.0.0.0"}) {
        EXPECT_TRUE(isDottedIPv4(QString::fromLatin1(good))) << good;
    }
    for (const char* bad : {"", "10.0.0", "10.0.0.1.2", "256.0.0.1", "a.b.c.d", "10..0.1",
                            " 10.0.0.1", "0010.0.0.1", "server.example"}) {
        EXPECT_FALSE(isDottedIPv4(QString::fromLatin1(bad))) << bad;
    }
}

// The login dialog's data: nothing while there is no file, then the placeholder account and an
// empty password until saveLogin() stores an account and, with the third argument true, the
// password.
TEST_F(SettingsTest, LoginDialogLoaderAndSaver) {
    EXPECT_FALSE(settings_.loadLogin()); // no file yet: nothing to show

    store(keys::IPaddr, QStringLiteral("192.168.7.20"));
    auto login = settings_.loadLogin();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->account, QString::fromLatin1(Settings::kPlaceholderAccount));
    EXPECT_EQ(login->password, QString());
    EXPECT_EQ(login->serverAddress, QStringLiteral("192.168.7.20"));

    // The password is stored Base64-encoded under UserPass and comes back decoded from
    // loadLogin().
    settings_.saveLogin(QStringLiteral("desk7"), QStringLiteral("pässwörd"), true, false);
    EXPECT_EQ(stored(keys::UserPass), encodePassword(QStringLiteral("pässwörd")));
    login = settings_.loadLogin();
    EXPECT_EQ(login->account, QStringLiteral("desk7"));
    EXPECT_EQ(login->password, QStringLiteral("pässwörd"));
    EXPECT_TRUE(login->savePass);
    EXPECT_FALSE(login->autoLogin);

    // Not asked to remember it: no password on disk.
    settings_.saveLogin(QStringLiteral("desk7"), QStringLiteral("secret"), false, false);
    EXPECT_EQ(stored(keys::UserPass), QString());
    EXPECT_EQ(settings_.loadLogin()->password, QString());

    // Automatic login needs the password.
    settings_.saveLogin(QStringLiteral("desk7"), QStringLiteral("secret"), false, true);
    // With the fourth argument true the password is stored even though the third is false.
    EXPECT_EQ(settings_.loadLogin()->password, QStringLiteral("secret"));

    // A password whose encoding would be cut on reading is not stored at all.
    settings_.saveLogin(QStringLiteral("desk7"), QString(200, u'p'), true, false);
    // 200 characters encode to 4 × ceil(200 / 3) = 268 Base64 characters, more than the 259 a read
    // returns, so no password comes back.
    EXPECT_EQ(settings_.loadLogin()->password, QString());

    store(keys::UserPass, QStringLiteral("%%corrupt%%"));
    // A UserPass that fails to decode yields an empty password.
    EXPECT_EQ(settings_.loadLogin()->password, QString());

    store(keys::IPaddr, QStringLiteral("10.0.0.1; rm -rf"));
    // An IPaddr that is not a dotted IPv4 address is reported as empty.
    EXPECT_EQ(settings_.loadLogin()->serverAddress, QString());
}

// On success setupStorage() creates Users/<account>, PocData/Record and PocData/Video with its MP4
// and Snapshot folders under the data folder. It writes the record and video paths both to the
// file and to values().
TEST_F(SettingsTest, StorageSetUpCreatesTheDataFolders) {
    settings_.load({});
    EXPECT_TRUE(settings_.setupStorage(QStringLiteral("desk7")).isEmpty());
    const QString record = dataDir() + QStringLiteral("PocData/Record");
    const QString video = dataDir() + QStringLiteral("PocData/Video");
    for (const QString& folder :
         {dataDir() + QStringLiteral("Users/desk7"), record, video, video + QStringLiteral("/MP4"),
          video + QStringLiteral("/Snapshot")}) {
        EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    }
    EXPECT_EQ(stored(keys::RecordPath), record);
    EXPECT_EQ(stored(keys::VideoPath), video);
    EXPECT_EQ(settings_.values().recordPath, record);
    EXPECT_EQ(settings_.values().videoPath, video);
}

TEST_F(SettingsTest, StorageSetUpKeepsConfiguredFolders) {
    // A RecordPath already in the file is used as it is, and the default Record folder is not
    // created.
    const QString own = dir_.filePath(QStringLiteral("mine/rec"));
    store(keys::RecordPath, own);
    settings_.load({});
    EXPECT_TRUE(settings_.setupStorage(QStringLiteral("desk7")).isEmpty());
    EXPECT_EQ(settings_.values().recordPath, own);
    EXPECT_FALSE(QFileInfo::exists(dataDir() + QStringLiteral("PocData/Record")));
}

TEST_F(SettingsTest, StorageSetUpFailuresLeaveKeysUnwritten) {
    settings_.load({});
    ASSERT_TRUE(QDir().mkpath(dataDir()));
    // A plain file named PocData makes every folder below it impossible to create.
    QFile blocker(dataDir() + QStringLiteral("PocData")); // a file where a folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Both failures are reported, record first, and neither path key is written, so a later call
    // tries again.
    EXPECT_EQ(
        settings_.setupStorage(QStringLiteral("desk7")),
        (QList<MessageId>{MessageId::RecordPocDataDirFailed, MessageId::VideoPocDataDirFailed}));
    EXPECT_EQ(stored(keys::RecordPath), QStringLiteral("<missing>"));
    EXPECT_EQ(stored(keys::VideoPath), QStringLiteral("<missing>"));

    // The next login tries again and succeeds once the obstacle is gone.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    EXPECT_TRUE(settings_.setupStorage(QStringLiteral("desk7")).isEmpty());
    EXPECT_NE(stored(keys::RecordPath), QStringLiteral("<missing>"));
}

TEST_F(SettingsTest, StorageSetUpWithoutADataFolder) {
    // With an empty data folder path the Users folder fails first, and the record and video
    // folders each report DataDriveUnavailable.
    Settings homeless(iniPath(), QString());
    homeless.load({});
    EXPECT_EQ(homeless.setupStorage(QStringLiteral("desk7")),
              (QList<MessageId>{MessageId::UsersDirFailed, MessageId::DataDriveUnavailable,
                                MessageId::DataDriveUnavailable}));
}

TEST_F(SettingsTest, AccountNamesCannotLeaveTheUsersFolder) {
    settings_.load({});
    // Names holding "..", either slash, or nothing at all are each refused with one
    // UsersSubDirFailed, and nothing is created inside Users or beside it.
    for (const char* account : {"../escape", "..", "a/b", "", "a\\b"}) {
        const QList<MessageId> failures = settings_.setupStorage(QString::fromLatin1(account));
        EXPECT_EQ(failures, QList<MessageId>{MessageId::UsersSubDirFailed}) << account;
    }
    EXPECT_FALSE(QFileInfo::exists(dataDir() + QStringLiteral("escape")));
    EXPECT_EQ(QDir(dataDir() + QStringLiteral("Users"))
                  .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

// A form that passes every check with values at their limits: 365 days is the highest delete
// interval, and 2 minutes and 20 s are the lowest timer intervals. type() sets the text given for
// a key's field.
GeneralSettingsForm validForm(const QString& root) {
    GeneralSettingsForm f;
    f.values = defaultSettingsValues();
    f.values.recordPath = root + QStringLiteral("/rec");
    f.values.videoPath = root + QStringLiteral("/vid");
    f.type(keys::AutoDelRecInterval, QStringLiteral("365"));
    f.type(keys::NoRecInterval, QStringLiteral("2"));
    f.type(keys::RefreshGroupInterval, QStringLiteral("20"));
    f.values.timeZone_h = -11;
    return f;
}

// The checks run in a fixed order: no-record interval, delete interval, refresh interval, record
// path, then video path. The first failure is returned, so with both intervals at 1 the no-record
// one is reported. The delete interval must lie in 30–365, and a failed check leaves the file
// untouched.
TEST_F(SettingsTest, GeneralSettingsChecksStopAtTheFirstFailure) {
    settings_.load({});
    const QByteArray before = bytes();
    using F = GeneralSettingsForm;
    struct Case {
        const char* name;
        void (*change)(F&);
        MessageId expected;
    };
    const Case cases[] = {
        {"noRec text", [](F& f) { f.type(keys::NoRecInterval, QStringLiteral("2 ")); },
         MessageId::NoRecIntervalNotNumeric},
        {"noRec 1", [](F& f) { f.type(keys::NoRecInterval, QStringLiteral("1")); },
         MessageId::NoRecIntervalTooSmall},
        {"noRec -5", [](F& f) { f.type(keys::NoRecInterval, QStringLiteral("-5")); },
         MessageId::NoRecIntervalTooSmall},
        {"autoDel empty", [](F& f) { f.type(keys::AutoDelRecInterval, QString()); },
         MessageId::AutoDelIntervalNotNumeric},
        {"autoDel 29", [](F& f) { f.type(keys::AutoDelRecInterval, QStringLiteral("29")); },
         MessageId::AutoDelIntervalTooSmall},
        {"autoDel 366", [](F& f) { f.type(keys::AutoDelRecInterval, QStringLiteral("366")); },
         MessageId::AutoDelIntervalTooBig},
        {"refresh 007", [](F& f) { f.type(keys::RefreshGroupInterval, QStringLiteral("007")); },
         MessageId::RefreshIntervalNotNumeric},
        {"refresh 19", [](F& f) { f.type(keys::RefreshGroupInterval, QStringLiteral("19")); },
         MessageId::RefreshIntervalTooSmall},
        {"no record path", [](F& f) { f.values.recordPath.clear(); }, MessageId::RecordPathMissing},
        {"no video path", [](F& f) { f.values.videoPath.clear(); }, MessageId::VideoPathMissing},
        {"two faults",
         [](F& f) {
             f.type(keys::NoRecInterval, QStringLiteral("1"));
             f.type(keys::RefreshGroupInterval, QStringLiteral("1"));
         },
         MessageId::NoRecIntervalTooSmall},
    };
    for (const Case& c : cases) {
        // Each case starts from the valid form and breaks only what its change function touches.
        F form = validForm(dir_.path());
        c.change(form);
        EXPECT_EQ(settings_.applyGeneralSettings(form), c.expected) << c.name;
        EXPECT_EQ(bytes(), before) << c.name;
    }
}

// A file where the MP4 folder belongs fails the save after every check has passed, and the INI
// file is still left as it was.
TEST_F(SettingsTest, GeneralSettingsVideoSubFolderFailureWritesNothing) {
    settings_.load({});
    const QByteArray before = bytes();
    GeneralSettingsForm form = validForm(dir_.path());
    ASSERT_TRUE(QDir().mkpath(form.values.videoPath));
    QFile blocker(form.values.videoPath + QStringLiteral("/MP4"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(settings_.applyGeneralSettings(form), MessageId::Mp4DirFailed);
    EXPECT_EQ(bytes(), before);
}

// Setting autoLogin on the form also writes SavePass 1 and keeps the saved password. Wav is
// written as RecordType 0, and a time zone of 40 is written as 12.
TEST_F(SettingsTest, GeneralSettingsSaveWritesFileAndMembers) {
    settings_.load({});
    settings_.saveLogin(QStringLiteral("desk7"), QStringLiteral("secret"), true, false);
    GeneralSettingsForm form = validForm(dir_.path());
    form.autoLogin = true; // implies remembering the password
    form.values.openRecord = true;
    form.values.recordFormat = RecordFormat::Wav;
    form.values.videoDevice = QStringLiteral("cam X");
    form.values.timeZone_h = 40; // not one of the offered choices
    ASSERT_EQ(settings_.applyGeneralSettings(form), MessageId::SettingsSaved);

    EXPECT_EQ(stored(keys::SavePass), QStringLiteral("1"));
    EXPECT_EQ(stored(keys::AutoLogin), QStringLiteral("1"));
    EXPECT_EQ(settings_.loadLogin()->password, QStringLiteral("secret"));
    EXPECT_EQ(stored(keys::RecordType), QStringLiteral("0"));
    EXPECT_EQ(stored(keys::AutoDelRecInterval), QStringLiteral("365"));
    EXPECT_EQ(stored(keys::NoRecInterval), QStringLiteral("2"));
    EXPECT_EQ(stored(keys::TimeZone), QStringLiteral("12"));
    // The save also creates the video sub-folders.
    EXPECT_TRUE(QFileInfo(form.values.videoPath + QStringLiteral("/Snapshot")).isDir());

    const SettingsValues v = settings_.values();
    EXPECT_TRUE(v.openRecord);
    EXPECT_EQ(v.recordFormat, RecordFormat::Wav);
    EXPECT_EQ(v.refreshGroupInterval_s, 20);
    EXPECT_EQ(v.videoDevice, QStringLiteral("cam X"));
    EXPECT_EQ(v.recordPath, form.values.recordPath);

    // Turning "remember password" off drops the stored password.
    form.autoLogin = false;
    form.savePass = false;
    ASSERT_EQ(settings_.applyGeneralSettings(form), MessageId::SettingsSaved);
    EXPECT_EQ(stored(keys::UserPass), QString());
}

// The desk's look and place come back at the next start: the dialog's font size
// and theme, and the window's geometry, which is only remembered (like a
// default, it is not added to a file with unreadable lines).
TEST_F(SettingsTest, TheDesksLookAndPlaceSurviveARestart) {
    settings_.load({});
    GeneralSettingsForm form = validForm(dir_.path());
    form.values.fontSize_pt = 14;
    form.values.darkTheme = true;
    ASSERT_EQ(settings_.applyGeneralSettings(form), MessageId::SettingsSaved);
    // The geometry string is stored as given and read back unchanged by the next Settings.
    settings_.saveWindowGeometry(QStringLiteral("AdnQywADAAA="));

    Settings next(iniPath(), dataDir());
    next.load({});
    const SettingsValues v = next.values();
    EXPECT_EQ(v.fontSize_pt, 14);
    EXPECT_TRUE(v.darkTheme);
    EXPECT_EQ(v.windowGeometry, QStringLiteral("AdnQywADAAA="));

    const QByteArray garbage = "[ProductInfo]\nLanguageType=1\nthis is not a setting\n";
    put(garbage);
    Settings damaged(iniPath(), dataDir());
    damaged.load({});
    damaged.saveWindowGeometry(QStringLiteral("AdnQywADAAA="));
    // The damaged file gets no geometry entry: its bytes stay exactly as written.
    EXPECT_EQ(bytes().toStdString(), garbage.toStdString());
}

// A valid server form. Each address is four ints with -1 for an empty field; the video address
// keeps the form's default, which leaves VideoIPaddr as stored.
ServerSettingsForm serverForm() {
    ServerSettingsForm f;
    f.loginInterval = QStringLiteral("300");
    f.serverAddress = {10, 1, 2, 3};
    f.mapType = MapFamily::Google;
    f.language = Language::English;
    return f;
}

// Refused forms: "3OO" holds letters, four blank fields make an empty address, one blank field or
// a 256 makes it incomplete, and a partly filled video address is refused. None of them sets saved
// or changes the file.
TEST_F(SettingsTest, ServerSettingsChecksWriteNothing) {
    settings_.load({});
    store(keys::VideoIPaddr, QStringLiteral("10.9.9.9"));
    const QByteArray before = bytes();
    using F = ServerSettingsForm;
    struct Case {
        const char* name;
        void (*change)(F&);
        MessageId expected;
    };
    const Case cases[] = {
        {"interval text", [](F& f) { f.loginInterval = QStringLiteral("3OO"); },
         MessageId::LoginIntervalNotNumeric},
        {"blank server",
         [](F& f) {
             f.serverAddress = {-1, -1, -1, -1};
         },
         MessageId::ServerAddressEmpty},
        {"three fields",
         [](F& f) {
             f.serverAddress = {10, 1, 2, -1};
         },
         MessageId::ServerAddressIncomplete},
        {"field 256",
         [](F& f) {
             f.serverAddress = {10, 1, 2, 256};
         },
         MessageId::ServerAddressIncomplete},
        {"video partial",
         [](F& f) {
             f.videoServerAddress = {-1, 1, 2, 3};
         },
         MessageId::VideoServerAddressIncomplete},
    };
    for (const Case& c : cases) {
        F form = serverForm();
        c.change(form);
        const ServerSettingsResult r = settings_.applyServerSettings(form);
        EXPECT_EQ(r.message, c.expected) << c.name;
        EXPECT_FALSE(r.saved);
        EXPECT_EQ(bytes(), before) << c.name;
    }
}

TEST_F(SettingsTest, ServerSettingsSave) {
    settings_.load({});
    store(keys::VideoIPaddr, QStringLiteral("10.9.9.9"));
    ServerSettingsForm form = serverForm();
    // "99" passes the numeric check but lies below 100, so 200 is saved.
    form.loginInterval = QStringLiteral("99");
    // 7 names no map family, so it is saved as "0" and drawn with MapFamily::Baidu.
    form.mapType = static_cast<MapFamily>(7); // none of the maps: the Baidu map
    ServerSettingsResult r = settings_.applyServerSettings(form);
    EXPECT_TRUE(r.saved);
    EXPECT_EQ(r.message, MessageId::ServerSettingsSaved);
    EXPECT_FALSE(r.restartUi); // English already
    EXPECT_EQ(stored(keys::IPaddr), QStringLiteral("10.1.2.3"));
    // The unset video address leaves the stored one alone.
    EXPECT_EQ(stored(keys::VideoIPaddr), QStringLiteral("10.9.9.9"));
    EXPECT_EQ(stored(keys::LoginInterval), QStringLiteral("200"));
    EXPECT_EQ(stored(keys::MapType), QStringLiteral("0")); // Baidu
    EXPECT_EQ(settings_.values().mapType, MapFamily::Baidu);

    form.videoServerAddress = {172, 16, 0, 9};
    // A language change asks for a restart, writes its code, 2, and switches the title.
    form.language = Language::Turkish;
    r = settings_.applyServerSettings(form);
    EXPECT_TRUE(r.restartUi);
    EXPECT_EQ(stored(keys::VideoIPaddr), QStringLiteral("172.16.0.9"));
    EXPECT_EQ(stored(keys::LanguageType), QStringLiteral("2"));
    EXPECT_EQ(settings_.values().title, title(Language::Turkish));
    EXPECT_EQ(settings_.language(), Language::Turkish);
}

// Under Simplified Chinese a server save replaces the title only when it equals another language's
// product title as a whole; the variant sharing the Turkish title's first 8 characters is kept.
TEST_F(SettingsTest, ServerSettingsTurkishTitleMatchesWholeUnderSimplifiedChinese) {
    struct Case {
        QString before;
        QString after;
    };
    const QString tr = title(Language::Turkish);
    const Case cases[] = {
        {tr, title(Language::SimplifiedChinese)},
        {tr.left(8) + QStringLiteral("Merkez"), tr.left(8) + QStringLiteral("Merkez")},
        {title(Language::English), title(Language::SimplifiedChinese)},
    };
    for (const Case& c : cases) {
        QFile::remove(iniPath());
        // A language code that leaves every title alone, so the title is c.before.
        store(keys::LanguageType, QStringLiteral("5"));
        store(keys::TitleName, c.before);
        Settings s(iniPath(), dataDir());
        s.load({});
        ASSERT_EQ(s.values().title, c.before);
        ServerSettingsForm form = serverForm();
        form.language = Language::SimplifiedChinese;
        EXPECT_TRUE(s.applyServerSettings(form).restartUi);
        EXPECT_EQ(s.values().title, c.after) << c.before.toStdString();
        EXPECT_EQ(stored(keys::TitleName), c.after);
    }
}

} // namespace

namespace {

// The process's umask for the life of the object.
struct Umask {
    // The mask in force before construction, put back by the destructor so that later tests see
    // the umask they started with.
    mode_t previous;
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
};

// Returns the permission bits, setuid, setgid and sticky included, or -1 when the path cannot be
// stat'ed.
int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// The configuration file may hold the account's password, and the folders
// hold its recordings and logs: whatever the umask, what the console creates
// is its owner's only, and what exists already keeps its permissions.
TEST(PrivateFiles, WhatTheConsoleCreatesIsItsOwnersOnly) {
    // Under 000 nothing is masked, so only modes the code sets itself can produce the 0600 and
    // 0700 checked below.
    for (const mode_t mask : {mode_t(022), mode_t(000)}) {
        SCOPED_TRACE(mask);
        const Umask umask(mask);
        QTemporaryDir dir;
        // A fresh environment points HOME and the XDG folders into the temporary folder, so the
        // test never touches the user's real folders.
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        // A program folder that is not writable: the files go to the XDG folders.
        const AppLocations at = AppLocations::resolve(dir.filePath(QStringLiteral("no/bin")),
                                                      std::nullopt, env, dir.path());

        Settings settings(at.iniFile, at.dataDir);
        settings.load({});
        ASSERT_TRUE(settings.setupStorage(QStringLiteral("desk7")).isEmpty());

        // The INI file is 0600 under either umask.
        EXPECT_EQ(modeOf(at.iniFile), 0600) << at.iniFile.toStdString();
        // Every folder the console creates, from the config base down to the account and video
        // sub-folders, must be 0700.
        const QString folders[] = {
            QFileInfo(at.iniFile).path(),
            dir.filePath(QStringLiteral("config")),
            at.logDir,
            at.dataDir,
            at.dataDir + QStringLiteral("Users/desk7"),
            at.dataDir + QStringLiteral("PocData/Record"),
            at.dataDir + QStringLiteral("PocData/Video/MP4"),
            at.dataDir + QStringLiteral("PocData/Video/Snapshot"),
        };
        for (const QString& folder : folders) {
            EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
        }

        // A file the operator made readable for others stays so after a write.
        ASSERT_TRUE(QFile::setPermissions(at.iniFile, QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
        settings.saveLogin(QStringLiteral("desk7"), QStringLiteral("1234"), true, false);
        // After saveLogin() rewrites the file, the 0644 set on it beforehand is kept.
        EXPECT_EQ(modeOf(at.iniFile), 0644);
    }
}

// The configuration file as the console leaves it, byte for byte, after the
// start-up loader, the login dialog, the storage set-up and both settings
// dialogs have been through it: from no file, and from hand-edited files with
// missing keys, numbers out of range, flags that are not "0"/"1", an unknown
// map and an unknown language. The expected files were written by the console
// before its keys became one table, so they pin the order of the writes too.
#include "app/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

GeneralSettingsForm generalForm(const QString& root) {
    GeneralSettingsForm f;
    f.values = defaultSettingsValues();
    f.values.recordPath = root + QStringLiteral("/rec");
    f.values.videoPath = root + QStringLiteral("/vid");
    f.autoLogin = true;
    f.values.onlyLocateCurDay = true;
    f.values.exportRecordOne = false;
    f.values.noRecRebootPro = true;
    f.values.recordFormat = RecordFormat::Evr;
    f.type(keys::AutoDelRecInterval, QStringLiteral("30"));
    f.type(keys::NoRecInterval, QStringLiteral("2"));
    f.type(keys::RefreshGroupInterval, QStringLiteral("120"));
    f.values.videoDevice = QStringLiteral("cam B");
    f.values.timeZone_h = 40; // not one of the offered choices
    return f;
}

ServerSettingsForm serverForm() {
    ServerSettingsForm f;
    f.loginInterval = QStringLiteral("99"); // below the range: the default is stored
    f.serverAddress = {10, 1, 2, 3};
    f.mapType = static_cast<MapFamily>(7); // none of the maps: the Baidu map
    f.language = Language::SimplifiedChinese;
    return f;
}

struct Scenario {
    const char* name;
    const char* input; // a file of settings-files/, or nullptr for none
    std::function<void(Settings&, const QString& root)> run;
    const char* expected; // a file of settings-files/
};

TEST(SettingsFile, WrittenBytesMatchTheKnownFiles) {
    const Scenario scenarios[] = {
        {"first start", nullptr,
         [](Settings& s, const QString&) {
             VideoDeviceLists devices;
             devices.cameras = {QStringLiteral("cam A"), QStringLiteral("cam B")};
             devices.players = {QStringLiteral("spk 1"), QStringLiteral("spk 2"),
                                QStringLiteral("spk 3"), QStringLiteral("spk 4"),
                                QStringLiteral("spk 5"), QStringLiteral("spk 6")};
             s.load(devices);
             EXPECT_TRUE(s.loadLogin());
             EXPECT_EQ(s.loginInterval_ms(), 200);
             EXPECT_TRUE(s.setupStorage(QStringLiteral("desk7")).isEmpty());
             s.saveLogin(QStringLiteral("desk7"), QStringLiteral("pässwörd"), true, false);
         },
         "first-start.expected.ini"},
        {"hand-edited, Turkish", "turkish-hand-edited.ini",
         [](Settings& s, const QString&) {
             s.load({});
             const auto login = s.loadLogin();
             ASSERT_TRUE(login);
             EXPECT_EQ(login->serverAddress, QString());
             EXPECT_EQ(login->loginTimeOut_s, 3);
             EXPECT_EQ(s.loginInterval_ms(), 200);
         },
         "turkish-hand-edited.expected.ini"},
        {"unknown language, both dialogs", "unknown-language.ini",
         [](Settings& s, const QString& root) {
             s.load({{QStringLiteral("cam A")}, {QStringLiteral("mic A")}, {}});
             ASSERT_TRUE(s.loadLogin());
             EXPECT_EQ(s.loginInterval_ms(), 200);
             EXPECT_EQ(s.applyGeneralSettings(generalForm(root)), MessageId::SettingsSaved);
             const ServerSettingsResult server = s.applyServerSettings(serverForm());
             EXPECT_TRUE(server.saved);
             EXPECT_TRUE(server.restartUi);
             s.saveLogin(QStringLiteral("desk8"), QStringLiteral("1234"), false, false);
         },
         "unknown-language.expected.ini"},
    };
    const QDir files(QStringLiteral(SETTINGS_FILES_DIR));
    for (const Scenario& c : scenarios) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("Corvane.ini"));
        if (c.input) {
            ASSERT_TRUE(QFile::copy(files.filePath(QString::fromLatin1(c.input)), ini));
        }
        {
            Settings settings(ini, dir.filePath(QStringLiteral("data")) + u'/');
            c.run(settings, dir.path());
        }
        // Folders under the scratch directory are written as "@DIR@".
        QByteArray written = readAll(ini);
        written.replace(dir.path().toUtf8(), "@DIR@");
        EXPECT_EQ(written.toStdString(),
                  readAll(files.filePath(QString::fromLatin1(c.expected))).toStdString());
    }
}

} // namespace

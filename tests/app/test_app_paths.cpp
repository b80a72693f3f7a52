/*
 * Checks how the application's folders are chosen from the program folder, an optional --config
 * argument and an environment passed in as a value. The fixture points HOME and the XDG variables
 * into a temporary folder and can make an unusable program folder out of a regular file.
 * Configuration and log go beside the program while its folder is writable, and otherwise to the
 * XDG config and state folders. Data comes from XDG_DATA_HOME or HOME/.local/share, and resources
 * from beside the program or, failing that, from the installed data folder.
 */
#include "app/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantrel;

namespace {

// Every location below a temporary folder; nothing touches the real home.
class AppPathsTest : public ::testing::Test {
protected:
    // Only the program folder is created up front; the XDG folders are created only by the code
    // under test.
    void SetUp() override {
        QDir().mkpath(program());
        env_.insert(QStringLiteral("HOME"), path("home"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), path("xdg/config"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), path("xdg/data"));
        env_.insert(QStringLiteral("XDG_STATE_HOME"), path("xdg/state"));
    }
    QString path(const char* relative) const {
        return dir_.filePath(QString::fromLatin1(relative));
    }
    QString program() const { return path("opt/vantrel"); }
    // A "folder" that is a regular file: nothing can be created in it, not even
    // by root.
    QString unusableProgramDir() {
        // The QFile closes when it leaves scope, leaving an empty file at the path.
        const QString p = path("opt/vantrel-file");
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return p;
    }

    QTemporaryDir dir_;
    QProcessEnvironment env_;
};

TEST_F(AppPathsTest, ConfigFileLocation) {
    // An absolute override is kept as given; a relative one is made absolute against the current
    // directory.
    EXPECT_EQ(resolveConfigPath(program(), std::nullopt, env_),
              program() + QStringLiteral("/Corvane.ini"));
    EXPECT_EQ(resolveConfigPath(program(), path("elsewhere/my.ini"), env_),
              path("elsewhere/my.ini"));
    EXPECT_EQ(resolveConfigPath(program(), QStringLiteral("rel.ini"), env_),
              QDir::current().absoluteFilePath(QStringLiteral("rel.ini")));

    const QString readOnly = unusableProgramDir();
    const QString xdg = path("xdg/config/vantrel/Corvane.ini");
    EXPECT_EQ(resolveConfigPath(readOnly, std::nullopt, env_), xdg);
    // Falling back also creates the folder that will hold the file.
    EXPECT_TRUE(QFileInfo(QFileInfo(xdg).path()).isDir());

    // Without XDG_CONFIG_HOME (or with a relative one) HOME/.config is used.
    for (const char* value : {"", "relative/config"}) {
        QProcessEnvironment env = env_;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromLatin1(value));
        EXPECT_EQ(resolveConfigPath(readOnly, std::nullopt, env),
                  path("home/.config/vantrel/Corvane.ini"));
    }
}

TEST_F(AppPathsTest, ConfigOverrideArgument) {
    struct Case {
        QStringList args;
        std::optional<QString> expected;
    };
    // Both --config forms are read; a trailing --config with no value gives no override.
    const Case cases[] = {
        {{QStringLiteral("vantrel")}, std::nullopt},
        {{QStringLiteral("vantrel"), QStringLiteral("--config"), QStringLiteral("/a/b.ini")},
         QStringLiteral("/a/b.ini")},
        {{QStringLiteral("vantrel"), QStringLiteral("--config=/c.ini")}, QStringLiteral("/c.ini")},
        {{QStringLiteral("vantrel"), QStringLiteral("--config")}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(configOverride(c.args), c.expected) << c.args.join(u' ').toStdString();
    }
}

TEST_F(AppPathsTest, DataAndLogFolders) {
    // Folders come back with a trailing slash; with neither XDG_DATA_HOME nor HOME there is no
    // data folder and the result is empty.
    EXPECT_EQ(dataDirectory(env_), path("xdg/data/vantrel/"));
    QProcessEnvironment noXdg = env_;
    noXdg.remove(QStringLiteral("XDG_DATA_HOME"));
    EXPECT_EQ(dataDirectory(noXdg), path("home/.local/share/vantrel/"));
    QProcessEnvironment nothing;
    EXPECT_EQ(dataDirectory(nothing), QString());

    EXPECT_EQ(logDirectory(program(), env_), program() + u'/');
    const QString readOnly = unusableProgramDir();
    EXPECT_EQ(logDirectory(readOnly, env_), path("xdg/state/vantrel/"));
    EXPECT_TRUE(QFileInfo(path("xdg/state/vantrel")).isDir());
    // With no environment and no usable program folder there is nowhere to log, so the result is
    // empty.
    EXPECT_EQ(logDirectory(readOnly, nothing), QString());
}

TEST_F(AppPathsTest, ReadOnlyProgramFolderFallsBackToXdg) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not bind root";
    }
    // Read and execute only, so nothing can be written in the program folder; write is given back
    // right after resolving so the temporary folder can be removed.
    ASSERT_TRUE(QFile::setPermissions(program(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const AppLocations at = AppLocations::resolve(program(), std::nullopt, env_, path("cwd"));
    QFile::setPermissions(program(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(at.iniFile, path("xdg/config/vantrel/Corvane.ini"));
    EXPECT_EQ(at.logDir, path("xdg/state/vantrel/"));
}

TEST_F(AppPathsTest, ResolveAll) {
    const AppLocations at = AppLocations::resolve(program(), std::nullopt, env_, path("cwd"));
    EXPECT_EQ(at.programDir, program() + u'/');
    EXPECT_EQ(at.iniFile, program() + QStringLiteral("/Corvane.ini"));
    EXPECT_EQ(at.dataDir, path("xdg/data/vantrel/"));
    EXPECT_EQ(at.logDir, program() + u'/');
    // logRetryDir is the given working folder with a trailing slash.
    EXPECT_EQ(at.logRetryDir, path("cwd") + u'/');
    // Probing for writability leaves nothing behind.
    EXPECT_EQ(QDir(program()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// Resources are looked for beside the program first (a build tree, a portable
// folder), then in the installed data folder; an installed program keeps its
// configuration and log with the user, never in the system's bin/.
TEST_F(AppPathsTest, ResourcesBesideTheProgramThenInstalled) {
    // The installed folder is found relative to the program, whatever the prefix.
    const QString a = path("a/bin"), b = path("deep/er/b/bin");
    // Two prefixes of different depth give the same relative path to the installed folder.
    EXPECT_EQ(QDir(a).relativeFilePath(installedDataDirectory(a)),
              QDir(b).relativeFilePath(installedDataDirectory(b)));

    struct Case {
        const char* name;
        bool beside;
        bool installed;
        bool expectInstalled; // resources come from the installed folder
    };
    // A sound folder marks resources beside the program, and a map folder in the installed folder
    // marks an installation; with neither, the program folder is used.
    const Case cases[] = {
        {"build tree or portable folder", true, false, false},
        {"both: beside wins", true, true, false},
        {"installed program", false, true, true},
        {"nothing anywhere", false, false, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString bin = root.filePath(QStringLiteral("usr/bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        const QString installed = installedDataDirectory(bin);
        if (c.beside) {
            ASSERT_TRUE(QDir().mkpath(bin + QStringLiteral("/sound")));
        }
        if (c.installed) {
            // installed already ends with a separator, so map is appended directly.
            ASSERT_TRUE(QDir().mkpath(installed + QStringLiteral("map")));
        }

        const AppLocations at = AppLocations::resolve(bin, std::nullopt, env_, path("cwd"));
        EXPECT_EQ(at.resourceDir, c.expectInstalled ? installed : bin + u'/') << c.name;
        EXPECT_EQ(at.filesBeside, !c.expectInstalled) << c.name;
        EXPECT_EQ(at.iniFile, c.expectInstalled ? path("xdg/config/vantrel/Corvane.ini")
                                                : bin + QStringLiteral("/Corvane.ini"))
            << c.name;
        EXPECT_EQ(at.logDir, c.expectInstalled ? path("xdg/state/vantrel/") : bin + u'/') << c.name;
        // No probe or configuration file is left in bin.
        EXPECT_EQ(QDir(bin).entryList(QDir::Files | QDir::Hidden), QStringList()) << c.name;
    }
}

} // namespace

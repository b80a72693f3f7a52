/*
 * Works out where the console reads and writes its files from the program folder, the process
 * environment, the command line and the current folder. A writable program folder that holds
 * resources, or that has no installed data folder beside it, keeps configuration and log there;
 * otherwise they go under the XDG base folders derived from the environment or HOME.
 * AppLocations::resolve gathers every result in one pass for start-up.
 */
#include "app/AppPaths.h"

#include "app/PrivatePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace vantrel {
namespace {

QString withSlash(QString dir) {
    // An empty folder stays empty rather than becoming "/", so callers can still test for
    // "unknown".
    if (!dir.isEmpty() && !dir.endsWith(u'/')) {
        dir += u'/';
    }
    return dir;
}

// An XDG variable counts only when it is an absolute path; otherwise the
// fallback below HOME applies.
QString xdgHome(const QProcessEnvironment& env, const char* variable, const char* fallback) {
    const QString value = env.value(QString::fromLatin1(variable));
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return withSlash(QDir::cleanPath(value));
    }
    const QString home = env.value(QStringLiteral("HOME"));
    // Example: XDG_CONFIG_HOME unset and HOME=/home/a gives "/home/a/.config/"; a relative HOME
    // yields empty.
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
        return {};
    }
    return withSlash(QDir::cleanPath(home + u'/' + QString::fromLatin1(fallback)));
}

bool holdsResources(const QString& dir) {
    // Any one of the three folders is enough.
    for (const char* folder : {"sound", "pic", "map"}) {
        if (QFileInfo(dir + QString::fromLatin1(folder)).isDir()) {
            return true;
        }
    }
    return false;
}

} // namespace

QString xdgConfigHome(const QProcessEnvironment& env) {
    return xdgHome(env, "XDG_CONFIG_HOME", ".config");
}

QString xdgDataHome(const QProcessEnvironment& env) {
    return xdgHome(env, "XDG_DATA_HOME", ".local/share");
}

QString xdgStateHome(const QProcessEnvironment& env) {
    return xdgHome(env, "XDG_STATE_HOME", ".local/state");
}

bool isWritableDirectory(const QString& dir) {
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        return false;
    }
    // The six X's are replaced by a unique name; the probe file is removed when it goes out of
    // scope.
    QTemporaryFile probe(withSlash(dir) + QStringLiteral(".vantrel-probe-XXXXXX"));
    return probe.open();
}

QString installedDataDirectory(const QString& programDir) {
    return withSlash(
        QDir::cleanPath(withSlash(programDir) + QStringLiteral(VANTREL_DATA_FROM_BIN)));
}

QString resourceDirectory(const QString& programDir) {
    const QString beside = withSlash(programDir);
    if (holdsResources(beside)) {
        return beside;
    }
    const QString installed = installedDataDirectory(programDir);
    // When neither holds resources, the program folder is still returned.
    return QFileInfo(installed).isDir() ? installed : beside;
}

bool keepsFilesBeside(const QString& programDir) {
    if (!isWritableDirectory(programDir)) {
        return false;
    }
    return holdsResources(withSlash(programDir)) ||
           !QFileInfo(installedDataDirectory(programDir)).isDir();
}

std::optional<QString> configOverride(const QStringList& arguments) {
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // A trailing "--config" with no value is skipped; the first usable occurrence wins.
        if (arg == u"--config" && i + 1 < arguments.size()) {
            return arguments.at(i + 1);
        }
        if (arg.startsWith(u"--config=")) {
            // 9 is the length of "--config="; an empty value is treated as not given by
            // resolveConfigPath.
            return arg.mid(9);
        }
    }
    return std::nullopt;
}

QString resolveConfigPath(const QString& programDir, const std::optional<QString>& overridePath,
                          const QProcessEnvironment& env) {
    if (overridePath && !overridePath->isEmpty()) {
        // A relative override is resolved against the current folder.
        return QFileInfo(*overridePath).absoluteFilePath();
    }
    if (keepsFilesBeside(programDir)) {
        return withSlash(programDir) + QString::fromLatin1(kIniFileName);
    }
    const QString config = xdgConfigHome(env);
    if (config.isEmpty()) {
        // Without XDG_CONFIG_HOME or HOME, the program folder is used even when it is not
        // writable.
        return withSlash(programDir) + QString::fromLatin1(kIniFileName);
    }
    const QString dir = config + QStringLiteral("vantrel/");
    makePrivatePath(dir);
    return dir + QString::fromLatin1(kIniFileName);
}

QString dataDirectory(const QProcessEnvironment& env) {
    const QString data = xdgDataHome(env);
    return data.isEmpty() ? QString() : data + QStringLiteral("vantrel/");
}

QString logDirectory(const QString& programDir, const QProcessEnvironment& env) {
    if (keepsFilesBeside(programDir)) {
        return withSlash(programDir);
    }
    const QString state = xdgStateHome(env);
    if (state.isEmpty()) {
        return {};
    }
    const QString dir = state + QStringLiteral("vantrel/");
    makePrivatePath(dir);
    return dir;
}

AppLocations AppLocations::resolve(const QString& programDir,
                                   const std::optional<QString>& overrideIni,
                                   const QProcessEnvironment& env, const QString& currentDir) {
    AppLocations out;
    out.programDir = withSlash(programDir);
    out.iniFile = resolveConfigPath(programDir, overrideIni, env);
    out.dataDir = dataDirectory(env);
    out.logDir = logDirectory(programDir, env);
    // The current folder is where DiagnosticLog tries numbered names when logDir fails.
    out.logRetryDir = withSlash(currentDir);
    out.resourceDir = resourceDirectory(programDir);
    out.filesBeside = keepsFilesBeside(programDir);
    return out;
}

} // namespace vantrel

// Where the console keeps its files on Linux: the configuration file, the
// user's data (recordings, video, per-account folders), the diagnostic log and
// the read-only resources (sounds, pictures, map pages) it ships with.
// Every function takes the environment and directories it depends on, so that
// tests can point them at temporary folders.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel {

inline constexpr const char* kIniFileName = "Corvane.ini";

// Folder names end with "/"; an empty result means the location could not be
// determined (no XDG variable and no HOME).
QString xdgConfigHome(const QProcessEnvironment& env);
QString xdgDataHome(const QProcessEnvironment& env);
QString xdgStateHome(const QProcessEnvironment& env);

// True when a file can be created in the folder (tried, not guessed from
// permission bits, which say nothing for root or read-only mounts).
bool isWritableDirectory(const QString& dir);

// The installed data folder as seen from the program's folder (the install
// layout's share/vantrel/ relative to its bin/), whether or not it exists.
// Relative, so that a tree installed under DESTDIR or another prefix finds
// its own data. Ends with "/".
QString installedDataDirectory(const QString& programDir);

// The folder holding "sound/", "pic/" and "map/": the program's own folder
// when they are there (a build tree, a portable folder), else the installed
// data folder when it exists, else the program's folder. Ends with "/".
QString resourceDirectory(const QString& programDir);

// True when the program keeps its configuration, log and fence database
// beside itself: its folder is writable and it is not an installed program
// (one whose resources live in the installed data folder; writing into a
// system bin/ would leave files that no package owns).
bool keepsFilesBeside(const QString& programDir);

// The value of "--config PATH" or "--config=PATH", when given.
std::optional<QString> configOverride(const QStringList& arguments);

// The INI file: the override when given; else beside the program when it
// keepsFilesBeside(); else $XDG_CONFIG_HOME/vantrel/Corvane.ini.
QString resolveConfigPath(const QString& programDir, const std::optional<QString>& overridePath,
                          const QProcessEnvironment& env);

// $XDG_DATA_HOME/vantrel/: holds "PocData/Record", "PocData/Video" and
// "Users/<account>".
QString dataDirectory(const QProcessEnvironment& env);

// The log folder: the program's folder when it keepsFilesBeside(), else
// $XDG_STATE_HOME/vantrel/ (created when missing). Empty when neither serves.
QString logDirectory(const QString& programDir, const QProcessEnvironment& env);

// Everything resolved at once, as start-up needs it.
struct AppLocations {
    QString programDir;       // ends with "/"
    QString iniFile;          // full path of Corvane.ini
    QString dataDir;          // ends with "/", may be empty
    QString logDir;           // ends with "/", may be empty
    QString logRetryDir;      // ends with "/": the process's current folder
    QString resourceDir;      // ends with "/": holds "sound/", "pic/" and "map/"
    bool filesBeside = false; // keepsFilesBeside(programDir)

    static AppLocations resolve(const QString& programDir,
                                const std::optional<QString>& overrideIni,
                                const QProcessEnvironment& env, const QString& currentDir);
};

} // namespace vantrel

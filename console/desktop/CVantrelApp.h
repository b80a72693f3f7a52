// The console program: single instance, configuration, log, then the loop of
// the login dialog and the main window (the login dialog is built again after
// a language change), the closing log lines and the restart the no-recording
// watchdog may ask for.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel {

// The lock file that keeps a second console from starting: the value of
// VANTREL_INSTANCE_LOCK when set, else "vantrel-console-<uid>.lock" in the
// runtime (or temporary) folder.
QString instanceLockPath();

// "Version : a.b.c.d" of this build.
QString versionText();

class CVantrelApp {
public:
    // Runs the whole console; returns the process exit code.
    int run(const QStringList& arguments);
};

} // namespace vantrel

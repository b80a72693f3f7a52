// vantrel: the desktop dispatch console.
#include "desktop/CVantrelApp.h"
#include "desktop/CrashHandler.h"
#include "views/map/MapTileScheme.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char** argv) {
    // Installed first, so that a crash during start-up is reported too.
    vantrel::installCrashHandler(true);
    vantrel::registerMapTileScheme(); // before the application object
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrel"));
    // Closing the last window does not end the event loop by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Dispatch console for push-to-talk over cellular radio: log in to a PoC "
                       "server, talk to groups, record every burst, raise every alarm."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("config"),
                      QStringLiteral("Read and write the settings in this file instead of "
                                     "Corvane.ini beside the program or in "
                                     "$XDG_CONFIG_HOME/vantrel/."),
                      QStringLiteral("path")});
    // Handles --help by printing it and exiting, and stops on an unknown option; the config value
    // itself is not read here.
    parser.process(app);
    vantrel::CVantrelApp console;
    // run() gets the full argument list, options included.
    return console.run(QApplication::arguments());
}

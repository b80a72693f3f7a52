// vantrel: the desktop dispatch console.
#include "desktop/CVantrelApp.h"
#include "desktop/CrashHandler.h"

#include <QApplication>

int main(int argc, char** argv) {
    vantrel::installCrashHandler(true);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    vantrel::CVantrelApp console;
    return console.run(QApplication::arguments());
}

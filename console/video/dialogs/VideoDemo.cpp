// vantrel-video: the video dialog on its own, for demonstrations against a
// video server (pocsim serves one on port 8086): call a terminal by id, and
// take the terminals' calls with the prompt.
#include "CDlgVideo.h"
#include "video/calls/VideoStartup.h"

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

using namespace vantrel;
using namespace vantrel::video;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-video"));
    QCommandLineParser parser;
    parser.addHelpOption();
    // The save option has no default, so isSet() below tells whether recording was asked for; the
    // other three options fall back to their defaults when absent.
    parser.addOptions({
        {QStringLiteral("server"), QStringLiteral("Video server address."), QStringLiteral("ipv4"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("user"), QStringLiteral("Own user id."), QStringLiteral("id"),
         QStringLiteral("1001")},
        {QStringLiteral("name"), QStringLiteral("Own display name."), QStringLiteral("name"),
         QStringLiteral("Dispatcher")},
        {QStringLiteral("save"),
         QStringLiteral("Record calls as MP4 into this folder's MP4 folder."),
         QStringLiteral("folder")},
    });
    parser.process(app);

    VoipLibraryApi api;
    CDlgVideo dialog(api, Language::English);
    VideoStartConfig config;
    // The start configuration is marked as present even though every value below comes from the
    // command line, and the PoC address simply reuses the video server's.
    config.iniExists = true;
    config.videoIpAddress = parser.value(QStringLiteral("server"));
    config.pocIpAddress = config.videoIpAddress;
    config.userId = parser.value(QStringLiteral("user"));
    config.userName = parser.value(QStringLiteral("name"));
    config.saveVideo = parser.isSet(QStringLiteral("save"));
    config.videoPath = parser.value(QStringLiteral("save"));
    // The controller receives the save flag directly, as well as through the config passed to
    // startVideoLibrary.
    dialog.controller().setSaveVideo(config.saveVideo);
    startVideoLibrary(*voip::VOIP::GetInstance(), config, &dialog.controller());

    // A stand-in for the main window's member menu.
    QWidget menu;
    menu.setWindowTitle(QStringLiteral("Members"));
    auto* row = new QHBoxLayout(&menu);
    auto* peer = new QLineEdit(QStringLiteral("2001"), &menu);
    auto* type = new QComboBox(&menu);
    const std::pair<int, MessageId> commands[] = {
        {kMenuVideoCall, MessageId::MenuVideoCall},
        {kMenuVoiceCall, MessageId::MenuVoiceCall},
        {kMenuVideoTransfer, MessageId::MenuVideoTransfer},
        {kMenuVideoMonitor, MessageId::MenuVideoMonitor},
        {kMenuVideoNoHint, MessageId::MenuVideoNoHint},
    };
    // Each combo item carries its menu command as item data, which the Call button reads back with
    // currentData().
    for (const auto& [command, label] : commands) {
        type->addItem(text(label, Language::English), command);
    }
    auto* call = new QPushButton(QStringLiteral("Call"), &menu);
    QObject::connect(call, &QPushButton::clicked, &dialog, [&] {
        // The typed id, trimmed, serves as both the peer and the display name, since the row has
        // no separate name field.
        dialog.callFromMenu(type->currentData().toInt(), peer->text().trimmed(),
                            peer->text().trimmed());
    });
    row->addWidget(peer);
    row->addWidget(type);
    row->addWidget(call);
    menu.show();
    dialog.resize(900, 600);
    dialog.show();
    const int rc = QApplication::exec();
    // The library is released after the event loop returns and before the dialog is destroyed at
    // the end of main.
    voip::VOIP::GetInstance()->Release();
    return rc;
}

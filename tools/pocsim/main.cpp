// pocsim: a simulated PoC server for the console's tests and demos.
// Prints "ready tcp=<port> udp=<port> control=<port>" on stdout once it serves;
// control answers follow on stdout, the event log goes to stderr.
#include "Control.h"
#include "Life.h"
#include "Log.h"
#include "Scenario.h"
#include "Server.h"
#include "app/AppPaths.h"
#ifdef POCSIM_VIDEO
#include "VideoServer.h"
#endif

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

using namespace vantrel::pocsim;

namespace {

// Reads a named option as a port. Text that isn't an unsigned number, or a value above 65535 such
// as "70000", gives nullopt. "0" passes and means any free port, as the option help says.
std::optional<quint16> portOption(const QCommandLineParser& p, const QString& name) {
    bool ok = false;
    const uint value = p.value(name).toUInt(&ok);
    return ok && value <= 65535 ? std::optional<quint16>(static_cast<quint16>(value))
                                : std::nullopt;
}

// Reports on stderr with a "pocsim:" prefix and gives exit status 2. main returns this value at
// once, so every startup failure exits with 2 before the ready line is ever printed.
int fail(const QString& message) {
    std::fprintf(stderr, "pocsim: %s\n", message.toUtf8().constData());
    return 2;
}

// The demo scenario: the installed one when this program is installed, else
// the one in the source tree it was built from.
QString defaultScenario() {
    // This runs while the options are being declared, before parsing. So the file check happens
    // even when --scenario is given, and it needs the QCoreApplication to exist already.
    const QString installed =
        vantrel::installedDataDirectory(QCoreApplication::applicationDirPath()) +
        QStringLiteral("pocsim/demo.json");
    return QFileInfo::exists(installed) ? installed : QStringLiteral(POCSIM_DEFAULT_SCENARIO);
}

} // namespace

// Startup order: check every option, load the scenario and field settings, start the server, and
// only then set up control, video and life mode. The ready line comes last, so a reader that sees
// it can connect to every port it names.
int main(int argc, char** argv) {
    // A reader of stdout that goes away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // This must come before the options list: defaultScenario() asks for the application
    // directory, which needs the application object.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pocsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated PoC server (signalling and voice)"));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("address"), QStringLiteral("IPv4 address to serve on."),
         QStringLiteral("ipv4"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("tcp-port"), QStringLiteral("Signalling port (0: any free one)."),
         QStringLiteral("port"), QStringLiteral("2074")},
        {QStringLiteral("udp-port"), QStringLiteral("Voice port (0: any free one)."),
         QStringLiteral("port"), QStringLiteral("2075")},
        {QStringLiteral("scenario"), QStringLiteral("Scenario file (JSON)."),
         QStringLiteral("file"), defaultScenario()},
        {QStringLiteral("control-port"),
         QStringLiteral("Also take control commands on this loopback TCP port (0: any free one)."),
         QStringLiteral("port")},
        {QStringLiteral("no-stdin"), QStringLiteral("Do not read control commands from stdin.")},
        {QStringLiteral("exit-on-stdin-eof"), QStringLiteral("Quit when stdin closes.")},
        {QStringLiteral("life"),
         QStringLiteral("Life mode: terminals come and go, move, talk and raise alarms.")},
        {QStringLiteral("life-speed"), QStringLiteral("Life mode runs this many times faster."),
         QStringLiteral("factor"), QStringLiteral("1")},
        {QStringLiteral("video-record"),
         QStringLiteral("Record what consoles send to the terminals in video and voice calls "
                        "into this folder."),
         QStringLiteral("folder")},
        {QStringLiteral("video-port"),
         QStringLiteral("Video server port (0: any free one, \"off\": no video server)."),
         QStringLiteral("port"), QStringLiteral("8086")},
        {QStringLiteral("seed"),
         QStringLiteral("Seed of the life mode's and field mode's randomness."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("field"),
         QStringLiteral("Field mode profile for every console: \"mild\" (a realistic, harmless "
                        "network) or \"off\"; the scenario's \"field\" key comes on top."),
         QStringLiteral("profile"), QStringLiteral("off")},
    });
    // process() handles --help itself and ends the program on unknown or malformed options.
    parser.process(app);

    PocServer::Options options;
    // setAddress also accepts IPv6 text such as "::1", so the protocol test is what limits the
    // server to IPv4.
    if (!options.address.setAddress(parser.value(QStringLiteral("address"))) ||
        options.address.protocol() != QAbstractSocket::IPv4Protocol) {
        return fail(QStringLiteral("--address needs an IPv4 address"));
    }
    const auto tcpPort = portOption(parser, QStringLiteral("tcp-port"));
    const auto udpPort = portOption(parser, QStringLiteral("udp-port"));
    if (!tcpPort || !udpPort) {
        return fail(QStringLiteral("ports must be numbers from 0 to 65535"));
    }
    options.tcpPort = *tcpPort;
    options.udpPort = *udpPort;
    bool speedOk = false;
    const int lifeSpeed = parser.value(QStringLiteral("life-speed")).toInt(&speedOk);
    bool seedOk = false;
    const quint32 seed = parser.value(QStringLiteral("seed")).toUInt(&seedOk);
    // Both values are checked even without --life. The speed must lie in 1 to 1000, so "0" or
    // "5000" fails, and the seed must parse as an unsigned number.
    if (!speedOk || lifeSpeed < 1 || lifeSpeed > 1000 || !seedOk) {
        return fail(QStringLiteral("--life-speed needs 1 to 1000 and --seed a number"));
    }

    options.seed = seed;
    const QString fieldProfile = parser.value(QStringLiteral("field"));
    // Only the exact, case-sensitive words "off" and "mild" are accepted.
    if (fieldProfile != QLatin1String("off") && fieldProfile != QLatin1String("mild")) {
        return fail(QStringLiteral("--field needs mild or off"));
    }

    QString error;
    const QString scenarioPath = parser.value(QStringLiteral("scenario"));
    auto scenario = loadScenario(scenarioPath, error);
    if (!scenario) {
        return fail(error);
    }
    // The command-line profile fills profile 0 as the base. loadFieldSettings then applies the
    // scenario file's "field" key on top of it. The same error string serves both loaders.
    FieldSettings base;
    if (fieldProfile == QLatin1String("mild")) {
        base.profile(0) = FieldSettings::mild();
    }
    auto field = loadFieldSettings(scenarioPath, error, std::move(base));
    if (!field) {
        return fail(error);
    }
    // The description is taken now because the settings are moved into the server on the next
    // lines, and *field is not used again after that.
    const QString fieldText = field->describe();

    PocServer server(std::move(*scenario), options);
    server.setField(std::move(*field));
    // The field mode is logged only when it is active.
    if (fieldText != QLatin1String("off")) {
        logEvent(QStringLiteral("field mode: %1").arg(fieldText));
    }
    // The field settings are already handed over, so the server starts serving with them in place.
    if (!server.start(error)) {
        return fail(error);
    }

    ControlChannel control(server);
    // Quitting leaves the event loop, so main returns from exec() and the objects on its stack are
    // destroyed.
    QObject::connect(&control, &ControlChannel::quitRequested, &app, [] {
        logEvent(QStringLiteral("quit"));
        QCoreApplication::quit();
    });
#ifdef POCSIM_VIDEO
    VideoServer video(server);
    video.setRecordFolder(parser.value(QStringLiteral("video-record")));
    // A dispatcher trying the demo hears the round trip of a voice call.
    video.setEcho(parser.isSet(QStringLiteral("life")));
    if (fieldProfile == QLatin1String("mild")) {
        // Applies only to the video server's media and follows the same "mild" switch as the
        // consoles' field profile.
        video.setImpairment({0.02, 40}); // the terminals' media: 2 % loss, 40 ms jitter
    }
    // "off" is tested before parsing, because portOption would reject it as a number.
    if (parser.value(QStringLiteral("video-port")) != QLatin1String("off")) {
        const auto videoPort = portOption(parser, QStringLiteral("video-port"));
        if (!videoPort) {
            return fail(QStringLiteral("--video-port must be a number from 0 to 65535 or off"));
        }
        // Signalling and voice do not depend on it: a taken port only costs the video side.
        if (video.listen(options.address, *videoPort, error)) {
            // The lambda holds video by reference. This is sound only because video lives on
            // main's stack until exec() returns.
            control.setVideoCommands(
                [&video](const QStringList& words) { return video.command(words); });
            logEvent(QStringLiteral("video on tcp %1:%2")
                         .arg(options.address.toString())
                         .arg(video.port()));
        } else {
            logEvent(QStringLiteral("no video server: %1").arg(error));
        }
    }
#endif
    // The control port is opened only when --control-port is given.
    if (parser.isSet(QStringLiteral("control-port"))) {
        const auto controlPort = portOption(parser, QStringLiteral("control-port"));
        if (!controlPort) {
            return fail(QStringLiteral("--control-port must be a number from 0 to 65535"));
        }
        // Control stays on loopback: on the server's own address when that is one.
        const QHostAddress controlAddress =
            options.address.isLoopback() ? options.address : QHostAddress(QHostAddress::LocalHost);
        // Unlike the video server, a control port that cannot be bound ends the program.
        if (!control.listen(controlAddress, *controlPort, error)) {
            return fail(error);
        }
        logEvent(QStringLiteral("control on tcp %1:%2")
                     .arg(controlAddress.toString())
                     .arg(control.port()));
    }
    if (!parser.isSet(QStringLiteral("no-stdin"))) {
        // With --exit-on-stdin-eof, a closed stdin also ends the program. Without it, stdin
        // closing leaves the server running.
        control.readStdin(parser.isSet(QStringLiteral("exit-on-stdin-eof")));
    }

    // Life mode is always built but only started with --life. It shares the seed that also drives
    // field mode.
    LifeMode life(server, seed, lifeSpeed);
#ifdef POCSIM_VIDEO
    // Video calls from life mode are wired only when video.port() is nonzero, which follows a
    // successful listen.
    if (video.port() != 0) {
        life.setVideoCalls([&video](uint32_t terminalId) {
            return video.terminalCalls(terminalId, 1, 0); // a video call with a prompt
        });
    }
#endif
    if (parser.isSet(QStringLiteral("life"))) {
        life.start();
        logEvent(QStringLiteral("life mode on (speed %1, seed %2)").arg(lifeSpeed).arg(seed));
    }

    // Without --control-port this still prints whatever control.port() reports. The flush matters
    // because stdout to a pipe is buffered, and a waiting reader would otherwise never see the
    // line.
    std::printf("ready tcp=%u udp=%u control=%u\n", server.tcpPort(), server.udpPort(),
                control.port());
    std::fflush(stdout);
    // Runs until a quit request. Its result becomes the exit status.
    return QCoreApplication::exec();
}

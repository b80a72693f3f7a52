/*
 * Runs a line-based text control channel for the simulator. Lines arrive from stdin and from up to
 * eight TCP clients, are cut by LineSplitter, executed against the PocServer, and answered with
 * "ok", "error ...", or a data line. stdin uses the member splitter and each socket its own shared
 * one, so partial lines from different sources never mix. Mute, field, drop-reply and login-extras
 * commands go to the server whole, video commands go to an optional callback, and quit is
 * signalled only after its answer. readStdin and listen each enable one source, alone or together.
 */
#include "Control.h"

#include "Log.h"
#include "Server.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace vantrel::pocsim {

namespace {

constexpr int kMaxControlClients = 8;

const QString kHelp = QStringLiteral(
    "ok talk <id> <seconds> [<file.evr>] | sos <id> | mandown <id> | stop <id> | "
    "broadcast <id> <type> [<text>] | drop [<user id>] | refuse on|off | "
    "mute on|off|<seconds> [user=<id>] | field [udp ...|tcp ...|overtake <ms>|mild|off] "
    "[user=<id>] | drop-reply <kind> [<count>] [user=<id>] | "
    "login-extras <sos,mandown,floor,tempcall>|off [from=<id>] [user=<id>] | "
    "away <seconds> | online <id> | offline <id> | clients | "
    "vcall <id> <type 1-6> [<console id>] | vhangup <id> | video | "
    "vfield <loss %> <jitter ms> | voutage <ms> | quit");

// An id must be positive. "0", negatives and non-numbers all give no id, which leaves 0 free to
// mean "none" in drop.
std::optional<uint32_t> parseId(const QString& text) {
    bool ok = false;
    const uint32_t value = text.toUInt(&ok);
    return ok && value > 0 ? std::optional<uint32_t>(value) : std::nullopt;
}

// Unlike parseId, this accepts zero and negative values; each command decides which values are
// valid.
std::optional<int> parseInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// The match is case-sensitive: only lowercase "on" and "off" are recognised.
std::optional<bool> parseSwitch(const QString& text) {
    if (text == QLatin1String("on")) {
        return true;
    }
    if (text == QLatin1String("off")) {
        return false;
    }
    return std::nullopt;
}

// The text after the first n words of a line, for arguments that may hold spaces.
QString restAfter(const QString& line, int words) {
    qsizetype i = 0;
    for (int w = 0; w < words; ++w) {
        while (i < line.size() && line[i].isSpace()) {
            ++i;
        }
        while (i < line.size() && !line[i].isSpace()) {
            ++i;
        }
    }
    return line.mid(i).trimmed();
}

// An empty error means success, so each handler wraps either {} or the server call's returned
// string, where a non-empty string reports a failure.
QString result(const QString& error) {
    return error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error ") + error;
}

} // namespace

// Keeps the unterminated tail in pending_ across calls and hands each complete line to onLine.
// Lines are trimmed, which also drops a trailing carriage return, and a line longer than
// kMaxControlLine bytes is reported as nullopt instead.
void LineSplitter::feed(const QByteArray& data,
                        const std::function<void(std::optional<QString>)>& onLine) {
    pending_.append(data);
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // overlong_ records that the start of this line was already thrown away. Its tail is
        // therefore reported once as overlong instead of being run as a command.
        if (overlong_ || line.size() > kMaxControlLine) {
            overlong_ = false;
            onLine(std::nullopt);
        } else {
            onLine(QString::fromUtf8(line).trimmed());
        }
    }
    // Without a newline, pending_ would keep growing; clearing it holds each source to about
    // kMaxControlLine buffered bytes.
    if (pending_.size() > kMaxControlLine) {
        overlong_ = true;
        pending_.clear();
    }
}

ControlChannel::ControlChannel(PocServer& server, QObject* parent)
    : QObject(parent), server_(server) {}

// Returns the answer to one line. An empty answer means nothing is sent back, which is how blank
// lines and lines starting with '#' are ignored.
QString ControlChannel::execute(const QString& line) {
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
        return {};
    }
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Only the command word is lowercased; arguments keep their case.
    const QString cmd = words[0].toLower();
    const qsizetype args = words.size() - 1;
    // The first argument is parsed as an id for every command, so each handler only has to check
    // it, and needId supplies the shared error text.
    const auto id = args >= 1 ? parseId(words[1]) : std::nullopt;
    auto needId = [&]() -> QString {
        return id ? QString() : QStringLiteral("%1 needs a terminal id").arg(cmd);
    };

    if (cmd == QLatin1String("help")) {
        return kHelp;
    }
    if (cmd == QLatin1String("talk")) {
        // Seconds may be zero or negative here, and the server call decides whether that is valid.
        // Without a file argument the path is empty.
        const auto seconds = args >= 2 ? parseInt(words[2]) : std::nullopt;
        if (!id || !seconds) {
            return result(QStringLiteral("usage: talk <id> <seconds> [<file.evr>]"));
        }
        return result(server_.talk(*id, *seconds, restAfter(line, 3)));
    }
    if (cmd == QLatin1String("sos") || cmd == QLatin1String("mandown") ||
        cmd == QLatin1String("stop")) {
        // These commands take exactly the id, so any extra word is an error.
        if (!id || args != 1) {
            return result(needId());
        }
        return result(cmd == QLatin1String("sos")       ? server_.raiseSos(*id)
                      : cmd == QLatin1String("mandown") ? server_.raiseManDown(*id)
                                                        : server_.stopAlarm(*id));
    }
    if (cmd == QLatin1String("broadcast")) {
        const auto type = args >= 2 ? parseInt(words[2]) : std::nullopt;
        if (!id || !type || *type < 0) {
            return result(QStringLiteral("usage: broadcast <id> <type> [<text>]"));
        }
        return result(server_.broadcast(*id, *type, restAfter(line, 3)));
    }
    if (cmd == QLatin1String("drop")) {
        // 0 stands for "no user id given"; since parseId never yields 0, it cannot clash with a
        // real id.
        if (args == 0) {
            return result(server_.dropClients(0));
        }
        if (!id || args != 1) {
            return result(QStringLiteral("usage: drop [<user id>]"));
        }
        return result(server_.dropClients(*id));
    }
    if (cmd == QLatin1String("refuse")) {
        const auto on = args == 1 ? parseSwitch(words[1]) : std::nullopt;
        if (!on) {
            return result(QStringLiteral("usage: refuse on|off"));
        }
        server_.setRefuseLogins(*on);
        return result({});
    }
    if (cmd == QLatin1String("mute") || cmd == QLatin1String("field") ||
        cmd == QLatin1String("drop-reply") || cmd == QLatin1String("login-extras")) {
        // The server receives the full word list, command included, and its answer is returned
        // unwrapped, so it must produce its own ok or error text.
        return server_.fieldCommand(words);
    }
    if (cmd == QLatin1String("away")) {
        const auto seconds = args == 1 ? parseInt(words[1]) : std::nullopt;
        if (!seconds) {
            return result(QStringLiteral("usage: away <seconds>"));
        }
        return result(server_.goAway(*seconds));
    }
    if (cmd == QLatin1String("online") || cmd == QLatin1String("offline")) {
        if (!id || args != 1) {
            return result(needId());
        }
        return result(server_.setTerminalOnline(*id, cmd == QLatin1String("online")));
    }
    if (cmd == QLatin1String("clients")) {
        return QStringLiteral("ok clients=%1 logged_in=%2")
            .arg(server_.clientCount())
            .arg(server_.loggedInCount());
    }
    if (cmd == QLatin1String("quit")) {
        // Queued, so that this answer goes out first.
        QTimer::singleShot(0, this, &ControlChannel::quitRequested);
        return result({});
    }
    if (cmd == QLatin1String("vcall") || cmd == QLatin1String("vhangup") ||
        cmd == QLatin1String("video") || cmd == QLatin1String("vfield") ||
        cmd == QLatin1String("voutage")) {
        // Without a registered handler, every video command fails with the same error.
        return videoCommands_ ? videoCommands_(words) : result(QStringLiteral("no video server"));
    }
    return result(QStringLiteral("unknown command '%1' (try help)").arg(cmd));
}

void ControlChannel::readStdin(bool quitOnEof) {
    quitOnEof_ = quitOnEof;
    // The notifier fires from the event loop whenever stdin is readable, so reading never blocks
    // on stdin.
    stdin_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(stdin_, &QSocketNotifier::activated, this, &ControlChannel::onStdin);
}

void ControlChannel::onStdin() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Interrupted or would-block reads are transient, so the notifier stays on and fires again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // This is end of file or a real error. The notifier is switched off because a closed stdin
    // stays readable and would fire on every loop pass.
    if (n <= 0) {
        stdin_->setEnabled(false);
        logEvent(QStringLiteral("control: stdin closed"));
        if (quitOnEof_) {
            emit quitRequested();
        }
        return;
    }
    stdinLines_.feed(QByteArray(buffer, n),
                     [this](std::optional<QString> line) { answerStdin(std::move(line)); });
}

// An overlong line still gets an error answer but no log entry, because its text was discarded.
void ControlChannel::answerStdin(std::optional<QString> line) {
    const QString answer =
        line ? execute(*line)
             : QStringLiteral("error line longer than %1 bytes").arg(kMaxControlLine);
    if (answer.isEmpty()) {
        return;
    }
    if (line) {
        logEvent(QStringLiteral("control: %1 -> %2").arg(*line, answer));
    }
    // Flushing at once lets a process reading through a pipe see each answer immediately.
    std::printf("%s\n", answer.toUtf8().constData());
    std::fflush(stdout);
}

bool ControlChannel::listen(const QHostAddress& address, quint16 port, QString& error) {
    // tcp_ stays set even when listen fails, and a server that is not listening reports port 0.
    tcp_ = new QTcpServer(this);
    if (!tcp_->listen(address, port)) {
        error = QStringLiteral("cannot listen for control on %1:%2: %3")
                    .arg(address.toString())
                    .arg(port)
                    .arg(tcp_->errorString());
        return false;
    }
    connect(tcp_, &QTcpServer::newConnection, this, &ControlChannel::onConnection);
    return true;
}

// Returns 0 when listen was never called.
quint16 ControlChannel::port() const {
    return tcp_ != nullptr ? tcp_->serverPort() : 0;
}

void ControlChannel::onConnection() {
    // Drains every pending connection in one signal, since several may be waiting.
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        // findChildren searches recursively. It counts the socket just taken (still a child of
        // tcp_), the accepted sockets, and closed ones awaiting deleteLater. With eight already
        // present, a ninth makes 9 > 8 and is refused.
        if (findChildren<QTcpSocket*>().size() > kMaxControlClients) {
            socket->write("error too many control connections\n");
            socket->disconnectFromHost();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // Limits what Qt buffers for this socket to 64 KiB.
        socket->setReadBufferSize(64 * 1024);
        // The splitter is shared into the lambda, so each connection keeps its own partial-line
        // state for as long as that connection lives.
        auto lines = std::make_shared<LineSplitter>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, lines] {
            lines->feed(socket->readAll(), [this, socket](std::optional<QString> line) {
                const QString answer =
                    line ? execute(*line)
                         : QStringLiteral("error line longer than %1 bytes").arg(kMaxControlLine);
                if (!answer.isEmpty()) {
                    if (line) {
                        logEvent(QStringLiteral("control: %1 -> %2").arg(*line, answer));
                    }
                    socket->write((answer + QLatin1Char('\n')).toUtf8());
                }
            });
        });
        // The socket deletes itself once the peer disconnects, which also releases its lambdas and
        // its splitter.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace vantrel::pocsim

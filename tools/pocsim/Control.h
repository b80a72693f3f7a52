// The control channel of the simulator: one command per line, from stdin and/or
// a loopback TCP port, each answered with one line, "ok ..." or "error ...".
// Lives on the server's thread; commands run the server's actions directly.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QSocketNotifier;
class QTcpServer;

namespace vantrel::pocsim {

class PocServer;

inline constexpr qsizetype kMaxControlLine = 4096;

// Splits a byte stream into lines of at most kMaxControlLine bytes; an overlong
// line is reported once as nullopt and skipped up to its end.
class LineSplitter {
public:
    void feed(const QByteArray& data, const std::function<void(std::optional<QString>)>& onLine);

private:
    QByteArray pending_;
    bool overlong_ = false;
};

class ControlChannel : public QObject {
    Q_OBJECT

public:
    explicit ControlChannel(PocServer& server, QObject* parent = nullptr);

    // The answer to one command line; empty for blank and comment lines.
    QString execute(const QString& line);

    bool listen(const QHostAddress& address, quint16 port, QString& error);
    quint16 port() const;
    void readStdin(bool quitOnEof);
    // The video server's commands (vcall, vhangup, video), when it runs.
    void setVideoCommands(std::function<QString(const QStringList&)> handler) {
        videoCommands_ = std::move(handler);
    }

signals:
    void quitRequested();

private:
    void onStdin();
    void onConnection();
    void answerStdin(std::optional<QString> line);

    PocServer& server_;
    std::function<QString(const QStringList&)> videoCommands_;
    QTcpServer* tcp_ = nullptr;
    QSocketNotifier* stdin_ = nullptr;
    LineSplitter stdinLines_;
    bool quitOnEof_ = false;
};

} // namespace vantrel::pocsim

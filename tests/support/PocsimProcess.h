// Runs the PoC server simulator as a child process on an address of its own in
// 127.0.0.0/8, so that tests can run side by side on the fixed ports.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace vantrel::test {

// Owns one simulator child for the life of a test. The constructor starts it and blocks until its
// ready line. command() talks to it over stdin and stdout. The destructor closes stdin so that the
// child exits on its own.
class PocsimProcess {
public:
    // fixedPorts: serve on 2074/2075 like a real server; otherwise on free ports.
    explicit PocsimProcess(const QStringList& extra = {}, bool fixedPorts = false) {
        // Shared by every instance in the test binary, so each simulator started in one process
        // gets its own last octet; the octet repeats after 250 starts.
        static int counter = 0;
        const int pid = static_cast<int>(getpid());
        // The octets stay within 100–199, 1–250 and 1–250. For example, pid 12345 with the first
        // instance gives 100+45, 123%250+1 and 1%250+1, which is 127.145.124.2.
        address_ = QStringLiteral("127.%1.%2.%3")
                       .arg(100 + pid % 100)
                       .arg((pid / 100) % 250 + 1)
                       .arg(++counter % 250 + 1);
        process_.setProgram(QStringLiteral(POCSIM_BIN));
        // A port of 0 leaves the choice of port to the simulator. The ready line then reports the
        // real ports. --exit-on-stdin-eof pairs with closeWriteChannel() in the destructor. Extra
        // arguments go last.
        process_.setArguments(
            QStringList{QStringLiteral("--address"), address_, QStringLiteral("--tcp-port"),
                        fixedPorts ? QStringLiteral("2074") : QStringLiteral("0"),
                        QStringLiteral("--udp-port"),
                        fixedPorts ? QStringLiteral("2075") : QStringLiteral("0"),
                        QStringLiteral("--scenario"), QStringLiteral(POCSIM_SCENARIO),
                        QStringLiteral("--exit-on-stdin-eof")} +
            extra);
        process_.start();
        // The first stdout line must be the ready line, and the constructor waits up to 10 s for
        // it.
        const QString ready = readLine(10000);
        const auto m =
            QRegularExpression(QStringLiteral("^ready tcp=(\\d+) udp=(\\d+) control=(\\d+)$"))
                .match(ready);
        // On a mismatch the test goes on, the captures are empty and toUInt() turns them into 0,
        // so every port reads 0.
        EXPECT_TRUE(m.hasMatch()) << "first line: " << ready.toStdString() << "\n" << log();
        tcpPort_ = static_cast<quint16>(m.captured(1).toUInt());
        udpPort_ = static_cast<quint16>(m.captured(2).toUInt());
        controlPort_ = static_cast<quint16>(m.captured(3).toUInt());
    }

    // Closing stdin asks the child to exit. It gets 5 s before it is killed, and 2 s more to be
    // reaped. The simulator's stderr is printed only when the running test has already failed.
    ~PocsimProcess() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
        if (::testing::Test::HasFailure()) {
            std::fprintf(stderr, "---- pocsim log\n%s\n", log().c_str());
        }
    }

    // Each control command is one line, and its answer is the next stdout line. The answer is
    // empty if nothing arrives within 5 s.
    QString command(const QString& line) {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        return readLine(5000);
    }

    // readAllStandardError() consumes what it returns, so stderr is appended to log_. Each call
    // therefore gives the whole log so far.
    std::string log() {
        log_ += process_.readAllStandardError();
        return log_.toStdString();
    }

    QString address() const { return address_; }
    quint16 tcpPort() const { return tcpPort_; }
    quint16 udpPort() const { return udpPort_; }
    quint16 controlPort() const { return controlPort_; }

private:
    // Polls in 50 ms steps until a full line is buffered or time runs out. After a time-out it
    // returns whatever readLine() yields, which may be partial or empty, with the newline trimmed.
    QString readLine(int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (!process_.canReadLine() && t.elapsed() < timeoutMs) {
            process_.waitForReadyRead(50);
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }

    QProcess process_;
    QByteArray log_;
    QString address_;
    quint16 tcpPort_ = 0;
    quint16 udpPort_ = 0;
    quint16 controlPort_ = 0;
};

} // namespace vantrel::test

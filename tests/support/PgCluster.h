// A throwaway PostgreSQL server for a test: its own data folder, socket folder
// and port, stopped and removed afterwards. As root the server runs as
// "nobody" (it refuses to run as root). skipReason() says why none could be
// started; the tests then skip.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace vantrel::test {

class PgCluster {
public:
    // Each failure records a reason in `skip_` and returns with `started_` still false. The
    // destructor then has no server to stop.
    PgCluster() {
        const QString bin = QStringLiteral("/usr/lib/postgresql/15/bin/");
        if (!QFile::exists(bin + QStringLiteral("initdb"))) {
            skip_ = QStringLiteral("PostgreSQL 15 is not installed (Debian package postgresql)");
            return;
        }
        if (!dir_.isValid()) {
            skip_ = QStringLiteral("no temporary folder");
            return;
        }
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0777);
        data_ = dir_.filePath(QStringLiteral("data"));
        // Ports fall in 20000 to 39999, offset by the process id. For example, pid 45123 gives
        // 25123.
        port_ = 20000 + int(::getpid() % 20000);
        QStringList prefix;
        if (::geteuid() == 0) {
            const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
            if (runuser.isEmpty()) {
                skip_ = QStringLiteral("running as root without runuser: cannot start PostgreSQL");
                return;
            }
            prefix = {runuser, QStringLiteral("-u"), QStringLiteral("nobody"),
                      QStringLiteral("--")};
        }
        // Merges stdout and stderr and waits up to 60 s. Success needs a normal exit with code 0,
        // and the output is kept for the skip message.
        const auto run = [&](const QStringList& args, QString* output) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.setWorkingDirectory(dir_.path());
            const QStringList all = prefix + args;
            p.start(all.front(), all.mid(1));
            const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit &&
                            p.exitCode() == 0;
            *output = QString::fromLocal8Bit(p.readAll());
            return ok;
        };
        QString out;
        // Trust authentication with superuser "vantrel" lets `uri()` connect without a password.
        // --no-sync skips flushing to disk.
        if (!run({bin + QStringLiteral("initdb"), QStringLiteral("-D"), data_, QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-U"), QStringLiteral("vantrel"),
                  QStringLiteral("--no-sync")},
                 &out)) {
            skip_ = QStringLiteral("initdb failed: ") + out;
            return;
        }
        // -w waits until the server accepts connections. An empty listen_addresses turns TCP off,
        // leaving only the socket in the temporary folder, whose name includes the port.
        if (!run({bin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), data_, QStringLiteral("-w"),
                  QStringLiteral("-l"), dir_.filePath(QStringLiteral("server.log")),
                  QStringLiteral("-o"),
                  QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off")
                      .arg(dir_.path())
                      .arg(port_),
                  QStringLiteral("start")},
                 &out)) {
            skip_ = QStringLiteral("pg_ctl start failed: ") + out;
            return;
        }
        started_ = true;
        // Captures `prefix` and `bin` by copy because both are locals of the constructor. It reads
        // `data_` through `this`, which is why copying is deleted.
        stop_ = [this, prefix, bin] {
            QProcess p;
            const QStringList all = prefix + QStringList{bin + QStringLiteral("pg_ctl"),
                                                         QStringLiteral("-D"),
                                                         data_,
                                                         QStringLiteral("-m"),
                                                         QStringLiteral("immediate"),
                                                         QStringLiteral("stop")};
            p.start(all.front(), all.mid(1));
            p.waitForFinished(30000);
        };
    }
    // The destructor body runs before members are destroyed. `dir_` is declared first, so it is
    // destroyed last, and the server is stopped before its folder is removed.
    ~PgCluster() {
        if (started_) {
            stop_();
        }
    }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    QString skipReason() const { return skip_; }
    // A connection URI to the database of that name (the default one exists).
    QString uri(const QString& database = QStringLiteral("postgres")) const {
        return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=vantrel")
            .arg(database, dir_.path())
            .arg(port_);
    }

private:
    QTemporaryDir dir_;
    QString data_;
    int port_ = 0;
    bool started_ = false;
    QString skip_;
    std::function<void()> stop_;
};

} // namespace vantrel::test

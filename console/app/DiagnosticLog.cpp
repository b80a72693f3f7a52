#include "app/DiagnosticLog.h"

#include <QByteArray>

#include <sys/file.h>

#include <ctime>

namespace vantrel {
namespace {

QString withSlash(QString dir) {
    if (!dir.isEmpty() && !dir.endsWith(u'/')) {
        dir += u'/';
    }
    return dir;
}

// "%m-%d %X" in the process locale, as the C runtime formats it.
QString timeStamp(const QDateTime& when) {
    const std::time_t t = static_cast<std::time_t>(when.toSecsSinceEpoch());
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64] = {};
    const size_t n = std::strftime(buffer, sizeof buffer, "%m-%d %X", &local);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
}

QByteArray utf16le(const QString& text) {
    QByteArray out;
    out.resize(text.size() * 2);
    char* p = out.data();
    for (QChar c : text) {
        const char16_t u = c.unicode();
        *p++ = static_cast<char>(u & 0xFF);
        *p++ = static_cast<char>(u >> 8);
    }
    return out;
}

} // namespace

DiagnosticLog::DiagnosticLog() : clock_([] { return QDateTime::currentDateTime(); }) {}

DiagnosticLog::~DiagnosticLog() {
    std::lock_guard lock(mutex_);
    enabled_.store(false, std::memory_order_release);
    file_.close();
}

void DiagnosticLog::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

QString DiagnosticLog::fileName(const QDate& day) {
    return QStringLiteral("log") + day.toString(u"yyyy-MM-dd") + QStringLiteral(".txt");
}

QString DiagnosticLog::retryFileName(const QDate& day, int n) {
    return QStringLiteral("log") + day.toString(u"yyyy-MM-dd") + u'_' + QString::number(n) +
           QStringLiteral(".txt");
}

QString DiagnosticLog::composeLine(const QDateTime& when, const QString& eventText) {
    QString event = eventText.left(kMaxEventLength);
    // A line break inside an event (a name from the network, say) would forge
    // a line of its own.
    event.replace(u'\r', u' ').replace(u'\n', u' ');
    // One clock reading for both fields, so the milliseconds belong to the
    // second shown.
    return timeStamp(when) + u' ' + QString::number(when.time().msec()) + u' ' + event +
           QStringLiteral("\r\n");
}

bool DiagnosticLog::tryOpen(const QString& path) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return false;
    }
    // Others may read the file while it is open, but not write it: a second
    // console on the same folder moves on to the next name.
    if (::flock(file_.handle(), LOCK_EX | LOCK_NB) != 0) {
        file_.close();
        return false;
    }
    return true;
}

bool DiagnosticLog::open(const QString& logDir, const QString& retryDir) {
    std::lock_guard lock(mutex_);
    if (file_.isOpen()) {
        return true;
    }
    const QDate day = clock_().date(); // the name keeps the start day for the whole run
    bool opened = !logDir.isEmpty() && tryOpen(withSlash(logDir) + fileName(day));
    for (int n = 1; !opened && n <= kRetryNames; ++n) {
        opened = !retryDir.isEmpty() && tryOpen(withSlash(retryDir) + retryFileName(day, n));
    }
    if (!opened) {
        return false;
    }
    path_ = file_.fileName();
    failedWrites_.store(0);
    writeRaw(QString(kSeparatorLength, u'-') + QStringLiteral("\r\n"));
    writeRaw(composeLine(clock_(), QString::fromUtf16(kLogEnteredSystem)));
    enabled_.store(true, std::memory_order_release);
    return true;
}

void DiagnosticLog::close() {
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) {
        return;
    }
    writeRaw(composeLine(clock_(), QString::fromUtf16(kLogExitSystem)));
    enabled_.store(false, std::memory_order_release);
    file_.close();
    path_.clear();
}

void DiagnosticLog::write(const QString& eventText) {
    if (!enabled()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) {
        return;
    }
    writeRaw(composeLine(clock_(), eventText));
}

QString DiagnosticLog::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void DiagnosticLog::writeRaw(const QString& line) {
    QByteArray bytes;
    // The file is opened for appending, so every write lands at the end; the
    // byte-order mark goes only into a file that is still empty.
    if (file_.size() == 0) {
        bytes.append("\xFF\xFE", 2);
    }
    bytes.append(utf16le(line));
    if (file_.write(bytes) != bytes.size() || !file_.flush()) {
        failedWrites_.fetch_add(1);
    }
}

} // namespace vantrel

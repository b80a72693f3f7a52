// The day's diagnostic log: one UTF-16LE text file of timestamped event lines,
// kept open for the whole run when WriteLog is on. Any thread may write.
#pragma once

#include "app/LogSink.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace vantrel {

// Event texts that the application shell itself writes.
inline constexpr const char16_t* kLogEnteredSystem = u",进入系统!!!";
inline constexpr const char16_t* kLogDialogsClosed = u",对话框关闭!";
inline constexpr const char16_t* kLogExitSystem = u",退出系统!!!";

class DiagnosticLog {
public:
    // How many numbered names are tried after the first one.
    static constexpr int kRetryNames = 10;
    static constexpr int kSeparatorLength = 106;
    // Longer event texts are cut; a line never grows without bound.
    static constexpr int kMaxEventLength = 16 * 1024;

    using Clock = std::function<QDateTime()>;

    DiagnosticLog();
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // Replaces the wall clock (tests).
    void setClock(Clock clock);

    // "log" + "%Y-%m-%d" + ".txt" in logDir; when it cannot be opened, "log" +
    // date + "_" + n + ".txt" in retryDir for n = 1..10. Writes the run header.
    // False when none of the eleven names could be opened (the caller shows
    // LogFileCreationFailed and ends start-up).
    bool open(const QString& logDir, const QString& retryDir);

    // Writes the closing line and closes the file.
    void close();

    // True while the file is open; writes are skipped otherwise.
    bool enabled() const { return enabled_.load(std::memory_order_acquire); }

    // One line: timestamp, milliseconds, the event text, CR LF. Flushed at once.
    void write(const QString& eventText);
    // write() as a sink for the parts that take one; the log must outlive it.
    LogSink sink() {
        return [this](const QString& eventText) { write(eventText); };
    }

    QString path() const;
    // Lines that could not be written completely since open().
    int failedWrites() const { return failedWrites_.load(); }

    // The file names for a day (for tests and for the caller's messages).
    static QString fileName(const QDate& day);
    static QString retryFileName(const QDate& day, int n);
    // The line as written, without the byte-order mark.
    static QString composeLine(const QDateTime& when, const QString& eventText);

private:
    bool tryOpen(const QString& path);
    void writeRaw(const QString& line); // caller holds mutex_

    mutable std::mutex mutex_;
    QFile file_;
    QString path_;
    Clock clock_;
    std::atomic<bool> enabled_{false};
    std::atomic<int> failedWrites_{0};
};

} // namespace vantrel

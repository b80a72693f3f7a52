// Call records: one line per finished talk burst in a daily file
// "log/CallRecord-ex<yyyy-MM-dd>.txt" (eight TAB-separated fields, CR LF,
// UTF-8), searched, exported as CSV, and deleted after their keeping time
// together with old recording day folders. No widgets: the call-record views
// show what these classes return.
#pragma once

#include "app/LogSink.h"
#include "app/Messages.h"
#include "voice/VoiceTypes.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantrel {

struct CallRecord {
    QString number;
    QString caller;
    QString called;
    QString callType;
    QString callTime;
    QString ownId;
    QString duration;
    QString recordingPath;

    // The eight fields in file order.
    QStringList fields() const;
    // A line of the file (without its line end); null when it has no eight fields.
    static std::optional<CallRecord> fromLine(const QString& line);
    // The row shown in the call list and written to CSV (no own-id column).
    QStringList listColumns() const;
};

enum class CallKind { Group, Private };

QString callTypeText(CallKind kind, VoiceBurst::Direction direction, Language language);

// Whole seconds from start to end as recorded: under one second counts as 1,
// anything above 50 as 50; null when end lies before start.
std::optional<int> recordedDurationSeconds(const QDateTime& start, const QDateTime& end);

// The seconds of a Call duration text ("12秒"): its leading number, 0 if none.
int durationSeconds(const QString& duration);

// "yyyy-MM-dd HH:mm:ss", a blank, and the milliseconds without padding.
QString callTimeText(const QDateTime& when);

// Writes call records; the file stays open between records and is reopened
// (under the then current date) after it was closed. Owned by one thread.
class CallRecordBook {
public:
    enum class WriteResult { Written, Skipped, LogDirectoryFailed, FileOpenFailed };

    explicit CallRecordBook(QString logDirectory, LogSink log = {});

    // Numbers and writes a finished burst (its number field is ignored; the
    // duration is already formatted); record receives the numbered record.
    WriteResult write(const CallRecord& burst, const QDate& today, CallRecord* record = nullptr);

    // Closes the open file if it is the given one (a search is about to read it).
    void closeIfOpen(const QString& path);
    QString openPath() const { return file_.isOpen() ? file_.fileName() : QString(); }
    QString logDirectory() const { return logDirectory_; }

private:
    QString logDirectory_;
    LogSink log_;
    QFile file_;
    int counter_ = 0;
};

struct CallRecordFilter {
    QString callType; // empty or an "All" text: any
    QString caller;
    QString called;
    QString begin; // call-time texts, compared as text
    QString end;
};

// Reads every "CallRecord*.txt" of the log directory. With onlyExistingRecordings,
// records naming a recording that no longer exists are left out. Files that
// cannot be opened are listed in unreadable.
QList<CallRecord> searchCallRecords(CallRecordBook& book, const CallRecordFilter& filter,
                                    bool onlyExistingRecordings, QStringList* unreadable = nullptr);

// Deletes recording day folders ("20*" under recordRoot) and call-record files
// older than keepDays before today. Returns the deleted paths.
QStringList deleteOldRecords(const QString& recordRoot, const QString& logDirectory, int keepDays,
                             const QDate& today, const LogSink& log = {});

// CSV of the call list: a header row of the seven column titles, then the rows,
// every cell in double quotes, rows ended by a line feed.
QByteArray callListCsv(const QList<CallRecord>& records, Language language);

// Per-caller statistics (count and total seconds) with a closing sum row.
struct CallerStatistics {
    QString caller;
    int calls = 0;
    int seconds = 0;
};
QList<CallerStatistics> callerStatistics(const QList<CallRecord>& records);
QByteArray statisticsCsv(const QList<CallerStatistics>& rows, Language language);

// The free-space line of the local-records view; low is set below 10 %.
QString freeSpaceText(const QString& recordRoot, Language language, bool* low = nullptr);

} // namespace vantrel

/*
 * Keeps the call log as daily tab-separated text files with CRLF line ends. CallRecordBook numbers
 * and cleans each record and appends it to a file it opens on first write and keeps open;
 * searchCallRecords closes that file if it is among those it reads, parses every line back through
 * fromLine and filters the results. deleteOldRecords removes recording day folders and log files
 * older than a cutoff, and the CSV and statistics helpers turn search results into UTF-8 exports.
 */
#include "voice/callrecords/CallRecords.h"

#include "app/PrivatePaths.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QStorageInfo>

namespace vantrel {
namespace {

// Must match the eight fields of CallRecord::fields, which fromLine requires on every line.
constexpr int kFieldCount = 8;
constexpr int kMaxRecordedSeconds = 50;

// A field must not carry the separators of the file: a name with a TAB or a
// line break would otherwise split or end its record.
QString clean(const QString& field) {
    QString s = field;
    for (QChar& c : s) {
        if (c == u'\t' || c == u'\r' || c == u'\n') {
            c = u' ';
        }
    }
    return s;
}

// Quotes every cell and doubles inner quotes: a"b becomes "a""b".
QString csvCell(const QString& cell) {
    QString s = cell;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

// One CSV line: quoted cells joined by commas, UTF-8, ended by a bare LF.
QByteArray csvRow(const QStringList& cells) {
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString& c : cells) {
        quoted << csvCell(c);
    }
    return quoted.join(u',').toUtf8() + '\n';
}

// Spreadsheet programs take a UTF-8 file for the local code page without it.
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Compares against the "all" text of every language, so a filter chosen in any language's view
// clears that criterion.
bool isAllFilter(const QString& f) {
    for (Language l : {Language::SimplifiedChinese, Language::English, Language::Turkish,
                       Language::TraditionalChinese}) {
        if (f == text(MessageId::FilterAll, l)) {
            return true;
        }
    }
    return false;
}

// The view offers own bursts as "...(Call out)"; the file stores them bare.
QString storedCallType(const QString& filter) {
    static const QStringList kOutMarkers = {QStringLiteral("(Call out)"), QStringLiteral("(呼出)"),
                                            QStringLiteral("(Giden arama)")};
    for (const QString& marker : kOutMarkers) {
        if (filter.endsWith(marker)) {
            // E.g. a filter ending in "(Call out)" loses those ten characters before it is
            // compared with stored call types.
            return filter.left(filter.size() - marker.size());
        }
    }
    return filter;
}

} // namespace

QStringList CallRecord::fields() const {
    return {number, caller, called, callType, callTime, ownId, duration, recordingPath};
}

std::optional<CallRecord> CallRecord::fromLine(const QString& line) {
    QString l = line;
    // Lines are written with CRLF and readLine keeps them, so both are stripped before splitting.
    while (l.endsWith(u'\r') || l.endsWith(u'\n')) {
        l.chop(1);
    }
    const QStringList f = l.split(u'\t');
    // A header, a truncated line or a line with extra TABs is not a record and yields null.
    if (f.size() != kFieldCount) {
        return std::nullopt;
    }
    return CallRecord{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

QStringList CallRecord::listColumns() const {
    // The list view and CSV omit ownId: seven columns in the order of callListCsv's header.
    return {number, caller, called, callType, callTime, duration, recordingPath};
}

QString callTypeText(CallKind kind, VoiceBurst::Direction direction, Language language) {
    if (direction == VoiceBurst::Direction::In) {
        return text(kind == CallKind::Group ? MessageId::CallTypeGroupIn
                                            : MessageId::CallTypePrivateIn,
                    language);
    }
    return text(kind == CallKind::Group ? MessageId::CallTypeGroup : MessageId::CallTypePrivate,
                language);
}

// Cases: end before start gives null, 0 seconds becomes 1, 75 seconds is capped to 50, 12 stays
// 12.
std::optional<int> recordedDurationSeconds(const QDateTime& start, const QDateTime& end) {
    const qint64 seconds = start.secsTo(end);
    if (seconds < 0) {
        return std::nullopt;
    }
    if (seconds == 0) {
        return 1;
    }
    return static_cast<int>(std::min<qint64>(seconds, kMaxRecordedSeconds));
}

// Reads the leading digits only, so "12秒" gives 12 and a string that starts without a digit gives
// 0.
int durationSeconds(const QString& s) {
    int n = 0;
    for (QChar c : s) {
        if (!c.isDigit()) {
            break;
        }
        n = n * 10 + c.digitValue();
        // Stops once the value passes 100000000 so further digits cannot overflow int.
        if (n > 100000000) {
            break;
        }
    }
    return n;
}

QString callTimeText(const QDateTime& when) {
    // Milliseconds follow unpadded, so 7 ms prints as "...:ss 7"; searches compare these strings
    // as text.
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u' ' +
           QString::number(when.time().msec());
}

CallRecordBook::CallRecordBook(QString logDirectory, LogSink log)
    : logDirectory_(std::move(logDirectory)), log_(std::move(log)) {}

CallRecordBook::WriteResult CallRecordBook::write(const CallRecord& burst, const QDate& today,
                                                  CallRecord* record) {
    // Every field but the number and the recording path must be non-empty, else nothing is
    // numbered or written.
    for (const QString* f : {&burst.caller, &burst.called, &burst.callType, &burst.callTime,
                             &burst.ownId, &burst.duration}) {
        if (f->isEmpty()) {
            return WriteResult::Skipped;
        }
    }
    if (log_) {
        log_(QStringLiteral(",WriteCallRecord():") + burst.recordingPath);
    }
    // The number advances before the file is opened, so a failed write still uses up a number.
    CallRecord r{QString::number(++counter_), clean(burst.caller),       clean(burst.called),
                 clean(burst.callType),       clean(burst.callTime),     clean(burst.ownId),
                 clean(burst.duration),       clean(burst.recordingPath)};
    if (record) {
        *record = r;
    }

    // The file is opened once and kept open; its name comes from the date passed on the write that
    // opens it, and later writes append to it until closeIfOpen closes it.
    if (!file_.isOpen()) {
        if (!makePrivatePath(logDirectory_)) {
            return WriteResult::LogDirectoryFailed;
        }
        file_.setFileName(logDirectory_ + QStringLiteral("/CallRecord-ex") +
                          today.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".txt"));
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return WriteResult::FileOpenFailed;
        }
    }
    const QByteArray line = r.fields().join(u'\t').toUtf8() + "\r\n";
    // A short write or failed flush reports FileOpenFailed as well.
    if (file_.write(line) != line.size() || !file_.flush()) {
        return WriteResult::FileOpenFailed;
    }
    return WriteResult::Written;
}

void CallRecordBook::closeIfOpen(const QString& path) {
    // QFileInfo equality compares the two as files, not as strings; the next write reopens a file
    // under the date it is given.
    if (file_.isOpen() && QFileInfo(file_.fileName()) == QFileInfo(path)) {
        file_.close();
    }
}

QList<CallRecord> searchCallRecords(CallRecordBook& book, const CallRecordFilter& filter,
                                    bool onlyExistingRecordings, QStringList* unreadable) {
    // An "all" filter becomes an empty string, and an empty criterion matches every record below.
    const QString type = isAllFilter(filter.callType) ? QString() : storedCallType(filter.callType);
    const QString caller = isAllFilter(filter.caller) ? QString() : filter.caller;
    const QString called = isAllFilter(filter.called) ? QString() : filter.called;

    QList<CallRecord> found;
    const QDir dir(book.logDirectory());
    // Sorted by name, so files with one prefix are read in date order.
    const QStringList files =
        dir.entryList({QStringLiteral("CallRecord*.txt")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        book.closeIfOpen(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            if (unreadable) {
                *unreadable << path;
            }
            continue;
        }
        while (!file.atEnd()) {
            // A damaged file may hold anything; lines are bounded.
            const QByteArray raw = file.readLine(64 * 1024);
            const auto r = CallRecord::fromLine(QString::fromUtf8(raw));
            if (!r) {
                continue;
            }
            if ((!type.isEmpty() && r->callType != type) ||
                (!caller.isEmpty() && r->caller != caller) ||
                (!called.isEmpty() && r->called != called)) {
                continue;
            }
            // Text comparison: it orders by time only because callTimeText writes year down to
            // second at fixed widths.
            if (r->callTime < filter.begin || r->callTime > filter.end) {
                continue;
            }
            // Records without a recording path are kept even when only existing recordings are
            // asked for.
            if (onlyExistingRecordings && !r->recordingPath.isEmpty() &&
                !QFileInfo::exists(r->recordingPath)) {
                continue;
            }
            found << *r;
        }
    }
    return found;
}

QStringList deleteOldRecords(const QString& recordRoot, const QString& logDirectory, int keepDays,
                             const QDate& today, const LogSink& log) {
    QStringList deleted;
    if (keepDays <= 0) {
        return deleted;
    }
    // E.g. with keepDays 30, folders and files dated earlier than 30 days before today are
    // removed; the cutoff day itself is kept.
    const QDate cutoff = today.addDays(-keepDays);
    const QString dayCutoff = cutoff.toString(QStringLiteral("yyyyMMdd"));
    const QString dateCutoff = cutoff.toString(QStringLiteral("yyyy-MM-dd"));

    // Only the day folders we create (eight digits): anything else a user put
    // under the recording root is not ours to delete.
    static const QRegularExpression dayName(QStringLiteral("^20\\d{6}$"));
    if (!recordRoot.isEmpty()) {
        const QDir root(recordRoot);
        for (const QString& name :
             root.entryList({QStringLiteral("20*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Names are eight digits, so string order is date order.
            if (!dayName.match(name).hasMatch() || name >= dayCutoff) {
                continue;
            }
            const QString path = root.filePath(name);
            // Only folders that were fully removed are reported and logged.
            if (QDir(path).removeRecursively()) {
                deleted << path;
                if (log) {
                    log(QStringLiteral("DeleteFolder:") + path);
                }
            }
        }
    }

    // The greedy prefix makes the group capture the last yy-MM-dd before ".txt", the tail of the
    // yyyy-MM-dd in names the book writes.
    static const QRegularExpression fileName(
        QStringLiteral("^CallRecord.*(\\d{2}-\\d{2}-\\d{2})\\.txt$"));
    const QDir logs(logDirectory);
    for (const QString& name : logs.entryList({QStringLiteral("CallRecord*.txt")}, QDir::Files)) {
        const auto m = fileName.match(name);
        if (!m.hasMatch()) {
            continue;
        }
        // Prefixing "20" rebuilds yyyy-MM-dd so it compares as text against dateCutoff.
        const QString date = QStringLiteral("20") + m.captured(1);
        if (date >= dateCutoff) {
            continue;
        }
        const QString path = logs.filePath(name);
        if (QFile::remove(path)) {
            deleted << path;
            if (log) {
                log(QStringLiteral("DeleteFile:") + path);
            }
        }
    }
    return deleted;
}

QByteArray callListCsv(const QList<CallRecord>& records, Language language) {
    // BOM first, then a header row in the chosen language and one row per record.
    QByteArray csv = kUtf8Bom;
    csv += csvRow(
        {text(MessageId::ColumnNumber, language), text(MessageId::ColumnCaller, language),
         text(MessageId::ColumnCalledOne, language), text(MessageId::ColumnCallType, language),
         text(MessageId::ColumnCallTime, language), text(MessageId::ColumnCallDuration, language),
         text(MessageId::ColumnRecordingFile, language)});
    for (const CallRecord& r : records) {
        csv += csvRow(r.listColumns());
    }
    return csv;
}

QList<CallerStatistics> callerStatistics(const QList<CallRecord>& records) {
    QList<CallerStatistics> rows;
    // Maps a caller to its row index, so rows keep the order in which callers first appear.
    QHash<QString, qsizetype> index;
    for (const CallRecord& r : records) {
        auto it = index.find(r.caller);
        if (it == index.end()) {
            it = index.insert(r.caller, rows.size());
            rows.append(CallerStatistics{r.caller, 0, 0});
        }
        CallerStatistics& s = rows[*it];
        ++s.calls;
        // Sums the leading number of each duration, e.g. "7秒" and "50秒" make 57.
        s.seconds += durationSeconds(r.duration);
    }
    return rows;
}

QByteArray statisticsCsv(const QList<CallerStatistics>& rows, Language language) {
    const QString seconds = text(MessageId::StatisticsSeconds, language);
    QByteArray csv = kUtf8Bom;
    csv += csvRow({text(MessageId::ColumnNumber, language), text(MessageId::ColumnCaller, language),
                   text(MessageId::ColumnCallCount, language),
                   text(MessageId::ColumnTalkDuration, language)});
    int calls = 0;
    int total = 0;
    int n = 0;
    for (const CallerStatistics& s : rows) {
        // The language's seconds text has its %d replaced by the count; a final row without a
        // number holds the sums.
        csv += csvRow({QString::number(++n), s.caller, QString::number(s.calls),
                       QString(seconds).replace(QStringLiteral("%d"), QString::number(s.seconds))});
        calls += s.calls;
        total += s.seconds;
    }
    csv += csvRow({QString(), text(MessageId::StatisticsSum, language), QString::number(calls),
                   QString(seconds).replace(QStringLiteral("%d"), QString::number(total))});
    return csv;
}

QString freeSpaceText(const QString& recordRoot, Language language, bool* low) {
    const QStorageInfo storage(recordRoot);
    const qint64 gib = qint64{1} << 30;
    const qint64 totalBytes = storage.bytesTotal();
    const qint64 freeBytes = storage.bytesAvailable();
    // Whole GiB by integer division: 1.9 GiB shows as 1.
    const int totalGb = static_cast<int>(totalBytes / gib);
    const int freeGb = static_cast<int>(freeBytes / gib);
    // Whole gigabytes say nothing on a volume under 1 GB: use the bytes there.
    double percentage = 0;
    if (totalGb > 0) {
        // From the whole-GiB counts when the volume has at least 1 GiB: 40 free of 500 gives 8,
        // which is marked low.
        percentage = freeGb * 100.0 / totalGb;
    } else if (totalBytes > 0) {
        percentage = static_cast<double>(freeBytes) * 100.0 / static_cast<double>(totalBytes);
    }
    const QByteArray drive = storage.rootPath().toUtf8();
    // The language's template receives the root path, total and free GiB and the percentage, in
    // that order; a percent sign is appended after.
    QString line = QString::asprintf(text(MessageId::DiskSpace, language).toUtf8().constData(),
                                     drive.constData(), totalGb, freeGb, percentage) +
                   u'%';
    const bool isLow = percentage < 10.0;
    if (isLow) {
        line += text(MessageId::DiskSpaceLow, language);
    }
    if (low) {
        *low = isLow;
    }
    return line;
}

} // namespace vantrel

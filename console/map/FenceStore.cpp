/*
 * Keeps fences, entry and exit events, and per-member alarm marks in one SQLite connection whose
 * name is unique to each store. Each public call opens the file on first use through open, which
 * also sets WAL mode and creates the tables and indexes. Every failing statement leaves its driver
 * message in lastError_. recordEvent checks fenceAlarm and then writes the event and its alarm row
 * in one transaction; clearAlarms empties those rows. Fence rows are read through selectFences and
 * written by saveFence, deleteFence and importFences, and the pipe-separated fence file is read
 * and written by the import and export calls.
 */
#include "map/FenceStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace vantrel {

// Exactly seven comma-separated fields are taken in order; for example "7,A,in,Yard,t,1,2" gives
// userId "7" and fenceName "Yard". An empty user id or fence name is refused, while the other
// fields may be empty.
std::optional<FenceEvent> parseFenceEventText(const QString& text) {
    const QStringList f = text.split(u',');
    if (f.size() != 7) {
        return std::nullopt;
    }
    FenceEvent e{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    if (e.userId.isEmpty() || e.fenceName.isEmpty()) {
        return std::nullopt;
    }
    return e;
}

// The checks run in order, so a name of 70 spaces gives Empty, not TooLong. Length counts UTF-16
// code units, as QString does.
FenceNameCheck checkFenceName(const QString& name) {
    if (name.trimmed().isEmpty()) {
        return FenceNameCheck::Empty;
    }
    if (name.size() > kMaxFenceNameLength) {
        return FenceNameCheck::TooLong;
    }
    for (QChar c : name) {
        if (c == u',' || c == u'|' || c == u'\r' || c == u'\n') {
            return FenceNameCheck::Separator;
        }
    }
    return FenceNameCheck::Ok;
}

// Accepts the area and marker type texts of all five listed families, so a type from any family
// passes, not only the one on screen.
bool isKnownFenceType(const QString& type) {
    for (MapFamily f : {MapFamily::Baidu, MapFamily::GoogleChina, MapFamily::Google,
                        MapFamily::AutoNavi, MapFamily::Bing}) {
        if (type == fenceAreaType(f) || type == fenceMarkerType(f)) {
            return true;
        }
    }
    return false;
}

QString fenceAlarmLine(const FenceEvent& event, Language language) {
    // Only the exact text "in" counts as entering; any other event text, including an empty one,
    // gives the left-range message.
    const MessageId range = event.event == u"in" ? MessageId::FenceEntered : MessageId::FenceLeft;
    return event.userName + text(range, language) + event.fenceName +
           text(MessageId::FenceAlarmEnd, language);
}

namespace {

// importFences refuses a file above 16 MiB before splitting it.
constexpr qsizetype kMaxFenceFile_bytes = 16 * 1024 * 1024;
// Fields are zero-padded and run from year down to second, so event times sort as text. The order
// by in events and the date limit in deleteOldEvents both rely on this.
constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";

// Each store registers its own QSqlDatabase connection under this name. The atomic counter keeps
// the names distinct across stores.
QString newConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("vantrel-fence-%1").arg(counter.fetch_add(1));
}

// The two placeholders take the family's area type and then its marker type, in the order fences
// binds them.
QString familyWhere() {
    return QStringLiteral(" where fenceType=? or fenceType=?");
}

// Always quotes the value and doubles inner quotes, so commas and line breaks stay inside one CSV
// field; for example, a"b becomes "a""b".
QString csvField(const QString& value) {
    QString v = value;
    v.replace(u'"', QStringLiteral("\"\""));
    return u'"' + v + u'"';
}

} // namespace

// Only names the connection; nothing touches the file until the first call that needs it.
FenceStore::FenceStore(QString path) : path_(std::move(path)), connection_(newConnectionName()) {}

// Removes only this store's own connection. database with false fetches it without opening it
// again.
FenceStore::~FenceStore() {
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

// After a failed open, a later call reuses the connection already registered. open_ is set before
// the setup statements because exec opens on demand and would otherwise call back into open. If
// any setup step fails, the connection is closed and open_ is reset, so the next call retries from
// the start.
bool FenceStore::open() {
    if (open_) {
        return true;
    }
    QSqlDatabase db = QSqlDatabase::contains(connection_)
                          ? QSqlDatabase::database(connection_, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    if (!db.open()) {
        lastError_ = db.lastError().text();
        return false;
    }
    open_ = true;
    // One fsync per event is more than a history of alarms needs; WAL keeps a
    // committed event across a crash of the program.
    const bool ok =
        exec(QStringLiteral("pragma journal_mode=WAL"), {}) &&
        exec(QStringLiteral("pragma synchronous=NORMAL"), {}) &&
        exec(QStringLiteral("create table if not exists fence(fenceName text, fenceType text, "
                            "path text, user_map text, all_alert text, extra_data text)"),
             {}) &&
        exec(QStringLiteral(
                 "create table if not exists fenceEvent(userID text, userName text, event text, "
                 "fenceName text, locateTime text, longitude text, latitude text, eventTime text)"),
             {}) &&
        exec(QStringLiteral("create table if not exists fenceAlarm(userID text, event text, "
                            "fenceName text, locateTime text, eventTime text)"),
             {}) &&
        // The one-alarm check looks a member and fence up at every report.
        exec(QStringLiteral("create index if not exists fenceAlarmKey on fenceAlarm(userID, "
                            "fenceName)"),
             {}) &&
        exec(QStringLiteral("create index if not exists fenceEventTime on fenceEvent(eventTime)"),
             {});
    if (!ok) {
        db.close();
        open_ = false;
    }
    return ok;
}

// Values are bound by position in list order, so their count and order must match the ? marks in
// sql. On a prepare or exec failure, the driver message goes to lastError_ and the call returns
// false.
bool FenceStore::exec(const QString& sql, const QList<QString>& values) {
    if (!open_ && !open()) {
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.prepare(sql)) {
        lastError_ = q.lastError().text();
        return false;
    }
    for (const QString& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return false;
    }
    return true;
}

bool FenceStore::clearAlarms() {
    return exec(QStringLiteral("delete from fenceAlarm"), {});
}

// The limit is a bare date text compared against eventTime texts. With keepDays 7, it is the date
// seven days back. Events of earlier days sort before it and are deleted. Events of that day
// itself are kept, because a longer text with the same prefix sorts after the bare date.
std::optional<int> FenceStore::deleteOldEvents(int keepDays, QDate today) {
    if (keepDays <= 0) {
        return 0;
    }
    if (!open_ && !open()) {
        return std::nullopt;
    }
    const QString limit = today.addDays(-keepDays).toString(QStringLiteral("yyyy-MM-dd"));
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("delete from fenceEvent where eventTime<?"));
    q.addBindValue(limit);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return std::nullopt;
    }
    return q.numRowsAffected();
}

// Runs in order. A switch that is off returns Disabled without opening the file. An existing
// fenceAlarm row for the member and fence returns AlreadyAlarmed, so each member alarms once per
// fence until clearAlarms. Otherwise both rows are written with the same time text.
FenceStore::RecordOutcome FenceStore::recordEvent(const FenceEvent& e, const QDateTime& now,
                                                  bool alarmSwitchOn, QString* eventTime) {
    if (!alarmSwitchOn) {
        return RecordOutcome::Disabled;
    }
    if (!open_ && !open()) {
        return RecordOutcome::Failed;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select 1 from fenceAlarm where userID=? and fenceName=? limit 1"));
    q.addBindValue(e.userId);
    q.addBindValue(e.fenceName);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return RecordOutcome::Failed;
    }
    if (q.next()) {
        return RecordOutcome::AlreadyAlarmed;
    }
    // Releases the select's result before the inserts run on the same connection.
    q.finish();
    const QString at = now.toString(QString::fromLatin1(kTimeFormat));
    // Filled before the write, so the caller receives the time text even when Failed is returned.
    if (eventTime) {
        *eventTime = at;
    }
    // Both rows or neither: an event without its alarm row would alarm again.
    db.transaction();
    const bool ok =
        exec(QStringLiteral("insert into fenceEvent(userID,userName,event,fenceName,locateTime,"
                            "longitude,latitude,eventTime) values(?,?,?,?,?,?,?,?)"),
             {e.userId, e.userName, e.event, e.fenceName, e.locateTime, e.longitude, e.latitude,
              at}) &&
        exec(QStringLiteral("insert into fenceAlarm(userID,event,fenceName,locateTime,eventTime) "
                            "values(?,?,?,?,?)"),
             {e.userId, e.event, e.fenceName, e.locateTime, at});
    if (!ok || !db.commit()) {
        db.rollback();
        return RecordOutcome::Failed;
    }
    return RecordOutcome::Recorded;
}

// Rows come back in eventTime text order, oldest first. Columns 0 to 6 fill FenceEvent in its
// field order.
std::optional<QList<FenceEventRow>> FenceStore::events() {
    if (!open_ && !open()) {
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("select userID,userName,event,fenceName,locateTime,longitude,"
                               "latitude,eventTime from fenceEvent order by eventTime"))) {
        lastError_ = q.lastError().text();
        return std::nullopt;
    }
    QList<FenceEventRow> rows;
    while (q.next()) {
        FenceEventRow r;
        r.event = {q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                   q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                   q.value(6).toString()};
        r.eventTime = q.value(7).toString();
        rows.push_back(r);
    }
    return rows;
}

// Delete and insert in one transaction replace the fence with the same name and type. A fence with
// the same name but another type is left alone.
bool FenceStore::saveFence(const FenceRecord& f) {
    if (checkFenceName(f.name) != FenceNameCheck::Ok || !isKnownFenceType(f.type)) {
        lastError_ = QStringLiteral("invalid fence name or type");
        return false;
    }
    if (!open_ && !open()) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    const bool ok =
        exec(QStringLiteral("delete from fence where fenceName=? and fenceType=?"),
             {f.name, f.type}) &&
        exec(QStringLiteral("insert into fence(fenceName,fenceType,path,user_map,all_alert,"
                            "extra_data) values(?,?,?,?,?,?)"),
             {f.name, f.type, f.path, f.userMap, f.allAlert, f.extraData});
    if (!ok || !db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

// where is joined into the SQL text, and the callers here pass only fixed clauses; values fill its
// ? marks. Ordering by rowid returns fences in insertion order, so a fence replaced by saveFence
// moves to the end.
std::optional<QList<FenceRecord>> FenceStore::selectFences(const QString& where,
                                                           const QList<QString>& values) {
    if (!open_ && !open()) {
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(
        QStringLiteral("select fenceName,fenceType,path,user_map,all_alert,extra_data from fence") +
        where + QStringLiteral(" order by rowid"));
    for (const QString& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return std::nullopt;
    }
    QList<FenceRecord> rows;
    while (q.next()) {
        rows.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                        q.value(3).toString(), q.value(4).toString(), q.value(5).toString()});
    }
    return rows;
}

// Both the family's areas and its markers.
std::optional<QList<FenceRecord>> FenceStore::fences(MapFamily family) {
    return selectFences(familyWhere(), {fenceAreaType(family), fenceMarkerType(family)});
}

// Only the family's area type; markers are left out.
std::optional<QList<FenceRecord>> FenceStore::areas(MapFamily family) {
    return selectFences(QStringLiteral(" where fenceType=?"), {fenceAreaType(family)});
}

// Takes the first match. No match and a failed query both give nullopt, and lastError tells them
// apart.
std::optional<FenceRecord> FenceStore::fence(const QString& name, const QString& type) {
    auto rows = selectFences(QStringLiteral(" where fenceName=? and fenceType=?"), {name, type});
    if (!rows || rows->isEmpty()) {
        return std::nullopt;
    }
    return rows->front();
}

bool FenceStore::deleteFence(const QString& name, const QString& type) {
    return exec(QStringLiteral("delete from fence where fenceName=? and fenceType=?"),
                {name, type});
}

// Rows with an empty name or type are skipped. Each field is written as UTF-8 followed by "|",
// giving the six separators before CRLF that importFences checks for.
std::optional<QByteArray> FenceStore::exportFences(MapFamily family) {
    auto rows = fences(family);
    if (!rows) {
        return std::nullopt;
    }
    QByteArray out;
    for (const FenceRecord& f : *rows) {
        if (f.name.isEmpty() || f.type.isEmpty()) {
            continue;
        }
        for (const QString& field : {f.name, f.type, f.path, f.userMap, f.allAlert, f.extraData}) {
            out += field.toUtf8() + '|';
        }
        out += "\r\n";
    }
    return out;
}

FenceImportResult FenceStore::importFences(const QByteArray& fileText) {
    FenceImportResult result;
    if (fileText.size() > kMaxFenceFile_bytes) {
        result.badLine = 1;
        return result;
    }
    // Read every line before touching the table: a bad line leaves the
    // stored fences as they were.
    QList<FenceRecord> records;
    const QList<QByteArray> lines = fileText.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.trimmed().isEmpty()) {
            continue;
        }
        // Every field is followed by "|", so a good line splits into six fields
        // and an empty rest; anything else is refused rather than guessed at.
        QStringList f = QString::fromUtf8(line).split(u'|');
        if (f.size() != 7 || !f.back().isEmpty()) {
            result.badLine = int(i + 1);
            return result;
        }
        // Drops the empty rest so that f holds exactly the six fields.
        f.removeLast();
        if (checkFenceName(f[0]) != FenceNameCheck::Ok || !isKnownFenceType(f[1])) {
            result.badLine = int(i + 1);
            return result;
        }
        records.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    if (!open_ && !open()) {
        result.databaseFailed = true;
        return result;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    bool ok = exec(QStringLiteral("delete from fence"), {});
    for (const FenceRecord& r : records) {
        if (!ok) {
            break;
        }
        ok = exec(QStringLiteral("insert into fence(fenceName,fenceType,path,user_map,all_alert,"
                                 "extra_data) values(?,?,?,?,?,?)"),
                  {r.name, r.type, r.path, r.userMap, r.allAlert, r.extraData});
    }
    if (!ok || !db.commit()) {
        db.rollback();
        result.databaseFailed = true;
        return result;
    }
    result.ok = true;
    result.imported = int(records.size());
    return result;
}

// The header and every field are quoted, and lines end in LF. Rows missing a user id or user name
// are skipped. Only the two Chinese languages translate "in" and "out"; other languages print the
// stored text as it is.
std::optional<QByteArray> FenceStore::exportAlarmRecords(Language language) {
    auto rows = events();
    if (!rows) {
        return std::nullopt;
    }
    QStringList header;
    for (MessageId id : {MessageId::AlarmColumnUserId, MessageId::AlarmColumnUserName,
                         MessageId::AlarmColumnEvent, MessageId::AlarmColumnFence,
                         MessageId::AlarmColumnLocateTime, MessageId::AlarmColumnLongitude,
                         MessageId::AlarmColumnLatitude, MessageId::AlarmColumnAlarmTime}) {
        header << csvField(text(id, language));
    }
    QString out = header.join(u',') + u'\n';
    const bool chinese =
        language == Language::SimplifiedChinese || language == Language::TraditionalChinese;
    for (const FenceEventRow& r : *rows) {
        if (r.event.userId.isEmpty() || r.event.userName.isEmpty()) {
            continue;
        }
        QString event = r.event.event;
        if (chinese && event == u"out") {
            event = text(MessageId::FenceEventOut, language);
        } else if (chinese && event == u"in") {
            event = text(MessageId::FenceEventIn, language);
        }
        out += QStringList{csvField(r.event.userId),
                           csvField(r.event.userName),
                           csvField(event),
                           csvField(r.event.fenceName),
                           csvField(r.event.locateTime),
                           csvField(r.event.longitude),
                           csvField(r.event.latitude),
                           csvField(r.eventTime)}
                   .join(u',') +
               u'\n';
    }
    return out.toUtf8();
}

} // namespace vantrel

#include "incidents/IncidentJournal.h"

#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

namespace vantrel {

namespace {

// Bumped when the tables change; a journal written by a newer program is
// left alone rather than misread.
constexpr int kSchemaVersion = 1;
// The same alarm reaches the desks of a centre within this of each other.
constexpr qint64 kSameAlarm_ms = 30'000;
const QString kChannel = QStringLiteral("vantrel_incidents");

QString newConnectionName() {
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("incidents-%1").arg(counter.fetchAndAddRelaxed(1));
}

QVariant msOrNull(const QDateTime& at) {
    return at.isValid() ? QVariant(at.toMSecsSinceEpoch())
                        : QVariant(QMetaType::fromType<qlonglong>());
}

QDateTime fromMs(const QVariant& v) {
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

QDateTime nowOr(const QDateTime& at) {
    return at.isValid() ? at.toUTC() : QDateTime::currentDateTimeUtc();
}

const QString kColumns = QStringLiteral(
    "id, kind, member, member_id, grp, group_id, fence, latitude, longitude, raised_at, "
    "position_at, acknowledged_by, acknowledged_at, stopped_at, escalations, cleared_at, "
    "closed_at, closed_by, outcome, note");

// "postgresql://user:password@host:port/database?key=value&...": Qt's driver
// takes the parts one by one (a socket folder as host=/path in the query).
void applyServerUri(QSqlDatabase& db, const QString& location) {
    const QUrl url(location);
    QUrlQuery query(url);
    const auto take = [&query](const QString& key, const QString& fallback) {
        const QString value = query.queryItemValue(key, QUrl::FullyDecoded);
        query.removeAllQueryItems(key);
        return value.isEmpty() ? fallback : value;
    };
    db.setHostName(take(QStringLiteral("host"), url.host()));
    db.setPort(take(QStringLiteral("port"), QString::number(url.port(-1))).toInt());
    db.setUserName(take(QStringLiteral("user"), url.userName(QUrl::FullyDecoded)));
    db.setPassword(take(QStringLiteral("password"), url.password(QUrl::FullyDecoded)));
    db.setDatabaseName(take(QStringLiteral("dbname"), url.path(QUrl::FullyDecoded).mid(1)));
    QStringList options;
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        options << key + u'=' + value;
    }
    db.setConnectOptions(options.join(u';'));
}

Incident incidentFrom(const QSqlQuery& q) {
    Incident i;
    i.id = q.value(0).toLongLong();
    i.kind = AlarmKind(q.value(1).toInt());
    i.member = q.value(2).toString();
    i.memberId = q.value(3).toInt();
    i.group = q.value(4).toString();
    i.groupId = q.value(5).toInt();
    i.fence = q.value(6).toString();
    i.latitude = q.value(7).toDouble();
    i.longitude = q.value(8).toDouble();
    i.raisedAt = fromMs(q.value(9));
    i.positionAt = fromMs(q.value(10));
    i.acknowledgedBy = q.value(11).toString();
    i.acknowledgedAt = fromMs(q.value(12));
    i.stoppedAt = fromMs(q.value(13));
    i.escalations = q.value(14).toInt();
    i.clearedAt = fromMs(q.value(15));
    i.closedAt = fromMs(q.value(16));
    i.closedBy = q.value(17).toString();
    if (!q.value(18).isNull()) {
        i.outcome = Outcome(q.value(18).toInt());
    }
    i.note = q.value(19).toString();
    return i;
}

} // namespace

IncidentJournal::IncidentJournal(QString location, QObject* parent)
    : QObject(parent), location_(std::move(location)), connection_(newConnectionName()),
      backend_(isServerLocation(location_) ? Backend::Postgres : Backend::Sqlite) {
    connect(&poll_, &QTimer::timeout, this, &IncidentJournal::pollDataVersion);
}

IncidentJournal::~IncidentJournal() {
    poll_.stop();
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

bool IncidentJournal::isServerLocation(const QString& location) {
    return location.startsWith(QLatin1String("postgresql://")) ||
           location.startsWith(QLatin1String("postgres://"));
}

bool IncidentJournal::open() {
    if (open_) {
        return true;
    }
    QSqlDatabase db =
        QSqlDatabase::contains(connection_)
            ? QSqlDatabase::database(connection_, false)
            : QSqlDatabase::addDatabase(backend_ == Backend::Postgres ? QStringLiteral("QPSQL")
                                                                      : QStringLiteral("QSQLITE"),
                                        connection_);
    if (!db.isValid()) {
        lastError_ = QStringLiteral("no database driver for %1").arg(location_);
        return false;
    }
    if (backend_ == Backend::Postgres) {
        applyServerUri(db, location_);
    } else {
        db.setDatabaseName(location_);
    }
    if (backend_ == Backend::Sqlite) {
        // A desk and a command-line tool may write at once: wait for the
        // other's lock rather than fail.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open()) {
        lastError_ = db.lastError().text();
        return false;
    }
    open_ = true;
    if (backend_ == Backend::Sqlite) {
        // WAL keeps every committed line across a crash of the program
        // without an fsync per line.
        if (!exec(QStringLiteral("pragma journal_mode=WAL")) ||
            !exec(QStringLiteral("pragma synchronous=NORMAL")) ||
            !exec(QStringLiteral("pragma foreign_keys=ON"))) {
            db.close();
            open_ = false;
            return false;
        }
    }
    if (!createSchema()) {
        db.close();
        open_ = false;
        return false;
    }
    return true;
}

bool IncidentJournal::createSchema() {
    const QString key = backend_ == Backend::Postgres
                            ? QStringLiteral("bigserial primary key")
                            : QStringLiteral("integer primary key autoincrement");
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    const bool ok =
        exec(QStringLiteral(
            "create table if not exists journal_schema(version integer not null)")) &&
        exec(QStringLiteral(
                 "create table if not exists incidents(id %1, kind integer not null, "
                 "member text, member_id integer not null, grp text, "
                 "group_id integer not null, fence text, latitude double precision not "
                 "null, longitude double precision not null, raised_at bigint not null, "
                 "position_at bigint, acknowledged_by text, acknowledged_at bigint, stopped_at "
                 "bigint, escalations integer not null default 0, cleared_at bigint, closed_at "
                 "bigint, closed_by text, outcome integer, note text)")
                 .arg(key)) &&
        exec(QStringLiteral("create table if not exists incident_events(id %1, incident_id bigint "
                            "not null references incidents(id), at bigint not null, what text not "
                            "null, by_whom text, detail text)")
                 .arg(key)) &&
        exec(QStringLiteral(
            "create index if not exists incidents_raised on incidents(raised_at)")) &&
        exec(QStringLiteral(
            "create index if not exists incidents_member on incidents(member, raised_at)")) &&
        exec(QStringLiteral(
            "create index if not exists incidents_open on incidents(closed_at, raised_at)")) &&
        exec(QStringLiteral(
            "create index if not exists incident_events_of on incident_events(incident_id)"));
    if (!ok) {
        db.rollback();
        return false;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("select max(version) from journal_schema")) || !q.next()) {
        lastError_ = q.lastError().text();
        db.rollback();
        return false;
    }
    const QVariant version = q.value(0);
    q.finish();
    if (version.isNull()) {
        if (!exec(QStringLiteral("insert into journal_schema(version) values (?)"),
                  {kSchemaVersion})) {
            db.rollback();
            return false;
        }
    } else if (version.toInt() > kSchemaVersion) {
        lastError_ = QStringLiteral("the journal was written by a newer program (version %1)")
                         .arg(version.toInt());
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        lastError_ = db.lastError().text();
        return false;
    }
    return true;
}

bool IncidentJournal::exec(const QString& sql, const QVariantList& values) {
    if (!open_) {
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // PostgreSQL prepares no table definitions: statements without values
    // run as they are.
    if (values.isEmpty()) {
        if (!q.exec(sql)) {
            lastError_ = q.lastError().text();
            return false;
        }
        return true;
    }
    if (!q.prepare(sql)) {
        lastError_ = q.lastError().text();
        return false;
    }
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return false;
    }
    return true;
}

bool IncidentJournal::addEvent(qint64 id, IncidentEvent::What what, const QDateTime& at,
                               const QString& by, const QString& detail) {
    return exec(QStringLiteral("insert into incident_events(incident_id, at, what, by_whom, "
                               "detail) values (?, ?, ?, ?, ?)"),
                {id, at.toMSecsSinceEpoch(), eventWord(what), by, detail});
}

void IncidentJournal::notifyOthers(qint64 id) {
    if (backend_ == Backend::Postgres) {
        exec(QStringLiteral("select pg_notify(?, ?)"), {kChannel, QString::number(id)});
    }
}

std::optional<qint64> IncidentJournal::record(const OpenAlarm& alarm) {
    if (!open_ && !open()) {
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const QDateTime raisedAt = nowOr(alarm.raisedAt);
    db.transaction();
    if (backend_ == Backend::Postgres) {
        // Every desk of a centre hears the same alarm: the first desk's
        // incident is the one all of them keep. The lock makes the look-up
        // and the insert one step for the desks writing at the same moment.
        if (!exec(QStringLiteral("lock table incidents in share row exclusive mode"))) {
            db.rollback();
            return std::nullopt;
        }
        QSqlQuery same(db);
        same.prepare(QStringLiteral(
            "select id from incidents where kind = ? and coalesce(member, '') = coalesce(?, '') "
            "and coalesce(fence, '') = coalesce(?, '') "
            "and closed_at is null and raised_at between ? and ? order by id limit 1"));
        for (const QVariant& v : QVariantList{int(alarm.kind), alarm.member, alarm.fence,
                                              raisedAt.toMSecsSinceEpoch() - kSameAlarm_ms,
                                              raisedAt.toMSecsSinceEpoch() + kSameAlarm_ms}) {
            same.addBindValue(v);
        }
        if (same.exec() && same.next()) {
            const qint64 id = same.value(0).toLongLong();
            same.finish();
            db.commit();
            return id;
        }
    }
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "insert into incidents(kind, member, member_id, grp, group_id, fence, latitude, "
        "longitude, raised_at, position_at, acknowledged_by, acknowledged_at, stopped_at, "
        "escalations) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) returning id"));
    for (const QVariant& v : QVariantList{
             // Empty texts are stored as NULL (Qt binds a null QString so);
             // they read back empty.
             int(alarm.kind), alarm.member, alarm.memberId, alarm.group, alarm.groupId, alarm.fence,
             alarm.latitude, alarm.longitude, raisedAt.toMSecsSinceEpoch(),
             msOrNull(alarm.positionAt),
             alarm.acknowledged() ? QVariant(alarm.acknowledgedBy)
                                  : QVariant(QMetaType::fromType<QString>()),
             msOrNull(alarm.acknowledgedAt), msOrNull(alarm.stoppedAt), alarm.escalations}) {
        q.addBindValue(v);
    }
    if (!q.exec() || !q.next()) {
        lastError_ = q.lastError().text();
        db.rollback();
        return std::nullopt;
    }
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    QString detail = alarm.fence;
    if (!addEvent(id, IncidentEvent::What::Raised, raisedAt, {}, detail) || !db.commit()) {
        lastError_ = lastError_.isEmpty() ? db.lastError().text() : lastError_;
        db.rollback();
        return std::nullopt;
    }
    notifyOthers(id);
    return id;
}

IncidentJournal::AckResult IncidentJournal::acknowledge(qint64 id, const QString& by,
                                                        QDateTime at) {
    AckResult result;
    if (!open_ && !open()) {
        return result;
    }
    at = nowOr(at);
    const QString who = by.isEmpty() ? QStringLiteral("?") : by;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    // Conditional: of two desks acknowledging at once, the database lets
    // exactly one update the row; the other sees who did.
    QSqlQuery q(db);
    q.prepare(QStringLiteral("update incidents set acknowledged_by = ?, acknowledged_at = ? "
                             "where id = ? and acknowledged_by is null and closed_at is null"));
    q.addBindValue(who);
    q.addBindValue(at.toMSecsSinceEpoch());
    q.addBindValue(id);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        db.rollback();
        return result;
    }
    if (q.numRowsAffected() == 1) {
        if (!addEvent(id, IncidentEvent::What::Acknowledged, at, who, {}) || !db.commit()) {
            db.rollback();
            return result;
        }
        notifyOthers(id);
        return {AckResult::Status::Done, who, at};
    }
    db.rollback();
    const std::optional<Incident> incident = find(id);
    if (!incident) {
        result.status = AckResult::Status::Unknown;
    } else if (!incident->acknowledgedBy.isEmpty()) {
        result = {AckResult::Status::AlreadyAcknowledged, incident->acknowledgedBy,
                  incident->acknowledgedAt};
    } else {
        result.status = AckResult::Status::Closed;
    }
    return result;
}

bool IncidentJournal::setColumn(qint64 id, const char* assignment, const QVariantList& values) {
    QVariantList all = values;
    all.append(id);
    return exec(
        QStringLiteral("update incidents set %1 where id = ?").arg(QLatin1String(assignment)), all);
}

bool IncidentJournal::recordStop(qint64 id, const QDateTime& at, bool certain) {
    if (!open_ && !open()) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    const bool ok =
        (!certain ||
         setColumn(id, "stopped_at = coalesce(stopped_at, ?)", {at.toMSecsSinceEpoch()})) &&
        addEvent(id, certain ? IncidentEvent::What::Stopped : IncidentEvent::What::StopUncertain,
                 at, {}, {}) &&
        db.commit();
    if (!ok) {
        db.rollback();
        return false;
    }
    notifyOthers(id);
    return true;
}

bool IncidentJournal::recordEscalation(qint64 id, const QDateTime& at, int escalations) {
    if (!open_ && !open()) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    const bool ok =
        setColumn(id, "escalations = ?", {escalations}) &&
        addEvent(id, IncidentEvent::What::Escalated, at, {}, QString::number(escalations)) &&
        db.commit();
    if (!ok) {
        db.rollback();
    }
    return ok;
}

bool IncidentJournal::recordCleared(qint64 id, const QDateTime& at) {
    if (!open_ && !open()) {
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    const bool ok =
        setColumn(id, "cleared_at = coalesce(cleared_at, ?)", {at.toMSecsSinceEpoch()}) &&
        addEvent(id, IncidentEvent::What::Cleared, at, {}, {}) && db.commit();
    if (!ok) {
        db.rollback();
    }
    return ok;
}

IncidentJournal::CloseResult IncidentJournal::close(qint64 id, Outcome outcome, const QString& note,
                                                    const QString& by, QDateTime at) {
    if (!open_ && !open()) {
        return CloseResult::Failed;
    }
    at = nowOr(at);
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("update incidents set closed_at = ?, closed_by = ?, outcome = ?, "
                             "note = ? where id = ? and closed_at is null"));
    for (const QVariant& v : QVariantList{at.toMSecsSinceEpoch(), by, int(outcome), note, id}) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        db.rollback();
        return CloseResult::Failed;
    }
    if (q.numRowsAffected() != 1) {
        db.rollback();
        return find(id) ? CloseResult::AlreadyClosed : CloseResult::Unknown;
    }
    const QString detail =
        note.isEmpty() ? outcomeWord(outcome) : outcomeWord(outcome) + QStringLiteral(": ") + note;
    if (!addEvent(id, IncidentEvent::What::Closed, at, by, detail) || !db.commit()) {
        db.rollback();
        return CloseResult::Failed;
    }
    notifyOthers(id);
    return CloseResult::Done;
}

QList<Incident> IncidentJournal::select(const QString& where, const QVariantList& values,
                                        const QString& tail, const QString& columns) {
    QList<Incident> out;
    if (!open_ && !open()) {
        return out;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    QString sql = QStringLiteral("select ") + (columns.isEmpty() ? kColumns : columns) +
                  QStringLiteral(" from incidents");
    if (!where.isEmpty()) {
        sql += QStringLiteral(" where ") + where;
    }
    sql += tail;
    if (!q.prepare(sql)) {
        lastError_ = q.lastError().text();
        return out;
    }
    for (const QVariant& v : values) {
        q.addBindValue(v);
    }
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return out;
    }
    while (q.next()) {
        if (columns.isEmpty()) {
            out.append(incidentFrom(q));
        } else {
            // What the statistics read.
            Incident i;
            i.kind = AlarmKind(q.value(0).toInt());
            i.raisedAt = fromMs(q.value(1));
            i.acknowledgedBy = q.value(2).toString();
            i.acknowledgedAt = fromMs(q.value(3));
            if (!q.value(4).isNull()) {
                i.outcome = Outcome(q.value(4).toInt());
            }
            out.append(i);
        }
    }
    return out;
}

std::optional<Incident> IncidentJournal::find(qint64 id) {
    const QList<Incident> found = select(QStringLiteral("id = ?"), {id});
    if (found.isEmpty()) {
        return std::nullopt;
    }
    return found.front();
}

QString IncidentJournal::whereOf(const IncidentFilter& filter, QVariantList& values) const {
    QStringList where;
    if (filter.openOnly) {
        where << QStringLiteral("closed_at is null");
    }
    if (filter.state) {
        switch (*filter.state) {
        case IncidentState::Raised:
            where << QStringLiteral("closed_at is null and acknowledged_by is null");
            break;
        case IncidentState::Acknowledged:
            where << QStringLiteral("closed_at is null and acknowledged_by is not null");
            break;
        case IncidentState::Closed:
            where << QStringLiteral("closed_at is not null");
            break;
        }
    }
    if (filter.kind) {
        where << QStringLiteral("kind = ?");
        values << int(*filter.kind);
    }
    if (!filter.member.isEmpty()) {
        where << QStringLiteral("member = ?");
        values << filter.member;
    }
    if (filter.from.isValid()) {
        where << QStringLiteral("raised_at >= ?");
        values << filter.from.toMSecsSinceEpoch();
    }
    if (filter.to.isValid()) {
        where << QStringLiteral("raised_at < ?");
        values << filter.to.toMSecsSinceEpoch();
    }
    return where.join(QStringLiteral(" and "));
}

QList<Incident> IncidentJournal::list(const IncidentFilter& filter) {
    QVariantList values;
    const QString where = whereOf(filter, values);
    QString tail = QStringLiteral(" order by raised_at desc, id desc");
    if (filter.limit > 0) {
        tail += QStringLiteral(" limit %1").arg(filter.limit);
    }
    return select(where, values, tail);
}

IncidentStats IncidentJournal::stats(const IncidentFilter& filter) {
    QVariantList values;
    const QString where = whereOf(filter, values);
    return incidentStats(select(where, values, {},
                                QStringLiteral("kind, raised_at, acknowledged_by, "
                                               "acknowledged_at, outcome")));
}

QList<IncidentEvent> IncidentJournal::events(qint64 id) {
    QList<IncidentEvent> out;
    if (!open_ && !open()) {
        return out;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("select at, what, by_whom, detail from incident_events where "
                             "incident_id = ? order by at, id"));
    q.addBindValue(id);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return out;
    }
    while (q.next()) {
        IncidentEvent e;
        e.incidentId = id;
        e.at = fromMs(q.value(0));
        e.what = eventFromWord(q.value(1).toString()).value_or(IncidentEvent::What::Raised);
        e.by = q.value(2).toString();
        e.detail = q.value(3).toString();
        out.append(e);
    }
    return out;
}

QList<Incident> IncidentJournal::unfinished() {
    return select(QStringLiteral("closed_at is null and cleared_at is null"), {},
                  QStringLiteral(" order by raised_at, id"));
}

void IncidentJournal::watch(std::chrono::milliseconds pollPeriod) {
    if (!open_ && !open()) {
        return;
    }
    if (backend_ == Backend::Postgres) {
        QSqlDriver* driver = QSqlDatabase::database(connection_, false).driver();
        if (!driver->subscribedToNotifications().contains(kChannel)) {
            driver->subscribeToNotification(kChannel);
            connect(driver, &QSqlDriver::notification, this,
                    [this](const QString& name, QSqlDriver::NotificationSource source,
                           const QVariant&) {
                        if (name == kChannel && source != QSqlDriver::SelfSource) {
                            emit changedElsewhere();
                        }
                    });
        }
        return;
    }
    dataVersion_ = -1;
    pollDataVersion();
    poll_.start(pollPeriod);
}

// "pragma data_version" changes when another connection commits to the file,
// never for this connection's own writes.
void IncidentJournal::pollDataVersion() {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("pragma data_version")) || !q.next()) {
        return;
    }
    const qint64 version = q.value(0).toLongLong();
    const bool changed = dataVersion_ >= 0 && version != dataVersion_;
    dataVersion_ = version;
    if (changed) {
        emit changedElsewhere();
    }
}

} // namespace vantrel

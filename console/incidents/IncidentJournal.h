// The incident journal: every alarm of the desk from raised to closed, with
// who did what and when. An SQLite file in the account's data folder (one
// desk), or a PostgreSQL database that the desks of a centre share; the same
// statements serve both, every one parameterised. Used on one thread: an
// SQLite write in WAL mode takes well under a millisecond, so the window never
// waits on it.
#pragma once

#include "alarms/OpenAlarms.h"
#include "incidents/Incident.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <optional>

namespace vantrel {

inline constexpr const char* kIncidentJournalFile = "incidents.db";

class IncidentJournal : public QObject {
    Q_OBJECT
public:
    enum class Backend { Sqlite, Postgres };

    // location: an SQLite file path, or a "postgresql://" (or "postgres://")
    // connection URI.
    explicit IncidentJournal(QString location, QObject* parent = nullptr);
    ~IncidentJournal() override;
    IncidentJournal(const IncidentJournal&) = delete;
    IncidentJournal& operator=(const IncidentJournal&) = delete;

    static bool isServerLocation(const QString& location);
    Backend backend() const { return backend_; }

    // Opens (creating the tables of a new journal). False, with lastError(),
    // when the database cannot be opened or was written by a newer program.
    bool open();
    bool isOpen() const { return open_; }
    QString lastError() const { return lastError_; }

    // A new incident for the alarm, with its "raised" line. Its id, or none.
    std::optional<qint64> record(const OpenAlarm& alarm);

    struct AckResult {
        enum class Status { Done, AlreadyAcknowledged, Closed, Unknown, Failed };
        Status status = Status::Failed;
        QString by; // who acknowledged: this call's "by", or who was faster
        QDateTime at;
    };
    // The first acknowledgement stands, also between desks writing at the
    // same moment; a later one learns who was first.
    AckResult acknowledge(qint64 id, const QString& by, QDateTime at = {});

    // certain: the cancel was told to be this alarm's; otherwise the alarm
    // was one of several it may have been for, and only a line is added.
    bool recordStop(qint64 id, const QDateTime& at, bool certain);
    bool recordEscalation(qint64 id, const QDateTime& at, int escalations);
    // The alarm left the desk's open alarms; the incident stays open until
    // someone closes it with an outcome.
    bool recordCleared(qint64 id, const QDateTime& at);

    enum class CloseResult { Done, AlreadyClosed, Unknown, Failed };
    CloseResult close(qint64 id, Outcome outcome, const QString& note, const QString& by,
                      QDateTime at = {});

    std::optional<Incident> find(qint64 id);
    // Newest first.
    QList<Incident> list(const IncidentFilter& filter = {});
    // The statistics of every incident the filter takes (its limit aside),
    // reading only the columns they need.
    IncidentStats stats(const IncidentFilter& filter = {});
    // Oldest first.
    QList<IncidentEvent> events(qint64 id);
    // Open incidents still on the desk when it stopped: what a restarted
    // console raises again. Oldest first.
    QList<Incident> unfinished();

    // Starts noticing writes by other programs or desks (changedElsewhere):
    // PostgreSQL notifies; an SQLite file is asked every pollPeriod whether
    // another connection committed (a cheap check of the file's header).
    void watch(std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(500));

signals:
    void changedElsewhere();

private:
    bool exec(const QString& sql, const QVariantList& values = {});
    bool createSchema();
    bool addEvent(qint64 id, IncidentEvent::What what, const QDateTime& at, const QString& by,
                  const QString& detail);
    bool setColumn(qint64 id, const char* assignment, const QVariantList& values);
    void notifyOthers(qint64 id);
    void pollDataVersion();
    QList<Incident> select(const QString& where, const QVariantList& values,
                           const QString& tail = {}, const QString& columns = {});
    QString whereOf(const IncidentFilter& filter, QVariantList& values) const;

    QString location_;
    QString connection_;
    Backend backend_;
    bool open_ = false;
    QString lastError_;
    QTimer poll_;
    qint64 dataVersion_ = -1;
};

} // namespace vantrel

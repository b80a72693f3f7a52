// The geofence database: fences and markers drawn on the map, the history of
// entries and exits, and the members already alarmed since start-up. An SQLite
// file ("fence.db" beside the program) with three tables of text columns;
// every statement is parameterised. Used on the user-interface thread only.
#pragma once

#include "app/Messages.h"
#include "map/MapTypes.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace vantrel {

inline constexpr const char* kFenceDatabaseFile = "fence.db";

struct FenceRecord {
    QString name;
    QString type; // "Area", "GoogleMarker", ... (see fenceAreaType)
    QString path; // the shape as the page drew it
    QString userMap;
    QString allAlert;  // "true" when every member is watched
    QString extraData; // "alertType:0;" or "alertType:2;"
};

// One entry or exit as the page reports it.
struct FenceEvent {
    QString userId;
    QString userName;
    QString event; // "in" or "out"
    QString fenceName;
    QString locateTime;
    QString longitude;
    QString latitude;
};

struct FenceEventRow {
    FenceEvent event;
    QString eventTime;
};

// The page's text "userID,userName,event,fenceName,locateTime,longitude,latitude".
// Fewer than six separators: ignored (nullopt). More than six would shift the
// fields, so such a text is refused as well rather than stored wrongly.
std::optional<FenceEvent> parseFenceEventText(const QString& text);

// Why a name cannot name a fence: it is empty, too long, or holds "," or "|"
// (the separators of the event text and the fence file) or a line break.
enum class FenceNameCheck { Ok = 0, Empty, TooLong, Separator };
FenceNameCheck checkFenceName(const QString& name);
inline constexpr int kMaxFenceNameLength = 64;

// Whether a fenceType text is one of the ten the families use.
bool isKnownFenceType(const QString& type);

// The alarm window's line: name, " --Entry range: " or " --out of range: ",
// fence name, " !" in the UI language.
QString fenceAlarmLine(const FenceEvent& event, Language language);

struct FenceImportResult {
    bool ok = false;
    bool databaseFailed = false;
    int badLine = 0; // 1-based line that was refused; 0 when none
    int imported = 0;
};

class FenceStore {
public:
    enum class RecordOutcome { Disabled = 0, AlreadyAlarmed, Recorded, Failed };

    explicit FenceStore(QString path);
    ~FenceStore();
    FenceStore(const FenceStore&) = delete;
    FenceStore& operator=(const FenceStore&) = delete;

    // Opens the file, creating it and its tables when missing.
    bool open();
    bool isOpen() const { return open_; }
    QString lastError() const { return lastError_; }

    // Start-up: no member counts as alarmed.
    bool clearAlarms();
    // With keepDays > 0, deletes the events of every day before today - keepDays.
    // Returns the number deleted (0 when keepDays <= 0), nullopt on failure.
    std::optional<int> deleteOldEvents(int keepDays, QDate today);

    // Records an entry or exit unless the switch is off or the member was
    // already alarmed for that fence. eventTime receives "yyyy-MM-dd HH:mm:ss".
    RecordOutcome recordEvent(const FenceEvent& event, const QDateTime& now, bool alarmSwitchOn,
                              QString* eventTime = nullptr);
    std::optional<QList<FenceEventRow>> events();

    // Stores a fence, replacing one of the same name and type. The name must
    // pass checkFenceName and the type isKnownFenceType.
    bool saveFence(const FenceRecord& fence);
    std::optional<QList<FenceRecord>> fences(MapFamily family);
    std::optional<QList<FenceRecord>> areas(MapFamily family);
    std::optional<FenceRecord> fence(const QString& name, const QString& type);
    bool deleteFence(const QString& name, const QString& type);

    // The family's fences as the fence file's lines ("f1|f2|...|f6|\r\n").
    std::optional<QByteArray> exportFences(MapFamily family);
    // Replaces every fence of every family by the file's, all or nothing.
    FenceImportResult importFences(const QByteArray& fileText);
    // The alarm record CSV (UTF-8).
    std::optional<QByteArray> exportAlarmRecords(Language language);

private:
    bool exec(const QString& sql, const QList<QString>& values);
    std::optional<QList<FenceRecord>> selectFences(const QString& where,
                                                   const QList<QString>& values);

    QString path_;
    QString connection_;
    bool open_ = false;
    QString lastError_;
};

} // namespace vantrel

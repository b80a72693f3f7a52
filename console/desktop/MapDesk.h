// The map on the desk: the map view beside the call-status area with its two
// following modes, the engine's positions and alarms on it, and the member
// menu's map entries (track, marker, real-time positioning).
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QDateTime;
class QLineEdit;
class QListWidget;
class QProgressDialog;
class QToolButton;
class QWidget;

namespace vantrel {

class CMapView;
class CPocMainThread;
class CVantrelDlg;
class DiagnosticLog;
class MapBridge;
class MapWiring;
class Settings;

class MapDesk : public QObject {
    Q_OBJECT
public:
    // fenceDir: where "fence.db" is kept (ends with "/").
    MapDesk(Settings& settings, DiagnosticLog& log, const QString& programDir,
            const QString& fenceDir, const SessionSnapshot& session, CPocMainThread& engine);
    ~MapDesk() override;

    // The map as the main window's bridge (markers, speaker).
    MapBridge& bridge();
    // Puts the map into the window and connects what needs the directory.
    void attach(CVantrelDlg& window);

    // The replay of one member's track over [start, end]; false with the
    // refusal shown when the request may not go out.
    bool replay(qint32 userId, const QDateTime& start, const QDateTime& end);

    // The point-of-interest box: "longitude,latitude" or a member's name;
    // the map moves there and the group is refreshed when it has.
    void goToInterestPoint();
    // Replay of the member checked in the tree: exactly one must be.
    void replayChecked();

private:
    void askReplay(qint32 userId);
    void placeMarker(qint32 userId, const QString& name);
    void moveCenterDone();
    void show(MessageId id);
    void refreshModeButtons();

    CPocMainThread& engine_;
    Language language_;
    QPointer<QWidget> panel_; // owned by the window once attached
    CMapView* map_ = nullptr;
    MapWiring* wiring_ = nullptr;
    CVantrelDlg* window_ = nullptr;
    QToolButton* tracking_ = nullptr;
    QToolButton* centre_ = nullptr;
    QLineEdit* interestPoint_ = nullptr;
    QListWidget* fenceEvents_ = nullptr;
    QPointer<QProgressDialog> waiting_;
};

} // namespace vantrel

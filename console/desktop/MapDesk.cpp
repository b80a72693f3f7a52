/*
 * Builds the map panel that the main window hosts: mode buttons, a replay button, a
 * point-of-interest box, the map view and a list of recent fence events. The constructor creates
 * the panel without a parent and wires the map's own signals. attach() then hands the panel to the
 * window, connects what needs the window's member directory and alarms, and adds the member-menu
 * map commands. A replay goes through askReplay's time-range dialog and then replay(), which asks
 * the map and sends the location requests through the engine. Refusals come back from the map as
 * message ids and are shown over the panel's window.
 */
#include "desktop/MapDesk.h"

#include "app/DiagnosticLog.h"
#include "app/Settings.h"
#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"
#include "engine/CPocMainThread.h"
#include "views/CVantrelDlg.h"
#include "views/map/CDlgMemMapMarker.h"
#include "views/map/CMapView.h"
#include "views/map/MapPage.h"
#include "views/map/MapWiring.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vantrel {

MapDesk::MapDesk(Settings& settings, DiagnosticLog& log, const QString& programDir,
                 const QString& fenceDir, const SessionSnapshot& session, CPocMainThread& engine)
    : engine_(engine), language_(settings.language()) {
    const SettingsValues values = settings.values();
    MapViewConfig config;
    config.programDir = programDir;
    config.mapType = values.mapType;
    config.language = values.language;
    config.fenceDatabase = fenceDir + QLatin1String(kFenceDatabaseFile);
    config.fenceAlarmSwitch = values.oneAlarmOutsideFence;
    config.autoDelRecInterval_days = values.autoDelRecInterval_days;
    config.locationInterval = session.locationInterval;
    config.paraIsolatedPoint = values.paraIsolatedPoint;
    config.onlyLocateCurDay = values.onlyLocateCurDay;
    // A relative path is taken from beside the program.
    if (!values.mapTiles.trimmed().isEmpty()) {
        config.localTiles = QDir(programDir).absoluteFilePath(values.mapTiles.trimmed());
    }
    config.log = log.sink();

    // Created without a parent, it stays owned by the desk until attach() gives it to the window,
    // which is what the destructor checks.
    panel_ = new QWidget;
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    tracking_ = new QToolButton(panel_);
    centre_ = new QToolButton(panel_);
    buttons->addWidget(tracking_);
    buttons->addWidget(centre_);
    auto* replayButton = new QToolButton(panel_);
    replayButton->setText(text(MessageId::MenuGetTrack, language_));
    buttons->addWidget(replayButton);
    interestPoint_ = new QLineEdit(panel_);
    interestPoint_->setPlaceholderText(text(MessageId::InterestPointHint, language_));
    interestPoint_->setClearButtonEnabled(true);
    buttons->addWidget(interestPoint_, 1);
    auto* go = new QToolButton(panel_);
    go->setText(text(MessageId::InterestPointGo, language_));
    buttons->addWidget(go);
    layout->addLayout(buttons);
    map_ = new CMapView(std::move(config), panel_);
    map_->setMinimumSize(360, 260);
    layout->addWidget(map_, 1);
    layout->addWidget(new QLabel(text(MessageId::FenceEventListTitle, language_), panel_));
    fenceEvents_ = new QListWidget(panel_);
    fenceEvents_->setObjectName(QStringLiteral("fenceEvents"));
    fenceEvents_->setMaximumHeight(90);
    layout->addWidget(fenceEvents_);
    // Sets the labels of the two mode buttons from the map's current modes before any click.
    refreshModeButtons();
    // Every edit is passed to the map as it is typed; moving there waits for Return or the go
    // button.
    connect(interestPoint_, &QLineEdit::textChanged, map_, &CMapView::setInterestPoint);
    connect(interestPoint_, &QLineEdit::returnPressed, this, &MapDesk::goToInterestPoint);
    connect(go, &QToolButton::clicked, this, &MapDesk::goToInterestPoint);
    connect(replayButton, &QToolButton::clicked, this, &MapDesk::replayChecked);
    connect(map_, &CMapView::moveCenterDone, this, &MapDesk::moveCenterDone);
    connect(map_, &CMapView::modesChanged, this, &MapDesk::refreshModeButtons);
    connect(map_, &CMapView::fenceEventListed, this, [this](const QString& line) {
        // Newest events go on top, so trimming from the bottom drops the oldest and at most 200
        // lines stay.
        fenceEvents_->insertItem(0, line);
        // The map keeps the full list; the window shows the recent ones.
        while (fenceEvents_->count() > 200) {
            delete fenceEvents_->takeItem(fenceEvents_->count() - 1);
        }
    });

    // Parented to the map view, so it is deleted together with it.
    wiring_ = new MapWiring(
        *map_, engine, engine, values.onlyLocateOnline, [this](MessageId id) { show(id); }, map_);

    connect(tracking_, &QToolButton::clicked, this, [this] {
        // The toggle returns a message id only when it refuses; the labels are refreshed either
        // way.
        if (const auto refusal = map_->modes().toggleGroupTracking()) {
            show(*refusal);
        }
        refreshModeButtons();
    });
    connect(centre_, &QToolButton::clicked, this, [this] {
        if (const auto refusal = map_->toggleCenterOnSpeaker()) {
            show(*refusal);
        }
        refreshModeButtons();
    });
    // The page may switch centring itself (and so cancel tracking).
    connect(map_, &CMapView::message, this, [this] { refreshModeButtons(); });
    connect(map_, &CMapView::messageText, this, [this](const QString& t) {
        // The panel may already be gone; the message then opens without a parent.
        showMessage(panel_ ? panel_->window() : nullptr, t, language_);
    });
    connect(map_, &CMapView::replayMember, this, &MapDesk::askReplay);
}

MapDesk::~MapDesk() {
    // Before attach (or after a failed start) the panel is still ours.
    if (panel_ && panel_->parent() == nullptr) {
        delete panel_;
    }
}

MapBridge& MapDesk::bridge() {
    return *map_;
}

void MapDesk::show(MessageId id) {
    showMessage(panel_ ? panel_->window() : nullptr, id, language_);
}

void MapDesk::refreshModeButtons() {
    tracking_->setText(text(map_->modes().groupTrackingMenuText(), language_));
    centre_->setText(text(map_->modes().centerMenuText(), language_));
}

void MapDesk::attach(CVantrelDlg& window) {
    window_ = &window;
    window.setMapPanel(panel_);
    CVantrelDlg* w = &window;
    connect(map_, &CMapView::checkMembers, w, &CVantrelDlg::checkMembers);
    connect(map_, &CMapView::toggleMemberCheck, w, &CVantrelDlg::toggleMemberCheck);
    // Fence alarms join the desk's open alarms, so the journal keeps them too.
    connect(map_, &CMapView::fenceAlarmRaised, w, [w](const FenceEvent& event) {
        OpenAlarm alarm;
        // Any event text other than "in" counts as an exit.
        alarm.kind = event.event == u"in" ? AlarmKind::FenceEntry : AlarmKind::FenceExit;
        alarm.member = event.userName;
        // A non-numeric id becomes 0.
        alarm.memberId = event.userId.toInt();
        alarm.group = w->directory().currentGroupName();
        alarm.groupId = w->directory().currentGroupId();
        alarm.fence = event.fenceName;
        alarm.latitude = event.latitude.toDouble();
        alarm.longitude = event.longitude.toDouble();
        // The locate time is parsed only for an alarm that has a position; a string not in this
        // format gives an invalid time.
        if (alarm.hasPosition()) {
            alarm.positionAt =
                QDateTime::fromString(event.locateTime, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        w->openAlarms().raise(alarm);
    });
    // A call from the map first selects the member in the window and then starts the private call.
    wiring_->setCallHandler([w](qint32 id, const QString& name) {
        w->selectMember(id);
        w->privateCall(id, name);
    });
    window.addMemberCommandHandler(
        [this](MemberCommand command, qint32 userId, const QString& name) {
            switch (command) {
            case MemberCommand::GetTrack:
                askReplay(userId);
                return true;
            case MemberCommand::GetLocation:
                wiring_->locate(userId);
                return true;
            case MemberCommand::MapMarker:
                placeMarker(userId, name);
                return true;
            case MemberCommand::RealTimePositioning:
                wiring_->openRealTime(userId);
                return true;
            default:
                return false;
            }
        });
}

void MapDesk::placeMarker(qint32 userId, const QString& name) {
    // Without a known position the marker starts where the map opens.
    const GeoPoint start = map_->lastPosition(userId).value_or(GeoPoint{121.4737, 31.2304});
    CDlgMemMapMarker dialog(name.isEmpty() ? QString::number(userId) : name, start, language_,
                            panel_ ? panel_->window() : nullptr);
    // The dialog may change the name and the position; only an accepted dialog places the marker.
    if (dialog.exec() == QDialog::Accepted) {
        map_->placeMemberMarker(dialog.memberName(), dialog.position());
    }
}

void MapDesk::goToInterestPoint() {
    const QString t = interestPoint_->text().trimmed();
    std::optional<GeoPoint> target;
    // "120.5, 30.25" splits into longitude 120.5 and latitude 30.25. Any other count of fields, a
    // number that fails to parse or one out of range falls through to the name lookup.
    const QStringList f = t.split(u',');
    bool lngOk = false;
    bool latOk = false;
    if (f.size() == 2) {
        const GeoPoint p{f[0].trimmed().toDouble(&lngOk), f[1].trimmed().toDouble(&latOk)};
        if (lngOk && latOk && std::abs(p.lng) <= 180 && std::abs(p.lat) <= 90) {
            target = p;
        }
    }
    if (!target && !t.isEmpty()) {
        // Every member with exactly that name is checked and the last match decides; a match
        // without a known position leaves the target empty.
        for (const MemberEntry& m : map_->members()) {
            if (m.name == t) {
                target = map_->lastPosition(m.userId);
            }
        }
    }
    if (!target) {
        show(MessageId::InterestPointUnknown);
        return;
    }
    // One progress window is reused while it is open. WA_DeleteOnClose deletes it on close and the
    // QPointer then reads null, so the next move makes a new one.
    if (!waiting_) {
        waiting_ = new QProgressDialog(text(MessageId::MovingMapCenter, language_), QString(), 0, 0,
                                       panel_ ? panel_->window() : nullptr);
        waiting_->setCancelButton(nullptr);
        waiting_->setMinimumDuration(0);
        waiting_->setAttribute(Qt::WA_DeleteOnClose);
    }
    waiting_->show();
    // A page that never reports the move must not leave the window up.
    QTimer::singleShot(10000, this, [this] {
        if (waiting_) {
            waiting_->close();
        }
    });
    map_->moveCenterTo(*target);
}

void MapDesk::moveCenterDone() {
    if (waiting_) {
        waiting_->close();
    }
    // Once the map has moved, the members of the current group are queried again; a group id of 0
    // sends no query.
    if (const quint32 group = engine_.session().currentGroupId; group != 0) {
        engine_.queryMembers(group);
    }
}

void MapDesk::replayChecked() {
    // A replay still running refuses another before any member is looked at.
    if (map_->replayPending()) {
        show(MessageId::TrackingNow);
        return;
    }
    const QList<qint32> checked = window_ != nullptr ? window_->checkedMembers() : QList<qint32>{};
    // Before attach() there is no window, and so no checked member.
    if (checked.size() != 1) {
        show(checked.isEmpty() ? MessageId::TrackMemberMissing : MessageId::TrackOneMemberOnly);
        return;
    }
    askReplay(checked.front());
}

void MapDesk::askReplay(qint32 userId) {
    if (map_->replayPending()) {
        show(MessageId::TrackingNow);
        return;
    }
    QWidget* parent = panel_ ? panel_->window() : nullptr;
    // A stack dialog: the edits, labels and buttons are its children and go with it when the
    // method returns.
    QDialog dialog(parent);
    const QString name = window_ != nullptr ? window_->memberName(userId) : QString();
    dialog.setWindowTitle(text(MessageId::MenuGetTrack, language_) +
                          (name.isEmpty() ? QString() : QStringLiteral(" - ") + name));
    const QDateTime now = QDateTime::currentDateTime();
    // The last hour (within today): a whole day of a moving terminal is more
    // points than a replay draws.
    const QDateTime dayStart(now.date(), QTime(0, 0));
    // At 00:20 an hour back would fall on the previous day, so the range starts at 00:00; at 14:00
    // it starts at 13:00.
    auto* from = new QDateTimeEdit(std::max(dayStart, now.addSecs(-3600)), &dialog);
    auto* to = new QDateTimeEdit(now, &dialog);
    for (QDateTimeEdit* e : {from, to}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* form = new QFormLayout(&dialog);
    form->addRow(uiText(UiText::SearchBegin, language_), from);
    form->addRow(uiText(UiText::SearchEnd, language_), to);
    // The replay step is shown for information only and cannot be changed here.
    form->addRow(text(MessageId::ReplayStepLabel, language_),
                 new QLabel(QString::asprintf("%d", int(map_->replayStep())), &dialog));
    form->addRow(box);
    if (dialog.exec() == QDialog::Accepted) {
        replay(userId, from->dateTime(), to->dateTime());
    }
}

bool MapDesk::replay(qint32 userId, const QDateTime& start, const QDateTime& end) {
    ReplayRequestState state;
    // The member asked for is the one checked: the menu and the page name one.
    state.checkedMembers = userId > 0 ? 1 : 0;
    state.start = start;
    state.end = end;
    // The engine's connection state goes along with the request.
    state.linkUp = !engine_.isDisconnected();
    CPocMainThread* engine = &engine_;
    const auto refusal = map_->requestReplay(
        state, userId, [engine](const LocationRequest& r) { engine->sendLocationRequest(r); });
    if (refusal) {
        show(*refusal);
        return false;
    }
    return true;
}

} // namespace vantrel

/*
 * The main map view: a web page shows member markers, alarm marks, tracking paths, replayed tracks
 * and fences, and this widget drives it through named page calls. Member positions and alarm marks
 * are cached in lastMarks_, keyed by shown name, so they can be re-sent when the page loads or
 * when the member list or link state changes. Location queries are registered in requests_ with
 * deadlines kept by one single-shot timer; onLocationList matches answers back to a query, and
 * expired queries are given up. Fences and fence events live in store_; a recorded event is listed
 * and may open one of the fence alarm windows, whose slots come from slots_.
 */
#include "views/map/CMapView.h"

#include "map/MapPages.h"
#include "views/map/CDlgFence.h"
#include "views/map/CDlgFenceAlarm.h"
#include "views/map/MapPage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSet>
#include <QVBoxLayout>
#include <QWebEngineView>

#include <algorithm>

namespace vantrel {

namespace {
// Twelve hours in milliseconds: 43,200,000, which fits in an int for QTimer.
constexpr int kHousekeepingPeriod_ms = 12 * 60 * 60 * 1000;
// The number of fence event lines kept; past it the oldest line is removed first.
constexpr int kMaxEventLines = 1000;
} // namespace

// The initialisers after config_ read the moved-in config_, not the moved-from parameter. store_
// uses fenceDatabase when it is given, otherwise the program directory plus kFenceDatabaseFile.
CMapView::CMapView(MapViewConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), family_(config_.mapType),
      store_(config_.fenceDatabase.isEmpty()
                 ? config_.programDir + QLatin1String(kFenceDatabaseFile)
                 : config_.fenceDatabase),
      requests_(config_.locationTimeout_ms) {
    // clock_ supplies the elapsed milliseconds against which all requests_ deadlines are measured.
    clock_.start();
    // One single-shot timer serves every pending location query; armLocationTimer aims it at the
    // nearest deadline.
    locationTimer_.setSingleShot(true);
    connect(&locationTimer_, &QTimer::timeout, this, &CMapView::expireLocationRequests);
    page_ = new MapPage(*this, nullptr, this);
    view_ = new QWebEngineView(this);
    view_->setPage(page_->page());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    connect(page_, &MapPage::loaded, this, &CMapView::pageLoaded);

    // Start-up: nobody counts as alarmed yet, old events go. Nobody listens
    // yet: the failure is shown once the window is connected.
    if (!store_.open() || !store_.clearAlarms()) {
        log(QStringLiteral(",InitFenceAlarmTable failed: ") + store_.lastError());
        databaseFailedLater("InitFenceAlarmTable");
    }
    // Housekeeping runs once now and then every 12 hours, even when opening the store failed, and
    // it reports its own failure.
    housekeeping();
    connect(&housekeeping_, &QTimer::timeout, this, &CMapView::housekeeping);
    housekeeping_.start(kHousekeepingPeriod_ms);

    if (!config_.localTiles.isEmpty() && !page_->useLocalTiles(config_.localTiles)) {
        log(QStringLiteral(",Map tiles unreadable, using the provider's: ") + page_->lastError());
    }
    page_->load(config_.programDir, mainMapPage(config_.mapType, config_.language));
}

CMapView::~CMapView() {
    // The view drops the page before page_, a child widget, is destroyed.
    view_->setPage(nullptr);
}

// The log callback is optional; when it is unset, every log line is dropped.
void CMapView::log(const QString& line) const {
    if (config_.log) {
        config_.log(line);
    }
}

void CMapView::housekeeping() {
    // The store gets the age limit in days and today's date, and decides itself which events are
    // old.
    if (!store_.deleteOldEvents(config_.autoDelRecInterval_days, QDate::currentDate())) {
        log(QStringLiteral(",DelFenceAlarmRecs failed: ") + store_.lastError());
        databaseFailedLater("DelFenceAlarmRecs");
    }
}

// The message text is a printf-style format filled with the operation name. The emit is posted to
// the event loop, so a failure during construction reaches listeners that connect afterwards.
void CMapView::databaseFailedLater(const char* operation) {
    const QString t = QString::asprintf(
        text(MessageId::FenceDatabaseFailed, language()).toUtf8().constData(), operation);
    QMetaObject::invokeMethod(
        this, [this, t] { emit messageText(t); }, Qt::QueuedConnection);
}

// A successful load redraws the fences and re-sends every cached marker, alarm marks included, in
// one batch.
void CMapView::pageLoaded(bool ok) {
    if (!ok) {
        return;
    }
    redrawFences();
    QList<QPair<QString, QStringList>> calls;
    for (const MarkerInfo& m : std::as_const(lastMarks_)) {
        calls.push_back({QStringLiteral("AddMoreMarks"), markerArguments(m, family_)});
    }
    page_->callMany(calls);
}

bool CMapView::available() const {
    return page_->isReady();
}

// An unknown id shows as its number; for example, 1042 gives "1042".
QString CMapView::nameOf(qint32 userId) const {
    const auto it = members_.constFind(userId);
    return it == members_.constEnd() ? QString::number(userId) : it->name;
}

void CMapView::addMarker(const QString& name, const QString& longitude, const QString& latitude,
                         const QString& time) {
    // Markers arrive as text, and one whose coordinates do not both parse is ignored.
    bool lngOk = false;
    bool latOk = false;
    const GeoPoint wgs{longitude.toDouble(&lngOk), latitude.toDouble(&latOk)};
    if (!lngOk || !latOk) {
        return;
    }
    // A name ending in the SOS suffix is an alarm: the suffix is cut off and the mark is drawn as
    // SOS, never as man down.
    const bool alarm = name.endsWith(QLatin1String(kSosMarkerSuffix));
    if (alarm) {
        showAlarmMark(name.chopped(int(qstrlen(kSosMarkerSuffix))), false, wgs, time);
        return;
    }
    // The index is the id of the member with this name, or the name itself when no member has it;
    // with duplicate names the last match found wins.
    QString index = name;
    for (const MemberEntry& m : std::as_const(members_)) {
        if (m.name == name) {
            index = QString::number(m.userId);
        }
    }
    const MarkerInfo marker{index, wgs, name, time, QStringLiteral("1")};
    // The cache is keyed by name, so a newer marker for the same name replaces the older one.
    lastMarks_.insert(name, marker);
    page_->call(QStringLiteral("AddMoreMarks"), markerArguments(marker, family_));
}

void CMapView::showAlarmMark(const QString& name, bool manDown, GeoPoint wgs, const QString& time) {
    QString index = name;
    for (const MemberEntry& m : std::as_const(members_)) {
        if (m.name == name) {
            index = QString::number(m.userId);
        }
    }
    // Alarm marks are keyed by name plus suffix, so they sit beside the member's ordinary marker
    // instead of replacing it.
    const MarkerInfo marker{index, wgs, name + QLatin1String(kSosMarkerSuffix), time,
                            QLatin1String(manDown ? kManDownState : kSosState)};
    lastMarks_.insert(marker.name, marker);
    page_->call(QStringLiteral("AddMoreMarks"), markerArguments(marker, family_));
}

void CMapView::endAlarmMark(const QString& name) {
    const QString key = name + QLatin1String(kSosMarkerSuffix);
    // Only a cached alarm mark is removed from the page; ending an unknown alarm does nothing.
    if (lastMarks_.remove(key) > 0) {
        page_->call(QStringLiteral("RemoveMark"), {key});
    }
}

void CMapView::speakerStarted(const QString& name) {
    // The lookup uses the plain name, so only an ordinary marker is animated, never an alarm mark.
    const auto it = lastMarks_.constFind(name);
    if (it == lastMarks_.constEnd()) {
        return;
    }
    // With centring on, the page centres first and then animates, which takes two calls.
    const QString fn = modes_.centerOnSpeaker() ? QStringLiteral("CenterSpeakerLocate")
                                                : QStringLiteral("SpeakerAnimation");
    page_->call(fn, markerArguments(*it, family_));
    if (modes_.centerOnSpeaker()) {
        page_->call(QStringLiteral("SpeakerAnimation"), markerArguments(*it, family_));
    }
}

void CMapView::speakerEnded() {
    page_->call(QStringLiteral("markerEndAnimation"));
}

void CMapView::setMembers(const QList<MemberEntry>& members) {
    // members_ is rebuilt from scratch keyed by user id, and a repeated id keeps its last entry.
    members_.clear();
    for (const MemberEntry& m : members) {
        members_.insert(m.userId, m);
    }
    if (fenceList_) {
        fenceList_->setMembers(members);
    }
    // An alarm's marker stays while the alarm lasts, whichever group is shown.
    bool stale = false;
    for (auto it = lastMarks_.begin(); it != lastMarks_.end();) {
        bool ok = false;
        const qint32 id = it->index.toInt(&ok);
        // A non-alarm marker whose index is not a number, or not a current member's id, is
        // dropped.
        if (!isAlarmState(it->state) && (!ok || !members_.contains(id))) {
            stale = true;
            it = lastMarks_.erase(it);
        } else {
            ++it;
        }
    }
    // When nothing was dropped, only markers whose online state changed are re-sent.
    if (!stale) {
        restyleMembers();
        return;
    }
    // After a drop, the page is cleared in one call and the remaining marks, alarm ones included,
    // are re-sent with fresh online states. trail_ is emptied so that tracking draws no segment
    // from a cleared position.
    trail_.clear();
    QList<QPair<QString, QStringList>> calls{{QStringLiteral("justDeleteAllMark"), {}}};
    for (auto it = lastMarks_.begin(); it != lastMarks_.end(); ++it) {
        if (!isAlarmState(it->state)) {
            it->state = memberState(it->index.toInt());
        }
        calls.push_back({QStringLiteral("AddMoreMarks"), markerArguments(*it, family_)});
    }
    page_->callMany(calls);
}

QString CMapView::memberState(qint32 userId) const {
    const auto member = members_.constFind(userId);
    // A member is online only while the link is up and its status is 1; an unknown id is offline.
    const bool online = linkUp_ && member != members_.constEnd() && member->status == 1;
    return online ? QStringLiteral("1") : QStringLiteral("0");
}

// Re-sends the markers whose member went online or offline.
void CMapView::restyleMembers() {
    QList<QPair<QString, QStringList>> calls;
    for (auto it = lastMarks_.begin(); it != lastMarks_.end(); ++it) {
        // Alarm marks keep their alarm state. An empty call list is still handed to callMany.
        if (isAlarmState(it->state)) {
            continue;
        }
        const QString state = memberState(it->index.toInt());
        if (it->state != state) {
            it->state = state;
            calls.push_back({QStringLiteral("AddMoreMarks"), markerArguments(*it, family_)});
        }
    }
    page_->callMany(calls);
}

void CMapView::setLinkUp(bool up) {
    // A repeated call with the same value does nothing.
    if (up != linkUp_) {
        linkUp_ = up;
        restyleMembers();
    }
}

void CMapView::alarmRaised(const QString& name, AlarmKind kind, double longitude, double latitude,
                           const QString& time) {
    // Only man down is told apart; every other kind is drawn as SOS.
    showAlarmMark(name, kind == AlarmKind::ManDown, {longitude, latitude}, time);
}

void CMapView::alarmEnded(const QString& name) {
    endAlarmMark(name);
}

void CMapView::centreOn(double longitude, double latitude) {
    // The point is converted for the map family before it goes to the page, as in every call that
    // moves the map.
    const GeoPoint p = displayPosition(family_, {longitude, latitude});
    page_->call(QStringLiteral("movetopoint"), {coordText(p.lng), coordText(p.lat)});
}

void CMapView::showPositions(const QList<LocationEntry>& points) {
    const bool tracking = modes_.groupTracking();
    QList<QPair<QString, QStringList>> calls;
    QList<GroupMark> group;
    calls.reserve(points.size());
    for (const LocationEntry& e : points) {
        const auto fix = trackFixFromEntry(e);
        // Entries without a usable fix are skipped, as are entries that positionShown rejects for
        // today's date and the onlyLocateCurDay setting.
        if (!fix || !positionShown(e.timeText, QDate::currentDate(), config_.onlyLocateCurDay)) {
            continue;
        }
        const MarkerInfo m{QString::number(e.userId),
                           {fix->lng, fix->lat},
                           nameOf(e.userId),
                           e.timeText,
                           memberState(e.userId)};
        lastMarks_.insert(m.name, m);
        // Without group tracking, each position is just a plain marker.
        if (!tracking) {
            calls.push_back({QStringLiteral("AddMoreMarks"), markerArguments(m, family_)});
            continue;
        }
        const TrackPoint point{m.wgs, e.timeText};
        group.push_back({e.userId, m.name, point, m.state});
        const auto last = trail_.constFind(e.userId);
        // A segment is drawn only from the member's previous point and only when the time differs,
        // so a repeated report draws nothing and a member's first report only starts its trail.
        if (last != trail_.constEnd() && last->time != point.time) {
            calls.push_back(
                {QStringLiteral("MakeRealTimePolyline"),
                 realTimePolylineArguments(e.userId, m.name, *last, point, m.state, family_)});
        }
        trail_.insert(e.userId, point);
    }
    // Leaving tracking mode forgets the trails, so turning tracking on again does not join new
    // points to old ones.
    if (!tracking) {
        trail_.clear();
    } else if (!group.isEmpty()) {
        // The group marks call is placed ahead of the segment calls in the batch.
        calls.push_front({QStringLiteral("AddGroupRealTimeMarks"),
                          {groupRealTimeMarksArgument(group, family_)}});
    }
    page_->callMany(calls);
}

std::optional<MessageId>
CMapView::requestReplay(ReplayRequestState state, qint32 userId,
                        const std::function<void(const LocationRequest&)>& sender) {
    // A replay still awaiting its answer counts as running tracking, and the time of the last
    // accepted replay is handed in, so that checkReplayRequest can refuse.
    state.trackingRunning = state.trackingRunning || replayPending();
    state.lastRequest = lastReplay_;
    if (!state.now.isValid()) {
        state.now = QDateTime::currentDateTime();
    }
    if (const auto refusal = checkReplayRequest(state)) {
        return refusal;
    }
    // Only an accepted request moves lastReplay_ forward.
    lastReplay_ = state.now;
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    LocationRequest request;
    request.ids = {quint32(userId)};
    request.withTimeRange = true;
    request.startTime = state.start.toString(format);
    request.endTime = state.end.toString(format);
    // The query is registered before it is sent, so even a quick answer can be matched.
    requests_.add(LocationKind::Track, request.ids, clock_.elapsed(), request.startTime,
                  request.endTime);
    armLocationTimer();
    if (sender) {
        sender(request);
    }
    return std::nullopt;
}

void CMapView::noteLocationRequest(LocationKind kind, const QList<quint32>& ids) {
    requests_.add(kind, ids, clock_.elapsed());
    armLocationTimer();
}

void CMapView::armLocationTimer() {
    const auto deadline = requests_.nextDeadline_ms();
    if (!deadline) {
        locationTimer_.stop();
        return;
    }
    // The remaining time is clamped to between 0 and 24 hours, so a past deadline fires at once
    // and the int conversion cannot overflow.
    locationTimer_.start(
        int(std::clamp<qint64>(*deadline - clock_.elapsed(), 0, 24 * 3600 * 1000)));
}

void CMapView::expireLocationRequests() {
    // Each expired query is logged and reported through locationGivenUp, plus a failure message
    // when its kind has one; the timer then aims at the next deadline.
    for (const PendingLocation& p : requests_.expire(clock_.elapsed())) {
        log(QStringLiteral(",Location query without reply given up, kind %1").arg(int(p.kind)));
        emit locationGivenUp(p.kind);
        if (const auto msg = locationFailureMessage(p.kind)) {
            emit message(*msg);
        }
    }
    armLocationTimer();
}

std::optional<MessageId> CMapView::onLocationList(const QList<LocationEntry>& points,
                                                  std::optional<LocationKind>* answered) {
    const auto request = requests_.match(points);
    // The timer is re-armed right after matching, because the set of pending queries may have
    // changed.
    armLocationTimer();
    if (answered) {
        *answered = request ? std::optional(request->kind) : std::nullopt;
    }
    if (!request) {
        // A late answer to a query given up: positions are still news, an old
        // track is not.
        QSet<qint32> seen;
        // A list that repeats any user id reads as a track and is dropped whole; for example, ids
        // 7, 9, 7 show nothing.
        for (const LocationEntry& e : points) {
            if (seen.contains(e.userId)) {
                return std::nullopt;
            }
            seen.insert(e.userId);
        }
        showPositions(points);
        return std::nullopt;
    }
    std::optional<MessageId> msg;
    switch (request->kind) {
    case LocationKind::Track:
        drawReplay(*request, points, &msg);
        return msg;
    case LocationKind::Current:
        // An empty answer to a current-location query reports a failure; otherwise the map moves
        // to the last entry's position.
        if (points.isEmpty()) {
            return locationFailureMessage(request->kind);
        }
        showPositions(points);
        if (const auto fix = trackFixFromEntry(points.last())) {
            const GeoPoint p = displayPosition(family_, {fix->lng, fix->lat});
            page_->call(QStringLiteral("movetopoint"), {coordText(p.lng), coordText(p.lat)});
        }
        return std::nullopt;
    case LocationKind::RealTime:
    case LocationKind::Group:
        showPositions(points);
        return points.isEmpty() ? locationFailureMessage(request->kind) : std::nullopt;
    }
    return std::nullopt;
}

void CMapView::drawReplay(const PendingLocation& request, const QList<LocationEntry>& points,
                          std::optional<MessageId>* message) {
    // A replay concerns one user, so entries for anyone else are ignored; a request with no ids
    // uses 0.
    const qint32 user = request.ids.isEmpty() ? 0 : qint32(request.ids.front());
    QList<TrackFix> fixes;
    QList<LocationEntry> entries;
    for (const LocationEntry& e : points) {
        if (e.userId != user) {
            continue;
        }
        // Each of that user's entries is logged, even one that has no usable fix.
        log(trackPointLogLine(e));
        if (const auto fix = trackFixFromEntry(e)) {
            fixes.push_back(*fix);
            entries.push_back(e);
        }
    }
    if (fixes.isEmpty()) {
        *message = MessageId::TrackNotFound;
        return;
    }
    // The filter gap comes from the location interval and the isolated-point setting; the filter's
    // log lines are collected only when logging is on.
    const qint64 step = replayStep_s(config_.locationInterval, config_.paraIsolatedPoint);
    QStringList lines;
    const TrackFilterResult kept =
        filterIsolatedPoints(fixes, step, config_.log ? &lines : nullptr);
    for (const QString& line : std::as_const(lines)) {
        log(line);
    }
    // Too many kept points refuses the whole replay rather than cutting it short.
    if (kept.kept.size() > kMaxReplayPoints) {
        *message = MessageId::TooManyTrackPoints;
        return;
    }
    QList<TrackPoint> track;
    track.reserve(kept.kept.size());
    for (int i : kept.kept) {
        // kept holds indices into fixes, and entries was filled in step with fixes, so the same
        // index gives the matching time text.
        track.push_back({{fixes[i].lng, fixes[i].lat}, entries[i].timeText});
    }
    page_->call(QStringLiteral("MakePolylineNew"),
                replayPolylineArguments(user, nameOf(user), request.start, request.end, step, track,
                                        family_));
}

FenceStore::RecordOutcome CMapView::recordFenceEvent(const QString& eventText,
                                                     const QDateTime& now) {
    const auto event = parseFenceEventText(eventText);
    // Text that does not parse is logged, up to its first 200 characters, and reported as
    // Disabled.
    if (!event) {
        log(QStringLiteral(",Fence event refused: ") + eventText.left(200));
        return FenceStore::RecordOutcome::Disabled;
    }
    QString eventTime;
    const auto outcome = store_.recordEvent(*event, now, config_.fenceAlarmSwitch, &eventTime);
    if (outcome == FenceStore::RecordOutcome::Failed) {
        emit messageText(
            QString::asprintf(text(MessageId::FenceDatabaseFailed, language()).toUtf8().constData(),
                              "AddFenceEvent"));
        return outcome;
    }
    // Any outcome other than Recorded returns with no window, no signal and no list line.
    if (outcome != FenceStore::RecordOutcome::Recorded) {
        return outcome;
    }
    if (config_.showFenceAlarms) {
        showAlarm(*event);
    }
    emit fenceAlarmRaised(*event);
    const Language lang = language();
    // Only in the two Chinese languages is the event word translated, and then anything other than
    // "in" shows as out; elsewhere the raw event text is listed.
    const bool chinese =
        lang == Language::SimplifiedChinese || lang == Language::TraditionalChinese;
    QString kind = event->event;
    if (chinese) {
        kind =
            text(event->event == u"in" ? MessageId::FenceEventIn : MessageId::FenceEventOut, lang);
    }
    // The fields are joined with two spaces, time first.
    const QString line = QStringList{eventTime,        event->userId,    event->userName, kind,
                                     event->fenceName, event->longitude, event->latitude}
                             .join(QStringLiteral("  "));
    eventLines_.push_back(line);
    if (eventLines_.size() > kMaxEventLines) {
        eventLines_.removeFirst();
    }
    emit fenceEventListed(line);
    return outcome;
}

void CMapView::showAlarm(const FenceEvent& event) {
    const int slot = slots_.take(event.userId);
    // All five windows hold other members: the event is recorded and listed,
    // without a window of its own.
    if (slot < 0) {
        return;
    }
    QPointer<CDlgFenceAlarm>& window = alarms_[std::size_t(slot)];
    // The window in this slot is created on first use and again after it has deleted itself on
    // close, because the QPointer then reads null.
    if (!window) {
        window = new CDlgFenceAlarm(slot, config_.programDir + QStringLiteral("sound/alarm.wav"),
                                    language(), this);
        // When the window finishes, it hands its slot back to slots_.
        connect(window, &CDlgFenceAlarm::slotFreed, this, [this](int s) { slots_.release(s); });
    }
    window->showLine(fenceAlarmLine(event, language()));
}

void CMapView::showMessageBox(const QString& t) {
    QMessageBox::information(this, text(MessageId::FenceJsMessageCaption, language()), t);
}

void CMapView::showBoxSelectMarker(const QString& markers) {
    QList<qint32> ids;
    // Entries are split on ';' and each id is the part before the first ','. Entries without a
    // valid id are skipped, and at most 10000 ids are taken.
    for (const QString& entry : markers.split(u';', Qt::SkipEmptyParts)) {
        if (const auto id = externalUserId(entry.section(u',', 0, 0))) {
            ids.push_back(*id);
        }
        if (ids.size() >= 10000) {
            break;
        }
    }
    if (!ids.isEmpty()) {
        emit checkMembers(ids);
    }
}

void CMapView::setCenterSpeakerState(bool on) {
    // modesChanged is emitted every time, but a message only when modes_ returns one.
    const auto msg = modes_.pageCenterSpeakerState(on);
    emit modesChanged();
    if (msg) {
        emit message(*msg);
    }
}

std::optional<MessageId> CMapView::toggleCenterOnSpeaker() {
    // The page is told only when the toggle was accepted; a refusal goes back to the caller.
    const auto refusal = modes_.toggleCenterOnSpeaker();
    if (!refusal) {
        page_->call(QStringLiteral("SetCenterSpeakerState"),
                    {modes_.centerOnSpeaker() ? QStringLiteral("1") : QStringLiteral("0")});
    }
    return refusal;
}

bool CMapView::placeMemberMarker(const QString& name, GeoPoint wgs) {
    // The position is stored as a marker fence named after the member, with the path
    // "marker:lng,lat" in display coordinates.
    const GeoPoint shown = displayPosition(family_, wgs);
    FenceRecord f;
    f.name = name;
    f.type = fenceMarkerType(family_);
    f.path = QStringLiteral("marker:") + coordText(shown.lng) + u',' + coordText(shown.lat);
    // An invalid name saves nothing and returns false.
    if (checkFenceName(f.name) != FenceNameCheck::Ok) {
        emit message(MessageId::FenceNameInvalid);
        return false;
    }
    if (!store_.saveFence(f)) {
        emit messageText(QString::asprintf(
            text(MessageId::FenceDatabaseFailed, language()).toUtf8().constData(), "InitFence"));
        return false;
    }
    if (fenceList_) {
        fenceList_->refresh();
    }
    redrawFences();
    // After a save, the fence list and the overlays are redrawn, and then the page is given the
    // point.
    page_->call(QStringLiteral("MemMapMarkerJdWd"),
                {coordText(shown.lng) + u',' + coordText(shown.lat)});
    return true;
}

std::optional<GeoPoint> CMapView::lastPosition(qint32 userId) const {
    // This is a linear search that skips alarm marks; with several matches, the first in
    // lastMarks_'s order is returned.
    for (const MarkerInfo& m : lastMarks_) {
        if (m.index == QString::number(userId) && !isAlarmState(m.state)) {
            return m.wgs;
        }
    }
    return std::nullopt;
}

void CMapView::showFenceList(bool show) {
    if (!show) {
        if (fenceList_) {
            fenceList_->closeAll();
        }
        page_->call(QStringLiteral("HideDrawingManager"));
        return;
    }
    // Shapes drawn on the page are fetched and saved each time the list is opened.
    takeDrawnFences();
    if (!fenceList_) {
        // The list is created once and kept; later calls refresh it and show it again.
        fenceList_ = new CDlgFence(store_, family_, language(), this);
        fenceList_->setMembers(members_.values());
        connect(fenceList_, &CDlgFence::fencesChanged, this, &CMapView::redrawFences);
        // Closing the list puts the drawing tools away, as the page's "other" does.
        connect(fenceList_, &CDlgFence::closed, this,
                [this] { page_->call(QStringLiteral("HideDrawingManager")); });
        connect(fenceList_, &CDlgFence::showOnMap, this,
                [this](const QString& n, const QString& p) {
                    page_->call(QStringLiteral("ShowFencePath"), {n, p});
                });
    }
    fenceList_->refresh();
    fenceList_->show();
    fenceList_->raise();
    page_->call(QStringLiteral("ShowDrawingManager"));
    redrawFences();
}

void CMapView::takeDrawnFences() {
    // The page answers asynchronously; text that is not a JSON array gives an empty array, and
    // then nothing is saved.
    page_->call(QStringLiteral("TakeDrawnFences"), {}, [this](const QVariant& result) {
        const QJsonArray shapes = QJsonDocument::fromJson(result.toString().toUtf8()).array();
        bool stored = false;
        for (const QJsonValue& v : shapes) {
            const QJsonObject o = v.toObject();
            FenceRecord f;
            f.name = o.value(QStringLiteral("name")).toString().trimmed();
            // Only the kind "Marker" becomes a marker fence; any other kind becomes an area.
            f.type = o.value(QStringLiteral("kind")).toString() == u"Marker"
                         ? fenceMarkerType(family_)
                         : fenceAreaType(family_);
            f.path = o.value(QStringLiteral("path")).toString();
            f.allAlert = QStringLiteral("true");
            f.extraData = QStringLiteral("alertType:0;");
            if (checkFenceName(f.name) != FenceNameCheck::Ok) {
                emit message(MessageId::FenceNameInvalid);
                continue;
            }
            if (!store_.saveFence(f)) {
                emit messageText(QString::asprintf(
                    text(MessageId::FenceDatabaseFailed, language()).toUtf8().constData(),
                    "InitFence"));
                continue;
            }
            stored = true;
        }
        // The list and overlays are refreshed only if at least one shape was saved.
        if (stored) {
            if (fenceList_) {
                fenceList_->refresh();
            }
            redrawFences();
        }
    });
}

void CMapView::redrawFences() {
    const auto rows = store_.fences(family_);
    // When reading fails, the overlays already on the page are left as they are.
    if (!rows) {
        emit messageText(QString::asprintf(
            text(MessageId::FenceDatabaseFailed, language()).toUtf8().constData(), "InitFence"));
        return;
    }
    QJsonArray list;
    for (const FenceRecord& f : *rows) {
        list.append(QJsonObject{{QStringLiteral("name"), f.name},
                                {QStringLiteral("type"), f.type},
                                {QStringLiteral("path"), f.path},
                                {QStringLiteral("userMap"), f.userMap},
                                {QStringLiteral("allAlert"), f.allAlert},
                                {QStringLiteral("extraData"), f.extraData}});
    }
    // The page is cleared, given the full list as one compact JSON string, and then asked to draw
    // the bounds, in that order.
    page_->call(QStringLiteral("clearFenceOverlays"));
    page_->call(QStringLiteral("SetFenceList"),
                {QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
    page_->call(QStringLiteral("AddFenceBounds"));
}

void CMapView::zoomIn() {
    page_->call(QStringLiteral("ZoomIn"));
}
void CMapView::zoomOut() {
    page_->call(QStringLiteral("ZoomOut"));
}

void CMapView::moveCenterTo(GeoPoint wgs) {
    // This uses the same conversion as centreOn, sent through the page's MoveCenterToLocation.
    const GeoPoint p = displayPosition(family_, wgs);
    page_->call(QStringLiteral("MoveCenterToLocation"), {coordText(p.lng), coordText(p.lat)});
}

} // namespace vantrel

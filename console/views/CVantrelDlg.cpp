/*
 * Builds and runs the dispatcher desk's main window: a group and member tree, a status column with
 * the push-to-talk button, the open-alarms list and the call records, all laid out around an
 * optional map panel. Engine and voice-service signals arrive in the on* handlers, which update
 * the status model `status_`, the directory, the map and the tree, then redraw through
 * `showTalkState`. A talk burst is tracked in `burst_` from `startBurst` to `endBurst`. Its call
 * record is written by `endBurst` when there is no voice service, otherwise by `onBurstEnded`.
 * `linkUp_` decides whether presence in the tree and map is shown as known or unknown, and an
 * application-wide event filter turns the space key into push-to-talk.
 */
#include "views/CVantrelDlg.h"

#include "app/EngineMessageText.h"
#include "controls/MessageBoxes.h"
#include "controls/PushToTalkButton.h"
#include "controls/TalkNoticeLabel.h"
#include "controls/UiTexts.h"
#include "engine/BroadcastType.h"
#include "repeater/CDlgRepeater.h"
#include "views/CDlgSetup.h"
#include "views/CallRecordsView.h"
#include "views/DeskAppearance.h"
#include "views/LinkBanner.h"
#include "views/OpenAlarmsList.h"
#include "voice/VoiceService.h"
#include "voice/callrecords/RecordingExport.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantrel {
namespace {

// Tree item data roles: every node carries its kind and id, and member nodes also carry their
// group, so handlers can tell nodes apart and recover ids straight from the item. They start at
// `Qt::UserRole` so they never clash with Qt's own display roles.
constexpr int kRoleKind = Qt::UserRole;      // 0 group, 1 member
constexpr int kRoleId = Qt::UserRole + 1;    // group or user id
constexpr int kRoleGroup = Qt::UserRole + 2; // member's group

// Line edits and spin boxes take a typed space as text, so the window-wide push-to-talk filter
// leaves them alone.
bool isTextInput(QObject* o) {
    return qobject_cast<QLineEdit*>(o) != nullptr || qobject_cast<QAbstractSpinBox*>(o) != nullptr;
}

// The diagnostic log as a sink for the call records and the clean-up.
LogSink sinkOf(EventLog* log) {
    // No log gives an empty sink rather than a lambda that holds a null pointer.
    if (log == nullptr) {
        return {};
    }
    // The lambda tests `enabled()` at every write, so switching the log on or off later takes
    // effect without a new sink. It holds the raw pointer, so the log must outlive whatever keeps
    // the sink.
    return [log](const QString& line) {
        if (log->enabled()) {
            log->write(line);
        }
    };
}

} // namespace

// `language_` is read from the settings once, and the status model, the call log, the labels and
// the menus all use it. The clean-up gets its policy through a lambda that reads the settings each
// time it is called, so a changed record path, retention days or recording switch reaches it
// without rebuilding it.
CVantrelDlg::CVantrelDlg(const MainWindowContext& context, QWidget* parent)
    : QDialog(parent, Qt::Window), ctx_(context), language_(ctx_.settings->language()),
      talk_(*ctx_.requests), status_(language_),
      cleanup_(
          ctx_.callLogDir,
          [this] {
              const SettingsValues v = ctx_.settings->values();
              return RecordingCleanup::Policy{v.recordPath, v.autoDelRecInterval_days,
                                              v.openRecord};
          },
          {}, sinkOf(ctx_.log)) {
    // One snapshot of the settings serves the whole construction. Later changes arrive through
    // `applySettings`.
    const SettingsValues values = ctx_.settings->values();
    applyDeskAppearance(values);
    // Now, not at the next event: the widgets below take their fonts from it.
    setFont(QApplication::font());
    baseTitle_ = values.title;
    setWindowTitle(values.title);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    // The directory must know the console's own user and group before any group or member list
    // arrives, because the icons, the bold current group and the account line all depend on them.
    directory_.setOwnUserId(ctx_.session.userId);
    // A session without a current group starts in its default one. For example, current 0 and
    // default 12 put the desk in group 12.
    directory_.setCurrentGroupId(static_cast<qint32>(ctx_.session.currentGroupId != 0
                                                         ? ctx_.session.currentGroupId
                                                         : ctx_.session.defaultGroupId));
    // The call log must exist before `records_`, which is built on its `book()`.
    callLog_ = std::make_unique<CallLog>(ctx_.callLogDir, language_, sinkOf(ctx_.log), ctx_.clock);

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    // Extended selection lets the dispatcher pick several members at once; `temporaryCallSelected`
    // and `checkedMembers` read this selection.
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->setIconSize(QSize(28, 28));
    tree_->setMinimumWidth(260);
    // `eventFilter` skips the tree, so space pressed on the tree reaches push-to-talk through this
    // forwarder instead.
    auto* forwarder = new SpaceKeyForwarder(this);
    tree_->installEventFilter(forwarder);
    connect(forwarder, &SpaceKeyForwarder::spacePressed, this, &CVantrelDlg::spacePressed);
    connect(forwarder, &SpaceKeyForwarder::spaceReleased, this, &CVantrelDlg::spaceReleased);
    // Double-click, or Return on the keyboard, enters a group.
    connect(tree_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { enterGroupOf(item); });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &CVantrelDlg::showMemberMenu);

    caption_ = new QLabel(this);
    talker_ = new QLabel(this);
    QFont big = talker_->font();
    // The talker's name is drawn 1.4 times the normal size and bold: a 10 pt font becomes 14 pt.
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    talker_->setFont(big);
    duration_ = new QLabel(this);
    traffic_ = new QLabel(this);
    tempMembers_ = new QLabel(this);
    // Long talker and group names wrap instead of widening the status column,
    // so the map beside it keeps its place from one burst to the next.
    for (QLabel* label : {caption_, talker_, tempMembers_}) {
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    status_line_ = new QLabel(this);
    version_ = new QLabel(ctx_.versionText, this);
    ptt_ = new PushToTalkButton(this);
    ptt_->setText(uiText(UiText::PushToTalk, language_));
    tempCall_ = new QPushButton(this);
    tempCall_->setAutoDefault(false);
    settingsButton_ = new QPushButton(uiText(UiText::Settings, language_), this);
    settingsButton_->setAutoDefault(false);
    // The button drives `talk_` directly. Its look changes come back through `talk_`'s signals and
    // the floor handlers.
    connect(ptt_, &PushToTalkButton::talkPressed, &talk_, &TalkController::buttonPressed);
    connect(ptt_, &PushToTalkButton::talkReleased, &talk_, &TalkController::buttonReleased);
    connect(tempCall_, &QPushButton::clicked, this, &CVantrelDlg::temporaryCallSelected);
    connect(settingsButton_, &QPushButton::clicked, this, &CVantrelDlg::openSettings);
    talkNotice_ = new TalkNoticeLabel(language_, this);
    // `talkDisplayReset` clears only the console's own talk display; `status_` still decides
    // whether a member is shown talking.
    connect(&talk_, &TalkController::talkDisplayReset, this, [this] {
        // Releasing a refused request leaves the member who talks on show.
        if (!status_.memberTalking().isEmpty()) {
            return;
        }
        ptt_->showIdle();
        talkTimer_.stop();
        talker_->setText(status_.speakerLabel());
        duration_->clear();
    });
    // Only the button's pressed look is released here. The floor itself ends through
    // `onFloorEnded`.
    connect(&talk_, &TalkController::buttonReleasedLook, this, [this] { ptt_->setDown(false); });
    connect(&talk_, &TalkController::notice, this, &CVantrelDlg::onNotice);

    const QString dataRoot = values.recordPath;
    // The record view takes the record path at construction; `applySettings` passes later changes
    // through `setRecordRoot`.
    records_ = new CallRecordsView(callLog_->book(), dataRoot, language_, this);

    auto* statusBox = new QVBoxLayout;
    statusBox->addWidget(caption_);
    statusBox->addWidget(tempMembers_);
    statusBox->addWidget(talker_);
    statusBox->addWidget(duration_);
    statusBox->addWidget(traffic_);
    statusBox->addStretch();
    statusBox->addWidget(ptt_);
    statusBox->addWidget(talkNotice_);
    statusBox->addWidget(tempCall_);
    statusBox->addWidget(settingsButton_);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // The map (beside the status column) takes most of the window.
    topRow_ = new QHBoxLayout;
    topRow_->addLayout(statusBox, 1);
    rightLayout->addLayout(topRow_, 3);
    // Without an alarm store in the context the dialog owns one. `openAlarms_` then points at one
    // or the other, and the code below uses it without a null check.
    if (ctx_.openAlarms == nullptr) {
        ownAlarms_ = std::make_unique<OpenAlarms>();
    }
    openAlarms_ = ctx_.openAlarms != nullptr ? ctx_.openAlarms : ownAlarms_.get();
    alarmList_ = new OpenAlarmsList(*openAlarms_, *ctx_.map, language_, this);
    alarmList_->setDeskUser(ctx_.session.userName);
    rightLayout->addWidget(alarmList_, 1);
    rightLayout->addWidget(records_, 1);
    // The tree starts narrow (300) against the right side (1600). The right side has stretch
    // factor 1, so extra width goes to the status, alarms and records.
    auto* split = new QSplitter(this);
    split->addWidget(tree_);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({300, 1600});
    auto* bottom = new QHBoxLayout;
    // `bottom_` is kept so `addStatusButton` can insert buttons before the version label, the last
    // widget in this row.
    bottom_ = bottom;
    bottom->addWidget(status_line_, 1);
    bottom->addWidget(version_);
    // The banner reads time through `now()`, so a clock injected in the context also drives its
    // times.
    banner_ = new LinkBanner(
        language_, [this] { return now(); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(banner_);
    layout->addWidget(split, 1);
    layout->addLayout(bottom);
    // This size only applies when the saved geometry is missing or cannot be restored and the
    // window is maximised anyway.
    resize(1100, 720);
    // The first time it fills the screen, so the layout does not jump when the
    // first alarm comes; then it opens where the dispatcher left it.
    if (values.windowGeometry.isEmpty() ||
        !restoreGeometry(QByteArray::fromBase64(values.windowGeometry.toLatin1()))) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }

    // This must come after `openAlarms_` is set, since the prompts, tone and marks all bind to it,
    // and the marks also bind to the map.
    followOpenAlarms();
    repeater_ = new CDlgRepeater(*ctx_.requests, language_, this);

    // Once a second, while someone talks, the model counts up and the duration label shows the new
    // value.
    talkTimer_.setInterval(1000);
    connect(&talkTimer_, &QTimer::timeout, this, [this] {
        status_.tick();
        duration_->setText(status_.durationText());
    });
    // Clean-up starts only now, once the log sink and the settings lambda are in place.
    cleanup_.start();
    // A stalled recording closes the desk with `restartRequested_` set, so whoever owns the dialog
    // can start it again. `closeEvent` still saves the geometry and ends the burst.
    connect(&watchdog_, &NoRecordingWatchdog::stalled, this, [this] {
        restartRequested_ = true;
        close();
    });
    armWatchdog();

    // The filter is on the whole application so space is seen before the focused widget handles
    // it. The destructor removes it, so `qApp` never calls into a destroyed dialog.
    qApp->installEventFilter(this);
    // The engine and the voice service are optional. Without them the window still builds and
    // shows, but nothing feeds it.
    if (ctx_.engine != nullptr) {
        connectEngine(*ctx_.engine);
    }
    if (ctx_.voice != nullptr) {
        connectVoice(*ctx_.voice);
    }
    // The first caption shows the starting group until the group list arrives.
    status_.groupEntered(directory_.currentGroupName());
    status_line_->setText(ctx_.session.userName);
    showTalkState();
}

CVantrelDlg::~CVantrelDlg() {
    // `qApp` outlives this dialog, so its filter entry must go before the object does.
    qApp->removeEventFilter(this);
}

void CVantrelDlg::connectEngine(CPocMainThread& e) {
    // `talk_` is attached first, so requests made from these handlers already reach the engine.
    talk_.attach(e);
    connect(&e, &CPocMainThread::memberGotFloor, this, &CVantrelDlg::onMemberGotFloor);
    connect(&e, &CPocMainThread::memberReleasedFloor, this, &CVantrelDlg::onMemberReleasedFloor);
    connect(&e, &CPocMainThread::floorGranted, this, &CVantrelDlg::onFloorGranted);
    connect(&e, &CPocMainThread::floorEnded, this, &CVantrelDlg::onFloorEnded);
    connect(&e, &CPocMainThread::floorRefused, this, &CVantrelDlg::onFloorRefused);
    connect(&e, &CPocMainThread::groupListReceived, this, &CVantrelDlg::onGroupList);
    connect(&e, &CPocMainThread::memberListReceived, this, &CVantrelDlg::onMemberList);
    connect(&e, &CPocMainThread::groupEntered, this, &CVantrelDlg::onGroupEntered);
    connect(&e, &CPocMainThread::tempCallAccepted, this, &CVantrelDlg::onTempCallAccepted);
    connect(&e, &CPocMainThread::tempCallArrived, this, &CVantrelDlg::onTempCallArrived);
    connect(&e, &CPocMainThread::loginAccepted, this, &CVantrelDlg::onLoginAccepted);
    connect(&e, &CPocMainThread::sosAlarm, this, &CVantrelDlg::onSosAlarm);
    connect(&e, &CPocMainThread::manDownAlarm, this, &CVantrelDlg::onManDownAlarm);
    // A stop from the terminal without a kind. `onBroadcast` passes `ManDown` for the
    // alarm-cleared broadcast instead.
    connect(&e, &CPocMainThread::alarmStopped, this,
            [this] { openAlarms_->stopFromTerminal(now()); });
    connect(&e, &CPocMainThread::broadcastReceived, this, &CVantrelDlg::onBroadcast);
    connect(&e, &CPocMainThread::connectionLost, this, &CVantrelDlg::onConnectionLost);
    connect(&e, &CPocMainThread::reconnected, this, &CVantrelDlg::onReconnected);
    connect(&e, &CPocMainThread::notice, this, &CVantrelDlg::onNotice);
    // A refused re-login leaves the desk offline: the status line says so, the banner shows it,
    // and the tree and map show presence as unknown.
    connect(&e, &CPocMainThread::wentOffline, this, [this] {
        status_line_->setText(text(MessageId::ReloginRefused, language_));
        banner_->wentOffline();
        setLinkUp(false);
    });
}

void CVantrelDlg::connectVoice(VoiceService& voice) {
    // Sent speech blocks and received datagrams only feed the traffic counters shown under the
    // talker.
    connect(&voice, &VoiceService::speechBlockEncoded, this, &CVantrelDlg::onSpeechBlock);
    connect(&voice, &VoiceService::voiceDatagramReceived, this, &CVantrelDlg::onVoiceDatagram);
    connect(&voice, &VoiceService::audioInputFailed, &talk_, &TalkController::onAudioInputFailed);
    connect(&voice, &VoiceService::burstEnded, this, &CVantrelDlg::onBurstEnded);
    connect(&voice, &VoiceService::userMessage, this,
            [this](MessageId id) { showMessage(this, id, language_); });
    // The voice service is captured by raw pointer in the callbacks below, so it must outlive
    // `records_`.
    connect(&voice, &VoiceService::replayFinished, records_, &CallRecordsView::replayFinished);
    VoiceService* v = &voice;
    records_->setReplay(
        [v](const QString& path) -> CallRecordsView::ReplayAnswer {
            using Answer = CallRecordsView::ReplayAnswer;
            // `Started` returns a default answer. `Busy`, while a talk burst holds the audio
            // device, is answered as ignored, with no message.
            switch (v->replay(path)) {
            case VoiceService::ReplayResult::Started:
                return {};
            case VoiceService::ReplayResult::Missing:
                return {Answer::Kind::Refused, MessageId::RecordingFileMissing};
            case VoiceService::ReplayResult::OpenFailed:
                return {Answer::Kind::Refused, MessageId::RecordingFileOpenFailed};
            case VoiceService::ReplayResult::WrongFormat:
                return {Answer::Kind::Refused, MessageId::RecordingFormatWrong};
            case VoiceService::ReplayResult::Busy:
                break; // the talk burst has the device: nothing to say
            }
            return {Answer::Kind::Ignored, {}};
        },
        [v] { v->stopReplay(); });
    // Export is offered only when a speech codec is supplied. Without one, `records_` gets no
    // export callback at all.
    if (ctx_.codec != nullptr) {
        SpeechCodec* codec = ctx_.codec;
        Settings* settings = ctx_.settings;
        records_->setExport(
            [v, codec, settings](const QStringList& files, const QString& dir) {
                // `beginExport` and `endExport` bracket the export. The `exportAllowed` callback
                // lets the export check the voice service as it runs. The format choice
                // (`exportRecordOne`) is read from the settings at each export.
                v->beginExport();
                const ExportOutcome out = exportRecordings(
                    files, dir, settings->values().exportRecordOne, QDateTime::currentDateTime(),
                    *codec, [v] { return v->exportAllowed(); });
                v->endExport();
                // The view gets the message to show and the path to point at.
                return std::make_pair(out.message, out.shownPath);
            },
            [v] { v->endExport(); });
    }
}

void CVantrelDlg::onBurstEnded(const VoiceBurst& b) {
    // With a voice service, the record is written here, when the voice path reports the burst with
    // its recording. `endBurst` then writes nothing, so each burst gets one record.
    writeCallRecord(b);
}

QIcon CVantrelDlg::picture(const QString& name) {
    // Icons are loaded once per name and kept in `pictures_`. "CurGroup" loads `programDir +
    // "pic/Tree/CurGroup.bmp"`, so `programDir` must end with a path separator.
    auto it = pictures_.find(name);
    if (it == pictures_.end()) {
        it = pictures_.insert(name, QIcon(ctx_.programDir + QStringLiteral("pic/Tree/") + name +
                                          QStringLiteral(".bmp")));
    }
    return *it;
}

// ---- engine events

void CVantrelDlg::onMemberGotFloor(const QString& name) {
    // When the status model does not take the name as a new talker, nothing changes: no burst, no
    // map mark, no timer.
    if (!status_.memberGotFloor(name)) {
        return;
    }
    // `startBurst` ends any running burst first, so a talker replaced without a release still gets
    // its record.
    startBurst(VoiceBurst::Direction::In, name);
    ctx_.map->speakerStarted(name);
    talkTimer_.start();
    showTalkState();
    logEvent(QStringLiteral(",讲话者:") + name);
}

void CVantrelDlg::onFloorRefused() {
    // The busy notice names whoever the model shows talking; this may be empty.
    talkNotice_->showBusy(status_.memberTalking());
}

void CVantrelDlg::onMemberReleasedFloor() {
    // A member's release always ends the talk display, unlike `onFloorEnded`, which keeps a
    // talking member on show.
    endTalk();
    talkNotice_->clearBusy();
    logEvent(QStringLiteral(",结束讲话 OnUiMsg:UI_MSG_MEM_RES_MIC:"));
}

void CVantrelDlg::onFloorGranted() {
    // `burst_` set with direction Out means the console already holds the floor. A second grant
    // must not split its talk into two records.
    if (burst_ && burst_->direction == VoiceBurst::Direction::Out) {
        return; // a repeated grant: the console's burst goes on, one record
    }
    status_.floorGranted();
    startBurst(VoiceBurst::Direction::Out, ctx_.session.userName);
    talkTimer_.start();
    showTalkState();
    talkNotice_->clearBusy();
    // The on-air text is a printf-style pattern with one string argument. It is filled with the
    // temporary call's party while in a temporary group, otherwise with the current group's name,
    // both passed as UTF-8.
    ptt_->showTransmitting(QString::asprintf(
        uiText(UiText::OnAir, language_).toUtf8().constData(),
        (status_.inTemporaryGroup() ? status_.tempGroupParty() : directory_.currentGroupName())
            .toUtf8()
            .constData()));
}

void CVantrelDlg::onFloorEnded() {
    // The release of a request the server refused ends no one's talk: the
    // member who holds the floor stays on show, with the call still running.
    if (status_.memberTalking().isEmpty()) {
        endTalk();
    }
    // The log line is written whether or not the talk display was cleared.
    logEvent(QStringLiteral(",结束讲话 OnUiMsg:UI_MSG_RES_MIC_OK:"));
}

// The floor ended, the member's or the console's own: the call record is
// written and the call-status area cleared.
void CVantrelDlg::endTalk() {
    // The burst ends before the status model is cleared, so the record is taken while the talk is
    // still shown as running.
    endBurst();
    status_.floorEnded();
    ctx_.map->speakerEnded();
    talkTimer_.stop();
    ptt_->showIdle();
    showTalkState();
}

void CVantrelDlg::logEvent(const QString& eventText) {
    // Nothing is built or written when there is no log or it is switched off.
    if (ctx_.log != nullptr && ctx_.log->enabled()) {
        ctx_.log->write(eventText);
    }
}

void CVantrelDlg::onGroupList(const QList<GroupEntry>& groups) {
    // The tree is rebuilt only when the directory reports a change, so a periodic refresh with the
    // same groups keeps selection and expansion.
    const bool changed = directory_.applyGroups(groups);
    // The id list is built only for an enabled log. Groups 3 and 7 give "3#7#".
    if (ctx_.log != nullptr && ctx_.log->enabled()) {
        QString ids;
        for (const GroupEntry& g : groups) {
            ids += QString::number(g.groupId) + QLatin1Char('#');
        }
        logEvent(QStringLiteral(",GetGroupToArr:共 %1 个:").arg(groups.size()) + ids);
    }
    if (changed) {
        rebuildGroupNodes();
    }
    // Member replies carry no group of their own; `onMemberList` files them under the group
    // remembered here.
    queriedGroupId_ = directory_.currentGroupId();
    talk_.queryMembers(static_cast<quint32>(queriedGroupId_));
    // Inside a temporary call, the caption keeps showing the temporary party rather than the
    // group.
    if (!status_.inTemporaryGroup()) {
        status_.groupEntered(directory_.currentGroupName());
        showTalkState();
    }
    // When the group list comes before any login notice, it counts as the login: the account line
    // and the link state are set from the session's user name.
    if (!loggedInShown_) {
        loggedInShown_ = true;
        onLoginAccepted(ctx_.session.userName);
    }
}

void CVantrelDlg::onMemberList(const QList<MemberEntry>& users) {
    // The reply is filed under the last group queried. If a newer query went out before the reply
    // arrived, the reply is filed under the newer id.
    if (directory_.applyMembers(queriedGroupId_, users)) {
        rebuildMemberNodes(queriedGroupId_);
    }
}

void CVantrelDlg::onGroupEntered(quint32 groupId) {
    // Group 0 is ignored and leaves the current group as it is.
    if (groupId == 0) {
        return;
    }
    const qint32 previous = directory_.currentGroupId();
    directory_.setCurrentGroupId(static_cast<qint32>(groupId));
    status_.groupEntered(directory_.currentGroupName());
    // Both the old and the new group change their bold, icon and member icons, so both nodes are
    // redrawn. A group without a node in the tree is skipped.
    for (qint32 id : {previous, static_cast<qint32>(groupId)}) {
        if (QTreeWidgetItem* item = groupItems_.value(id, nullptr)) {
            if (const GroupRow* row = directory_.group(id)) {
                refreshGroupNode(item, *row);
            }
            rebuildMemberNodes(id);
        }
    }
    // The members of the entered group are asked for again, and the reply is filed under this id.
    queriedGroupId_ = static_cast<qint32>(groupId);
    talk_.queryMembers(groupId);
    showTalkState();
    // Before login is shown, the status line keeps the session's user name set in the constructor.
    if (loggedInShown_) {
        showAccountLine();
    }
}

void CVantrelDlg::onTempCallAccepted() {
    // The party shown is the names picked for the call, joined with ", ". Picking members A and B
    // shows "A, B". This same signal also toggles the model when the call is left.
    status_.toggleTemporaryGroup(pendingTempNames_.join(QStringLiteral(", ")),
                                 directory_.currentGroupName());
    showTalkState();
}

void CVantrelDlg::onTempCallArrived(const QString& callerName) {
    // A call arriving from a terminal toggles the temporary group too, with the caller as the
    // party.
    status_.toggleTemporaryGroup(callerName, directory_.currentGroupName());
    showTalkState();
}

void CVantrelDlg::onLoginAccepted(const QString& userName) {
    // Only a desk marked down flips back: the tree and map show presence again, and the banner and
    // notice report the link restored at the current time.
    if (!linkUp_) {
        setLinkUp(true);
        banner_->linkUp();
        talkNotice_->linkRestored(now().time());
    }
    loggedInShown_ = true;
    accountName_ = userName;
    showAccountLine();
}

// "group | account": the group the console is in now, not the one of login.
void CVantrelDlg::showAccountLine() {
    // When the group changes, `onGroupEntered` rewrites this line.
    status_line_->setText(directory_.currentGroupName() + QStringLiteral(" | ") + accountName_);
}

void CVantrelDlg::onSosAlarm(const AlarmInfo& alarm) {
    // A man-down alarm arrives as a broadcast; an SOS alarm has its own type. Both reach
    // `raiseAlarm` with name and position.
    raiseAlarm(AlarmKind::Sos, alarm.name, alarm.latitude, alarm.longitude);
}

void CVantrelDlg::onManDownAlarm(const BroadcastInfo& b) {
    raiseAlarm(AlarmKind::ManDown, b.name, b.latitude, b.longitude);
}

// The prompts, the tone, the marks and the list follow the open alarms; the
// title counts the unacknowledged ones.
void CVantrelDlg::followOpenAlarms() {
    // The prompts, tone and marks are children of this dialog and follow `openAlarms_` themselves.
    // The dialog only listens for mark changes and for the unacknowledged count.
    alarms_ = new AlarmPrompts(this, *openAlarms_, language_, ctx_.session.userName, ctx_.clock);
    tone_ = new AlarmTone(*openAlarms_, ctx_.programDir, this);
    marks_ = new AlarmMarks(*openAlarms_, *ctx_.map, this);
    connect(marks_, &AlarmMarks::marksChanged, this, &CVantrelDlg::markAlarmedMembers);
    connect(openAlarms_, &OpenAlarms::unacknowledgedChanged, this,
            &CVantrelDlg::showUnacknowledgedCount);
    // Alarms given back after a restart were raised before this window.
    showUnacknowledgedCount(openAlarms_->unacknowledged());
}

void CVantrelDlg::showUnacknowledgedCount(int count) {
    // With none unacknowledged, the title is the configured one. Otherwise the text is a
    // printf-style pattern taking the title as a string, then the count as an integer.
    setWindowTitle(count == 0
                       ? baseTitle_
                       : QString::asprintf(
                             uiText(UiText::AlarmsUnacknowledged, language_).toUtf8().constData(),
                             baseTitle_.toUtf8().constData(), count));
}

// Members in alarm stand out in the tree in their alarm's colour.
void CVantrelDlg::markAlarmedMembers() {
    // Every member node is visited, in every group. An alarm's colour wins over the link-down
    // look, and both are reset when neither applies.
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree_->topLevelItem(g);
        for (int m = 0; m < group->childCount(); ++m) {
            QTreeWidgetItem* item = group->child(m);
            const auto kind = marks_->kindOf(item->data(0, kRoleId).toInt(), item->text(0));
            if (kind) {
                const QColor colour =
                    *kind == AlarmKind::ManDown ? QColor(255, 165, 0) : QColor(255, 0, 0);
                item->setBackground(0, colour);
                item->setForeground(0, Qt::white);
                item->setToolTip(0, OpenAlarmsList::kindText(*kind, language_));
            } else if (!linkUp_) {
                // While the link is down nobody's presence is known.
                item->setData(0, Qt::BackgroundRole, QVariant());
                item->setForeground(0, tree_->palette().brush(QPalette::Disabled, QPalette::Text));
                item->setToolTip(0, uiText(UiText::PresenceUnknown, language_));
            } else {
                item->setData(0, Qt::BackgroundRole, QVariant());
                item->setData(0, Qt::ForegroundRole, QVariant());
                item->setToolTip(0, QString());
            }
        }
    }
}

// The alarm joins the desk's open alarms with what the desk knows at this
// moment: the group entered, and the position the alarm carried.
quint64 CVantrelDlg::raiseAlarm(AlarmKind kind, const QString& name, double latitude,
                                double longitude) {
    // The returned id comes from the alarm store's `raise`.
    OpenAlarm alarm;
    alarm.kind = kind;
    alarm.member = name;
    // The alarm names the member only. Its id (for the positions around the
    // incident) and its group are known when the desk has the member listed:
    // the group entered first, then the others. A member the desk does not
    // list gets no group rather than the desk's own.
    QList<qint32> groupIds{directory_.currentGroupId()};
    for (const GroupRow& g : directory_.groups()) {
        if (g.groupId != directory_.currentGroupId()) {
            groupIds << g.groupId;
        }
    }
    for (const qint32 groupId : groupIds) {
        const QList<MemberRow> rows = directory_.members(groupId);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&name](const MemberRow& r) { return r.name == name; });
        if (row != rows.end()) {
            alarm.memberId = row->userId;
            alarm.groupId = groupId;
            for (const GroupRow& g : directory_.groups()) {
                if (g.groupId == groupId) {
                    alarm.group = g.name;
                }
            }
            break;
        }
    }
    alarm.latitude = latitude;
    alarm.longitude = longitude;
    alarm.raisedAt = now();
    // The position time is set only when the alarm carries a position; otherwise it stays unset.
    if (alarm.hasPosition()) {
        alarm.positionAt = alarm.raisedAt;
    }
    return openAlarms_->raise(alarm);
}

void CVantrelDlg::onBroadcast(const BroadcastInfo& broadcast) {
    // The alarm-cleared broadcast stops man-down alarms only. Every other broadcast is passed to
    // the repeater dialog as a reply.
    if (broadcast.type == quint32(BroadcastType::AlarmCleared)) {
        openAlarms_->stopFromTerminal(now(), AlarmKind::ManDown);
        return;
    }
    if (repeater_) {
        repeater_->onReply(broadcast);
    }
}

void CVantrelDlg::onSpeechBlock(int bytes) {
    // Sent blocks and received datagrams share one traffic line that the model formats.
    status_.speechBlockSent(bytes);
    traffic_->setText(status_.trafficText());
}

void CVantrelDlg::onVoiceDatagram() {
    status_.datagramReceived();
    traffic_->setText(status_.trafficText());
}

void CVantrelDlg::onConnectionLost() {
    status_line_->setText(text(MessageId::StatusServerDisconnected, language_));
    // The banner gets the time of the last frame from the server, or an invalid time when the
    // engine is missing or has never received one (0).
    QDateTime lastReply;
    if (ctx_.engine != nullptr) {
        if (const qint64 at = ctx_.engine->linkStats().lastFrameAt_ms; at > 0) {
            lastReply = QDateTime::fromMSecsSinceEpoch(at);
        }
    }
    banner_->linkLost(lastReply);
    setLinkUp(false);
}

// While the link is down nobody's presence is known: the tree says so rather
// than go on showing the last answer as the truth.
void CVantrelDlg::setLinkUp(bool up) {
    // An unchanged state returns at once, so repeated loss or login notices do not rebuild the
    // tree.
    if (linkUp_ == up) {
        return;
    }
    linkUp_ = up;
    ctx_.map->setLinkUp(up);
    // Each group that has a node is rebuilt, so its member icons, its online count ("?" while
    // down) and the alarm marks all follow the new state.
    for (auto it = groupItems_.cbegin(); it != groupItems_.cend(); ++it) {
        rebuildMemberNodes(it.key()); // and its group node
    }
}

void CVantrelDlg::onReconnected() {
    status_line_->setText(text(MessageId::StatusReconnected, language_));
}

void CVantrelDlg::onNotice(UserMessage message) {
    // A press while the link is down is answered beside the button, where the
    // dispatcher looks; a box would stay up after the link is back.
    if (message == UserMessage::NetworkDisconnected) {
        talkNotice_->showLinkDown();
        return;
    }
    // `None` shows nothing. Every other engine message goes through `messageForEngine` to a
    // message box.
    if (message != UserMessage::None) {
        showMessage(this, messageForEngine(message), language_);
    }
}

// ---- talk state and call records

void CVantrelDlg::showTalkState() {
    // Every text comes from `status_`, so any change to the model is shown by calling this once.
    caption_->setText(status_.captionText());
    talker_->setText(status_.talkerText());
    tempMembers_->setText(status_.tempGroupMembers());
    tempCall_->setText(status_.tempButtonText());
    duration_->setText(status_.durationText());
}

QDateTime CVantrelDlg::now() const {
    // A clock supplied in the context takes the place of the system time for bursts, alarms and
    // banner times.
    return ctx_.clock ? ctx_.clock() : QDateTime::currentDateTime();
}

void CVantrelDlg::startBurst(VoiceBurst::Direction direction, const QString& talker) {
    // `burst_` holds the running burst. The new one starts at `now()`, with an empty last field.
    endBurst(); // a talker replaced without a release still gets its record
    burst_ = VoiceBurst{direction, talker, now(), QString()};
}

void CVantrelDlg::endBurst() {
    if (!burst_) {
        return;
    }
    // The burst is copied and cleared first, so it is gone whether or not a record is written
    // here.
    const VoiceBurst ended = *burst_;
    burst_.reset();
    if (ctx_.voice != nullptr) {
        return; // the voice path reports the burst with its recording
    }
    writeCallRecord(ended);
}

void CVantrelDlg::writeCallRecord(const VoiceBurst& burst) {
    // The context is taken when the record is written, not when the burst began: a group change
    // during the burst is recorded with the new group.
    CallContext where;
    where.ownUserId = ctx_.session.userId;
    where.ownUserName = ctx_.session.userName;
    where.groupName = directory_.currentGroupName();
    where.temporaryCall = status_.inTemporaryGroup();
    where.temporaryParty = status_.tempGroupParty();
    const CallLog::Entry entry = callLog_->write(burst, where);
    // A written record is added to the view at once. Directory and file failures show a message,
    // and `Skipped` is silent.
    switch (entry.result) {
    case CallRecordBook::WriteResult::Written:
        records_->addCall(entry.record);
        break;
    case CallRecordBook::WriteResult::LogDirectoryFailed:
        showMessage(this, MessageId::LogDirCreationFailed, language_);
        break;
    case CallRecordBook::WriteResult::FileOpenFailed:
        showMessage(this, MessageId::TalkRecordFileOpenFailed, language_);
        break;
    case CallRecordBook::WriteResult::Skipped:
        break;
    }
}

// ---- tree

void CVantrelDlg::refreshGroupNode(QTreeWidgetItem* item, const GroupRow& row) {
    // The text reads "name (online/total)", or "name (online)" when no members are known yet, with
    // "?" for online while the link is down. For example, 3 online of 10 listed gives "Ops
    // (3/10)".
    const bool current = row.groupId == directory_.currentGroupId();
    const qsizetype total = directory_.members(row.groupId).size();
    const QString online = linkUp_ ? QString::number(row.online) : QStringLiteral("?");
    // One pass over the pattern: a "%2" in a group's name stays as it is.
    item->setText(
        0, total > 0 ? QStringLiteral("%1 (%2/%3)").arg(row.name, online, QString::number(total))
                     : QStringLiteral("%1 (%2)").arg(row.name, online));
    // The current group always gets its own icon. The others show online only while the link is up
    // and someone is online.
    item->setIcon(0, picture(current                     ? QStringLiteral("CurGroup")
                             : row.online > 0 && linkUp_ ? QStringLiteral("GroupOnline")
                                                         : QStringLiteral("GroupOffline")));
    QFont f = item->font(0);
    f.setBold(current);
    item->setFont(0, f);
}

void CVantrelDlg::rebuildGroupNodes() {
    // `groupRebuilds_` counts full rebuilds. `clear` deletes every item, so `groupItems_` must be
    // emptied with it, or it would hold dangling pointers.
    ++groupRebuilds_;
    // Repainting is off during the rebuild and back on at the end, so the tree is drawn once
    // rather than per item.
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    groupItems_.clear();
    for (const GroupRow& row : directory_.groups()) {
        auto* item = new QTreeWidgetItem(tree_);
        item->setData(0, kRoleKind, 0);
        item->setData(0, kRoleId, row.groupId);
        refreshGroupNode(item, row);
        groupItems_.insert(row.groupId, item);
        // Groups with no members known get no member nodes until `onMemberList` fills them.
        if (!directory_.members(row.groupId).isEmpty()) {
            rebuildMemberNodes(row.groupId);
        }
    }
    tree_->setUpdatesEnabled(true);
}

void CVantrelDlg::rebuildMemberNodes(qint32 groupId) {
    QTreeWidgetItem* group = groupItems_.value(groupId, nullptr);
    if (group == nullptr) {
        return; // a group no longer listed: its members are kept, not shown
    }
    tree_->setUpdatesEnabled(false);
    // The old member items are taken off the group and deleted before the new ones are built from
    // the directory.
    qDeleteAll(group->takeChildren());
    const bool current = groupId == directory_.currentGroupId();
    const QIcon inGroup = picture(QStringLiteral("IngroupOnlineSmall"));
    const QIcon online = picture(QStringLiteral("MemberOnlineSmall"));
    const QIcon offline = picture(QStringLiteral("MemberOfflineSmall"));
    const QList<MemberRow> rows = directory_.members(groupId);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const MemberRow& m : rows) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, m.name);
        // Offline members, and every member while the link is down, get the offline icon. Online
        // members of the current group get the in-group icon, and the others the plain online one.
        item->setIcon(0, !m.online() || !linkUp_ ? offline : current ? inGroup : online);
        item->setData(0, kRoleKind, 1);
        item->setData(0, kRoleId, m.userId);
        item->setData(0, kRoleGroup, groupId);
        items.append(item);
    }
    group->addChildren(items);
    // The alarm marks are reapplied over the whole tree, since the new items start unmarked.
    markAlarmedMembers();
    // The group node is redrawn after its members, because its total comes from the same member
    // list.
    if (const GroupRow* row = directory_.group(groupId)) {
        refreshGroupNode(group, *row);
    }
    if (current) {
        group->setExpanded(true);
    }
    tree_->setUpdatesEnabled(true);
}

void CVantrelDlg::enterGroupOf(QTreeWidgetItem* item) {
    // Only group nodes can be entered; members and null items are ignored.
    if (item == nullptr || item->data(0, kRoleKind).toInt() != 0) {
        return;
    }
    if (status_.inTemporaryGroup()) {
        // An empty temporary call leaves the temporary group before the request to enter the
        // chosen group.
        talk_.temporaryCall({}, 0); // leave the temporary group first
    }
    talk_.enterGroup(item->data(0, kRoleId).toUInt());
}

void CVantrelDlg::temporaryCallSelected() {
    // The same button leaves a running temporary call. The picked names are cleared, and the model
    // toggles back when `onTempCallAccepted` arrives.
    if (status_.inTemporaryGroup()) {
        pendingTempNames_.clear();
        talk_.temporaryCall({}, 0);
        return;
    }
    QList<quint32> ids;
    QStringList names;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        // Only member nodes count, and the console's own user is left out.
        if (item->data(0, kRoleKind).toInt() == 1 &&
            item->data(0, kRoleId).toInt() != ctx_.session.userId) {
            ids.append(item->data(0, kRoleId).toUInt());
            names.append(item->text(0));
        }
    }
    // An empty pick sends nothing and keeps the previous pending names.
    if (ids.isEmpty()) {
        return;
    }
    // The names are kept until the engine accepts the call, when `onTempCallAccepted` shows them
    // as the party.
    pendingTempNames_ = names;
    talk_.temporaryCall(ids, static_cast<int>(ids.size()));
}

QStringList CVantrelDlg::memberMenuTexts() const {
    // An empty string marks a separator. The 11 non-empty entries must stay in step with the 11
    // commands in `kCommands`, in the same order.
    const Language l = language_;
    return {text(MessageId::MenuPrivateCall, l),
            QString(),
            text(MessageId::MenuGetLocation, l),
            text(MessageId::MenuGetTrack, l),
            text(MessageId::MenuMapMarker, l),
            text(MessageId::MenuRealTimePositioning, l),
            QString(),
            text(MessageId::MenuVoiceCall, l),
            text(MessageId::MenuVideoCall, l),
            text(MessageId::MenuVideoNoHint, l),
            text(MessageId::MenuVideoTransfer, l),
            text(MessageId::MenuVideoMonitor, l),
            QString(),
            text(MessageId::MenuRepeaterControl, l)};
}

void CVantrelDlg::showMemberMenu(const QPoint& pos) {
    QTreeWidgetItem* item = tree_->itemAt(pos);
    if (item == nullptr) {
        return;
    }
    // A right-click also makes the item current. A group node gets no menu.
    tree_->setCurrentItem(item);
    if (item->data(0, kRoleKind).toInt() != 1) {
        return; // groups have no menu
    }
    const qint32 userId = item->data(0, kRoleId).toInt();
    const QString name = item->text(0);
    // Menu entries (separators skipped) in command order.
    static constexpr MemberCommand kCommands[] = {MemberCommand::PrivateCall,
                                                  MemberCommand::GetLocation,
                                                  MemberCommand::GetTrack,
                                                  MemberCommand::MapMarker,
                                                  MemberCommand::RealTimePositioning,
                                                  MemberCommand::VoiceCall,
                                                  MemberCommand::VideoCall,
                                                  MemberCommand::VideoNoHint,
                                                  MemberCommand::VideoTransfer,
                                                  MemberCommand::VideoMonitor,
                                                  MemberCommand::RepeaterControl};
    QMenu menu(this);
    // `next` advances only on non-empty entries, so separators take no command; a text added
    // without its command would read past `kCommands`.
    size_t next = 0;
    for (const QString& entry : memberMenuTexts()) {
        if (entry.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        const MemberCommand command = kCommands[next++];
        connect(menu.addAction(entry), &QAction::triggered, this,
                [this, command, userId, name] { runMemberCommand(command, userId, name); });
    }
    menu.exec(tree_->viewport()->mapToGlobal(pos));
}

void CVantrelDlg::runMemberCommand(MemberCommand command, qint32 userId, const QString& name) {
    // Private call and repeater control are handled here. Every other command goes to the added
    // handlers, in the order they were added, and the first to return true ends the search.
    switch (command) {
    case MemberCommand::PrivateCall:
        privateCall(userId, name);
        return;
    case MemberCommand::RepeaterControl:
        openRepeaterFor(userId);
        return;
    default:
        break;
    }
    for (const MemberCommandHandler& handler : commandHandlers_) {
        if (handler(command, userId, name)) {
            return;
        }
    }
    // Without a map the query still goes out; nothing shows its answer.
    if (command == MemberCommand::GetLocation) {
        // Without a handler, a location request still goes out, for the one member.
        talk_.requestLocation({static_cast<quint32>(userId)}, 1, QString());
        return;
    }
    notAvailable();
}

void CVantrelDlg::privateCall(qint32 userId, const QString& name) {
    // Ids of 0 or below, and the console's own id, start no call.
    if (userId <= 0 || userId == ctx_.session.userId) {
        return;
    }
    // The menu's text names the party. When it is empty, the name is looked up in the directory.
    pendingTempNames_ = {name.isEmpty() ? memberName(userId) : name};
    talk_.temporaryCall({static_cast<quint32>(userId)}, 1);
}

void CVantrelDlg::addMemberCommandHandler(MemberCommandHandler handler) {
    // Empty handlers are dropped, so the loop in `runMemberCommand` can call each one without a
    // check.
    if (handler) {
        commandHandlers_.append(std::move(handler));
    }
}

void CVantrelDlg::addStatusButton(QAbstractButton* button) {
    // The button goes just before the version label. At first the row holds the status line and
    // the version (count 2), so the button lands at index 1. Each later button also lands just
    // before the version.
    bottom_->insertWidget(bottom_->count() - 1, button);
}

void CVantrelDlg::setMapPanel(QWidget* panel) {
    // A null panel is ignored; a real one gets stretch 4 against the status column's 1.
    if (panel != nullptr) {
        topRow_->addWidget(panel, 4);
    }
}

QList<qint32> CVantrelDlg::checkedMembers() const {
    QList<qint32> ids;
    for (QTreeWidgetItem* item : tree_->selectedItems()) {
        const qint32 id = item->data(0, kRoleId).toInt();
        // Only member nodes count, and a member listed in two groups is returned once.
        if (item->data(0, kRoleKind).toInt() == 1 && !ids.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}

namespace {
// Every member node carrying the id is visited, so a member listed in several groups is handled in
// each.
template <typename F>
void forEachMemberItem(QTreeWidget* tree, qint32 userId, F f) {
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int m = 0; m < group->childCount(); ++m) {
            QTreeWidgetItem* item = group->child(m);
            if (item->data(0, kRoleId).toInt() == userId) {
                f(item);
            }
        }
    }
}
} // namespace

void CVantrelDlg::checkMembers(const QList<qint32>& userIds) {
    for (qint32 id : userIds) {
        forEachMemberItem(tree_, id, [](QTreeWidgetItem* item) { item->setSelected(true); });
    }
}

void CVantrelDlg::toggleMemberCheck(qint32 userId) {
    // Id 0 is ignored.
    if (userId == 0) {
        return;
    }
    forEachMemberItem(tree_, userId,
                      [](QTreeWidgetItem* item) { item->setSelected(!item->isSelected()); });
}

void CVantrelDlg::selectMember(qint32 userId) {
    // The selection is cleared first. Each matching node is then selected and scrolled to, so the
    // last match ends up in view.
    tree_->clearSelection();
    forEachMemberItem(tree_, userId, [this](QTreeWidgetItem* item) {
        item->setSelected(true);
        tree_->scrollToItem(item);
    });
}

QString CVantrelDlg::memberName(qint32 userId) const {
    // The current group is searched first, then every listed group. The name is empty when no
    // group lists the id.
    const QList<qint32> order = [this] {
        QList<qint32> ids{directory_.currentGroupId()};
        for (const GroupRow& g : directory_.groups()) {
            ids.append(g.groupId);
        }
        return ids;
    }();
    for (qint32 groupId : order) {
        for (const MemberRow& m : directory_.members(groupId)) {
            if (m.userId == userId) {
                return m.name;
            }
        }
    }
    return {};
}

void CVantrelDlg::notAvailable() {
    showMessage(this, uiText(UiText::NotAvailableYet, language_), language_);
}

void CVantrelDlg::openRepeaterFor(qint32 userId) {
    // Without a repeater dialog, or for an id of 0 or below, nothing opens.
    if (!repeater_ || userId <= 0) {
        return;
    }
    QString name;
    // The name is looked up in the current group only. Without a match, the id's number stands as
    // the name.
    for (const MemberRow& m : directory_.members(directory_.currentGroupId())) {
        if (m.userId == userId) {
            name = m.name;
        }
    }
    repeater_->openFor(ctx_.session.userId, userId,
                       name.isEmpty() ? QString::number(userId) : name);
    // The dialog is shown, raised and activated, so it comes to the front even when it is already
    // open.
    repeater_->show();
    repeater_->raise();
    repeater_->activateWindow();
}

// ---- keyboard

void CVantrelDlg::spacePressed() {
    // Space from the filter and from the tree forwarder both end up in `talk_`'s key handlers.
    talk_.keyPressed();
}
void CVantrelDlg::spaceReleased() {
    talk_.keyReleased();
}

QString CVantrelDlg::talkerText() const {
    // These return the texts as displayed, read back from the widgets.
    return talker_->text();
}
QString CVantrelDlg::captionText() const {
    return caption_->text();
}
QString CVantrelDlg::statusText() const {
    return status_line_->text();
}
QString CVantrelDlg::trafficText() const {
    return traffic_->text();
}
QString CVantrelDlg::tempButtonText() const {
    return tempCall_->text();
}

bool CVantrelDlg::eventFilter(QObject* watched, QEvent* event) {
    // Space anywhere in this window is push-to-talk, except while typing and
    // on the widgets that handle it themselves.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* w = static_cast<QWidget*>(watched);
        const bool ours =
            w->window() == this || qobject_cast<CDlgAlarmPrompt*>(w->window()) != nullptr;
        if (key->key() == Qt::Key_Space && ours && w != ptt_ && w != tree_ && !isTextInput(w)) {
            if (event->type() == QEvent::KeyPress) {
                spacePressed();
            } else if (!key->isAutoRepeat()) {
                spaceReleased();
            }
            // The event is consumed, so the widget under focus never acts on the space as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CVantrelDlg::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter must not close the desk.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVantrelDlg::reject() {
    // Escape, or any other path to `reject`, closes the desk only once `closeEvent` has set
    // `closing_`.
    if (closing_) {
        QDialog::reject();
    }
}

void CVantrelDlg::closeEvent(QCloseEvent* event) {
    // `closing_` must be set before `QDialog::reject` below, which the `reject` override otherwise
    // ignores.
    closing_ = true;
    // The geometry is saved as Base64 text, the form the constructor restores.
    ctx_.settings->saveWindowGeometry(QString::fromLatin1(saveGeometry().toBase64()));
    // A burst still running when the window closes gets its record here.
    endBurst();
    event->accept();
    QDialog::reject();
}

void CVantrelDlg::setVideoDevices(std::function<VideoDeviceLists()> lists,
                                  std::function<void(const SettingsValues&)> chosen) {
    videoDeviceLists_ = std::move(lists);
    videoDevicesChosen_ = std::move(chosen);
}

void CVantrelDlg::openSettings() {
    // The dialog is modal. The device lists are fetched when it opens, or empty lists are used
    // when no source is set.
    CDlgSetup dialog(*ctx_.settings, this,
                     videoDeviceLists_ ? videoDeviceLists_() : VideoDeviceLists{});
    // Every `settingsChanged` from the dialog is applied at once, even before it closes.
    connect(&dialog, &CDlgSetup::settingsChanged, this, &CVantrelDlg::applySettings);
    dialog.exec();
}

void CVantrelDlg::applySettings() {
    // The watchdog is armed again first, so a changed period or switch holds from now on.
    armWatchdog();
    const SettingsValues v = ctx_.settings->values();
    applyDeskAppearance(v);
    // The font is applied again right away, for the same reason as in the constructor.
    setFont(QApplication::font());
    // Recording follows the new settings from the next burst on.
    if (ctx_.voice != nullptr) {
        ctx_.voice->setRecording(v.openRecord, v.recordFormat, v.recordPath);
    }
    records_->setRecordRoot(v.recordPath);
    // The group refresh follows a new period at once, not at the next login.
    if (ctx_.engine != nullptr) {
        ctx_.engine->setRefreshGroupInterval(v.refreshGroupPeriod_s());
    }
    if (videoDevicesChosen_) {
        videoDevicesChosen_(v);
    }
}

// ---- no-recording watchdog

void CVantrelDlg::armWatchdog() {
    // The watchdog watches only while recording is on and the restart on missing recordings is
    // enabled. Its period comes from the settings in milliseconds.
    const SettingsValues v = ctx_.settings->values();
    watchdog_.arm(v.openRecord && v.noRecRebootPro, v.recordPath,
                  std::chrono::milliseconds(v.noRecPeriod_ms()));
}

} // namespace vantrel

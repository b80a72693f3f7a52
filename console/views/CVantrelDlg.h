// The main window: the group and member tree, the call-status area,
// push-to-talk (space key, forwarded space from the tree, on-screen button),
// the temporary-group state, alarm prompts, call records and the connection
// status line. It shows the state held by DirectoryModel, TalkStatus and
// CallRecordsView and forwards the operator's actions to TalkController.
#pragma once

#include "alarms/OpenAlarms.h"
#include "app/Settings.h"
#include "engine/CPocMainThread.h"
#include "engine/TalkController.h"
#include "repeater/CDlgRepeater.h"
#include "views/AlarmMarks.h"
#include "views/AlarmTone.h"
#include "views/CDlgAlarmPrompt.h"
#include "views/DirectoryModel.h"
#include "views/MapBridge.h"
#include "views/TalkStatus.h"
#include "voice/callrecords/CallLog.h"
#include "voice/callrecords/NoRecordingWatchdog.h"
#include "voice/callrecords/RecordingCleanup.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class IncidentDesk;

class CallRecordsView;
class LinkBanner;
class TalkNoticeLabel;
class OpenAlarmsList;
class SpeechCodec;
class VoiceService;
class PushToTalkButton;

// The member context menu's commands, in menu order.
enum class MemberCommand {
    PrivateCall,
    GetLocation,
    GetTrack,
    MapMarker,
    RealTimePositioning,
    VoiceCall,
    VideoCall,
    VideoNoHint,
    VideoTransfer,
    VideoMonitor,
    RepeaterControl,
};

// A part of the desk that plugs in after the window is built (the map, video
// calls) takes the member commands it serves; false passes the command on.
using MemberCommandHandler =
    std::function<bool(MemberCommand command, qint32 userId, const QString& name)>;

struct MainWindowContext {
    Settings* settings = nullptr;
    EngineRequests* requests = nullptr;
    CPocMainThread* engine = nullptr; // null in tests that drive the events by hand
    PromptSounds* sounds = nullptr;
    MapBridge* map = nullptr;
    // The diagnostic log; null or off: the window writes no lines.
    EventLog* log = nullptr;
    SessionSnapshot session;
    QString programDir;  // holds "pic/" and "sound/", ends with "/"
    QString callLogDir;  // folder of the daily call-record files
    QString versionText; // "Version : a.b.c.d"
    // The voice path when there is one: it reports the bursts (with their
    // recordings) for the call records and replays and exports recordings.
    VoiceService* voice = nullptr;
    SpeechCodec* codec = nullptr;
    // When bursts start and end; empty: the system clock.
    std::function<QDateTime()> clock;
    // The desk's open alarms, shared with whatever else follows them (the
    // incident journal); null: the window keeps its own.
    OpenAlarms* openAlarms = nullptr;
    // The incident journal beside them; null: none (the incident view is off).
    IncidentDesk* incidents = nullptr;
};

class CVantrelDlg : public QDialog {
    Q_OBJECT
public:
    explicit CVantrelDlg(const MainWindowContext& context, QWidget* parent = nullptr);
    ~CVantrelDlg() override;

    // Engine and voice-path events.
    void onMemberGotFloor(const QString& name);
    void onMemberReleasedFloor();
    void onFloorGranted();
    void onFloorEnded();
    void onFloorRefused();
    void onGroupList(const QList<GroupEntry>& groups);
    void onMemberList(const QList<MemberEntry>& users);
    void onGroupEntered(quint32 groupId);
    void onTempCallAccepted();
    void onTempCallArrived(const QString& callerName);
    void onLoginAccepted(const QString& userName);
    void onSosAlarm(const AlarmInfo& alarm);
    void onManDownAlarm(const BroadcastInfo& broadcast);
    void onBroadcast(const BroadcastInfo& broadcast);
    void onSpeechBlock(int bytes);
    void onVoiceDatagram();
    void onConnectionLost();
    void onReconnected();
    void onNotice(UserMessage message);
    void onBurstEnded(const VoiceBurst& burst);

    // Operator actions (the widgets call them; tests too).
    void enterGroupOf(QTreeWidgetItem* item);
    void temporaryCallSelected();
    void openRepeaterFor(qint32 userId);
    // A member menu command: the window's own, else the first plugged-in part
    // that takes it, else "not available".
    void runMemberCommand(MemberCommand command, qint32 userId, const QString& name);
    void privateCall(qint32 userId, const QString& name);

    // Plugging in. The panel goes beside the call-status area (the map).
    void addMemberCommandHandler(MemberCommandHandler handler);
    void setMapPanel(QWidget* panel);
    // A desk part's button on the status line (the incident view).
    void addStatusButton(QAbstractButton* button);
    // The video devices the settings dialog offers, and who takes the choice
    // once it is saved (the video library).
    void setVideoDevices(std::function<VideoDeviceLists()> lists,
                         std::function<void(const SettingsValues&)> chosen);

    // Checked members are the selected member rows of the tree.
    QList<qint32> checkedMembers() const;
    void checkMembers(const QList<qint32>& userIds); // adds to the selection
    void toggleMemberCheck(qint32 userId);
    // Makes this member the one selection (the map asked to call it).
    void selectMember(qint32 userId);
    // The name of a member of any listed group; empty when unknown.
    QString memberName(qint32 userId) const;
    const SessionSnapshot& session() const { return ctx_.session; }
    void spacePressed();
    void spaceReleased();

    // What the window shows.
    QString talkerText() const;
    QString captionText() const;
    QString statusText() const;
    QString trafficText() const;
    QString tempButtonText() const;
    QTreeWidget* tree() const { return tree_; }
    int groupRebuilds() const { return groupRebuilds_; }
    const DirectoryModel& directory() const { return directory_; }
    AlarmPrompts& alarms() { return *alarms_; }
    OpenAlarms& openAlarms() { return *openAlarms_; }
    const AlarmTone& alarmTone() const { return *tone_; }
    const AlarmMarks& alarmMarks() const { return *marks_; }
    OpenAlarmsList* openAlarmsList() const { return alarmList_; }
    TalkController& talk() { return talk_; }
    // The settings dialog saved new settings: what follows them at once
    // (recording from the next burst, the group refresh, the watchdog).
    void applySettings();
    CallRecordsView* records() const { return records_; }
    PushToTalkButton* pushToTalkButton() const { return ptt_; }
    LinkBanner* linkBanner() const { return banner_; }
    TalkNoticeLabel* talkNotice() const { return talkNotice_; }
    CDlgRepeater* repeater() const { return repeater_; }
    // The member context menu's entries in order (separators as empty texts).
    QStringList memberMenuTexts() const;

    // Asks the caller to start the program anew after the window ends.
    bool restartRequested() const { return restartRequested_; }
    // The watchdog checks every NoRecInterval minutes while OpenRecord and
    // NoRecRebootPro are on; a stall closes the window with a restart request.
    NoRecordingWatchdog& watchdog() { return watchdog_; }
    const RecordingCleanup& cleanup() const { return cleanup_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectEngine(CPocMainThread& engine);
    void connectVoice(VoiceService& voice);
    void writeCallRecord(const VoiceBurst& burst);
    QDateTime now() const;
    quint64 raiseAlarm(AlarmKind kind, const QString& name, double latitude, double longitude);
    void showUnacknowledgedCount(int count);
    void followOpenAlarms();
    void markAlarmedMembers();
    void rebuildGroupNodes();
    void rebuildMemberNodes(qint32 groupId);
    void refreshGroupNode(QTreeWidgetItem* item, const GroupRow& row);
    void showTalkState();
    void showAccountLine();
    void endTalk();
    void setLinkUp(bool up);
    void logEvent(const QString& eventText);
    void startBurst(VoiceBurst::Direction direction, const QString& talker);
    void endBurst();
    void showMemberMenu(const QPoint& pos);
    void notAvailable();
    void openSettings();
    void armWatchdog();
    QIcon picture(const QString& name);
    Language language() const { return language_; }

    MainWindowContext ctx_;
    Language language_;
    TalkController talk_;
    DirectoryModel directory_;
    TalkStatus status_;
    std::unique_ptr<CallLog> callLog_;
    AlarmPrompts* alarms_ = nullptr;
    QHBoxLayout* bottom_ = nullptr;
    std::unique_ptr<OpenAlarms> ownAlarms_;
    OpenAlarms* openAlarms_ = nullptr;
    AlarmTone* tone_ = nullptr;
    AlarmMarks* marks_ = nullptr;
    OpenAlarmsList* alarmList_ = nullptr;
    QString baseTitle_;
    QPointer<CDlgRepeater> repeater_;
    QHash<QString, QIcon> pictures_;
    qint32 queriedGroupId_ = 0;
    QList<quint32> pendingTempCall_;
    QStringList pendingTempNames_;
    int groupRebuilds_ = 0;
    bool restartRequested_ = false;
    bool closing_ = false;
    bool loggedInShown_ = false;
    bool linkUp_ = true;  // false: member presence is not known
    QString accountName_; // as the last login reply named it
    // The burst in progress when there is no voice path to report it.
    std::optional<VoiceBurst> burst_;

    QList<MemberCommandHandler> commandHandlers_;
    std::function<VideoDeviceLists()> videoDeviceLists_;
    std::function<void(const SettingsValues&)> videoDevicesChosen_;
    QTreeWidget* tree_ = nullptr;
    QHBoxLayout* topRow_ = nullptr;
    QHash<qint32, QTreeWidgetItem*> groupItems_;
    QLabel* caption_ = nullptr;
    QLabel* talker_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* traffic_ = nullptr;
    QLabel* tempMembers_ = nullptr;
    QLabel* status_line_ = nullptr;
    QLabel* version_ = nullptr;
    PushToTalkButton* ptt_ = nullptr;
    TalkNoticeLabel* talkNotice_ = nullptr;
    LinkBanner* banner_ = nullptr;
    QPushButton* tempCall_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    CallRecordsView* records_ = nullptr;
    QTimer talkTimer_;
    NoRecordingWatchdog watchdog_;
    RecordingCleanup cleanup_;
};

} // namespace vantrel

// The desk against the server simulator: the way from the login dialog to
// the main window, names longer than their fields, and video calls (the main window's member menu
// reaches the video dialog, and the library starts from the configuration read after login).
#include "PocsimProcess.h"
#include "ViewsTestSupport.h"
#include "WaitUntil.h"
#include "app/DiagnosticLog.h"
#include "desktop/DeskOpening.h"
#include "desktop/VideoDesk.h"
#include "video/dialogs/CDlgVideo.h"
#include "views/CVantrelDlg.h"
#include "views/CallRecordsView.h"
#include "voice/VoiceService.h"
#include "voice/audio/AudioDevices.h"
#include "voice/codec/BuiltinCodec.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace vantrel;
using namespace vantrel::test;

namespace {

class VideoOnTheDesk : public ::testing::Test {
protected:
    // The window of a logged-in dispatcher on an INI with these lines.
    void open(const QByteArray& ini) {
        scratch = std::make_unique<ScratchSettings>(ini);
        window = std::make_unique<CVantrelDlg>(fakeWindowContext(
            *scratch->settings, requests, sounds, map, scratch->dir.filePath("log") + "/"));
        desk = std::make_unique<VideoDesk>(*scratch->settings, log, Language::English);
        desk->attach(*window);
        desk->dialog()->setMessagePresenter([this](const QString& m) { shown << m; });
    }
    void TearDown() override {
        if (desk) {
            desk->detach();
        }
        desk.reset();
        window.reset();
    }

    std::unique_ptr<ScratchSettings> scratch;
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    DiagnosticLog log;
    QStringList shown;
    std::unique_ptr<CVantrelDlg> window;
    std::unique_ptr<VideoDesk> desk;
};

TEST_F(VideoOnTheDesk, MenuCallsReachTheTerminalAndItsPictureFillsASlot) {
    PocsimProcess sim;
    open("[NetworkSetup]\r\nIPaddr=" + sim.address().toUtf8() +
         "\r\nVideoIPaddr=" + sim.address().toUtf8() + "\r\n");
    video::CDlgVideo& dialog = *desk->dialog();
    ASSERT_TRUE(waitUntil([&] { return dialog.controller().serverConnected(); })) << sim.log();
    EXPECT_FALSE(dialog.isVisible());

    window->runMemberCommand(MemberCommand::VideoCall, 2001, "Car 1");
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(waitUntil([&] {
        return dialog.controller().slotTable().at(0).state == video::SlotState::Talking;
    })) << sim.log();
    EXPECT_EQ(dialog.controller().slotTable().at(0).callType, 1);
    EXPECT_TRUE(waitUntil([&] { return !dialog.surface(0)->picture().isNull(); }));

    // Each menu entry is its own call type.
    const struct {
        MemberCommand command;
        qint32 terminal;
        int callType;
    } entries[] = {{MemberCommand::VoiceCall, 2006, 2},
                   {MemberCommand::VideoTransfer, 2007, 3},
                   {MemberCommand::VideoMonitor, 2002, 4},
                   {MemberCommand::VideoNoHint, 2003, 5}};
    dialog.setLayoutMode(4); // eight windows
    for (const auto& e : entries) {
        window->runMemberCommand(e.command, e.terminal, QStringLiteral("T%1").arg(e.terminal));
        const int slot = dialog.controller().slotTable().find(QString::number(e.terminal));
        ASSERT_GE(slot, 0) << e.terminal;
        EXPECT_EQ(dialog.controller().slotTable().at(slot).callType, e.callType) << e.terminal;
    }
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

    // Closing the desk ends the calls; the terminal is free for the next console.
    desk->detach();
    EXPECT_TRUE(
        waitUntil([&] { return sim.command(QStringLiteral("vhangup 2001")).startsWith("error"); }));
}

TEST_F(VideoOnTheDesk, WithoutAVideoServerTheMenuSaysSoAndCallsNobody) {
    for (const QByteArray& ini :
         {QByteArray("[NetworkSetup]\r\nIPaddr=127.0.0.1\r\n"),
          QByteArray("[NetworkSetup]\r\nIPaddr=127.0.0.1\r\nVideoIPaddr=0.0.0.0\r\n")}) {
        shown.clear();
        open(ini);
        window->runMemberCommand(MemberCommand::VideoCall, 2001, "Car 1");
        EXPECT_EQ(shown, QStringList{"Video Server disconnection,please wait!"}) << ini.data();
        EXPECT_FALSE(desk->dialog()->isVisible());
        // The window's own entries stay the window's.
        window->runMemberCommand(MemberCommand::PrivateCall, 2001, "Car 1");
        EXPECT_EQ(requests.calls.value(requests.calls.size() - 1), QStringLiteral("temp 2001"));
        desk->detach();
    }
}

} // namespace

namespace {

// An INI that logs in by itself to the simulator at `address`.
QByteArray autoLoginIni(const QString& address, const QByteArray& extra = {}) {
    return "[ProductInfo]\r\nLanguageType=1\r\n" + extra +
           "[UserInfo]\r\nUserID=dispatch\r\nUserPass=MTIzNA==\r\nSavePass=1\r\nAutoLogin=1\r\n"
           "[NetworkSetup]\r\nIPaddr=" +
           address.toUtf8() + "\r\n";
}

// Ends a login dialog that hangs (a refused login shows its message and
// stays), so that a failing test fails instead of waiting for its timeout.
void closeModalAfter(int ms) {
    QTimer::singleShot(ms, qApp, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
}

} // namespace

// The program's way from the login dialog to the main window, against a server
// that sends two alarms, a floor notice and a temporary call in the very write
// of its login reply: the window shows them all, in the order sent.
TEST(DeskOpeningAgainstTheServer, NothingSentWithTheLoginReplyIsLost) {
    PocsimProcess sim({}, true);
    ASSERT_TRUE(sim.command(QStringLiteral("login-extras sos,mandown,floor,tempcall from=2001"))
                    .startsWith("ok"));
    ScratchSettings scratch(autoLoginIni(sim.address()));
    MessageCatcher messages;
    CPocMainThread engine(EngineConfig{}, {});
    engine.start();
    DeskOpening opening(engine);
    closeModalAfter(15000);
    ASSERT_EQ(opening.login(*scratch.settings), DeskOpening::Login::Accepted)
        << messages.texts.join('\n').toStdString() << sim.log();
    // Storage set-up and the map page take their time before the window
    // exists; the events wait meanwhile.
    QTest::qWait(300);

    FakeRequests unused; // the window talks to the engine
    FakeSounds sounds;
    FakeMap map;
    MainWindowContext ctx = fakeWindowContext(*scratch.settings, unused, sounds, map,
                                              scratch.dir.filePath("log") + "/");
    ctx.session = engine.session();
    // What the window shows after each event (its own handlers run first: they
    // were connected first).
    QStringList shown;
    const std::unique_ptr<CVantrelDlg> window = opening.openWindow(ctx, [&](CVantrelDlg& w) {
        QObject::connect(&engine, &CPocMainThread::sosAlarm, &w,
                         [&] { shown << "sos " + w.alarms().open().value(0)->text(); });
        QObject::connect(&engine, &CPocMainThread::manDownAlarm, &w,
                         [&] { shown << "man-down " + w.alarms().open().value(1)->windowTitle(); });
        QObject::connect(&engine, &CPocMainThread::memberGotFloor, &w,
                         [&] { shown << "floor " + w.talkerText(); });
        QObject::connect(&engine, &CPocMainThread::tempCallArrived, &w,
                         [&] { shown << "temporary call " + w.captionText(); });
    });
    ASSERT_TRUE(waitUntil([&] { return shown.size() >= 4; })) << shown.join('|').toStdString();
    QTest::qWait(200); // nothing doubled behind
    EXPECT_EQ(shown, QStringList({"sos Car 1", "man-down Man down Alarm — open alarms: 2",
                                  "floor Caller:Car 1(Group call)",
                                  "temporary call Group location: temporary group"}));
    const QList<CDlgAlarmPrompt*> prompts = window->alarms().open();
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts[0]->windowTitle(), "SOS Alarm — open alarms: 2");
    EXPECT_EQ(prompts[1]->windowTitle(), "Man down Alarm — open alarms: 2");
    EXPECT_EQ(prompts[1]->text(), "Car 1");
    EXPECT_EQ(window->talkerText(), "Caller:Car 1(Group call)");
    EXPECT_TRUE(window->statusText().endsWith(" | Dispatcher"))
        << window->statusText().toStdString();
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('\n').toStdString();
    window->close();
    engine.stop();
}

namespace {

// A name as the console keeps it: at most 49 bytes of UTF-8 (its field holds
// 50 with the terminator), cut between characters.
QString cut(const QString& name) {
    QString out;
    for (const QChar c : name) {
        if ((out + c).toUtf8().size() > 49) {
            break;
        }
        out += c;
    }
    return out;
}

// The group and member names of the scenario, by id.
QHash<int, QString> scenarioNames() {
    QFile f(QStringLiteral(LONG_NAMES_SCENARIO));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    QHash<int, QString> names;
    for (const char* list : {"accounts", "terminals"}) {
        for (const QJsonValue v : doc.value(list).toArray()) {
            const QJsonObject o = v.toObject();
            names.insert(o.value(o.contains("userId") ? "userId" : "id").toInt(),
                         o.value("name").toString());
        }
    }
    for (const QJsonValue v : doc.value("groups").toArray()) {
        names.insert(v.toObject().value("id").toInt(), v.toObject().value("name").toString());
    }
    return names;
}

QStringList recordingsUnder(const QString& root) {
    QStringList files;
    for (QDirIterator it(root, {"*.evr", "*.wav"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        files << it.next();
    }
    return files;
}

// The desk's engine and voice path against pocsim, logged in as the settings
// say, with the voice path pointed at the server and recording as set; the
// window is the test's own.
struct LiveDesk {
    explicit LiveDesk(const QString& server)
        : voice(voiceSettingsFor(server), *codec, devices),
          engine(EngineConfig{}, {&sounds, &voice, nullptr}), opening(engine) {}

    void logIn(ScratchSettings& scratch, PocsimProcess& sim, const MessageCatcher& messages) {
        ASSERT_TRUE(voice.start());
        voice.attach(engine);
        engine.start();
        closeModalAfter(15000);
        ASSERT_EQ(opening.login(*scratch.settings), DeskOpening::Login::Accepted)
            << messages.texts.join('\n').toStdString() << sim.log();
        scratch.settings->setupStorage("dispatch");
        const SettingsValues values = scratch.settings->values();
        voice.setServer(opening.loggedIn().serverAddress, opening.loggedIn().voicePort);
        voice.setRecording(values.openRecord, values.recordFormat, values.recordPath);
    }

    static VoiceSettings voiceSettingsFor(const QString& server) {
        VoiceSettings settings;
        settings.serverAddress = server;
        return settings;
    }

    FakeSounds sounds;
    const std::unique_ptr<SpeechCodec> codec = makeBuiltinCodec();
    MemoryAudioDevices devices;
    VoiceService voice;
    CPocMainThread engine;
    DeskOpening opening;
};

} // namespace

// Group, member and account names of 60 to 80 bytes, ASCII and Chinese: the
// console logs in, lists every group and every member under its cut name, and
// records the bursts of terminals with such names.
TEST(LongNamesOnTheDesk, EveryoneListedAndTheirBurstsRecorded) {
    const QHash<int, QString> names = scenarioNames();
    ASSERT_EQ(names.size(), 10);
    for (const QString& name : names) {
        ASSERT_GE(name.toUtf8().size(), 60) << name.toStdString();
        ASSERT_LE(name.toUtf8().size(), 80) << name.toStdString();
    }
    PocsimProcess sim({"--scenario", LONG_NAMES_SCENARIO}, true);
    QTemporaryDir records;
    ScratchSettings scratch(autoLoginIni(
        sim.address(), "OpenRecord=1\r\nRecordPath=" + records.path().toUtf8() + "/\r\n"));
    MessageCatcher messages;

    LiveDesk desk(sim.address());
    ASSERT_NO_FATAL_FAILURE(desk.logIn(scratch, sim, messages));
    FakeSounds& sounds = desk.sounds;
    VoiceService& voice = desk.voice;
    CPocMainThread& engine = desk.engine;
    DeskOpening& opening = desk.opening;
    const std::unique_ptr<SpeechCodec>& codec = desk.codec;

    FakeRequests unused;
    FakeMap map;
    MainWindowContext ctx = fakeWindowContext(*scratch.settings, unused, sounds, map,
                                              scratch.dir.filePath("log") + "/");
    ctx.session = engine.session();
    ctx.voice = &voice;
    ctx.codec = codec.get();
    const std::unique_ptr<CVantrelDlg> window = opening.openWindow(ctx);
    EXPECT_EQ(window->session().userName, cut(names[1001]));

    QTreeWidget* tree = window->tree();
    const QList<int> groupIds{10, 20, 30};
    const QHash<int, QList<int>> membersOf{
        {10, {1001, 2001, 2002, 2003}}, {20, {1001, 2004, 2005}}, {30, {1001, 2001, 2006}}};
    ASSERT_TRUE(waitUntil([&] { return tree->topLevelItemCount() == 3; }))
        << messages.texts.join('\n').toStdString();
    for (int g = 0; g < 3; ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        const int id = groupIds[g];
        // Members are listed once the group is entered (the first one at login).
        if (g > 0) {
            window->enterGroupOf(group);
            ASSERT_TRUE(waitUntil([&] { return window->directory().currentGroupId() == id; }));
            EXPECT_EQ(window->statusText(), cut(names[id]) + " | " + cut(names[1001]));
        }
        ASSERT_TRUE(waitUntil([&] { return group->childCount() == membersOf[id].size(); }))
            << id << ": " << group->childCount();
        EXPECT_TRUE(group->text(0).startsWith(cut(names[id]) + " ("))
            << group->text(0).toStdString();
        QStringList shown, expected;
        for (int m = 0; m < group->childCount(); ++m) {
            shown << group->child(m)->text(0);
        }
        for (int member : membersOf[id]) {
            expected << cut(names[member]);
        }
        shown.sort();
        expected.sort();
        EXPECT_EQ(shown, expected) << id;
    }

    // Terminals talk in the group entered last (30), then in group 20.
    ASSERT_TRUE(waitUntil([&] { return voice.counters().datagrams > 0; }, 15000))
        << "no answer to the voice ping";
    const struct {
        int group, terminal;
    } bursts[] = {{30, 2006}, {20, 2004}};
    QTableWidget* calls = window->records()->callList();
    for (const auto& b : bursts) {
        if (window->directory().currentGroupId() != b.group) {
            window->enterGroupOf(tree->topLevelItem(static_cast<int>(groupIds.indexOf(b.group))));
            ASSERT_TRUE(waitUntil([&] { return window->directory().currentGroupId() == b.group; }));
        }
        const QString talker = cut(names[b.terminal]);
        const int rowsBefore = calls->rowCount();
        const qsizetype filesBefore = recordingsUnder(records.path()).size();
        ASSERT_TRUE(sim.command(QStringLiteral("talk %1 2").arg(b.terminal)).startsWith("ok"));
        EXPECT_TRUE(waitUntil([&] {
            return window->talkerText() == "Caller:" + talker + "(Group call)";
        })) << window->talkerText().toStdString();
        ASSERT_TRUE(waitUntil([&] { return calls->rowCount() == rowsBefore + 1; }, 10000))
            << b.terminal;
        EXPECT_EQ(calls->item(0, 1)->text(), talker); // newest first
        EXPECT_EQ(recordingsUnder(records.path()).size(), filesBefore + 1) << b.terminal;
    }
    EXPECT_FALSE(QDir(scratch.dir.filePath("log")).isEmpty()) << "the day's call-record file";
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('\n').toStdString();
    window->close();
    engine.stop();
}

// Terminals whose names hold characters no file name may hold ("/", ":", "<")
// are recorded under a safe name, which their call records give; recording
// settings changed mid-session apply from the next burst; recordings and call
// records past their keeping time are deleted as the window opens.
TEST(RecordingsOnTheDesk, UnsafeNamesRecordedSettingsFollowedOldFilesDeleted) {
    PocsimProcess sim({"--scenario", FILE_NAME_SCENARIO}, true);
    QTemporaryDir records;
    QTemporaryDir laterRecords;
    ScratchSettings scratch(
        autoLoginIni(sim.address(), "OpenRecord=1\r\nRecordType=1\r\nAutoDelRecInterval=365\r\n"
                                    "RecordPath=" +
                                        records.path().toUtf8() + "/\r\n"));
    const QString oldDay = records.filePath("20000101");
    const QString logDir = scratch.dir.filePath("log");
    const QString oldCalls = logDir + "/CallRecord-ex2000-01-01.txt";
    ASSERT_TRUE(QDir().mkpath(oldDay));
    ASSERT_TRUE(QDir().mkpath(logDir));
    for (const QString& path : {oldDay + "/u1001-20000101-120000-Old.evr", oldCalls}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    MessageCatcher messages;

    LiveDesk desk(sim.address());
    ASSERT_NO_FATAL_FAILURE(desk.logIn(scratch, sim, messages));
    FakeSounds& sounds = desk.sounds;
    VoiceService& voice = desk.voice;
    CPocMainThread& engine = desk.engine;
    DeskOpening& opening = desk.opening;
    const std::unique_ptr<SpeechCodec>& codec = desk.codec;

    FakeRequests unused;
    FakeMap map;
    RecordingEventLog log;
    MainWindowContext ctx = fakeWindowContext(*scratch.settings, unused, sounds, map, logDir + "/");
    ctx.session = engine.session();
    ctx.voice = &voice;
    ctx.codec = codec.get();
    ctx.log = &log;
    const std::unique_ptr<CVantrelDlg> window = opening.openWindow(ctx);
    EXPECT_FALSE(QFileInfo::exists(oldDay));
    EXPECT_FALSE(QFileInfo::exists(oldCalls));
    EXPECT_TRUE(log.lines.contains("DeleteFolder:" + oldDay)) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines.contains("DeleteFile:" + oldCalls)) << log.lines.join('\n').toStdString();

    ASSERT_TRUE(waitUntil([&] { return voice.counters().datagrams > 0; }, 15000))
        << "no answer to the voice ping";
    QTableWidget* calls = window->records()->callList();
    // One burst of a terminal: the recording its call record names.
    auto burstOf = [&](int terminal) -> QString {
        const int rowsBefore = calls->rowCount();
        EXPECT_TRUE(sim.command(QStringLiteral("talk %1 1").arg(terminal)).startsWith("ok"));
        if (!waitUntil([&] { return calls->rowCount() == rowsBefore + 1; }, 10000)) {
            ADD_FAILURE() << "no call record for " << terminal;
            return {};
        }
        return calls->item(0, 6)->text(); // the newest is at the top
    };

    const struct {
        int terminal;
        const char* fileEnd;
    } unsafe[] = {{2001, "-Unit 1_2.evr"}, {2002, "-Ops_ north _B_.evr"}};
    for (const auto& c : unsafe) {
        const QString path = burstOf(c.terminal);
        EXPECT_TRUE(path.startsWith(records.path() + "/")) << path.toStdString();
        EXPECT_TRUE(path.endsWith(c.fileEnd)) << path.toStdString();
        EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).size() % 23, 0) << path.toStdString();
        EXPECT_TRUE(log.lines.contains(",WriteCallRecord():" + path));
    }

    // What the settings dialog's "Modify" does.
    GeneralSettingsForm form;
    form.values = scratch.settings->values();
    form.values.recordFormat = RecordFormat::Wav;
    form.values.recordPath = laterRecords.path();
    form.type(keys::AutoDelRecInterval, "365");
    form.type(keys::NoRecInterval, QString::number(form.values.noRecInterval_min));
    form.type(keys::RefreshGroupInterval, QString::number(form.values.refreshGroupInterval_s));
    ASSERT_EQ(scratch.settings->applyGeneralSettings(form), MessageId::SettingsSaved);
    window->applySettings();
    const QString wav = burstOf(2001);
    EXPECT_TRUE(wav.startsWith(laterRecords.path() + "/")) << wav.toStdString();
    EXPECT_TRUE(wav.endsWith("-Unit 1_2.wav")) << wav.toStdString();
    EXPECT_GT(QFileInfo(wav).size(), 46) << wav.toStdString();
    // The local-records list gained every recording as it was made.
    EXPECT_EQ(window->records()->localList()->rowCount(), 3);
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join('\n').toStdString();
    window->close();
    engine.stop();
}

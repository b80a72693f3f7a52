// The desk's answer to terminal alarms, on the fakes: prompts that no key
// closes, the tone that lasts while any alarm waits, the marks in the tree and
// on the map, and the list of open alarms.
#include "ViewsTestSupport.h"

#include "views/CVantrelDlg.h"
#include "views/OpenAlarmsList.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Builds a tree entry with status 1 and present set, as every member in these tests has.
MemberEntry member(int id, const char* name) {
    MemberEntry e;
    e.userId = id;
    e.name = name;
    e.status = 1;
    e.present = true;
    return e;
}

// Builds a broadcast of type 16, the kind passed to onManDownAlarm, with the member's name and
// position.
BroadcastInfo manDown(const char* name, double lat, double lng) {
    BroadcastInfo b;
    b.type = 16;
    b.name = name;
    b.latitude = lat;
    b.longitude = lng;
    return b;
}

class AlarmDesk : public ::testing::Test {
protected:
    // The language goes into LanguageType in a scratch INI. "1" gives the English texts the tests
    // check, and AlarmDeskChinese passes "0" for the Chinese ones.
    explicit AlarmDesk(const QByteArray& language = "1")
        : scratch("[ProductInfo]\r\nLanguageType=" + language + "\r\n") {}

    // The desk runs on the fakes. Patrol, group 10, is the session's group and becomes the first
    // top-level item, with Car 1 to Car 3 under it.
    void SetUp() override {
        MainWindowContext ctx = fakeWindowContext(*scratch.settings, requests, sounds, map,
                                                  scratch.dir.filePath("log") + "/");
        window = std::make_unique<CVantrelDlg>(ctx);
        window->onGroupList({{10, 1, "Patrol"}, {20, 2, "Security"}});
        window->onMemberList({member(2001, "Car 1"), member(2002, "Car 2"), member(2003, "Car 3")});
        // Clears the calls made while the tree was filled, so later counts, such as floor
        // requests, see only what each test does.
        requests.calls.clear();
    }

    // Car 1 SOS with a position, Car 2 man down at latitude 0, Car 3 SOS
    // without one.
    void raiseThree() {
        // onSosAlarm takes latitude, then longitude, then name, as the map line for Car 1 shows
        // with longitude 121.25 and latitude 31.5.
        window->onSosAlarm({31.5, 121.25, "Car 1"});
        window->onManDownAlarm(manDown("Car 2", 0, 12.5));
        window->onSosAlarm({0, 0, "Car 3"});
    }

    // Returns the first alarm in all() for the member, or 0 if there is none.
    quint64 idOf(const QString& name) const {
        for (const OpenAlarm& a : window->openAlarms().all()) {
            if (a.member == name) {
                return a.id;
            }
        }
        return 0;
    }

    // Searches only the first group's children, which is where SetUp puts the three cars. Returns
    // nullptr when the name is not found.
    QTreeWidgetItem* memberItem(const QString& name) const {
        QTreeWidgetItem* group = window->tree()->topLevelItem(0);
        for (int i = 0; i < group->childCount(); ++i) {
            if (group->child(i)->text(0) == name) {
                return group->child(i);
            }
        }
        return nullptr;
    }

    ScratchSettings scratch;
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    MessageCatcher messages;
    std::unique_ptr<CVantrelDlg> window;
};

class AlarmDeskChinese : public AlarmDesk {
protected:
    AlarmDeskChinese() : AlarmDesk("0") {}
};

} // namespace

TEST_F(AlarmDesk, EachAlarmHasItsOwnPromptBesideTheOthersWithTheCount) {
    raiseThree();
    const QList<CDlgAlarmPrompt*> open = window->alarms().open();
    ASSERT_EQ(open.size(), 3);
    EXPECT_TRUE(window->isMaximized());
    struct Row {
        const char* name;
        const char* title;
        QColor colour;
        const char* position;
    } rows[] = {
        {"Car 1", "SOS Alarm — open alarms: 3", QColor(255, 0, 0), "Position: 0 s old"},
        {"Car 2", "Man down Alarm — open alarms: 3", QColor(255, 165, 0), "Position: 0 s old"},
        {"Car 3", "SOS Alarm — open alarms: 3", QColor(255, 0, 0), "Position: unknown"}};
    // Prompts come in the order raised. An SOS prompt is red (255, 0, 0), a man-down prompt orange
    // (255, 165, 0), and every title carries the open count.
    for (int i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(open[i]->text(), r.name);
        EXPECT_EQ(open[i]->windowTitle(), r.title);
        EXPECT_EQ(open[i]->background(), r.colour);
        const QStringList details = open[i]->details().split('\n');
        EXPECT_EQ(details.value(0), "Group: Patrol");
        EXPECT_TRUE(details.value(1).startsWith("Time: 20")) << details.value(1).toStdString();
        // Car 2's latitude of 0 with longitude 12.5 still counts as a position, so only Car 3's 0,
        // 0 shows as unknown.
        EXPECT_EQ(details.value(2), r.position) << r.name;
        // A prompt neither takes the keyboard nor blocks the desk.
        EXPECT_FALSE(open[i]->isModal());
        EXPECT_TRUE(open[i]->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_TRUE(open[i]->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        // Each prompt is checked against every earlier one, so no two of the three overlap.
        for (int j = 0; j < i; ++j) {
            EXPECT_FALSE(open[i]->frameGeometry().intersects(open[j]->frameGeometry()))
                << "prompt " << i << " covers prompt " << j;
        }
    }
    // Only the pair 0, 0 means no position.
    EXPECT_EQ(map.alarms, QStringList({"raised Car 1 0 121.250000 31.500000",
                                       "raised Car 2 1 12.500000 0.000000"}));
    // The main window's title ends with the number of unacknowledged alarms.
    EXPECT_TRUE(window->windowTitle().endsWith(" — 3 unacknowledged alarms"))
        << window->windowTitle().toStdString();
}

TEST_F(AlarmDesk, NoKeyClosesAPromptAndSpaceStaysPushToTalk) {
    raiseThree();
    CDlgAlarmPrompt* top = window->alarms().open().last();
    const struct {
        Qt::Key key;
        const char* name;
    } keys[] = {{Qt::Key_Space, "Space"},
                {Qt::Key_Return, "Return"},
                {Qt::Key_Enter, "Enter"},
                {Qt::Key_Escape, "Escape"}};
    for (const auto& k : keys) {
        // Each key goes first to the top prompt and then to the window, eight clicks in all. After
        // each click the three prompts must still be open.
        for (QWidget* target : {static_cast<QWidget*>(top), static_cast<QWidget*>(window.get())}) {
            QTest::keyClick(target, k.key);
            EXPECT_EQ(window->alarms().open().size(), 3) << k.name;
        }
    }
    // The window manager's close and a reject are refused too.
    top->close();
    top->reject();
    EXPECT_EQ(window->alarms().open().size(), 3);
    // The refused closes also leave every alarm unacknowledged.
    EXPECT_EQ(window->openAlarms().unacknowledged(), 3);
    // Space on the prompt or the window reached push-to-talk each time.
    EXPECT_EQ(requests.calls.count("floor"), 2) << requests.calls.join(',').toStdString();
}

TEST_F(AlarmDesk, TheButtonAcknowledgesAsTheDeskUserAndTheToneWaitsForTheLast) {
    window->onSosAlarm({31.5, 121.25, "Car 1"});
    // The tone follows the newest alarm: alarm.wav for the SOS, then fall.wav once the man down
    // comes in.
    EXPECT_EQ(window->alarmTone().playing(), "sound/alarm.wav");
    window->onManDownAlarm(manDown("Car 2", 1, 2));
    EXPECT_EQ(window->alarmTone().playing(), "sound/fall.wav"); // the newest one's

    // The button acknowledges in the session user's name, "Dispatcher" as set by
    // fakeWindowContext.
    window->alarms().promptFor(idOf("Car 2"))->acknowledgeButton()->click();
    EXPECT_EQ(window->openAlarms().find(idOf("Car 2"))->acknowledgedBy, "Dispatcher");
    QTest::qWait(0); // the closed prompt goes
    ASSERT_EQ(window->alarms().open().size(), 1);
    EXPECT_EQ(window->alarms().open().first()->text(), "Car 1");
    // With the man down acknowledged, the tone goes back to the sound of the alarm still waiting.
    EXPECT_EQ(window->alarmTone().playing(), "sound/alarm.wav");

    window->alarms().open().first()->acknowledgeButton()->click();
    EXPECT_TRUE(window->alarms().open().isEmpty());
    // Once no alarm waits, the tone stops and the title goes back to the one in settings, without
    // the alarm count.
    EXPECT_EQ(window->alarmTone().playing(), "");
    EXPECT_EQ(window->windowTitle(), scratch.settings->values().title);
}

TEST_F(AlarmDesk, TheToneFollowsCancelsThatCanBeToldApart) {
    struct Case {
        const char* what;
        int alarms; // SOS alarms raised before the cancel
        const char* tone;
        int prompts; // still open after the cancel
    } cases[] = {
        {"one alarm: its cancel ends the tone, the prompt stays", 1, "", 1},
        {"two alarms: whose is unknown, the tone goes on", 2, "sound/alarm.wav", 2},
    };
    for (const Case& c : cases) {
        // Closes every alarm left from the previous case, so each case starts with none open.
        for (const OpenAlarm& a : window->openAlarms().all()) {
            window->openAlarms().close(a.id);
        }
        for (int i = 0; i < c.alarms; ++i) {
            // The first alarm is for Car 1 and any later one for Car 3, all at position 1, 1.
            window->onSosAlarm({1, 1, i == 0 ? "Car 1" : "Car 3"});
        }
        // A terminal's cancel does not say which alarm it ends. With one alarm it ends the tone;
        // with two it cannot, so the tone goes on. The prompts stay in both cases.
        window->openAlarms().stopFromTerminal();
        EXPECT_EQ(window->alarmTone().playing(), c.tone) << c.what;
        EXPECT_EQ(window->alarms().open().size(), c.prompts) << c.what;
    }
}

TEST_F(AlarmDesk, APromptGoesWhenItsAlarmIsDoneElsewhere) {
    raiseThree();
    // An acknowledgement made outside the prompt, here as "journal", takes that prompt down, and
    // so does a close.
    window->openAlarms().acknowledge(idOf("Car 1"), "journal");
    window->openAlarms().close(idOf("Car 3"));
    // Lets the closed prompts go before they are counted.
    QTest::qWait(0);
    const QList<CDlgAlarmPrompt*> open = window->alarms().open();
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0]->text(), "Car 2");
    // Two still open (Car 1 acknowledged stays until closed).
    EXPECT_EQ(open[0]->windowTitle(), "Man down Alarm — open alarms: 2");
}

TEST_F(AlarmDesk, ACancelledAlarmKeepsItsPromptButLosesItsMarks) {
    window->onSosAlarm({31.5, 121.25, "Car 1"});
    ASSERT_NE(memberItem("Car 1"), nullptr);
    // An alarm colours its member's row red in the tree, while the other rows keep no brush.
    EXPECT_EQ(memberItem("Car 1")->background(0).color(), QColor(255, 0, 0));
    EXPECT_EQ(memberItem("Car 2")->background(0).style(), Qt::NoBrush);
    // Column 3 of the list holds the alarm's state.
    EXPECT_EQ(window->openAlarmsList()->rowTexts(0).value(3), "raised");

    // With one alarm open, the cancel belongs to Car 1. Its prompt stays, with the cancel noted in
    // the details, while the tree mark, the map marker and the list state all change.
    window->openAlarms().stopFromTerminal();
    ASSERT_EQ(window->alarms().open().size(), 1);
    EXPECT_TRUE(window->alarms().open()[0]->details().endsWith("cancelled by the terminal"));
    EXPECT_EQ(memberItem("Car 1")->background(0).style(), Qt::NoBrush);
    EXPECT_EQ(map.alarms.last(), "ended Car 1");
    EXPECT_EQ(window->openAlarmsList()->rowTexts(0).value(3), "cancelled by the terminal");
    // The tree keeps the marks through a rebuild of the branch.
    window->onManDownAlarm(manDown("Car 2", 0, 0));
    window->onMemberList({member(2001, "Car 1"), member(2002, "Car 2"), member(2003, "Car 3")});
    EXPECT_EQ(memberItem("Car 2")->background(0).color(), QColor(255, 165, 0));
}

TEST_F(AlarmDesk, AMembersMarkStaysWhileAnotherOfItsAlarmsIsActive) {
    // Raises two alarms for the same member. While both are active, the tree shows the SOS colour.
    window->onSosAlarm({1, 2, "Car 1"});
    window->onManDownAlarm(manDown("Car 1", 1, 2));
    // SOS shows before man down.
    EXPECT_EQ(memberItem("Car 1")->background(0).color(), QColor(255, 0, 0));
    // idOf gives Car 1's SOS, which is acknowledged but left open, and the man down, last in
    // all(), is closed. The acknowledged SOS still counts as active, so the map keeps its marker
    // and the row stays red.
    window->openAlarms().acknowledge(idOf("Car 1"), "Dispatcher");
    window->openAlarms().close(window->openAlarms().all().last().id);
    EXPECT_FALSE(map.alarms.contains("ended Car 1")) << map.alarms.join(',').toStdString();
    EXPECT_EQ(memberItem("Car 1")->background(0).color(), QColor(255, 0, 0));
}

TEST_F(AlarmDesk, TheListShowsEachOpenAlarmAndCentresTheMapOnAClick) {
    raiseThree();
    window->openAlarms().acknowledge(idOf("Car 2"), "Dispatcher");
    OpenAlarmsList* list = window->openAlarmsList();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The columns are member, kind, time and state. The time is checked only by its length:
    // HH:mm:ss is 8 characters.
    const QStringList expected[] = {{"Car 1", "SOS", "raised"},
                                    {"Car 2", "Man down", "acknowledged (Dispatcher)"},
                                    {"Car 3", "SOS", "raised"}};
    for (int i = 0; i < 3; ++i) {
        const QStringList row = list->rowTexts(i);
        EXPECT_EQ(QStringList({row[0], row[1], row[3]}), expected[i]);
        EXPECT_EQ(row[2].size(), 8); // HH:mm:ss
    }
    map.alarms.clear();
    for (int i : {0, 2}) { // Car 3 has no position: the map stays
        const QRect r = list->visualItemRect(list->topLevelItem(i));
        // A click on a row centres the map on that alarm's longitude and latitude, so only Car 1's
        // row adds a centre line.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    EXPECT_EQ(map.alarms, QStringList({"centre 121.250000 31.500000"}));
}

// The group a prompt names is the member's, never the desk's own passed off
// as the member's: a member the desk does not list gets no group line.
TEST_F(AlarmDesk, APromptNamesTheMembersGroupOrNone) {
    window->onSosAlarm({31.5, 121.25, "Guard 7"}); // not in any group the desk lists
    window->onSosAlarm({31.5, 121.25, "Car 2"});
    const QList<CDlgAlarmPrompt*> open = window->alarms().open();
    ASSERT_EQ(open.size(), 2);
    // Guard 7's details start with the time and have no group line, while Car 2's start with its
    // group, Patrol.
    EXPECT_TRUE(open[0]->details().startsWith("Time: ")) << open[0]->details().toStdString();
    EXPECT_TRUE(open[1]->details().startsWith("Group: Patrol\n"))
        << open[1]->details().toStdString();
    const QList<OpenAlarm> alarms = window->openAlarms().all();
    // A member the desk does not list gets 0 for both group and member. Car 2 gets group 10 and id
    // 2002 from the tree.
    EXPECT_EQ(alarms[0].groupId, 0);
    EXPECT_EQ(alarms[0].memberId, 0);
    EXPECT_EQ(alarms[1].groupId, 10);
    EXPECT_EQ(alarms[1].memberId, 2002);
}

// A fence alarm has no prompt: the list is where the desk acknowledges it.
TEST_F(AlarmDesk, AFenceAlarmIsAcknowledgedFromTheList) {
    OpenAlarm fence;
    fence.kind = AlarmKind::FenceEntry;
    fence.member = "Car 4";
    fence.fence = "Depot";
    // The fence alarm is raised straight on the open-alarms model. It brings up no prompt, only a
    // row in the list.
    const quint64 id = window->openAlarms().raise(fence);
    EXPECT_TRUE(window->alarms().open().isEmpty());
    OpenAlarmsList* list = window->openAlarmsList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    // Acknowledging the row records the session's user and leaves nothing unacknowledged. A second
    // try returns AlreadyAcknowledged instead of acknowledging again.
    EXPECT_EQ(list->acknowledgeRow(0), OpenAlarms::Acknowledge::Done);
    ASSERT_NE(window->openAlarms().find(id), nullptr);
    EXPECT_EQ(window->openAlarms().find(id)->acknowledgedBy, window->session().userName);
    EXPECT_FALSE(window->session().userName.isEmpty());
    EXPECT_EQ(window->openAlarms().unacknowledged(), 0);
    EXPECT_EQ(list->acknowledgeRow(0), OpenAlarms::Acknowledge::AlreadyAcknowledged);
}

TEST_F(AlarmDesk, AnEscalatedAlarmComesBackLouder) {
    window->onSosAlarm({1, 1, "Car 1"});
    const qreal before = window->alarmTone().volume();
    int escalations = 0;
    QObject::connect(&window->openAlarms(), &OpenAlarms::escalated, [&] { ++escalations; });
    // A 50 ms period makes an escalation come quickly, and the period is set to 0 once one has
    // come.
    window->openAlarms().setEscalationPeriod(std::chrono::milliseconds(50));
    ASSERT_TRUE(QTest::qWaitFor([&] { return escalations > 0; }, 2000));
    window->openAlarms().setEscalationPeriod(std::chrono::milliseconds(0));
    // The escalation raised the tone's volume, and the single prompt is still up.
    EXPECT_GT(window->alarmTone().volume(), before);
    EXPECT_EQ(window->alarms().open().size(), 1);
}

// Alarms the desk had before a restart, given back before the window exists.
TEST(AlarmDeskRestart, WaitingAlarmsFromBeforeAreShownWithoutTakingTheScreen) {
    ScratchSettings scratch("[ProductInfo]\r\nLanguageType=1\r\n");
    // A desk closed before at a size of its own (else it opens maximised).
    scratch.settings->saveWindowGeometry(QString::fromLatin1(QWidget().saveGeometry().toBase64()));
    FakeRequests requests;
    FakeSounds sounds;
    FakeMap map;
    // The model is filled before the window exists and is handed over through ctx.openAlarms.
    OpenAlarms alarms;
    OpenAlarm waiting;
    waiting.member = "Car 1";
    waiting.latitude = 31.5;
    waiting.longitude = 121.25;
    waiting.restored = true;
    alarms.raise(waiting);
    OpenAlarm done = waiting;
    done.member = "Car 2";
    // Car 2's alarm is raised and acknowledged at once, so only Car 1's is still waiting.
    alarms.acknowledge(alarms.raise(done), "Dispatcher");
    MainWindowContext ctx =
        fakeWindowContext(*scratch.settings, requests, sounds, map, scratch.dir.filePath("log"));
    ctx.openAlarms = &alarms;
    CVantrelDlg window(ctx);
    window.show();
    QTest::qWait(0);
    // Only the unacknowledged alarm gets a prompt and starts the tone, while the list shows both
    // alarms.
    ASSERT_EQ(window.alarms().open().size(), 1);
    EXPECT_EQ(window.alarms().open()[0]->text(), "Car 1");
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.alarmTone().playing(), "sound/alarm.wav");
    EXPECT_EQ(window.openAlarmsList()->topLevelItemCount(), 2);
    EXPECT_TRUE(window.windowTitle().endsWith("1 unacknowledged alarms"))
        << window.windowTitle().toStdString();
    // The trailing space limits the filter to Car 1's lines. Exactly one match means the restored
    // alarm put its marker up once.
    EXPECT_EQ(map.alarms.filter("raised Car 1 ").size(), 1) << map.alarms.join(',').toStdString();
}

TEST_F(AlarmDeskChinese, PromptAndListTexts) {
    // With LanguageType 0, the title, the button and the list state come out in Chinese.
    window->onSosAlarm({1, 1, "王伟"});
    ASSERT_EQ(window->alarms().open().size(), 1);
    EXPECT_EQ(window->alarms().open()[0]->windowTitle(), "SOS报警 — 共1个报警");
    EXPECT_EQ(window->alarms().open()[0]->acknowledgeButton()->text(), "确认报警");
    EXPECT_EQ(window->openAlarmsList()->rowTexts(0).value(3), "未确认");
}

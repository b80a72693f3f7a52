// The open alarms: who keeps the tone going, whose cancel it was, the first
// acknowledgement standing, and escalation of the unacknowledged.
#include "alarms/OpenAlarms.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Sets only kind and member; every other field keeps its default.
OpenAlarm alarmOf(AlarmKind kind, const QString& member) {
    OpenAlarm a;
    a.kind = kind;
    a.member = member;
    return a;
}

} // namespace

// Three open alarms, two of kinds that sound: the tone follows the newest unacknowledged sounding
// alarm and stops once both are acknowledged, while the fence alarm still counts as
// unacknowledged.
TEST(OpenAlarms, TheToneLastsWhileAnyTerminalAlarmIsUnacknowledged) {
    OpenAlarms alarms;
    QSignalSpy tone(&alarms, &OpenAlarms::toneChanged);
    const quint64 sos = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    const quint64 fall = alarms.raise(alarmOf(AlarmKind::ManDown, QStringLiteral("Car 2")));
    const quint64 fence = alarms.raise(alarmOf(AlarmKind::FenceEntry, QStringLiteral("Car 3")));
    EXPECT_TRUE(alarms.toneWanted());
    EXPECT_EQ(alarms.toneKind(), AlarmKind::ManDown); // the newest sounding one
    EXPECT_EQ(alarms.unacknowledged(), 3);

    EXPECT_EQ(alarms.acknowledge(fall, QStringLiteral("desk")), OpenAlarms::Acknowledge::Done);
    EXPECT_TRUE(alarms.toneWanted());
    EXPECT_EQ(alarms.toneKind(), AlarmKind::Sos);

    EXPECT_EQ(alarms.acknowledge(sos, QStringLiteral("desk")), OpenAlarms::Acknowledge::Done);
    EXPECT_FALSE(alarms.toneWanted()); // a fence alarm has no tone of its own
    EXPECT_EQ(alarms.unacknowledged(), 1);
    // The last toneChanged signal carried false.
    ASSERT_FALSE(tone.isEmpty());
    EXPECT_FALSE(tone.last().at(0).toBool());
    EXPECT_TRUE(alarms.find(fence) != nullptr);
}

TEST(OpenAlarms, ACancelThatCannotBeToldKeepsTheTone) {
    struct Case {
        const char* name;
        int sounding;     // SOS alarms raised and left unacknowledged
        int acknowledged; // SOS alarms raised and acknowledged
        bool marked;      // the cancel is taken for one alarm
        bool toneAfter;
    };
    // Reading the table: a cancel is taken for one alarm when exactly one SOS sounds, or when none
    // sounds and exactly one is acknowledged; only two sounding alarms keep the tone.
    const Case cases[] = {
        {"one sounding", 1, 0, true, false},
        {"two sounding", 2, 0, false, true},
        {"one sounding, one acknowledged", 1, 1, true, false},
        {"one acknowledged only", 0, 1, true, false},
        {"two acknowledged", 0, 2, false, false},
        {"none", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAlarms alarms;
        // Acknowledged alarms are raised first, so the sounding ones are the newest.
        for (int i = 0; i < c.acknowledged; ++i) {
            alarms.acknowledge(alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("A%1").arg(i))),
                               QStringLiteral("desk"));
        }
        for (int i = 0; i < c.sounding; ++i) {
            alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("S%1").arg(i)));
        }
        QSignalSpy reported(&alarms, &OpenAlarms::stopReported);
        // Returns the id of the alarm the cancel was taken for, or 0 when none.
        const quint64 marked = alarms.stopFromTerminal();
        EXPECT_EQ(marked != 0, c.marked);
        EXPECT_EQ(alarms.toneWanted(), c.toneAfter);
        // stopReported fires once even when no alarm is marked, and its second argument lists the
        // id of every open alarm.
        ASSERT_EQ(reported.size(), 1);
        EXPECT_EQ(reported.front().at(1).value<QList<quint64>>().size(),
                  c.sounding + c.acknowledged);
    }
}

// A cancelled alarm stays open, silent but unacknowledged, until someone acknowledges it; only
// then is closed emitted and find returns null.
TEST(OpenAlarms, AnAlarmAcknowledgedAndCancelledLeavesTheList) {
    OpenAlarms alarms;
    QSignalSpy closed(&alarms, &OpenAlarms::closed);
    const quint64 id = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    alarms.stopFromTerminal();
    ASSERT_NE(alarms.find(id), nullptr); // cancelled, but nobody at the desk saw it yet
    EXPECT_TRUE(alarms.find(id)->stopped());
    EXPECT_FALSE(alarms.toneWanted());
    EXPECT_EQ(alarms.unacknowledged(), 1);
    alarms.acknowledge(id, QStringLiteral("desk"));
    EXPECT_EQ(alarms.find(id), nullptr);
    EXPECT_EQ(closed.size(), 1);
}

TEST(OpenAlarms, TheFirstAcknowledgementStands) {
    OpenAlarms alarms;
    const quint64 id = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    EXPECT_EQ(alarms.acknowledge(id, QStringLiteral("alice")), OpenAlarms::Acknowledge::Done);
    EXPECT_EQ(alarms.acknowledge(id, QStringLiteral("bob")),
              OpenAlarms::Acknowledge::AlreadyAcknowledged);
    EXPECT_EQ(alarms.find(id)->acknowledgedBy, QStringLiteral("alice"));
    // An id that was never raised.
    EXPECT_EQ(alarms.acknowledge(id + 100, QStringLiteral("bob")),
              OpenAlarms::Acknowledge::Unknown);
}

TEST(OpenAlarms, OnlyTheUnacknowledgedEscalate) {
    OpenAlarms alarms;
    QSignalSpy escalated(&alarms, &OpenAlarms::escalated);
    const quint64 left = alarms.raise(alarmOf(AlarmKind::Sos, QStringLiteral("Car 1")));
    const quint64 seen = alarms.raise(alarmOf(AlarmKind::ManDown, QStringLiteral("Car 2")));
    alarms.acknowledge(seen, QStringLiteral("desk"));
    // The period is set after the acknowledgement, so only the alarm left unacknowledged is ever
    // due.
    alarms.setEscalationPeriod(40ms);
    ASSERT_TRUE(escalated.wait(2000));
    EXPECT_EQ(escalated.front().at(0).value<OpenAlarm>().id, left);
    // It escalates again a period later, until acknowledged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return escalated.size() >= 2; }, 2000));
    alarms.acknowledge(left, QStringLiteral("desk"));
    const auto count = escalated.size();
    // More than three periods pass with no new signal, showing that escalation stopped with the
    // acknowledgement.
    QTest::qWait(150);
    EXPECT_EQ(escalated.size(), count);
    for (const QList<QVariant>& args : escalated) {
        EXPECT_EQ(args.at(0).value<OpenAlarm>().id, left);
    }
}

// An alarm restored an hour late is escalated once, not once per missed period; 20 ms is less than
// the 50 ms period, so any second signal would be a catch-up.
TEST(OpenAlarms, AnAlarmRestoredLongAfterItsRaiseEscalatesOnce) {
    OpenAlarms alarms;
    alarms.setEscalationPeriod(50ms);
    QSignalSpy escalated(&alarms, &OpenAlarms::escalated);
    OpenAlarm old = alarmOf(AlarmKind::Sos, QStringLiteral("Car 1"));
    old.raisedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    old.restored = true;
    alarms.raise(old);
    ASSERT_TRUE(escalated.wait(2000));
    QTest::qWait(20);
    EXPECT_EQ(escalated.size(), 1);
}

int main(int argc, char** argv) {
    // QSignalSpy::wait and the escalation timer need a Qt application object for their event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

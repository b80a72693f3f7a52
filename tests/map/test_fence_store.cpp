// The geofence database and its text formats: events, one alarm per member
// and fence, old events, fences per family, the fence file and the alarm CSV.
#include "map/FenceStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

// Each test gets a fresh temporary folder and a store opened on kFenceDatabaseFile inside it. The
// fixed now is what recordEvent stores as the alarm time.
class FenceStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<FenceStore> store;
    const QDateTime now{QDate(2026, 5, 10), QTime(8, 30, 0)};

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<FenceStore>(dir.filePath(kFenceDatabaseFile));
        ASSERT_TRUE(store->open()) << store->lastError().toStdString();
    }
    // Builds an event for a user id, named "Car <id>", with a fixed locate time and the fields
    // "121.5" then "31.2". After the time, the order is longitude then latitude, matching the
    // alarm CSV header.
    static FenceEvent event(const QString& user, const QString& fence, const QString& kind) {
        return {user, "Car " + user, kind, fence, "2026-05-10 08:29:00", "121.5", "31.2"};
    }
};

// Per the cases, an event needs exactly seven comma-separated fields and a non-empty user id. An
// empty last field is accepted.
TEST(FenceEventText, Fields) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"2001,Car 1,in,Depot,2026-05-10 08:00:00,121.5,31.2", true},
        {"2001,Car 1,out,Depot,t,121.5,", true},
        {"2001,Car 1,in,Depot,t,121.5", false},      // five separators: ignored
        {"2001,Car,1,in,Depot,t,121.5,31.2", false}, // a comma in the name would shift fields
        {",Car 1,in,Depot,t,1,2", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseFenceEventText(QString::fromUtf8(c.text)).has_value(), c.accepted) << c.text;
    }
    // In "7,A,in,F,T,1.5,2.5" the fourth field is the fence, and the seventh is the latitude, 2.5.
    const auto e = parseFenceEventText("7,A,in,F,T,1.5,2.5");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->latitude, "2.5");
    EXPECT_EQ(e->fenceName, "F");
}

// A name that is only spaces counts as empty. Comma, pipe and newline are refused as separators;
// comma separates event fields and pipe separates fence-file fields. 65 characters is too long,
// while apostrophes are allowed.
TEST(FenceEventText, NamesAndAlarmLine) {
    EXPECT_EQ(checkFenceName("Depot 1"), FenceNameCheck::Ok);
    EXPECT_EQ(checkFenceName("O'Brien's yard"), FenceNameCheck::Ok);
    EXPECT_EQ(checkFenceName("  "), FenceNameCheck::Empty);
    EXPECT_EQ(checkFenceName("a,b"), FenceNameCheck::Separator);
    EXPECT_EQ(checkFenceName("a|b"), FenceNameCheck::Separator);
    EXPECT_EQ(checkFenceName("a\nb"), FenceNameCheck::Separator);
    EXPECT_EQ(checkFenceName(QString(65, u'x')), FenceNameCheck::TooLong);
    // "in" and "out" pick different sentence templates around the member name and fence.
    FenceEvent e{"1", "Car 1", "in", "Depot", "", "", ""};
    EXPECT_EQ(fenceAlarmLine(e, Language::English), "Car 1 --Entry range: Depot !");
    e.event = "out";
    EXPECT_EQ(fenceAlarmLine(e, Language::English), "Car 1 --out of range: Depot !");
}

// With the third argument false the event is reported Disabled and not stored. The final count of
// 3 covers only the three Recorded events.
TEST_F(FenceStoreTest, OneAlarmPerMemberAndFenceUntilCleared) {
    QString at;
    EXPECT_EQ(store->recordEvent(event("1", "Depot", "in"), now, false),
              FenceStore::RecordOutcome::Disabled);
    // at receives now formatted as "yyyy-MM-dd HH:mm:ss" when the event is recorded.
    EXPECT_EQ(store->recordEvent(event("1", "Depot", "in"), now, true, &at),
              FenceStore::RecordOutcome::Recorded);
    EXPECT_EQ(at, "2026-05-10 08:30:00");
    // A second entry and the exit of the same pair are dropped.
    EXPECT_EQ(store->recordEvent(event("1", "Depot", "in"), now, true),
              FenceStore::RecordOutcome::AlreadyAlarmed);
    // The block is keyed on the member and fence pair, not on the direction, so an exit after an
    // entry is dropped too.
    EXPECT_EQ(store->recordEvent(event("1", "Depot", "out"), now, true),
              FenceStore::RecordOutcome::AlreadyAlarmed);
    // Other member or other fence: their own alarm.
    EXPECT_EQ(store->recordEvent(event("2", "Depot", "out"), now, true),
              FenceStore::RecordOutcome::Recorded);
    EXPECT_EQ(store->recordEvent(event("1", "Yard", "out"), now, true),
              FenceStore::RecordOutcome::Recorded);
    ASSERT_EQ(store->events()->size(), 3);
    // clearAlarms() lifts the blocks but keeps the stored events: the count goes from 3 to 4.
    ASSERT_TRUE(store->clearAlarms());
    EXPECT_EQ(store->recordEvent(event("1", "Depot", "out"), now, true),
              FenceStore::RecordOutcome::Recorded);
    EXPECT_EQ(store->events()->size(), 4);
}

// Quotes and SQL-looking text in the names must round-trip as plain text and still key the
// duplicate check.
TEST_F(FenceStoreTest, QuotesInNamesAreStoredAsText) {
    FenceEvent e = event("1", "O'Hara's 'yard'", "in");
    e.userName = "D'Arcy\"; drop table fence; --";
    ASSERT_EQ(store->recordEvent(e, now, true), FenceStore::RecordOutcome::Recorded)
        << store->lastError().toStdString();
    EXPECT_EQ(store->recordEvent(e, now, true), FenceStore::RecordOutcome::AlreadyAlarmed);
    const auto rows = store->events();
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->front().event.userName, e.userName);
    EXPECT_EQ(rows->front().event.fenceName, e.fenceName);
    // A fence is looked up and deleted by its name and type together.
    ASSERT_TRUE(store->saveFence({"O'Hara", "GoogleArea", "p", "", "true", "alertType:0;"}));
    EXPECT_TRUE(store->fence("O'Hara", "GoogleArea"));
    ASSERT_TRUE(store->deleteFence("O'Hara", "GoogleArea"));
    EXPECT_FALSE(store->fence("O'Hara", "GoogleArea"));
}

// Each event is stamped one second before the end of its day, N days back. The ids are the day
// counts, so the survivors can be named.
TEST_F(FenceStoreTest, DeletesEventsOfEarlierDays) {
    const QDate today(2026, 5, 10);
    for (int daysAgo : {0, 29, 30, 31, 400}) {
        store->clearAlarms();
        ASSERT_EQ(store->recordEvent(event(QString::number(daysAgo), "F", "in"),
                                     QDateTime(today.addDays(-daysAgo), QTime(23, 59, 59)), true),
                  FenceStore::RecordOutcome::Recorded);
    }
    // A limit of 0 deletes nothing.
    EXPECT_EQ(store->deleteOldEvents(0, today), 0);
    EXPECT_EQ(store->events()->size(), 5);
    // Limit 2026-04-10: the events of 31 and 400 days ago go; 30 days ago stays.
    EXPECT_EQ(store->deleteOldEvents(30, today), 2);
    // The ids are sorted because the test does not rely on the order of events().
    QStringList left;
    const auto rows = store->events();
    ASSERT_TRUE(rows);
    for (const auto& r : *rows) {
        left << r.event.userId;
    }
    left.sort();
    EXPECT_EQ(left, (QStringList{"0", "29", "30"}));
}

// Per the results, GoogleArea and GoogleMarker both belong to Google, but areas() counts only the
// area. Type "Area" belongs to Baidu. Saving the same name and type again replaces the fence, so
// its path becomes p2. A bad name or an unknown type is refused.
TEST_F(FenceStoreTest, FencesPerFamilyAndReplacement) {
    ASSERT_TRUE(store->saveFence({"A", "GoogleArea", "p1", "1;2", "false", "alertType:0;"}));
    ASSERT_TRUE(store->saveFence({"M", "GoogleMarker", "m", "", "", ""}));
    ASSERT_TRUE(store->saveFence({"A", "Area", "baidu", "", "true", "alertType:2;"}));
    ASSERT_TRUE(store->saveFence({"A", "GoogleArea", "p2", "1", "true", "alertType:2;"}));
    EXPECT_FALSE(store->saveFence({"bad,name", "GoogleArea", "", "", "", ""}));
    EXPECT_FALSE(store->saveFence({"x", "NoSuchType", "", "", "", ""}));
    const auto google = store->fences(MapFamily::Google);
    ASSERT_EQ(google->size(), 2);
    EXPECT_EQ(store->areas(MapFamily::Google)->size(), 1);
    EXPECT_EQ(store->fence("A", "GoogleArea")->path, "p2");
    EXPECT_EQ(store->fences(MapFamily::Baidu)->size(), 1);
    EXPECT_TRUE(store->fences(MapFamily::Bing)->isEmpty());
}

// Import reads pipe-separated rows of six fields, each row ending in "|". It accepts CRLF or LF
// line endings and skips blank lines, taking fences of every family: GaodeMarker counts under
// AutoNavi and Area under Baidu. Export writes one family and always ends lines with CRLF, even
// for the D row imported with LF.
TEST_F(FenceStoreTest, ImportAllFamiliesExportCurrentOne) {
    const QByteArray file = "A|GoogleArea|p1|1;2|false|alertType:0;|\r\n"
                            "B|BingArea|p2||true|alertType:2;|\r\n"
                            "C|GaodeMarker|p3||||\r\n"
                            "\r\n"
                            "D|Area|p4|3|false|alertType:0;|\n"; // no CR
    const FenceImportResult r = store->importFences(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.imported, 4);
    EXPECT_EQ(store->fences(MapFamily::Bing)->size(), 1);
    EXPECT_EQ(store->fences(MapFamily::AutoNavi)->size(), 1);
    EXPECT_EQ(*store->exportFences(MapFamily::Google),
              "A|GoogleArea|p1|1;2|false|alertType:0;|\r\n");
    EXPECT_EQ(*store->exportFences(MapFamily::Baidu), "D|Area|p4|3|false|alertType:0;|\r\n");
    // The export reads back to the same rows.
    const QByteArray bing = *store->exportFences(MapFamily::Bing);
    // Importing the Bing export leaves Google empty, so an import replaces the stored fences of
    // every family, not just the file's.
    ASSERT_TRUE(store->importFences(bing).ok);
    EXPECT_EQ(*store->exportFences(MapFamily::Bing), bing);
    EXPECT_TRUE(store->fences(MapFamily::Google)->isEmpty());
}

// Each bad file must fail with its 1-based bad line and leave the Keep fence as the only Google
// fence, so a failed import writes nothing.
TEST_F(FenceStoreTest, MalformedImportChangesNothing) {
    ASSERT_TRUE(store->saveFence({"Keep", "GoogleArea", "p", "", "", ""}));
    struct Case {
        QByteArray file;
        int badLine;
    } cases[] = {
        {"A|GoogleArea|p|u|a|e|\r\nB|GoogleArea|p|u|a|\r\n", 2}, // five fields
        {"A|GoogleArea|p|u|a|e\r\n", 1},                         // last "|" missing
        {"A|GoogleArea|p|u|a|e|x|\r\n", 1},                      // seven fields
        {"|GoogleArea|p|u|a|e|\r\n", 1},                         // no name
        {"A|Circle|p|u|a|e|\r\n", 1},                            // unknown type
        {"A,B|GoogleArea|p|u|a|e|\r\n", 1},                      // name with a separator
        {"garbage\r\n", 1},
    };
    for (const Case& c : cases) {
        const FenceImportResult r = store->importFences(c.file);
        EXPECT_FALSE(r.ok) << c.file.toStdString();
        EXPECT_EQ(r.badLine, c.badLine) << c.file.toStdString();
        EXPECT_EQ(store->fences(MapFamily::Google)->size(), 1) << c.file.toStdString();
    }
}

// Per the expected text, the CSV quotes every field, doubles embedded quotes, ends lines with LF,
// and carries the alarm time from recordEvent's now (the second event is one second later).
TEST_F(FenceStoreTest, AlarmRecordCsv) {
    FenceEvent quoted = event("2", "Depot", "out");
    quoted.userName = "Say \"hi\"";
    ASSERT_EQ(store->recordEvent(event("1", "Depot", "in"), now, true),
              FenceStore::RecordOutcome::Recorded);
    ASSERT_EQ(store->recordEvent(quoted, now.addSecs(1), true),
              FenceStore::RecordOutcome::Recorded);
    const QString en = QString::fromUtf8(*store->exportAlarmRecords(Language::English));
    EXPECT_EQ(en, "\"user ID\",\"user name\",\"event\",\"fence\",\"locate time\",\"longitude\","
                  "\"latitude\",\"alarm time\"\n"
                  "\"1\",\"Car 1\",\"in\",\"Depot\",\"2026-05-10 08:29:00\",\"121.5\",\"31.2\","
                  "\"2026-05-10 08:30:00\"\n"
                  "\"2\",\"Say \"\"hi\"\"\",\"out\",\"Depot\",\"2026-05-10 08:29:00\",\"121.5\","
                  "\"31.2\",\"2026-05-10 08:30:01\"\n");
    // The Chinese export translates the event column instead of writing in and out.
    const QString zh = QString::fromUtf8(*store->exportAlarmRecords(Language::SimplifiedChinese));
    EXPECT_TRUE(zh.contains(QStringLiteral("\"入\""))) << zh.toStdString();
    EXPECT_TRUE(zh.contains(QStringLiteral("\"出\""))) << zh.toStdString();
}

// After a failed open, later calls still return failures and do not crash: Failed from recordEvent
// and an empty optional from exportFences.
TEST(FenceStoreOpen, UnwritablePlaceFails) {
    FenceStore store("/nonexistent-dir/for/sure/fence.db");
    EXPECT_FALSE(store.open());
    EXPECT_EQ(
        store.recordEvent({"1", "a", "in", "f", "", "", ""}, QDateTime::currentDateTime(), true),
        FenceStore::RecordOutcome::Failed);
    EXPECT_FALSE(store.exportFences(MapFamily::Google));
}

} // namespace
} // namespace vantrel

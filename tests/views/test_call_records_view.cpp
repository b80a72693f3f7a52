// The call-record views over real record files: search form, statistics, CSV.
#include "ViewsTestSupport.h"

#include "views/CallRecordsView.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::test;

namespace {

struct CallRecordsFixture : ::testing::Test {
    QTemporaryDir dir;
    CallRecordBook book{dir.filePath("log") + "/"};
    MessageCatcher messages;
    CallRecordsView view{book, dir.path(), Language::English};

    void write(const char* caller, const char* type, const QDateTime& when, int seconds) {
        CallRecord r;
        r.caller = caller;
        r.called = "Patrol";
        r.callType = type;
        r.callTime = callTimeText(when);
        r.ownId = "1001";
        r.duration = QString::number(seconds);
        ASSERT_EQ(book.write(r, when.date()), CallRecordBook::WriteResult::Written);
    }
};

} // namespace

TEST_F(CallRecordsFixture, SearchFiltersByTimeCallerAndType) {
    const QDateTime today(QDate::currentDate(), QTime(10, 0));
    write("Car 1", "Group call(Call in)", today, 4);
    write("Car 2", "Group call(Call in)", today.addSecs(60), 6);
    write("Car 1", "Private call(Call in)", today.addSecs(120), 5);
    write("Car 1", "Group call(Call in)", today.addDays(-3), 9);

    EXPECT_EQ(view.search().size(), 3) << "today only";
    view.callerEdit()->setText("Car 1");
    EXPECT_EQ(view.search().size(), 2);
    view.typeBox()->setCurrentText("Private call(Call in)");
    ASSERT_EQ(view.search().size(), 1);
    EXPECT_EQ(view.localList()->item(0, 5)->text(), "5");

    view.callerEdit()->clear();
    view.typeBox()->setCurrentIndex(0);
    view.search();
    ASSERT_EQ(view.statisticsList()->rowCount(), 3) << "two callers and the sum";
    EXPECT_EQ(view.statisticsList()->item(0, 0)->text(), "Car 1");
    EXPECT_EQ(view.statisticsList()->item(0, 1)->text(), "2");
    EXPECT_EQ(view.statisticsList()->item(0, 2)->text(), "9");
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(CallRecordsFixture, AnEndNotAfterTheBeginIsRefused) {
    view.endEdit()->setDateTime(view.beginEdit()->dateTime());
    EXPECT_TRUE(view.search().isEmpty());
    EXPECT_EQ(messages.texts,
              QStringList{"the ending time should be later than beginning time when search!"});
}

TEST_F(CallRecordsFixture, CsvExportsAndTheirFailure) {
    CallRecord r;
    r.number = "1";
    r.caller = "Car 1";
    r.callType = "Group call";
    view.addCall(r);
    const QString path = dir.filePath("calls.csv");
    ASSERT_TRUE(view.exportCallList(path));
    QFile csv(path);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().count('\n'), 2) << "header and one row";

    EXPECT_FALSE(view.exportCallList(dir.filePath("missing/folder/calls.csv")));
    EXPECT_EQ(messages.texts, QStringList{"Failed to create export-call-list file!"});
}

TEST_F(CallRecordsFixture, FreeSpaceLineIsShown) {
    EXPECT_TRUE(view.freeSpaceLabel()->text().startsWith("Local recording disk("))
        << view.freeSpaceLabel()->text().toStdString();
}

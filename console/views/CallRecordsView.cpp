/*
 * Shows three tabs: this session's calls (newest first), the local recordings found by a time,
 * caller and call-type search, and per-caller statistics of that search. addCall feeds the session
 * list and, when the call has a recording, the local table; search replaces the local and
 * statistics tables from the record book. Replay and export are plugged in later through setReplay
 * and setExport, and their buttons stay disabled until a non-empty function arrives. Exports run
 * on a worker thread whose future is kept so the destructor can cancel it and wait.
 */
#include "views/CallRecordsView.h"

#include "controls/MessageBoxes.h"
#include "controls/UiTexts.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vantrel {
namespace {

// Column order matters: startReplay reads the duration from column 5 and selectedRecordings takes
// the recording path from the last column.
QStringList listHeaders(Language l) {
    return {text(MessageId::ColumnNumber, l),       text(MessageId::ColumnCaller, l),
            text(MessageId::ColumnCalledOne, l),    text(MessageId::ColumnCallType, l),
            text(MessageId::ColumnCallTime, l),     text(MessageId::ColumnCallDuration, l),
            text(MessageId::ColumnRecordingFile, l)};
}

// Read-only with whole-row selection, so selectedRows yields one index per selected record.
QTableWidget* makeTable(const QStringList& headers, QWidget* parent) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

QString csvFilter(Language l) {
    // "desc(*.csv)|*.csv|desc(*.*)|*.*||" → Qt's "desc(*.csv);;desc(*.*)"
    const QStringList parts = text(MessageId::CsvFileFilter, l).split(QLatin1Char('|'));
    QStringList filters;
    // Steps over description/pattern pairs and keeps each description. Example:
    // "A(*.csv)|*.csv|B(*.*)|*.*||" splits into six parts; i is 0, 2 and 4, part 4 is empty and
    // skipped, giving "A(*.csv);;B(*.*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (!parts[i].isEmpty()) {
            filters << parts[i];
        }
    }
    return filters.join(QStringLiteral(";;"));
}

} // namespace

// Tabs are added in this order: call list, local records, statistics.
CallRecordsView::CallRecordsView(CallRecordBook& book, QString recordRoot, Language language,
                                 QWidget* parent)
    : QTabWidget(parent), book_(book), recordRoot_(std::move(recordRoot)), language_(language) {
    auto* callTab = new QWidget(this);
    calls_ = makeTable(listHeaders(language_), callTab);
    auto* exportCalls = new QPushButton(uiText(UiText::ExportCsv, language_), callTab);
    connect(exportCalls, &QPushButton::clicked, this, [this] {
        // A cancelled dialog returns an empty path, and nothing is written.
        const QString path = QFileDialog::getSaveFileName(this, {}, QStringLiteral("CallList.csv"),
                                                          csvFilter(language_));
        if (!path.isEmpty()) {
            exportCallList(path);
        }
    });
    auto* callLayout = new QVBoxLayout(callTab);
    callLayout->addWidget(calls_);
    callLayout->addWidget(exportCalls, 0, Qt::AlignRight);
    addTab(callTab, uiText(UiText::TabCallList, language_));
    addTab(buildLocalTab(), uiText(UiText::TabLocalRecords, language_));

    auto* statTab = new QWidget(this);
    stats_ = makeTable({text(MessageId::ColumnCaller, language_),
                        text(MessageId::ColumnCallCount, language_),
                        text(MessageId::ColumnTalkDuration, language_)},
                       statTab);
    auto* exportStats = new QPushButton(uiText(UiText::ExportCsv, language_), statTab);
    connect(exportStats, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, {}, {}, csvFilter(language_));
        if (!path.isEmpty()) {
            exportStatistics(path);
        }
    });
    auto* statLayout = new QVBoxLayout(statTab);
    statLayout->addWidget(stats_);
    statLayout->addWidget(exportStats, 0, Qt::AlignRight);
    addTab(statTab, uiText(UiText::TabStatistics, language_));
}

// The search range starts as today from 00:00:00 to 23:59:59.
QWidget* CallRecordsView::buildLocalTab() {
    auto* tab = new QWidget(this);
    const QDateTime now = QDateTime::currentDateTime();
    begin_ = new QDateTimeEdit(QDateTime(now.date(), QTime(0, 0)), tab);
    end_ = new QDateTimeEdit(QDateTime(now.date(), QTime(23, 59, 59)), tab);
    for (QDateTimeEdit* e : {begin_, end_}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        e->setCalendarPopup(true);
    }
    caller_ = new QLineEdit(tab);
    type_ = new QComboBox(tab);
    type_->addItem(text(MessageId::FilterAll, language_));
    for (MessageId id : {MessageId::CallTypeGroupIn, MessageId::CallTypePrivateIn,
                         MessageId::CallTypeGroup, MessageId::CallTypePrivate}) {
        type_->addItem(text(id, language_));
    }
    auto* searchButton = new QPushButton(uiText(UiText::Search, language_), tab);
    connect(searchButton, &QPushButton::clicked, this, [this] { search(); });
    connect(caller_, &QLineEdit::returnPressed, this, [this] { search(); });

    auto* form = new QHBoxLayout;
    form->addWidget(new QLabel(uiText(UiText::SearchBegin, language_), tab));
    form->addWidget(begin_);
    form->addWidget(new QLabel(uiText(UiText::SearchEnd, language_), tab));
    form->addWidget(end_);
    form->addWidget(new QLabel(uiText(UiText::SearchCaller, language_), tab));
    form->addWidget(caller_);
    form->addWidget(new QLabel(uiText(UiText::SearchType, language_), tab));
    form->addWidget(type_);
    form->addWidget(searchButton);
    local_ = makeTable(listHeaders(language_), tab);
    rangeLabel_ = new QLabel(tab);
    freeSpace_ = new QLabel(tab);
    replayButton_ = new QPushButton(uiText(UiText::Replay, language_), tab);
    exportButton_ = new QPushButton(uiText(UiText::ExportRecordings, language_), tab);
    // Both stay off until setReplay or setExport supplies a function.
    replayButton_->setEnabled(false);
    exportButton_->setEnabled(false);
    countdown_ = new QLabel(tab);
    progress_ = new QProgressBar(tab);
    progress_->hide();
    // The same button starts and stops; on stop it calls the plugged-in stop function, if any,
    // then resets the controls at once through replayFinished with no path.
    connect(replayButton_, &QPushButton::clicked, this, [this] {
        if (replaying()) {
            if (stopReplay_) {
                stopReplay_();
            }
            replayFinished();
            return;
        }
        startReplay();
    });
    connect(exportButton_, &QPushButton::clicked, this, &CallRecordsView::startExport);
    replayTimer_.setInterval(1000);
    // Counts down once a second and never below 0; the bar shows elapsed seconds. Example: a
    // 12-second replay after 3 ticks shows 9 left and a bar value of 3.
    connect(&replayTimer_, &QTimer::timeout, this, [this] {
        replayLeft_s_ = std::max(0, replayLeft_s_ - 1);
        countdown_->setText(QString::asprintf(
            text(MessageId::ReplayCountdown, language_).toUtf8().constData(), replayLeft_s_));
        progress_->setValue(progress_->maximum() - replayLeft_s_);
    });
    auto* actions = new QHBoxLayout;
    actions->addWidget(replayButton_);
    actions->addWidget(countdown_);
    actions->addWidget(progress_, 1);
    actions->addWidget(exportButton_);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(form);
    layout->addWidget(rangeLabel_);
    layout->addWidget(local_);
    layout->addLayout(actions);
    layout->addWidget(freeSpace_);
    // The free-space line is set at build time and refreshed after each search and each change of
    // the record folder.
    refreshFreeSpace();
    return tab;
}

// Replaces every row; repainting is off while the rows are set, and columns beyond the table's
// count are dropped.
void CallRecordsView::fill(QTableWidget* table, const QList<CallRecord>& rows) {
    table->setUpdatesEnabled(false);
    table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList cols = rows[r].listColumns();
        for (int c = 0; c < cols.size() && c < table->columnCount(); ++c) {
            table->setItem(r, c, new QTableWidgetItem(cols[c]));
        }
    }
    table->setUpdatesEnabled(true);
}

void CallRecordsView::addCall(const CallRecord& record) {
    // Every call is kept for the call-list CSV, including calls without a recording.
    sessionCalls_.append(record);
    const QStringList cols = record.listColumns();
    for (QTableWidget* table : {calls_, local_}) {
        // Only calls with a recording enter the local table, because it is where replay and export
        // pick their files.
        if (table == local_ && record.recordingPath.isEmpty()) {
            continue;
        }
        // Newest first in the session's calls: the call just ended is where
        // the dispatcher looks. The local recordings keep their file order.
        const int row = table == calls_ ? 0 : table->rowCount();
        table->insertRow(row);
        for (int c = 0; c < cols.size() && c < table->columnCount(); ++c) {
            table->setItem(row, c, new QTableWidgetItem(cols[c]));
        }
    }
}

QList<CallRecord> CallRecordsView::search() {
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // An end equal to the begin is refused as well, and the tables keep their previous contents.
    if (end_->dateTime() <= begin_->dateTime()) {
        showMessage(this, MessageId::SearchEndNotAfterBegin, language_);
        return {};
    }
    CallRecordFilter filter;
    // Index 0 is the "all" entry and becomes an empty call type; any other entry passes its shown
    // text.
    filter.callType = type_->currentIndex() == 0 ? QString() : type_->currentText();
    filter.caller = caller_->text().trimmed();
    // Bounds go to the filter as text in the same format the edits display.
    filter.begin = begin_->dateTime().toString(format);
    filter.end = end_->dateTime().toString(format);
    rangeLabel_->setText(begin_->dateTime().toString(format) +
                         text(MessageId::SearchRangeTo, language_) +
                         end_->dateTime().toString(format));
    QStringList unreadable;
    // A record whose recording is gone cannot be replayed or exported.
    const QList<CallRecord> rows = searchCallRecords(book_, filter, true, &unreadable);
    // Unreadable record files produce a message, but the rows that were read are still shown.
    if (!unreadable.isEmpty()) {
        showMessage(this, MessageId::CallRecordFileOpenFailed, language_);
    }
    // An empty result still clears both tables before the not-found message.
    fill(local_, rows);
    fillStatistics(rows);
    refreshFreeSpace();
    if (rows.isEmpty()) {
        showMessage(this, MessageId::RecordingNotFound, language_);
    }
    return rows;
}

// statistics_ keeps only the per-caller rows that the statistics export writes; the sum row is
// added only to the shown copy.
void CallRecordsView::fillStatistics(const QList<CallRecord>& rows) {
    statistics_ = callerStatistics(rows);
    // One row per caller and a closing sum row, as the CSV has them.
    CallerStatistics sum{text(MessageId::StatisticsSum, language_), 0, 0};
    // Example: callers with 2 calls/30 s and 1 call/12 s give a sum row of 3 calls and 42 s.
    for (const CallerStatistics& s : statistics_) {
        sum.calls += s.calls;
        sum.seconds += s.seconds;
    }
    QList<CallerStatistics> shown = statistics_;
    shown.append(sum);
    stats_->setRowCount(static_cast<int>(shown.size()));
    for (int r = 0; r < shown.size(); ++r) {
        const CallerStatistics& s = shown[r];
        stats_->setItem(r, 0, new QTableWidgetItem(s.caller));
        stats_->setItem(r, 1, new QTableWidgetItem(QString::number(s.calls)));
        stats_->setItem(r, 2, new QTableWidgetItem(QString::number(s.seconds)));
    }
}

void CallRecordsView::refreshFreeSpace() {
    bool low = false;
    freeSpace_->setText(freeSpaceText(recordRoot_, language_, &low));
    // The low flag from freeSpaceText turns the line red; otherwise the style is cleared.
    freeSpace_->setStyleSheet(low ? QStringLiteral("color: red;") : QString());
}

void CallRecordsView::setRecordRoot(const QString& root) {
    recordRoot_ = root;
    refreshFreeSpace();
}

void CallRecordsView::setReplay(ReplayFn replay, std::function<void()> stop) {
    replay_ = std::move(replay);
    stopReplay_ = std::move(stop);
    // Installing an empty function disables the button again.
    replayButton_->setEnabled(static_cast<bool>(replay_));
}

CallRecordsView::~CallRecordsView() {
    // A running export is cancelled first so the wait is short; waiting keeps the worker from
    // outliving the view it reports to.
    if (exportJob_.isRunning()) {
        if (cancelExport_) {
            cancelExport_();
        }
        exportJob_.waitForFinished();
    }
}

void CallRecordsView::setExport(ExportFn exportFn, std::function<void()> cancel) {
    export_ = std::move(exportFn);
    cancelExport_ = std::move(cancel);
    // Installing an empty function disables the button again.
    exportButton_->setEnabled(static_cast<bool>(export_));
}

QStringList CallRecordsView::selectedRecordings() const {
    QStringList paths;
    const int column = local_->columnCount() - 1; // the recording file
    // One index per fully selected row, taken in the recording-file column; rows with an empty
    // path are skipped.
    for (const QModelIndex& index : local_->selectionModel()->selectedRows(column)) {
        const QString path = index.data().toString();
        if (!path.isEmpty()) {
            paths << path;
        }
    }
    return paths;
}

void CallRecordsView::startReplay() {
    const QStringList paths = selectedRecordings();
    if (paths.isEmpty() || !replay_) {
        showMessage(this, MessageId::NoRecordingSelected, language_);
        return;
    }
    // The countdown uses the current row's duration, at least 1 second; with no current row or no
    // duration cell it is 1.
    const int row = local_->currentRow();
    // The duration reads "12秒": its leading number is the countdown.
    const int duration_s = row >= 0 && local_->item(row, 5)
                               ? std::max(1, durationSeconds(local_->item(row, 5)->text()))
                               : 1;
    // Only the first selected recording is replayed.
    const ReplayAnswer answer = replay_(paths.first());
    // A refusal shows the returned message; any other answer that is not Started returns silently
    // and leaves the controls unchanged.
    if (answer.kind == ReplayAnswer::Kind::Refused) {
        showMessage(this, answer.message, language_);
    }
    if (answer.kind != ReplayAnswer::Kind::Started) {
        return;
    }
    // The kept path lets replayFinished ignore the end of a different recording.
    replayPath_ = paths.first();
    replayLeft_s_ = duration_s;
    progress_->setRange(0, duration_s);
    progress_->setValue(0);
    progress_->show();
    countdown_->setText(QString::asprintf(
        text(MessageId::ReplayCountdown, language_).toUtf8().constData(), replayLeft_s_));
    replayButton_->setText(uiText(UiText::StopReplay, language_));
    replayTimer_.start();
}

void CallRecordsView::replayFinished(const QString& path) {
    // An empty path always resets; a path that is not the current replay's is ignored, so a late
    // end of an earlier replay cannot stop the current one.
    if (!path.isEmpty() && path != replayPath_) {
        return;
    }
    replayPath_.clear();
    replayTimer_.stop();
    countdown_->clear();
    progress_->hide();
    replayButton_->setText(uiText(UiText::Replay, language_));
}

void CallRecordsView::startExport() {
    const QStringList paths = selectedRecordings();
    if (paths.isEmpty() || !export_) {
        showMessage(this, MessageId::NoRecordingToExport, language_);
        return;
    }
    // A cancelled folder dialog returns an empty string, and no export starts.
    const QString dir =
        QFileDialog::getExistingDirectory(this, text(MessageId::ChooseExportDirectory, language_));
    if (!dir.isEmpty()) {
        exportTo(dir);
    }
}

void CallRecordsView::exportTo(const QString& dir) {
    // Reads the selection again and returns quietly when nothing is selected, no export function
    // is set, or an export is still running.
    const QStringList paths = selectedRecordings();
    if (paths.isEmpty() || !export_ || exportJob_.isRunning()) {
        return;
    }
    // Long exports run off the user-interface thread; the bar shows it works.
    exportButton_->setEnabled(false);
    // A 0..0 range makes the bar a busy indicator, since the export reports no progress.
    progress_->setRange(0, 0);
    progress_->show();
    auto* watcher = new QFutureWatcher<std::pair<MessageId, QString>>(this);
    // The worker returns a message id and a path; the path is appended to the message text shown
    // to the operator.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const auto [message, path] = watcher->result();
        watcher->deleteLater();
        progress_->hide();
        exportButton_->setEnabled(true);
        showMessage(this, text(message, language_) + path, language_);
    });
    // Keeping the future lets later exports and the destructor see that it is still running.
    exportJob_ = QtConcurrent::run(export_, paths, dir);
    watcher->setFuture(exportJob_);
}

bool CallRecordsView::writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit; a failed open,
    // short write or commit leaves any existing file intact and shows the failure message.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        showMessage(this, MessageId::CallListExportFailed, language_);
        return false;
    }
    return true;
}

bool CallRecordsView::exportCallList(const QString& path) {
    // Exports this session's calls, not the search result.
    return writeFile(path, callListCsv(sessionCalls_, language_));
}

bool CallRecordsView::exportStatistics(const QString& path) {
    // Exports the statistics of the last search.
    return writeFile(path, statisticsCsv(statistics_, language_));
}

} // namespace vantrel

/*
 * Builds the incident window and drives it from the desk's journal and recorder. The constructor
 * lays out the filter row, the incident list, the timeline and the action row, then wires them
 * together. A search or a journal change calls refresh. refresh reads the filter, fills the list,
 * selects the previous incident again and then calls showTimeline. showTimeline merges the
 * selected incident's journal events with the bursts found in the call records around it.
 * Acknowledge, close and export act on the selected id. The Hooks supply the user, the call-record
 * folder, the time window, the codec and the play and track callbacks.
 */
#include "views/IncidentsWindow.h"

#include "controls/UiTexts.h"
#include "incidents/IncidentJson.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// The most incidents the list shows; the statistics line is not limited by it.
constexpr int kListedRows = 1000;

// Every cell is read-only. Data, when given, goes under Qt::UserRole, and selected() and select()
// read the incident id from there in column 0.
QTableWidgetItem* cell(const QString& text, const QVariant& data = {}) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    if (data.isValid()) {
        item->setData(Qt::UserRole, data);
    }
    return item;
}

QString localTime(const QDateTime& at) {
    // An invalid time gives an empty cell instead of a formatted date.
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        : QString();
}

// Whole-row, single selection, so selected() finds at most one incident.
QTableWidget* table(const QStringList& headers, QWidget* parent) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setHorizontalHeaderLabels(headers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

} // namespace

IncidentsWindow::IncidentsWindow(IncidentDesk& desk, Hooks hooks, Language language,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window), desk_(desk), hooks_(std::move(hooks)), language_(language) {
    const auto t = [this](UiText id) { return uiText(id, language_); };
    setWindowTitle(t(UiText::Incidents));

    state_ = new QComboBox(this);
    // Index 0 means any state and index 1 means open incidents. From index 2 on, the item data
    // holds the IncidentState, and filter() relies on these positions.
    state_->addItem(t(UiText::IncidentAny));
    state_->addItem(t(UiText::IncidentOpenOnes));
    for (IncidentState s :
         {IncidentState::Raised, IncidentState::Acknowledged, IncidentState::Closed}) {
        state_->addItem(stateText(s), int(s));
    }
    kind_ = new QComboBox(this);
    kind_->addItem(t(UiText::IncidentAny));
    for (AlarmKind k :
         {AlarmKind::Sos, AlarmKind::ManDown, AlarmKind::FenceEntry, AlarmKind::FenceExit}) {
        kind_->addItem(kindText(k), int(k));
    }
    member_ = new QLineEdit(this);
    span_ = new QCheckBox(t(UiText::IncidentSpan), this);
    const QDateTime now = QDateTime::currentDateTime();
    // The default span runs from seven days ago to tomorrow. The edits stay disabled until the
    // span box is checked, and filter() ignores them while it is unchecked.
    from_ = new QDateTimeEdit(now.addDays(-7), this);
    to_ = new QDateTimeEdit(now.addDays(1), this);
    for (QDateTimeEdit* e : {from_, to_}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
        e->setCalendarPopup(true);
        e->setEnabled(false);
        connect(span_, &QCheckBox::toggled, e, &QWidget::setEnabled);
    }
    auto* search = new QPushButton(uiText(UiText::Search, language_), this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(t(UiText::IncidentState), this));
    filters->addWidget(state_);
    filters->addWidget(new QLabel(t(UiText::IncidentKind), this));
    filters->addWidget(kind_);
    filters->addWidget(new QLabel(t(UiText::IncidentMember), this));
    filters->addWidget(member_);
    filters->addWidget(span_);
    filters->addWidget(from_);
    filters->addWidget(to_);
    filters->addWidget(search);

    // These headers reuse the filter labels with any full-width or ASCII colon removed.
    list_ = table({t(UiText::IncidentColumnId), t(UiText::IncidentColumnTime),
                   t(UiText::IncidentKind).remove(u'：').remove(u':'),
                   t(UiText::IncidentMember).remove(u'：').remove(u':'),
                   t(UiText::IncidentState).remove(u'：').remove(u':'),
                   t(UiText::IncidentColumnAckBy), t(UiText::IncidentColumnOutcome)},
                  this);
    // The fifth column has no header; it holds the play button of a burst that has a recording.
    timeline_ = table({t(UiText::IncidentColumnTime), t(UiText::IncidentColumnWhat),
                       t(UiText::IncidentColumnBy), t(UiText::IncidentColumnDetail), QString()},
                      this);

    acknowledge_ = new QPushButton(t(UiText::IncidentAcknowledge), this);
    outcome_ = new QComboBox(this);
    for (Outcome o : {Outcome::Real, Outcome::FalseAlarm, Outcome::Test, Outcome::Duplicate}) {
        outcome_->addItem(outcomeText(o), int(o));
    }
    note_ = new QLineEdit(this);
    note_->setPlaceholderText(t(UiText::IncidentNote));
    close_ = new QPushButton(t(UiText::IncidentCloseAs), this);
    track_ = new QPushButton(t(UiText::IncidentShowTrack), this);
    // Without the hook the track button stays disabled, and without a codec the export button
    // does.
    track_->setEnabled(bool(hooks_.showTrack));
    export_ = new QPushButton(t(UiText::IncidentExport), this);
    export_->setEnabled(hooks_.codec != nullptr);
    progress_ = new QProgressBar(this);
    progress_->hide();
    auto* actions = new QHBoxLayout;
    actions->addWidget(acknowledge_);
    actions->addWidget(close_);
    actions->addWidget(outcome_);
    actions->addWidget(note_, 1);
    actions->addWidget(track_);
    actions->addWidget(export_);
    actions->addWidget(progress_);

    stats_ = new QLabel(this);
    notice_ = new QLabel(this);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(list_);
    split->addWidget(timeline_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(split, 1);
    layout->addLayout(actions);
    layout->addWidget(notice_);
    layout->addWidget(stats_);
    resize(980, 640);

    connect(search, &QPushButton::clicked, this, &IncidentsWindow::refresh);
    connect(list_, &QTableWidget::itemSelectionChanged, this, &IncidentsWindow::showTimeline);
    connect(acknowledge_, &QPushButton::clicked, this, &IncidentsWindow::acknowledgeSelected);
    connect(close_, &QPushButton::clicked, this,
            [this] { closeSelected(Outcome(outcome_->currentData().toInt()), note_->text()); });
    connect(track_, &QPushButton::clicked, this, [this] {
        const auto incident = desk_.journal()->find(selected());
        // The track runs from the raise time minus before to the raise time plus after. With the
        // default 300 s each, that is a ten-minute window around the raise. An incident with
        // member 0 shows no track.
        if (incident && incident->memberId != 0 && hooks_.showTrack) {
            hooks_.showTrack(incident->memberId,
                             incident->raisedAt.addSecs(-hooks_.before.count()).toLocalTime(),
                             incident->raisedAt.addSecs(hooks_.after.count()).toLocalTime());
        }
    });
    connect(export_, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, export_->text());
        if (!dir.isEmpty()) {
            // The evidence goes into a folder named after the incident id inside the chosen
            // directory; for example, id 17 gives "incident-17".
            exportSelected(QDir(dir).filePath(QStringLiteral("incident-%1").arg(selected())));
        }
    });
    // Without a recorder, the window neither follows journal changes nor hears of acknowledgements
    // made at other desks.
    if (IncidentRecorder* recorder = desk_.recorder()) {
        connect(recorder, &IncidentRecorder::journalChanged, this, [this] {
            // A hidden window is not refreshed on journal changes; it is refreshed again by a
            // search.
            if (isVisible()) {
                refresh();
            }
        });
        connect(recorder, &IncidentRecorder::acknowledgedElsewhere, this,
                [this](qint64, const QString& by) {
                    // The notice appends the name of the desk user who acknowledged first.
                    notice_->setText(uiText(UiText::IncidentFasterDesk, language_) + by);
                });
    }
    refresh();
}

QString IncidentsWindow::kindText(AlarmKind kind) const {
    switch (kind) {
    case AlarmKind::Sos:
        return uiText(UiText::IncidentSos, language_);
    case AlarmKind::ManDown:
        return uiText(UiText::IncidentManDown, language_);
    case AlarmKind::FenceEntry:
        return uiText(UiText::IncidentFenceEntry, language_);
    case AlarmKind::FenceExit:
        break;
    }
    // Any kind not handled above, FenceExit included, gets the fence-exit text; the three
    // functions below follow the same pattern for their last value.
    return uiText(UiText::IncidentFenceExit, language_);
}

QString IncidentsWindow::stateText(IncidentState state) const {
    switch (state) {
    case IncidentState::Raised:
        return uiText(UiText::IncidentRaised, language_);
    case IncidentState::Acknowledged:
        return uiText(UiText::IncidentAcknowledged, language_);
    case IncidentState::Closed:
        break;
    }
    return uiText(UiText::IncidentClosed, language_);
}

QString IncidentsWindow::eventText(IncidentEvent::What what) const {
    switch (what) {
    case IncidentEvent::What::Raised:
        return uiText(UiText::IncidentRaised, language_);
    case IncidentEvent::What::Acknowledged:
        return uiText(UiText::IncidentAcknowledged, language_);
    case IncidentEvent::What::Stopped:
        return uiText(UiText::AlarmStateCancelled, language_);
    case IncidentEvent::What::StopUncertain:
        return uiText(UiText::IncidentEventUncertainStop, language_);
    case IncidentEvent::What::Escalated:
        return uiText(UiText::IncidentEventEscalated, language_);
    case IncidentEvent::What::Cleared:
        return uiText(UiText::IncidentEventCleared, language_);
    case IncidentEvent::What::Closed:
        break;
    }
    return uiText(UiText::IncidentClosed, language_);
}

QString IncidentsWindow::outcomeText(Outcome outcome) const {
    switch (outcome) {
    case Outcome::Real:
        return uiText(UiText::IncidentReal, language_);
    case Outcome::FalseAlarm:
        return uiText(UiText::IncidentFalseAlarm, language_);
    case Outcome::Test:
        return uiText(UiText::IncidentTest, language_);
    case Outcome::Duplicate:
        break;
    }
    return uiText(UiText::IncidentDuplicate, language_);
}

IncidentFilter IncidentsWindow::filter() const {
    IncidentFilter f;
    // Index 1 asks only for open incidents, and index 0 leaves both openOnly and state unset.
    if (state_->currentIndex() == 1) {
        f.openOnly = true;
    } else if (state_->currentIndex() > 1) {
        f.state = IncidentState(state_->currentData().toInt());
    }
    if (kind_->currentIndex() > 0) {
        f.kind = AlarmKind(kind_->currentData().toInt());
    }
    f.member = member_->text().trimmed();
    if (span_->isChecked()) {
        f.from = from_->dateTime();
        f.to = to_->dateTime();
    }
    return f;
}

void IncidentsWindow::refresh() {
    // The selected id is kept so the same incident is selected again after the rows are rebuilt;
    // if it is no longer listed, the selection clears.
    const qint64 keep = selected();
    IncidentJournal* journal = desk_.journal();
    // The newest page is listed; the statistics cover all the filter takes.
    IncidentFilter f = filter();
    // The statistics are asked for before the limit is set, so they cover every match, while the
    // list gets at most kListedRows.
    const IncidentStats s = journal ? journal->stats(f) : IncidentStats{};
    f.limit = kListedRows;
    const QList<Incident> incidents = journal ? journal->list(f) : QList<Incident>{};
    // Signals are blocked while the rows are replaced, so itemSelectionChanged does not call
    // showTimeline midway; showTimeline runs once at the end.
    list_->blockSignals(true);
    list_->setRowCount(int(incidents.size()));
    int row = 0;
    for (const Incident& i : incidents) {
        list_->setItem(row, 0, cell(QString::number(i.id), i.id));
        list_->setItem(row, 1, cell(localTime(i.raisedAt)));
        list_->setItem(row, 2, cell(kindText(i.kind)));
        list_->setItem(row, 3, cell(i.member));
        list_->setItem(row, 4, cell(stateText(i.state())));
        list_->setItem(row, 5, cell(i.acknowledgedBy));
        list_->setItem(row, 6, cell(i.outcome ? outcomeText(*i.outcome) : QString()));
        ++row;
    }
    list_->blockSignals(false);
    // Milliseconds are shown as seconds with one decimal; for example, 12345 ms gives "12.3", and
    // a missing value gives "-".
    const auto seconds = [](const std::optional<qint64>& ms) {
        return ms ? QString::number(double(*ms) / 1000.0, 'f', 1) : QStringLiteral("-");
    };
    stats_->setText(uiText(UiText::IncidentStatsLine, language_)
                        .arg(s.total)
                        .arg(s.acknowledged)
                        .arg(seconds(s.ackMedian_ms), seconds(s.ackP90_ms)));
    select(keep);
    showTimeline();
}

qint64 IncidentsWindow::selected() const {
    const QList<QTableWidgetItem*> items = list_->selectedItems();
    // Only the column-0 cell holds the id. With no selection the result is 0, which the action
    // methods treat as nothing selected.
    for (QTableWidgetItem* item : items) {
        if (item->column() == 0) {
            return item->data(Qt::UserRole).toLongLong();
        }
    }
    return 0;
}

void IncidentsWindow::select(qint64 id) {
    for (int row = 0; row < list_->rowCount(); ++row) {
        if (list_->item(row, 0)->data(Qt::UserRole).toLongLong() == id) {
            list_->selectRow(row);
            return;
        }
    }
    // An id that is not listed clears the selection, so the following showTimeline empties the
    // timeline.
    list_->clearSelection();
}

QList<EvidenceBurst> IncidentsWindow::burstsOf(const Incident& incident) const {
    // Without a call-record folder, neither the timeline nor the export gets any bursts.
    if (hooks_.callLogDir.isEmpty()) {
        return {};
    }
    CallRecordBook book(hooks_.callLogDir);
    CallRecordFilter f;
    const auto text = [](const QDateTime& at) {
        return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // The records are searched by local-time text. The end is pushed one second further; for
    // example, an incident raised at 10:00:00 with after set to 300 s gives an end of "10:05:01".
    f.begin = text(incident.raisedAt.addSecs(-hooks_.before.count()));
    f.end = text(incident.raisedAt.addSecs(hooks_.after.count() + 1));
    return burstsAround(incident, searchCallRecords(book, f, false), hooks_.before, hooks_.after);
}

void IncidentsWindow::showTimeline() {
    const qint64 id = selected();
    // Cleared first, so with no incident the timeline is empty and both action buttons are
    // disabled.
    timeline_->setRowCount(0);
    const auto incident = id != 0 && desk_.journal() ? desk_.journal()->find(id) : std::nullopt;
    // Acknowledging is offered only while nobody has acknowledged and the incident is still open;
    // closing is offered only while it is open.
    acknowledge_->setEnabled(incident && incident->acknowledgedBy.isEmpty() &&
                             !incident->closedAt.isValid());
    close_->setEnabled(incident && !incident->closedAt.isValid());
    if (!incident) {
        return;
    }
    struct Line {
        QDateTime at;
        QStringList cells;
        QString recording;
    };
    QList<Line> lines;
    for (const IncidentEvent& e : desk_.journal()->events(id)) {
        lines.append({e.at, {eventText(e.what), e.by, e.detail}, {}});
    }
    for (const EvidenceBurst& b : burstsOf(*incident)) {
        lines.append({b.start,
                      {uiText(UiText::IncidentBurst, language_), b.record.caller,
                       b.record.called + u' ' + b.record.duration},
                      b.record.recordingPath});
    }
    // Events and bursts are merged by time. Events are appended first, so the stable sort keeps a
    // journal event ahead of a burst at the same instant.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.at < b.at; });
    timeline_->setRowCount(int(lines.size()));
    int row = 0;
    for (const Line& l : lines) {
        timeline_->setItem(row, 0, cell(localTime(l.at)));
        for (int c = 0; c < l.cells.size(); ++c) {
            timeline_->setItem(row, c + 1, cell(l.cells[c]));
        }
        // A play button appears only for a burst whose recording exists on disk right now and only
        // when a play hook was given; journal events carry no recording.
        if (!l.recording.isEmpty() && hooks_.play && QFileInfo::exists(l.recording)) {
            auto* play = new QPushButton(uiText(UiText::IncidentPlay, language_), timeline_);
            // The path is captured by value, so the button keeps its recording after lines is
            // gone.
            connect(play, &QPushButton::clicked, this,
                    [this, path = l.recording] { hooks_.play(path); });
            timeline_->setCellWidget(row, 4, play);
        }
        ++row;
    }
}

void IncidentsWindow::acknowledgeSelected() {
    const qint64 id = selected();
    // With no selection or no recorder, nothing happens.
    if (id == 0 || desk_.recorder() == nullptr) {
        return;
    }
    const auto result = desk_.recorder()->acknowledge(id, hooks_.user);
    // Losing the race to another desk is reported with that user's name. An earlier
    // acknowledgement by this same user shows no notice.
    if (result.status == IncidentJournal::AckResult::Status::AlreadyAcknowledged &&
        result.by != hooks_.user) {
        notice_->setText(uiText(UiText::IncidentFasterDesk, language_) + result.by);
    }
    refresh();
}

void IncidentsWindow::closeSelected(Outcome outcome, const QString& note) {
    const qint64 id = selected();
    if (id == 0 || desk_.recorder() == nullptr) {
        return;
    }
    desk_.recorder()->close(id, outcome, note, hooks_.user);
    // The note is cleared after closing, so it is not carried over to the next incident.
    note_->clear();
    refresh();
}

EvidenceResult IncidentsWindow::exportSelected(const QString& directory) {
    EvidenceResult result;
    const auto incident = desk_.journal() ? desk_.journal()->find(selected()) : std::nullopt;
    // With nothing selected or no codec, the default EvidenceResult comes back, and the progress
    // bar and the notice stay untouched.
    if (!incident || hooks_.codec == nullptr) {
        return result;
    }
    EvidenceRequest request;
    request.incident = *incident;
    request.events = desk_.journal()->events(incident->id);
    // Only the bursts' call records go into the request, with the same before and after windows
    // the timeline uses.
    for (const EvidenceBurst& b : burstsOf(*incident)) {
        request.records.append(b.record);
    }
    request.before = hooks_.before;
    request.after = hooks_.after;
    request.directory = directory;
    progress_->setValue(0);
    progress_->show();
    export_->setEnabled(false);
    // exportEvidence runs on this thread. The callback moves the bar and handles pending non-input
    // events so the window repaints, and returning true lets the export go on.
    result = exportEvidence(request, *hooks_.codec, [this](int done, int total) {
        progress_->setMaximum(total);
        progress_->setValue(done);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return true;
    });
    export_->setEnabled(true);
    progress_->hide();
    notice_->setText(result.ok ? uiText(UiText::IncidentExportDone, language_) + directory
                               : uiText(UiText::IncidentExportFailed, language_) + result.error);
    return result;
}

QString IncidentsWindow::statsText() const {
    return stats_->text();
}

QString IncidentsWindow::noticeText() const {
    return notice_->text();
}

} // namespace vantrel

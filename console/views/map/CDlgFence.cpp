/*
 * Two dialogs over a FenceStore. CDlgFence lists the current map family's fences under two
 * headers, areas and markers, sorted by whether a record's type equals fenceAreaType. It runs
 * import, export, alarm-record export and delete against the store, and reports failures through
 * message, which goes to a sink when one is set and to a message box otherwise. A successful
 * import or delete, and any accepted edit, emits fencesChanged. A double-click opens
 * CDlgFenceSetup modally, and its result is a copy of the record with the operator's choices
 * written back. setup_ tracks that window, so hiding the list rejects it.
 */
#include "views/map/CDlgFence.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vantrel {

namespace {
// Import refuses files above 16 MiB before reading them.
constexpr qint64 kMaxFenceFile_bytes = 16 * 1024 * 1024;
// The fence type is kept in column 0 under this role, so contextMenu and editFence can look a
// record up by name and type.
constexpr int kTypeRole = Qt::UserRole + 1;
} // namespace

CDlgFenceSetup::CDlgFenceSetup(const FenceRecord& fence, const QList<MemberEntry>& members,
                               Language language, QWidget* parent)
    : QDialog(parent), fence_(fence) {
    setWindowTitle(fence.name);
    auto* layout = new QVBoxLayout(this);
    members_ = new QListWidget(this);
    // Example: a userMap of "12;7;" splits into "12" and "7", with empty parts skipped, so members
    // 12 and 7 start checked.
    const QStringList watched = fence.userMap.split(u';', Qt::SkipEmptyParts);
    for (const MemberEntry& m : members) {
        auto* item = new QListWidgetItem(m.name, members_);
        // The id is stored as text so result() can join the checked ids without converting them.
        item->setData(Qt::UserRole, QString::number(m.userId));
        item->setCheckState(watched.contains(QString::number(m.userId)) ? Qt::Checked
                                                                        : Qt::Unchecked);
    }
    layout->addWidget(members_);
    allUsers_ = new QCheckBox(text(MessageId::FenceAlarmAllUsers, language), this);
    // Only the exact text "true" checks the box.
    allUsers_->setChecked(fence.allAlert == u"true");
    layout->addWidget(allUsers_);
    entry_ = new QRadioButton(text(MessageId::FenceEntryAlarm, language), this);
    exit_ = new QRadioButton(text(MessageId::FenceExitAlarm, language), this);
    (fence.extraData.contains(QStringLiteral("alertType:2")) ? exit_ : entry_)->setChecked(true);
    layout->addWidget(entry_);
    layout->addWidget(exit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

FenceRecord CDlgFenceSetup::result() const {
    // The copy keeps every other field of the record; only the members, the all-users flag and
    // extraData are overwritten.
    FenceRecord f = fence_;
    QStringList ids;
    for (int i = 0; i < members_->count(); ++i) {
        if (members_->item(i)->checkState() == Qt::Checked) {
            ids << members_->item(i)->data(Qt::UserRole).toString();
        }
    }
    // The joined ids have no trailing separator: checked members 12 and 7 give "12;7".
    f.userMap = ids.join(u';');
    f.allAlert = allUsers_->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    // extraData is replaced whole by the alert type, so anything else it held is dropped.
    f.extraData =
        exit_->isChecked() ? QStringLiteral("alertType:2;") : QStringLiteral("alertType:0;");
    return f;
}

CDlgFence::CDlgFence(FenceStore& store, MapFamily family, Language language, QWidget* parent)
    : QDialog(parent), store_(store), family_(family), language_(language) {
    setWindowTitle(text(MessageId::FenceTreeAreas, language));
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &CDlgFence::contextMenu);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { editFence(item); });
    layout->addWidget(tree_);
    auto* row = new QHBoxLayout;
    auto* importButton = new QPushButton(text(MessageId::FenceImport, language), this);
    auto* exportButton = new QPushButton(text(MessageId::FenceExport, language), this);
    auto* alarmsButton = new QPushButton(text(MessageId::FenceExportAlarmRecords, language), this);
    row->addWidget(importButton);
    row->addWidget(exportButton);
    row->addWidget(alarmsButton);
    layout->addLayout(row);
    connect(importButton, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.txt"));
        if (!path.isEmpty()) {
            importFile(path);
        }
    });
    connect(exportButton, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getSaveFileName(this, QString(), QStringLiteral("fence.txt"),
                                         QStringLiteral("txt file(*.txt);;all file(*.*)"));
        if (!path.isEmpty()) {
            exportFile(path);
        }
    });
    connect(alarmsButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, QString(), text(MessageId::AlarmRecordFileName, language_),
            QStringLiteral("txt file(*.csv);;all file(*.*)"));
        if (!path.isEmpty()) {
            exportAlarmRecords(path);
        }
    });
    refresh();
}

int CDlgFence::areaCount() const {
    return areas_ ? areas_->childCount() : 0;
}
int CDlgFence::markerCount() const {
    return markers_ ? markers_->childCount() : 0;
}

void CDlgFence::message(const QString& t) {
    if (sink_) {
        sink_(t);
        return;
    }
    if (usesWarningBox(language_)) {
        // When usesWarningBox holds for the language, a parentless warning box with the fixed
        // caption is shown; otherwise an information box owned by this dialog, titled with its
        // window title.
        QMessageBox::warning(nullptr, QString::fromLatin1(kMessageBoxCaption), t);
    } else {
        QMessageBox::information(this, windowTitle(), t);
    }
}

void CDlgFence::databaseFailed(const char* operation) {
    // FenceDatabaseFailed is a printf format; its one string argument is the operation name.
    message(QString::asprintf(text(MessageId::FenceDatabaseFailed, language_).toUtf8().constData(),
                              operation));
}

void CDlgFence::refresh() {
    // clear() deletes the old header items too, so areas_ and markers_ are created anew before the
    // rows are read.
    tree_->clear();
    areas_ = new QTreeWidgetItem(tree_, {text(MessageId::FenceTreeAreas, language_)});
    markers_ = new QTreeWidgetItem(tree_, {text(MessageId::FenceTreeMarkers, language_)});
    const auto rows = store_.fences(family_);
    // On a store failure both headers stay empty, so areaCount and markerCount return zero.
    if (!rows) {
        databaseFailed("ShowTreeFence");
        return;
    }
    for (const FenceRecord& f : *rows) {
        auto* item =
            new QTreeWidgetItem(f.type == fenceAreaType(family_) ? areas_ : markers_, {f.name});
        item->setData(0, kTypeRole, f.type);
    }
    tree_->expandAll();
}

bool CDlgFence::importFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened and one that is too large get the same message.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFenceFile_bytes) {
        message(text(MessageId::FenceFileOpenFailed, language_));
        return false;
    }
    const FenceImportResult r = store_.importFences(file.readAll());
    if (r.databaseFailed) {
        databaseFailed("OnBnClickedBtnfenceimport");
        return false;
    }
    if (!r.ok) {
        // The bad line number fills the format's integer argument.
        message(QString::asprintf(text(MessageId::FenceFileBadLine, language_).toUtf8().constData(),
                                  r.badLine));
        return false;
    }
    refresh();
    emit fencesChanged();
    return true;
}

bool CDlgFence::exportFile(const QString& path) {
    const auto data = store_.exportFences(family_);
    if (!data) {
        databaseFailed("OnBnClickedBtnfenceExport");
        return false;
    }
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed open, a short write or a failed
    // commit leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
        message(text(MessageId::FenceFileOpenFailed, language_));
        return false;
    }
    return true;
}

bool CDlgFence::exportAlarmRecords(const QString& path) {
    const auto data = store_.exportAlarmRecords(language_);
    if (!data) {
        databaseFailed("OnBnClickedBtnexportalertrecord");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*data) != data->size() || !file.commit()) {
        message(text(MessageId::AlarmRecordExportFailed, language_));
        return false;
    }
    return true;
}

bool CDlgFence::deleteFence(const QString& name, const QString& type) {
    // On failure the tree is not refreshed and no signal is sent.
    if (!store_.deleteFence(name, type)) {
        databaseFailed("OnMenuitemFenceDel");
        return false;
    }
    refresh();
    emit fencesChanged();
    return true;
}

void CDlgFence::contextMenu(const QPoint& pos) {
    QTreeWidgetItem* item = tree_->itemAt(pos);
    // Headers have no parent, so right-clicking a header or empty space shows no menu.
    if (!item || !item->parent()) {
        return;
    }
    const QString name = item->text(0);
    const QString type = item->data(0, kTypeRole).toString();
    QMenu menu(this);
    QAction* del = menu.addAction(text(MessageId::FenceMenuDelete, language_));
    QAction* show = menu.addAction(text(MessageId::FenceMenuMapDisplay, language_));
    // exec blocks until the menu closes and returns null when it is dismissed, which matches
    // neither action.
    QAction* chosen = menu.exec(tree_->viewport()->mapToGlobal(pos));
    if (chosen == del) {
        deleteFence(name, type);
    } else if (chosen == show) {
        const auto f = store_.fence(name, type);
        if (f) {
            emit showOnMap(f->name, f->path);
        } else if (!store_.isOpen()) {
            databaseFailed("OnMeunitemFenceMapShow");
        }
    }
}

void CDlgFence::editFence(QTreeWidgetItem* item) {
    if (!item || !item->parent()) {
        return;
    }
    const auto f = store_.fence(item->text(0), item->data(0, kTypeRole).toString());
    // A record that cannot be found is skipped without a message.
    if (!f) {
        return;
    }
    // The member list is whatever setMembers last supplied; an empty list shows no members to
    // choose.
    CDlgFenceSetup setup(*f, members_, language_, this);
    // The QPointer clears itself when this stack dialog is destroyed at the end of the method, so
    // closeAll and hideEvent find null afterwards.
    setup_ = &setup;
    if (setup.exec() != QDialog::Accepted) {
        return;
    }
    // fencesChanged is emitted whether or not the save succeeds, and the tree is not rebuilt.
    if (!store_.saveFence(setup.result())) {
        databaseFailed("InitFence");
    }
    emit fencesChanged();
}

void CDlgFence::closeAll() {
    if (setup_) {
        // Rejecting ends the setup's exec with Rejected, so editFence returns without saving.
        setup_->reject();
    }
    hide();
}

void CDlgFence::hideEvent(QHideEvent* event) {
    // Every hide, whether from closeAll or any other route, rejects an open setup window and emits
    // closed.
    QDialog::hideEvent(event);
    if (setup_) {
        setup_->reject();
    }
    emit closed();
}

} // namespace vantrel

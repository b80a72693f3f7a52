// The fence list ("Geo-fence" and "Marker" of the current map family) with
// delete and map display, import, export and the alarm record export; and
// one fence's settings (members watched, "Alarm all users", entry or exit).
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"
#include "map/FenceStore.h"

#include <QDialog>
#include <QPointer>

#include <functional>

class QCheckBox;
class QListWidget;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vantrel {

class CDlgFenceSetup : public QDialog {
    Q_OBJECT
public:
    CDlgFenceSetup(const FenceRecord& fence, const QList<MemberEntry>& members, Language language,
                   QWidget* parent = nullptr);
    // The fence with the operator's choices.
    FenceRecord result() const;

private:
    FenceRecord fence_;
    QListWidget* members_ = nullptr;
    QCheckBox* allUsers_ = nullptr;
    QRadioButton* entry_ = nullptr;
    QRadioButton* exit_ = nullptr;
};

class CDlgFence : public QDialog {
    Q_OBJECT
public:
    CDlgFence(FenceStore& store, MapFamily family, Language language, QWidget* parent = nullptr);

    void refresh();
    // The operations behind the buttons and the menu, with the file chosen.
    bool importFile(const QString& path);
    bool exportFile(const QString& path);
    bool exportAlarmRecords(const QString& path);
    bool deleteFence(const QString& name, const QString& type);
    void setMembers(const QList<MemberEntry>& members) { members_ = members; }
    // Where refusals go; a message box unless set (tests collect them).
    void setMessageSink(std::function<void(const QString&)> sink) { sink_ = std::move(sink); }
    int areaCount() const;
    int markerCount() const;
    // Closes the list and a fence's settings window open from it.
    void closeAll();

signals:
    void fencesChanged();                                     // redraw the map
    void closed();                                            // the drawing tools go too
    void showOnMap(const QString& name, const QString& path); // "map display"

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void databaseFailed(const char* operation);
    void message(const QString& text);
    void contextMenu(const QPoint& pos);
    void editFence(QTreeWidgetItem* item);

    FenceStore& store_;
    MapFamily family_;
    Language language_;
    QList<MemberEntry> members_;
    std::function<void(const QString&)> sink_;
    QTreeWidget* tree_ = nullptr;
    QTreeWidgetItem* areas_ = nullptr;
    QTreeWidgetItem* markers_ = nullptr;
    QPointer<CDlgFenceSetup> setup_;
};

} // namespace vantrel

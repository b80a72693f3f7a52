// The group and member directory of the main window: the window's own copies
// of the engine's group and member lists, the online counts beside each group,
// the member order, and the change detection that spares the tree needless
// rebuilds. No widgets.
#pragma once

#include "engine/EngineTypes.h"

#include <QHash>
#include <QList>
#include <QString>

namespace vantrel {

struct GroupRow {
    qint32 groupId = 0;
    qint32 groupValue = 0;
    int online = 0;        // members whose status is online
    int onlinePresent = 0; // online members present in the group
    QString name;
};

struct MemberRow {
    qint32 userId = 0;
    QString idKey;       // "%.8d"
    QString onlineKey;   // "1" online, "9" offline, else the status
    QString presentText; // "1" or "0"
    QString name;
    qint32 groupId = 0;
    bool self = false;
    bool mark = false;

    bool online() const { return onlineKey == u"1"; }
    QString sortKey() const { return onlineKey + name; }
};

class DirectoryModel {
public:
    void setOwnUserId(qint32 id) { ownUserId_ = id; }

    // A new group list. True when the group nodes must be rebuilt: a group at
    // some position differs in id, name or value from the last list, or the
    // number of groups changed.
    bool applyGroups(const QList<GroupEntry>& groups);

    // A member list for groupId (the group last queried). True when that
    // group's branch must be redrawn. A group no longer listed still gets its
    // members, but no counts change.
    bool applyMembers(qint32 groupId, const QList<MemberEntry>& users);

    const QList<GroupRow>& groups() const { return groups_; }
    QList<MemberRow> members(qint32 groupId) const { return members_.value(groupId); }
    const GroupRow* group(qint32 groupId) const;
    // Every group id of the last list, each followed by "#".
    const QString& groupIdText() const { return groupIdText_; }

    qint32 currentGroupId() const { return currentGroupId_; }
    void setCurrentGroupId(qint32 id) { currentGroupId_ = id; }
    QString currentGroupName() const;

    static MemberRow memberRow(const MemberEntry& user, qint32 groupId, qint32 ownUserId);
    // Online first, offline last, names in ordinal UTF-16 order within each.
    static void sortMembers(QList<MemberRow>& rows);

private:
    qint32 ownUserId_ = 0;
    qint32 currentGroupId_ = 0;
    QList<GroupRow> groups_;
    QHash<qint32, QList<MemberRow>> members_;
    QString groupIdText_;
};

} // namespace vantrel

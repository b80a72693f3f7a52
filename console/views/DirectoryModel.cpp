/*
 * Keeps the main window's copies of the group and member lists and tells the caller whether the
 * tree needs redrawing. applyGroups replaces the group list and carries each group's online counts
 * over by id. applyMembers replaces one group's members, carries their marks over by user id,
 * sorts them and recomputes that group's counts inside groups_. memberRow builds the string keys
 * that the sort and the change checks compare.
 */
#include "views/DirectoryModel.h"

#include <algorithm>

namespace vantrel {

bool DirectoryModel::applyGroups(const QList<GroupEntry>& groups) {
    // A copy, so the pointers stored in byId stay valid after groups_ is replaced below.
    const QList<GroupRow> previous = groups_;
    QHash<qint32, const GroupRow*> byId;
    for (const GroupRow& row : previous) {
        byId.insert(row.groupId, &row);
    }
    QList<GroupRow> next;
    next.reserve(groups.size());
    QString ids;
    bool changed = false;
    for (const GroupEntry& g : groups) {
        GroupRow row;
        row.groupId = g.groupId;
        row.groupValue = g.groupValue;
        row.name = g.name;
        // The counts come from applyMembers: a known group keeps its old counts until its members
        // arrive again, and a new group starts at 0.
        if (const GroupRow* old = byId.value(g.groupId, nullptr)) {
            row.online = old->online;
            row.onlinePresent = old->onlinePresent;
        }
        const qsizetype at = next.size();
        // Rows are compared by position, so the same groups in a new order count as a change.
        if (!changed && at < previous.size()) {
            const GroupRow& same = previous[at];
            changed = same.groupId != row.groupId || same.name != row.name ||
                      same.groupValue != row.groupValue;
        }
        ids += QString::number(g.groupId) + QLatin1Char('#');
        next.append(std::move(row));
    }
    if (next.size() != previous.size()) {
        changed = true;
    }
    groups_ = std::move(next);
    groupIdText_ = ids;
    return changed;
}

MemberRow DirectoryModel::memberRow(const MemberEntry& user, qint32 groupId, qint32 ownUserId) {
    MemberRow row;
    row.userId = user.userId;
    // Zero-padded to eight digits; for example, user 42 gives "00000042".
    row.idKey = QString::asprintf("%.8d", user.userId);
    // Status 1 becomes "1" and status 0 becomes "9", so online members sort before offline ones.
    // Any other status keeps its number text; for example, 3 gives "3", which sorts between the
    // two.
    row.onlineKey = user.status == 1   ? QStringLiteral("1")
                    : user.status == 0 ? QStringLiteral("9")
                                       : QString::number(user.status);
    row.presentText = user.present ? QStringLiteral("1") : QStringLiteral("0");
    row.name = user.name;
    row.groupId = groupId;
    row.self = user.userId == ownUserId;
    return row;
}

void DirectoryModel::sortMembers(QList<MemberRow>& rows) {
    // Stable, so rows with an equal key and an equal name keep their input order.
    std::stable_sort(rows.begin(), rows.end(), [](const MemberRow& a, const MemberRow& b) {
        const int byKey = QString::compare(a.onlineKey, b.onlineKey, Qt::CaseSensitive);
        if (byKey != 0) {
            return byKey < 0;
        }
        return QString::compare(a.name, b.name, Qt::CaseSensitive) < 0;
    });
}

bool DirectoryModel::applyMembers(qint32 groupId, const QList<MemberEntry>& users) {
    // Copied out of members_, so the byId pointers outlive the insert below.
    const QList<MemberRow> previous = members_.value(groupId);
    QHash<qint32, const MemberRow*> byId;
    byId.reserve(previous.size());
    for (const MemberRow& row : previous) {
        byId.insert(row.userId, &row);
    }

    int online = 0;
    int onlinePresent = 0;
    // A different count is a change at once. With an equal count, only a new user id or a changed
    // name, presence or status marks a change.
    bool changed = users.size() != previous.size();
    QList<MemberRow> rows;
    rows.reserve(users.size());
    for (const MemberEntry& user : users) {
        MemberRow row = memberRow(user, groupId, ownUserId_);
        if (user.status == 1) {
            ++online;
            if (user.present) {
                ++onlinePresent;
            }
        }
        const MemberRow* old = byId.value(row.userId, nullptr);
        if (old == nullptr) {
            changed = true;
        } else {
            // The mark follows the user id; a user new to this group starts unmarked.
            row.mark = old->mark;
            if (!changed) {
                changed = old->name != row.name || old->presentText != row.presentText ||
                          old->onlineKey != row.onlineKey;
            }
        }
        rows.append(std::move(row));
    }
    sortMembers(rows);
    members_.insert(groupId, std::move(rows));

    // Only a group present in groups_ gets new counts. For a group not listed the loop matches
    // nothing, and only the member checks decide the result.
    for (GroupRow& g : groups_) {
        if (g.groupId == groupId) {
            changed = changed || g.online != online || g.onlinePresent != onlinePresent;
            g.online = online;
            g.onlinePresent = onlinePresent;
        }
    }
    return changed;
}

const GroupRow* DirectoryModel::group(qint32 groupId) const {
    for (const GroupRow& g : groups_) {
        if (g.groupId == groupId) {
            return &g;
        }
    }
    return nullptr;
}

QString DirectoryModel::currentGroupName() const {
    const GroupRow* g = group(currentGroupId_);
    return g ? g->name : QString();
}

} // namespace vantrel

/*
 * Writes each finished voice burst to a CallLog with the session's own user id and name and the
 * name of its current group, taken from the list given to setGroups. Log folder or file failures
 * are reported in the configured language, and the entry is returned either way.
 */
#include "MonitorCallLog.h"

namespace vantrel::cli {

MonitorCallLog::MonitorCallLog(const QString& logDirectory, Language language, QTextStream& err,
                               CallLog::Clock clock)
    : language_(language), err_(err), log_(logDirectory, language, {}, std::move(clock)) {}

CallLog::Entry MonitorCallLog::burstEnded(const VoiceBurst& burst, const SessionSnapshot& session) {
    CallContext where;
    where.ownUserId = session.userId;
    where.ownUserName = session.userName;
    // If several groups share the id, the last match names the group.
    for (const GroupEntry& g : groups_) {
        if (quint32(g.groupId) == session.currentGroupId) {
            where.groupName = g.name;
        }
    }
    const CallLog::Entry entry = log_.write(burst, where);
    if (entry.result == CallRecordBook::WriteResult::LogDirectoryFailed) {
        err_ << text(MessageId::LogDirCreationFailed, language_) << '\n';
    } else if (entry.result == CallRecordBook::WriteResult::FileOpenFailed) {
        err_ << text(MessageId::TalkRecordFileOpenFailed, language_) << '\n';
    }
    return entry;
}

} // namespace vantrel::cli

// The call records of a monitoring vantrel-cli: every finished burst, spoken
// in the group the session is in, goes to the call log; a file that cannot be
// written is said on the error stream.
#pragma once

#include "engine/EngineTypes.h"
#include "voice/callrecords/CallLog.h"

#include <QList>
#include <QTextStream>

namespace vantrel::cli {

class MonitorCallLog {
public:
    MonitorCallLog(const QString& logDirectory, Language language, QTextStream& err,
                   CallLog::Clock clock = {});

    // The groups of the account, for the name of the current one.
    void setGroups(const QList<GroupEntry>& groups) { groups_ = groups; }
    CallLog::Entry burstEnded(const VoiceBurst& burst, const SessionSnapshot& session);

private:
    Language language_;
    QTextStream& err_;
    CallLog log_;
    QList<GroupEntry> groups_;
};

} // namespace vantrel::cli

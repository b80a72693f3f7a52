// The call log: turns every finished talk burst, with where it was spoken,
// into its call record and writes it to the daily file. The desktop console
// and vantrel-cli both write through it, so a record reads the same from
// either.
#pragma once

#include "voice/VoiceTypes.h"
#include "voice/callrecords/CallRecords.h"

#include <QDateTime>

#include <functional>
#include <optional>

namespace vantrel {

// Where a burst was spoken, as the console knows it when the burst ends.
struct CallContext {
    qint32 ownUserId = 0;
    QString ownUserName;
    QString groupName; // the current group
    bool temporaryCall = false;
    QString temporaryParty; // the other side of the temporary call, names joined
};

class CallLog {
public:
    using Clock = std::function<QDateTime()>;

    // clock tells when a burst ended (empty: the system clock); log receives
    // the diagnostic-log lines of the writes.
    CallLog(QString logDirectory, Language language, LogSink log = {}, Clock clock = {});

    // The unnumbered record of a burst that ended at end; null when end lies
    // before the burst's start (a clock set back), which leaves no record.
    static std::optional<CallRecord> recordOf(const VoiceBurst& burst, const CallContext& context,
                                              const QDateTime& end, Language language);

    struct Entry {
        CallRecordBook::WriteResult result = CallRecordBook::WriteResult::Skipped;
        CallRecord record; // numbered, as written
    };
    // Writes the record of a burst that has just ended.
    Entry write(const VoiceBurst& burst, const CallContext& context);

    // The file the records go to, for the searches that read it.
    CallRecordBook& book() { return book_; }

private:
    Language language_;
    Clock clock_;
    CallRecordBook book_;
};

} // namespace vantrel

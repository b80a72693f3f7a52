/*
 * Builds a call record from a finished burst and its context in recordOf, then hands it to the
 * CallRecordBook, which numbers, cleans and appends it. The clock gives the burst's end, which
 * sets both the duration and the date passed to the book.
 */
#include "voice/callrecords/CallLog.h"

namespace vantrel {

CallLog::CallLog(QString logDirectory, Language language, LogSink log, Clock clock)
    : language_(language), clock_(std::move(clock)),
      book_(std::move(logDirectory), std::move(log)) {
    // An empty clock means the local system time.
    if (!clock_) {
        clock_ = [] { return QDateTime::currentDateTime(); };
    }
}

std::optional<CallRecord> CallLog::recordOf(const VoiceBurst& burst, const CallContext& context,
                                            const QDateTime& end, Language language) {
    // E.g. a burst from 10:00:00 ending at 10:00:07 gives 7; a zero-length burst counts 1 second,
    // and anything longer than 50 is capped at 50.
    const auto seconds = recordedDurationSeconds(burst.start, end);
    if (!seconds) {
        return std::nullopt;
    }
    const bool received = burst.direction == VoiceBurst::Direction::In;
    CallRecord r;
    r.caller = burst.talker;
    // In a temporary call the called one is whoever the talker spoke to.
    r.called = !context.temporaryCall ? context.groupName
               : received             ? context.ownUserName
                                      : context.temporaryParty;
    r.callType = callTypeText(context.temporaryCall ? CallKind::Private : CallKind::Group,
                              burst.direction, language);
    r.callTime = callTimeText(burst.start);
    r.ownId = QString::number(context.ownUserId);
    // "秒" in every language: whoever reads the file takes the leading number.
    r.duration = QString::number(*seconds) + QStringLiteral("秒");
    r.recordingPath = burst.recordingPath;
    return r;
}

CallLog::Entry CallLog::write(const VoiceBurst& burst, const CallContext& context) {
    const QDateTime end = clock_();
    Entry entry;
    const auto record = recordOf(burst, context, end, language_);
    if (record) {
        // Entry stays Skipped with an empty record when recordOf gives null.
        entry.result = book_.write(*record, end.date(), &entry.record);
    }
    return entry;
}

} // namespace vantrel

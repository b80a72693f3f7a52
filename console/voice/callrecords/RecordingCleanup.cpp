#include "voice/callrecords/RecordingCleanup.h"

#include "voice/callrecords/CallRecords.h"

namespace vantrel {

RecordingCleanup::RecordingCleanup(QString logDirectory, PolicySource policy, Today today,
                                   LogSink log, QObject* parent)
    : QObject(parent), logDirectory_(std::move(logDirectory)), policy_(std::move(policy)),
      today_(std::move(today)), log_(std::move(log)) {
    if (!today_) {
        today_ = [] { return QDate::currentDate(); };
    }
    timer_.setInterval(kPeriod);
    connect(&timer_, &QTimer::timeout, this, &RecordingCleanup::run);
}

void RecordingCleanup::start() {
    // A console that runs for less than a period (the watchdog restarts it)
    // would otherwise never clean up.
    run();
    timer_.start();
}

QStringList RecordingCleanup::run() {
    const Policy p = policy_();
    if (!p.recordingOn) {
        return {};
    }
    return deleteOldRecords(p.recordRoot, logDirectory_, p.keepDays, today_(), log_);
}

} // namespace vantrel

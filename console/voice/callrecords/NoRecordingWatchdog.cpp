/*
 * Checks, on each timer tick, today's day folder under recordRoot_: the file count must differ
 * from the last check and the newest file by modification time must reach kMinRecordingBytes;
 * otherwise the timer stops and stalled is emitted.
 */
#include "voice/callrecords/NoRecordingWatchdog.h"

#include <QDir>

namespace vantrel {

NoRecordingWatchdog::NoRecordingWatchdog(Today today, QObject* parent)
    : QObject(parent), today_(std::move(today)) {
    if (!today_) {
        today_ = [] { return QDate::currentDate(); };
    }
    connect(&timer_, &QTimer::timeout, this, &NoRecordingWatchdog::check);
}

void NoRecordingWatchdog::arm(bool enabled, const QString& recordRoot,
                              std::chrono::milliseconds period) {
    timer_.stop();
    lastCount_ = -1;
    recordRoot_ = recordRoot;
    if (enabled) {
        timer_.start(period);
    }
}

void NoRecordingWatchdog::check() {
    const QDir day(QDir(recordRoot_).filePath(today_().toString(QStringLiteral("yyyyMMdd"))));
    const QFileInfoList entries = day.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    const int count = static_cast<int>(entries.size());
    const qint64 newest = entries.isEmpty() ? 0 : entries.first().size();
    // After arm, lastCount_ is -1, so any count passes the first test; an empty or missing folder
    // fails because newest is then 0.
    if (count != lastCount_ && newest >= kMinRecordingBytes) {
        lastCount_ = count;
        return;
    }
    timer_.stop();
    emit stalled();
}

} // namespace vantrel

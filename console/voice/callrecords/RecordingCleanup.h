// The recording clean-up: deletes recording day folders and call-record files
// past their keeping time, when started (at start-up) and then every twelve
// hours, while call recording is on.
#pragma once

#include "app/LogSink.h"

#include <QDate>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vantrel {

class RecordingCleanup : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::hours kPeriod{12};

    // What to clean, read afresh at every run: the settings may have changed.
    struct Policy {
        QString recordRoot;
        int keepDays = 0;        // 0 or less keeps everything
        bool recordingOn = true; // off: nothing is deleted
    };
    using PolicySource = std::function<Policy()>;
    using Today = std::function<QDate()>;

    // today gives the date the keeping time counts back from (empty: the
    // system date); log receives the diagnostic-log line of each deletion.
    RecordingCleanup(QString logDirectory, PolicySource policy, Today today = {}, LogSink log = {},
                     QObject* parent = nullptr);

    // Runs once now, then every period.
    void start();
    bool running() const { return timer_.isActive(); }
    std::chrono::milliseconds period() const { return timer_.intervalAsDuration(); }

    // One run; returns the deleted paths.
    QStringList run();

private:
    QString logDirectory_;
    PolicySource policy_;
    Today today_;
    LogSink log_;
    QTimer timer_;
};

} // namespace vantrel

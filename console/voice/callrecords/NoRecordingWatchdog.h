// The no-recording watchdog: while recording is on, every period must add a
// recording to today's folder, and the newest one must hold speech; if not,
// recording has stalled and the console asks to be started anew.
#pragma once

#include <QDate>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vantrel {

class NoRecordingWatchdog : public QObject {
    Q_OBJECT
public:
    // A newest recording smaller than this holds no speech (a file header at most).
    static constexpr qint64 kMinRecordingBytes = 50;
    using Today = std::function<QDate()>;

    // today names the day folder to watch (empty: the system date).
    explicit NoRecordingWatchdog(Today today = {}, QObject* parent = nullptr);

    // Stops, then, when enabled, checks recordRoot every period; the first
    // check needs a recording to be there.
    void arm(bool enabled, const QString& recordRoot, std::chrono::milliseconds period);
    bool armed() const { return timer_.isActive(); }
    std::chrono::milliseconds period() const { return timer_.intervalAsDuration(); }

    // One check (the timer's); a stall stops the watchdog and reports it.
    void check();

signals:
    void stalled();

private:
    Today today_;
    QString recordRoot_;
    QTimer timer_;
    int lastCount_ = -1;
};

} // namespace vantrel

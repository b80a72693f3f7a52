// "Life" mode for demonstrations: on random timers, terminals go offline and
// come back, talk now and then, now and then raise an alarm that they stop a
// little later, and (with a video server) now and then video-call a console.
// Only single-shot timers run, so an idle server sleeps.
#pragma once

#include <QObject>
#include <QRandomGenerator>
#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel::pocsim {

class PocServer;

class LifeMode : public QObject {
    Q_OBJECT

public:
    // speed divides every interval (1 = demo pace), for quick runs.
    LifeMode(PocServer& server, quint32 seed, int speed, QObject* parent = nullptr);
    // How a terminal video-calls a console: empty when the call went out, else why not.
    void setVideoCalls(std::function<QString(uint32_t terminalId)> call) {
        videoCall_ = std::move(call);
    }
    void start();

private:
    void schedule(void (LifeMode::*step)(), int minSeconds, int maxSeconds);
    void presenceStep();
    void talkStep();
    void alarmStep();
    void videoStep();
    uint32_t pick(bool wantOnline, bool allowRepeater);

    PocServer& server_;
    QRandomGenerator random_;
    int speed_ = 1;
    std::function<QString(uint32_t)> videoCall_;
};

} // namespace vantrel::pocsim

// "Life" mode for demonstrations: on random timers, terminals go offline and
// come back, talk now and then, and now and then raise an alarm that they stop
// a little later. Only single-shot timers run, so an idle server sleeps.
#pragma once

#include <QObject>
#include <QRandomGenerator>
#include <cstdint>
#include <vector>

namespace vantrel::pocsim {

class PocServer;

class LifeMode : public QObject {
    Q_OBJECT

public:
    // speed divides every interval (1 = demo pace), for quick runs.
    LifeMode(PocServer& server, quint32 seed, int speed, QObject* parent = nullptr);
    void start();

private:
    void schedule(void (LifeMode::*step)(), int minSeconds, int maxSeconds);
    void presenceStep();
    void talkStep();
    void alarmStep();
    uint32_t pick(bool wantOnline, bool allowRepeater);

    PocServer& server_;
    QRandomGenerator random_;
    int speed_ = 1;
};

} // namespace vantrel::pocsim

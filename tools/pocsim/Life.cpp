/*
 * Drives a PocServer through random demonstration activity: each step acts on a terminal chosen by
 * pick, then reschedules itself through schedule on a fresh single-shot timer, so after start the
 * steps run as independent chains. Every interval comes from the seeded generator and is divided
 * by speed_. setVideoCalls has to be called before start, or the video chain never begins.
 */
#include "Life.h"

#include "Log.h"
#include "Server.h"

#include <QTimer>
#include <algorithm>

namespace vantrel::pocsim {

LifeMode::LifeMode(PocServer& server, quint32 seed, int speed, QObject* parent)
    : QObject(parent), server_(server), random_(seed), speed_(std::clamp(speed, 1, 1000)) {}

void LifeMode::start() {
    schedule(&LifeMode::presenceStep, 15, 40);
    schedule(&LifeMode::talkStep, 5, 20);
    // The first alarm comes soon, so a demo shows one within its first minute.
    schedule(&LifeMode::alarmStep, 30, 60);
    if (videoCall_) {
        schedule(&LifeMode::videoStep, 40, 80);
    }
}

void LifeMode::schedule(void (LifeMode::*step)(), int minSeconds, int maxSeconds) {
    // bounded's upper limit is exclusive; the + 1 makes maxSeconds reachable. Example: speed 10
    // turns 15 to 40 s into 1500 to 4000 ms.
    const int ms = static_cast<int>(random_.bounded(minSeconds * 1000, maxSeconds * 1000 + 1));
    // At least 1 ms; the timer is tied to this object, so it does not fire once the object is
    // gone.
    QTimer::singleShot(std::max(1, ms / speed_), this, step);
}

uint32_t LifeMode::pick(bool wantOnline, bool allowRepeater) {
    std::vector<uint32_t> ids;
    for (const Terminal& t : server_.scenario().terminals) {
        // Terminals that are talking are never chosen, nor repeaters unless allowed.
        if (t.online == wantOnline && (allowRepeater || !t.repeater) && !server_.isTalking(t.id)) {
            ids.push_back(t.id);
        }
    }
    // 0 means no terminal qualified; every caller treats 0 as "do nothing".
    return ids.empty() ? 0 : ids[random_.bounded(static_cast<quint32>(ids.size()))];
}

void LifeMode::presenceStep() {
    const auto& all = server_.scenario().terminals;
    const auto online =
        std::count_if(all.begin(), all.end(), [](const Terminal& t) { return t.online; });
    // Keep most of the fleet online: leave only while more than two thirds are on.
    const bool goOffline =
        online * 3 > static_cast<qsizetype>(all.size()) * 2 && random_.bounded(2) == 0;
    if (const uint32_t id = pick(!goOffline, false)) {
        server_.setTerminalOnline(id, !goOffline);
    }
    schedule(&LifeMode::presenceStep, 15, 40);
}

void LifeMode::talkStep() {
    if (const uint32_t id = pick(true, false)) {
        // The second argument is drawn from 2 to 6.
        server_.talk(id, static_cast<int>(random_.bounded(2, 7)), QString());
    }
    schedule(&LifeMode::talkStep, 5, 20);
}

void LifeMode::alarmStep() {
    // A terminal already in alarm is left alone for this round.
    if (const uint32_t id = pick(true, false); id != 0 && !server_.hasAlarm(id)) {
        if (random_.bounded(2) == 0) {
            server_.raiseSos(id);
        } else {
            server_.raiseManDown(id);
        }
        const int ms = static_cast<int>(random_.bounded(10000, 25001));
        QTimer::singleShot(std::max(1, ms / speed_), this, [this, id] {
            // The alarm may have ended meanwhile by other means; only one still active is stopped.
            if (server_.hasAlarm(id)) {
                server_.stopAlarm(id);
            }
        });
    }
    schedule(&LifeMode::alarmStep, 45, 120);
}

void LifeMode::videoStep() {
    // The call function returns an empty string when the call went out.
    if (const uint32_t id = pick(true, false); id != 0 && videoCall_(id).isEmpty()) {
        logEvent(QStringLiteral("life: terminal %1 video-calls a console").arg(id));
        schedule(&LifeMode::videoStep, 120, 240);
        return;
    }
    // No console to call yet (or that terminal is busy): try again soon.
    schedule(&LifeMode::videoStep, 20, 40);
}

} // namespace vantrel::pocsim

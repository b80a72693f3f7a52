// Records what the engine does, across all its outgoing interfaces, as one
// ordered journal of short lines ("event 4", "sound once sound/x.wav", ...).
// Thread-safe: the engine calls it on its own thread.
#pragma once

#include "engine/EngineEvents.h"
#include "engine/Services.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace enginetest {

using namespace vantrel;

// Each method holds the mutex for its whole body, so lines appended on the engine's thread and
// reads from the test thread never overlap; lines() hands back a copy, a snapshot that later
// additions do not change.
class Journal {
public:
    void add(const QString& line) {
        QMutexLocker lock(&mutex_);
        lines_.append(line);
    }
    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    // Counts exact whole-line matches only, so "event 5" does not match a journaled "event 5 2".
    int count(const QString& line) const {
        QMutexLocker lock(&mutex_);
        return int(lines_.count(line));
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

private:
    // Mutable so that the const readers can still take the lock.
    mutable QMutex mutex_;
    QStringList lines_;
};

// Each call becomes one journal line, with the file name appended as given.
class RecordingSounds final : public PromptSounds {
public:
    explicit RecordingSounds(Journal& j) : j_(j) {}
    void playOnce(const QString& f) override { j_.add("sound once " + f); }
    void playLooping(const QString& f) override { j_.add("sound loop " + f); }
    void stop() override { j_.add("sound stop"); }

private:
    Journal& j_;
};

class RecordingVoice final : public VoicePath {
public:
    explicit RecordingVoice(Journal& j) : j_(j) {}
    void startPlayout() override { j_.add("playout start"); }
    // Only PlayoutStop::Replay is journaled as "replay"; every other value is journaled as "live".
    void stopPlayout(PlayoutStop k) override {
        j_.add(k == PlayoutStop::Replay ? "playout stop replay" : "playout stop live");
    }
    void startCapture() override { j_.add("capture start"); }
    void stopCapture() override { j_.add("capture stop"); }
    void resetCodec() override { j_.add("codec reset"); }
    void resetSendBatch() override { j_.add("batch reset"); }
    // Ticks go into the atomic counter instead of the journal, so the journal holds no tick lines
    // and tests read the count directly.
    void keepaliveTick() override { ++ticks; }
    // Reports whatever the test last stored in replaying; clearReplayFlags resets it to false and
    // journals that it did.
    bool replayInProgress() override { return replaying.load(); }
    void clearReplayFlags() override {
        replaying = false;
        j_.add("replay flags cleared");
    }
    // Public atomics, so the test thread can set and read them while the engine's thread uses
    // them.
    std::atomic<bool> replaying{false};
    std::atomic<int> ticks{0};

private:
    Journal& j_;
};

class RecordingLog final : public EventLog {
public:
    explicit RecordingLog(Journal& j) : j_(j) {}
    // Always enabled, so every write the engine makes reaches the journal with a "log " prefix.
    bool enabled() const override { return true; }
    void write(const QString& text) override { j_.add("log " + text); }

private:
    Journal& j_;
};

// The journal gets only the sizes or a single text field of each payload; the full lists, alarm
// and broadcast are also kept in the public fields below for tests to inspect. Unlike the journal,
// those fields are written without a lock.
class RecordingEvents final : public EngineEvents {
public:
    explicit RecordingEvents(Journal& j) : j_(j) {}
    void memberGotFloor(const QString& n) override { j_.add("event 1 " + n); }
    void memberReleasedFloor() override { j_.add("event 2"); }
    void floorGranted() override { j_.add("event 3"); }
    void floorEnded() override { j_.add("event 4"); }
    void floorRefused() override { j_.add("floor refused"); }
    void groupListReceived(const QList<GroupEntry>& g) override {
        groups = g;
        j_.add(QString("event 5 %1").arg(g.size()));
    }
    void memberListReceived(const QList<MemberEntry>& u) override {
        users = u;
        j_.add(QString("event 6 %1").arg(u.size()));
    }
    void locationListReceived(const QList<LocationEntry>& p) override {
        points = p;
        j_.add(QString("event 7 %1").arg(p.size()));
    }
    void groupEntered(quint32 id) override { j_.add(QString("event 8 %1").arg(id)); }
    void tempCallAccepted() override { j_.add("event 9"); }
    void loginAccepted(const QString& n) override { j_.add("event 10 " + n); }
    void loginRefused() override { j_.add("event 11"); }
    void tempCallArrived(const QString& n) override { j_.add("event 12 " + n); }
    void sosAlarm(const AlarmInfo& a) override {
        alarm = a;
        j_.add("event 13 " + a.name);
    }
    void alarmStopped() override { j_.add("alarm stopped"); }
    // Both this and broadcastReceived store into the same broadcast field, so the later call
    // replaces the earlier payload; this one journals the name, the other the message.
    void manDownAlarm(const BroadcastInfo& b) override {
        broadcast = b;
        j_.add("event 14 " + b.name);
    }
    void broadcastReceived(const BroadcastInfo& b) override {
        broadcast = b;
        j_.add("event 15 " + b.message);
    }
    void floorTakenAway() override { j_.add("1324"); }
    void floorLost() override { j_.add("1242"); }
    // Enum arguments are journaled as their integer value.
    void notice(UserMessage m) override { j_.add(QString("notice %1").arg(int(m))); }
    void loginStepChanged(LoginStep s) override { j_.add(QString("step %1").arg(int(s))); }
    void loginFinished(UserMessage m) override { j_.add(QString("finished %1").arg(int(m))); }
    void connectionLost() override { j_.add("connection lost"); }
    void reconnected() override { j_.add("reconnected"); }
    void wentOffline() override { j_.add("offline"); }

    QList<GroupEntry> groups;
    QList<MemberEntry> users;
    QList<LocationEntry> points;
    AlarmInfo alarm;
    BroadcastInfo broadcast;

private:
    Journal& j_;
};

} // namespace enginetest

// The session records: the login record, the current group, the talker name,
// the last alarm and the last broadcast. The engine thread writes them; any
// thread may take a copy. One mutex guards them all, held only for a copy.
#pragma once

#include "engine/EngineTypes.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstring>

#include <tesslar/tesslar.h>

namespace vantrel {

// Text of a fixed char field, stopping at its zero or its capacity.
template <size_t N>
QString textOf(const char (&field)[N]) {
    return QString::fromUtf8(field, qsizetype(strnlen(field, N)));
}

// Copies text into a fixed char field, cut on a UTF-8 character boundary so that
// at most N - 1 bytes and a terminating zero fit. Returns false when it was cut.
template <size_t N>
bool setText(char (&field)[N], const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    size_t n = size_t(utf8.size());
    const bool fits = n < N;
    if (!fits) {
        n = N - 1;
        // Step back over continuation bytes so no character is split.
        while (n > 0 && (uchar(utf8[qsizetype(n)]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::memset(field, 0, N);
    std::memcpy(field, utf8.constData(), n);
    return fits;
}

class Session {
public:
    Session() { std::memset(&login_, 0, sizeof login_); }

    LoginRecord loginRecord() const {
        QMutexLocker lock(&mutex_);
        return login_;
    }
    void setLoginRecord(const LoginRecord& record) {
        QMutexLocker lock(&mutex_);
        login_ = record;
    }
    qint32 userId() const {
        QMutexLocker lock(&mutex_);
        return login_.userId;
    }
    quint32 currentGroupId() const {
        QMutexLocker lock(&mutex_);
        return currentGroupId_;
    }
    void setCurrentGroupId(quint32 id) {
        QMutexLocker lock(&mutex_);
        currentGroupId_ = id;
    }
    QString talkerName() const {
        QMutexLocker lock(&mutex_);
        return talkerName_;
    }
    void setTalkerName(const QString& name) {
        QMutexLocker lock(&mutex_);
        talkerName_ = name;
    }
    void setLastAlarm(const AlarmInfo& alarm) {
        QMutexLocker lock(&mutex_);
        lastAlarm_ = alarm;
    }
    void setLastBroadcast(const BroadcastInfo& broadcast) {
        QMutexLocker lock(&mutex_);
        lastBroadcast_ = broadcast;
    }

    SessionSnapshot snapshot() const {
        QMutexLocker lock(&mutex_);
        SessionSnapshot s;
        s.userId = login_.userId;
        s.userName = textOf(login_.userName);
        s.defaultGroupId = login_.defaultGroupId;
        s.locationInterval = login_.locationInterval;
        s.attri = login_.attri;
        s.currentGroupId = currentGroupId_;
        s.talkerName = talkerName_;
        s.lastAlarm = lastAlarm_;
        s.lastBroadcast = lastBroadcast_;
        return s;
    }

private:
    mutable QMutex mutex_;
    LoginRecord login_;
    quint32 currentGroupId_ = 0;
    QString talkerName_;
    AlarmInfo lastAlarm_;
    BroadcastInfo lastBroadcast_;
};

} // namespace vantrel

#include "engine/CPocMainThread.h"

#include "engine/EngineCore.h"
#include "engine/Session.h"
#include "engine/SignallingLink.h"

#include <QMutexLocker>
#include <QThread>

namespace vantrel {

CPocMainThread::CPocMainThread(const EngineConfig& config, EngineServices services,
                               const EngineTimings& timings, QObject* parent)
    : QObject(parent), session_(std::make_unique<Session>()),
      counters_(std::make_unique<LinkCounters>()) {
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("CPocMainThread"));
    core_ = new EngineCore(*this, config, timings, *session_, *counters_, disconnected_,
                           services.sounds ? *services.sounds : nullSounds_,
                           services.voice ? *services.voice : nullVoice_,
                           services.log ? *services.log : nullLog_);
    core_->moveToThread(thread_);
    // The core and the socket it made die on the engine thread, after its loop.
    connect(thread_, &QThread::finished, core_, &QObject::deleteLater);
}

CPocMainThread::~CPocMainThread() {
    if (!thread_->isRunning() && !thread_->isFinished()) {
        // Never started: run the thread briefly so the core ends on it.
        thread_->start();
    }
    stop();
}

void CPocMainThread::start() {
    if (core_ && !thread_->isRunning() && !thread_->isFinished()) {
        thread_->start();
    }
}

void CPocMainThread::stop() {
    EngineCore* core = nullptr;
    {
        QMutexLocker lock(&coreMutex_);
        core = core_;
        core_ = nullptr; // later requests are dropped
    }
    if (!core || !thread_->isRunning()) {
        return;
    }
    QMetaObject::invokeMethod(
        core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait(); // the finished connection has deleted the core
}

template <typename Work>
void CPocMainThread::post(Work&& work) {
    QMutexLocker lock(&coreMutex_);
    EngineCore* core = core_;
    if (!core) {
        return;
    }
    QMetaObject::invokeMethod(
        core, [core, work = std::forward<Work>(work)]() mutable { work(*core); },
        Qt::QueuedConnection);
}

void CPocMainThread::startLogin() {
    post([](EngineCore& core) { core.startLogin(nullptr); });
}

void CPocMainThread::startLogin(const EngineConfig& config) {
    post([config](EngineCore& core) { core.startLogin(&config); });
}

void CPocMainThread::cancelLogin() {
    post([](EngineCore& core) { core.cancelLogin(); });
}

bool CPocMainThread::isDisconnected() const {
    return disconnected_.load();
}

void CPocMainThread::requestFloor() {
    post([](EngineCore& core) { core.requestFloor(); });
}

void CPocMainThread::releaseFloor() {
    post([](EngineCore& core) { core.releaseFloor(); });
}

void CPocMainThread::queryGroups() {
    post([](EngineCore& core) { core.queryGroups(); });
}

void CPocMainThread::queryMembers(quint32 groupId) {
    post([groupId](EngineCore& core) { core.queryMembers(groupId); });
}

void CPocMainThread::enterGroup(quint32 groupId) {
    post([groupId](EngineCore& core) { core.enterGroup(groupId); });
}

void CPocMainThread::sendTempCall(const QList<quint32>& ids) {
    post([ids](EngineCore& core) { core.sendTempCall(ids); });
}

void CPocMainThread::sendLocationRequest(const LocationRequest& request) {
    post([request](EngineCore& core) { core.sendLocationRequest(request); });
}

void CPocMainThread::sendBroadcast(const BroadcastInfo& broadcast) {
    post([broadcast](EngineCore& core) { core.sendBroadcast(broadcast); });
}

void CPocMainThread::setTalkerName(const QString& name) {
    session_->setTalkerName(name);
}

SessionSnapshot CPocMainThread::session() const {
    return session_->snapshot();
}

LinkStats CPocMainThread::linkStats() const {
    return counters_->snapshot();
}

} // namespace vantrel

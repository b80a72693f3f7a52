/*
 * The facade that clients call from any thread. The constructor builds an EngineCore and hands it
 * to a WorkerThread; any null pointer in EngineServices is replaced by one of the do-nothing
 * members. Each request method copies its arguments into a closure and posts it, so the core runs
 * the work on the engine thread in call order. Session, LinkCounters and the disconnected flag are
 * owned here and shared by reference with the core. That is why isDisconnected(), setTalkerName(),
 * session() and linkStats() use them directly instead of posting. The destructor calls stop().
 */
#include "engine/CPocMainThread.h"

#include "engine/EngineCore.h"
#include "engine/Session.h"
#include "engine/SignallingLink.h"

namespace vantrel {

CPocMainThread::CPocMainThread(const EngineConfig& config, EngineServices services,
                               const EngineTimings& timings, QObject* parent)
    : QObject(parent), session_(std::make_unique<Session>()),
      counters_(std::make_unique<LinkCounters>()), thread_(QStringLiteral("CPocMainThread")) {
    // The core holds references to session_, counters_, disconnected_ and the null services.
    // thread_ is declared after all of them, so it is destroyed before them and they outlive the
    // core it adopted.
    core_ = new EngineCore(*this, config, timings, *session_, *counters_, disconnected_,
                           services.sounds ? *services.sounds : nullSounds_,
                           services.voice ? *services.voice : nullVoice_,
                           services.log ? *services.log : nullLog_);
    // The core and the socket it makes die on the engine thread, after its last work.
    thread_.adopt(core_);
}

CPocMainThread::~CPocMainThread() {
    stop();
}

void CPocMainThread::start() {
    thread_.start();
}

void CPocMainThread::stop() {
    // The pointer is captured by value. shutdown() cancels the login, stops the lifecycle and
    // closes the link on the engine thread.
    thread_.stop([core = core_] { core->shutdown(); });
}

// Callers capture their arguments by value. The caller's references may be gone by the time the
// engine thread runs the work.
template <typename Work>
void CPocMainThread::post(Work&& work) {
    // Dropped once stop() has begun.
    thread_.post([core = core_, work = std::forward<Work>(work)]() mutable { work(*core); });
}

void CPocMainThread::startLogin() {
    post([](EngineCore& core) { core.startLogin(nullptr); });
}

void CPocMainThread::startLogin(const EngineConfig& config) {
    // The closure owns its copy of config. The core gets a pointer to it that is valid only for
    // this call, and it keeps its own sanitized copy.
    post([config](EngineCore& core) { core.startLogin(&config); });
}

void CPocMainThread::holdEvents() {
    post([](EngineCore& core) { core.holdEvents(); });
}

void CPocMainThread::releaseEvents() {
    post([](EngineCore& core) { core.releaseEvents(); });
}

void CPocMainThread::cancelLogin() {
    post([](EngineCore& core) { core.cancelLogin(); });
}

void CPocMainThread::setRefreshGroupInterval(int seconds) {
    post([seconds](EngineCore& core) { core.setRefreshGroupInterval(seconds); });
}

// Not posted. The engine thread writes the shared atomic and this reads it, so the answer can
// change right after it returns.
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

// Unlike the requests, this is not queued. It writes straight into the shared Session.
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

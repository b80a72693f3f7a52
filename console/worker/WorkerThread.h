// A thread with an event loop of its own that runs the work handed to it one
// item at a time, in the order it was handed over, and the objects that live
// on it (sockets, timers, devices).
//
// Threads: construct, start(), stop() and destroy it on one thread (its
// owner's); post() and call() may be used from any thread, the worker's own
// included. Work posted before start() waits for it; work posted once stop()
// has begun is dropped.
#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {

class WorkerThread {
public:
    explicit WorkerThread(const QString& name);
    ~WorkerThread(); // stop()
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread; once only (nothing happens after stop()).
    void start();

    // Moves object onto the worker thread (call it on the object's current
    // thread, before stop()). It is deleted there after the last work.
    void adopt(QObject* object);

    // Queues work onto the thread, after everything queued before it. False
    // (and the work dropped) once stop() has begun.
    bool post(std::function<void()> work);

    // Runs work on the thread and returns its result once it has run. It runs
    // at once on the caller when the caller is the worker thread itself, or
    // before start() (nothing runs on the thread yet). Once stop() has begun
    // the work is dropped and a value-initialised result returned: what it
    // would touch may be gone.
    template <typename Work>
    std::invoke_result_t<Work&> call(Work&& work);

    // Ends intake, lets the work already queued and then last run on the
    // thread, deletes the adopted objects there, ends the loop and joins. A
    // thread never started is started for this, so that its objects still end
    // on it. Safe to call more than once: later calls do nothing.
    void stop(std::function<void()> last = {});

    bool isCurrent() const { return QThread::currentThread() == &thread_; }
    bool isRunning() const { return thread_.isRunning(); }

private:
    // call() from another thread: hands work over and waits for it, or runs it
    // here before start(). False when it was dropped.
    bool run(const std::function<void()>& work);
    // post() with mutex_ held.
    bool postLocked(std::function<void()> work);

    QThread thread_;
    QObject* context_ = nullptr; // lives on thread_; the queued work is delivered to it
    mutable QMutex mutex_;       // orders post() against stop()
    bool started_ = false;
    bool stopped_ = false;
    std::vector<QPointer<QObject>> adopted_; // a pointer goes null if its owner deleted it first
};

template <typename Work>
std::invoke_result_t<Work&> WorkerThread::call(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if (isCurrent()) {
        return work();
    }
    // run() returns only once the work has run, so it may use the caller's stack.
    if constexpr (std::is_void_v<Result>) {
        run([&work] { work(); });
    } else {
        std::optional<Result> result;
        if (!run([&work, &result] { result.emplace(work()); })) {
            return Result{};
        }
        return std::move(*result);
    }
}

} // namespace vantrel

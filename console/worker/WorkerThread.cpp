/*
 * Runs tasks on one QThread by posting them as queued calls to a context object that lives on that
 * thread. A mutex guards the started and stopped flags, so posting, starting and stopping from
 * different threads agree. post refuses work once stop has begun. run waits for its task with a
 * semaphore, or runs it inline before start. stop queues a final task (optional last work,
 * deletion of adopted objects, quit) behind all earlier tasks and then joins the thread.
 */
#include "worker/WorkerThread.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <semaphore>

namespace vantrel {

WorkerThread::WorkerThread(const QString& name) {
    thread_.setObjectName(name);
    context_ = new QObject;
    // Queued calls to context_ run on the thread that owns it, which from here on is thread_.
    context_->moveToThread(&thread_);
    // Deleted on the thread, once its loop has ended.
    QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
}

WorkerThread::~WorkerThread() {
    stop();
}

void WorkerThread::start() {
    QMutexLocker lock(&mutex_);
    // Starting twice, or after stop, is ignored.
    if (started_ || stopped_) {
        return;
    }
    started_ = true;
    thread_.start();
}

void WorkerThread::adopt(QObject* object) {
    // The object is moved before the lock is taken. It is deleted by stop's final task, on the
    // worker thread.
    object->moveToThread(&thread_);
    QMutexLocker lock(&mutex_);
    adopted_.push_back(object);
}

bool WorkerThread::post(std::function<void()> work) {
    QMutexLocker lock(&mutex_);
    return postLocked(std::move(work));
}

bool WorkerThread::postLocked(std::function<void()> work) {
    if (stopped_) {
        return false;
    }
    // Queued events to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
    return true;
}

bool WorkerThread::run(const std::function<void()>& work) {
    QMutexLocker lock(&mutex_);
    if (stopped_) {
        return false;
    }
    if (!started_) {
        // Before start, no event loop serves the queue, so the task runs inline on the caller. The
        // lock is released first so that the task may post.
        lock.unlock();
        work();
        return true;
    }
    // work and done are captured by reference, which holds because the caller blocks on done until
    // the task has run.
    std::binary_semaphore done(0);
    postLocked([&work, &done] {
        work();
        done.release();
    });
    // Unlocked before waiting, so other callers can post while this one blocks.
    lock.unlock();
    done.acquire();
    return true;
}

void WorkerThread::stop(std::function<void()> last) {
    if (isCurrent()) {
        // The thread cannot join itself; its owner stops it.
        qWarning("WorkerThread %s: stop() called on the worker thread itself",
                 qPrintable(thread_.objectName()));
        return;
    }
    {
        QMutexLocker lock(&mutex_);
        if (stopped_) {
            return;
        }
        std::vector<QPointer<QObject>> adopted = std::move(adopted_);
        QThread* thread = &thread_;
        postLocked([last = std::move(last), adopted = std::move(adopted), thread] {
            if (last) {
                last();
            }
            for (const QPointer<QObject>& object : adopted) {
                // A QPointer becomes null when its object is destroyed after adoption, and
                // deleting null does nothing.
                delete object.data();
            }
            thread->quit();
        });
        // Set under the lock right after the final task is queued, so no later post can land
        // behind quit.
        stopped_ = true;
        // A thread that never started is started now, so the final task and the deleteLater of
        // context_ still run.
        if (!started_) {
            started_ = true;
            thread_.start();
        }
    }
    // The join happens outside the lock, so a task that posts during shutdown gets false instead
    // of blocking on the mutex.
    thread_.wait();
}

} // namespace vantrel

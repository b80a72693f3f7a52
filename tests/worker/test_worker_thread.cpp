// The worker thread: order of work, blocking calls from any thread (its own
// included), and every way its life can end.
#include "worker/WorkerThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace vantrel;

namespace {

// Records where work ran and where an adopted object died.
struct Trace {
    // Guards order and ranOn, which worker-side work writes while the test thread reads them.
    QMutex mutex;
    std::vector<int> order;
    // Holds the thread of the latest add, so once the worker ends it names the thread that ran the
    // final work.
    QThread* ranOn = nullptr;
    QThread* objectDiedOn = nullptr;
    bool objectDied = false;

    void add(int step) {
        QMutexLocker lock(&mutex);
        order.push_back(step);
        ranOn = QThread::currentThread();
    }
    std::vector<int> steps() {
        QMutexLocker lock(&mutex);
        return order;
    }
};

// The direct connection runs the lambda on whichever thread deletes the object, which lets tests
// see where an adopted object died. Callers hand the raw pointer to a worker through adopt.
QObject* watchedObject(Trace& trace) {
    auto* object = new QObject;
    QObject::connect(
        object, &QObject::destroyed, object,
        [&trace] {
            trace.objectDiedOn = QThread::currentThread();
            trace.objectDied = true;
        },
        Qt::DirectConnection);
    return object;
}

std::vector<int> upTo(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) {
        v.push_back(i);
    }
    return v;
}

} // namespace

TEST(WorkerThread, PostsRunInCallOrderIncludingThoseBeforeStart) {
    WorkerThread worker(QStringLiteral("order"));
    Trace trace;
    // These fifty are queued before the thread exists, and they must still run first and in order.
    for (int i = 0; i < 50; ++i) {
        worker.post([&trace, i] { trace.add(i); });
    }
    worker.start();
    for (int i = 50; i < 200; ++i) {
        worker.post([&trace, i] { trace.add(i); });
    }
    // A call queues behind what was posted before it.
    const std::vector<int> seen = worker.call([&trace] { return trace.steps(); });
    EXPECT_EQ(seen, upTo(200));
    // ranOn belongs to the last step, so this shows the work ran off the test thread.
    EXPECT_NE(trace.ranOn, QThread::currentThread());
}

TEST(WorkerThread, CallFromAnotherThreadWaitsForItsTurnAndReturnsTheValue) {
    WorkerThread worker(QStringLiteral("call"));
    worker.start();
    std::atomic<bool> slowDone{false};
    // The sleep makes the call below arrive while this work is still running. Getting 42 proves
    // the call waited for the work instead of overtaking it.
    worker.post([&slowDone] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slowDone = true;
    });
    QThread* ranOn = nullptr;
    const int value = worker.call([&] {
        ranOn = QThread::currentThread();
        return slowDone ? 42 : -1;
    });
    EXPECT_EQ(value, 42);
    // Inside work, isCurrent must report the worker's own thread.
    EXPECT_TRUE(worker.call([&worker] { return worker.isCurrent(); }));
    EXPECT_NE(ranOn, QThread::currentThread());

    // Several threads calling at once each get their own answer.
    std::vector<std::thread> callers;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
        // Each caller checks its own answer, so any mix-up of results between concurrent calls
        // would leave the count below 4 * 50 = 200.
        callers.emplace_back([&worker, &right, t] {
            for (int i = 0; i < 50; ++i) {
                if (worker.call([t, i] { return t * 1000 + i; }) == t * 1000 + i) {
                    ++right;
                }
            }
        });
    }
    for (std::thread& c : callers) {
        c.join();
    }
    EXPECT_EQ(right.load(), 200);
}

TEST(WorkerThread, CallOnItsOwnThreadRunsInlineWithoutDeadlock) {
    WorkerThread worker(QStringLiteral("inline"));
    worker.start();
    Trace trace;
    worker.post([&] {
        trace.add(0);
        // This is queued behind the running work, so it can only run after the enclosing lambda
        // returns.
        worker.post([&trace] { trace.add(3); });
        // Inline: before the work posted just above, and before returning.
        const int got = worker.call([&trace] {
            trace.add(1);
            return 7;
        });
        // A value of -1 would record a wrong result from the inline call.
        trace.add(got == 7 ? 2 : -1);
    });
    worker.call([] {}); // runs after the work above, so after it has posted its own
    EXPECT_EQ(worker.call([&trace] { return trace.steps(); }), (std::vector<int>{0, 1, 2, 3}));
}

TEST(WorkerThread, CallBeforeStartRunsOnTheCallerAndAfterStopIsDropped) {
    WorkerThread worker(QStringLiteral("idle"));
    // Before start there is no worker thread, so call runs the function on the caller and returns
    // its result.
    EXPECT_EQ(worker.call([] { return QThread::currentThread(); }), QThread::currentThread());
    worker.start();
    worker.stop();
    bool ran = false;
    // After stop, call skips the function and returns a value-initialised int, 0; the void form is
    // skipped as well.
    EXPECT_EQ(worker.call([&ran] {
        ran = true;
        return 5;
    }),
              0);
    worker.call([&ran] { ran = true; });
    EXPECT_FALSE(ran);
}

// Each way the worker can end runs the work already queued, then the last
// work, deletes its objects on its own thread, joins, and refuses new work.
TEST(WorkerThread, EveryEndRunsQueuedWorkThenLastThenJoins) {
    enum class End { Stop, StopTwice, DestroyOnly, NeverStartedStop, NeverStartedDestroy };
    struct Case {
        const char* name;
        End end;
    };
    const Case cases[] = {
        {"stop", End::Stop},
        {"stop twice", End::StopTwice},
        {"destroyed without stop", End::DestroyOnly},
        {"never started, stopped", End::NeverStartedStop},
        {"never started, destroyed", End::NeverStartedDestroy},
    };
    constexpr int kLast = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        auto worker = std::make_unique<WorkerThread>(QStringLiteral("end"));
        QThread* workerThread = nullptr;
        QObject* object = watchedObject(trace);
        worker->adopt(object);
        if (c.end != End::NeverStartedStop && c.end != End::NeverStartedDestroy) {
            worker->start();
            workerThread = worker->call([] { return QThread::currentThread(); });
        }
        // The first post sleeps, so the end begins with the queue still full. This checks that
        // queued work is run rather than dropped.
        for (int i = 0; i < 20; ++i) {
            worker->post([&trace, i] {
                if (i == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                trace.add(i);
            });
        }
        std::vector<int> expected = upTo(20);
        switch (c.end) {
        case End::Stop:
        case End::NeverStartedStop:
            // The last work runs after the twenty queued steps, so kLast is appended at the end.
            worker->stop([&trace] { trace.add(kLast); });
            expected.push_back(kLast);
            break;
        case End::StopTwice:
            worker->stop([&trace] { trace.add(kLast); });
            // The second stop finds the worker already ended, so its last work never runs and
            // kLast + 1 is not expected.
            worker->stop([&trace] { trace.add(kLast + 1); });
            expected.push_back(kLast);
            break;
        case End::DestroyOnly:
        case End::NeverStartedDestroy:
            break;
        }
        // After an explicit stop, the worker reports not running, refuses posts with false, and
        // accepts a further stop without effect.
        if (c.end == End::Stop || c.end == End::StopTwice || c.end == End::NeverStartedStop) {
            EXPECT_FALSE(worker->isRunning());
            bool ran = false;
            EXPECT_FALSE(worker->post([&ran] { ran = true; })); // dropped, no crash
            worker->stop();
            EXPECT_FALSE(ran);
        }
        // Destroying the worker ends the cases that never stopped it, and the checks below run
        // only after that.
        worker.reset();
        EXPECT_EQ(trace.steps(), expected);
        EXPECT_TRUE(trace.objectDied);
        // Even a never-started worker deletes its adopted object off the test thread, on the same
        // thread that ran its work.
        EXPECT_NE(trace.objectDiedOn, QThread::currentThread());
        EXPECT_EQ(trace.objectDiedOn, trace.ranOn);
        // Only the started cases know the worker thread in advance.
        if (workerThread != nullptr) {
            EXPECT_EQ(trace.ranOn, workerThread);
        }
    }
}

TEST(WorkerThread, AnObjectItsOwnerDeletedFirstIsNotDeletedAgain) {
    WorkerThread worker(QStringLiteral("owner"));
    worker.start();
    auto* object = new QObject;
    worker.adopt(object);
    // The object is deleted inside work, on the worker thread, before stop runs.
    worker.call([object] { delete object; });
    worker.stop(); // must not touch the deleted object
    SUCCEED();
}

TEST(WorkerThread, StopOnItsOwnThreadIsRefusedNotADeadlock) {
    WorkerThread worker(QStringLiteral("self"));
    worker.start();
    // A stop from inside work is ignored, so the worker keeps running and still accepts posts;
    // only the outside stop ends it.
    worker.call([&worker] { worker.stop(); });
    EXPECT_TRUE(worker.isRunning());
    EXPECT_TRUE(worker.post([] {}));
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
}

int main(int argc, char** argv) {
    // The application object exists for the whole run, before any test creates a worker.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

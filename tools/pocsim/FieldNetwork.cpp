/*
 * Draws what happens to each voice datagram and each signalling write from one seeded generator,
 * then turns the result into entries of a single queue keyed by due time in microseconds of
 * clock_. after and passWrite add entries and call arm, which points the single-shot timer at the
 * earliest one; fire runs every entry that has come due and arms again. Writes of one connection
 * are chained through lastWrite_ so their pieces leave in order, and pendingBytes_ counts what is
 * still queued until forget drops the connection.
 */
#include "FieldNetwork.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace vantrel::pocsim {

FieldNetwork::FieldNetwork(quint32 seed, QObject* parent)
    : QObject(parent), random_(seed), timer_(new QTimer(this)) {
    // The clock must run before any due time is taken from nsecsElapsed.
    clock_.start();
    timer_->setSingleShot(true);
    // The default coarse timer may be off by up to 5% of the interval; delays here are set to the
    // millisecond.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &FieldNetwork::fire);
}

double FieldNetwork::drawDelay(const UdpImpairment& how) {
    if (how.jitterMs <= 0) {
        // No draw is made here, so the generator is not advanced and the fixed delay is returned
        // as given.
        return how.delayMs;
    }
    if (how.pareto) {
        // Shape 3: a finite spread, a heavy tail. Its scale sets the standard
        // deviation (scale * sqrt(3) / 2); the floor moves its mean (1.5 * scale).
        constexpr double kShape = 3.0;
        // Example: jitter 10 ms gives scale 11.55, a standard deviation of 10 and a mean tail of
        // 17.32, so subtracting 1.5 * scale keeps the mean at delayMs and the shortest draw at
        // delayMs - 5.77.
        const double scale = how.jitterMs * 2.0 / std::sqrt(3.0);
        // The lower bound is the smallest positive double, so u is never 0 and the division stays
        // finite; u below 1 makes tail at least scale.
        std::uniform_real_distribution<double> u(std::numeric_limits<double>::min(), 1.0);
        const double tail = scale / std::pow(u(random_), 1.0 / kShape);
        return std::clamp(how.delayMs - 1.5 * scale + tail, 0.0, double(2 * kMaxFieldDelayMs));
    }
    // Normal around delayMs with jitterMs as standard deviation; draws below 0 clip to 0.
    std::normal_distribution<double> spread(how.delayMs, how.jitterMs);
    return std::clamp(spread(random_), 0.0, double(2 * kMaxFieldDelayMs));
}

std::vector<double> FieldNetwork::drawCopies(const UdpImpairment& how) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    // Loss is tested first, so a lost datagram takes no further draws; chance lies in [0, 1), so
    // loss 0 never drops and 1 always does.
    if (chance(random_) < how.loss) {
        return {};
    }
    const int copies = chance(random_) < how.duplicate ? 2 : 1;
    std::vector<double> delays;
    for (int i = 0; i < copies; ++i) {
        // Each copy draws its own delay and its own reorder test, so two copies may arrive far
        // apart or swapped.
        double ms = drawDelay(how);
        if (chance(random_) < how.reorder) {
            ms += kReorderHoldMs;
        }
        delays.push_back(ms);
    }
    return delays;
}

void FieldNetwork::passDatagram(const UdpImpairment& how, std::function<void()> deliver) {
    for (const double ms : drawCopies(how)) {
        // Checked per copy: once the queue is full, this copy and any later one are dropped.
        if (datagrams_ >= kMaxDelayedDatagrams) {
            return;
        }
        ++datagrams_;
        after(ms, [this, deliver] {
            --datagrams_;
            deliver();
        });
    }
}

void FieldNetwork::passWrite(uint64_t connection, const TcpImpairment& how, const QByteArray& bytes,
                             std::function<void(const QByteArray&)> write) {
    // Cut points anywhere in the write: inside a length field, a header, a body.
    std::set<qsizetype> cuts;
    // Example: 10 bytes in 3 pieces gives 2 cuts, say {3, 7}, plus the end, so the pieces are
    // [0,3), [3,7) and [7,10).
    const qsizetype wanted = std::min<qsizetype>(how.pieces - 1, bytes.size() - 1);
    // Offsets lie in [1, size - 1], so no piece is empty; the max keeps the range valid for sizes
    // 0 and 1, where wanted is 0 or less and nothing is drawn.
    std::uniform_int_distribution<qsizetype> offset(1, std::max<qsizetype>(1, bytes.size() - 1));
    // The set drops repeated offsets, so drawing continues until there are wanted distinct cuts;
    // wanted never exceeds the size - 1 offsets available, so the loop ends.
    while (static_cast<qsizetype>(cuts.size()) < wanted) {
        cuts.insert(offset(random_));
    }
    // For an empty write this yields one empty piece.
    cuts.insert(bytes.size());
    const qint64 now = clock_.nsecsElapsed() / 1000;
    qint64& last = lastWrite_[connection];
    // A write whose delay is shorter than the previous one still starts no earlier than that
    // write's last piece; equal keys in the multimap keep insertion order, so pieces due at the
    // same time run in order.
    qint64 at = std::max(now + qint64{how.delayMs} * 1000, last);
    pendingBytes_[connection] += bytes.size();
    qsizetype from = 0;
    for (qsizetype to : cuts) {
        const QByteArray piece = bytes.mid(from, to - from);
        due_.emplace(at, [this, connection, write, piece] {
            const auto pending = pendingBytes_.find(connection);
            if (pending == pendingBytes_.end()) {
                return; // forgotten: the connection is gone
            }
            pending->second -= piece.size();
            write(piece);
        });
        // Set before at advances, so lastWrite_ ends as the due time of the final piece.
        last = at;
        at += qint64{how.gapMs} * 1000;
        from = to;
    }
    arm();
}

bool FieldNetwork::hasPendingWrites(uint64_t connection) const {
    const auto it = lastWrite_.find(connection);
    // False for unknown or forgotten connections, and once the last piece's due time has passed.
    return it != lastWrite_.end() && it->second >= clock_.nsecsElapsed() / 1000;
}

qint64 FieldNetwork::pendingBytes(uint64_t connection) const {
    const auto it = pendingBytes_.find(connection);
    return it == pendingBytes_.end() ? 0 : it->second;
}

void FieldNetwork::after(double ms, std::function<void()> what) {
    // The delay is rounded to the nearest microsecond: 2.5 ms becomes 2500 us.
    const qint64 at = clock_.nsecsElapsed() / 1000 + static_cast<qint64>(std::llround(ms * 1000));
    due_.emplace(at, std::move(what));
    arm();
}

void FieldNetwork::arm() {
    if (due_.empty()) {
        timer_->stop();
        return;
    }
    const qint64 waitUs = due_.begin()->first - clock_.nsecsElapsed() / 1000;
    // Round up: a timer that fires early would find nothing due and re-arm at 0.
    const int waitMs = static_cast<int>(std::max<qint64>(0, (waitUs + 999) / 1000));
    // Restarted only when idle or due to fire later than the new earliest entry; a running timer
    // that fires sooner is kept.
    if (!timer_->isActive() || timer_->remainingTime() > waitMs) {
        timer_->start(waitMs);
    }
}

void FieldNetwork::fire() {
    const qint64 now = clock_.nsecsElapsed() / 1000;
    // Taken out before running: a delivery may queue more.
    while (!due_.empty() && due_.begin()->first <= now) {
        auto node = due_.extract(due_.begin());
        node.mapped()();
    }
    arm();
}

} // namespace vantrel::pocsim

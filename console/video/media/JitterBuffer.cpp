/*
 * Orders one stream's packets in a map keyed by unwrapped sequence number, with expected_ marking
 * the next one due. push() files arrivals, pop() and take() hand out the head or declare it lost,
 * and trim(), skipToFirst() and reset() move expected_ forward.
 */
#include "JitterBuffer.h"

namespace vantrel::voip::media {

void JitterBuffer::push(const RtpPacket& packet, qint64 nowMs) {
    const qint64 seq = unwrap_.unwrap(packet.sequence);
    if (expected_ >= 0 && seq < expected_) {
        return; // too late: its place was already played or given up
    }
    // For example, if 100 is expected and packet 5000 arrives, the held packets are dropped and
    // 5000 becomes the next expected number.
    if (expected_ >= 0 && seq - expected_ > 3000) {
        // The sender restarted its numbering (or a long outage): start over.
        held_.clear();
        expected_ = seq;
    }
    if (expected_ < 0) {
        expected_ = seq;
    }
    // emplace keeps the first copy when a duplicate number arrives.
    held_.emplace(seq, Held{packet, nowMs});
    while (depth() > capacity_) {
        held_.erase(held_.begin());
        expected_ = held_.begin()->first;
    }
}

JitterBuffer::Out JitterBuffer::next(bool giveUp) {
    Out out;
    if (held_.empty()) {
        return out;
    }
    auto first = held_.begin();
    if (first->first == expected_) {
        out.kind = Out::Packet;
        out.packet = std::move(first->second.packet);
        held_.erase(first);
        ++expected_;
    } else if (giveUp) {
        out.kind = Out::Lost;
        ++expected_;
    }
    return out;
}

JitterBuffer::Out JitterBuffer::pop(qint64 nowMs) {
    const bool waitedEnough =
        !held_.empty() && nowMs - held_.begin()->second.arrivedMs >= maxWaitMs_;
    return next(waitedEnough);
}

JitterBuffer::Out JitterBuffer::take() {
    return next(true);
}

void JitterBuffer::trim(qsizetype count) {
    while (depth() > count) {
        held_.erase(held_.begin());
        if (!held_.empty()) {
            expected_ = held_.begin()->first;
        }
    }
}

void JitterBuffer::reset() {
    held_.clear();
    expected_ = -1;
    unwrap_ = SequenceUnwrapper();
}

} // namespace vantrel::voip::media

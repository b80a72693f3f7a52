// A receive buffer for one RTP stream: puts packets back in sequence order,
// drops duplicates and late arrivals, and gives up on a missing packet once a
// later one has waited long enough (or at once, when the caller's playout
// clock asks for the next packet).
#pragma once

#include "Rtp.h"

#include <map>

namespace vantrel::voip::media {

class JitterBuffer {
public:
    struct Out {
        enum Kind { Nothing, Packet, Lost } kind = Nothing;
        RtpPacket packet;
    };

    explicit JitterBuffer(int maxWaitMs = 60, qsizetype capacity = 512)
        : maxWaitMs_(maxWaitMs), capacity_(capacity) {}

    void push(const RtpPacket& packet, qint64 nowMs);
    // The next packet in order; Lost when it is given up on (a later one has
    // waited maxWaitMs); Nothing while it may still come.
    Out pop(qint64 nowMs);
    // For a playout clock: the next packet, or Lost when a later one is here.
    Out take();
    // Skips the oldest packets until at most `count` are held.
    void trim(qsizetype count);
    // Forgets the gap before the oldest packet held (after a pause or an
    // outage, the missing ones are not worth waiting or concealing for).
    // Packets missing before the oldest one held (0 when none is held).
    qint64 gapBeforeFirst() const { return held_.empty() ? 0 : held_.begin()->first - expected_; }
    void skipToFirst() {
        if (!held_.empty()) {
            expected_ = held_.begin()->first;
        }
    }
    qsizetype depth() const { return static_cast<qsizetype>(held_.size()); }
    void reset();

private:
    struct Held {
        RtpPacket packet;
        qint64 arrivedMs = 0;
    };
    Out next(bool giveUp);

    int maxWaitMs_;
    qsizetype capacity_;
    SequenceUnwrapper unwrap_;
    std::map<qint64, Held> held_;
    qint64 expected_ = -1; // the next sequence to hand out; -1 before the first
};

} // namespace vantrel::voip::media

#include "voice/playout/JitterBuffer.h"

#include <algorithm>
#include <utility>

namespace vantrel {

namespace {

// Until this many packets were measured, the prefill is a middle guess.
constexpr std::size_t kMinSamples = 10;
constexpr int kUnmeasuredPrefill_ms = 160;
// Slack on top of the measured lateness: timer ticks and thread wake-ups.
constexpr int kMargin_ms = 20;
// A packet missing while this many later ones came is given up by the
// recording (about a second of speech).
constexpr std::int64_t kRecordingHoldPackets = 5;

} // namespace

void LinkJitter::add(std::int64_t lateness_us) {
    window_.push_back(lateness_us);
    if (window_.size() > kWindow) {
        window_.pop_front();
    }
}

int LinkJitter::prefill_ms(int lead_ms) const {
    if (window_.size() < kMinSamples) {
        return std::max(kUnmeasuredPrefill_ms, lead_ms + kMargin_ms);
    }
    std::vector<std::int64_t> sorted(window_.begin(), window_.end());
    const auto at = static_cast<std::ptrdiff_t>(
        std::min(sorted.size() - 1, static_cast<std::size_t>(coverage_ * sorted.size())));
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    const auto late_ms = static_cast<int>(std::max<std::int64_t>(0, sorted[at]) / 1000);
    return std::clamp(late_ms + lead_ms + kMargin_ms, kMinPrefill_ms, kMaxPrefill_ms);
}

JitterBuffer::JitterBuffer(SpeechDecoder& decoder, LinkJitter& link)
    : decoder_(decoder), link_(link) {}

void JitterBuffer::reset() {
    haveFirst_ = started_ = finishing_ = stalled_ = false;
    framesOut_ = 0;
    bridged_ = 0;
    cursorFrame_ = 0;
    packets_.clear();
    received_.clear();
    recordable_.clear();
    recordOut_.clear();
    recordStarted_ = false;
    decoder_.reset();
}

std::int64_t JitterBuffer::unwrap(std::uint16_t sequence) const {
    const auto delta = static_cast<std::int16_t>(sequence - static_cast<std::uint16_t>(highest_));
    return highest_ + delta;
}

JitterBuffer::Put JitterBuffer::put(std::uint16_t sequence, std::span<const FrameSlot> frames,
                                    std::int64_t now_us) {
    if (!haveFirst_) {
        haveFirst_ = true;
        firstSeq_ = highest_ = sequence;
        firstArrival_us_ = now_us;
        recordNext_ = firstSeq_;
        playAt_us_ = now_us + std::int64_t{link_.prefill_ms(kDeviceLeadFrames * 20)} * 1000;
    }
    const std::int64_t seq = unwrap(sequence);
    if (frames.empty()) {
        return Put::Queued;
    }
    if (received_.contains(seq)) {
        ++stats_.duplicates;
        return Put::Duplicate;
    }
    received_.insert(seq);
    highest_ = std::max(highest_, seq);
    frameCount_ = frames.size();
    stats_.framesIn += frames.size();
    if (seq != firstSeq_) {
        const std::int64_t media_us =
            (seq - firstSeq_) * static_cast<std::int64_t>(frameCount_) * kFrame_us;
        link_.add(now_us - firstArrival_us_ - media_us);
    }

    // The recording takes every received frame, late ones too, in order.
    if (seq < recordNext_ && !recordStarted_) {
        recordNext_ = seq; // the burst's first packet came second
    }
    if (seq >= recordNext_) {
        recordable_.emplace(seq, std::vector<FrameSlot>(frames.begin(), frames.end()));
    }
    if (started_) {
        releaseRecordable(false); // before, the head may still be overtaken
    }

    if (started_ && seq < nextDecode_) {
        ++stats_.latePackets; // its turn passed: it was concealed
        return Put::Late;
    }
    Packet& packet = packets_[seq];
    packet.frames.assign(frames.begin(), frames.end());
    if (started_) {
        decodeReady();
    }
    capBacklog();
    return Put::Queued;
}

void JitterBuffer::decodeReady() {
    for (auto it = packets_.find(nextDecode_); it != packets_.end() && it->first == nextDecode_;
         it = packets_.find(++nextDecode_)) {
        Packet& p = it->second;
        p.pcm.resize(p.frames.size());
        for (std::size_t i = 0; i < p.frames.size(); ++i) {
            decoder_.decode(p.frames[i], p.pcm[i].data());
        }
        p.decoded = true;
    }
}

void JitterBuffer::pull(std::int64_t now_us, std::vector<PcmFrame>& out) {
    if (!haveFirst_) {
        return;
    }
    if (!started_) {
        if (now_us < playAt_us_ || packets_.empty()) {
            return;
        }
        started_ = true;
        cursor_ = nextDecode_ = packets_.begin()->first;
        cursorFrame_ = 0;
        clock_us_ = now_us;
        decodeReady();
    }
    if (stalled_) {
        if (packets_.empty() || packets_.rbegin()->first < cursor_) {
            return;
        }
        // Speech again after the device ran dry: a new time origin, and
        // the lead again.
        stalled_ = false;
        ++stats_.gaps;
        clock_us_ = now_us - framesOut_ * kFrame_us;
    }
    const std::int64_t due = (now_us - clock_us_) / kFrame_us + 1 + kDeviceLeadFrames;
    while (framesOut_ < due) {
        if (!pullOne(out)) {
            stalled_ = true;
            break;
        }
        ++framesOut_;
    }
    releaseRecordable(drained());
}

bool JitterBuffer::pullOne(std::vector<PcmFrame>& out) {
    auto it = packets_.find(cursor_);
    if (it == packets_.end()) {
        const bool laterHere = !packets_.empty() && packets_.rbegin()->first > cursor_;
        // With nothing behind it the packet may only be late: its time is
        // bridged for up to a packet's length, and when it comes it plays
        // whole after the bridge (the delay has grown by that much). With a
        // later one here it is lost: its length is concealed and playout goes on.
        if (!laterHere && (finishing_ || bridged_ >= frameCount_)) {
            return false;
        }
        if (laterHere && bridged_ >= frameCount_) {
            giveUp();
            return pullOne(out);
        }
        PcmFrame pcm;
        decoder_.conceal(pcm.data());
        out.push_back(pcm);
        ++bridged_;
        ++stats_.framesConcealed;
        return true;
    }
    Packet& p = it->second;
    out.push_back(p.pcm[cursorFrame_]);
    ++stats_.framesPlayed;
    bridged_ = 0;
    if (++cursorFrame_ >= p.pcm.size()) {
        packets_.erase(it);
        ++cursor_;
        cursorFrame_ = 0;
        received_.erase(received_.begin(), received_.lower_bound(cursor_ - 64));
    }
    return true;
}

void JitterBuffer::giveUp() {
    ++cursor_;
    cursorFrame_ = 0;
    bridged_ = 0;
    nextDecode_ = std::max(nextDecode_, cursor_);
    decodeReady();
}

void JitterBuffer::capBacklog() {
    if (packets_.empty()) {
        return;
    }
    const auto waiting = [&] {
        const std::int64_t from = started_ ? cursor_ : packets_.begin()->first;
        return (highest_ - from + 1) * static_cast<std::int64_t>(frameCount_) -
               static_cast<std::int64_t>(started_ ? cursorFrame_ : 0);
    };
    if (waiting() <= kBacklogFrames) {
        return;
    }
    // Only a started playout drops: before, the prefill bounds what waits.
    if (!started_) {
        return;
    }
    while (waiting() > kBacklogFrames) {
        const auto it = packets_.find(cursor_);
        if (it != packets_.end()) {
            const std::uint64_t left = it->second.frames.size() - cursorFrame_;
            stats_.framesDropped += left;
            droppedForLog_ += left;
            packets_.erase(it);
        }
        ++cursor_;
        cursorFrame_ = 0;
    }
    // The decoder goes on from the first packet kept, as after a loss.
    bridged_ = 0;
    nextDecode_ = std::max(nextDecode_, cursor_);
    decodeReady();
}

bool JitterBuffer::drained() const {
    if (!finishing_) {
        return false;
    }
    if (!haveFirst_) {
        return true;
    }
    return started_ && (packets_.empty() || packets_.rbegin()->first < cursor_);
}

void JitterBuffer::releaseRecordable(bool all) {
    while (!recordable_.empty()) {
        auto it = recordable_.begin();
        if (it->first != recordNext_ && !all && highest_ - recordNext_ <= kRecordingHoldPackets) {
            break; // a hole that may still fill
        }
        recordOut_.insert(recordOut_.end(), it->second.begin(), it->second.end());
        recordNext_ = it->first + 1;
        recordStarted_ = true;
        recordable_.erase(it);
    }
}

std::vector<FrameSlot> JitterBuffer::takeRecordable() {
    std::vector<FrameSlot> out;
    out.swap(recordOut_);
    return out;
}

std::uint64_t JitterBuffer::takeDroppedForLog() {
    return std::exchange(droppedForLog_, 0);
}

} // namespace vantrel

// The frames of one received talk burst between the socket and the output
// device. Packets are put in as they arrive (out of order, doubled, late) and
// frames come out 20 ms apart in sequence order: a packet is decoded as soon
// as every packet before it is in, a lost one is concealed by the decoder when
// playout reaches it, and playout starts after a prefill sized from the
// lateness measured on the link in earlier bursts (LinkJitter).
//
// Times are microseconds on any steady clock the caller chooses, so the same
// code runs on the voice thread and in a simulation. Not thread-safe.
#pragma once

#include "voice/codec/SpeechCodec.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <vector>

namespace vantrel {

using PcmFrame = std::array<std::int16_t, kPcmSamplesPerFrame>;

// How late packets arrive against their burst's first packet, over the last
// minute or so of speech, and the prefill that covers most of it.
class LinkJitter {
public:
    static constexpr int kMinPrefill_ms = 60;
    static constexpr int kMaxPrefill_ms = 400;
    static constexpr std::size_t kWindow = 300; // packets: a minute of speech

    // One packet's lateness: its arrival minus where the first packet's
    // arrival and the speech between them put it (negative: early).
    void add(std::int64_t lateness_us);
    // The prefill for the next burst, with lead_ms of device slack added.
    int prefill_ms(int lead_ms) const;
    std::size_t samples() const { return window_.size(); }

private:
    std::deque<std::int64_t> window_;
    // The share of packets the prefill covers; the rest are bridged by
    // concealment while playout waits for them (the delay grows by as much).
    double coverage_ = 0.90;
};

class JitterBuffer {
public:
    // Frames handed to the device ahead of their time, so that a late timer
    // tick never lets it run dry.
    static constexpr int kDeviceLeadFrames = 2;
    static constexpr int kFrame_us = 20000;
    // Beyond this much speech waiting, the oldest is dropped.
    static constexpr int kBacklogFrames = 50;

    enum class Put { Queued, Duplicate, Late };

    struct Stats {
        std::uint64_t framesIn = 0;        // received, once each
        std::uint64_t framesPlayed = 0;    // received frames handed to the device
        std::uint64_t framesConcealed = 0; // stand-ins for missing frames
        std::uint64_t duplicates = 0;      // packets received again
        std::uint64_t latePackets = 0;     // packets that came after their turn
        std::uint64_t framesDropped = 0;   // over the backlog cap
        std::uint64_t gaps = 0;            // times the device ran dry mid-burst
    };

    JitterBuffer(SpeechDecoder& decoder, LinkJitter& link);

    // A fresh burst: forgets the frames and the decoder's state, keeps the
    // link's measurements.
    void reset();
    // A datagram's frames. The first put of a burst sets its clock.
    Put put(std::uint16_t sequence, std::span<const FrameSlot> frames, std::int64_t now_us);
    // The PCM frames whose time has come, appended to out.
    void pull(std::int64_t now_us, std::vector<PcmFrame>& out);
    // The end of the burst was announced: what is queued still plays.
    void finish() { finishing_ = true; }
    // Finished and everything played (or nothing ever came).
    bool drained() const;
    bool started() const { return started_; }
    bool empty() const { return !haveFirst_; }
    // When the first frame goes to the device (valid once something came).
    std::int64_t playAt_us() const { return playAt_us_; }

    // Received frames in sequence order, each once, as they become final (a
    // packet missing for a second is given up). Taken by the recording.
    std::vector<FrameSlot> takeRecordable();
    // Frames dropped over the backlog cap since the last call (for the log).
    std::uint64_t takeDroppedForLog();
    const Stats& stats() const { return stats_; }

private:
    struct Packet {
        std::vector<FrameSlot> frames;
        std::vector<PcmFrame> pcm; // filled when decoded
        bool decoded = false;
    };

    std::int64_t unwrap(std::uint16_t sequence) const;
    void decodeReady();
    bool pullOne(std::vector<PcmFrame>& out);
    void giveUp(); // the packet at the cursor is lost
    void capBacklog();
    void releaseRecordable(bool all);

    SpeechDecoder& decoder_;
    LinkJitter& link_;
    Stats stats_;

    bool haveFirst_ = false;
    bool started_ = false;
    bool finishing_ = false;
    bool stalled_ = false;
    std::int64_t firstSeq_ = 0;
    std::int64_t firstArrival_us_ = 0;
    std::int64_t highest_ = 0; // highest unwrapped sequence seen
    std::int64_t playAt_us_ = 0;
    std::int64_t clock_us_ = 0; // the device's time origin
    std::int64_t framesOut_ = 0;
    std::size_t frameCount_ = 10; // frames per packet, as last seen

    std::map<std::int64_t, Packet> packets_; // not yet played
    std::set<std::int64_t> received_;        // recent ones, to know a second copy
    std::int64_t nextDecode_ = 0;            // packets before it are decoded
    std::int64_t cursor_ = 0;                // the packet playing
    std::size_t cursorFrame_ = 0;
    std::size_t bridged_ = 0; // frames concealed while the cursor's packet is missing

    std::map<std::int64_t, std::vector<FrameSlot>> recordable_; // waiting for their turn
    std::int64_t recordNext_ = 0;
    bool recordStarted_ = false;
    std::vector<FrameSlot> recordOut_;
    std::uint64_t droppedForLog_ = 0;
};

} // namespace vantrel

#include "voice/VoiceService.h"

#include "engine/CPocMainThread.h"
#include "voice/capture/CRecordSound.h"
#include "voice/codec/AudioFileReader.h"
#include "voice/playout/CPlaySound.h"
#include "voice/playout/JitterBuffer.h"
#include "voice/recording/CWriteSoundFile.h"

#include <tesslar/tesslar.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <deque>

#include <time.h>

namespace vantrel {

namespace {

constexpr int kReplayLeadBlocks = 25; // half a second waits at the device
constexpr int kReplayTick_ms = 100;
constexpr double kReplayMaxWavSeconds = 3600.0;
// Speech may overtake its floor notice (UDP and TCP take different paths): up
// to this much ahead it is kept as the head of the burst; speech that no
// notice claims within kOrphan_us is dropped.
constexpr qint64 kAheadOfNotice_us = 500'000;
constexpr qint64 kOrphan_us = 1'000'000;
constexpr int kPlayoutTick_ms = 10;

// Stands in for a decoder the codec could not give: every frame is silence.
class SilentDecoder final : public SpeechDecoder {
public:
    void reset() override {}
    bool decode(const FrameSlot&, std::int16_t* pcm160) override {
        std::fill_n(pcm160, kPcmSamplesPerFrame, std::int16_t{0});
        return false;
    }
};

qint64 threadCpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64{t.tv_sec} * 1'000'000 + t.tv_nsec / 1000;
}

// A WAV recording whose header sizes disagree with its length (left open by
// a crash) gets them repaired.
void repairIfUnclosed(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray head = file.read(static_cast<qint64>(kWavHeaderSize));
    if (head.size() != static_cast<int>(kWavHeaderSize)) {
        return;
    }
    const auto le32 = [&](int at) {
        return quint32(quint8(head[at])) | quint32(quint8(head[at + 1])) << 8 |
               quint32(quint8(head[at + 2])) << 16 | quint32(quint8(head[at + 3])) << 24;
    };
    const qint64 data = file.size() - static_cast<qint64>(kWavHeaderSize);
    if (qint64(le32(42)) != (data & ~qint64{1})) {
        repairWavSizes(path);
    }
}

} // namespace

// Everything the voice thread owns. It hands work to the capture, playout and
// writer threads and raises the service's signals.
class VoiceWorker : public QObject {
public:
    VoiceWorker(VoiceService& service, VoiceSharedFlags& shared, CWriteSoundFile& writer,
                CPlaySound& playout, CRecordSound& capture, LogSink log,
                const VoiceSettings& settings)
        : service_(service), shared_(shared), writer_(writer), playout_(playout), capture_(capture),
          log_(std::move(log)), settings_(settings) {}

    bool init(QString* error);
    void receive();
    void handleDatagram(const std::uint8_t* data, std::size_t size);
    void sendPing(const SessionSnapshot& session);
    void send(const std::vector<std::uint8_t>& datagram);

    void startPlayout(const SessionSnapshot& session);
    void stopPlayout(PlayoutStop kind);
    void connectionLost();
    qint64 now_us() const { return clock_.nsecsElapsed() / 1000; }
    void putLive(const VoicePacketHeader& header, std::vector<FrameSlot> frames, qint64 at_us);
    void pumpPlayout();
    void endLiveBurst(bool atOnce);
    void dropOrphans(qint64 olderThan_us);
    void startCapture(const SessionSnapshot& session);
    void stopCapture();
    void encode(const PcmBlock& block);
    void keepaliveTick(const SessionSnapshot& session);

    void startReplay(const QString& path, bool evr, quint64 request);
    void resetReplay();
    void replayTick();
    // announce: tell the service's listeners (not when the service goes away).
    void endReplay(bool announce);

    RecordingTarget plan(const QString& name, const QDateTime& start, qint32 userId);

    VoiceService& service_; // for its signals only
    VoiceSharedFlags& shared_;
    CWriteSoundFile& writer_;
    CPlaySound& playout_;
    CRecordSound& capture_;
    LogSink log_;
    VoiceSettings settings_;
    QUdpSocket* socket_ = nullptr;
    std::unique_ptr<SpeechDecoder> liveDecoder_;
    SilentDecoder silentDecoder_;
    std::unique_ptr<SpeechDecoder> replayDecoder_;
    std::unique_ptr<SpeechEncoder> encoder_;
    VoiceBatcher batcher_;
    PingSchedule pings_;
    qint32 ownUserId_ = 0;
    qint32 lastPingedUserId_ = 0;
    VoiceCounters counters_;
    std::vector<FrameSlot> slots_;

    // Received speech: the jitter buffer of the burst playing, and speech
    // waiting for its floor notice.
    struct Ahead {
        qint64 at_us;
        VoicePacketHeader header;
        std::vector<FrameSlot> frames;
    };
    QElapsedTimer clock_;
    LinkJitter link_;
    std::unique_ptr<JitterBuffer> jitter_;
    QTimer* playTimer_ = nullptr;
    QTimer* orphanTimer_ = nullptr;
    std::deque<Ahead> ahead_;
    bool liveActive_ = false; // from the notice until the queue has played
    std::optional<quint32> liveSender_;
    std::vector<PcmFrame> pulled_;
    std::function<void(qint64, qint64)> queuedHook_;
    qint64 readAt_us_ = 0; // when the datagram being handled was read
    qint64 readAtCpu_us_ = 0;

    std::optional<VoiceBurst> liveBurst_;
    std::optional<VoiceBurst> ownBurst_;
    // From a start of capture to its stop: the capture thread only learns of
    // the start later, so a second floor grant in quick succession must be
    // told apart here or it would end the burst and start another.
    bool capturing_ = false;
    RecordingTarget liveRecording_;
    RecordingTarget ownRecording_;

    // Replay state.
    QTimer* replayTimer_ = nullptr;
    QString replayPath_;
    QFile replayFile_;
    std::vector<std::int16_t> replayPcm_;
    std::size_t replayPcmAt_ = 0;
    bool replayEvr_ = true;
    qint64 replayBlocks_ = 0;
    QElapsedTimer replayClock_;
    quint64 replayGeneration_ = 0;
    quint64 replayRequest_ = 0;
};

VoiceService::VoiceService(const VoiceSettings& settings, SpeechCodec& codec, AudioDevices& devices,
                           LogSink log)
    : codec_(codec), devices_(devices), log_(std::move(log)),
      thread_(QStringLiteral("VoiceService")) {
    qRegisterMetaType<vantrel::VoiceBurst>("vantrel::VoiceBurst");
    qRegisterMetaType<vantrel::MessageId>("vantrel::MessageId");
    writer_ = std::make_unique<CWriteSoundFile>(log_);
    connect(
        writer_.get(), &CWriteSoundFile::creationFailed, this,
        [this](RecordFormat format, const QString&) {
            emit userMessage(format == RecordFormat::Evr ? MessageId::EvrcFileCreateFailed
                                                         : MessageId::WaveFileCreateFailed);
        },
        Qt::DirectConnection);
    playout_ = std::make_unique<CPlaySound>(devices_, settings.traceDir, log_);
    playout_->setWriter(writer_.get());
    connect(
        playout_.get(), &CPlaySound::outputOpenFailed, this,
        [this] { emit userMessage(MessageId::AudioOutputOpenFailed); }, Qt::DirectConnection);
    capture_ = std::make_unique<CRecordSound>(
        devices_,
        [this](const PcmBlock& block) {
            // Bounded hand-over: beyond 480 ms waiting, the newest block is dropped.
            if (shared_.captureQueue.fetch_add(1) >= kCaptureQueueBlocks) {
                shared_.captureQueue.fetch_sub(1);
                blocksDropped_.fetch_add(1);
                return;
            }
            post([block](VoiceWorker& w) { w.encode(block); });
        },
        log_);
    capture_->setWriter(writer_.get());
    connect(
        capture_.get(), &CRecordSound::inputOpenFailed, this,
        [this] {
            emit userMessage(MessageId::AudioInputOpenFailed);
            emit audioInputFailed();
            // Nothing was opened for this burst.
            post([](VoiceWorker& w) {
                w.capturing_ = false;
                // The file reserved for this burst was never opened: not a recording.
                if (w.ownRecording_.active() && QFileInfo(w.ownRecording_.path).size() == 0) {
                    QFile::remove(w.ownRecording_.path);
                }
                w.ownRecording_ = {};
                if (w.ownBurst_) {
                    w.ownBurst_->recordingPath.clear();
                }
            });
        },
        Qt::DirectConnection);

    worker_ = new VoiceWorker(*this, shared_, *writer_, *playout_, *capture_, log_, settings);
    worker_->liveDecoder_ = codec_.makeDecoder();
    worker_->replayDecoder_ = codec_.makeDecoder();
    worker_->encoder_ = codec_.makeEncoder();
    canTalk_ = worker_->encoder_ != nullptr;
    thread_.adopt(worker_);
}

VoiceService::~VoiceService() {
    // The voice thread stops first: what it still hands to the capture,
    // playout and writer threads runs before those stop in turn, and the
    // blocks the capture thread still hands over are dropped.
    thread_.stop([w = worker_] {
        w->endReplay(false);
        delete w->socket_;
        w->socket_ = nullptr;
    });
    capture_.reset();
    playout_.reset();
    writer_.reset();
}

template <typename Work>
void VoiceService::post(Work&& work) {
    thread_.post([w = worker_, work = std::forward<Work>(work)]() mutable { work(*w); });
}

void VoiceService::setSessionSource(SessionSource source) {
    sessionSource_ = std::move(source);
}

void VoiceService::attach(CPocMainThread& engine) {
    CPocMainThread* e = &engine;
    setSessionSource([e] { return e->session(); });
    connect(e, &CPocMainThread::connectionLost, this, [this] { connectionLost(); });
}

bool VoiceService::start(QString* error) {
    if (thread_.isRunning()) {
        return true;
    }
    thread_.start();
    const bool ok = thread_.call([w = worker_, error] { return w->init(error); });
    if (ok) {
        const SessionSnapshot session = snapshot();
        post([session](VoiceWorker& w) {
            if (w.pings_.socketReady()) {
                w.sendPing(session);
            }
        });
    }
    return ok;
}

SessionSnapshot VoiceService::snapshot() const {
    return sessionSource_ ? sessionSource_() : SessionSnapshot{};
}

void VoiceService::setServer(const QString& address, quint16 port) {
    post([address, port](VoiceWorker& w) {
        w.settings_.serverAddress = address;
        w.settings_.voicePort = port;
    });
}

void VoiceService::setRecording(bool on, RecordFormat format, const QString& root) {
    post([on, format, root](VoiceWorker& w) {
        w.settings_.openRecord = on;
        w.settings_.recordFormat = format;
        w.settings_.recordRoot = root;
    });
}

void VoiceService::startPlayout() {
    burstRunning_.store(true);
    post([session = snapshot()](VoiceWorker& w) { w.startPlayout(session); });
}

void VoiceService::stopPlayout(PlayoutStop kind) {
    if (kind == PlayoutStop::Live) {
        burstRunning_.store(false);
    }
    post([kind](VoiceWorker& w) { w.stopPlayout(kind); });
}

void VoiceService::startCapture() {
    if (!canTalk_) {
        emit userMessage(MessageId::SpeechEncoderMissing);
        emit audioInputFailed();
        return;
    }
    burstRunning_.store(true);
    post([session = snapshot()](VoiceWorker& w) { w.startCapture(session); });
}

void VoiceService::stopCapture() {
    burstRunning_.store(false);
    post([](VoiceWorker& w) { w.stopCapture(); });
}

void VoiceService::resetCodec() {
    post([](VoiceWorker& w) {
        if (w.liveDecoder_) {
            w.liveDecoder_->reset();
        }
        if (w.encoder_) {
            w.encoder_->reset();
        }
    });
}

void VoiceService::resetSendBatch() {
    post([session = snapshot()](VoiceWorker& w) {
        w.batcher_.reset();
        w.ownUserId_ = session.userId;
    });
}

void VoiceService::keepaliveTick() {
    post([session = snapshot()](VoiceWorker& w) { w.keepaliveTick(session); });
}

void VoiceService::clearReplayFlags() {
    shared_.replaying.store(false);
    exporting_.store(false);
}

VoiceService::ReplayResult VoiceService::replay(const QString& path) {
    if (burstRunning_.load()) {
        return ReplayResult::Busy;
    }
    if (!QFileInfo(path).isFile()) {
        return ReplayResult::Missing;
    }
    {
        QFile probe(path);
        if (!probe.open(QIODevice::ReadOnly)) {
            return ReplayResult::OpenFailed;
        }
    }
    // The extension is compared exactly: "WAV" is not a format of ours.
    const QString kind = path.right(3);
    if (kind != u"evr" && kind != u"wav") {
        return ReplayResult::WrongFormat;
    }
    if (log_) {
        log_(QStringLiteral(",PlayRecord():") + path);
    }
    const quint64 request = ++shared_.replayRequests;
    shared_.replaying.store(true);
    post([path, evr = kind == u"evr", request](VoiceWorker& w) {
        w.startReplay(path, evr, request);
    });
    return ReplayResult::Started;
}

void VoiceService::stopReplay() {
    shared_.replaying.store(false);
    post([](VoiceWorker& w) { w.endReplay(true); });
}

VoiceCounters VoiceService::counters() const {
    VoiceCounters c = thread_.call([w = worker_] {
        VoiceCounters c = w->counters_;
        if (w->jitter_) {
            const JitterBuffer::Stats& j = w->jitter_->stats();
            c.framesPlayed = j.framesPlayed;
            c.framesConcealed = j.framesConcealed;
            c.duplicatePackets = j.duplicates;
            c.latePackets = j.latePackets;
            c.framesOverBacklog = j.framesDropped;
            c.playoutGaps = j.gaps;
        }
        return c;
    });
    c.blocksDropped = blocksDropped_.load();
    return c;
}

void VoiceService::sync() {
    thread_.call([] {});
}

void VoiceService::connectionLost() {
    post([](VoiceWorker& w) { w.connectionLost(); });
}

void VoiceService::setQueuedHook(std::function<void(qint64, qint64)> hook) {
    post([hook = std::move(hook)](VoiceWorker& w) { w.queuedHook_ = hook; });
}

// ------------------------------------------------------------------ worker

bool VoiceWorker::init(QString* error) {
    socket_ = new QUdpSocket(this);
    // An explicit ephemeral port: the socket can receive before the first send.
    if (!socket_->bind(QHostAddress::AnyIPv4, 0)) {
        if (error) {
            *error = socket_->errorString();
        }
        return false;
    }
    shared_.localPort.store(socket_->localPort());
    connect(socket_, &QUdpSocket::readyRead, this, [this] { receive(); });
    clock_.start();
    // Without a decoder (FFmpeg built without EVRC) speech is still ordered
    // and recorded; it plays as silence.
    jitter_ = std::make_unique<JitterBuffer>(liveDecoder_ ? *liveDecoder_ : silentDecoder_, link_);
    playTimer_ = new QTimer(this);
    playTimer_->setTimerType(Qt::PreciseTimer);
    playTimer_->setInterval(kPlayoutTick_ms);
    connect(playTimer_, &QTimer::timeout, this, [this] { pumpPlayout(); });
    orphanTimer_ = new QTimer(this);
    orphanTimer_->setInterval(kOrphan_us / 4000);
    connect(orphanTimer_, &QTimer::timeout, this, [this] { dropOrphans(now_us() - kOrphan_us); });
    replayTimer_ = new QTimer(this);
    replayTimer_->setInterval(kReplayTick_ms);
    connect(replayTimer_, &QTimer::timeout, this, [this] { replayTick(); });
    // Recordings left open by a crash in the last two days.
    if (!settings_.recordRoot.isEmpty()) {
        const QDate today = QDate::currentDate();
        for (const QDate& day : {today, today.addDays(-1)}) {
            QDir dir(QDir(settings_.recordRoot).filePath(day.toString(QStringLiteral("yyyyMMdd"))));
            for (const QString& name : dir.entryList({QStringLiteral("*.wav")}, QDir::Files)) {
                repairIfUnclosed(dir.filePath(name));
            }
        }
    }
    return true;
}

void VoiceWorker::receive() {
    std::array<std::uint8_t, kVoiceMaxDatagram> buffer{};
    while (socket_->hasPendingDatagrams()) {
        const qint64 pending = socket_->pendingDatagramSize();
        if (pending < 0 || pending > static_cast<qint64>(buffer.size())) {
            socket_->readDatagram(nullptr, 0); // too large for any voice packet: dropped
            continue;
        }
        const qint64 got =
            socket_->readDatagram(reinterpret_cast<char*>(buffer.data()), buffer.size());
        if (got < 0) {
            continue;
        }
        readAt_us_ = now_us();
        if (queuedHook_) {
            readAtCpu_us_ = threadCpu_us();
        }
        handleDatagram(buffer.data(), static_cast<std::size_t>(got));
    }
}

void VoiceWorker::handleDatagram(const std::uint8_t* data, std::size_t size) {
    if (!isVoiceTraffic(size)) {
        return;
    }
    ++counters_.datagrams;
    emit service_.voiceDatagramReceived();
    VoicePacketHeader header;
    slots_.clear();
    parseVoicePacket({data, size}, header, slots_);
    if (slots_.empty()) {
        return;
    }
    const qint64 now = now_us();
    if (liveActive_ && (!liveSender_ || *liveSender_ == header.senderId)) {
        putLive(header, slots_, now);
        return;
    }
    // No notice for this speaker yet: it may be on its way.
    ahead_.push_back({now, header, slots_});
    if (!orphanTimer_->isActive()) {
        orphanTimer_->start();
    }
}

void VoiceWorker::putLive(const VoicePacketHeader& header, std::vector<FrameSlot> frames,
                          qint64 at_us) {
    liveSender_ = header.senderId;
    counters_.framesDecoded += frames.size();
    jitter_->put(header.sequence, frames, at_us);
    pumpPlayout();
    if (queuedHook_) {
        queuedHook_(now_us() - readAt_us_, threadCpu_us() - readAtCpu_us_);
    }
}

void VoiceWorker::pumpPlayout() {
    if (!liveActive_) {
        return;
    }
    pulled_.clear();
    jitter_->pull(now_us(), pulled_);
    if (!pulled_.empty()) {
        playout_.play(std::vector<PcmBlock>(pulled_.begin(), pulled_.end()));
    }
    for (const FrameSlot& slot : jitter_->takeRecordable()) {
        if (liveRecording_.active() && liveRecording_.format == RecordFormat::Evr) {
            writer_.appendEvr(liveRecording_.path, slot);
        }
    }
    if (const std::uint64_t dropped = jitter_->takeDroppedForLog(); dropped > 0 && log_) {
        log_(QStringLiteral(",Playout over 1 s behind: %1 frames dropped").arg(dropped));
    }
    if (jitter_->drained()) {
        endLiveBurst(false);
    }
}

void VoiceWorker::dropOrphans(qint64 olderThan_us) {
    std::size_t frames = 0;
    QStringList senders;
    while (!ahead_.empty() && ahead_.front().at_us < olderThan_us) {
        frames += ahead_.front().frames.size();
        const QString sender = QString::number(ahead_.front().header.senderId);
        if (!senders.contains(sender)) {
            senders << sender;
        }
        ahead_.pop_front();
    }
    if (ahead_.empty()) {
        orphanTimer_->stop();
    }
    if (frames == 0) {
        return;
    }
    counters_.framesOrphaned += frames;
    if (log_) {
        log_(QStringLiteral(",Speech without floor notice dropped: %1 frames from %2")
                 .arg(frames)
                 .arg(senders.join(u' ')));
    }
}

void VoiceWorker::send(const std::vector<std::uint8_t>& datagram) {
    const QHostAddress server(settings_.serverAddress);
    if (server.protocol() != QAbstractSocket::IPv4Protocol || !socket_) {
        return; // only a numeric IPv4 address names the voice server
    }
    socket_->writeDatagram(reinterpret_cast<const char*>(datagram.data()),
                           static_cast<qint64>(datagram.size()), server, settings_.voicePort);
}

void VoiceWorker::sendPing(const SessionSnapshot& session) {
    std::vector<std::uint8_t> ping(104);
    const int32_t length =
        proto_make_ping_packet(static_cast<uint32_t>(session.userId), ping.data());
    if (length <= 0) {
        return;
    }
    ping.resize(static_cast<std::size_t>(length));
    send(ping);
    ++counters_.pingsSent;
    lastPingedUserId_ = session.userId;
}

void VoiceWorker::keepaliveTick(const SessionSnapshot& session) {
    ownUserId_ = session.userId;
    const bool due = pings_.tick();
    // A login under a new user id is announced at once rather than up to five
    // ticks later: until its first ping the server relays no speech to it.
    if (due || (pings_.ready() && session.userId != 0 && session.userId != lastPingedUserId_)) {
        sendPing(session);
    }
}

RecordingTarget VoiceWorker::plan(const QString& name, const QDateTime& start, qint32 userId) {
    // The path is formed afresh for every burst: a nameless burst records nothing.
    const RecordingPlan p = planRecording(settings_.openRecord, settings_.recordFormat,
                                          settings_.recordRoot, start, userId, name);
    if (p.status == RecordingPlan::Status::DayDirectoryFailed) {
        emit service_.userMessage(MessageId::DayRecordingDirFailed);
    } else if (p.status == RecordingPlan::Status::FileReserveFailed) {
        emit service_.userMessage(settings_.recordFormat == RecordFormat::Evr
                                      ? MessageId::EvrcFileCreateFailed
                                      : MessageId::WaveFileCreateFailed);
    }
    if (p.status != RecordingPlan::Status::Ready) {
        return {};
    }
    return {p.path, settings_.recordFormat};
}

void VoiceWorker::startPlayout(const SessionSnapshot& session) {
    if (liveActive_) {
        endLiveBurst(true); // a new talker: the rest of the old burst is cut
    }
    if (liveBurst_) {
        emit service_.burstEnded(*liveBurst_);
    }
    liveBurst_.reset();
    const QDateTime now = QDateTime::currentDateTime();
    liveRecording_ = plan(session.talkerName, now, session.userId);
    if (!session.talkerName.isEmpty()) {
        liveBurst_ =
            VoiceBurst{VoiceBurst::Direction::In, session.talkerName, now, liveRecording_.path};
        emit service_.burstStarted(*liveBurst_);
    }
    // The thread that appends a kind of recording opens it, so that no append
    // can overtake the open: .evr slots come from here, WAV blocks from the
    // playout. Either way the file is opened whether or not a speaker is there.
    RecordingTarget forPlayout;
    if (liveRecording_.active() && liveRecording_.format == RecordFormat::Evr) {
        if (log_) {
            log_(QStringLiteral(",OnStartPlaying:") + liveRecording_.path);
        }
        writer_.openEvr(liveRecording_.path);
    } else {
        forPlayout = liveRecording_;
    }
    playout_.start(PlayMode::Live, forPlayout);

    jitter_->reset();
    liveActive_ = true;
    liveSender_.reset();
    playTimer_->start();
    // Speech that overtook this notice is its head: the latest speaker's,
    // from at most half a second ago.
    const qint64 at = now_us();
    dropOrphans(at - kAheadOfNotice_us);
    if (!ahead_.empty()) {
        const quint32 sender = ahead_.back().header.senderId;
        std::deque<Ahead> others;
        for (Ahead& a : ahead_) {
            if (a.header.senderId == sender) {
                counters_.framesAhead += a.frames.size();
                putLive(a.header, std::move(a.frames), a.at_us);
            } else {
                others.push_back(std::move(a));
            }
        }
        ahead_.swap(others);
    }
    pumpPlayout();
}

void VoiceWorker::stopPlayout(PlayoutStop kind) {
    if (kind == PlayoutStop::Replay) {
        endReplay(true);
        return;
    }
    if (liveActive_) {
        // Speech already at the socket is this burst's tail: a busy thread
        // handles the posted end before it reads what arrived earlier.
        receive();
        // What is queued still plays; the burst ends when it has.
        jitter_->finish();
        pumpPlayout();
        return;
    }
    endLiveBurst(true);
}

void VoiceWorker::connectionLost() {
    if (liveActive_) {
        if (log_) {
            log_(QStringLiteral(",Burst ended: connection lost"));
        }
        jitter_->finish();
        pumpPlayout();
    }
}

void VoiceWorker::endLiveBurst(bool atOnce) {
    const bool wasActive = liveActive_;
    liveActive_ = false;
    ++counters_.liveBurstsEnded;
    playTimer_->stop();
    if (wasActive && !atOnce) {
        playout_.finish();
    } else {
        playout_.stop(PlayMode::Live);
    }
    if (liveRecording_.active() && liveRecording_.format == RecordFormat::Evr) {
        for (const FrameSlot& slot : jitter_->takeRecordable()) {
            writer_.appendEvr(liveRecording_.path, slot);
        }
        writer_.closeEvr(liveRecording_.path);
    }
    liveRecording_ = {};
    if (liveBurst_) {
        emit service_.burstEnded(*liveBurst_);
        liveBurst_.reset();
    }
}

void VoiceWorker::startCapture(const SessionSnapshot& session) {
    ownUserId_ = session.userId;
    if (capturing_) {
        return; // already capturing: no second file, no second record
    }
    capturing_ = true;
    if (ownBurst_) {
        emit service_.burstEnded(*ownBurst_);
    }
    const QDateTime now = QDateTime::currentDateTime();
    ownRecording_ = plan(session.userName, now, session.userId);
    ownBurst_ = VoiceBurst{VoiceBurst::Direction::Out, session.userName, now, ownRecording_.path};
    emit service_.burstStarted(*ownBurst_);
    capture_.start(ownRecording_);
}

void VoiceWorker::stopCapture() {
    capturing_ = false;
    capture_.stop();
    if (ownBurst_) {
        emit service_.burstEnded(*ownBurst_);
        ownBurst_.reset();
    }
    // ownRecording_ stays until the next burst: blocks still on their way are
    // written to this burst's file as long as the writer has it open.
}

void VoiceWorker::encode(const PcmBlock& block) {
    shared_.captureQueue.fetch_sub(1);
    emit service_.speechBlockEncoded(static_cast<int>(kPcmBlockBytes));
    if (!encoder_) {
        return;
    }
    FrameSlot slot;
    encodeSlot(*encoder_, block.data(), slot);
    ++counters_.blocksEncoded;
    if (ownRecording_.active() && ownRecording_.format == RecordFormat::Evr) {
        writer_.appendEvr(ownRecording_.path, slot);
    }
    std::vector<std::uint8_t> datagram;
    if (batcher_.add(slot, static_cast<std::uint32_t>(ownUserId_), datagram)) {
        send(datagram);
        ++counters_.packetsSent;
    }
}

void VoiceWorker::startReplay(const QString& path, bool evr, quint64 request) {
    // Replaced before it began: the newer request reports.
    if (request != shared_.replayRequests.load()) {
        return;
    }
    // Stopped (another member took the floor) before it began: still an end.
    if (!shared_.replaying.load()) {
        emit service_.replayFinished(path);
        return;
    }
    if (liveActive_) {
        endLiveBurst(true); // the tail of the last burst would play into the replay
    }
    resetReplay();
    replayRequest_ = request;
    replayPath_ = path;
    replayEvr_ = evr;
    replayBlocks_ = 0;
    replayPcm_.clear();
    replayPcmAt_ = 0;
    if (evr) {
        replayFile_.setFileName(path);
        if (!replayFile_.open(QIODevice::ReadOnly)) {
            endReplay(true);
            return;
        }
        if (!replayDecoder_) {
            endReplay(true);
            return;
        }
        replayDecoder_->reset();
        if (log_) {
            log_(QStringLiteral(",PlayEvrcFile:") + path);
        }
    } else {
        repairIfUnclosed(path);
        std::string error;
        if (!readAudioAs8kMono(path.toStdString(), replayPcm_, error, kReplayMaxWavSeconds)) {
            endReplay(true);
            return;
        }
    }
    playout_.start(PlayMode::Replay);
    replayClock_.start();
    replayTick();
    replayTimer_->start();
}

void VoiceWorker::replayTick() {
    if (!shared_.replaying.load()) {
        endReplay(true); // stopped, or a member took the floor
        return;
    }
    const qint64 due = replayClock_.elapsed() / 20 + kReplayLeadBlocks;
    bool ended = false;
    while (replayBlocks_ < due && shared_.replaying.load()) {
        PcmBlock block{};
        if (replayEvr_) {
            FrameSlot slot{};
            if (replayFile_.read(reinterpret_cast<char*>(slot.data()), slot.size()) !=
                static_cast<qint64>(slot.size())) {
                ended = true; // a partial last slot (a crash mid-write) is not a frame
                break;
            }
            replayDecoder_->decode(slot, block.data());
        } else {
            if (replayPcmAt_ >= replayPcm_.size()) {
                ended = true;
                break;
            }
            const std::size_t n = std::min(block.size(), replayPcm_.size() - replayPcmAt_);
            std::copy_n(replayPcm_.begin() + static_cast<std::ptrdiff_t>(replayPcmAt_), n,
                        block.begin());
            replayPcmAt_ += n;
        }
        playout_.play(block);
        ++replayBlocks_;
    }
    if (!ended) {
        return;
    }
    replayTimer_->stop();
    replayFile_.close();
    // Let the blocks already queued play out, then end the replay.
    const qint64 left_ms = std::max<qint64>(0, replayBlocks_ * 20 - replayClock_.elapsed());
    const quint64 generation = replayGeneration_;
    QTimer::singleShot(left_ms + 60, this, [this, generation] {
        if (generation == replayGeneration_ && shared_.replaying.load()) {
            endReplay(true);
        }
    });
}

void VoiceWorker::resetReplay() {
    if (replayTimer_) {
        replayTimer_->stop();
    }
    replayFile_.close();
    replayPcm_.clear();
    replayPath_.clear();
    ++replayGeneration_;
}

void VoiceWorker::endReplay(bool announce) {
    const QString path = replayPath_;
    resetReplay();
    if (path.isEmpty()) {
        return;
    }
    playout_.stop(PlayMode::Replay);
    // A newer replay() already waiting keeps its flag.
    if (shared_.replayRequests.load() == replayRequest_) {
        shared_.replaying.store(false);
    }
    if (announce) {
        emit service_.replayFinished(path);
    }
}

} // namespace vantrel

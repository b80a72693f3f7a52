/*
 * Turns each public call into a task posted to the writer's own thread, so callers only queue work
 * while all opening, appending and closing of the EvrWriter and WavWriter happens on that thread,
 * in post order. The path-taking variants compare against the open file's path inside the task,
 * when it runs, so an append or close meant for one burst's file does nothing once another file of
 * that kind has replaced it. Open failures are reported through creationFailed, emitted from the
 * writer thread. sync blocks on an empty task that can only run after everything queued before it.
 */
#include "voice/recording/CWriteSoundFile.h"

namespace vantrel {

CWriteSoundFile::CWriteSoundFile(LogSink log)
    : thread_(QStringLiteral("CWriteSoundFile")), log_(std::move(log)) {
    // Registering the enum lets creationFailed, emitted on the writer thread, reach receivers on
    // other threads through a queued connection, which has to copy the argument.
    qRegisterMetaType<vantrel::RecordFormat>("vantrel::RecordFormat");
    thread_.start();
}

CWriteSoundFile::~CWriteSoundFile() {
    // The closing task is queued behind any writes still pending, so both files receive their last
    // data, and the WAV sizes are rewritten, before the thread ends.
    thread_.stop([this] {
        doCloseEvr();
        doCloseWav();
    });
}

void CWriteSoundFile::openEvr(const QString& path) {
    thread_.post([this, path] { doOpenEvr(path); });
}

void CWriteSoundFile::appendEvr(const FrameSlot& slot) {
    // The slot is copied into the task. An append that runs before any open, or after an open that
    // failed, is dropped by the check below.
    thread_.post([this, slot] {
        if (!evr_.isOpen()) {
            return; // no file for this burst: dropped
        }
        evr_.append(slot);
        log(QStringLiteral(",WriteToEvrcFile() Length:%1").arg(slot.size()));
    });
}

void CWriteSoundFile::closeEvr() {
    thread_.post([this] { doCloseEvr(); });
}

void CWriteSoundFile::openWav(const QString& path) {
    thread_.post([this, path] { doOpenWav(path); });
}

void CWriteSoundFile::appendWav(const QByteArray& pcm) {
    thread_.post([this, pcm] {
        if (!wav_.isOpen()) {
            return;
        }
        wav_.append({reinterpret_cast<const std::uint8_t*>(pcm.constData()),
                     static_cast<std::size_t>(pcm.size())});
        log(QStringLiteral(",WriteToSoundFile() Length:%1").arg(pcm.size()));
    });
}

void CWriteSoundFile::closeWav() {
    thread_.post([this] { doCloseWav(); });
}

void CWriteSoundFile::appendEvr(const QString& path, const FrameSlot& slot) {
    thread_.post([this, path, slot] {
        // The path is compared when the task runs, not when it is queued, so appends still queued
        // for a file that was closed or replaced by another burst's file are discarded.
        if (!evr_.isOpen() || evr_.path() != path) {
            return;
        }
        evr_.append(slot);
        log(QStringLiteral(",WriteToEvrcFile() Length:%1").arg(slot.size()));
    });
}

void CWriteSoundFile::closeEvr(const QString& path) {
    thread_.post([this, path] {
        if (evr_.isOpen() && evr_.path() == path) {
            doCloseEvr();
        }
    });
}

void CWriteSoundFile::appendWav(const QString& path, const QByteArray& pcm) {
    thread_.post([this, path, pcm] {
        if (!wav_.isOpen() || wav_.path() != path) {
            return;
        }
        wav_.append({reinterpret_cast<const std::uint8_t*>(pcm.constData()),
                     static_cast<std::size_t>(pcm.size())});
        log(QStringLiteral(",WriteToSoundFile() Length:%1").arg(pcm.size()));
    });
}

void CWriteSoundFile::closeWav(const QString& path) {
    thread_.post([this, path] {
        if (wav_.isOpen() && wav_.path() == path) {
            doCloseWav();
        }
    });
}

void CWriteSoundFile::sync() {
    // The empty task is run synchronously, and tasks run in post order, so its return means
    // everything this thread posted earlier has finished.
    thread_.call([] {});
}

void CWriteSoundFile::doOpenEvr(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    // Closing first ends an earlier file of this kind (for WAV, with its sizes written) before the
    // new one is opened.
    doCloseEvr();
    if (!evr_.open(path)) {
        log(QStringLiteral(",Evrc file:") + path + QStringLiteral(" create failed!"));
        // The failed file stays closed, so later appends aimed at it are dropped by their isOpen
        // checks.
        emit creationFailed(RecordFormat::Evr, path);
        return;
    }
    log(QStringLiteral(",Evrc file:") + path + QStringLiteral(" create succeed！"));
}

void CWriteSoundFile::doCloseEvr() {
    if (!evr_.isOpen()) {
        return;
    }
    const QString path = evr_.path();
    evr_.close();
    log(QStringLiteral(",CloseEvrcFile:") + path);
}

void CWriteSoundFile::doOpenWav(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    doCloseWav();
    if (!wav_.open(path)) {
        emit creationFailed(RecordFormat::Wav, path);
    }
}

void CWriteSoundFile::doCloseWav() {
    // WavWriter::close does nothing on a closed file, so an explicit close followed by the
    // destructor's close is harmless.
    wav_.close();
}

void CWriteSoundFile::log(const QString& text) const {
    // The sink is called only when it tests true; the default one, passed when logging is off, is
    // skipped.
    if (log_) {
        log_(text);
    }
}

} // namespace vantrel

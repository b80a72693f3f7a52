#include "voice/recording/CWriteSoundFile.h"

#include <QMetaObject>

namespace vantrel {

CWriteSoundFile::CWriteSoundFile(LogSink log) : log_(std::move(log)) {
    qRegisterMetaType<vantrel::RecordFormat>("vantrel::RecordFormat");
    thread_.setObjectName(QStringLiteral("CWriteSoundFile"));
    worker_ = new QObject;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

CWriteSoundFile::~CWriteSoundFile() {
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            doCloseEvr();
            doCloseWav();
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void CWriteSoundFile::openEvr(const QString& path) {
    QMetaObject::invokeMethod(
        worker_, [this, path] { doOpenEvr(path); }, Qt::QueuedConnection);
}

void CWriteSoundFile::appendEvr(const FrameSlot& slot) {
    QMetaObject::invokeMethod(
        worker_,
        [this, slot] {
            if (!evr_.isOpen())
                return; // no file for this burst: dropped
            evr_.append(slot);
            log(QStringLiteral(",WriteToEvrcFile() Length:%1").arg(slot.size()));
        },
        Qt::QueuedConnection);
}

void CWriteSoundFile::closeEvr() {
    QMetaObject::invokeMethod(
        worker_, [this] { doCloseEvr(); }, Qt::QueuedConnection);
}

void CWriteSoundFile::openWav(const QString& path) {
    QMetaObject::invokeMethod(
        worker_, [this, path] { doOpenWav(path); }, Qt::QueuedConnection);
}

void CWriteSoundFile::appendWav(const QByteArray& pcm) {
    QMetaObject::invokeMethod(
        worker_,
        [this, pcm] {
            if (!wav_.isOpen())
                return;
            wav_.append({reinterpret_cast<const std::uint8_t*>(pcm.constData()),
                         static_cast<std::size_t>(pcm.size())});
            log(QStringLiteral(",WriteToSoundFile() Length:%1").arg(pcm.size()));
        },
        Qt::QueuedConnection);
}

void CWriteSoundFile::closeWav() {
    QMetaObject::invokeMethod(
        worker_, [this] { doCloseWav(); }, Qt::QueuedConnection);
}

void CWriteSoundFile::appendEvr(const QString& path, const FrameSlot& slot) {
    QMetaObject::invokeMethod(
        worker_,
        [this, path, slot] {
            if (!evr_.isOpen() || evr_.path() != path)
                return;
            evr_.append(slot);
            log(QStringLiteral(",WriteToEvrcFile() Length:%1").arg(slot.size()));
        },
        Qt::QueuedConnection);
}

void CWriteSoundFile::closeEvr(const QString& path) {
    QMetaObject::invokeMethod(
        worker_,
        [this, path] {
            if (evr_.isOpen() && evr_.path() == path)
                doCloseEvr();
        },
        Qt::QueuedConnection);
}

void CWriteSoundFile::appendWav(const QString& path, const QByteArray& pcm) {
    QMetaObject::invokeMethod(
        worker_,
        [this, path, pcm] {
            if (!wav_.isOpen() || wav_.path() != path)
                return;
            wav_.append({reinterpret_cast<const std::uint8_t*>(pcm.constData()),
                         static_cast<std::size_t>(pcm.size())});
            log(QStringLiteral(",WriteToSoundFile() Length:%1").arg(pcm.size()));
        },
        Qt::QueuedConnection);
}

void CWriteSoundFile::closeWav(const QString& path) {
    QMetaObject::invokeMethod(
        worker_,
        [this, path] {
            if (wav_.isOpen() && wav_.path() == path)
                doCloseWav();
        },
        Qt::QueuedConnection);
}

void CWriteSoundFile::sync() {
    if (QThread::currentThread() == &thread_)
        return;
    QMetaObject::invokeMethod(
        worker_, [] {}, Qt::BlockingQueuedConnection);
}

void CWriteSoundFile::doOpenEvr(const QString& path) {
    if (path.isEmpty())
        return;
    doCloseEvr();
    if (!evr_.open(path)) {
        log(QStringLiteral(",Evrc file:") + path + QStringLiteral(" create failed!"));
        emit creationFailed(RecordFormat::Evr, path);
        return;
    }
    log(QStringLiteral(",Evrc file:") + path + QStringLiteral(" create succeed！"));
}

void CWriteSoundFile::doCloseEvr() {
    if (!evr_.isOpen())
        return;
    const QString path = evr_.path();
    evr_.close();
    log(QStringLiteral(",CloseEvrcFile:") + path);
}

void CWriteSoundFile::doOpenWav(const QString& path) {
    if (path.isEmpty())
        return;
    doCloseWav();
    if (!wav_.open(path))
        emit creationFailed(RecordFormat::Wav, path);
}

void CWriteSoundFile::doCloseWav() {
    wav_.close();
}

void CWriteSoundFile::log(const QString& text) const {
    if (log_)
        log_(text);
}

} // namespace vantrel

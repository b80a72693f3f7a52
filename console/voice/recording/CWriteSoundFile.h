// The recording-file writer: one .evr and one WAV file at a time, written on a
// thread of its own so that the capture, playout and engine threads never wait
// for the disk. Constructed on any thread; every public method may be called
// from any thread and only queues the work (in call order per calling thread).
#pragma once

#include "app/LogSink.h"
#include "voice/recording/RecordingFiles.h"
#include "worker/WorkerThread.h"

#include <QByteArray>
#include <QObject>

namespace vantrel {

class CWriteSoundFile : public QObject {
    Q_OBJECT
public:
    // log receives diagnostic-log event texts (",CloseEvrcFile:..."); it runs on
    // the writer thread. Pass none when logging is off.
    explicit CWriteSoundFile(LogSink log = {});
    ~CWriteSoundFile() override; // closes both files, then stops the thread

    // An empty path opens nothing. Opening a kind that is already open closes
    // the open file first.
    void openEvr(const QString& path);
    void appendEvr(const FrameSlot& slot);
    void closeEvr();
    void openWav(const QString& path);
    void appendWav(const QByteArray& pcm);
    void closeWav();

    // The same for one burst's file: ignored unless the file of that kind that
    // is open is the one at path, so that overlapping bursts (the console's own
    // and a received one) never append to or close each other's file.
    void appendEvr(const QString& path, const FrameSlot& slot);
    void closeEvr(const QString& path);
    void appendWav(const QString& path, const QByteArray& pcm);
    void closeWav(const QString& path);

    // Waits until everything queued so far has been written.
    void sync();

signals:
    // A file could not be created (shown to the user; its appends are dropped).
    void creationFailed(vantrel::RecordFormat format, const QString& path);

private:
    void doOpenEvr(const QString& path);
    void doCloseEvr();
    void doOpenWav(const QString& path);
    void doCloseWav();
    void log(const QString& text) const;

    WorkerThread thread_;
    LogSink log_;
    EvrWriter evr_; // touched only on thread_
    WavWriter wav_; // touched only on thread_
};

} // namespace vantrel

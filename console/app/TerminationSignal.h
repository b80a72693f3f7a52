// SIGINT and SIGTERM as a Qt signal: the handler only writes a byte to a
// socket pair, and requested() is emitted on the thread that made the object,
// so a program can end the way its own quit would (logs and files closed).
// One instance per process; the default handlers come back when it goes.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace vantrel {

class TerminationSignal : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

    // False when the socket pair could not be made (the signals then keep
    // their default action).
    bool installed() const { return notifier_ != nullptr; }

signals:
    void requested();

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vantrel

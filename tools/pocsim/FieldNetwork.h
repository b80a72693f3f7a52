// Carries out field mode's network impairments on the server's thread: voice
// datagrams delayed, lost, doubled and held back, signalling writes cut into
// pieces and delayed. Everything delayed waits in one queue ordered by due
// time, under one single-shot timer armed to the earliest: no thread sleeps,
// nothing polls. Seeded, so a run is repeatable.
#pragma once

#include "Field.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

class QTimer;

namespace vantrel::pocsim {

// Datagrams waiting beyond this many are lost: a flood on a slow field link
// costs packets, not memory.
inline constexpr size_t kMaxDelayedDatagrams = 100000;

class FieldNetwork : public QObject {
    Q_OBJECT

public:
    explicit FieldNetwork(quint32 seed, QObject* parent = nullptr);

    // Runs deliver once for every copy of the datagram that gets through, each
    // after a delay of its own; not at all when it is lost.
    void passDatagram(const UdpImpairment& how, std::function<void()> deliver);
    // Hands the bytes to write in pieces, in order and after the delays; the
    // writes of one connection never pass each other.
    void passWrite(uint64_t connection, const TcpImpairment& how, const QByteArray& bytes,
                   std::function<void(const QByteArray&)> write);
    // Whether writes of this connection are still waiting: later ones queue behind them.
    bool hasPendingWrites(uint64_t connection) const;
    // Bytes of this connection still waiting to be written.
    qint64 pendingBytes(uint64_t connection) const;
    void forget(uint64_t connection) {
        lastWrite_.erase(connection);
        pendingBytes_.erase(connection);
    }
    // Runs what after ms milliseconds.
    void after(double ms, std::function<void()> what);

    // One datagram's delay, clipped at 0 (public for tests).
    double drawDelay(const UdpImpairment& how);
    // What becomes of one datagram: the delay of each copy that gets through
    // (none: lost). passDatagram carries it out; a simulation may use it alone.
    std::vector<double> drawCopies(const UdpImpairment& how);

private:
    void arm();
    void fire();

    std::mt19937 random_;
    QElapsedTimer clock_;
    QTimer* timer_ = nullptr;
    std::multimap<qint64, std::function<void()>> due_; // by due time, microseconds
    std::map<uint64_t, qint64> lastWrite_;             // connection -> due time of its last piece
    std::map<uint64_t, qint64> pendingBytes_;          // connection -> bytes waiting
    size_t datagrams_ = 0;                             // datagrams waiting
};

} // namespace vantrel::pocsim

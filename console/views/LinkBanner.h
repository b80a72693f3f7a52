// The banner across the main window while the link to the server is down (a
// server that has gone silent counts as down): how long since the server's
// last reply, counted on every second. Hidden while the link stands.
#pragma once

#include "app/Messages.h"

#include <QDateTime>
#include <QLabel>
#include <QTimer>

#include <functional>

namespace vantrel {

class LinkBanner : public QLabel {
    Q_OBJECT
public:
    // clock: the time now (tests pass their own).
    LinkBanner(Language language, std::function<QDateTime()> clock, QWidget* parent = nullptr);

    // The link was found lost. lastReply: when the server last sent anything;
    // invalid when not known (then the first loss's time stands).
    void linkLost(const QDateTime& lastReply);
    // The login was refused for good after a reconnection.
    void wentOffline();
    void linkUp();

    bool down() const { return down_; }
    // Shows the age again from the clock (the one-second timer calls it).
    void refresh();

private:
    Language language_;
    std::function<QDateTime()> clock_;
    QDateTime lastReply_;
    bool down_ = false;
    bool offline_ = false;
    QTimer tick_;
};

} // namespace vantrel

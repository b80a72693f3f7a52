// The five fence alarm windows of the main window, each tied to one member
// while it is open: a member's next alarm goes to its own window.
#pragma once

#include <QString>

#include <array>

namespace vantrel {

class FenceAlarmSlots {
public:
    static constexpr int kSlots = 5;
    // The member's slot, else the first free one (now tied to it); -1 when all
    // five hold other members.
    int take(const QString& userId);
    void release(int slot);
    QString holder(int slot) const;

private:
    std::array<QString, kSlots> users_;
};

} // namespace vantrel

/*
 * Hands out the five alarm windows by member id: take reuses the member's own slot, or else claims
 * the first empty one. release empties a slot and holder reads one, and both ignore slot numbers
 * outside 0 to 4.
 */
#include "map/FenceAlarmSlots.h"

namespace vantrel {

int FenceAlarmSlots::take(const QString& userId) {
    // An empty text marks a free slot, so an empty id cannot be stored.
    if (userId.isEmpty()) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (users_[std::size_t(i)] == userId) {
            return i;
        }
    }
    for (int i = 0; i < kSlots; ++i) {
        if (users_[std::size_t(i)].isEmpty()) {
            users_[std::size_t(i)] = userId;
            return i;
        }
    }
    return -1;
}

void FenceAlarmSlots::release(int slot) {
    if (slot >= 0 && slot < kSlots) {
        users_[std::size_t(slot)].clear();
    }
}

QString FenceAlarmSlots::holder(int slot) const {
    return slot >= 0 && slot < kSlots ? users_[std::size_t(slot)] : QString();
}

} // namespace vantrel

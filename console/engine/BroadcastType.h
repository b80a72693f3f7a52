// The broadcast types (a broadcast's type field) that mean something to us: a
// terminal's man-down alarm and its end, and the repeater commands with their
// replies. Any other value travels through unread. Plain C++ with no Qt and no
// library behind it, so the dispatcher, repeater control and the server
// simulator all name the same values.
#pragma once

#include <cstdint>

namespace vantrel {

enum class BroadcastType : std::uint32_t {
    ManDown = 16,      // a terminal fell: raised at the desk like an SOS
    AlarmCleared = 17, // the man-down is over (after its 0xCE)

    // A repeater command's text is "own id|repeater id" and, for the channel
    // commands, "|at+csch?" or "|at+csch=<n>". A reply starts "repeater
    // id|asking id|".
    RepeaterQueryChannel = 20,
    RepeaterChannelReply = 21, // "+csch:<channel>,<channels>", after a query or a set
    RepeaterSetChannel = 22,
    RepeaterSetChannelReply = 23, // "+csch:<n>,<channels>" or "ERROR"; passed on, not acted on
    RepeaterPowerOn = 24,
    RepeaterPowerOnReply = 25,
    RepeaterPowerOff = 26,
    RepeaterPowerOffReply = 27,
};

// The number the wire carries.
constexpr std::uint32_t wireValue(BroadcastType type) {
    return static_cast<std::uint32_t>(type);
}

} // namespace vantrel

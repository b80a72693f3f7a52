// The kinds of alarm a desk attends to.
#pragma once

#include <QMetaType>

namespace vantrel {

enum class AlarmKind {
    Sos = 0,     // the member pressed the emergency key
    ManDown = 1, // the terminal detected a fall
    FenceEntry = 2,
    FenceExit = 3,
};

// SOS and man-down come from the terminal, which can also cancel them; fence
// alarms are the console's own and have no tone.
constexpr bool raisedByTerminal(AlarmKind kind) {
    return kind == AlarmKind::Sos || kind == AlarmKind::ManDown;
}

} // namespace vantrel

Q_DECLARE_METATYPE(vantrel::AlarmKind)

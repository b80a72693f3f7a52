// One line per event on stderr, time-stamped, so tests and demos can follow
// what the simulator does.
#pragma once

#include <QString>

namespace vantrel::pocsim {

void logEvent(const QString& text);

} // namespace vantrel::pocsim

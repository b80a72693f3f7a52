// Where a part below the application shell hands its diagnostic-log lines:
// the event text only (the log adds the timestamp and keeps the file). Empty
// when nobody listens. Header-only, so targets that do not link vantrel_app
// (the recording writer) take it too.
#pragma once

#include <QString>

#include <functional>

namespace vantrel {

using LogSink = std::function<void(const QString& eventText)>;

} // namespace vantrel

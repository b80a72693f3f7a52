// The engine's log lines into the day log (written only while WriteLog has it
// open). Header-only, for the clients that link both the engine and the
// application shell: the desktop console and vantrel-cli.
#pragma once

#include "app/DiagnosticLog.h"
#include "engine/Services.h"

namespace vantrel {

class DiagnosticEventLog final : public EventLog {
public:
    explicit DiagnosticEventLog(DiagnosticLog& log) : log_(log) {}
    bool enabled() const override { return log_.enabled(); }
    void write(const QString& text) override { log_.write(text); }

private:
    DiagnosticLog& log_;
};

} // namespace vantrel

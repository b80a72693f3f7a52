// The journal of one console: where it lives, opened at login beside the
// desk's open alarms, with the recorder between them, the incidents left open
// by the last run raised again, and the escalation period set.
#pragma once

#include "alarms/OpenAlarms.h"
#include "incidents/IncidentJournal.h"
#include "incidents/IncidentRecorder.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vantrel {

// The configured location when there is one, else "incidents.db" in the
// account's data folder (dataDir/Users/<account>/). Empty when neither is
// known.
QString incidentJournalLocation(const QString& configured, const QString& dataDir,
                                const QString& account);

class IncidentDesk {
public:
    struct Options {
        QString location;
        std::chrono::milliseconds escalationPeriod{60'000};
        std::function<void(const QString&)> log; // diagnostic lines; may be empty
    };

    IncidentDesk(OpenAlarms& alarms, Options options);

    // False when the journal could not be opened: the desk goes on without
    // one (alarms still prompt and escalate), and the reason was logged.
    bool ready() const { return recorder_ != nullptr; }
    IncidentJournal* journal() { return ready() ? journal_.get() : nullptr; }
    IncidentRecorder* recorder() { return recorder_.get(); }
    int restored() const { return restored_; }

private:
    std::unique_ptr<IncidentJournal> journal_;
    std::unique_ptr<IncidentRecorder> recorder_;
    int restored_ = 0;
};

} // namespace vantrel

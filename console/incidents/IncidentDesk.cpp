/*
 * Finds where a console's incident journal lives and builds the desk around it: the journal is
 * opened, the recorder joins it to the open alarms, open incidents from the last run are restored,
 * and only then is the journal watched.
 */
#include "incidents/IncidentDesk.h"

#include <QDir>

namespace vantrel {

QString incidentJournalLocation(const QString& configured, const QString& dataDir,
                                const QString& account) {
    // Surrounding spaces are trimmed, so "  /data/j.db " gives "/data/j.db".
    if (!configured.trimmed().isEmpty()) {
        return configured.trimmed();
    }
    if (dataDir.isEmpty() || account.isEmpty()) {
        return {};
    }
    return QDir(dataDir).filePath(QStringLiteral("Users/") + account + u'/' +
                                  QLatin1String(kIncidentJournalFile));
}

IncidentDesk::IncidentDesk(OpenAlarms& alarms, Options options) {
    // Set first, so alarms escalate even when no journal opens.
    alarms.setEscalationPeriod(options.escalationPeriod);
    if (options.location.isEmpty()) {
        return;
    }
    journal_ = std::make_unique<IncidentJournal>(options.location);
    // On failure journal_ is kept for its error, but with no recorder ready() is false and
    // journal() returns null.
    if (!journal_->open()) {
        if (options.log) {
            options.log(QStringLiteral("incident journal not opened: ") + journal_->lastError());
        }
        return;
    }
    recorder_ = std::make_unique<IncidentRecorder>(alarms, *journal_);
    if (options.log) {
        // The recorder is the connection's context, so the logging lambda goes away with it.
        QObject::connect(recorder_.get(), &IncidentRecorder::writeFailed, recorder_.get(),
                         [log = options.log](const QString& error) {
                             log(QStringLiteral("incident journal write failed: ") + error);
                         });
    }
    restored_ = recorder_->restore();
    if (options.log && restored_ > 0) {
        options.log(QStringLiteral("incidents still open from the last run: %1").arg(restored_));
    }
    // Watching starts only after restore has raised the old incidents.
    journal_->watch();
}

} // namespace vantrel

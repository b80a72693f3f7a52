// vantrel-cli incidents: the incident journal from a script or a second
// tool: list, show, acknowledge, close, export as evidence, statistics.
#pragma once

#include "OnlineCommands.h"

#include <QStringList>
#include <QTextStream>

namespace vantrel::cli {

struct IncidentOptions {
    QString journal; // --journal: a file or a postgresql:// URI; empty: as configured
    bool openOnly = false;
    bool json = false;
    QString kind;
    QString member;
    QString from; // "yyyy-MM-dd HH:mm:ss" local, or ISO 8601
    QString to;
    QString outcome;
    QString note;
    QString by;        // who acknowledges or closes; empty: the account
    QString recordDir; // export: the recording folder (call records in DIR/log)
    int before_s = -1; // export: as configured when < 0
    int after_s = -1;
    OnlineOptions online; // export: logging in to ask for the positions
};

int incidentsCommand(const QStringList& arguments, const IncidentOptions& options, QTextStream& out,
                     QTextStream& err);

} // namespace vantrel::cli

// Commands that log in to a server: groups, members, monitor, call, locate,
// broadcast, talk.
#pragma once

#include "VoiceCommands.h"

#include <QStringList>
#include <QTextStream>

namespace vantrel::cli {

struct OnlineOptions {
    QString configPath;
    QString server;
    QString account;
    QString password;
    bool passwordGiven = false;
    int language = -1; // -1: as configured
    bool text = false;
    QString command;
    QStringList arguments;
    double forSeconds = -1; // monitor: < 0 runs until interrupted
    QString from;
    QString to;
    QString broadcastType;
    QString broadcastMessage;
    bool broadcastGiven = false;
    VoiceOptions voice; // talk, monitor --record/--play
};

// Runs the command; returns the process exit code.
int runOnlineCommand(const OnlineOptions& options, QTextStream& out, QTextStream& err);

} // namespace vantrel::cli

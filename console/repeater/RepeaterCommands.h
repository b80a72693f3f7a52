// Repeater commands carried in broadcasts: building the four requests,
// checking a channel before it is set, and reading the repeater's replies.
// No widgets, so the rules are tested on their own.
#pragma once

#include "app/Messages.h"
#include "engine/BroadcastType.h"
#include "engine/EngineTypes.h"

#include <QString>

#include <optional>

namespace vantrel {

enum class RepeaterCommand {
    None = 0,
    QueryChannel = 1,
    SetChannel = 2,
    PowerOn = 3,
    PowerOff = 4
};

// The broadcast for a command from ownId to targetId; channel is used by
// SetChannel only.
BroadcastInfo repeaterBroadcast(RepeaterCommand command, qint32 ownId, qint32 targetId,
                                int channel = 0);

// Checks the two channel fields before a set. nullopt: the channel to set;
// otherwise the message to show (nothing is sent).
struct ChannelCheck {
    std::optional<MessageId> refusal;
    int channel = 0;
};
ChannelCheck checkChannelToSet(const QString& currentField, const QString& totalField);

// What a reply changes in the dialog.
struct RepeaterReply {
    std::optional<int> channel;
    std::optional<int> total;
    std::optional<MessageId> status;
};
// nullopt when the reply is not for the dialog (fewer than two "|", or a type
// it does not act on).
std::optional<RepeaterReply> readRepeaterReply(const BroadcastInfo& reply, RepeaterCommand pending);

} // namespace vantrel

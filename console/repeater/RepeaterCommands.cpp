/*
 * Builds, checks and reads repeater broadcasts. Each request message starts with "ownId|targetId";
 * for example ids 7 and 42 with SetChannel 5 give "7|42|at+csch=5". Replies are read from after
 * their second "|".
 */
#include "repeater/RepeaterCommands.h"

#include "app/Settings.h"

namespace vantrel {

BroadcastInfo repeaterBroadcast(RepeaterCommand command, qint32 ownId, qint32 targetId,
                                int channel) {
    BroadcastInfo b;
    const QString ids = QStringLiteral("%1|%2").arg(ownId).arg(targetId);
    switch (command) {
    case RepeaterCommand::QueryChannel:
        b.type = wireValue(BroadcastType::RepeaterQueryChannel);
        b.message = ids + QStringLiteral("|at+csch?");
        break;
    case RepeaterCommand::SetChannel:
        b.type = wireValue(BroadcastType::RepeaterSetChannel);
        b.message = ids + QStringLiteral("|at+csch=%1").arg(channel);
        break;
    case RepeaterCommand::PowerOn:
        b.type = wireValue(BroadcastType::RepeaterPowerOn);
        b.message = ids;
        break;
    case RepeaterCommand::PowerOff:
        b.type = wireValue(BroadcastType::RepeaterPowerOff);
        b.message = ids;
        break;
    // None returns the BroadcastInfo untouched.
    case RepeaterCommand::None:
        break;
    }
    return b;
}

// Checks run in this order, so an empty total is reported only when the channel is filled. Channel
// "12" with total "8" gives RepeaterChannelTooBig; channel "0" gives RepeaterChannelZero before
// the total is compared.
ChannelCheck checkChannelToSet(const QString& currentField, const QString& totalField) {
    if (currentField.isEmpty()) {
        return {MessageId::RepeaterChannelEmpty, 0};
    }
    if (totalField.isEmpty()) {
        return {MessageId::RepeaterTotalEmpty, 0};
    }
    const int current = leadingInt(currentField);
    const int total = leadingInt(totalField);
    if (current < 1) {
        return {MessageId::RepeaterChannelZero, 0};
    }
    if (current > total) {
        return {MessageId::RepeaterChannelTooBig, 0};
    }
    return {std::nullopt, current};
}

std::optional<RepeaterReply> readRepeaterReply(const BroadcastInfo& reply,
                                               RepeaterCommand pending) {
    const QString& text = reply.message;
    const qsizetype first = text.indexOf(QLatin1Char('|'));
    if (first < 0) {
        return std::nullopt;
    }
    const qsizetype second = text.indexOf(QLatin1Char('|'), first + 1);
    if (second < 0) {
        return std::nullopt;
    }
    const QString rest = text.mid(second + 1);
    RepeaterReply out;
    switch (static_cast<BroadcastType>(reply.type)) {
    case BroadcastType::RepeaterChannelReply: {
        // The numbers follow the first colon, or are the whole rest when there is none. Example:
        // rest "X:3,16" splits into "3" and "16"; with no comma the total is set to 0.
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        const QString numbers = colon >= 0 ? rest.mid(colon + 1) : rest;
        const qsizetype comma = numbers.indexOf(QLatin1Char(','));
        out.channel = leadingInt(comma >= 0 ? numbers.left(comma) : numbers);
        out.total = comma >= 0 ? leadingInt(numbers.mid(comma + 1)) : 0;
        // One reply type answers both query and set, so the remembered command picks the status
        // text.
        out.status = pending == RepeaterCommand::SetChannel ? MessageId::RepeaterSetOk
                                                            : MessageId::RepeaterQueryOk;
        return out;
    }
    case BroadcastType::RepeaterPowerOnReply:
        out.status = MessageId::RepeaterPowerOnOk;
        return out;
    case BroadcastType::RepeaterPowerOffReply:
        out.status = MessageId::RepeaterPowerOffOk;
        return out;
    // Any other type, the request types included, is ignored.
    default:
        return std::nullopt;
    }
}

} // namespace vantrel

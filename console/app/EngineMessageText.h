// The text shown for each message the engine asks its caller to show, in the
// configured language. Header-only: the desktop console and vantrel-cli both
// link the engine and the message table.
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"

namespace vantrel {

inline MessageId messageForEngine(UserMessage m) {
    switch (m) {
    case UserMessage::IpAddressEmpty:
        return MessageId::ServerAddressMissing;
    case UserMessage::IpAddressInvalid:
        return MessageId::ServerAddressInvalid;
    case UserMessage::AccountOrPasswordInvalid:
        return MessageId::AccountPasswordMissing;
    case UserMessage::ServerUnreachable:
        return MessageId::ServerUnreachable;
    case UserMessage::AccountOrPasswordWrong:
        return MessageId::AccountOrPasswordWrong;
    case UserMessage::GroupInfoUnavailable:
        return MessageId::GroupQueryFailed;
    case UserMessage::CannotEnterGroup:
        return MessageId::EnterGroupFailed;
    case UserMessage::ReloginFailed:
        return MessageId::ReloginRefused;
    case UserMessage::NetworkDisconnected:
        return MessageId::NetworkDisconnected;
    case UserMessage::MicrophoneMissing:
        return MessageId::FloorLost;
    case UserMessage::CallingFailed:
    case UserMessage::None:
        break;
    }
    return MessageId::CallingFailed;
}

inline QString engineMessageText(UserMessage m, Language language) {
    return text(messageForEngine(m), language);
}

} // namespace vantrel

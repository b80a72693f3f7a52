// The message shown for each of the engine's user messages.
#pragma once

#include "app/Messages.h"
#include "engine/EngineTypes.h"

namespace vantrel {

// Maps each engine message to the text shown. CallingFailed, None and any value outside the cases
// all end on CallingFailed. MicrophoneMissing maps to the FloorLost text.
inline MessageId messageForEngine(UserMessage m) {
    switch (m) {
    case UserMessage::IpAddressEmpty:
        return MessageId::ServerAddressMissing;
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

} // namespace vantrel

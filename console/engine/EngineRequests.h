// The requests talk control makes of the engine. CPocMainThread implements it;
// tests implement it to watch what talk control asks for. Every method may be
// called from any thread and returns at once; the requests reach the server in
// the order of the calls made from one thread.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/TalkRules.h"

namespace vantrel {

class EngineRequests {
public:
    virtual ~EngineRequests() = default;
    // True from a lost connection until a reconnection stands.
    virtual bool isDisconnected() const = 0;
    virtual void requestFloor() = 0;
    virtual void releaseFloor() = 0;
    virtual void queryGroups() = 0;
    virtual void queryMembers(quint32 groupId) = 0;
    virtual void enterGroup(quint32 groupId) = 0;
    // ids: exactly the members to name (see tempCallMembers()).
    virtual void sendTempCall(const QList<quint32>& ids) = 0;
    virtual void sendLocationRequest(const LocationRequest& request) = 0;
    virtual void sendBroadcast(const BroadcastInfo& broadcast) = 0;
};

} // namespace vantrel

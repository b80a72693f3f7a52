// Builds the frames the console sends, with the Tesslar builders, into byte
// arrays that own their memory. An empty array means the builder failed and
// nothing is to be sent. Safe on any thread.
#pragma once

#include "engine/EngineTypes.h"
#include "engine/TalkRules.h"

#include <QByteArray>
#include <QList>

#include <tesslar/tesslar.h>

namespace vantrel::outgoing {

QByteArray login(const LoginRecord& record);
QByteArray queryGroups();
QByteArray queryMembers(quint32 groupId);
QByteArray enterGroup(quint32 groupId);
QByteArray requestFloor(quint32 groupId);
QByteArray releaseFloor(quint32 groupId);
QByteArray tempCall(const QList<quint32>& ids);
QByteArray locationRequest(const LocationRequest& request);
// record is filled from broadcast (texts cut on character boundaries).
QByteArray broadcast(qint32 ownUserId, const BroadcastInfo& broadcast,
                     BroadcastRecord* record = nullptr);

} // namespace vantrel::outgoing

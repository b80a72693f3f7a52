// A map host for tests: records, as text lines, what the page asked of it.
#pragma once

#include "map/MapExternal.h"

#include <QStringList>

namespace vantrel::test {

// Implements MapHost by appending one "tag:argument" line per callback, in call order. Tests join
// the lines with "|" and compare them with the expected text, for example "center:1" or "click:8".
// interestPoint answers a fixed "poi" and records nothing.
class RecordingHost : public MapHost {
public:
    QStringList calls;
    void showMessageBox(const QString& t) override { calls << "box:" + t; }
    void showBoxSelectMarker(const QString& m) override { calls << "select:" + m; }
    void setCenterSpeakerState(bool on) override { calls << QString("center:%1").arg(on); }
    void memberCall(qint32 u) override { calls << QString("call:%1").arg(u); }
    void memberTravel(qint32 u) override { calls << QString("travel:%1").arg(u); }
    void memberClick(qint32 u) override { calls << QString("click:%1").arg(u); }
    void moveCenterFinished() override { calls << "moved"; }
    QString interestPoint() override { return "poi"; }
    void showFenceList(bool s) override { calls << QString("fences:%1").arg(s); }
    void showFences() override { calls << "redraw"; }
    void addFenceEvent(const QString& e) override { calls << "event:" + e; }
    void memberRealTimeLocation(qint32 u) override { calls << QString("realtime:%1").arg(u); }
};

} // namespace vantrel::test

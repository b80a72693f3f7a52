/*
 * Writes one time-stamped line to stderr and flushes it, so output appears at once.
 */
#include "Log.h"

#include <QTime>
#include <cstdio>

namespace vantrel::pocsim {

void logEvent(const QString& text) {
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz ")) + text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
}

} // namespace vantrel::pocsim

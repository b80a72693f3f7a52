// The form of a server address that the console accepts: a dotted IPv4
// address. Header-only, shared by the engine (which refuses any other form
// before connecting) and the settings that store the address.
#pragma once

#include <QStringView>

namespace vantrel {

// "a.b.c.d" with four decimal parts of 0..255 (one to three digits each).
inline bool isDottedIPv4(QStringView text) {
    int parts = 0;
    for (QStringView rest = text;; ++parts) {
        const qsizetype dot = rest.indexOf(u'.');
        const QStringView part = dot < 0 ? rest : rest.left(dot);
        if (part.isEmpty() || part.size() > 3) {
            return false;
        }
        int value = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9') {
                return false;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255) {
            return false;
        }
        if (dot < 0) {
            return parts == 3;
        }
        rest = rest.mid(dot + 1);
    }
}

} // namespace vantrel

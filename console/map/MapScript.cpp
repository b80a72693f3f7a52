/*
 * Builds the script text that calls a page function, and the text argument lists for markers,
 * replayed tracks and real-time tracks. Each builder converts received WGS-84 positions with
 * displayPosition and formats both the shown and the received coordinates to six decimals. The
 * lists hold 8, 9, 10 or 1 entries, all counts scriptArgCountAllowed accepts, so scriptCallText
 * takes them.
 */
#include "map/MapScript.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vantrel {

// Lists of 3 to 7 entries, or more than 10, are refused.
bool scriptArgCountAllowed(qsizetype count) {
    return count == 0 || count == 1 || count == 2 || count == 8 || count == 9 || count == 10;
}

// ASCII letters, _ and $, plus digits after the first character, up to 128; a dot, quote or
// bracket is refused, which lets the name sit unescaped inside the single quotes of the call text.
static bool isIdentifier(const QString& name) {
    if (name.isEmpty() || name.size() > 128) {
        return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool letter =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0)) {
            return false;
        }
    }
    return true;
}

std::optional<QString> scriptCallText(const QString& name, const QStringList& args,
                                      QString* error) {
    if (!isIdentifier(name)) {
        if (error) {
            *error = QStringLiteral("Bad function name");
        }
        return std::nullopt;
    }
    if (!scriptArgCountAllowed(args.size())) {
        if (error) {
            *error = QStringLiteral("Unsupported argument count");
        }
        return std::nullopt;
    }
    // JSON strings are valid script string literals; no text can escape them.
    const QByteArray list =
        QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact);
    // The wrapper looks the function up on window and calls it with apply, so the JSON array
    // becomes the argument list: name Foo with {"a"} ends in f.apply(window,["a"]). The
    // two-argument arg fills %1 and %2 in one pass, so a % inside the JSON is not substituted
    // again.
    return QStringLiteral("(function(){var f=window['%1'];if(typeof f!=='function')"
                          "throw new Error('%1 is not a function');return f.apply(window,%2);})()")
        .arg(name, QString::fromUtf8(list));
}

QString coordText(double degrees) {
    // Six decimals always: 116.4 becomes "116.400000".
    return QString::asprintf("%.6f", degrees);
}

QStringList markerArguments(const MarkerInfo& m, MapFamily family) {
    const GeoPoint shown = displayPosition(family, m.wgs);
    // Received coordinates go at positions 1 and 2 and the display ones last, at 6 and 7.
    return {m.index, coordText(m.wgs.lng), coordText(m.wgs.lat), m.name, m.caption,
            m.state, coordText(shown.lng), coordText(shown.lat)};
}

QStringList replayPolylineArguments(qint32 userId, const QString& name, const QString& start,
                                    const QString& end, qint64 step_s,
                                    const QList<TrackPoint>& points, MapFamily family) {
    QStringList shown;
    QStringList raw;
    QStringList times;
    shown.reserve(points.size());
    raw.reserve(points.size());
    times.reserve(points.size());
    // The three lists stay aligned point for point; an empty track gives three empty strings and a
    // count of "0".
    for (const TrackPoint& p : points) {
        const GeoPoint d = displayPosition(family, p.wgs);
        shown << coordText(d.lng) + u',' + coordText(d.lat);
        raw << coordText(p.wgs.lng) + u',' + coordText(p.wgs.lat);
        times << p.time;
    }
    return {shown.join(u';'),
            times.join(u';'),
            QString::number(userId),
            name,
            start,
            end,
            QString::number(points.size()),
            QString::number(step_s),
            raw.join(u';')};
}

QStringList realTimeMarkArguments(qint32 userId, const QString& name, const TrackPoint& p,
                                  const QString& state, bool centre, MapFamily family) {
    const GeoPoint d = displayPosition(family, p.wgs);
    return {QString::number(userId), name,   coordText(d.lng),
            coordText(d.lat),        p.time, coordText(p.wgs.lng),
            coordText(p.wgs.lat),    state,  centre ? QStringLiteral("1") : QStringLiteral("0")};
}

QStringList realTimePolylineArguments(qint32 userId, const QString& name,
                                      const TrackPoint& previous, const TrackPoint& p,
                                      const QString& state, MapFamily family) {
    // Both ends of the segment are converted, but only the new point's received coordinates are
    // sent.
    const GeoPoint a = displayPosition(family, previous.wgs);
    const GeoPoint b = displayPosition(family, p.wgs);
    return {QString::number(userId),
            name,
            coordText(a.lng),
            coordText(a.lat),
            coordText(b.lng),
            coordText(b.lat),
            p.time,
            coordText(p.wgs.lng),
            coordText(p.wgs.lat),
            state};
}

QString groupRealTimeMarksArgument(const QList<GroupMark>& marks, MapFamily family) {
    QStringList items;
    items.reserve(marks.size());
    for (const GroupMark& m : marks) {
        const GeoPoint d = displayPosition(family, m.point.wgs);
        QString name = m.name;
        // Commas and semicolons separate the fields and items of the combined text, so they are
        // blanked in name and time; the state is joined unchanged.
        name.replace(u',', u' ').replace(u';', u' ');
        QString time = m.point.time;
        time.replace(u',', u' ').replace(u';', u' ');
        items << QStringList{QString::number(m.userId), name, coordText(d.lng),
                             coordText(d.lat),          time, m.state}
                     .join(u',');
    }
    return items.join(u';');
}

bool isAlarmState(const QString& state) {
    // Exact, case-sensitive match with "SOS" or "MANDOWN"; "1", "0" and any other text give false.
    return state == QLatin1String(kSosState) || state == QLatin1String(kManDownState);
}

} // namespace vantrel

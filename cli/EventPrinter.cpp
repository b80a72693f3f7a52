/*
 * Writes engine events and listing rows to one text stream, either as one compact JSON object per
 * line or as a readable line, depending on the style fixed when the printer is built. plain turns
 * a JSON value into text for the readable form. Both methods flush after every line so a reader on
 * a pipe sees it at once.
 */
#include "EventPrinter.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

namespace vantrel::cli {
namespace {

// Integral doubles print without decimals, so 3.0 gives "3" and 2.5 gives "2.500000"; a null or
// undefined value gives an empty string through toString.
QString plain(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == static_cast<qint64>(d) ? QString::number(static_cast<qint64>(d))
                                           : QString::number(d, 'f', 6);
    }
    if (v.isBool()) {
        return v.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    }
    if (v.isArray() || v.isObject()) {
        return QString::fromUtf8(
            QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact));
    }
    return v.toString();
}

} // namespace

void EventPrinter::event(const QString& name, QJsonObject fields) {
    if (style_ == Style::Json) {
        // insert replaces any caller field already named event or time.
        fields.insert(QStringLiteral("event"), name);
        fields.insert(QStringLiteral("time"),
                      QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        out_ << QJsonDocument(fields).toJson(QJsonDocument::Compact) << '\n';
    } else {
        out_ << QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")) << ' '
             << name;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            out_ << ' ' << it.key() << '=' << plain(it.value());
        }
        out_ << '\n';
    }
    out_.flush();
}

void EventPrinter::row(const QJsonObject& fields, const QStringList& textColumns) {
    if (style_ == Style::Json) {
        out_ << QJsonDocument(fields).toJson(QJsonDocument::Compact) << '\n';
    } else {
        QStringList cells;
        for (const QString& column : textColumns) {
            // A column missing from fields prints as an empty cell, so every row keeps the same
            // number of tabs.
            cells << plain(fields.value(column));
        }
        out_ << cells.join(QLatin1Char('\t')) << '\n';
    }
    out_.flush();
}

} // namespace vantrel::cli

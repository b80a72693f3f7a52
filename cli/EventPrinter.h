// Prints what the engine reports, one JSON object per line (or a readable line
// with --text), for scripts and monitoring.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextStream>

#include <functional>

namespace vantrel::cli {

class EventPrinter {
public:
    enum class Style { Json, Text };

    EventPrinter(QTextStream& out, Style style) : out_(out), style_(style) {}

    // Prints {"event": name, ...fields}.
    void event(const QString& name, QJsonObject fields = {});
    // Prints one row of a listing.
    void row(const QJsonObject& fields, const QStringList& textColumns);

private:
    QTextStream& out_;
    Style style_;
};

} // namespace vantrel::cli

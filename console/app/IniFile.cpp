#include "app/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <optional>
#include <vector>

namespace vantrel {
namespace {

const QByteArray kUtf8Bom("\xEF\xBB\xBF", 3);

// Read-modify-write must not interleave between threads of this process.
QMutex& writeMutex() {
    static QMutex mutex;
    return mutex;
}

struct Line {
    QByteArray text; // without the line end
    QByteArray end;  // "\r\n", "\n" or empty for a last line without one
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;  // section or key name, trimmed
    QString value; // key value, trimmed
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView trimmed(QStringView s) {
    while (!s.isEmpty() && isBlank(s.front()))
        s = s.mid(1);
    while (!s.isEmpty() && isBlank(s.back()))
        s.chop(1);
    return s;
}

ParsedLine parse(const QByteArray& raw) {
    ParsedLine out;
    const QString text = QString::fromUtf8(raw);
    const QStringView line = trimmed(text);
    if (line.isEmpty() || line.front() == u';' || line.front() == u'#')
        return out;
    if (line.front() == u'[') {
        const qsizetype close = line.indexOf(u']');
        out.kind = LineKind::Section;
        out.name = trimmed(line.mid(1, close < 0 ? -1 : close - 1)).toString();
        return out;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0)
        return out;
    out.kind = LineKind::Key;
    out.name = trimmed(line.left(eq)).toString();
    out.value = trimmed(line.mid(eq + 1)).toString();
    return out;
}

// The file's bytes as UTF-8 without a byte-order mark; nullopt when it cannot
// be read. A missing file is empty.
std::optional<QByteArray> readContent(const QString& path, bool* hadUtf8Bom, QString* error) {
    *hadUtf8Bom = false;
    QFile file(path);
    if (!file.exists())
        return QByteArray();
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > IniFile::kMaxFileSize) {
        *error = QStringLiteral("file is larger than %1 bytes").arg(IniFile::kMaxFileSize);
        return std::nullopt;
    }
    QByteArray bytes = file.read(IniFile::kMaxFileSize + 1);
    if (bytes.size() > IniFile::kMaxFileSize) {
        *error = QStringLiteral("file is larger than %1 bytes").arg(IniFile::kMaxFileSize);
        return std::nullopt;
    }
    if (bytes.startsWith(kUtf8Bom)) {
        *hadUtf8Bom = true;
        bytes.remove(0, kUtf8Bom.size());
    } else if (bytes.startsWith("\xFF\xFE")) {
        // A file written by the Windows console in UTF-16.
        const auto* units = reinterpret_cast<const char16_t*>(bytes.constData() + 2);
        bytes = QString::fromUtf16(units, (bytes.size() - 2) / 2).toUtf8();
    }
    return bytes;
}

std::vector<Line> splitLines(const QByteArray& content) {
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype nl = content.indexOf('\n', pos);
        if (nl < 0) {
            lines.push_back({content.mid(pos), {}});
            break;
        }
        const bool cr = nl > pos && content.at(nl - 1) == '\r';
        lines.push_back({content.mid(pos, nl - pos - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    return lines;
}

bool sameName(const QString& a, QStringView b) {
    return trimmed(b).compare(a, Qt::CaseInsensitive) == 0;
}

bool hasLineBreakOrNul(QStringView s) {
    for (QChar c : s) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    }
    return false;
}

// Cut to the read limit without splitting a surrogate pair.
QString cutToReadLimit(QString value) {
    if (value.size() <= IniFile::kMaxValueLength)
        return value;
    qsizetype n = IniFile::kMaxValueLength;
    if (value.at(n - 1).isHighSurrogate())
        --n;
    value.truncate(n);
    return value;
}

QString unquoted(const QString& value) {
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

bool IniFile::exists() const {
    return QFileInfo(path_).isFile();
}

QString IniFile::value(QStringView section, QStringView key, const QString& defaultValue) const {
    bool bom = false;
    QString error;
    const std::optional<QByteArray> content = readContent(path_, &bom, &error);
    if (!content)
        return defaultValue;
    bool inSection = false;
    bool sectionSeen = false;
    for (const Line& line : splitLines(*content)) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind == LineKind::Section) {
            if (inSection)
                break; // only the first of equal sections counts
            inSection = !sectionSeen && sameName(parsed.name, section);
            sectionSeen = sectionSeen || inSection;
        } else if (inSection && parsed.kind == LineKind::Key && sameName(parsed.name, key)) {
            return cutToReadLimit(unquoted(parsed.value));
        }
    }
    return defaultValue;
}

bool IniFile::setValue(QStringView section, QStringView key, QStringView value) {
    error_.clear();
    const QString sectionName = trimmed(section).toString();
    const QString keyName = trimmed(key).toString();
    if (sectionName.isEmpty() || hasLineBreakOrNul(section) || section.contains(u']')) {
        error_ = QStringLiteral("invalid section name");
        return false;
    }
    if (keyName.isEmpty() || hasLineBreakOrNul(key) || key.contains(u'=') ||
        keyName.front() == u';' || keyName.front() == u'#' || keyName.front() == u'[') {
        error_ = QStringLiteral("invalid key name");
        return false;
    }
    if (hasLineBreakOrNul(value)) {
        error_ = QStringLiteral("a value cannot hold a line break");
        return false;
    }

    QMutexLocker lock(&writeMutex());
    bool bom = false;
    const std::optional<QByteArray> content = readContent(path_, &bom, &error_);
    if (!content)
        return false;
    std::vector<Line> lines = splitLines(*content);
    QByteArray eol = "\n";
    for (const Line& line : lines) {
        if (!line.end.isEmpty()) {
            eol = line.end;
            break;
        }
    }

    // Locate the first matching section and, inside it, the key.
    std::optional<size_t> header;
    std::optional<size_t> keyLine;
    size_t lastEntry = 0; // the header or the last key line of the section
    for (size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parse(lines[i].text);
        if (parsed.kind == LineKind::Section) {
            if (header)
                break;
            if (sameName(parsed.name, sectionName)) {
                header = i;
                lastEntry = i;
            }
        } else if (header && parsed.kind == LineKind::Key) {
            lastEntry = i;
            if (sameName(parsed.name, keyName)) {
                keyLine = i;
                break;
            }
        }
    }

    const QByteArray keyText = keyName.toUtf8();
    const QByteArray entry = keyText + '=' + value.toUtf8();
    if (keyLine) {
        // Keep the spelling of the key as the file has it.
        const ParsedLine parsed = parse(lines[*keyLine].text);
        lines[*keyLine].text = parsed.name.toUtf8() + '=' + value.toUtf8();
    } else {
        if (!lines.empty() && lines.back().end.isEmpty())
            lines.back().end = eol;
        if (header) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry) + 1, {entry, eol});
        } else {
            if (!lines.empty() && !lines.back().text.trimmed().isEmpty())
                lines.push_back({{}, eol});
            lines.push_back({'[' + sectionName.toUtf8() + ']', eol});
            lines.push_back({entry, eol});
        }
    }

    QByteArray out;
    out.reserve(content->size() + entry.size() + 64);
    if (bom)
        out += kUtf8Bom;
    for (const Line& line : lines) {
        out += line.text;
        out += line.end;
    }
    if (out.size() > kMaxFileSize) {
        error_ = QStringLiteral("file would grow beyond %1 bytes").arg(kMaxFileSize);
        return false;
    }

    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        error_ = file.errorString();
        return false;
    }
    if (file.write(out) != out.size() || !file.commit()) {
        error_ = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace vantrel

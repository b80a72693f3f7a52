#include "app/IniFile.h"

#include "app/PrivatePaths.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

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

enum class LineKind { Other, Blank, Section, Key }; // Blank: empty or a comment

struct ParsedLine {
    LineKind kind = LineKind::Other;
    QString name;  // section or key name, trimmed
    QString value; // key value, trimmed
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView trimmed(QStringView s) {
    while (!s.isEmpty() && isBlank(s.front())) {
        s = s.mid(1);
    }
    while (!s.isEmpty() && isBlank(s.back())) {
        s.chop(1);
    }
    return s;
}

// A line's text. QString::fromUtf8 would drop a byte-order mark at the start
// of every line; inside the file one is an ordinary character, and dropping it
// would make the same line read differently once a write puts a mark in front.
QString decodeLine(const QByteArray& raw) {
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return utf8(raw);
}

ParsedLine parse(const QByteArray& raw) {
    ParsedLine out;
    const QString text = decodeLine(raw);
    const QStringView line = trimmed(text);
    if (line.isEmpty() || line.front() == u';' || line.front() == u'#') {
        out.kind = LineKind::Blank;
        return out;
    }
    if (line.front() == u'[') {
        const qsizetype close = line.indexOf(u']');
        out.kind = LineKind::Section;
        out.name = trimmed(line.mid(1, close < 0 ? -1 : close - 1)).toString();
        return out;
    }
    const qsizetype eq = line.indexOf(u'=');
    if (eq <= 0) {
        return out;
    }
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
    if (!file.exists()) {
        return QByteArray();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // Read in pieces up to the limit: the size reported up front means nothing
    // for a device or a file that grows while we read it.
    QByteArray bytes;
    char chunk[16 * 1024];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0) {
            *error = file.errorString();
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (bytes.size() + n > IniFile::kMaxFileSize) {
            *error = QStringLiteral("file is larger than %1 bytes").arg(IniFile::kMaxFileSize);
            return std::nullopt;
        }
        bytes.append(chunk, n);
    }
    if (bytes.startsWith(kUtf8Bom)) {
        *hadUtf8Bom = true;
        bytes.remove(0, kUtf8Bom.size());
    } else if (bytes.startsWith("\xFF\xFE")) {
        // A file written by the Windows console in UTF-16. Decoded unit by unit:
        // QString::fromUtf16 would take a further FEFF or FFFE for a mark of its
        // own (and swap the bytes of the rest for FFFE).
        const qsizetype count = (bytes.size() - 2) / 2;
        QString text(count, Qt::Uninitialized);
        for (qsizetype i = 0; i < count; ++i) {
            text[i] = QChar(qFromLittleEndian<char16_t>(bytes.constData() + 2 + 2 * i));
        }
        bytes = text.toUtf8();
        // Text that itself begins with FEFF gets a mark in front when it is
        // rewritten, so that the character stays text and the file reads the same.
        *hadUtf8Bom = bytes.startsWith(kUtf8Bom);
    }
    return bytes;
}

std::vector<Line> splitLines(const QByteArray& content) {
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype nl = content.indexOf('\n', pos);
        if (nl < 0) {
            // A last line ended by a lone CR reads the same as one ended by
            // CR LF, before a write and after it.
            const bool cr = content.endsWith('\r');
            lines.push_back({content.mid(pos, content.size() - pos - (cr ? 1 : 0)),
                             cr ? QByteArray("\r") : QByteArray()});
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
        if (c == u'\r' || c == u'\n' || c == u'\0') {
            return true;
        }
    }
    return false;
}

// Cut to the read limit without splitting a surrogate pair.
QString cutToReadLimit(QString value) {
    if (value.size() <= IniFile::kMaxValueLength) {
        return value;
    }
    qsizetype n = IniFile::kMaxValueLength;
    if (value.at(n - 1).isHighSurrogate()) {
        --n;
    }
    value.truncate(n);
    return value;
}

QString unquoted(const QString& value) {
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first) {
            return value.mid(1, value.size() - 2);
        }
    }
    return value;
}

// The file as lines, as read at one moment.
struct Document {
    std::vector<Line> lines;
    bool utf8Bom = false;
    bool existed = false;
    bool changed = false;
    qsizetype sourceSize = 0;
};

std::optional<Document> loadDocument(const QString& path, QString* error) {
    Document doc;
    doc.existed = QFileInfo(path).isFile();
    const std::optional<QByteArray> content = readContent(path, &doc.utf8Bom, error);
    if (!content) {
        return std::nullopt;
    }
    doc.lines = splitLines(*content);
    doc.sourceSize = content->size();
    return doc;
}

QList<int> unreadable(const Document& doc) {
    QList<int> numbers;
    bool inSection = false;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const LineKind kind = parse(doc.lines[i].text).kind;
        inSection = inSection || kind == LineKind::Section;
        if (kind == LineKind::Other || (kind == LineKind::Key && !inSection)) {
            numbers.append(static_cast<int>(i) + 1);
        }
    }
    return numbers;
}

QString lookup(const Document& doc, QStringView section, QStringView key,
               const QString& defaultValue) {
    bool inSection = false;
    for (const Line& line : doc.lines) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind == LineKind::Section) {
            if (inSection) {
                break; // only the first of equal sections counts
            }
            inSection = sameName(parsed.name, section);
        } else if (inSection && parsed.kind == LineKind::Key && sameName(parsed.name, key)) {
            return cutToReadLimit(unquoted(parsed.value));
        }
    }
    return defaultValue;
}

bool assign(Document& doc, QStringView section, QStringView key, QStringView value,
            QString* error) {
    const QString sectionName = trimmed(section).toString();
    const QString keyName = trimmed(key).toString();
    if (sectionName.isEmpty() || hasLineBreakOrNul(section) || section.contains(u']')) {
        *error = QStringLiteral("invalid section name");
        return false;
    }
    if (keyName.isEmpty() || hasLineBreakOrNul(key) || key.contains(u'=') ||
        keyName.front() == u';' || keyName.front() == u'#' || keyName.front() == u'[') {
        *error = QStringLiteral("invalid key name");
        return false;
    }
    if (hasLineBreakOrNul(value)) {
        *error = QStringLiteral("a value cannot hold a line break");
        return false;
    }

    std::vector<Line>& lines = doc.lines;
    QByteArray eol = "\n";
    for (const Line& line : lines) {
        if (!line.end.isEmpty() && line.end != "\r") {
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
            if (header) {
                break;
            }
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

    const QByteArray valueText = value.toUtf8();
    if (keyLine) {
        // Keep the spelling of the key as the file has it.
        const QByteArray text = parse(lines[*keyLine].text).name.toUtf8() + '=' + valueText;
        if (text == lines[*keyLine].text) {
            return true;
        }
        lines[*keyLine].text = text;
    } else {
        const QByteArray entry = keyName.toUtf8() + '=' + valueText;
        if (!lines.empty() && lines.back().end.isEmpty()) {
            lines.back().end = eol;
        } else if (!lines.empty() && lines.back().end == "\r") {
            // A lone CR reads as a line end; as CR LF it still does, whatever
            // the text before it ends with ("x=1\r\r" keeps its value "1\r").
            lines.back().end = "\r\n";
        }
        if (header) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastEntry) + 1, {entry, eol});
        } else {
            if (!lines.empty() && !lines.back().text.trimmed().isEmpty()) {
                lines.push_back({{}, eol});
            }
            lines.push_back({'[' + sectionName.toUtf8() + ']', eol});
            lines.push_back({entry, eol});
        }
    }
    doc.changed = true;
    return true;
}

bool save(const Document& doc, const QString& path, QString* error) {
    QByteArray out;
    out.reserve(doc.sourceSize + 256);
    if (doc.utf8Bom) {
        out += kUtf8Bom;
    }
    for (const Line& line : doc.lines) {
        out += line.text;
        out += line.end;
    }
    if (out.size() > IniFile::kMaxFileSize) {
        *error = QStringLiteral("file would grow beyond %1 bytes").arg(IniFile::kMaxFileSize);
        return false;
    }
    const bool created = !QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    // A new file may come to hold the account's password: its owner's only.
    // An existing one keeps the permissions it has.
    if (created) {
        file.setPermissions(kOwnerOnlyFile);
    }
    if (file.write(out) != out.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

bool IniFile::exists() const {
    return QFileInfo(path_).isFile();
}

QString IniFile::value(QStringView section, QStringView key, const QString& defaultValue) const {
    QString error;
    const std::optional<Document> doc = loadDocument(path_, &error);
    return doc ? lookup(*doc, section, key, defaultValue) : defaultValue;
}

QList<int> IniFile::unreadableLines() const {
    QString error;
    const std::optional<Document> doc = loadDocument(path_, &error);
    return doc ? unreadable(*doc) : QList<int>();
}

bool IniFile::setValue(QStringView section, QStringView key, QStringView value) {
    Batch batch(*this);
    return batch.setValue(section, key, value) && batch.commit();
}

struct IniFile::Batch::State {
    QMutexLocker<QMutex> lock{&writeMutex()};
    std::optional<Document> doc;
};

IniFile::Batch::Batch(IniFile& file) : file_(file), state_(std::make_unique<State>()) {
    file_.error_.clear();
    state_->doc = loadDocument(file_.path_, &file_.error_);
}

IniFile::Batch::~Batch() = default;

bool IniFile::Batch::existed() const {
    return state_->doc && state_->doc->existed;
}

QString IniFile::Batch::value(QStringView section, QStringView key,
                              const QString& defaultValue) const {
    return state_->doc ? lookup(*state_->doc, section, key, defaultValue) : defaultValue;
}

QList<int> IniFile::Batch::unreadableLines() const {
    return state_->doc ? unreadable(*state_->doc) : QList<int>();
}

bool IniFile::Batch::setValue(QStringView section, QStringView key, QStringView value) {
    if (!state_->doc) {
        return false; // error_ says why the file could not be read
    }
    file_.error_.clear();
    return assign(*state_->doc, section, key, value, &file_.error_);
}

bool IniFile::Batch::commit() {
    if (!state_->doc) {
        return false;
    }
    if (!state_->doc->changed) {
        return true;
    }
    if (!save(*state_->doc, file_.path_, &file_.error_)) {
        return false;
    }
    state_->doc->changed = false;
    state_->doc->existed = true;
    return true;
}

} // namespace vantrel

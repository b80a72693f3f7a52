// An INI file read and written key by key, the way the Windows private-profile
// calls treat one, so that a Corvane.ini from either side reads the same.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>

namespace vantrel {

// Every call goes to the file: nothing is cached between calls, so two objects
// (or a text editor) on the same path always see each other's writes.
//
// Reading: section and key names match case-insensitively; blanks around names
// and values are ignored; a value enclosed in matching single or double quotes
// loses them; lines starting with ';' or '#' are comments; the first of several
// equal sections or keys wins; a value longer than kMaxValueLength characters is
// cut. A missing file, section or key gives the default.
//
// Writing: only the line of the key changes (or one line is added to its
// section, or the section is added at the end); every other byte of the file
// stays as it was. The new content goes to a temporary file that replaces the
// old one, so a crash never leaves a half-written file. Values, keys and
// sections that would break the line structure are refused. A file that the
// first write creates is readable and writable by its owner only.
//
// The file is UTF-8 (a UTF-8 byte-order mark is kept; a UTF-16LE file with its
// byte-order mark is read, and rewritten as UTF-8 at its first write).
// Thread-safe: writes within the process are serialised.
class IniFile {
public:
    // The longest value that a read returns (a 260-character buffer with its
    // terminating zero).
    static constexpr int kMaxValueLength = 259;
    // Larger files are not read (defaults are returned) and not written.
    static constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;

    explicit IniFile(QString path);

    const QString& path() const { return path_; }
    bool exists() const;

    QString value(QStringView section, QStringView key, const QString& defaultValue = {}) const;

    // The numbers (from 1) of the lines that give no value: neither blank, a
    // comment, a [section] nor a key=value inside a section.
    QList<int> unreadableLines() const;

    // Returns false, with errorString() set, when nothing was written.
    bool setValue(QStringView section, QStringView key, QStringView value);

    QString errorString() const { return error_; }

    // Several reads and writes on one reading of the file, saved by commit() in
    // one replacement. Other writers of the process wait until the batch ends.
    class Batch {
    public:
        explicit Batch(IniFile& file);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        bool existed() const; // the file was there when the batch began
        QString value(QStringView section, QStringView key, const QString& defaultValue = {}) const;
        QList<int> unreadableLines() const;
        bool setValue(QStringView section, QStringView key, QStringView value);
        // Writes the file when something changed; false when that failed.
        bool commit();

    private:
        struct State;
        IniFile& file_;
        std::unique_ptr<State> state_;
    };

private:
    QString path_;
    QString error_;
};

} // namespace vantrel

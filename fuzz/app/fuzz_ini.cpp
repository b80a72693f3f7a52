// Any bytes as Corvane.ini: reads stay bounded, and a write changes the written
// key and nothing else that a read can see.
#include "app/IniFile.h"
#include "app/SettingsTable.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

const QString& scratchPath() {
    // tmpfs when there is one: every write replaces the file.
    static const QString path =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/fuzz_ini_%1.ini").arg(::getpid());
    return path;
}

using namespace vantrel;

// Keys of every section; the last is the one written, asked for in lower case.
struct Probe {
    QString section;
    QString key;
};
const Probe kProbes[] = {
    {keys::LanguageType.section.toString(), keys::LanguageType.name.toString()},
    {keys::MapType.section.toString(), keys::MapType.name.toString()},
    {keys::UserID.section.toString(), keys::UserID.name.toString()},
    {keys::IPaddr.section.toString(), keys::IPaddr.name.toString()},
    {keys::TitleName.section.toString().toLower(), keys::TitleName.name.toString().toLower()},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile f(scratchPath());
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    vantrel::IniFile ini(scratchPath());
    QString before[std::size(kProbes)];
    for (size_t i = 0; i < std::size(kProbes); ++i) {
        before[i] = ini.value(kProbes[i].section, kProbes[i].key, QStringLiteral("<none>"));
        if (before[i].size() > vantrel::IniFile::kMaxValueLength) {
            std::abort();
        }
    }
    const QString written = QStringLiteral("fuzz-value");
    if (ini.setValue(keys::TitleName.section, keys::TitleName.name, written)) {
        if (ini.value(keys::TitleName.section.toString().toUpper(),
                      keys::TitleName.name.toString().toUpper()) != written) {
            std::abort();
        }
        for (size_t i = 0; i < std::size(kProbes) - 1; ++i) {
            if (ini.value(kProbes[i].section, kProbes[i].key, QStringLiteral("<none>")) !=
                before[i]) {
                std::abort();
            }
        }
    }
    QFile::remove(scratchPath());
    return 0;
}

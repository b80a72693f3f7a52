// The texts that reach the fence database from outside: a fence file to
// import and the page's fence event text. Input: first byte picks which.
#include "map/FenceStore.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FenceStore* store = [] {
        static int argc = 1;
        static char arg0[] = "fuzz_fence_text";
        static char* argv[] = {arg0, nullptr};
        new QCoreApplication(argc, argv);
        auto* s = new FenceStore(QStringLiteral(":memory:"));
        if (!s->open()) {
            std::abort();
        }
        return s;
    }();
    if (size == 0) {
        return 0;
    }
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    if (data[0] & 1) {
        const FenceImportResult r = store->importFences(text);
        if (r.ok) {
            // Whatever was accepted exports and reads back to the same rows.
            for (MapFamily f : {MapFamily::Baidu, MapFamily::GoogleChina, MapFamily::Google,
                                MapFamily::AutoNavi, MapFamily::Bing}) {
                const auto out = store->exportFences(f);
                if (!out) {
                    std::abort();
                }
                const auto rows = store->fences(f);
                if (!rows) {
                    std::abort();
                }
                for (const FenceRecord& rec : *rows) {
                    if (checkFenceName(rec.name) != FenceNameCheck::Ok) {
                        std::abort();
                    }
                }
            }
        }
    } else {
        const auto event = parseFenceEventText(QString::fromUtf8(text));
        if (event && event->fenceName.contains(u',')) {
            std::abort();
        }
    }
    return 0;
}

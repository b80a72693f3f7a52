/*
 * Builds a table of UTF-8 texts from the X-macro list in enum order and looks a text up by id and
 * language, falling back to English where the entry is null.
 */
#include "controls/UiTexts.h"

namespace vantrel {
namespace {

struct Row {
    const char* texts[4]; // indexed by Language
};

constexpr Row kRows[] = {
#define X(id, zhCN, en, tr, zhTW) {{zhCN, en, tr, zhTW}},
#include "controls/UiTexts.inc"
#undef X
};

} // namespace

QString uiText(UiText id, Language language) {
    const auto index = static_cast<std::size_t>(id);
    if (index >= std::size(kRows)) {
        return {};
    }
    const char* chosen = kRows[index].texts[static_cast<int>(language)];
    if (chosen == nullptr) {
        chosen = kRows[index].texts[static_cast<int>(Language::English)];
    }
    return QString::fromUtf8(chosen);
}

} // namespace vantrel

/*
 * Builds a table of message texts from the rows of MessageTable.inc, one row per MessageId in the
 * same order, each holding the id's name and four texts ordered by Language. text() indexes the
 * table by id and language and falls back to the English column where a text is null.
 * languageFromCode and languageCode convert between Language and the LanguageType codes stored in
 * the settings file.
 */
#include "app/Messages.h"

#include <array>

namespace vantrel {
namespace {

struct Row {
    const char* name;
    std::array<const char*, 4> texts; // indexed by Language
};

// The column order of the table is the order of the LanguageType codes.
constexpr Row kRows[] = {
#define X(id, zhCN, en, tr, zhTW) {#id, {zhCN, en, tr, zhTW}},
#include "app/MessageTable.inc"
#undef X
};
// MessageId and kRows come from the same include, so a row's position equals its id's value;
// text() and messageName() depend on that when they index by id.
static_assert(std::size(kRows) == kMessageCount);

} // namespace

Language languageFromCode(const QString& languageType) {
    // Only the exact texts "1", "2" and "3" are matched; " 1", "01" and "" all give Simplified
    // Chinese.
    if (languageType == u"1") {
        return Language::English;
    }
    if (languageType == u"2") {
        return Language::Turkish;
    }
    if (languageType == u"3") {
        return Language::TraditionalChinese;
    }
    return Language::SimplifiedChinese;
}

QString languageCode(Language language) {
    return QString::number(static_cast<int>(language));
}

QString text(MessageId id, Language language) {
    const auto index = static_cast<size_t>(id);
    // An id outside the table gives an empty string instead of reading past its end.
    if (index >= std::size(kRows)) {
        return {};
    }
    const Row& row = kRows[index];
    const auto lang = static_cast<size_t>(language);
    // A Language value outside 0..3 or a null entry in the row uses the English column.
    const char* chosen = lang < row.texts.size() ? row.texts[lang] : nullptr;
    if (chosen == nullptr) {
        chosen = row.texts[static_cast<size_t>(Language::English)];
    }
    return QString::fromUtf8(chosen);
}

QString text(MessageId id, const QString& languageType) {
    return text(id, languageFromCode(languageType));
}

const char* messageName(MessageId id) {
    const auto index = static_cast<size_t>(id);
    return index < std::size(kRows) ? kRows[index].name : "";
}

} // namespace vantrel

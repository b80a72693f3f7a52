// The texts that the console shows (messages, titles, labels, status texts), in
// the four UI languages, looked up by id.
#pragma once

#include <QString>

namespace vantrel {

// The UI language; the numbers are the values of LanguageType.
enum class Language {
    SimplifiedChinese = 0,
    English = 1,
    Turkish = 2,
    TraditionalChinese = 3,
};

// "1" English, "2" Turkish, "3" Traditional Chinese, anything else Simplified
// Chinese.
Language languageFromCode(const QString& languageType);
QString languageCode(Language language);

enum class MessageId {
#define X(id, zhCN, en, tr, zhTW) id,
#include "app/MessageTable.inc"
#undef X
};

inline constexpr int kMessageCount = 0
#define X(id, zhCN, en, tr, zhTW) +1
#include "app/MessageTable.inc"
#undef X
    ;

// The text in that language, or the English text where the language has none of
// its own. Texts with printf conversions (%s, %d, %.2f) are templates: format
// them with QString::asprintf, passing %s arguments as UTF-8.
QString text(MessageId id, Language language);
QString text(MessageId id, const QString& languageType);

// The id's name as written in the table, for diagnostics.
const char* messageName(MessageId id);

// English and Turkish texts appear in a task-modal, top-most warning box with
// this caption and no owner; Chinese texts in the owning window's plain box.
inline constexpr const char* kMessageBoxCaption = "Vantrel";
inline bool usesWarningBox(Language language) {
    return language == Language::English || language == Language::Turkish;
}

} // namespace vantrel

// Labels, titles and button texts of the desktop windows in the four UI
// languages (messages are app/Messages.h).
#pragma once

#include "app/Messages.h"

#include <QString>

namespace vantrel {

enum class UiText {
#define X(id, zhCN, en, tr, zhTW) id,
#include "controls/UiTexts.inc"
#undef X
};

inline constexpr int kUiTextCount = 0
#define X(id, zhCN, en, tr, zhTW) +1
#include "controls/UiTexts.inc"
#undef X
    ;

// The text in that language, or the English text where it has none.
QString uiText(UiText id, Language language);

} // namespace vantrel

// The desk's look as the settings ask: the font size (a desk read from a
// distance) and the dark theme for night shifts, applied to the whole
// application so every window follows.
#pragma once

#include "app/SettingsTable.h"

namespace vantrel {

// The sizes the settings offer; 0 keeps the system's.
inline constexpr int kMinFontSize_pt = 8;
inline constexpr int kMaxFontSize_pt = 32;

// The first call remembers the system's font, palette and style, so that
// turning an option off brings the system's look back. A font size outside the
// offered range counts as 0.
void applyDeskAppearance(const SettingsValues& values);

} // namespace vantrel

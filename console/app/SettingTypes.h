// The choices of the configuration that are not numbers, as the rest of the
// console uses them; only the settings table turns them into the file's texts.
// Header-only, so that the voice and map code can take them without linking
// the application shell.
#pragma once

namespace vantrel {

// The map provider the pages draw with (MapType: "1".."4", anything else the
// Baidu map "0").
enum class MapFamily {
    Baidu = 0,
    GoogleChina = 1,
    Google = 2,
    AutoNavi = 3,
    Bing = 4,
};

// The format of recording files (RecordType: "1" EVRC frames, anything else WAV).
enum class RecordFormat { Evr, Wav };

} // namespace vantrel

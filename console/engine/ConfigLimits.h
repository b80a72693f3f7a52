// The numbers of the configuration: the range each must lie in and the value
// that replaces one outside it. The settings table (console/app) reads, writes
// and checks the file by them, and EngineConfig::sanitized() holds what its
// caller filled in to the same ranges.
#pragma once

#include <climits>

namespace vantrel {

struct NumberLimits {
    int min = INT_MIN;
    int max = INT_MAX;
    int fallback = 0;

    constexpr bool contains(int value) const { return value >= min && value <= max; }
    constexpr int held(int value) const { return contains(value) ? value : fallback; }
};

namespace limits {

// Login dialog (section NetworkSetup).
inline constexpr NumberLimits LoginTimeOut_s{1, 10, 3};
inline constexpr NumberLimits LoginInterval_ms{100, 5000, 200};

// The loader keeps whatever number the file holds; the dialogs refuse one
// below these minimums. Smaller periods would make the no-recording watchdog
// or the group refresh fire continuously, so the timers hold what they are
// given to the same minimums.
inline constexpr NumberLimits NoRecInterval_min{INT_MIN, INT_MAX, 30};
inline constexpr NumberLimits NoRecIntervalEntry_min{2, INT_MAX, 30};
inline constexpr NumberLimits RefreshGroupInterval_s{INT_MIN, INT_MAX, 30};
inline constexpr NumberLimits RefreshGroupIntervalEntry_s{20, INT_MAX, 30};

// The loader keeps any number of days (0 keeps every recording); the dialog
// takes 30..365.
inline constexpr NumberLimits AutoDelRecInterval_days{INT_MIN, INT_MAX, 365};
inline constexpr NumberLimits AutoDelRecIntervalEntry_days{30, 365, 365};

inline constexpr NumberLimits ParaIsolatedPoint{INT_MIN, INT_MAX, 10};

// The loader keeps any offset; the dialog offers -11..12 and holds a value
// beyond them to the nearest.
inline constexpr NumberLimits TimeZone_h{INT_MIN, INT_MAX, 8};
inline constexpr NumberLimits TimeZoneChoice_h{-11, 12, 8};

} // namespace limits
} // namespace vantrel

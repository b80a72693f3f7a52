// Exit codes of vantrel-cli.
#pragma once

namespace vantrel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1; // a file could not be read or written
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLogin = 3; // login refused or timed out
inline constexpr int kExitNetwork = 4;
// The incident journal refused: no such incident, already acknowledged or closed.
inline constexpr int kExitRefused = 5;

} // namespace vantrel::cli

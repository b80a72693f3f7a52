// Writes a crash report on a fatal signal: "%04d%02d%02d_%02d%02d%02d.dmp" in
// the current folder with the signal, the faulting address and the stack of
// the faulting thread, then prints where it is and ends the process.
#pragma once

#include <ctime>
#include <string>

namespace vantrel {

// The report's file name for a local time.
std::string crashFileName(const std::tm& local);

// Installs (true) or removes (false) the handler for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT.
void installCrashHandler(bool install);

// The text printed after a crash, in the configured language; set at start-up
// (a signal handler cannot look it up).
void setCrashMessage(const std::string& utf8Template);

// Where the handler leaves the report's full path after a crash, so that the
// next start can tell the operator (empty: nowhere). Set at start-up.
void setCrashNoticeFile(const std::string& path);

// The report path that a crashed run left in the notice file, and removes the
// notice; empty when the last run did not crash.
std::string takeCrashNotice(const std::string& noticeFile);

} // namespace vantrel

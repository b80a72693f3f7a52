/*
 * Leaves a report behind when a fatal signal strikes and lets the next start find it. Everything
 * the handler uses is prepared beforehand: setCrashMessage and setCrashNoticeFile fill fixed
 * global buffers, and installCrashHandler loads the unwinder and time zone before routing the five
 * signals in kSignals to onFatalSignal. The handler writes a time-stamped .dmp file in the working
 * directory, stores its path in the notice file, prints the message on stderr and re-raises the
 * signal. takeCrashNotice later reads and deletes that notice.
 */
#include "desktop/CrashHandler.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace vantrel {
namespace {

// Filled before any crash; the handler only reads it.
std::array<char, 512> g_message{"I'm so sorry, but the program crashed.\r\ndump file : %s"};
std::array<char, 4096> g_noticeFile{};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Repeats write() until every byte is out, because one call may write only part of the text; a
// zero or failed write ends the loop silently, since a handler has nowhere to report it.
void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void writeText(int fd, const char* text) {
    writeAll(fd, text, std::strlen(text));
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "segmentation fault";
    case SIGBUS:
        return "bus error";
    case SIGFPE:
        return "arithmetic exception";
    case SIGILL:
        return "illegal instruction";
    case SIGABRT:
        return "aborted";
    default:
        return "fatal signal";
    }
}

void onFatalSignal(int sig, siginfo_t* info, void*) {
    // The crash may have struck inside a lock that the report needs (the
    // allocator's, the time zone's): never let the report keep a crashed
    // console from ending.
    ::alarm(5);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char cwd[4096] = ".";
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        std::strcpy(cwd, ".");
    }
    // Room for the longest working directory plus the fixed-width time-stamped name.
    char path[sizeof cwd + 128];
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1; the name has the same
    // form that crashFileName builds.
    std::snprintf(path, sizeof path, "%s/%04d%02d%02d_%02d%02d%02d.dmp", cwd, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        char facts[256];
        std::snprintf(facts, sizeof facts, "signal %d (%s)\naddress %p\npid %d\nstack:\n", sig,
                      signalName(sig), info != nullptr ? info->si_addr : nullptr,
                      static_cast<int>(::getpid()));
        writeText(fd, facts);
        void* frames[64];
        const int depth = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, depth, fd);
        ::close(fd);
    }
    // An empty notice path leaves no notice; setCrashNoticeFile sets it that way when it is given
    // a path too long to store.
    if (g_noticeFile[0] != '\0') {
        const int notice = ::open(g_noticeFile.data(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (notice >= 0) {
            writeText(notice, path);
            ::close(notice);
        }
    }
    // 5000 bytes hold the template of at most 511 characters with a path of at most 4223 put in.
    char message[5000];
    std::snprintf(message, sizeof message, g_message.data(), path);
    writeText(STDERR_FILENO, message);
    writeText(STDERR_FILENO, "\n");
    // End with the signal's own default action (core dump policy stays the system's).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

std::string crashFileName(const std::tm& local) {
    char name[96];
    std::snprintf(name, sizeof name, "%04d%02d%02d_%02d%02d%02d.dmp", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

// A '%' not followed by 's' is doubled so that snprintf prints it literally: "50% done: %s"
// becomes "50%% done: %s". The result is cut to fit the 512-byte buffer.
void setCrashMessage(const std::string& utf8Template) {
    // Only one %s may reach snprintf in the handler.
    std::string safe;
    for (size_t i = 0; i < utf8Template.size(); ++i) {
        if (utf8Template[i] == '%' &&
            (i + 1 >= utf8Template.size() || utf8Template[i + 1] != 's')) {
            safe += "%%";
        } else {
            safe += utf8Template[i];
        }
    }
    std::snprintf(g_message.data(), g_message.size(), "%s", safe.c_str());
}

void setCrashNoticeFile(const std::string& path) {
    // A path that would not fit whole clears the notice rather than leaving a truncated one.
    if (path.size() >= g_noticeFile.size()) {
        g_noticeFile[0] = '\0';
        return;
    }
    std::snprintf(g_noticeFile.data(), g_noticeFile.size(), "%s", path.c_str());
}

std::string takeCrashNotice(const std::string& noticeFile) {
    std::string reportPath;
    if (noticeFile.empty()) {
        return reportPath;
    }
    if (std::FILE* f = std::fopen(noticeFile.c_str(), "rb")) {
        char buffer[4096];
        // Only the first 4096 bytes are read. The notice is removed after reading, so one crash is
        // announced once.
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        reportPath.assign(buffer, n);
        std::remove(noticeFile.c_str());
    }
    return reportPath;
}

void installCrashHandler(bool install) {
    struct sigaction sa {};
    if (install) {
        // The first backtrace loads the unwinder and allocates; do it now, not
        // in the handler.
        void* frame[1];
        ::backtrace(frame, 1);
        tzset();
        sa.sa_sigaction = onFatalSignal;
        // SA_RESETHAND restores the default action as the handler starts, so a second fault inside
        // it ends the process instead of re-entering the handler.
        sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) {
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace vantrel

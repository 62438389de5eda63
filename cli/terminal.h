// The terminal: the signals that stop a run, the password prompt, names
// made safe to print, and the progress line.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "options.h"
#include "zabalko/progress.h"
#include "zabalko/zabalko.h"

namespace zcli {

namespace fs = std::filesystem;

// Ctrl-C and SIGTERM are taken by a thread of their own (sigwait), which
// may call the component: Stop is safe from any thread, a signal handler
// could not call it.
extern std::atomic<bool> gStopRequested;
extern std::atomic<TZabalko*> gComponent;
// Set while nothing of the command is on disk to leave half-written: from
// the start (options, a -T list or a password read from standard input or a
// terminal, the walk of the folders to pack) until the component's run
// begins, and while a listing or content is printed. A stop then ends the
// program at once, even in a read that waits for input that never comes or
// a write that waits for a reader that does not read (a pager at its prompt).
extern std::atomic<bool> gEndAtOnce;
// While the password prompt has echo off: the terminal state to restore.
extern std::mutex gPromptMutex;
extern std::optional<termios> gPromptSaved;

// One line from the terminal with echo off, after `prompt`.
// The terminal is standard input when it is one; else, with
// `processTerminal`, the process's terminal (/dev/tty), as when the archive
// comes on standard input; else nothing.
std::optional<std::string> AskHidden(const char* prompt, bool processTerminal = false);
// The password as the options say: a line of standard input, or asked on
// the terminal; nothing when there is none to read.
std::optional<std::string> ReadPassword(const Options& o);

// What a terminal would act on, escaped (see Escaped in terminal.cpp).
std::string Printable(const std::string& s);
// A JSON string, quotes included.
std::string JsonString(const std::string& s);

// Blocks SIGINT and SIGTERM in every thread (call it before any thread
// starts) and takes them on a thread of their own: at the password prompt
// a signal restores the terminal and ends the program; elsewhere it stops
// whatever the component is doing.
void InstallStopSignals();
// The reason (errno) the first write to standard output failed; 0 while
// none has.
extern int gOutputError;
// Makes std::cout write to standard output through a buffer of this
// program's, which notes a failure in gOutputError.
void UseCheckedOutput();
// Waits until `fd` is ready for `events` (POLLIN or POLLOUT), or for a stop:
// false when a stop came first, which the component has been told of. A run
// blocked on a pipe, a terminal or a device that never moves still ends.
bool AwaitReady(int fd, short events);
// Pumps the component's hand-overs until `done`, passing a stop on.
void Pump(TZabalko& z, const std::function<bool()>& done);

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : FEnabled(enabled), FStart(std::chrono::steady_clock::now()) {}
    ~ProgressLine() { Clear(); }

    // The run's share by bytes and entries together (a run of empty files
    // moves too), with the rate and the time left of the last few seconds.
    void Show(const std::string& file, std::int64_t done, std::int64_t total, TEntryProgress entries)
    {
        if (!FEnabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        const double share = RunShare(done, total, entries);
        if (now - FLast < std::chrono::milliseconds(100) && share < 1.0)
            return;
        FLast = now;
        FRecent.Add(std::chrono::duration<double>(now - FStart).count(), share, done);
        // One decimal that reads 100.0 only at the end.
        const double percent = std::floor(share * 1000.0) / 10.0;
        char tail[96];
        const std::optional<double> left = FRecent.SecondsLeft();
        if (left && share < 1.0) {
            const auto seconds = static_cast<long>(*left + 0.5);
            std::snprintf(tail, sizeof tail, " %5.1f%%  %7.1f MB/s  %ld:%02ld left", percent,
                          FRecent.BytesPerSecond() / 1e6, seconds / 60, seconds % 60);
        } else {
            std::snprintf(tail, sizeof tail, " %5.1f%%  %7.1f MB/s", percent, FRecent.BytesPerSecond() / 1e6);
        }
        std::string name = Printable(fs::path(file).filename().string());
        if (name.size() > 40)
            name = "..." + name.substr(name.size() - 37);
        std::fprintf(stderr, "\r\033[K%s%s", name.c_str(), tail);
        std::fflush(stderr);
        FShown = true;
    }
    bool Enabled() const { return FEnabled; }
    void Clear()
    {
        if (FShown)
            std::fprintf(stderr, "\r\033[K");
        FShown = false;
    }

private:
    bool FEnabled;
    bool FShown = false;
    std::chrono::steady_clock::time_point FStart;
    std::chrono::steady_clock::time_point FLast {};
    TRecentRate FRecent;
};

}  // namespace zcli

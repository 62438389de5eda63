#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <thread>

namespace zcli {

// Ctrl-C and SIGTERM are taken by a thread of their own (sigwait), which
// may call the component: Stop is safe from any thread, a signal handler
// could not call it.
std::atomic<bool> gStopRequested{false};
std::atomic<TZabalko*> gComponent{nullptr};
// Set while nothing of the command is on disk to leave half-written: from
// the start (options, a -T list or a password read from standard input or a
// terminal, the walk of the folders to pack) until the component's run
// begins, and while a listing or content is printed. A stop then ends the
// program at once, even in a read that waits for input that never comes or
// a write that waits for a reader that does not read (a pager at its prompt).
std::atomic<bool> gEndAtOnce{true};
// While the password prompt has echo off: the terminal state to restore.
std::mutex gPromptMutex;
std::optional<termios> gPromptSaved;
int gPromptFd = -1;  // the terminal that gPromptSaved is of

std::optional<std::string> AskHidden(const char* prompt, bool processTerminal)
{
    int fd = STDIN_FILENO;
    int own = -1;
    if (!::isatty(STDIN_FILENO)) {
        if (!processTerminal)
            return std::nullopt;
        own = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (own < 0)
            return std::nullopt;
        fd = own;
    }
    termios saved {};
    ::tcgetattr(fd, &saved);
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    {
        std::lock_guard lock(gPromptMutex);
        gPromptSaved = saved;
        gPromptFd = fd;
        ::tcsetattr(fd, TCSAFLUSH, &silent);
    }
    // Echo is off before the prompt shows, as getpass does: nothing typed
    // after the prompt appears can be echoed.
    std::cerr << prompt << std::flush;
    std::string line;
    bool ok = false;
    if (own < 0) {
        ok = static_cast<bool>(std::getline(std::cin, line));
    } else {
        char c = 0;
        ssize_t n = 0;
        while ((n = ::read(fd, &c, 1)) == 1 && c != '\n')
            line += c;
        ok = n == 1 || !line.empty();
    }
    {
        std::lock_guard lock(gPromptMutex);
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        gPromptSaved.reset();
        gPromptFd = -1;
    }
    if (own >= 0)
        ::close(own);
    std::cerr << "\n";
    return ok ? std::optional(line) : std::nullopt;
}

std::optional<std::string> ReadPassword(const Options& o)
{
    std::string line;
    if (o.passwordFromStdin) {
        if (!std::getline(std::cin, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // An archive on standard input leaves the terminal to ask on.
    const bool archiveOnInput = !o.args.empty() && o.args[0] == "-" && o.command != "pack";
    return AskHidden("Password: ", archiveOnInput);
}

// --- Names on a terminal -------------------------------------------------------------

// Escapes what a terminal would act on: the C0 controls, DEL and the C1
// controls (U+0080..U+009F, which some terminals take as escape sequences),
// written as JSON writes them. With `json` also the quote and the backslash.
std::string Escaped(const std::string& s, bool json)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) <= 0x9F;
        if (json && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || c1) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c1 ? static_cast<unsigned char>(s[++i]) : c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Printable(const std::string& s)
{
    return Escaped(s, false);
}

std::string JsonString(const std::string& s)
{
    // Appended piece by piece: GCC 12 warns of an overlap that cannot be
    // (-Wrestrict) for a literal + string + literal at -O3.
    std::string out = "\"";
    out += Escaped(s, true);
    out += '"';
    return out;
}

namespace {

// Readable from the first stop on: what a wait on a pipe watches beside it.
int gStopWake[2] = {-1, -1};

}  // namespace

int gOutputError = 0;

namespace {

// std::cout's buffer: written to the descriptor by this program, so that a
// failure's reason is its own to tell (stdio keeps only that there was one).
class TOutputBuffer : public std::streambuf {
public:
    TOutputBuffer() { setp(FBuffer, FBuffer + sizeof FBuffer); }

protected:
    int_type overflow(int_type c) override
    {
        if (sync() != 0)
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        const char* at = pbase();
        while (at < pptr()) {
            const ssize_t n = ::write(STDOUT_FILENO, at, static_cast<std::size_t>(pptr() - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (gOutputError == 0)
                    gOutputError = n < 0 ? errno : EIO;
                break;
            }
            at += n;
        }
        // What could not be written is dropped: the command has failed.
        setp(FBuffer, FBuffer + sizeof FBuffer);
        return gOutputError == 0 ? 0 : -1;
    }

private:
    char FBuffer[1 << 16];
};

}  // namespace

void UseCheckedOutput()
{
    static TOutputBuffer buffer;
    std::cout.rdbuf(&buffer);
}

bool AwaitReady(int fd, short events)
{
    pollfd watched[2] = {{fd, events, 0}, {gStopWake[0], POLLIN, 0}};
    for (;;) {
        if (::poll(watched, gStopWake[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return true;  // the read or write itself tells what is wrong
        }
        if (watched[1].revents != 0) {
            // The stop may have come before the run was started, and found
            // nothing to stop then.
            if (TZabalko* z = gComponent.load())
                z->Stop();
            return false;
        }
        if (watched[0].revents != 0)
            return true;
    }
}

void InstallStopSignals()
{
    if (::pipe2(gStopWake, O_CLOEXEC) != 0)
        gStopWake[0] = gStopWake[1] = -1;
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, SIGINT);
    ::sigaddset(&set, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0)
                continue;
            {
                std::lock_guard lock(gPromptMutex);
                if (gPromptSaved) {
                    ::tcsetattr(gPromptFd, TCSAFLUSH, &*gPromptSaved);
                    ::write(STDERR_FILENO, "\n", 1);
                    ::_exit(kStopped);
                }
            }
            if (gEndAtOnce.load()) {
                static constexpr char kStoppedText[] = "zabalko: stopped\n";
                ::write(STDERR_FILENO, kStoppedText, sizeof kStoppedText - 1);
                ::_exit(kStopped);
            }
            gStopRequested.store(true);
            if (TZabalko* z = gComponent.load())
                z->Stop();
            // Wakes a run that waits on a pipe (it stays readable).
            if (gStopWake[1] >= 0)
                ::write(gStopWake[1], "!", 1);
        }
    }).detach();
}

// Pumps the component's hand-overs until `done`. A stop request is passed
// on first and at every turn: one that came before the run had been started
// found nothing to stop.
void Pump(TZabalko& z, const std::function<bool()>& done)
{
    for (;;) {
        if (gStopRequested.load())
            z.Stop();
        if (done())
            return;
        CheckSynchronize(50);
    }
}

}  // namespace zcli

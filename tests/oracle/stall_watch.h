// A wait for the component that fails on a hang, not on a slow machine: it
// gives up only when the process has done no work for a long while (no CPU
// time spent by any thread but the waiting one), however long the whole
// wait has lasted. A worker that writes to a slow disk still spends CPU time
// in its system calls; one that deadlocked spends none.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace ztest {

class StallWatch {
public:
    explicit StallWatch(std::chrono::seconds patience = std::chrono::seconds(120))
        : FPatience(patience), FSince(std::chrono::steady_clock::now()), FLooked(FSince)
    {
    }

    // True once no work has been done for the whole patience. The threads'
    // times are read at most once a second: waits call this at every event,
    // and a stall is a matter of minutes.
    bool Stalled()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now - FLooked < std::chrono::seconds(1))
            return false;
        FLooked = now;
        const std::uint64_t work = Work();
        if (work != FLastWork) {
            FLastWork = work;
            FSince = now;
        }
        return now - FSince > FPatience;
    }

private:
    // Clock ticks of CPU time of the threads other than the calling one,
    // from /proc (the process's total would count the caller's own polling).
    static std::uint64_t Work()
    {
        const std::string self = std::to_string(::gettid());
        std::uint64_t ticks = 0;
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            if (task.path().filename() == self)
                continue;
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The fields after the name, which ends at the last ")": state is
            // the 1st, utime the 12th and stime the 13th.
            std::istringstream fields(line.substr(line.rfind(')') + 1));
            std::string field;
            for (int i = 1; i <= 13 && fields >> field; ++i)
                if (i >= 12)
                    ticks += std::stoull(field);
        }
        return ticks;
    }

    std::chrono::seconds FPatience;
    std::uint64_t FLastWork = 0;
    std::chrono::steady_clock::time_point FSince;   // since when no work was seen
    std::chrono::steady_clock::time_point FLooked;  // when the work was last read
};

}  // namespace ztest

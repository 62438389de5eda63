// Threads: their names and priorities.
#include "platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zabalko::platform {

// --- Threads --------------------------------------------------------------------

void NameCurrentThread(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
}

// Linux takes at most 15 bytes of name; a longer one is refused, and the thread keeps its old
// name.
void NameThread(std::thread& thread, const char* name)
{
    ::pthread_setname_np(thread.native_handle(), name);
}

// Linux keeps a nice value per thread, so the kernel's thread id confines the change to the
// caller. Failures are ignored.
void SetCurrentThreadPriority(int level)
{
    // tpNormal keeps the ordinary nice 0; the levels around it keep their order.
    static const int kNice[] = {0, 10, 5, 0, -2, -5, -10};
    if (level < tpIdle || level > tpTimeCritical)
        return;
    // Both policies used here accept only a static priority of 0.
    sched_param param {};
    if (level == tpIdle) {
        ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
        // Idle leaves the nice value as it was.
        return;
    }
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &param);
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kNice[level]);
}

}  // namespace zabalko::platform

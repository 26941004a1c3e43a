#pragma once

#include <cstdio>
#include <unistd.h>

// The time the calling thread has waited on a run queue, ns, read from its schedstat file
// (fd: /proc/thread-self/schedstat, opened by that thread); -1 when the kernel does not
// tell. The timing shim inside the agent and the benchmark's own timed wait both subtract
// it, so that a call's own time shows apart from the machine's load.
inline long long runQueueWaitNs(int fd)
{
    char text[128];
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    long long running = 0, waiting = 0;
    return std::sscanf(text, "%lld %lld", &running, &waiting) == 2 ? waiting : -1;
}

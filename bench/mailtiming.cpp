// bench-mailtiming: a mail library for the benchmark that times the agent's calls. It
// loads the real library named by SARVIK_BENCH_MAIL_LIBRARY, forwards each of the seven
// entry points to it, and keeps the longest and the total time of each; after the
// shutdown call it writes them to the file named by SARVIK_BENCH_MAIL_TIMES, one line per
// entry point: "name calls longest_ns total_ns"; then one more line per entry point:
// "+name non_zero longest_ready_ns", the calls that answered other than 0, and the longest
// time of a call less the time its thread waited, ready to run, for a CPU (the kernel's
// run-queue wait; -1 where the kernel does not tell): what the call itself took, whatever
// else the machine runs.
// Then the reads by outcome, one line each: "reads full|changes|failed count".
#include "mail/agentvxabi.h"
#include "runqueuewait.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Entry { Quick, Read, Confirm, Send, Init, Deinit, Debug, EntryCount };
const char* const Names[EntryCount] = {"RychlyTestZmenVeSchrankach",
                                       "NactiZmenyVeSchrankach",
                                       "PotvrdPreneseniZmenVeSchrankach",
                                       "PosliStavovouZpravu",
                                       "InicializaceVXKomunikace",
                                       "DeInicializaceVXKomunikace",
                                       "SetDebugLevel"};

struct Times
{
    std::atomic<long long> calls{0};
    std::atomic<long long> longest{0};
    std::atomic<long long> total{0};
    std::atomic<long long> nonZero{0};
    std::atomic<long long> longestReady{-1};
};
Times g_times[EntryCount];
// The reads that answered 0, by mode, and those that did not.
std::atomic<long long> g_fullReads{0}, g_changeReads{0}, g_failedReads{0};
void* g_functions[EntryCount] = {};

// The time this thread has waited on a run queue, ns; -1 when the kernel does not tell.
long long runQueueWaitNs()
{
    thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    return ::runQueueWaitNs(fd);
}

void raise(std::atomic<long long>& most, long long value)
{
    long long seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

long long nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

bool load()
{
    static void* library = nullptr;
    if (library)
        return true;
    const char* path = std::getenv("SARVIK_BENCH_MAIL_LIBRARY");
    library = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library)
        return false;
    for (int i = 0; i < EntryCount; ++i)
        g_functions[i] = dlsym(library, Names[i]);
    return true;
}

template <typename Fn, typename... Args> int32_t timed(Entry e, Args... args)
{
    if (!load() || !g_functions[e])
        return 99;
    const long long waitedBefore = runQueueWaitNs();
    const long long start = nowNs();
    const int32_t result = reinterpret_cast<Fn>(g_functions[e])(args...);
    const long long took = nowNs() - start;
    const long long waitedAfter = runQueueWaitNs();
    Times& t = g_times[e];
    ++t.calls;
    t.total += took;
    if (result != 0)
        ++t.nonZero;
    raise(t.longest, took);
    if (waitedBefore >= 0 && waitedAfter >= 0)
        raise(t.longestReady, took - (waitedAfter - waitedBefore));
    return result;
}

void writeTimes()
{
    const char* path = std::getenv("SARVIK_BENCH_MAIL_TIMES");
    FILE* out = path ? std::fopen(path, "w") : nullptr;
    if (!out)
        return;
    for (int i = 0; i < EntryCount; ++i)
        std::fprintf(out, "%s %lld %lld %lld\n", Names[i], g_times[i].calls.load(),
                     g_times[i].longest.load(), g_times[i].total.load());
    for (int i = 0; i < EntryCount; ++i)
        std::fprintf(out, "+%s %lld %lld\n", Names[i], g_times[i].nonZero.load(),
                     g_times[i].longestReady.load());
    std::fprintf(out, "reads full %lld\nreads changes %lld\nreads failed %lld\n",
                 g_fullReads.load(), g_changeReads.load(), g_failedReads.load());
    std::fclose(out);
}

} // namespace

extern "C" {

AVX_EXPORT int32_t AVX_CALL RychlyTestZmenVeSchrankach(void)
{
    return timed<RychlyTestZmenVeSchrankachFn>(Quick);
}

AVX_EXPORT int32_t AVX_CALL NactiZmenyVeSchrankach(MailboxRecord** head, ReadParams* params)
{
    const int32_t result = timed<NactiZmenyVeSchrankachFn>(Read, head, params);
    if (result != 0)
        ++g_failedReads;
    else if (params && params->ReadMode == AVX_READ_FULL)
        ++g_fullReads;
    else
        ++g_changeReads;
    return result;
}

AVX_EXPORT int32_t AVX_CALL PotvrdPreneseniZmenVeSchrankach(MailboxRecord** head)
{
    return timed<PotvrdPreneseniZmenVeSchrankachFn>(Confirm, head);
}

AVX_EXPORT int32_t AVX_CALL PosliStavovouZpravu(const char* recipient, unsigned char addressType,
                                                const char* subject, const char* text,
                                                unsigned char flag)
{
    return timed<PosliStavovouZpravuFn>(Send, recipient, addressType, subject, text, flag);
}

AVX_EXPORT int32_t AVX_CALL InicializaceVXKomunikace(const char* configPath, const char* user,
                                                     const char* workDir, const char* password)
{
    return timed<InicializaceVXKomunikaceFn>(Init, configPath, user, workDir, password);
}

AVX_EXPORT int32_t AVX_CALL DeInicializaceVXKomunikace(void)
{
    const int32_t result = timed<DeInicializaceVXKomunikaceFn>(Deinit);
    writeTimes();
    return result;
}

AVX_EXPORT int32_t AVX_CALL SetDebugLevel(uint32_t level)
{
    return timed<SetDebugLevelFn>(Debug, level);
}

} // extern "C"

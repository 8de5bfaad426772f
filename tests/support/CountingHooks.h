#pragma once
// Counts the heap allocations and mutex locks one thread makes while it asks
// for it: replaced global operator new/delete, and wrappers around the malloc
// family and pthread_mutex_lock (the primitive under juce::CriticalSection,
// std::mutex and juce::WaitableEvent). Other threads' calls are not counted.
//
// This header defines those replacements: include it from exactly one source
// file of a test program. The sanitizers own these functions; in their builds
// the hooks are left out and TARNWICK_COUNTING_HOOKS is 0 (the tests skip).

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
 #define TARNWICK_COUNTING_HOOKS 0   // the wrappers below are the GNU C library's
#elif defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define TARNWICK_COUNTING_HOOKS 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
  #define TARNWICK_COUNTING_HOOKS 0
 #endif
#endif
#ifndef TARNWICK_COUNTING_HOOKS
 #define TARNWICK_COUNTING_HOOKS 1
#endif

namespace tarnwick::test::hooks
{
inline thread_local bool counting = false;
inline std::atomic<int> allocations { 0 };
inline std::atomic<int> locks { 0 };

// Counts this thread's calls, from zero, for its lifetime.
struct Counting
{
    Counting() noexcept
    {
        allocations = 0;
        locks = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
};

inline void noteAllocation() noexcept
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
}   // namespace tarnwick::test::hooks

#if TARNWICK_COUNTING_HOOKS
 #include <dlfcn.h>
 #include <pthread.h>
 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic ignored "-Wmismatched-new-delete"   // operator new below pairs malloc with free on purpose
 #endif

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

void* malloc (size_t n)
{
    tarnwick::test::hooks::noteAllocation();
    return __libc_malloc (n);
}

void* calloc (size_t count, size_t n)
{
    tarnwick::test::hooks::noteAllocation();
    return __libc_calloc (count, n);
}

void* realloc (void* p, size_t n)
{
    tarnwick::test::hooks::noteAllocation();
    return __libc_realloc (p, n);
}

// Resolved without a guarded static: the lookup must not itself need a lock.
static int (*realMutexLock) (pthread_mutex_t*) = nullptr;

int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (realMutexLock == nullptr)
        realMutexLock = (int (*) (pthread_mutex_t*)) dlsym (RTLD_NEXT, "pthread_mutex_lock");
    if (tarnwick::test::hooks::counting)
        tarnwick::test::hooks::locks.fetch_add (1, std::memory_order_relaxed);
    return realMutexLock (m);
}
}

void* operator new (std::size_t n)
{
    tarnwick::test::hooks::noteAllocation();
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    tarnwick::test::hooks::noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

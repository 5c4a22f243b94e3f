/* Preloaded into the threaded test programs of the sanitizer tree (CTest sets
 * LD_PRELOAD for them): counts every start of a thread or of a process made
 * through the C library, for the check that a test file on the list of files
 * whose cases start none really starts none (ThreadFreeGuard.cpp). Each
 * function counts and calls the next definition (the C library's); the
 * sanitizer's own interceptor in the program calls this one as its next, so
 * the chain holds under AddressSanitizer too.
 *
 * Starting a process counts even when the child starts no thread: a child
 * started with an environment of its own would not load this library, so
 * its threads could not be counted. Children that do inherit LD_PRELOAD load
 * it too, harmlessly: it is built without the sanitizers and needs only the
 * C library. What it cannot see: a start made by a raw system call (Qt's
 * process start on Linux), or by the C library inside itself (timers and
 * asynchronous I/O that notify on a thread of their own). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static unsigned long starts;
static __thread unsigned long starts_here;

/* Looked up by the test programs with dlsym(RTLD_DEFAULT): the starts made
 * by every thread of the process, and those made by the calling thread. */
__attribute__((visibility("default"))) unsigned long brenvo_thread_starts(void)
{
    return __atomic_load_n(&starts, __ATOMIC_SEQ_CST);
}

__attribute__((visibility("default"))) unsigned long brenvo_thread_starts_here(void)
{
    return starts_here;
}

static void count_start(void)
{
    __atomic_add_fetch(&starts, 1, __ATOMIC_SEQ_CST);
    ++starts_here;
}

/* The C library's definition of NAME, found once. */
#define NEXT(name)                                                                   \
    static __typeof__(name)* next_##name;                                            \
    if (!next_##name) next_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name);      \
    if (!next_##name) abort()

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    NEXT(pthread_create);
    count_start();
    return next_pthread_create(thread, attr, start, arg);
}

pid_t fork(void)
{
    NEXT(fork);
    count_start();
    return next_fork();
}

/* A child of vfork borrows its parent's stack until it calls exec: it
 * cannot return through a wrapper's frame. A plain fork is what POSIX allows
 * vfork to be. */
pid_t vfork(void)
{
    NEXT(fork);
    count_start();
    return next_fork();
}

/* GoogleTest starts the child of a death test with clone. */
int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    NEXT(clone);
    va_list rest;
    va_start(rest, arg);
    pid_t* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    count_start();
    return next_clone(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[])
{
    NEXT(posix_spawn);
    count_start();
    return next_posix_spawn(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[])
{
    NEXT(posix_spawnp);
    count_start();
    return next_posix_spawnp(pid, file, actions, attr, argv, envp);
}

int system(const char* command)
{
    NEXT(system);
    count_start();
    return next_system(command);
}

FILE* popen(const char* command, const char* mode)
{
    NEXT(popen);
    count_start();
    return next_popen(command, mode);
}

// TAdaptiveMutex: a mutex for a lock held a fraction of a microsecond by two
// busy threads, where a waiter that goes to sleep costs both of them far
// more than the hold (a futex wait, a wake-up and a switch each). A thread
// that finds it held spins a short while before it sleeps (the C library's
// adaptive mutex); everything else is std::mutex's.
#pragma once

#include <pthread.h>

#include <system_error>

namespace common {

class TAdaptiveMutex {
public:
    TAdaptiveMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        const int failed = pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_mutex_init");
    }
    ~TAdaptiveMutex() { pthread_mutex_destroy(&mutex_); }
    TAdaptiveMutex(const TAdaptiveMutex&) = delete;
    TAdaptiveMutex& operator=(const TAdaptiveMutex&) = delete;

    void lock()
    {
        const int failed = pthread_mutex_lock(&mutex_);
        if (failed != 0) throw std::system_error(failed, std::generic_category(), "pthread_mutex_lock");
    }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

}  // namespace common

// TRecordThread: the recording thread of a node. It owns a message loop of
// its own, on which the node's TCP client lives, and runs the node's work:
// the requests of the offline list (connect, record, shutdown) and the
// timers (the interface check every connection retry delay, the expiry of
// each record command).
//
// Execute is Begin, then Pass until terminated, then End; a test that drives
// a node without a thread calls these steps on its own thread. A pass holds
// the thread's lock around the offline and timer passes; messages (replies,
// connection changes) are handled outside it, between passes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "common/platform/TDateTime.h"
#include "Server/Source/model/TRankedMutex.h"

namespace common {
class TMessageLoop;
}

namespace server::recording {

class TEyretelNode;

class TRecordThread {
public:
    explicit TRecordThread(TEyretelNode& node);
    // Joins a thread still running (after Terminate).
    ~TRecordThread();
    TRecordThread(const TRecordThread&) = delete;
    TRecordThread& operator=(const TRecordThread&) = delete;

    void Start();
    // Waits until Execute has returned; returns at once when never started.
    void Join();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_.load(); }
    // 1 while Execute runs.
    bool Running() const { return running_.load(); }
    // What identifies the thread to the operating system while it runs (the
    // pthread_t value and the kernel's thread id); 0 before and after.
    uint64_t NativeHandle() const { return nativeHandle_.load(); }
    uint32_t KernelThreadId() const { return kernelThreadId_.load(); }

    // --- the steps of Execute ---
    // Running flag on, the loop (when the thread has none) and the client,
    // Configuration, the first interface check due after the retry delay.
    void Begin();
    // Handles messages for up to 10 ms, runs the offline and timer passes
    // under the thread's lock, handles messages again.
    void Pass();
    // Frees the client and the loop; running flag off.
    void End();
    void OfflinePass();
    void TimerPass(common::TDateTime now);

private:
    void Execute();
    void PumpMessages(int timeoutMs);

    TEyretelNode& node_;
    std::atomic<bool> running_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<uint64_t> nativeHandle_{0};
    std::atomic<uint32_t> kernelThreadId_{0};
    TRankedMutex<TLockRank::RecordThread> lock_;
    std::unique_ptr<common::TMessageLoop> loop_;
    std::mutex threadLock_;  // never held while another is taken: guards thread_
    std::thread thread_;
};

}  // namespace server::recording

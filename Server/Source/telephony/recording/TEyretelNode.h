// TEyretelNode: the recording node of the text-command recording server. It
// owns the three lists (requests, timers, commands awaiting a reply), the
// recording thread and, while that thread runs, the framed TCP client, which
// is created, used and freed on the recording thread: replies, connection
// changes and client errors are handled there, and every interface event is
// raised there (and by the destructor for requests it still held).
//
// One owner per record command: the pending list holds the command, the
// timer list only a token with its sequence number; whoever takes the
// command out of the pending list (reply, expiry, fail-all) answers its
// client and frees it. So each request is answered exactly once.
//
// Any thread: Queue, IsConnected, SetDebugEvent, SetInterfaceEvent. The
// destructor queues eitShutdown and joins the thread; it must not run on the
// recording thread (that is, not from inside an interface event).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Server/Source/telephony/recording/TBaseRecordNode.h"
#include "Server/Source/telephony/recording/TLockedList.h"
#include "Server/Source/telephony/recording/TOfflineEventList.h"
#include "Server/Source/telephony/recording/TTimerEventList.h"

namespace common {
class TGenericIPClient;
class TRecordingIPClient;
}

namespace server::recording {

class TEyretelNode : public TBaseRecordNode {
public:
    // Fallbacks and limits of the settings, in milliseconds.
    static constexpr uint32_t kDefaultRetryDelay = 30000;
    static constexpr uint32_t kDefaultResponseTimeout = 5000;
    static constexpr uint16_t kDefaultPort = 6666;
    // A shorter retry delay would fail every request and reconnect on each pass.
    static constexpr uint32_t kMinimumRetryDelay = 1000;

    // key: the registry key of the settings; registryFile: empty for the
    // process's registry. With startThread false no thread runs: a test
    // drives the thread's steps itself (TRecordThread::Begin, Pass, End).
    explicit TEyretelNode(std::string key, std::string registryFile = {}, bool startThread = true);
    ~TEyretelNode() override;
    TEyretelNode(const TEyretelNode&) = delete;
    TEyretelNode& operator=(const TEyretelNode&) = delete;

    void SetDebugEvent(common::TDebugEvent handler) override;
    void SetInterfaceEvent(TInterfaceEvent handler) override;
    bool IsConnected() const override { return connected_.load(); }
    void Configuration() override;
    void Init() override;
    bool StartRecording(TEventItem& item) override;
    void StopRecording(TEventItem& item) override;
    void StartCallIntrude(TEventItem& item) override;
    void StopCallIntrude(TEventItem& item) override;
    void Poll() override;
    void ProcessResponseExpiry(TEventItem& item) override;
    TRecordThread* GetThread() override { return thread_.get(); }

    // Hands a request to the recording thread (any thread).
    void Queue(std::unique_ptr<TEventItem> item) { offline_.Add(std::move(item)); }
    // Answers every queued record request and every command awaiting a reply
    // with IES_COMMSFAIL and frees them; other queued requests stay.
    void FailAll();

    // --- used by the recording thread ---
    // Creates the TCP client on the calling thread (and its loop), or frees it.
    void CreateClient();
    void ReleaseClient();
    // Moves a sent record item into the pending list and arms its expiry:
    // a token due at creation time + response timeout.
    void ArmSentItem(std::unique_ptr<TEventItem> item);
    TOfflineEventList& OfflineList() { return offline_; }
    TTimerEventList& TimerList() { return timers_; }
    TLockedList& PendingList() { return pending_; }

    // Settings (creation values until Configuration has read them).
    std::string ServerAddress() const;
    uint16_t ServerPort() const { return serverPort_.load(); }
    uint32_t ConnectionRetryDelay() const { return retryDelay_.load(); }
    uint32_t ResponseTimeout() const { return responseTimeout_.load(); }
    const std::string& Key() const { return key_; }

    // Writes a debug line of quoted fields when a debug handler is set.
    void Debug(std::initializer_list<std::string_view> fields);
    bool Debugging() const { return debugging_.load(); }

private:
    void Connect(const char* tag);
    void OnReceive(const void* buffer, uint32_t size);
    void OnConnInfo(int32_t status);
    void OnError(int32_t kind);
    // Answers an item's client through the interface event.
    void Answer(const TEventItem& item, int32_t status, const TEventData& data = {});
    void RaiseInterfaceEvent(TICDClientConn* connection, int32_t code, const TDataAttachment* attachment,
                             const TEventData& data, int32_t invokeId, int32_t status);

    const std::string key_;
    const std::string registryFile_;
    std::atomic<bool> connected_{false};
    mutable std::mutex settingsLock_;  // never held while another is taken: the address text
    std::string serverAddress_;
    std::atomic<uint16_t> serverPort_{0};
    std::atomic<uint32_t> retryDelay_{kDefaultRetryDelay};
    std::atomic<uint32_t> responseTimeout_{kDefaultResponseTimeout};
    uint32_t nextSequence_ = 0;  // under Lock

    std::mutex eventLock_;  // never held while another is taken: the two handlers
    common::TDebugEvent debugEvent_;
    TInterfaceEvent interfaceEvent_;
    std::atomic<bool> debugging_{false};

    TOfflineEventList offline_;
    TTimerEventList timers_;
    TLockedList pending_;
    std::unique_ptr<common::TRecordingIPClient> client_;  // recording thread only
    std::unique_ptr<TRecordThread> thread_;
};

}  // namespace server::recording

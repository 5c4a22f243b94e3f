// TServiceClient: the library's connection to the server's service port.
// It owns one framed TCP client (replies arrive behind a 4-byte length
// prefix; requests carry their own length and go out raw), builds the
// request records, walks every block that arrives, decodes each record into
// its properties and statistics values and reports it through one numeric
// event. It keeps no list of outstanding requests and waits for nothing:
// every send returns at once with the invoke identifier it used, and the
// owner (the server's client) matches the replies to its requests.
//
// Events passed to OnServiceClientEvent: 1 connection state or connect /
// disconnect error, 2 confirmation, 3 failure, 4 registry settings block,
// 5 information text, 6 server status, 8 statistics, 9 custom statistics,
// 15 version. The properties describe only the last decoded record; a
// receiver reads them inside the event.
//
// Threads: all work runs on the thread that connects (the TCP client's
// events arrive on that thread's message loop); destroy the client there.
// Receivers must not destroy the client from inside an event. Only the
// queue list has a lock of its own.
#pragma once

#include "admin/framework/LockOrder.h"
#include "admin/framework/NativeRecords.h"
#include "common/protocol/ServicePortRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace common {
class TGenericIPClient;
}

namespace admin {

// The server's registry settings as one block of 40 values.
using TConfiguration = common::TServiceConfigurationFields;

// One queue of the last statistics record.
struct TQueueDataItem {
    int32_t QueueId = 0;
    std::string QueueName;
    int32_t Values[4] = {0, 0, 0, 0};
};

// The queues of the last statistics record.
class TQueueDataList {
public:
    void Add(TQueueDataItem item);
    void Clear();
    std::vector<TQueueDataItem> Items() const;
    size_t Count() const;

private:
    mutable TLeafMutex lock_;
    std::vector<TQueueDataItem> items_;
};

// The statistics values of the service port (custom statistics and the
// further values of the full statistics record).
struct TServiceStatistics {
    int32_t Head[21] = {};   // the first 21 values; the seventh is the active console users
    int32_t Agents[3] = {};
    uint8_t Flags[5] = {};   // the first four are the custom statistics flags
    int32_t Devices[2] = {};
    int32_t Tail[12] = {};   // the second is the active calls
    // The custom statistics record's own values.
    int32_t ActiveConsoleUsers = 0;
    bool CTIDriverActive = false;
    bool ConfigDatabaseActive = false;
    bool LoggingDatabaseActive = false;
    bool CommunicationsActive = false;
    int32_t ActiveCalls = 0;
};

class TServiceClient {
public:
    using TDebugEvent = std::function<void(const std::string& DebugStr)>;
    using TServiceClientEvent = std::function<void(int32_t Event)>;

    static constexpr int32_t kFirstInvokeBase = 0x70000000;

    TServiceClient();
    ~TServiceClient();
    TServiceClient(const TServiceClient&) = delete;
    TServiceClient& operator=(const TServiceClient&) = delete;

    // 0 when the connection attempt began (the outcome arrives as event 1),
    // 1 when already connected or on any failure.
    int32_t SCConnect(int32_t AddressType, const std::string& Address, uint16_t Port);
    // 0 done, 1 not connected or failed.
    int32_t SCDisconnect();

    // Requests: 0 when the record went to the TCP client (InvokeID is then
    // the identifier used), 1 otherwise.
    int32_t SCGetRegistrySetting(int32_t& InvokeID, const std::string& Key, const std::string& ValueName, uint16_t Kind);
    int32_t SCSetRegistrySetting(int32_t& InvokeID, const std::string& Key, const std::string& ValueName, uint16_t Kind,
                                 const std::string& Value);
    int32_t SCGetUserRegistrySettings(int32_t& InvokeID);
    int32_t SCSetUserRegistrySettings(int32_t& InvokeID);
    int32_t SCStartServer(int32_t& InvokeID);
    int32_t SCStopServer(int32_t& InvokeID);
    int32_t SCGetStatistics(int32_t& InvokeID);
    int32_t SCGetCustomStatistics(int32_t& InvokeID);
    int32_t SCGetVersionInfo(int32_t& InvokeID);
    int32_t SCGetServiceInformation(int32_t& InvokeID, int32_t Index, int32_t Sub);

    int32_t NextInvokeID();

    // The TCP client's events: a block of whole records, the connection
    // state (0 connected, 1 disconnected, 2 lost), a socket error kind.
    void ClientReceiveEvent(const void* Block, uint32_t Size);
    void ClientConnectionEvent(int32_t State);
    void ClientErrorEvent(int32_t Kind);

    // A copy of the statistics values and the last text for the statistics
    // item: its handle, alive while Keep holds its reference.
    uint32_t StatisticsSnapshot(com::THandleRef<com::THandleTarget>& Keep) const;

    bool Connected = false;
    std::string ServerName;
    uint16_t ServerPort = 0;
    int32_t InvokeIdentifier = 0;
    int32_t ReasonCode = 0;
    int32_t EventType = 0;
    std::string EventDataStr;
    int32_t EventDataInt = 0;
    bool EventDataBool = false;
    // The registry settings block; its handle is what the settings item
    // copies from and to.
    TNativeRecord<TConfiguration>::Ref Configuration;
    // A whole settings block has been read into Configuration.
    bool ConfigurationRead = false;
    TServiceStatistics Statistics;
    TQueueDataList QueueList;

    TDebugEvent OnDebugEvent;
    TServiceClientEvent OnServiceClientEvent;

private:
    int32_t SendServiceRequest(int32_t& InvokeID, uint16_t Type, uint16_t Sub);
    int32_t Send(const common::TServicePortBytes& Record);
    void Raise(int32_t Event);
    void Debug(const std::string& Text);
    void ResetStatistics();

    void ProcessConfirmationEvent(const uint8_t* Record, size_t Size);
    void ProcessFailureEvent(const uint8_t* Record, size_t Size);
    void ProcessRegistryEvent(const uint8_t* Record, size_t Size);
    void ProcessInfoTextEvent(const uint8_t* Record, size_t Size);
    void ProcessServerStatusEvent(const uint8_t* Record, size_t Size);
    void ProcessStatisticsEvent(const uint8_t* Record, size_t Size);
    void ProcessCustomStatisticsEvent(const uint8_t* Record, size_t Size);
    void ProcessVersionInfoEvent(const uint8_t* Record, size_t Size);

    int32_t invokeCounter_ = kFirstInvokeBase;
    std::unique_ptr<common::TGenericIPClient> client_;
};

}  // namespace admin

// TGenericIPClient: the TCP client of every program. It owns one non-blocking
// socket, frames what it sends by the write framing, reassembles what it
// receives by the read framing (TReceiveReassembler) and keeps an offline
// send queue for the moments the socket cannot take more data: a frame is
// queued only after a send would block, and the queue goes out on the next
// write event.
//
// Threads: Connect binds the client to the message loop of the calling
// thread; every socket event and every owner event runs there. Send may be
// called from any thread; Disconnect runs on the loop's thread (a call from
// another thread waits for it). Destroy the client on that thread, and never
// from inside one of its own events.
//
// Events (an exception of a handler is caught; for the receive event it is
// logged): OnConnInfoEvent (ciConnected; ciDisconnected after Disconnect,
// ciConnectionLost when the peer closed or the connection failed),
// OnSocketErrorEvent (the error kind; a failed connect gives eeConnect only),
// OnReceiveEvent (one whole message, valid during the call only) and
// OnDebugEvent (log lines; none is built while it is empty). The client
// never reconnects by itself.
#pragma once

#include "common/SocketEvents.h"
#include "common/TMessageFormat.h"
#include "common/TReceiveReassembler.h"
#include "common/TSocketOfflineList.h"
#include "common/platform/IMessageLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace common {

enum TConnectionType : uint8_t {
    cctBlocking = 0,
    cctNonBlocking = 1,
};

const char* ConnectionTypeName(TConnectionType Type);

class TGenericIPClient {
public:
    using TSocketErrorEvent = std::function<void(TGenericIPClient* Sender, TErrorEvent ErrorEvent)>;
    using TReceiveEvent = std::function<void(TGenericIPClient* Sender, const void* Buffer, uint32_t Size)>;
    using TConnInfoEvent = std::function<void(TGenericIPClient* Sender, TConnInfo Status)>;
    using TClientDebugEvent = std::function<void(TGenericIPClient* Sender, const std::string& Text)>;

    // AddressType of Connect for a dotted IPv4 address; any other value
    // means a host name to resolve.
    static constexpr int32_t AddressTypeDotted = 2;
    // Results of Connect and Disconnect.
    static constexpr int32_t ResultOk = 0;
    static constexpr int32_t ResultNoAddress = 1;     // Connect: empty address
    static constexpr int32_t ResultNotResolved = 2;   // Connect: host name not resolved
    static constexpr int32_t ResultNotConnected = 1;  // Disconnect

    TGenericIPClient();
    virtual ~TGenericIPClient();
    TGenericIPClient(const TGenericIPClient&) = delete;
    TGenericIPClient& operator=(const TGenericIPClient&) = delete;

    // --- Settings (apply from the next Connect on) -------------------------

    TConnectionType ConnectionType() const { return connectionType_; }
    void SetConnectionType(TConnectionType Type) { connectionType_ = Type; }
    TMessageFormatType ReadMessageFormatType() const { return format_.ReadMessageFormatType(); }
    void SetReadMessageFormatType(TMessageFormatType Type) { format_.SetReadMessageFormatType(Type); }
    uint32_t ReadMessageFormatSize() const { return format_.ReadMessageFormatSize(); }
    void SetReadMessageFormatSize(uint32_t Size) { format_.SetReadMessageFormatSize(Size); }
    TMessageFormatType WriteMessageFormatType() const { return format_.WriteMessageFormatType(); }
    void SetWriteMessageFormatType(TMessageFormatType Type) { format_.SetWriteMessageFormatType(Type); }
    uint32_t WriteMessageFormatSize() const { return format_.WriteMessageFormatSize(); }
    void SetWriteMessageFormatSize(uint32_t Size) { format_.SetWriteMessageFormatSize(Size); }
    uint32_t ConnectionTimeout() const { return connectionTimeout_; }
    void SetConnectionTimeout(uint32_t Milliseconds) { connectionTimeout_ = Milliseconds; }

    // --- Operations --------------------------------------------------------

    // Starts connecting: 0 started (or already active), 1 empty address, 2
    // host name not resolved. The outcome arrives as OnConnInfoEvent
    // (ciConnected) or OnSocketErrorEvent (eeConnect).
    int32_t Connect(int32_t AddressType, const std::string& MachineAddress, uint16_t MachinePort);
    // 0 disconnected (OnConnInfoEvent(ciDisconnected) has been raised), 1 not connected.
    int32_t Disconnect();
    // True when the frame was sent or queued; false when not connected or the
    // socket failed.
    bool Send(const void* Buffer, uint32_t Size);
    // Connecting or connected.
    bool IsActive() const;

    std::string MachineAddress() const;
    std::string MachineIPAddress() const;
    uint16_t MachinePort() const;
    TConnInfo ConnectionState() const { return connectionState_.load(); }
    // True while frames go to the offline queue.
    bool Offline() const { return offline_.load(); }
    size_t OfflineCount() const;

    // --- Events ------------------------------------------------------------

    TSocketErrorEvent OnSocketErrorEvent;
    TReceiveEvent OnReceiveEvent;
    TConnInfoEvent OnConnInfoEvent;
    TClientDebugEvent OnDebugEvent;

protected:
    // The build of the recording link writes its log lines differently.
    explicit TGenericIPClient(TFramingLogStyle LogStyle);

private:
    enum TSocketState : uint8_t { ssClosed, ssConnecting, ssConnected };

    void OnSocketEvent(unsigned Events);
    void ConnectEvent();
    void DisconnectEvent();
    void ReadEvent();
    void WriteEvent();
    // Errors before the connection exists (Connection false) or of the
    // connected socket.
    void SocketError(TErrorEvent Kind, int Code, bool Connection);
    // Closes the socket; its disconnect event runs at once.
    void CloseSocket();
    // Closes the socket without any event.
    void DropSocket();
    void ClearOfflineQueue();
    // Watches for write readiness while connecting or while frames wait.
    void UpdateInterest();
    void RequestWriteEvents();
    int32_t DisconnectOnLoop();

    // Builds and writes a log line only while OnDebugEvent is set.
    template <class F>
    void Trace(F&& Text);
    TDebugEvent DebugForwarder();
    std::string Peer() const;
    std::string KindText(TErrorEvent Kind) const;
    std::string FormatTypeText(TMessageFormatType Type) const;
    bool Recording() const { return logStyle_ == flsRecordingClient; }

    const TFramingLogStyle logStyle_;
    TMessageFormatSettings format_;
    std::atomic<TConnectionType> connectionType_{cctNonBlocking};
    std::atomic<uint32_t> connectionTimeout_{2000};

    // Owner thread only: the loop, the watch, the receive state.
    std::atomic<IMessageLoop*> loop_{nullptr};
    TWatchId watch_ = 0;
    TReceiveReassembler reassembler_;
    bool disconnectRequested_ = false;
    bool fcsSession_ = false;
    // Lives as long as the client: posted tasks check it before they run.
    std::shared_ptr<bool> alive_;

    // The lock guards the socket handle against closing while another
    // thread sends, the offline queue and the Offline flag.
    mutable std::mutex lock_;
    int socket_ = -1;
    std::atomic<TSocketState> state_{ssClosed};
    std::atomic<bool> offline_{false};
    TSocketOfflineList offlineQueue_;

    std::atomic<TConnInfo> connectionState_{ciDisconnected};
    mutable std::mutex addressLock_;  // leaf lock: the address texts
    std::string machineAddress_;
    std::string machineIPAddress_;
    uint16_t machinePort_ = 0;
    // The peer named in the log lines: the address and port connected to.
    std::string peerAddress_;
    uint16_t peerPort_ = 0;
};

}  // namespace common

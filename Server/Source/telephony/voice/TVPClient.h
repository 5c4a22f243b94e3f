// TVPClient: the server's client of the voice server. It owns one framed TCP
// link (common::TGenericIPClient, 4-byte length framing both ways), builds
// the request records, walks the records of each received frame, keeps the
// values of the last reply or event in its properties and reports each reply
// or event to its owner as a numbered client event (OnVPSClientEvent).
//
// Threads: the link lives on the message loop of the thread that calls
// VPSConnect (the server's application thread); its events, the walk and the
// owner's handler run there, and so do VPSConnect, VPSDisconnect and the
// destructor. The request operations may be called from any thread (the
// routing thread sends most of them): `Connected`, `Registered` and the
// invoke counter are atomic for that. The properties of the last reply or
// event are read and written on the link's thread only.
//
// Events: OnVPSClientEvent (client event numbers below), OnDebugEvent (debug
// texts; peer texts escaped). Fired through common::FireEvent; a handler
// must not destroy the client.
#pragma once

#include "Server/Source/telephony/voice/VoiceRecords.h"
#include "common/TGenericIPClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {

// Client event numbers.
enum TVPSClientEventNumber : int32_t {
    vceLink = 1,            // link or session change (ReasonCode tells which)
    vceConfirmation = 2,
    vceFailure = 3,
    vceSessionEnded = 4,
    vceSendPhrase = 5,      // 5 to 13: phrase and message events
    vceMessagePlayed = 11,
    vceMessageStore = 12,
    vceMessageStopped = 13,
    vceMessageRecordStopped = 15,
    vceScriptStarted = 16,
    vceScriptStopped = 17,
    vceScriptStored = 18,
    vcePortDevice = 19,
    vcePhraseDeleted = 20,
    vceMessageDeleted = 21,
    vceScriptDeleted = 22,
    vceScriptError = 23,
    vceScriptSent = 24,
    vcePortService = 30,
};

// ReasonCode of client event 1.
enum TVPSLinkReason : int32_t {
    vlrConnected = 0,
    vlrConnectionFailed = 1,
    vlrConnectionLost = 2,
    vlrDisconnected = 3,
    vlrDisconnectionFailed = 4,
};

// Results of the operations.
inline constexpr int32_t VPSDone = 0;
inline constexpr int32_t VPSFailed = 1;
inline constexpr int32_t VPSRefused = 3;

class TVPClient {
public:
    using TVPSClientEvent = std::function<void(int32_t Event)>;
    using TVPSDebugEvent = std::function<void(const std::string& DebugStr)>;

    // The first request carries FirstInvokeIdentifier + 1.
    static constexpr int32_t FirstInvokeIdentifier = 0x70000000;

    TVPClient();
    ~TVPClient();
    TVPClient(const TVPClient&) = delete;
    TVPClient& operator=(const TVPClient&) = delete;

    // --- link operations (link thread) ---
    // 0 started, 1 failed (already connected, or the connect failed).
    int32_t VPSConnect(int32_t AddressType, const std::string& Host, uint16_t Port);
    // 0 done, 1 not connected or failed, 3 refused while registered.
    int32_t VPSDisconnect();

    // --- requests (any thread): 0 sent (Invoke set), 1 not sent ---
    int32_t VPSRegister(const std::string& Name, int32_t& Invoke);
    int32_t VPSUnregister(int32_t& Invoke);
    int32_t VPSPortAllocation(int32_t& Invoke);
    int32_t VPSPortFree(const std::string& Port, int32_t& Invoke);
    int32_t VPSPlayMessage(const std::string& Port, int32_t Value, const std::string& Message, int32_t& Invoke);
    int32_t VPSStopMessage(const std::string& Port, int32_t& Invoke);
    int32_t VPSPlayScript(const std::string& Port, const std::string& Script, int32_t& Invoke);
    int32_t VPSStopScript(const std::string& Port, int32_t& Invoke);
    int32_t VPSPortAnswer(const std::string& Port, int32_t& Invoke);
    int32_t VPSAssignPort(const std::string& Device, int32_t& Invoke);
    int32_t VPSUnassignPort(const std::string& Device, int32_t& Invoke);

    // The next data pair of the last script-stopped event: 0 with the pair,
    // 1 when none is left (the read position is then dropped).
    int32_t VPSNextScriptData(std::string& Label, std::string& Data);

    // The receive event's work: walks one frame's payload. Public so that a
    // test can hand it bytes directly.
    void ProcessFrame(const void* Buffer, uint32_t Size);

    // Drops the link at once without asking the voice server (the stop's
    // last resort): the connection event follows as after VPSDisconnect.
    // Link thread.
    void DropLink();

    // --- properties ---
    bool Connected() const { return connected_.load(); }
    bool Registered() const { return registered_.load(); }
    const std::string& ServerName() const { return serverName_; }
    uint16_t ServerPort() const { return serverPort_; }
    int32_t InvokeIdentifier() const { return invokeIdentifier_; }
    int32_t ReasonCode() const { return reasonCode_; }
    const std::string& PortIdentifier() const { return portIdentifier_; }
    const std::string& PhraseIdentifier() const { return phraseIdentifier_; }
    const std::string& MessageIdentifier() const { return messageIdentifier_; }
    int32_t MessageType() const { return messageType_; }
    const std::string& StartPhraseIdentifier() const { return startPhraseIdentifier_; }
    const std::string& EndPhraseIdentifier() const { return endPhraseIdentifier_; }
    const std::string& Description() const { return description_; }
    const std::string& ScriptIdentifier() const { return scriptIdentifier_; }
    const std::string& Directory() const { return directory_; }
    const std::string& Destination() const { return destination_; }
    int32_t OutCome() const { return outCome_; }
    int32_t NoPackets() const { return noPackets_; }
    const std::string& PortDevice() const { return portDevice_; }
    const std::vector<std::string>& ScriptDetail() const { return scriptDetail_; }
    bool PingAnswered() const { return pingAnswered_; }

    TVPSDebugEvent OnDebugEvent;
    TVPSClientEvent OnVPSClientEvent;

    // The TCP client (tests; the frames' framing settings).
    common::TGenericIPClient& IPClient() { return *client_; }

private:
    void Reset(bool full);
    int32_t NextInvoke() { return invokeCounter_.fetch_add(1) + 1; }
    // Checks the condition, builds and sends one record.
    int32_t SendRequest(TVoiceRecord record, bool needsRegistered, int32_t& Invoke);
    void Debug(const std::string& text);
    void ClientErrorEvent(common::TErrorEvent Kind);
    void ClientConnectionEvent(common::TConnInfo Status);
    // Sets the properties of one record and raises its event.
    void ProcessRecord(const TVoiceRecord& r);
    // A record's confirmation: no reason, its invoke identifier.
    void Confirm(const TVoiceRecord& r);
    // The fields of a script record and of a phrase or message record kept
    // for the event handler; the event to raise.
    int32_t StoreScriptRecord(const TVoiceRecord& r);
    int32_t StoreMessageRecord(const TVoiceRecord& r);
    void RaiseEvent(int32_t event);

    std::unique_ptr<common::TGenericIPClient> client_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> registered_{false};
    std::atomic<int32_t> invokeCounter_{FirstInvokeIdentifier};

    std::string serverName_;
    uint16_t serverPort_ = 0;
    int32_t invokeIdentifier_ = 0;
    int32_t reasonCode_ = -1;
    std::string portIdentifier_;
    std::string phraseIdentifier_;
    std::string messageIdentifier_;
    int32_t messageType_ = 0;
    std::string startPhraseIdentifier_;
    std::string endPhraseIdentifier_;
    std::string description_;
    std::string scriptIdentifier_;
    std::string directory_;
    std::string destination_;
    int32_t outCome_ = 0;
    int32_t noPackets_ = 0;
    std::string portDevice_;
    std::vector<std::string> scriptDetail_;
    bool pingAnswered_ = false;
    // The data pairs of the last script-stopped event and the read position
    // (npos: none to read).
    std::string scriptData_;
    size_t scriptDataPos_ = std::string::npos;
};

}  // namespace server

// TVoiceServerHandlers: everything the server does with the voice server. It
// owns the voice client (TVPClient), the pending voice requests and the voice
// error file; it starts and stops the session through the voice state (the
// main service thread's byte: 0 not started, 1 starting, 2 running,
// 3 stopping, 4 stopped), turns the router's voice requests into voice server
// requests and reports the outcome of each to the router (IVoiceRouter).
//
// Threads: the voice client, its events and every handler they call run on
// the application thread (the loop given in the environment); so do
// VoiceServerInitialize, VoiceServerShutdown and the error file's open and
// close. VoiceRequestEvent runs on the routing thread, VoiceServerAssignPort
// and VoiceServerUnassignPort also on an administration request's thread;
// they only read the atomic voice state and the client's atomic flags and
// send through the pending list's SendAndAdd. RestartVoiceServerClient may
// be called from any thread: it posts the restart to the application thread.
//
// Every request of the router ends exactly once: an unsent one at once, a
// sent one by its confirmation, its failure or the disconnect recovery.
//
// A client that stops on its own (connect refused, link lost, voice server
// silent) connects again after ReconnectDelayMs, and again after each
// failed attempt, until it runs or the server stops it; a stop of the
// server's own (VoiceServerStop) is final until the next start or restart.
//
// Locks: the pending list's lock (held while a request is sent and its item
// added) comes after the router's locks; nothing here is held while the
// router is notified.
#pragma once

#include "Server/Source/core/IVoiceRouter.h"
#include "Server/Source/core/TVoiceErrorLog.h"
#include "Server/Source/core/TVoiceEventList.h"
#include "Server/Source/telephony/voice/TVPClient.h"
#include "common/platform/IMessageLoop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace server {

// The settings the handling reads when it needs them.
struct TVoiceServerSettings {
    std::string VoiceServerName;      // "Voice Server Name"
    uint16_t VoiceServerPortNo = 0;   // "Voice Server Port No."
    bool GatewayVoiceEnable = false;  // "Gateway Voice Enable"
    std::string LoggingFileName;      // "Logging File Name"
    int32_t IQP_Threshold = 999;
    std::string IQP_Threshold_Message_ID;
    int32_t EAT_Min_Threshold = -1;
    std::string EAT_Min_Threshold_Message_ID;
    int32_t EAT_Max_Threshold = 5000;
    std::string EAT_Max_Threshold_Message_ID;
};

// What the handling needs of the main service thread.
struct TVoiceServerEnvironment {
    std::atomic<uint8_t>* VoiceState = nullptr;      // the main service thread's voice state
    common::IMessageLoop* ApplicationLoop = nullptr;  // where the voice client lives
    std::function<TVoiceServerSettings()> Settings;
    // One main trace line (the fields already quoted and joined).
    std::function<void(const std::string& line)> Trace;
    // The service status record of "VOICE" to every client.
    std::function<void(const std::string& service, int32_t status)> BroadcastServiceStatus;
    // True while the server itself stops (no vstVoiceLost then).
    std::function<bool()> ServerStopping;
    // A run error file record (code, information); WriteRunErrorLog with
    // sub-code "0" when empty.
    std::function<void(const std::string& code, const std::string& message, const std::string& information)> RunError;
    // How long the stop waits for the voice server's answer to an unregister
    // or disconnect before it drops the link; also how long a request of a
    // starting or running session may wait with nothing at all heard from
    // the voice server before the link is taken as lost (a voice server that
    // keeps its link up and has gone silent).
    uint32_t StopWaitMs = 5000;
    // The pause before a client that stopped on its own (the link failed,
    // was lost or went silent) connects again; the period at which the
    // start-up supervision looks at a starting voice client.
    uint32_t ReconnectDelayMs = 5000;
};

// The application name the server registers with.
inline constexpr const char* VoiceApplicationName = "Quarn Server";

class TVoiceServerHandlers {
public:
    TVoiceServerHandlers(TVoiceServerEnvironment environment, voicerouter::IVoiceRouter* router);
    ~TVoiceServerHandlers();
    TVoiceServerHandlers(const TVoiceServerHandlers&) = delete;
    TVoiceServerHandlers& operator=(const TVoiceServerHandlers&) = delete;

    // --- start and stop (application thread) ---
    // The server's start and stop of the voice client (its hooks): a client
    // stopped by the server stays stopped; one that stops on its own
    // (connect refused, link lost, voice server silent) connects again after
    // ReconnectDelayMs, as long as a voice server is named.
    void VoiceServerStart();
    void VoiceServerStop();
    void VoiceServerInitialize();
    void VoiceServerShutdown();
    void VoiceServerConnect(const std::string& host, uint16_t port);
    void VoiceServerDisconnect();
    void VoiceServerRegister(const std::string& name);
    void VoiceServerUnregister();
    void VoiceServerConnectedProcessing();
    void VoiceServerDisconnectRecovery();
    // The program's stop: a session still up is dropped without waiting
    // (state 4), then the client is freed.
    void ReleaseVoiceServerClient();
    // A stopped client (state 4) starts again: state 0 and
    // VoiceServerInitialize, on the application thread. Any thread.
    // `notStartedToo`: a client not started yet (state 0) is started as
    // well (a client's voice server notification).
    void RestartVoiceServerClient(bool notStartedToo = false);

    // --- the router's voice request event (routing thread) ---
    void VoiceRequestEvent(voicerouter::TCall* call, voicerouter::TDevice* device, uint32_t value, int32_t type);

    // --- system device administration (any thread) ---
    void VoiceServerAssignPort(voicerouter::TDevice* device);
    void VoiceServerUnassignPort(voicerouter::TDevice* device);

    // --- the voice client's events (application thread) ---
    void ClientEvent(int32_t event);

    uint8_t VoiceState() const { return env_.VoiceState->load(); }
    TVPClient* Client() { return client_.get(); }
    voicerouter::TVoiceEventList& Pending() { return pending_; }
    TVoiceErrorLog& ErrorLog() { return errorLog_; }

private:
    using TDevice = voicerouter::TDevice;
    using TCall = voicerouter::TCall;
    using TStatus = voicerouter::TVoiceServerStatus;

    void SetState(uint8_t state) { env_.VoiceState->store(state); }
    void Trace(std::initializer_list<std::string> fields, const std::string& suffix = {});
    void RunError(const std::string& code, const std::string& information = {});
    void WriteVoiceError(const std::string& code, const std::string& reference, const std::string& message,
                         const std::string& port, const std::string& queue, const std::string& call);
    void Notify(TStatus status, TCall* call = nullptr, TDevice* device = nullptr, TDevice* valueDevice = nullptr,
                int32_t value = 0, std::unique_ptr<voicerouter::TVoiceEventOutcome> outcome = nullptr);
    std::string DeviceNumber(TDevice* device);
    std::string QueueDescription(voicerouter::TQueue* queue);
    // Drops the link without the voice server (the stop's last resort).
    void DropLink();
    void ArmStopWait();
    void CancelStopWait();
    void AssignOrUnassign(TDevice* device, bool assign);
    // The reconnection of a client that stopped on its own, and the watch
    // over the answers of a starting or running session.
    void ScheduleReconnect();
    void CancelReconnect();
    void Reconnect();
    void StartAnswerWatch();
    void StopAnswerWatch();
    void CheckAnswers();

    void VoiceServerConnectionEvent();
    void VoiceServerRegisterEvent();
    void ConfirmationEvent();
    void FailureEvent();
    void ConfirmGetPort(voicerouter::TVoiceEventItem& item);
    void VoiceServerEvent(int32_t event);
    std::unique_ptr<voicerouter::TVoiceEventOutcome> StopScriptOutcome();
    void PortServiceEvent();

    TVoiceServerEnvironment env_;
    voicerouter::IVoiceRouter* const router_;
    std::unique_ptr<TVPClient> client_;
    voicerouter::TVoiceEventList pending_;
    TVoiceErrorLog errorLog_;
    // Application thread: repeats of the stop's unregister and disconnect
    // in this stop, and the timer that ends a stop the voice server does not
    // answer.
    int unregisterTries_ = 0;
    int disconnectTries_ = 0;
    common::TTimerId stopWait_ = 0;
    // Application thread: the server asked for the stop (no reconnection
    // then); the pending reconnection, the attempts since the link was last
    // up, and the answer watch's timer.
    bool stopAsked_ = false;
    common::TTimerId reconnect_ = 0;
    int reconnects_ = 0;
    common::TTimerId answerWatch_ = 0;
    // When the voice client last reported anything from the link.
    std::chrono::steady_clock::time_point lastHeard_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace server

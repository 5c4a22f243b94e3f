// TRecordingTTSAPI: a CTI driver wrapper for tests. Records every request as
// one text ("AnswerCall(33,2001)"), answers each with the next scripted
// result (else DefaultResult), and lets a test play the driver's callbacks.
// Thread-safe: any thread may call it.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/telephony/CommonTelephony.h"

namespace server::testing {

// Stands in for the real driver through ITTSAPI, so the engine under test can't tell the
// difference. The overriding methods are the side the engine calls; the methods without override
// belong to the test, which scripts results beforehand, plays callbacks and reads the record
// afterwards.
class TRecordingTTSAPI : public ITTSAPI {
public:
    // Results given to the next requests, in order.
    void ScriptResults(std::initializer_list<int32_t> results);
    // The default starts at 0, so a test that scripts nothing gets 0 from its requests.
    void SetDefaultResult(int32_t result);
    // Login has a result of its own, also 0 at the start, held apart from the scripted and default
    // results.
    void SetLoginResult(int32_t result);
    // Returns a copy, so a test can walk the list while other threads go on recording. Call it
    // again to see later requests; an older copy doesn't grow.
    std::vector<std::string> Calls() const;
    // The last password the login was given (a test checks it arrived in clear).
    std::string LastLoginPassword() const;

    // Driver side: plays a callback as the driver's thread would.
    void Confirm(int32_t invokeId, int32_t status, int32_t error = 0);
    void SystemEvent(int32_t eventClass, int32_t code);
    void SystemEvent(const TTAPIEnvironmentEvent& event);
    // These checks tell a test whether a callback has somewhere to go before it plays one. Just
    // the confirmation, device event and error hooks can be asked about; the system and media
    // hooks have no such check.
    bool HasConfirmationHook() const;
    bool HasDeviceEventHook() const;
    bool HasErrorHook() const;

    void SetDeviceEventHook(TLineEventHook hook) override;
    void SetSystemEventHook(TSystemEventHook hook) override;
    void SetErrorHook(TErrorHook hook) override;
    void SetConfirmationHook(TConfirmationHook hook) override;
    void SetMediaEventHook(TMediaEventHook hook) override;
    // The recorded text starts with "LoginServer". The delivery tests filter on that prefix to
    // leave the login out of their expected requests, so changing it would break them.
    int32_t LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                        std::string_view driverName, std::string_view password) override;
    int32_t LogoutServer() override;
    int32_t AnswerCall(int32_t call, std::string_view device) override;
    int32_t ClearCall(int32_t call, std::string_view device) override;
    int32_t HoldCall(int32_t call, std::string_view device) override;
    int32_t RetrieveCall(int32_t call, std::string_view device) override;
    // Takes no device, unlike its neighbours: the text is the call and then the destination, as in
    // "DeflectCall(1,2001)".
    int32_t DeflectCall(int32_t call, std::string_view destination) override;
    // Has no call identifier, because the call doesn't exist yet. The dialling device comes first:
    // "MakeCall(8000,2001)" dials the agent from the port, "MakeCall(2001,8000)" the port from the
    // agent.
    int32_t MakeCall(std::string_view device, std::string_view destination) override;
    int32_t DialCall(int32_t call, std::string_view device, std::string_view digits) override;
    int32_t DialFAC(int32_t call, std::string_view device, std::string_view code) override;
    int32_t DialCMC(int32_t call, std::string_view device, std::string_view code) override;
    // The held call comes before the active one, here and in the three methods below.
    // "DirectTransfer(1,2,8000)" joins held call 1 to active call 2 at device 8000; both are
    // int32_t, so swapped arguments would still compile.
    int32_t DirectTransfer(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t ConferenceCall(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t AlternateCall(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t ReconnectCall(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t ConsultationTransfer(int32_t call, std::string_view device, std::string_view destination) override;
    int32_t BlindTransfer(int32_t call, std::string_view device, std::string_view destination) override;
    int32_t ConferenceTransfer(int32_t call, std::string_view device, std::string_view destination) override;
    int32_t CallCompletion(int32_t call, std::string_view device, int32_t kind) override;
    int32_t SetDoNotDisturb(std::string_view device, int32_t value) override;
    int32_t SetForward(std::string_view device, int32_t forwardType, std::string_view destination,
                       int32_t value) override;
    int32_t SetMWI(std::string_view device, int32_t value) override;
    bool IsLoggedIn() override;
    int32_t StartMonitor(std::string_view device, int32_t monitorType) override;
    int32_t StopMonitor(std::string_view device) override;
    int32_t StopMonitorAll() override;
    bool DeviceRegistered(std::string_view device) override;
    bool SetFirstDeviceInList() override;
    bool SetNextDeviceInList() override;
    std::string GetCurrentDeviceInList() override;
    int32_t QueryForward(std::string_view device) override;
    int32_t SnapshotDeviceState(std::string_view device) override;
    // Returns a plain pointer, so lock_ can't cover what the caller later reads or writes through
    // it. A test should fill Property before the engine asks for it.
    TTAPIEnvironmentProperty* GetEnvironmentProperty() override;
    int32_t SetEnvironmentProperty(const TTAPIEnvironmentProperty& property) override;
    int32_t HostRequestCall(int32_t call, std::string_view device, std::string_view request, int32_t code) override;

    // The device list the fake driver reports.
    void SetDeviceList(std::vector<std::string> devices);
    // The record the fake driver hands out; the last record written back.
    TTAPIEnvironmentProperty Property{};
    // Reads a record separate from Property, so a test can compare what was handed out with what
    // came back.
    TTAPIEnvironmentProperty WrittenProperty() const;
    // The count is how often the digit is played: "LineGenerateDigit(2,8000,#,2)" asks for two #
    // digits on call 2.
    int32_t LineGenerateDigit(int32_t call, std::string_view device, char digit, int32_t count) override;
    // The text may be null, and is then recorded as "nil", as in "LineGenerateTone(2,8000,8,nil)".
    int32_t LineGenerateTone(int32_t call, std::string_view device, int32_t tone, const char* text) override;
    // The codes are recorded as given (a test checks which were sent).
    int32_t DeflectCallFACCMC(int32_t call, std::string_view destination, std::string_view fac,
                              std::string_view cmc) override;
    int32_t BlindTransferFACCMC(int32_t call, std::string_view device, std::string_view destination,
                                std::string_view fac, std::string_view cmc) override;
    int32_t LineMonitorDigits(int32_t call, std::string_view device, int32_t mode) override;
    int32_t LineMonitorTone(int32_t call, std::string_view device, int32_t tone, int32_t toneSetting) override;
    int32_t HostRequestDevice(std::string_view device, std::string_view request, int32_t value) override;

private:
    int32_t Record(std::string text);

    // Mutable so that const readers such as Calls() and WrittenProperty() can lock it too.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    // Used up from the front. After ScriptResults({-5}) the next request gets -5 and the one after
    // it falls back to defaultResult_.
    std::deque<int32_t> scripted_;
    int32_t defaultResult_ = 0;
    int32_t loginResult_ = 0;
    std::string lastPassword_;
    bool loggedIn_ = false;
    std::vector<std::string> devices_;
    // The cursor shared by SetFirstDeviceInList, SetNextDeviceInList and GetCurrentDeviceInList.
    // There is one per driver, so two walks of the list at the same time would disturb each other.
    size_t devicePosition_ = 0;
    TTAPIEnvironmentProperty written_{};
    TLineEventHook deviceHook_;
    TSystemEventHook systemHook_;
    TErrorHook errorHook_;
    TConfirmationHook confirmationHook_;
    TMediaEventHook mediaHook_;
};

}  // namespace server::testing

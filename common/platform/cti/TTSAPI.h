// TTSAPI: the one class that knows the CTI driver library. Login loads the
// library chosen by the driver name ("libkttapi14.so" or "libkttapi2x.so",
// from the program folder, else from the library path), binds its 66 entry
// points by name into one process-wide table, registers the callbacks whose
// hooks are set and logs in. Every wrapper returns a fixed value (-1, false,
// nullptr) instead of calling while the library, or its entry point, is not
// bound.
//
// One instance per process: creating one makes it the current instance, and
// the callbacks that the library calls reach their hooks only through it.
// The callbacks run on the driver's own thread; each copies the record it is
// given and hands the copy to its hook, swallowing whatever the hook throws.
// The hooks are set and read under a lock of their own. Login, logout and
// the binding run on one thread (the routing thread); IsLoggedIn,
// DeviceRegistered and the device-list walk may also be called on others.
//
// While the driver processes requests synchronously ("CT Request Processing
// Mode" Synch), the call-control requests do not wait for the PBX: each goes
// through a TCTRequestQueue and answers an invoke identifier at once; the
// PBX's verdict, a refusal included, arrives as a confirmation under that
// identifier. The other requests that reach the PBX wait until the queued
// ones are sent, so that the PBX takes every request in the order made. The console uses the same class (EnumServers,
// DeviceMonitored).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/cti/ITTSAPI.h"
#include "common/platform/cti/TCTRequestQueue.h"

namespace common {

class TTSAPI final : public ITTSAPI {
public:
    static constexpr std::string_view kDriver14Name = "QUARN CTI; TAPI 1.4 Driver Interface";
    static constexpr std::string_view kDriver2xName = "QUARN CTI; TAPI 2.x Driver Interface";
    static constexpr std::string_view kDriver14File = "libkttapi14.so";
    static constexpr std::string_view kDriver2xFile = "libkttapi2x.so";

    // programFolder: where the driver files are looked for first; empty for
    // the program folder of the running program.
    explicit TTSAPI(std::string programFolder = {});
    ~TTSAPI() override;
    TTSAPI(const TTSAPI&) = delete;
    TTSAPI& operator=(const TTSAPI&) = delete;

    // The instance the callbacks deliver to; nullptr when none exists.
    static TTSAPI* Current();
    // The library file of a driver name (exact, case-sensitive); empty for
    // any other name.
    static std::string_view LibraryFileOf(std::string_view driverName);

    // Frees a loaded library, loads `fileName` and binds the entry points in
    // table order. False (with BindError) when the file cannot be loaded or a
    // required entry point is missing; with `raise` the failure text is
    // thrown as std::runtime_error instead.
    bool BindLibrary(std::string_view fileName, bool raise = false);
    bool Loaded() const { return handle_.load() != nullptr; }
    const std::string& BindError() const { return bindError_; }
    // The file the bound library was loaded from (the program folder's
    // path, else the bare name the loader searched for); empty while none is.
    const std::string& LoadedPath() const { return loadedPath_; }

    // Waits until every queued call-control request has reached the PBX
    // and had its answer; every other request that reaches the PBX does so
    // first.
    void Drain();

    // ---- console
    // Binds and frees each driver in turn, 1.4 first, and keeps whether each
    // is present; the name of each that bound is appended to `names` (none:
    // only the flags are kept). 0 when at least one bound, -1 when none did,
    // on an error, or while logged in (binding would free the library in use).
    int32_t EnumServers(std::vector<std::string>* names = nullptr);
    bool Driver14Present() const { return driver14Present_; }
    bool Driver2xPresent() const { return driver2xPresent_; }
    bool DeviceMonitored(std::string_view device);

    // ---- ITTSAPI
    void SetDeviceEventHook(TLineEventHook hook) override;
    void SetSystemEventHook(TSystemEventHook hook) override;
    void SetErrorHook(TErrorHook hook) override;
    void SetConfirmationHook(TConfirmationHook hook) override;
    void SetMediaEventHook(TMediaEventHook hook) override;
    int32_t LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                        std::string_view driverName, std::string_view password) override;
    int32_t LogoutServer() override;
    int32_t AnswerCall(int32_t call, std::string_view device) override;
    int32_t ClearCall(int32_t call, std::string_view device) override;
    int32_t HoldCall(int32_t call, std::string_view device) override;
    int32_t RetrieveCall(int32_t call, std::string_view device) override;
    int32_t DeflectCall(int32_t call, std::string_view destination) override;
    int32_t MakeCall(std::string_view device, std::string_view destination) override;
    int32_t DialCall(int32_t call, std::string_view device, std::string_view digits) override;
    int32_t DialFAC(int32_t call, std::string_view device, std::string_view code) override;
    int32_t DialCMC(int32_t call, std::string_view device, std::string_view code) override;
    int32_t DirectTransfer(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t ConferenceCall(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t AlternateCall(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t ReconnectCall(int32_t heldCall, int32_t activeCall, std::string_view device) override;
    int32_t ConsultationTransfer(int32_t call, std::string_view device, std::string_view destination) override;
    int32_t BlindTransfer(int32_t call, std::string_view device, std::string_view destination) override;
    int32_t ConferenceTransfer(int32_t call, std::string_view device, std::string_view destination) override;
    int32_t CallCompletion(int32_t call, std::string_view device, int32_t kind) override;
    int32_t SetDoNotDisturb(std::string_view device, int32_t value) override;
    // forwardType: TTAPI_FORWARD_ON/OFF; value: the forward setting.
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
    TTAPIEnvironmentProperty* GetEnvironmentProperty() override;
    int32_t SetEnvironmentProperty(const TTAPIEnvironmentProperty& property) override;
    int32_t HostRequestCall(int32_t call, std::string_view device, std::string_view request, int32_t code) override;

    // ---- the further wrappers
    // The codes are passed with "#" appended.
    int32_t DeflectCallFACCMC(int32_t call, std::string_view destination, std::string_view fac,
                              std::string_view cmc) override;
    int32_t BlindTransferFACCMC(int32_t call, std::string_view device, std::string_view destination,
                                std::string_view fac, std::string_view cmc) override;
    // The driver's record of the device, nullptr when it knows none.
    const TTAPIDeviceInformation* GetDeviceInformation(std::string_view device);
    int32_t LineMonitorDigits(int32_t call, std::string_view device, int32_t mode) override;
    int32_t LineGenerateDigit(int32_t call, std::string_view device, char digit, int32_t count) override;
    int32_t LineMonitorTone(int32_t call, std::string_view device, int32_t tone, int32_t toneSetting) override;
    int32_t LineGenerateTone(int32_t call, std::string_view device, int32_t tone, const char* toneText) override;
    int32_t HostRequestDevice(std::string_view device, std::string_view request, int32_t value) override;

private:
    struct THooks {
        TLineEventHook Line;
        TSystemEventHook System;
        TErrorHook Error;
        TConfirmationHook Confirmation;
        TMediaEventHook Media;
    };
    static void OnDebug(int32_t kind, const char* text);
    static void OnLine(const TTAPILineEvent* event);
    static void OnEnvironment(const TTAPIEnvironmentEvent* event);
    static void OnConfirmation(const TTAPIConfirmation* confirmation);
    static void OnMedia(const TTAPIMediaEvent* event);
    template <class Hook, class... Args>
    static void Deliver(Hook THooks::*member, Args&&... args) noexcept;

    void FreeLibrary();
    void RegisterAssignedCallbacks();
    void DeliverConfirmation(const TTAPIConfirmation& confirmation);
    // A call-control request: queued while the driver waits for the PBX,
    // else sent at once.
    int32_t Request(std::function<int32_t()> send);
    void ReadProcessingMode();

    std::string programFolder_;
    std::atomic<void*> handle_{nullptr};  // read by the threads that ask IsLoggedIn
    std::string bindError_;
    std::string loadedPath_;
    bool driver2xPresent_ = false;
    bool driver14Present_ = false;
    std::mutex hookLock_;
    THooks hooks_;
    std::atomic<bool> synchronous_{false};  // the driver waits for the PBX's answer
    std::unique_ptr<TCTRequestQueue> requests_;
};

}  // namespace common

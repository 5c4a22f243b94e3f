// ITTSAPI: what the routing engine asks of the CTI driver wrapper: the login,
// the five callback hooks, the call-control requests, device monitoring and
// the driver's device list and settings. TTSAPI binds the driver library and
// implements it; tests use a recording fake.
//
// Requests answer the driver's invoke identifier (> 0, confirmed later through
// the confirmation hook), 0 (complete at once) or a negative ACTE_ code, and
// -1 when no driver is loaded; none throws. The hooks are called on the
// driver's callback thread; an empty hook unhooks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/platform/cti/ttapi.h"

namespace common {

class ITTSAPI {
public:
    using TLineEventHook = std::function<void(const TTAPILineEvent&)>;
    using TSystemEventHook = std::function<void(const TTAPIEnvironmentEvent&)>;
    using TErrorHook = std::function<void(int32_t kind, const std::string& text)>;
    using TConfirmationHook = std::function<void(const TTAPIConfirmation&)>;
    using TMediaEventHook = std::function<void(const TTAPIMediaEvent&)>;

    virtual ~ITTSAPI() = default;

    virtual void SetDeviceEventHook(TLineEventHook hook) = 0;
    virtual void SetSystemEventHook(TSystemEventHook hook) = 0;
    virtual void SetErrorHook(TErrorHook hook) = 0;
    virtual void SetConfirmationHook(TConfirmationHook hook) = 0;
    virtual void SetMediaEventHook(TMediaEventHook hook) = 0;

    // The password is passed in clear for the duration of the call only; the
    // wrapper neither keeps nor traces it.
    virtual int32_t LoginServer(uint32_t threadHandle, std::string_view userName, std::string_view applicationName,
                                std::string_view driverName, std::string_view password) = 0;
    virtual int32_t LogoutServer() = 0;

    virtual int32_t AnswerCall(int32_t call, std::string_view device) = 0;
    virtual int32_t ClearCall(int32_t call, std::string_view device) = 0;
    virtual int32_t HoldCall(int32_t call, std::string_view device) = 0;
    virtual int32_t RetrieveCall(int32_t call, std::string_view device) = 0;
    virtual int32_t DeflectCall(int32_t call, std::string_view destination) = 0;
    virtual int32_t MakeCall(std::string_view device, std::string_view destination) = 0;
    virtual int32_t DialCall(int32_t call, std::string_view device, std::string_view digits) = 0;
    virtual int32_t DialFAC(int32_t call, std::string_view device, std::string_view code) = 0;
    virtual int32_t DialCMC(int32_t call, std::string_view device, std::string_view code) = 0;
    virtual int32_t DirectTransfer(int32_t heldCall, int32_t activeCall, std::string_view device) = 0;
    virtual int32_t ConferenceCall(int32_t heldCall, int32_t activeCall, std::string_view device) = 0;
    virtual int32_t AlternateCall(int32_t heldCall, int32_t activeCall, std::string_view device) = 0;
    virtual int32_t ReconnectCall(int32_t heldCall, int32_t activeCall, std::string_view device) = 0;
    virtual int32_t ConsultationTransfer(int32_t call, std::string_view device, std::string_view destination) = 0;
    virtual int32_t BlindTransfer(int32_t call, std::string_view device, std::string_view destination) = 0;
    virtual int32_t ConferenceTransfer(int32_t call, std::string_view device, std::string_view destination) = 0;
    virtual int32_t CallCompletion(int32_t call, std::string_view device, int32_t kind) = 0;
    virtual int32_t SetDoNotDisturb(std::string_view device, int32_t value) = 0;
    virtual int32_t SetForward(std::string_view device, int32_t forwardType, std::string_view destination,
                               int32_t value) = 0;
    virtual int32_t SetMWI(std::string_view device, int32_t value) = 0;

    // ---- link, monitoring and device state
    virtual bool IsLoggedIn() = 0;
    // monitorType: MT_MONITOR or MT_CONTROL; 0 on success.
    virtual int32_t StartMonitor(std::string_view device, int32_t monitorType) = 0;
    virtual int32_t StopMonitor(std::string_view device) = 0;
    virtual int32_t StopMonitorAll() = 0;
    virtual bool DeviceRegistered(std::string_view device) = 0;
    // The driver's device list, walked from its first device; the current
    // device's number, empty when the walk is not positioned.
    virtual bool SetFirstDeviceInList() = 0;
    virtual bool SetNextDeviceInList() = 0;
    virtual std::string GetCurrentDeviceInList() = 0;
    virtual int32_t QueryForward(std::string_view device) = 0;
    // 0 when the driver sent the state, else -1.
    virtual int32_t SnapshotDeviceState(std::string_view device) = 0;
    // The driver's own record (nullptr when no driver is loaded); written
    // back with SetEnvironmentProperty.
    virtual TTAPIEnvironmentProperty* GetEnvironmentProperty() = 0;
    virtual int32_t SetEnvironmentProperty(const TTAPIEnvironmentProperty& property) = 0;
    virtual int32_t HostRequestCall(int32_t call, std::string_view device, std::string_view request, int32_t code) = 0;
    // Media requests on a call at a device: digits (a character, a count or
    // mode) and a tone (its code and an optional text).
    virtual int32_t LineGenerateDigit(int32_t call, std::string_view device, char digit, int32_t count) = 0;
    virtual int32_t LineGenerateTone(int32_t call, std::string_view device, int32_t tone, const char* text) = 0;
    // Deflection and one-step transfer carrying a forced authorisation
    // code and a client matter code (either may be empty); the codes are
    // given as configured and the wrapper appends "#" to each. A driver
    // without them refuses (-1).
    virtual int32_t DeflectCallFACCMC(int32_t call, std::string_view destination, std::string_view fac,
                                      std::string_view cmc)
    {
        (void)call, (void)destination, (void)fac, (void)cmc;
        return -1;
    }
    virtual int32_t BlindTransferFACCMC(int32_t call, std::string_view device, std::string_view destination,
                                        std::string_view fac, std::string_view cmc)
    {
        (void)call, (void)device, (void)destination, (void)fac, (void)cmc;
        return -1;
    }
    // Digit (mode DM_DTMF 2) and tone detection on a call at a device, and a host request
    // about a device. A wrapper without them answers -1, as without a driver.
    virtual int32_t LineMonitorDigits(int32_t call, std::string_view device, int32_t mode)
    {
        (void)call, (void)device, (void)mode;
        return -1;
    }
    virtual int32_t LineMonitorTone(int32_t call, std::string_view device, int32_t tone, int32_t toneSetting)
    {
        (void)call, (void)device, (void)tone, (void)toneSetting;
        return -1;
    }
    virtual int32_t HostRequestDevice(std::string_view device, std::string_view request, int32_t value)
    {
        (void)device, (void)request, (void)value;
        return -1;
    }
};

}  // namespace common

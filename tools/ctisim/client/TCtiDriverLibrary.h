// Loads a CTI driver library with dlopen, as the programs do, and binds its
// entry points by name (nullptr where the library lacks one). For tests and
// benchmarks of the simulated PBX's drivers.
#pragma once

#include "common/platform/cti/ttapi.h"

#include <string>
#include <string_view>

namespace ctisim {

#define CTISIM_DRIVER_ENTRY_POINTS(X)                                                                          \
    X(LoginServer) X(LogoutServer) X(IsLoggedIn) X(SetDebugCBProc) X(SetLineEventCBProc)                     \
    X(SetEnvironmentEventCBProc) X(SetConfirmationEventCBProc) X(SetMediaEventCBProc) X(StartMonitor)        \
    X(StopMonitor) X(StopMonitorAll) X(DeviceMonitored) X(DeviceRegisterred) X(SetFirstDeviceInList)         \
    X(SetNextDeviceInList) X(GetCurrentDeviceInList) X(GetDeviceInformation) X(MakeCall) X(AnswerCall)       \
    X(ClearCall) X(HoldCall) X(RetrieveCall) X(DeflectCall) X(QueryForward) X(SetForward) X(SetDoNotDisturb) \
    X(SnapshotDeviceState) X(GetEnvironmentProperty) X(SetEnvironmentProperty) X(SetMWI)                     \
    X(ConferenceTransfer) X(BlindTransfer) X(GetCallWaveIdentifier) X(DeflectCallFACCMC) X(BlindTransferFACCMC) \
    X(ConsultationTransfer) X(DirectTransfer) X(ConferenceCall) X(AlternateCall) X(ReconnectCall)              \
    X(CallCompletion) X(ParkCall) X(UnParkCall) X(PickupCall) X(DialCall) X(DialFAC) X(DialCMC)               \
    X(LineMonitorDigits) X(LineGenerateDigit) X(LineMonitorTone) X(LineGenerateTone) X(HostRequestDevice)     \
    X(HostRequestCall)

class TCtiDriverLibrary {
public:
    explicit TCtiDriverLibrary(const std::string& path);
    ~TCtiDriverLibrary();
    TCtiDriverLibrary(const TCtiDriverLibrary&) = delete;
    TCtiDriverLibrary& operator=(const TCtiDriverLibrary&) = delete;

    bool Loaded() const { return fHandle != nullptr; }
    const std::string& Error() const { return fError; }
    // The address of any exported name, or nullptr.
    void* Symbol(std::string_view name) const;

#define CTISIM_DRIVER_MEMBER(name) decltype(&::TTAPI##name) name = nullptr;
    CTISIM_DRIVER_ENTRY_POINTS(CTISIM_DRIVER_MEMBER)
#undef CTISIM_DRIVER_MEMBER

private:
    void* fHandle = nullptr;
    std::string fError;
};

}  // namespace ctisim

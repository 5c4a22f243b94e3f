// The 66 entry points of a CTI driver library in binding order, with how a
// binder treats a missing one: a required entry point fails the binding, an
// optional one is left unbound, and the message-waiting group is bound only
// when all three of its entry points are present.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace common {

// Tells BindLibrary what to do when dlsym finds no address. Required throws, which ends the
// binding with an error naming the entry point. Optional leaves a null address, so a call through
// it yields the not-loaded value. OptionalGroup does the same and also makes a second pass clear
// the other entries of that kind. The kind carries no group name, so all OptionalGroup rows form a
// single group; a second, independent group would need a value of its own.
enum class TTAPIBinding : std::uint8_t { Required, Optional, OptionalGroup };

// One row of the table. Both members are usable in constant expressions, which lets the callers'
// name lookup run at compile time.
struct TTAPIEntryPoint {
    // Passed to dlsym and compared exactly, so it must match the exported symbol letter for
    // letter, including the spelling of "TTAPIDeviceRegisterred".
    std::string_view Name;
    TTAPIBinding Binding;
};

// A row's position is also the index of its address in the array of bound addresses, which takes
// its size from this table. Calls find their row by name at compile time, so rows can be reordered
// freely, while renaming or removing one that a call uses stops the build. The size is written out
// and must grow with the rows: too small a number does not compile, and too large a one adds rows
// with an empty name that count as Required, the enum's zero value.
inline constexpr std::array<TTAPIEntryPoint, 66> TTAPIEntryPoints{{
    {"TTAPILoginServer", TTAPIBinding::Required},
    {"TTAPILogoutServer", TTAPIBinding::Required},
    {"TTAPIIsLoggedIn", TTAPIBinding::Required},
    {"TTAPISetDebugCBProc", TTAPIBinding::Required},
    {"TTAPISetLineEventCBProc", TTAPIBinding::Required},
    {"TTAPISetEnvironmentEventCBProc", TTAPIBinding::Required},
    {"TTAPISetConfirmationEventCBProc", TTAPIBinding::Required},
    {"TTAPIGetEnvironmentServices", TTAPIBinding::Required},
    {"TTAPIConnStatus", TTAPIBinding::Required},
    {"TTAPIDeviceConfiguration", TTAPIBinding::Required},
    {"TTAPIStartMonitor", TTAPIBinding::Required},
    {"TTAPIStopMonitor", TTAPIBinding::Required},
    {"TTAPIStopMonitorAll", TTAPIBinding::Required},
    {"TTAPIDeviceMonitored", TTAPIBinding::Required},
    {"TTAPIDeviceRegisterred", TTAPIBinding::Required},
    {"TTAPISetFirstDeviceInList", TTAPIBinding::Required},
    {"TTAPISetNextDeviceInList", TTAPIBinding::Required},
    {"TTAPIGetCurrentDeviceInList", TTAPIBinding::Required},
    {"TTAPIGetDeviceInformation", TTAPIBinding::Required},
    {"TTAPIGetDeviceServices", TTAPIBinding::Required},
    {"TTAPIGetCallInformation", TTAPIBinding::Required},
    {"TTAPIGetCallServices", TTAPIBinding::Required},
    {"TTAPIMakeCall", TTAPIBinding::Required},
    {"TTAPIAnswerCall", TTAPIBinding::Required},
    {"TTAPIClearCall", TTAPIBinding::Required},
    {"TTAPIHoldCall", TTAPIBinding::Required},
    {"TTAPIRetrieveCall", TTAPIBinding::Required},
    {"TTAPIDeflectCall", TTAPIBinding::Required},
    {"TTAPIDeflectCallFACCMC", TTAPIBinding::Required},
    {"TTAPIBlindTransfer", TTAPIBinding::Required},
    {"TTAPIBlindTransferFACCMC", TTAPIBinding::Required},
    {"TTAPIConsultationTransfer", TTAPIBinding::Required},
    {"TTAPIDirectTransfer", TTAPIBinding::Required},
    {"TTAPIConferenceCall", TTAPIBinding::Required},
    {"TTAPIAlternateCall", TTAPIBinding::Required},
    {"TTAPIReconnectCall", TTAPIBinding::Required},
    {"TTAPICallCompletion", TTAPIBinding::Required},
    {"TTAPIAnswerCallFromQueue", TTAPIBinding::Required},
    {"TTAPIDeflectCallFromQueue", TTAPIBinding::Required},
    {"TTAPIParkCall", TTAPIBinding::Required},
    {"TTAPIUnParkCall", TTAPIBinding::Required},
    {"TTAPIQueryForward", TTAPIBinding::Required},
    {"TTAPISetForward", TTAPIBinding::Required},
    {"TTAPIGetForward", TTAPIBinding::Required},
    {"TTAPIQueryDoNotDisturb", TTAPIBinding::Required},
    {"TTAPISetDoNotDisturb", TTAPIBinding::Required},
    {"TTAPIGetDoNotDisturb", TTAPIBinding::Required},
    {"TTAPISnapshotDeviceState", TTAPIBinding::Required},
    {"TTAPILineMonitorDigits", TTAPIBinding::Required},
    {"TTAPILineGenerateDigit", TTAPIBinding::Required},
    {"TTAPILineMonitorTone", TTAPIBinding::Required},
    {"TTAPILineGenerateTone", TTAPIBinding::Required},
    {"TTAPIGetCallWaveIdentifier", TTAPIBinding::Required},
    {"TTAPISetMediaEventCBProc", TTAPIBinding::Required},
    {"TTAPIGetEnvironmentProperty", TTAPIBinding::Required},
    {"TTAPISetEnvironmentProperty", TTAPIBinding::Required},
    {"TTAPIDialCall", TTAPIBinding::Required},
    {"TTAPIDialFAC", TTAPIBinding::Required},
    {"TTAPIDialCMC", TTAPIBinding::Required},
    {"TTAPIHostRequestDevice", TTAPIBinding::Required},
    {"TTAPIHostRequestCall", TTAPIBinding::Required},
    {"TTAPIPickupCall", TTAPIBinding::Required},
    {"TTAPIConferenceTransfer", TTAPIBinding::Optional},
    {"TTAPIQueryMWI", TTAPIBinding::OptionalGroup},
    {"TTAPISetMWI", TTAPIBinding::OptionalGroup},
    {"TTAPIGetMWI", TTAPIBinding::OptionalGroup},
}};

}  // namespace common

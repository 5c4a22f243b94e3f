// The simulated PBX's device file: the CT user and password, the driver's
// environment settings, and one line per device (number, kind, name, service
// and feature state). Same line syntax as the protocol (TCtiSimLine); "#"
// starts a comment line. See tools/ctisim/README.md.
#pragma once

#include "common/platform/cti/ttapi.h"

#include <string>
#include <string_view>
#include <vector>

namespace ctisim {

enum class TDeviceKind { Phone, Gateway, Trunk, Park, VoicePort, VoiceMail, Queuing };

const char* DeviceKindName(TDeviceKind kind);
bool ParseDeviceKind(std::string_view text, TDeviceKind& kind);

struct TDeviceSpec {
    std::string Number;
    std::string Name;
    TDeviceKind Kind = TDeviceKind::Phone;
    bool InService = true;
    bool DoNotDisturb = false;
    bool MessageWaiting = false;
    std::string ForwardImmediate;
    std::string ForwardBusy;
    std::string ForwardNoAnswer;
};

struct TCtiSimConfig {
    std::string User;
    std::string Password;  // secret: never logged or shown
    TTAPIEnvironmentProperty Property{};
    std::vector<TDeviceSpec> Devices;
};

// Longest device number, name or forwarding destination: the records hold
// 63 bytes of text.
inline constexpr size_t MaxDeviceText = 63;

// Parses the text of a device file. On failure error says the line number and
// what is wrong (never a password).
bool ParseDeviceFile(std::string_view text, TCtiSimConfig& config, std::string& error);
bool LoadDeviceFile(const std::string& path, TCtiSimConfig& config, std::string& error);

}  // namespace ctisim

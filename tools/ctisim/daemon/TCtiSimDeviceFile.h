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

// Codes a call to a device needs (bits).
enum TCodeNeed : int32_t { CodeFac = 1, CodeCmc = 2 };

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
    int32_t Codes = 0;  // TCodeNeed bits
};

// How the PBX shows redirections and transfers (the "settings" line and the
// "setting" command).
struct TSimSettings {
    bool RenewIds = false;        // a moved call goes on under a new identifier
    bool NewFirst = false;        // the new device's event before the old one's on-hook
    int32_t TransferGapMs = 0;    // between the two on-hooks of a completed transfer
    int32_t RingTimeMs = 5000;    // before forwarding on no answer; 0 never
};

inline constexpr int32_t MaxTransferGapMs = 10000;

struct TCtiSimLine;
// Reads the settings fields of a line into settings (only those present);
// false with error on an unknown key or a bad value.
bool ParseSettings(const TCtiSimLine& line, TSimSettings& settings, std::string& error);

struct TCtiSimConfig {
    std::string User;
    std::string Password;  // secret: never logged or shown
    TTAPIEnvironmentProperty Property{};
    std::vector<TDeviceSpec> Devices;
    std::vector<std::string> Facs;  // valid forced authorisation codes: secrets
    TSimSettings Settings;
    // ctisimd --allow-station-login: a login with an empty user and an empty
    // password is a station's and is let in; any named user is still checked.
    bool AllowStationLogin = false;
};

// Longest device number, name or forwarding destination: the records hold
// 63 bytes of text.
inline constexpr size_t MaxDeviceText = 63;

// Parses the text of a device file. On failure error says the line number and
// what is wrong (never a password).
bool ParseDeviceFile(std::string_view text, TCtiSimConfig& config, std::string& error);
bool LoadDeviceFile(const std::string& path, TCtiSimConfig& config, std::string& error);

}  // namespace ctisim

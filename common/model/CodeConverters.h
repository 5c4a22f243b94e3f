// Converters between the short upper-case text codes that the configuration
// tables store for enumerated columns and the small numbers the server works
// with, both ways, plus a few Y/N and number-kind tests.
//
// Text-to-number compares the whole text exactly (case-sensitive, no
// trimming); a text outside the table gives the "unknown" value named beside
// each converter. Number-to-text gives an empty text for a number outside the
// table unless stated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Forward_Type of agent forwarding: "DEF" 1, "CLI" 2; unknown -1.
int32_t CodeToForwardType(std::string_view code);
std::string ForwardTypeToCode(int32_t value);

// Forward_Redirection_Type: "FWDNL" 1, "FWDIM" 2, "FWDBY" 3, "FWDNA" 4; unknown -1.
int32_t CodeToForwardRedirection(std::string_view code);
std::string ForwardRedirectionToCode(int32_t value);

// Destination kinds without voice: "RNONE" 1, "RDEV" 2, "RQUE" 3, "RAGT" 4; unknown -1.
int32_t CodeToDestinationType(std::string_view code);
std::string DestinationTypeToCode(int32_t value);

// Destination kinds with voice: as above plus "RVOC" 5; unknown 255.
uint8_t CodeToVoiceDestinationType(std::string_view code);
std::string VoiceDestinationTypeToCode(uint8_t value);

// Client kinds (Login_Type of agents, kind of a client connection):
// "AGT" 0, "SUP" 1, "WAL" 2, "APP" 3, "CNSLA" 4, "GMOD" 5, "WDIR" 6, "DEF" 9;
// unknown 10. Back to text, 5 is not written as "GMOD": every number outside
// 0-4, 6 and 9 (5 and 10 included) gives "RNONE".
int32_t CodeToClientType(std::string_view code);
std::string ClientTypeToCode(int32_t value);

// Filter_Type of queue filters: "NOQM" 1 ... "DIVM" 21; unknown 0.
int32_t CodeToFilterType(std::string_view code);
std::string FilterTypeToCode(int32_t value);

// Queue_Type: "ACDQ" 1 ... "PICKQ" 12; unknown 0. Text to number only.
int32_t CodeToQueueType(std::string_view code);

// Contact_Type of contacts: "INTNL" 1, "EXTNL" 2, "CMNGR" 3; unknown 0.
int32_t CodeToContactType(std::string_view code);
std::string ContactTypeToCode(int32_t value);

// Device_Type of contact numbers: "INTNL" 1 ... "INTNA" 11; unknown 0.
int32_t CodeToContactNumberType(std::string_view code);
std::string ContactNumberTypeToCode(int32_t value);

// Device_Type of main devices: "GWY" 1 ... "USER" 8; unknown 255.
uint8_t CodeToDeviceType(std::string_view code);
std::string DeviceTypeToCode(uint8_t value);

// Device_Options of agents: "DCHED" 1 (headset), "DCHND" 2 (handset), "DCUSR" 3; unknown 0.
int32_t CodeToDeviceOption(std::string_view code);
std::string DeviceOptionToCode(int32_t value);

// Overflow_Type of queue overflows: "OFMWL" 1 ... "OFNSA" 5; unknown 0.
int32_t CodeToOverflowType(std::string_view code);
std::string OverflowTypeToCode(int32_t value);

// Data_Content of filter items: "INT" 2; "TEL" and every other text 1.
int32_t CodeToDataContent(std::string_view code);

// True when the text, upper-cased and trimmed, is one of the internal kinds
// of contact number: "INTNL", "INTN2", "INTN3", "INTN4", "INTNA".
bool IsInternalNumberType(std::string_view text);

// True when every character is a digit, '*' or '#' (an empty text included).
bool IsDialString(std::string_view text);

// 'Y' for true, 'N' for false.
char BoolToYN(bool value);
// 'Y' when the text is exactly "Y", otherwise 'N'.
char TextToYN(std::string_view text);

}  // namespace common

// The one codec of the driver records on the simulator's wire: the daemon
// fills a record and encodes it as an event line ("! line ...", "! env ...",
// "! conf ...", "! media ...", "! debug ..."); the driver library decodes the
// line back into the record that it hands to its callbacks.
#pragma once

#include "common/platform/cti/ttapi.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ctisim {

// Marker word of an event line, and of a reply line.
inline constexpr std::string_view EventMarker = "!";
inline constexpr std::string_view ReplyMarker = "@";

// Writes text into a fixed field of width bytes: at most width-1 bytes, cut
// on a UTF-8 character boundary, zero-terminated and zero-filled.
void SetText(char* field, size_t width, std::string_view text);
template <size_t N>
void SetText(char (&field)[N], std::string_view text) { SetText(field, N, text); }
// A party text of a line event: 72 bytes, of which the first 64 hold text.
inline void SetPartyText(char (&field)[72], std::string_view text)
{
    SetText(field, sizeof field, {});
    SetText(field, 64, text);
}
// The text of a fixed field: up to its first zero byte, at most width bytes.
std::string TextOf(const char* field, size_t width);
template <size_t N>
std::string TextOf(const char (&field)[N]) { return TextOf(field, N); }

enum class TEventKind { Line, Environment, Confirmation, Media, Debug, Unknown };

// The kind of an event line (its second word).
TEventKind EventKindOf(const TCtiSimLine& line);

std::string EncodeLineEvent(const TTAPILineEvent& event);
std::string EncodeEnvironmentEvent(const TTAPIEnvironmentEvent& event);
std::string EncodeConfirmation(const TTAPIConfirmation& confirmation);
std::string EncodeMediaEvent(const TTAPIMediaEvent& event);
std::string EncodeDebug(int32_t kind, std::string_view text);

// Each decoder fills the whole record (zeroed first); false when a field is
// missing or not a number.
bool DecodeLineEvent(const TCtiSimLine& line, TTAPILineEvent& event);
bool DecodeEnvironmentEvent(const TCtiSimLine& line, TTAPIEnvironmentEvent& event);
bool DecodeConfirmation(const TCtiSimLine& line, TTAPIConfirmation& confirmation);
bool DecodeMediaEvent(const TCtiSimLine& line, TTAPIMediaEvent& event);
bool DecodeDebug(const TCtiSimLine& line, int32_t& kind, std::string& text);

// Environment property fields as key=value on the wire (login reply and
// SetEnvironmentProperty request).
void WriteEnvironmentProperty(TCtiSimLineWriter& writer, const TTAPIEnvironmentProperty& property);
bool ReadEnvironmentProperty(const TCtiSimLine& line, TTAPIEnvironmentProperty& property);

}  // namespace ctisim

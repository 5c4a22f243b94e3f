// The console's general routines that every other routine uses: the general
// log, the window caption, message boxes shown from any thread, the pointer,
// the status bar, and the dialling helpers that turn what the operator typed
// into a dialable number. All run on the main thread except GP_DisplayMsgBox,
// GP_WriteLog and GP_LogException, which any thread may call.
#pragma once

#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// Box types of GP_DisplayMsgBox.
enum TMsgBoxType : int {
    mtPlain = 1,
    mtLostConnection = 2,
    mtPhoneOutOfService = 3,
    mtReconnect = 4,
    mtPhoneSettingsChanged = 5,
};

// Opens the logs with the current settings when "Logging On" is set.
void GP_OpenLogs(TConsoleContext& ctx);
void GP_WriteLog(TConsoleContext& ctx, std::string_view text);
void GP_CloseLogs(TConsoleContext& ctx);
void GP_LogException(TConsoleContext& ctx, std::string_view text);

// "Vodevorir Console", with the logging mode when "Logging On" is set.
std::string ApplicationCaption(TConsoleContext& ctx);
void GP_SetupApplicationCaption(TConsoleContext& ctx);

// Shows a box later on the main thread; the caller goes on at once.
void GP_DisplayMsgBox(TConsoleContext& ctx, const std::string& text, unsigned buttons, int boxType);
// The box itself, on the main thread.
void GP_AutoMsgBox(TConsoleContext& ctx, const std::string& text, unsigned buttons, int boxType);

// The next record key of the same form: the digits of the reference taken
// as a number and increased by one, written back in the digits' width (or
// wider when the number outgrows it), behind the other characters in their
// order ("PGU000009" gives "PGU000010"). Throws std::invalid_argument for a
// reference without digits.
std::string GP_GetNextUniqueRef(std::string_view reference);

void GP_MouseOn(TConsoleContext& ctx);
void GP_MouseOff(TConsoleContext& ctx);
void GP_UpdateStatusBar(TConsoleContext& ctx, const std::string& text, int panel);

// The dialable form of a number: with `rules` the settings' access digits
// apply; `extra` lists characters kept besides the digits, "#" and "*".
std::string ReturnNumericOnlyString(TConsoleContext& ctx, std::string_view number, bool rules, std::string_view extra);
// The dialling rules for an external number (N, area code A, external access
// E, internal digit count D, international access I).
std::string GP_FormatToDialableNumber(std::string_view number, std::string_view areaCode,
                                      std::string_view externalAccess, int32_t internalDigits,
                                      std::string_view internationalAccess);
// Indexes of the held-call lines for an extension, each followed by ",".
std::string GP_HLIndexOfExt(TConsoleContext& ctx, std::string_view extension);

}  // namespace console

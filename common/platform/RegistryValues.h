// Single registry values under HKEY_LOCAL_MACHINE, as the server's settings
// use them. Every Key is a path below HKEY_LOCAL_MACHINE, such as
// "\Software\Quarn Solutions\Brenvo\Defaults". Each function opens the key,
// creating it when missing (for reads as well: reading from a missing key
// leaves the empty key behind), and answers false only when that fails.
// Booleans are stored as the texts "YES" and "NO".
//
// Reads: a missing value gives false (boolean) or an empty text (string) and
// leaves a number unchanged; a value of another type leaves the caller's
// preset unchanged, so the caller presets its default before the call. A
// boolean is true exactly when the text is "YES" in that case.
//
// Writes replace a value of any type. Unlike a plain "key opened" result,
// a write that could not be stored in the file also answers false.
#pragma once

#include <cstdint>
#include <string>

namespace common {

bool SetRegistryBoolean(const std::string& key, const std::string& name, bool value);
bool SetRegistryString(const std::string& key, const std::string& name, const std::string& text);
bool SetRegistryInteger(const std::string& key, const std::string& name, int32_t number);

bool GetRegistryBoolean(const std::string& key, const std::string& name, bool& value);
bool GetRegistryString(const std::string& key, const std::string& name, std::string& text);
bool GetRegistryInteger(const std::string& key, const std::string& name, int32_t& number);

}  // namespace common

/*
 * Reads and writes single values through a TRegistry that lives for one call only, so nothing is
 * shared between calls here. The getters go through one helper that keeps a key that will not open
 * apart from a value that is missing, and then decide by the stored type.
 */
#include "common/platform/RegistryValues.h"

#include "common/platform/TRegistry.h"

namespace common {

namespace {

// Opens the key (creating it) and reads the value; false when the key could
// not be opened. found tells whether the value exists.
bool ReadValue(const std::string& key, const std::string& name, TRegValue& value, bool& found)
{
    TRegistry reg;
    if (!reg.OpenKey(key, true)) return false;
    // A missing value is still a success for the caller; only found tells the difference.
    found = reg.ReadValue(name, value);
    return true;
}

}  // namespace

bool SetRegistryBoolean(const std::string& key, const std::string& name, bool value)
{
    return SetRegistryString(key, name, value ? "YES" : "NO");
}

bool SetRegistryString(const std::string& key, const std::string& name, const std::string& text)
{
    TRegistry reg;
    return reg.OpenKey(key, true) && reg.WriteString(name, text);
}

bool SetRegistryInteger(const std::string& key, const std::string& name, int32_t number)
{
    TRegistry reg;
    return reg.OpenKey(key, true) && reg.WriteInteger(name, number);
}

bool GetRegistryBoolean(const std::string& key, const std::string& name, bool& value)
{
    TRegValue v;
    bool found = false;
    if (!ReadValue(key, name, v, found)) return false;
    if (!found)
        value = false;
    else if (v.Kind == TRegValueKind::String)
        value = v.Text == "YES";
    return true;
}

bool GetRegistryString(const std::string& key, const std::string& name, std::string& text)
{
    TRegValue v;
    bool found = false;
    if (!ReadValue(key, name, v, found)) return false;
    if (!found)
        text.clear();
    else if (v.Kind == TRegValueKind::String)
        text = v.Text;
    return true;
}

bool GetRegistryInteger(const std::string& key, const std::string& name, int32_t& number)
{
    TRegValue v;
    bool found = false;
    if (!ReadValue(key, name, v, found)) return false;
    // The stored number is unsigned; the cast brings negative values back, so ffffffff reads as
    // -1.
    if (found && v.Kind == TRegValueKind::DWord) number = static_cast<int32_t>(v.Number);
    return true;
}

}  // namespace common

// TRegistry: access to the keys and values of the registry file, one key at
// a time, the way programs read and write their settings: open a key (with or
// without creating it), then read, write, list and delete its values and
// subkeys.
//
// Key paths are given below the root key (HKEY_LOCAL_MACHINE unless told
// otherwise), such as "\Software\Quarn Solutions\Brenvo\Defaults". A path
// that starts with a backslash is taken from the root; one without is taken
// from the open key (or the root when none is open). Paths and value names
// compare without regard to case.
//
// Every read looks at the file afresh; every change is a transaction of its
// own (see TRegistryFile), so several objects, threads and processes can use
// the registry at once. When a call fails, LastError() says why (for a
// malformed file: its path, line and reason). Not shared between threads:
// each thread uses its own object.
#pragma once

#include "common/platform/TRegistryData.h"
#include "common/platform/TRegistryFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace common {

enum class TRegDataType { rdUnknown, rdString, rdInteger, rdBinary };

class TRegistry {
public:
    explicit TRegistry(std::string fileName = TRegistryFile::DefaultPath(),
                       std::string rootKey = "HKEY_LOCAL_MACHINE");

    // Opens a key; with canCreate a missing key is created (a write to the
    // file). False when the key is missing (and not to be created), the path
    // is not valid, or the file cannot be read or written.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();
    bool HasCurrentKey() const { return !current_.empty(); }
    // Full path of the open key, such as "HKEY_LOCAL_MACHINE\Software\...".
    const std::string& CurrentPath() const { return current_; }

    bool KeyExists(const std::string& key);
    // Deletes the key with all its subkeys and values.
    bool DeleteKey(const std::string& key);
    // Names of the open key's direct subkeys and of its values.
    bool GetKeyNames(std::vector<std::string>& names);
    bool GetValueNames(std::vector<std::string>& names);

    // Values of the open key ("" is the default value). ReadValue gives the
    // typed value; the typed reads fail for a missing value or one of
    // another type (GetDataType tells which).
    bool ValueExists(const std::string& name);
    TRegDataType GetDataType(const std::string& name);
    bool ReadValue(const std::string& name, TRegValue& value);
    bool ReadString(const std::string& name, std::string& text);
    bool ReadInteger(const std::string& name, int32_t& number);
    bool ReadBinary(const std::string& name, std::vector<uint8_t>& bytes);

    // Writes replace a value of any type. A text or name with a NUL, or a
    // name with a line break, cannot be stored and is refused.
    bool WriteString(const std::string& name, const std::string& text);
    bool WriteInteger(const std::string& name, int32_t number);
    bool WriteBinary(const std::string& name, const std::vector<uint8_t>& bytes);
    bool DeleteValue(const std::string& name);

    const std::string& LastError() const { return error_; }
    const std::string& FileName() const { return file_.Path(); }

private:
    // Full path of a key argument, or "" (with error_ set) when not valid.
    std::string Resolve(const std::string& key);
    bool LoadCurrent(std::shared_ptr<const TRegistryData>& data, const TRegKey*& key);
    bool ReadKind(const std::string& name, TRegValueKind kind, TRegValue& value);
    bool WriteValue(TRegValue value);

    TRegistryFile file_;
    std::string root_;
    std::string current_;
    std::string error_;
};

}  // namespace common

// TRegistryData: the registry in memory, as one registry file holds it: a
// list of keys by full path ("HKEY_LOCAL_MACHINE\Software\..."), each with its
// typed values. Key paths and value names compare without regard to case; a
// key or value keeps the case it was first written with. Keys and values keep
// the order of the file, new ones go to the end.
//
// Only keys that were written (or read from the file) are stored; their
// ancestors exist implicitly, as in an export of one branch. Plain value
// object: no locking, no I/O (see TRegistryFile).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace common {

enum class TRegValueKind {
    String,  // "text", or hex(1): text stored as UTF-16
    DWord,   // dword:0000000a
    Binary,  // hex:..., or hex(n):... of any other type, kept as bytes
};

struct TRegValue {
    std::string Name;  // empty: the key's default value (written "@")
    TRegValueKind Kind = TRegValueKind::String;
    std::string Text;            // String
    uint32_t Number = 0;         // DWord
    std::vector<uint8_t> Bytes;  // Binary
    uint32_t HexType = 3;        // Binary: n of hex(n); 3 is plain "hex:"

    bool operator==(const TRegValue&) const = default;
};

struct TRegKey {
    std::string Path;  // full path, no leading or trailing backslash
    std::vector<TRegValue> Values;

    const TRegValue* FindValue(const std::string& name) const;
    TRegValue* FindValue(const std::string& name);
    // Replaces a value of that name (keeping its position and the case of
    // its name) or appends it.
    void SetValue(TRegValue value);
    bool DeleteValue(const std::string& name);

    bool operator==(const TRegKey&) const = default;
};

class TRegistryData {
public:
    // True when the path has the shape of a key path: components separated
    // by single backslashes, none empty, no control characters.
    static bool ValidPath(const std::string& path);
    // Lower-cases ASCII letters, the comparison used for paths and names.
    static std::string Fold(const std::string& s);

    const std::vector<TRegKey>& Keys() const { return keys_; }

    // A stored key, or nullptr (also for an implicit ancestor).
    const TRegKey* FindKey(const std::string& path) const;
    TRegKey* FindKey(const std::string& path);
    // True for a stored key, an implicit ancestor of one, or a root (one
    // component, "HKEY_..."), which always exists.
    bool KeyExists(const std::string& path) const;
    // The stored key, created when missing. The path must be valid.
    TRegKey& CreateKey(const std::string& path);
    // Removes the key and every key below it; false when none existed.
    bool DeleteKey(const std::string& path);
    // Names of the direct subkeys, stored or implicit, in file order.
    std::vector<std::string> SubKeyNames(const std::string& path) const;

    // Line ending the file was written with ("\r\n" or "\n"); kept on save.
    bool Crlf = false;

    bool operator==(const TRegistryData& other) const { return keys_ == other.keys_; }

private:
    void Reindex();
    void AddPaths(const std::string& casedPath);

    std::vector<TRegKey> keys_;
    std::unordered_map<std::string, size_t> index_;  // folded path -> position
    // Every stored key and every ancestor of one: folded path -> path in the
    // case first written.
    std::unordered_map<std::string, std::string> paths_;
};

}  // namespace common

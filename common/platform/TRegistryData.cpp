/*
 * Holds the keys in a vector in file order and finds them through two maps with folded paths as
 * their keys. One gives the position of a stored key, the other the spelling of each stored key
 * and ancestor. CreateKey extends both maps, while DeleteKey shifts positions and so has them
 * rebuilt. A pointer or reference to a key is good only until a key is added or removed.
 */
#include "common/platform/TRegistryData.h"

#include <algorithm>

namespace common {

// Bytes outside A to Z stay as they are and the length never changes, so a position in the folded
// text also fits the original.
std::string TRegistryData::Fold(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return r;
}

bool TRegistryData::ValidPath(const std::string& path)
{
    if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
    if (path.find("\\\\") != std::string::npos) return false;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would count
    // as control characters.
    return std::none_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

const TRegValue* TRegKey::FindValue(const std::string& name) const
{
    const std::string folded = TRegistryData::Fold(name);
    for (const auto& v : Values)
        if (TRegistryData::Fold(v.Name) == folded) return &v;
    return nullptr;
}

TRegValue* TRegKey::FindValue(const std::string& name)
{
    return const_cast<TRegValue*>(static_cast<const TRegKey*>(this)->FindValue(name));
}

void TRegKey::SetValue(TRegValue value)
{
    if (TRegValue* existing = FindValue(value.Name)) {
        // The stored spelling wins: writing "PORT" over "Port" keeps "Port".
        value.Name = existing->Name;
        *existing = std::move(value);
    } else {
        Values.push_back(std::move(value));
    }
}

bool TRegKey::DeleteValue(const std::string& name)
{
    const std::string folded = TRegistryData::Fold(name);
    const auto it = std::find_if(Values.begin(), Values.end(),
                                 [&](const TRegValue& v) { return TRegistryData::Fold(v.Name) == folded; });
    if (it == Values.end()) return false;
    Values.erase(it);
    return true;
}

const TRegKey* TRegistryData::FindKey(const std::string& path) const
{
    const auto it = index_.find(Fold(path));
    return it == index_.end() ? nullptr : &keys_[it->second];
}

TRegKey* TRegistryData::FindKey(const std::string& path)
{
    return const_cast<TRegKey*>(static_cast<const TRegistryData*>(this)->FindKey(path));
}

bool TRegistryData::KeyExists(const std::string& path) const
{
    const std::string folded = Fold(path);
    if (paths_.count(folded)) return true;
    // A root is known by its form alone, so it exists even in an empty registry.
    return path.find('\\') == std::string::npos && folded.rfind("hkey_", 0) == 0;
}

// For "R\A\B" this enters "R", "R\A" and "R\A\B". emplace leaves an entry that is already there,
// so the first spelling stays.
void TRegistryData::AddPaths(const std::string& cased)
{
    for (size_t end = cased.find('\\'); ; end = cased.find('\\', end + 1)) {
        const std::string prefix = cased.substr(0, end);
        paths_.emplace(Fold(prefix), prefix);
        if (end == std::string::npos) break;
    }
}

TRegKey& TRegistryData::CreateKey(const std::string& path)
{
    if (TRegKey* k = FindKey(path)) return *k;
    // Take the case of the longest leading part that exists already (as an
    // implicit ancestor of stored keys). Folding keeps lengths, so the
    // positions match.
    std::string cased = path;
    const std::string folded = Fold(path);
    // Runs from the longest parent to the shortest, so the first hit is the best one. With
    // "R\Soft\A" stored, creating "r\SOFT\b" stores "R\Soft\b".
    for (size_t end = folded.rfind('\\'); end != std::string::npos && end > 0;
         end = folded.rfind('\\', end - 1)) {
        const auto it = paths_.find(folded.substr(0, end));
        if (it != paths_.end()) {
            cased.replace(0, end, it->second);
            break;
        }
    }
    AddPaths(cased);
    // The size before push_back is the position the new key will take.
    index_.emplace(folded, keys_.size());
    keys_.push_back(TRegKey{cased, {}});
    return keys_.back();
}

bool TRegistryData::DeleteKey(const std::string& path)
{
    const std::string folded = Fold(path);
    const std::string prefix = folded + "\\";
    const auto before = keys_.size();
    std::erase_if(keys_, [&](const TRegKey& k) {
        const std::string kf = Fold(k.Path);
        return kf == folded || kf.rfind(prefix, 0) == 0;
    });
    // An implicit key counts as found when stored keys lie below it, since those were removed.
    if (keys_.size() == before) return false;
    Reindex();
    return true;
}

std::vector<std::string> TRegistryData::SubKeyNames(const std::string& path) const
{
    const std::string prefix = Fold(path) + "\\";
    std::vector<std::string> names, folded;
    for (const auto& k : keys_) {
        if (Fold(k.Path).rfind(prefix, 0) != 0) continue;
        // Below "R", the key "R\A\B" yields "A"; if "R\A" is stored as well, the name is still
        // listed once.
        std::string name = k.Path.substr(prefix.size());
        name = name.substr(0, name.find('\\'));
        std::string f = Fold(name);
        if (std::find(folded.begin(), folded.end(), f) != folded.end()) continue;
        folded.push_back(std::move(f));
        names.push_back(std::move(name));
    }
    return names;
}

void TRegistryData::Reindex()
{
    index_.clear();
    paths_.clear();
    for (size_t i = 0; i < keys_.size(); ++i) {
        index_.emplace(Fold(keys_[i].Path), i);
        AddPaths(keys_[i].Path);
    }
}

}  // namespace common

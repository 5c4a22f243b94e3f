/*
 * Turns calls on one open key into reads of a file snapshot or into update transactions. Resolve
 * makes a full path of each key argument, and OpenKey keeps that path in current_, which the value
 * calls then work on. Only the path is kept, never a pointer, so each call looks the key up again
 * and notices changes made elsewhere. Reads go through LoadCurrent, and value writes through
 * WriteValue. Operations clear error_ first, so LastError() speaks of the latest one.
 */
#include "common/platform/TRegistry.h"

namespace common {

TRegistry::TRegistry(std::string fileName, std::string rootKey)
    : file_(std::move(fileName)), root_(std::move(rootKey))
{
}

// With "HKEY_LOCAL_MACHINE\Software" open, "A" gives "HKEY_LOCAL_MACHINE\Software\A", while "\A"
// gives "HKEY_LOCAL_MACHINE\A" under the default root. Trailing backslashes are dropped, and an
// empty key means the base itself.
std::string TRegistry::Resolve(const std::string& key)
{
    std::string base = root_;
    std::string rel = key;
    if (!rel.empty() && rel.front() == '\\') {
        rel.erase(0, 1);
    } else if (!current_.empty()) {
        base = current_;
    }
    while (!rel.empty() && rel.back() == '\\') rel.pop_back();
    const std::string full = rel.empty() ? base : base + "\\" + rel;
    if (!TRegistryData::ValidPath(full)) {
        error_ = "invalid key path \"" + key + "\"";
        return {};
    }
    return full;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate)
{
    error_.clear();
    const std::string full = Resolve(key);
    if (full.empty()) return false;
    // The lookup uses a plain read, so opening a key that exists takes no file lock and writes
    // nothing.
    const std::shared_ptr<const TRegistryData> data = file_.Read(error_);
    if (!data) return false;
    if (!data->KeyExists(full)) {
        if (!canCreate) {
            error_ = "key " + full + " does not exist";
            return false;
        }
        // Update loads the file again under its lock, so the key is checked once more on that
        // newer data.
        const bool ok = file_.Update(
            [&](TRegistryData& d, std::string&) {
                if (d.KeyExists(full)) return TRegistryFile::TChange::Keep;  // created meanwhile
                d.CreateKey(full);
                return TRegistryFile::TChange::Write;
            },
            error_);
        if (!ok) return false;
    }
    // Reached on success only: after a failed open the earlier key is still the open one.
    current_ = full;
    return true;
}

void TRegistry::CloseKey() { current_.clear(); }

bool TRegistry::KeyExists(const std::string& key)
{
    error_.clear();
    const std::string full = Resolve(key);
    if (full.empty()) return false;
    const std::shared_ptr<const TRegistryData> data = file_.Read(error_);
    // An unreadable file also gives false, but with error_ set; for a key that is merely missing,
    // error_ stays empty.
    return data && data->KeyExists(full);
}

bool TRegistry::DeleteKey(const std::string& key)
{
    error_.clear();
    const std::string full = Resolve(key);
    if (full.empty()) return false;
    // A full path without a backslash is the root alone, as "\" gives, or an empty key while none
    // is open.
    if (full.find('\\') == std::string::npos) {
        error_ = "a root key cannot be deleted";
        return false;
    }
    // Carries the outcome out of the callback, because Update also returns true when nothing was
    // changed.
    bool found = false;
    const bool ok = file_.Update(
        [&](TRegistryData& d, std::string&) {
            found = d.DeleteKey(full);
            return found ? TRegistryFile::TChange::Write : TRegistryFile::TChange::Keep;
        },
        error_);
    if (ok && !found) error_ = "key " + full + " does not exist";
    const std::string cur = TRegistryData::Fold(current_), gone = TRegistryData::Fold(full);
    // An open key that was deleted, itself or with a parent, is closed. The added backslash makes
    // the match end at a component: deleting "R\Ab" leaves an open "R\Abc" alone.
    if (ok && found && (cur == gone || cur.rfind(gone + "\\", 0) == 0)) CloseKey();
    return ok && found;
}

// The key found points into the snapshot, so the caller must hold data for as long as it uses key.
bool TRegistry::LoadCurrent(std::shared_ptr<const TRegistryData>& data, const TRegKey*& key)
{
    error_.clear();
    key = nullptr;
    data.reset();
    if (current_.empty()) {
        error_ = "no key is open";
        return false;
    }
    data = file_.Read(error_);
    if (!data) return false;
    key = data->FindKey(current_);
    return true;  // key stays nullptr for an implicit or deleted key: no values
}

bool TRegistry::GetKeyNames(std::vector<std::string>& names)
{
    names.clear();
    std::shared_ptr<const TRegistryData> data;
    const TRegKey* key;
    if (!LoadCurrent(data, key)) return false;
    // Goes by the path and not by key, so an implicit key lists its subkeys too.
    names = data->SubKeyNames(current_);
    return true;
}

bool TRegistry::GetValueNames(std::vector<std::string>& names)
{
    names.clear();
    std::shared_ptr<const TRegistryData> data;
    const TRegKey* key;
    if (!LoadCurrent(data, key)) return false;
    // Without a stored key the list stays empty and the call still succeeds.
    if (key)
        for (const auto& v : key->Values) names.push_back(v.Name);
    return true;
}

bool TRegistry::ReadValue(const std::string& name, TRegValue& value)
{
    std::shared_ptr<const TRegistryData> data;
    const TRegKey* key;
    if (!LoadCurrent(data, key)) return false;
    const TRegValue* v = key ? key->FindValue(name) : nullptr;
    if (!v) {
        error_ = "value \"" + name + "\" does not exist in " + current_;
        return false;
    }
    // Copied, since the snapshot may be freed once data goes out of scope.
    value = *v;
    return true;
}

bool TRegistry::ValueExists(const std::string& name)
{
    TRegValue v;
    // A missing value leaves its message in error_, although false is an ordinary answer here.
    return ReadValue(name, v);
}

TRegDataType TRegistry::GetDataType(const std::string& name)
{
    TRegValue v;
    if (!ReadValue(name, v)) return TRegDataType::rdUnknown;
    switch (v.Kind) {
    case TRegValueKind::String:
        return TRegDataType::rdString;
    case TRegValueKind::DWord:
        return TRegDataType::rdInteger;
    case TRegValueKind::Binary:
        // Only hex type 3 counts as rdBinary. Other hex types report rdUnknown, yet ReadBinary
        // still gives their bytes, as ReadKind compares just the kind.
        return v.HexType == 3 ? TRegDataType::rdBinary : TRegDataType::rdUnknown;
    }
    return TRegDataType::rdUnknown;
}

namespace {
const char* KindName(TRegValueKind kind)
{
    switch (kind) {
    case TRegValueKind::String:
        return "text";
    case TRegValueKind::DWord:
        return "dword";
    case TRegValueKind::Binary:
        return "binary";
    }
    return "?";
}
}  // namespace

// On a wrong type the value has already been filled in; the typed reads use a local one, so their
// caller's variable changes only on success.
bool TRegistry::ReadKind(const std::string& name, TRegValueKind kind, TRegValue& value)
{
    if (!ReadValue(name, value)) return false;
    if (value.Kind == kind) return true;
    error_ = "value \"" + name + "\" is " + KindName(value.Kind) + ", not " + KindName(kind);
    return false;
}

bool TRegistry::ReadString(const std::string& name, std::string& text)
{
    TRegValue v;
    if (!ReadKind(name, TRegValueKind::String, v)) return false;
    text = v.Text;
    return true;
}

bool TRegistry::ReadInteger(const std::string& name, int32_t& number)
{
    TRegValue v;
    if (!ReadKind(name, TRegValueKind::DWord, v)) return false;
    // The number is stored unsigned, so 0xFFFFFFFF comes back as -1; WriteInteger casts the other
    // way.
    number = static_cast<int32_t>(v.Number);
    return true;
}

bool TRegistry::ReadBinary(const std::string& name, std::vector<uint8_t>& bytes)
{
    TRegValue v;
    if (!ReadKind(name, TRegValueKind::Binary, v)) return false;
    bytes = std::move(v.Bytes);
    return true;
}

bool TRegistry::WriteValue(TRegValue value)
{
    error_.clear();
    if (current_.empty()) {
        error_ = "no key is open";
        return false;
    }
    // The length 3 is given because the NUL would otherwise end the literal and not be searched
    // for.
    if (value.Name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        error_ = "a value name cannot hold a line break or NUL";
        return false;
    }
    if (value.Kind == TRegValueKind::String && value.Text.find('\0') != std::string::npos) {
        error_ = "value \"" + value.Name + "\": a text cannot hold a NUL";
        return false;
    }
    const std::string path = current_;
    // The new value is moved into the data inside the callback, which therefore can run only once.
    return file_.Update(
        [&](TRegistryData& d, std::string&) {
            // A key deleted meanwhile by someone else is created again.
            d.CreateKey(path).SetValue(std::move(value));
            return TRegistryFile::TChange::Write;
        },
        error_);
}

bool TRegistry::WriteString(const std::string& name, const std::string& text)
{
    TRegValue v;
    v.Name = name;
    v.Kind = TRegValueKind::String;
    v.Text = text;
    return WriteValue(std::move(v));
}

bool TRegistry::WriteInteger(const std::string& name, int32_t number)
{
    TRegValue v;
    v.Name = name;
    v.Kind = TRegValueKind::DWord;
    v.Number = static_cast<uint32_t>(number);
    return WriteValue(std::move(v));
}

bool TRegistry::WriteBinary(const std::string& name, const std::vector<uint8_t>& bytes)
{
    TRegValue v;
    v.Name = name;
    // HexType stays at its default of 3, so GetDataType reports the value as rdBinary.
    v.Kind = TRegValueKind::Binary;
    v.Bytes = bytes;
    return WriteValue(std::move(v));
}

bool TRegistry::DeleteValue(const std::string& name)
{
    error_.clear();
    if (current_.empty()) {
        error_ = "no key is open";
        return false;
    }
    bool found = false;
    const bool ok = file_.Update(
        [&](TRegistryData& d, std::string&) {
            // The key is null when it is implicit or was deleted meanwhile; both count as a value
            // not found.
            TRegKey* key = d.FindKey(current_);
            found = key && key->DeleteValue(name);
            return found ? TRegistryFile::TChange::Write : TRegistryFile::TChange::Keep;
        },
        error_);
    // Set only after a successful Update, so that a file error keeps its own message.
    if (ok && !found) error_ = "value \"" + name + "\" does not exist in " + current_;
    return ok && found;
}

}  // namespace common

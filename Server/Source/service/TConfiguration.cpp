/*
 * Moves the settings between the object and the registry by walking one table of field
 * descriptions for each key in kKeyOrder. ReadField and WriteField take a field's member pointer
 * and pick the registry type from the member's C++ type, with two modes stored as words handled
 * apart. A single TRegistry is moved from key to key, and the reader refers to that same object. A
 * failure normally costs just the one field, but among the PBX values after the arrival mode it
 * ends the run, so the calendar key that follows is not reached either.
 */
#include "Server/Source/service/TConfiguration.h"

#include "common/platform/TRegistry.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <variant>

namespace server {

namespace {

// Readers for one open key. A missing text reads as empty and a missing flag
// as false; a value of another registry type leaves its field as it was.
class TKeyReader {
public:
    // Keeps only a reference, so the registry object must outlive the reader and the reader
    // follows it to whichever key is opened next.
    explicit TKeyReader(common::TRegistry& reg) : reg_(reg) {}

    bool Integer(const char* name, int32_t& field)
    {
        // Reads into a local first, so a failed read cannot disturb the field.
        int32_t v = 0;
        if (!reg_.ReadInteger(name, v)) return false;
        field = v;
        return true;
    }
    bool Port(const char* name, uint16_t& field)
    {
        int32_t v = 0;
        if (!reg_.ReadInteger(name, v)) return false;
        // Keeps the low 16 bits: 11859 stays 11859, while 70000 would become 4464.
        field = static_cast<uint16_t>(v);
        return true;
    }
    bool Text(const char* name, std::string& field)
    {
        // A missing value is a success with an empty text; only a value that exists and cannot be
        // read as text gives false.
        if (!reg_.ValueExists(name)) {
            field.clear();
            return true;
        }
        return reg_.ReadString(name, field);
    }
    bool Flag(const char* name, bool& field)
    {
        std::string text;
        if (!Text(name, text)) return false;
        // The comparison is exact, so "yes" or "1" reads as false.
        field = text == "YES";
        return true;
    }

private:
    common::TRegistry& reg_;
};

const char* YesNo(bool b) { return b ? "YES" : "NO"; }

// The keys below the product root in the order they are read and written.
const char* const kKeyOrder[] = {"Defaults", "Server\\Defaults", "Server\\Runtime Logging",
                                 "Server\\Host PBX Configuration", "Server\\Calendar Settings"};

// Index 3 is the place of the PBX key in kKeyOrder; adding or moving a key in that array means
// changing it here too.
bool IsPBXKey(const common::TConfigField& field) { return std::strcmp(field.Key, kKeyOrder[3]) == 0; }

// Reads one field; false when its value could not be read.
bool ReadField(TKeyReader& r, const common::TConfigField& field, TConfiguration& c)
{
    // These two settings are words in the registry and numbers in the record. "Held" gives 2 and
    // any other text, also a missing one, gives 1; "Blind" gives 0 and anything else 1.
    if (field.Kind != common::TConfigRegistryKind::Value) {
        std::string text;
        if (!r.Text(field.Name, text)) return false;
        if (field.Kind == common::TConfigRegistryKind::ArrivalMode)
            c.CallArrivalMode = text == "Held" ? 2 : 1;
        else
            c.ReallocationTransferMode = text == "Blind" ? 0 : 1;
        return true;
    }
    // The field's member pointer decides at compile time which reader is used. A member type
    // without a branch reports failure and is left unchanged.
    return std::visit(
        [&](auto member) {
            auto& v = c.*member;
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                return r.Text(field.Name, v);
            else if constexpr (std::is_same_v<V, bool>)
                return r.Flag(field.Name, v);
            else if constexpr (std::is_same_v<V, uint16_t>)
                return r.Port(field.Name, v);
            else if constexpr (std::is_same_v<V, int32_t>)
                return r.Integer(field.Name, v);
            else
                return false;
        },
        field.Member);
}

// Writes one field; false when the registry refused it. The password is not
// written when empty, so the stored one stays.
bool WriteField(common::TRegistry& reg, const common::TConfigField& field, const TConfiguration& c)
{
    // A mode other than 1 or 2 writes nothing yet counts as success, so the stored word stays and
    // the run goes on.
    if (field.Kind == common::TConfigRegistryKind::ArrivalMode) {
        if (c.CallArrivalMode == 1) return reg.WriteString(field.Name, "Alerting");
        if (c.CallArrivalMode == 2) return reg.WriteString(field.Name, "Held");
        return true;
    }
    if (field.Kind == common::TConfigRegistryKind::TransferMode)
        return reg.WriteString(field.Name, c.ReallocationTransferMode ? "Consultation" : "Blind");
    // The type is tested before std::get, which throws when the variant holds another alternative.
    // Returning true for the skipped password keeps WriteRegistryConfiguration from treating it as
    // a failure.
    if (std::holds_alternative<std::string TConfiguration::Fields::*>(field.Member) &&
        std::get<std::string TConfiguration::Fields::*>(field.Member) == &TConfiguration::Fields::CTUserPassword &&
        c.CTUserPassword.empty())
        return true;
    return std::visit(
        [&](auto member) {
            const auto& v = c.*member;
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string>)
                return reg.WriteString(field.Name, v);
            else if constexpr (std::is_same_v<V, bool>)
                return reg.WriteString(field.Name, YesNo(v));
            else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, uint16_t>)
                return reg.WriteInteger(field.Name, static_cast<int32_t>(v));
            else
                return false;
        },
        field.Member);
}

}  // namespace

void TConfiguration::ReadRegistryConfiguration()
{
    common::TRegistry reg;
    // Without the product root nothing is read and the fields keep their present values.
    if (!reg.OpenKey(kProductRootKey, false)) return;
    TKeyReader r(reg);
    for (const char* key : kKeyOrder) {
        if (!reg.OpenKey(std::string(kProductRootKey) + "\\" + key, false)) continue;
        for (const auto& field : common::ConfigurationFields()) {
            // Passes over fields of other keys and fields read successfully, so the lines below
            // run only for a failed read.
            if (std::strcmp(field.Key, key) != 0 || ReadField(r, field, *this)) continue;
            // The port number returns to its default and the installation path becomes empty,
            // where other fields keep their earlier value.
            if (field.Member == common::TConfigMember(&Fields::ServicePortNo)) ServicePortNo = kDefaultServicePort;
            if (field.Member == common::TConfigMember(&Fields::ClientInstallationPath)) ClientInstallationPath.clear();
            // The values after the arrival mode are read as one: a value of
            // another registry type among them ends the whole reading.
            if (IsPBXKey(field) && field.Kind != common::TConfigRegistryKind::ArrivalMode) return;
        }
    }
}

// Each value is written as it is reached and nothing is rolled back, so a run that ends early
// leaves the earlier keys already updated.
void TConfiguration::WriteRegistryConfiguration() const
{
    common::TRegistry reg;
    if (!reg.OpenKey(kProductRootKey, false)) return;
    for (const char* key : kKeyOrder) {
        if (!reg.OpenKey(std::string(kProductRootKey) + "\\" + key, false)) continue;
        for (const auto& field : common::ConfigurationFields()) {
            if (std::strcmp(field.Key, key) != 0 || WriteField(reg, field, *this)) continue;
            // A failure after the arrival mode ends the writing.
            if (IsPBXKey(field) && field.Kind != common::TConfigRegistryKind::ArrivalMode) return;
        }
    }
}

std::string ReadServicePortAddress()
{
    common::TRegistry reg;
    std::string address;
    // A key that cannot be opened and an empty value both leave the text empty, so the port falls
    // back to the loopback address.
    if (reg.OpenKey(kServerDefaultsKey, false)) reg.ReadString("Service Port Address", address);
    return address.empty() ? std::string(kDefaultServicePortAddress) : address;
}

}  // namespace server

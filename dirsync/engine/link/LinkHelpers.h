// Helpers shared by the link's source files: trace lines, texts of the
// server's records and a held cache list. Private to the link.
#pragma once

#include "common/model/FormatHelpers.h"
#include "common/model/TListLock.h"
#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ServerItemRecords.h"
#include "dirsync/engine/source/TExternalSource.h"

#include <arpa/inet.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dirsync::linkhelpers {

// A trace line: every field in double quotes, separated by commas.
inline std::string Line(std::initializer_list<std::string> fields)
{
    std::string out;
    for (const std::string& f : fields) {
        if (!out.empty()) out += ',';
        out += '"' + f + '"';
    }
    return out;
}

// The element of a cached list under `key`; when there is none, one is made,
// filled by `init` (which answers the key it is added under) and added, and
// `made` is told.
template <class TList, class TInit, class TMade>
auto* FindOrMake(TList& list, const std::string& key, TInit init, TMade made)
{
    auto* found = list.FindObject(key);
    if (found != nullptr) return found;
    auto item = std::make_unique<std::remove_pointer_t<decltype(found)>>();
    const std::string addKey = init(*item);
    found = item.get();
    list.AddOrReplaceObject(addKey, std::move(item));
    made();
    return found;
}

inline bool IsDottedAddress(const std::string& name)
{
    in_addr a{};
    return ::inet_pton(AF_INET, name.c_str(), &a) == 1;
}

inline std::string MessageOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(std::move(e));
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The first text field of a configuration record: the element's unique
// reference.
inline std::string FirstText(const common::TICDEventObject& object)
{
    if (const auto* r = std::get_if<const common::TDataRecord*>(&object)) {
        for (const auto& v : (*r)->Fields)
            if (const auto* s = std::get_if<std::string>(&v)) return *s;
    } else if (const auto* f = std::get_if<const common::TFixedRecord*>(&object)) {
        if (!(*f)->Fields.empty()) return (*f)->Fields.front();
    }
    return {};
}

// The fields of a configuration record as texts, numbers in decimal.
inline std::vector<std::string> RecordTexts(const common::TICDEventObject& object)
{
    std::vector<std::string> out;
    const auto add = [&](const auto& v) {
        if (const auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
        else if (const auto* n = std::get_if<int64_t>(&v)) out.push_back(std::to_string(*n));
    };
    if (const auto* r = std::get_if<const common::TItemRecord*>(&object)) {
        for (const auto& v : (*r)->Fields) add(v);
    } else if (const auto* f = std::get_if<const common::TFixedRecord*>(&object)) {
        out = (*f)->Fields;
    } else if (const auto* d = std::get_if<const common::TDataRecord*>(&object)) {
        for (const auto& v : (*d)->Fields) add(v);
    }
    return out;
}

// The contact a row statement belongs to (a header statement has none).
inline void SetRowContact(TSynchUpdateItem& row, const std::string& contact)
{
    switch (row.ItemKind) {
    case sikItem: static_cast<TContactItemUpdates&>(row).Contact_Unique_Ref = contact; break;
    case sikNumber: static_cast<TContactNumberUpdates&>(row).Contact_Unique_Ref = contact; break;
    case sikInfo: static_cast<TContactInfoUpdates&>(row).Contact_Unique_Ref = contact; break;
    case sikDirGroupNumber: static_cast<TDirGroupNumberUpdates&>(row).Contact_Unique_Ref = contact; break;
    case sikHeader: break;
    }
}

inline std::string Trimmed(std::string_view text) { return std::string(common::TrimBlanks(text)); }
inline std::string UpperTrimmed(std::string_view text) { return common::UpperCaseAscii(common::TrimBlanks(text)); }
inline std::string Pad9(std::string_view text) { return common::PadRight(text, 9, ' '); }
inline int32_t Number(const std::string& text)
{
    try {
        return static_cast<int32_t>(std::stol(text));
    } catch (...) {
        return 0;
    }
}

// The reference's digits taken as a number plus one, written back in the
// same width; the other characters stay in their order before it. Unchanged
// without digits or when the digits are too long for a 32-bit number.
inline std::string NextReference(const std::string& text)
{
    std::string letters, digits;
    for (char c : text) (c >= '0' && c <= '9' ? digits : letters) += c;
    if (digits.empty() || digits.size() > 10) return text;
    const unsigned long long value = std::stoull(digits);
    if (value >= 0x7FFFFFFFull) return text;
    std::string next = std::to_string(value + 1);
    if (next.size() < digits.size()) next = digits.substr(0, digits.size() - next.size()) + next;
    return letters + next;
}


}  // namespace dirsync::linkhelpers

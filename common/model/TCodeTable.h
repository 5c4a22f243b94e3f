// A two-way table between the short text codes that the configuration tables
// store and the small numbers the server works with. Each enumeration has one
// table; the converters of CodeConverters.h read it both ways, so a code and
// its number can never drift apart between the two directions.
//
// Text-to-number compares the whole text exactly (case-sensitive, no
// trimming); number-to-text gives the first code listed for the number.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

template <class V>
struct TCodeEntry {
    std::string_view Code;
    V Value;
};

template <class V, std::size_t N>
class TCodeTable {
public:
    constexpr explicit TCodeTable(const std::array<TCodeEntry<V>, N>& entries) : entries_(entries) {}

    // The number of `code`, or `unknown` when the table has no such code.
    constexpr V ToValue(std::string_view code, V unknown) const
    {
        for (const auto& e : entries_) {
            if (e.Code == code) return e.Value;
        }
        return unknown;
    }

    // The code of `value`, or `unknown` when the table has no such number.
    std::string ToCode(V value, std::string_view unknown = {}) const
    {
        for (const auto& e : entries_) {
            if (e.Value == value) return std::string(e.Code);
        }
        return std::string(unknown);
    }

    constexpr const std::array<TCodeEntry<V>, N>& Entries() const { return entries_; }

private:
    std::array<TCodeEntry<V>, N> entries_;
};

template <class V, std::size_t N>
TCodeTable(const std::array<TCodeEntry<V>, N>&) -> TCodeTable<V, N>;

}  // namespace common

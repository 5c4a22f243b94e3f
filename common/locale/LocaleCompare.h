// Text comparisons by the collation of the user's locale (ICU): with case
// ignored in two flavours, and with regard to case.
//
//   AnsiCompareText            word sort: hyphens and apostrophes are nearly
//                              ignored (they only break ties), so "co-op"
//                              sorts next to "coop".
//   GP_String_AnsiCompareText  string sort: hyphens and apostrophes are
//                              ordinary symbols and sort before the letters.
//   AnsiCompareStr             string sort with regard to case: texts that
//                              differ only in case are different, and
//                              otherwise sort as GP_String_AnsiCompareText.
//
// All give a negative, zero or positive number. The locale is taken from the
// environment (LC_ALL, LC_COLLATE, LANG) when first used; tests pin it with
// SetCollationLocale. The comparisons may be called from any thread; changing
// the locale may not race with them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

using TCompareFunc = int (*)(std::string_view a, std::string_view b);

int AnsiCompareText(std::string_view a, std::string_view b);
int GP_String_AnsiCompareText(std::string_view a, std::string_view b);
int AnsiCompareStr(std::string_view a, std::string_view b);

// Whether the text holds a character the word sort sets aside ('-' or '\'').
bool HasWordSortIgnored(std::string_view text);
// AnsiCompareText for a caller that knows already, for each text, what
// HasWordSortIgnored says of it (a sorted list noting it once per key).
int AnsiCompareTextMarked(std::string_view a, bool aMarked, std::string_view b, bool bMarked);

// Collation key prefixes: the first bytes of a text's collation key, made
// once, so that a list holding many texts compares a few bytes instead of
// collating the texts at most probes. Where two prefixes differ, they order
// their texts as the comparison does; where they are equal the texts are
// compared, unless both keys ended within the prefix. This holds as long as
// both were made under the same collation locale: CollationGeneration
// changes with the locale.
enum class TCollationKeyKind : uint8_t { None, Word, String };
// The kind of key standing for a comparison: Word for AnsiCompareText,
// String for GP_String_AnsiCompareText, None for any other.
TCollationKeyKind CollationKeyKindOf(TCompareFunc compare);
// Writes the first `size` bytes of the text's key to `out` (zeros after a
// shorter key): for the word sort the key of the text without the characters
// it sets aside (`marked`: HasWordSortIgnored; ignored for the string sort).
// Gives the key's length (its terminating zero byte included) when it fits,
// size + 1 when it was cut, 0 when no prefix was made (ICU failed, or kind
// None): the texts are then to be compared.
int CollationKeyPrefix(TCollationKeyKind kind, std::string_view text, bool marked, uint8_t* out, int size);
// Compares two texts by their prefixes of `size` bytes with the lengths
// CollationKeyPrefix gave (both not 0): -1, 0 or 1 where the prefixes decide,
// else CollationPrefixUndecided.
inline constexpr int CollationPrefixUndecided = 2;
inline int CompareCollationPrefixes(const uint8_t* a, int aLength, bool aMarked, const uint8_t* b, int bLength,
                                    bool bMarked, int size)
{
    // A key's only zero byte ends it: prefixes that differ differ within
    // both keys, and equal ones whose keys ended are equal keys. The word
    // sort's tie between marked texts goes to the texts.
    if (size >= 8 && size <= 16) {
        // Two overlapping eight-byte words read as big-endian numbers order
        // the bytes as memcmp does, without its call at every probe (the
        // second word's first bytes are equal once the first word is).
        const auto word = [](const uint8_t* at) {
            uint64_t value;
            std::memcpy(&value, at, sizeof value);
            if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
            return value;
        };
        uint64_t x = word(a);
        uint64_t y = word(b);
        if (x == y) {
            x = word(a + size - 8);
            y = word(b + size - 8);
        }
        if (x != y) return x < y ? -1 : 1;
    } else {
        const int r = std::memcmp(a, b, static_cast<size_t>(size));
        if (r != 0) return r < 0 ? -1 : 1;
    }
    if (aLength <= size && bLength <= size && !aMarked && !bMarked) return 0;
    return CollationPrefixUndecided;
}
// Changes whenever SetCollationLocale changes the locale: prefixes made
// before no longer agree with the comparisons.
uint64_t CollationGeneration();

// Selects the collation locale, such as "en_US" or "de_DE". False (and the
// locale unchanged) when ICU has no collation for it.
bool SetCollationLocale(const std::string& locale);
std::string CollationLocale();

}  // namespace common

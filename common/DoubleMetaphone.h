// Phonetic keys of names: the double metaphone of a word (its primary and
// alternate codes of up to four characters) and the 16-bit packing in which
// the contact tables keep them (DM_Primary_Key, DM_Alternate_Key).
//
// Codes are made of the fourteen characters "0AFHJKLMNPRSTX" ("0" stands for
// the "th" sound, "X" for "sh"). Input is UTF-8 (or plain ASCII); letters
// are compared without regard to case, the Latin-1 letters C cedilla and N
// tilde count as "S" and "N", and every other character (digits, blanks,
// other accented letters) is passed over as the algorithm passes over any
// character it has no rule for.
//
// Packing: each character of a code becomes its place in that list (1 to
// 14), the first character in the top four bits, places without a character
// 0; the 16 bits are read as a signed number. An empty code packs to -1, the
// value the search treats as "no key".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

struct TDoubleMetaphone {
    std::string Primary;
    // Equal to Primary when the word has no second pronunciation.
    std::string Alternate;
};

TDoubleMetaphone DoubleMetaphone(std::string_view word);

// The packed key of a code (see above); -1 for an empty code. A character
// outside the code alphabet is an error: std::invalid_argument.
int16_t PackPhoneticCode(std::string_view code);

struct TPhoneticKeys {
    int16_t Primary = -1;
    int16_t Alternate = -1;
};

// The packed primary and alternate keys of a word.
TPhoneticKeys PhoneticKeys(std::string_view word);

}  // namespace common

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/DoubleMetaphone.h"

namespace common {
namespace {

TEST(DoubleMetaphone, CodesOfNamesThatExerciseTheRules)
{
    struct TCase {
        const char* Word;
        const char* Primary;
        const char* Alternate;
    };
    const TCase cases[] = {
        {"Smith", "SM0", "XMT"},      {"Schmidt", "XMT", "SMT"},    {"Thomas", "TMS", "TMS"},
        {"Michael", "MKL", "MXL"},    {"Jose", "HS", "HS"},          {"Xavier", "SF", "SFR"},
        {"Wasserman", "ASRM", "FSRM"}, {"Caesar", "SSR", "SSR"},     {"Knight", "NT", "NT"},
        {"Filipowicz", "FLPT", "FLPF"}, {"Gallegos", "KLKS", "KKS"}, {"Zhao", "J", "J"},
        {"Accident", "AKST", "AKST"}, {"Edge", "AJ", "AJ"},          {"Hugh", "H", "H"},
        {"Laugh", "LF", "LF"},        {"McClellan", "MKLL", "MKLL"}, {"Arnow", "ARN", "ARNF"},
        {"Breaux", "PR", "PR"},       {"Czerny", "SRN", "XRN"},     {"Rogier", "RJ", "RJR"},
    };
    for (const auto& c : cases) {
        const TDoubleMetaphone m = DoubleMetaphone(c.Word);
        EXPECT_EQ(m.Primary, c.Primary) << c.Word;
        EXPECT_EQ(m.Alternate, c.Alternate) << c.Word;
    }
}

TEST(DoubleMetaphone, CaseAccentsDigitsAndEmptyInput)
{
    EXPECT_EQ(DoubleMetaphone("smith").Primary, DoubleMetaphone("SMITH").Primary);
    // C cedilla and N tilde count as S and N, in UTF-8 and in Latin-1.
    EXPECT_EQ(DoubleMetaphone("Fran\xC3\xA7ois").Primary, "FRNS");
    EXPECT_EQ(DoubleMetaphone("Fran\xE7ois").Primary, "FRNS");
    EXPECT_EQ(DoubleMetaphone("Pe\xC3\xB1" "a").Primary, "PN");
    // Other accented letters are passed over.
    EXPECT_EQ(DoubleMetaphone("M\xC3\xBCller").Primary, "MLR");
    EXPECT_EQ(DoubleMetaphone("\xC3\x89mile").Primary, "ML");
    // Nothing to sound: empty codes, packed -1.
    for (const char* w : {"", "1234", "   ", "\xE6\x9D\xB1"}) {
        const TDoubleMetaphone m = DoubleMetaphone(w);
        EXPECT_EQ(m.Primary, "") << w;
        EXPECT_EQ(m.Alternate, "") << w;
        EXPECT_EQ(PhoneticKeys(w).Primary, -1);
        EXPECT_EQ(PhoneticKeys(w).Alternate, -1);
    }
    // Digits inside a name do not change its code.
    EXPECT_EQ(DoubleMetaphone("Sm1th").Primary, DoubleMetaphone("Smth").Primary);
    // Codes never pass four characters.
    EXPECT_EQ(DoubleMetaphone("Constantinopolis").Primary.size(), 4u);
}

TEST(PhoneticPacking, GoldenPackings)
{
    struct TCase {
        const char* Code;
        int16_t Packed;
    };
    const TCase cases[] = {
        {"", -1},
        {"0", 0x1000},
        {"A", 0x2000},
        {"SM0", static_cast<int16_t>(0xC810)},   // S=12, M=8, 0=1
        {"XMT", static_cast<int16_t>(0xE8D0)},   // first place in the top nibble, read as signed
        {"TMS", static_cast<int16_t>(0xD8C0)},
        {"AFHJ", 0x2345},
        {"XXXX", static_cast<int16_t>(0xEEEE)},
        {"K", 0x6000},
    };
    for (const auto& c : cases) EXPECT_EQ(PackPhoneticCode(c.Code), c.Packed) << c.Code;
    EXPECT_LT(PackPhoneticCode("XMT"), 0);
    EXPECT_THROW(PackPhoneticCode("AB"), std::invalid_argument);
    EXPECT_THROW(PackPhoneticCode("AAAAA"), std::invalid_argument);

    const TPhoneticKeys smith = PhoneticKeys("Smith");
    EXPECT_EQ(smith.Primary, PackPhoneticCode("SM0"));
    EXPECT_EQ(smith.Alternate, PackPhoneticCode("XMT"));
    // Without a second pronunciation the alternate is the primary.
    EXPECT_EQ(PhoneticKeys("Thomas").Alternate, PhoneticKeys("Thomas").Primary);
}

}  // namespace
}  // namespace common

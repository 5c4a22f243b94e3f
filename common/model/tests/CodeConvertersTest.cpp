/*
 * Checks the converters between short text codes and their numbers in both directions, along with
 * a few small text and yes/no helpers. Each direction has a table whose rows bundle a converter,
 * its input and the expected result, and a parameterised fixture that runs one test per row. The
 * rows hold converters behind std::function with long as the common number type, so that one table
 * can serve several converters. The plain tests after the tables send codes there and back and
 * check the helpers. Unknown input is part of the contract: each converter has its own fallback,
 * and the rows pin it.
 */
#include "common/model/CodeConverters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace common {
namespace {

// One text-to-number case: which converter, the text given and the number expected.
struct TToValueCase {
    // Only a label for failure messages. Nothing compares it with Convert, so a copied row needs
    // both changed, or the report names a converter that did not run.
    const char* Converter;
    // Widening the result to long keeps -1 apart from 255. If a converter's result type became an
    // unsigned 8-bit one, its -1 would arrive here as 255 and the row would fail.
    std::function<long(std::string_view)> Convert;
    // Holds blanks and tabs exactly as written in the row; it becomes a string_view only for the
    // call, while the row is still alive.
    std::string Code;
    // The fallback for an unknown code differs by converter, so each row spells it out: for
    // example -1 for forward types, 255 for device types and 0 for queue types. Two fallbacks are
    // also the number of a known code: 10 is RNONE for client types and 1 is TEL for data
    // contents, so a caller cannot tell unknown from known there.
    long Expected;
};

// GoogleTest finds this operator through the namespace of its argument and uses it to describe the
// row in reports; without it the row would be shown as raw bytes. Keep it in the same namespace as
// TToValueCase.
std::ostream& operator<<(std::ostream& os, const TToValueCase& c)
{
    // The quotes make blanks and empty texts visible, as in CodeToForwardRedirection("FWDNA ").
    return os << c.Converter << "(\"" << c.Code << "\")";
}

// Each enumeration: every code it knows, then the unknown texts that matter
// (lower case, a blank in front, an empty text, a code of another table).
const TToValueCase kToValueCases[] = {
    {"CodeToForwardType", CodeToForwardType, "DEF", 1},
    {"CodeToForwardType", CodeToForwardType, "CLI", 2},
    {"CodeToForwardType", CodeToForwardType, "def", -1},
    {"CodeToForwardType", CodeToForwardType, "", -1},

    {"CodeToForwardRedirection", CodeToForwardRedirection, "FWDNL", 1},
    {"CodeToForwardRedirection", CodeToForwardRedirection, "FWDIM", 2},
    {"CodeToForwardRedirection", CodeToForwardRedirection, "FWDBY", 3},
    {"CodeToForwardRedirection", CodeToForwardRedirection, "FWDNA", 4},
    {"CodeToForwardRedirection", CodeToForwardRedirection, "FWDNA ", -1},

    {"CodeToDestinationType", CodeToDestinationType, "RNONE", 1},
    {"CodeToDestinationType", CodeToDestinationType, "RDEV", 2},
    {"CodeToDestinationType", CodeToDestinationType, "RQUE", 3},
    {"CodeToDestinationType", CodeToDestinationType, "RAGT", 4},
    {"CodeToDestinationType", CodeToDestinationType, "RVOC", -1},

    {"CodeToVoiceDestinationType", CodeToVoiceDestinationType, "RNONE", 1},
    {"CodeToVoiceDestinationType", CodeToVoiceDestinationType, "RDEV", 2},
    {"CodeToVoiceDestinationType", CodeToVoiceDestinationType, "RQUE", 3},
    {"CodeToVoiceDestinationType", CodeToVoiceDestinationType, "RAGT", 4},
    {"CodeToVoiceDestinationType", CodeToVoiceDestinationType, "RVOC", 5},
    {"CodeToVoiceDestinationType", CodeToVoiceDestinationType, "rvoc", 255},

    {"CodeToClientType", CodeToClientType, "AGT", 0},
    {"CodeToClientType", CodeToClientType, "SUP", 1},
    {"CodeToClientType", CodeToClientType, "WAL", 2},
    {"CodeToClientType", CodeToClientType, "APP", 3},
    {"CodeToClientType", CodeToClientType, "CNSLA", 4},
    {"CodeToClientType", CodeToClientType, "GMOD", 5},
    {"CodeToClientType", CodeToClientType, "WDIR", 6},
    {"CodeToClientType", CodeToClientType, "DEF", 9},
    {"CodeToClientType", CodeToClientType, "RNONE", 10},
    {"CodeToClientType", CodeToClientType, "", 10},

    {"CodeToFilterType", CodeToFilterType, "NOQM", 1},
    {"CodeToFilterType", CodeToFilterType, "CLIE", 2},
    {"CodeToFilterType", CodeToFilterType, "DDIE", 3},
    {"CodeToFilterType", CodeToFilterType, "CLIM", 4},
    {"CodeToFilterType", CodeToFilterType, "DDIM", 5},
    {"CodeToFilterType", CodeToFilterType, "AGTM", 6},
    {"CodeToFilterType", CodeToFilterType, "AGTL", 7},
    {"CodeToFilterType", CodeToFilterType, "QUEM", 8},
    {"CodeToFilterType", CodeToFilterType, "TNM", 9},
    {"CodeToFilterType", CodeToFilterType, "VIPM", 10},
    {"CodeToFilterType", CodeToFilterType, "AAM", 11},
    {"CodeToFilterType", CodeToFilterType, "DIVRT", 12},
    {"CodeToFilterType", CodeToFilterType, "EXT", 13},
    {"CodeToFilterType", CodeToFilterType, "INT", 14},
    {"CodeToFilterType", CodeToFilterType, "LABEL", 15},
    {"CodeToFilterType", CodeToFilterType, "RTAG", 16},
    {"CodeToFilterType", CodeToFilterType, "NODM", 17},
    {"CodeToFilterType", CodeToFilterType, "DIVIN", 18},
    {"CodeToFilterType", CodeToFilterType, "DIVEX", 19},
    {"CodeToFilterType", CodeToFilterType, "DIVE", 20},
    {"CodeToFilterType", CodeToFilterType, "DIVM", 21},
    {"CodeToFilterType", CodeToFilterType, "quem", 0},

    {"CodeToQueueType", CodeToQueueType, "ACDQ", 1},
    {"CodeToQueueType", CodeToQueueType, "CALLQ", 2},
    {"CodeToQueueType", CodeToQueueType, "AUTO", 3},
    {"CodeToQueueType", CodeToQueueType, "IVRQ", 4},
    {"CodeToQueueType", CodeToQueueType, "APPQ", 5},
    {"CodeToQueueType", CodeToQueueType, "CNSLQ", 6},
    {"CodeToQueueType", CodeToQueueType, "SRVQ", 7},
    {"CodeToQueueType", CodeToQueueType, "INTRQ", 8},
    {"CodeToQueueType", CodeToQueueType, "OUTBQ", 9},
    {"CodeToQueueType", CodeToQueueType, "EMAIL", 10},
    {"CodeToQueueType", CodeToQueueType, "CONDQ", 11},
    {"CodeToQueueType", CodeToQueueType, "PICKQ", 12},
    {"CodeToQueueType", CodeToQueueType, "acdq", 0},
    {"CodeToQueueType", CodeToQueueType, " ACDQ", 0},

    {"CodeToContactType", CodeToContactType, "INTNL", 1},
    {"CodeToContactType", CodeToContactType, "EXTNL", 2},
    {"CodeToContactType", CodeToContactType, "CMNGR", 3},
    {"CodeToContactType", CodeToContactType, "HOME", 0},

    {"CodeToContactNumberType", CodeToContactNumberType, "INTNL", 1},
    {"CodeToContactNumberType", CodeToContactNumberType, "HOME", 2},
    {"CodeToContactNumberType", CodeToContactNumberType, "MOBLE", 3},
    {"CodeToContactNumberType", CodeToContactNumberType, "BUSN1", 4},
    {"CodeToContactNumberType", CodeToContactNumberType, "BUSN2", 5},
    {"CodeToContactNumberType", CodeToContactNumberType, "FAX", 6},
    {"CodeToContactNumberType", CodeToContactNumberType, "PAGER", 7},
    {"CodeToContactNumberType", CodeToContactNumberType, "INTN2", 8},
    {"CodeToContactNumberType", CodeToContactNumberType, "INTN3", 9},
    {"CodeToContactNumberType", CodeToContactNumberType, "INTN4", 10},
    {"CodeToContactNumberType", CodeToContactNumberType, "INTNA", 11},
    {"CodeToContactNumberType", CodeToContactNumberType, "EXTNL", 0},

    {"CodeToDeviceType", CodeToDeviceType, "GWY", 1},
    {"CodeToDeviceType", CodeToDeviceType, "TRK", 2},
    {"CodeToDeviceType", CodeToDeviceType, "UNK", 3},
    {"CodeToDeviceType", CodeToDeviceType, "PREQ", 4},
    {"CodeToDeviceType", CodeToDeviceType, "SRVCE", 5},
    {"CodeToDeviceType", CodeToDeviceType, "PARK", 6},
    {"CodeToDeviceType", CodeToDeviceType, "VMAIL", 7},
    {"CodeToDeviceType", CodeToDeviceType, "USER", 8},
    {"CodeToDeviceType", CodeToDeviceType, "", 255},

    {"CodeToDeviceOption", CodeToDeviceOption, "DCHED", 1},
    {"CodeToDeviceOption", CodeToDeviceOption, "DCHND", 2},
    {"CodeToDeviceOption", CodeToDeviceOption, "DCUSR", 3},
    {"CodeToDeviceOption", CodeToDeviceOption, "DCXXX", 0},

    {"CodeToOverflowType", CodeToOverflowType, "OFMWL", 1},
    {"CodeToOverflowType", CodeToOverflowType, "OFMQL", 2},
    {"CodeToOverflowType", CodeToOverflowType, "OFNQA", 3},
    {"CodeToOverflowType", CodeToOverflowType, "OFEMG", 4},
    {"CodeToOverflowType", CodeToOverflowType, "OFNSA", 5},
    {"CodeToOverflowType", CodeToOverflowType, "OFNSA\t", 0},

    {"CodeToDataContent", CodeToDataContent, "INT", 2},
    {"CodeToDataContent", CodeToDataContent, "TEL", 1},
    {"CodeToDataContent", CodeToDataContent, "int", 1},
    {"CodeToDataContent", CodeToDataContent, "", 1},
};

// Carries no state. It ties the row type to GetParam(), and its name links the TEST_P below with
// its INSTANTIATE line.
class TCodeToValue : public ::testing::TestWithParam<TToValueCase> {};

// A code matches only as a whole, with its case and blanks: "ACDQ" gives 1, while "acdq" and "
// ACDQ" give 0. It also counts only within its own table: "RVOC" is 5 as a voice destination but
// -1 as a plain destination, and "HOME" is 2 as a contact number type but 0 as a contact type.
TEST_P(TCodeToValue, GivesTheNumberOfTheExactCodeOrTheUnknownValue)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.Convert(c.Code), c.Expected);
}

// Tests are numbered by row position, starting at 0, so a row inserted in the middle renumbers the
// ones after it. Add the row's text to any search for a failing case rather than relying on its
// number.
INSTANTIATE_TEST_SUITE_P(CodeConverters, TCodeToValue, ::testing::ValuesIn(kToValueCases));

// One number-to-text case.
struct TToCodeCase {
    const char* Converter;
    // Takes long although the converters may take a narrower type; Narrowing below builds the
    // adapter that fits them in here.
    std::function<std::string(long)> Convert;
    // Wide enough for out-of-range rows such as -1 and 255 to sit beside the known numbers.
    long Value;
    std::string Expected;
};

// Serves the same purpose for the reverse table; the number is printed without quotes, as in
// ClientTypeToCode(-1).
std::ostream& operator<<(std::ostream& os, const TToCodeCase& c)
{
    return os << c.Converter << "(" << c.Value << ")";
}

// V is deduced from the converter's own signature, so a row need not name the parameter type.
// Deduction works only for a function that is not overloaded and returns std::string by value.
template <class V>
std::function<std::string(long)> Narrowing(std::string (*convert)(V))
{
    // The cast happens before the converter sees the number, so an out-of-range value arrives as
    // whatever V makes of it: with an unsigned 8-bit V, -1 would arrive as 255. The lambda keeps
    // only the function pointer, so copies of a row stay valid.
    return [convert](long v) { return convert(static_cast<V>(v)); };
}

// Unknown numbers give an empty text, except for client types, which fall back to "RNONE". That is
// why client type 5 reads "RNONE" here although "GMOD" converts to 5 in the other direction: that
// code is one-way. Number 5 is likewise unknown to DestinationTypeToCode and known to
// VoiceDestinationTypeToCode. For the longer enumerations the rows hold samples and the values
// just outside the range; the round trip below covers the numbers in between for filters, contact
// numbers and devices.
const TToCodeCase kToCodeCases[] = {
    {"ForwardTypeToCode", Narrowing(ForwardTypeToCode), 1, "DEF"},
    {"ForwardTypeToCode", Narrowing(ForwardTypeToCode), 2, "CLI"},
    {"ForwardTypeToCode", Narrowing(ForwardTypeToCode), -1, ""},
    {"ForwardTypeToCode", Narrowing(ForwardTypeToCode), 3, ""},

    {"ForwardRedirectionToCode", Narrowing(ForwardRedirectionToCode), 1, "FWDNL"},
    {"ForwardRedirectionToCode", Narrowing(ForwardRedirectionToCode), 2, "FWDIM"},
    {"ForwardRedirectionToCode", Narrowing(ForwardRedirectionToCode), 3, "FWDBY"},
    {"ForwardRedirectionToCode", Narrowing(ForwardRedirectionToCode), 4, "FWDNA"},
    {"ForwardRedirectionToCode", Narrowing(ForwardRedirectionToCode), 0, ""},

    {"DestinationTypeToCode", Narrowing(DestinationTypeToCode), 1, "RNONE"},
    {"DestinationTypeToCode", Narrowing(DestinationTypeToCode), 2, "RDEV"},
    {"DestinationTypeToCode", Narrowing(DestinationTypeToCode), 3, "RQUE"},
    {"DestinationTypeToCode", Narrowing(DestinationTypeToCode), 4, "RAGT"},
    {"DestinationTypeToCode", Narrowing(DestinationTypeToCode), 5, ""},

    {"VoiceDestinationTypeToCode", Narrowing(VoiceDestinationTypeToCode), 1, "RNONE"},
    {"VoiceDestinationTypeToCode", Narrowing(VoiceDestinationTypeToCode), 4, "RAGT"},
    {"VoiceDestinationTypeToCode", Narrowing(VoiceDestinationTypeToCode), 5, "RVOC"},
    {"VoiceDestinationTypeToCode", Narrowing(VoiceDestinationTypeToCode), 255, ""},

    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 0, "AGT"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 1, "SUP"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 2, "WAL"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 3, "APP"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 4, "CNSLA"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 5, "RNONE"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 6, "WDIR"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 9, "DEF"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), 10, "RNONE"},
    {"ClientTypeToCode", Narrowing(ClientTypeToCode), -1, "RNONE"},

    {"FilterTypeToCode", Narrowing(FilterTypeToCode), 1, "NOQM"},
    {"FilterTypeToCode", Narrowing(FilterTypeToCode), 8, "QUEM"},
    {"FilterTypeToCode", Narrowing(FilterTypeToCode), 14, "INT"},
    {"FilterTypeToCode", Narrowing(FilterTypeToCode), 21, "DIVM"},
    {"FilterTypeToCode", Narrowing(FilterTypeToCode), 0, ""},
    {"FilterTypeToCode", Narrowing(FilterTypeToCode), 22, ""},

    {"ContactTypeToCode", Narrowing(ContactTypeToCode), 1, "INTNL"},
    {"ContactTypeToCode", Narrowing(ContactTypeToCode), 2, "EXTNL"},
    {"ContactTypeToCode", Narrowing(ContactTypeToCode), 3, "CMNGR"},
    {"ContactTypeToCode", Narrowing(ContactTypeToCode), 4, ""},

    {"ContactNumberTypeToCode", Narrowing(ContactNumberTypeToCode), 1, "INTNL"},
    {"ContactNumberTypeToCode", Narrowing(ContactNumberTypeToCode), 6, "FAX"},
    {"ContactNumberTypeToCode", Narrowing(ContactNumberTypeToCode), 11, "INTNA"},
    {"ContactNumberTypeToCode", Narrowing(ContactNumberTypeToCode), 12, ""},

    {"DeviceTypeToCode", Narrowing(DeviceTypeToCode), 1, "GWY"},
    {"DeviceTypeToCode", Narrowing(DeviceTypeToCode), 5, "SRVCE"},
    {"DeviceTypeToCode", Narrowing(DeviceTypeToCode), 8, "USER"},
    {"DeviceTypeToCode", Narrowing(DeviceTypeToCode), 255, ""},

    {"DeviceOptionToCode", Narrowing(DeviceOptionToCode), 1, "DCHED"},
    {"DeviceOptionToCode", Narrowing(DeviceOptionToCode), 2, "DCHND"},
    {"DeviceOptionToCode", Narrowing(DeviceOptionToCode), 3, "DCUSR"},
    {"DeviceOptionToCode", Narrowing(DeviceOptionToCode), 0, ""},

    {"OverflowTypeToCode", Narrowing(OverflowTypeToCode), 1, "OFMWL"},
    {"OverflowTypeToCode", Narrowing(OverflowTypeToCode), 3, "OFNQA"},
    {"OverflowTypeToCode", Narrowing(OverflowTypeToCode), 5, "OFNSA"},
    {"OverflowTypeToCode", Narrowing(OverflowTypeToCode), 6, ""},
};

// A separate fixture is needed because the parameter type differs from that of TCodeToValue.
class TValueToCode : public ::testing::TestWithParam<TToCodeCase> {};

TEST_P(TValueToCode, GivesTheCodeOfTheNumberOrTheUnknownText)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.Convert(c.Value), c.Expected);
}

// The prefix may repeat the one used above, since the full suite name also contains the fixture
// name.
INSTANTIATE_TEST_SUITE_P(CodeConverters, TValueToCode, ::testing::ValuesIn(kToCodeCases));

// Goes from text to number and back, feeding the first converter's result straight into the second
// without the long in between. A code missing from either table shows up, because its fallback
// does not lead back to the same text: an unknown filter gives 0, and 0 gives an empty text.
TEST(CodeConverters, EveryTwoWayCodeComesBackAsItself)
{
    const char* forward[] = {"DEF", "CLI"};
    // The left side is a std::string, so this compares characters and not the two addresses.
    for (const char* c : forward) EXPECT_EQ(ForwardTypeToCode(CodeToForwardType(c)), c);
    // Listed in number order, 1 to 21. The reverse table samples 1, 8, 14 and 21, so this loop is
    // what checks the other 17 numbers on the way back.
    const char* filters[] = {"NOQM", "CLIE", "DDIE", "CLIM", "DDIM", "AGTM", "AGTL", "QUEM", "TNM", "VIPM", "AAM",
                             "DIVRT", "EXT", "INT", "LABEL", "RTAG", "NODM", "DIVIN", "DIVEX", "DIVE", "DIVM"};
    for (const char* c : filters) EXPECT_EQ(FilterTypeToCode(CodeToFilterType(c)), c);
    // Numbers 1 to 11 in order; the reverse table samples only 1, 6 and 11.
    const char* numbers[] = {"INTNL", "HOME", "MOBLE", "BUSN1", "BUSN2", "FAX",
                             "PAGER", "INTN2", "INTN3", "INTN4", "INTNA"};
    for (const char* c : numbers) EXPECT_EQ(ContactNumberTypeToCode(CodeToContactNumberType(c)), c);
    const char* devices[] = {"GWY", "TRK", "UNK", "PREQ", "SRVCE", "PARK", "VMAIL", "USER"};
    for (const char* c : devices) EXPECT_EQ(DeviceTypeToCode(CodeToDeviceType(c)), c);
    // "GMOD" is left out because it comes back as "RNONE". "RNONE" itself would come back
    // unchanged, but so would the fallback, so it would prove nothing.
    const char* clients[] = {"AGT", "SUP", "WAL", "APP", "CNSLA", "WDIR", "DEF"};
    for (const char* c : clients) EXPECT_EQ(ClientTypeToCode(CodeToClientType(c)), c);
}

// Unlike the exact converters above, this check trims the ends and ignores case, so " intn2 "
// passes. It accepts five listed codes and not a prefix, which is why "INTN5" fails, and a blank
// inside, as in "INT NL", is not removed.
TEST(CodeConverters, InternalNumberTypeIgnoresCaseAndSurroundingBlanks)
{
    struct {
        const char* Text;
        bool Expected;
    } cases[] = {{"INTNL", true}, {"INTN2", true}, {" intn2 ", true}, {"INTN3", true}, {"INTN4", true},
                 {"IntnA", true}, {"HOME", false}, {"INTN5", false},  {"", false},     {"INT NL", false}};
    for (const auto& c : cases) EXPECT_EQ(IsInternalNumberType(c.Text), c.Expected) << '"' << c.Text << '"';
}

// An empty text passes because it holds no forbidden character, so a caller that needs a number
// must test for empty separately. Blanks and a leading plus are refused.
TEST(CodeConverters, DialStringHoldsOnlyDigitsStarAndHash)
{
    struct {
        const char* Text;
        bool Expected;
    } cases[] = {{"", true}, {"0123456789", true}, {"*61#", true}, {"01 23", false}, {"+44", false}, {"12a", false}};
    for (const auto& c : cases) EXPECT_EQ(IsDialString(c.Text), c.Expected) << '"' << c.Text << '"';
}

// TextToYN compares the whole text with a single capital Y, so "Yes" gives 'N', as does anything
// else, including an empty text.
TEST(CodeConverters, YesNoFlagsAreExact)
{
    EXPECT_EQ(BoolToYN(true), 'Y');
    EXPECT_EQ(BoolToYN(false), 'N');
    EXPECT_EQ(TextToYN("Y"), 'Y');
    EXPECT_EQ(TextToYN("y"), 'N');
    EXPECT_EQ(TextToYN("Yes"), 'N');
    EXPECT_EQ(TextToYN(""), 'N');
}

}  // namespace
}  // namespace common

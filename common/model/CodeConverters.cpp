/*
 * Translates between short text codes and numbers by lookup in constant tables. Each
 * text-to-number converter hands its table the number to give when no row matches, so that
 * fallback is chosen at the call and not in the table. Both directions of a pair read the same
 * table, so a row added there serves reading and writing at once. The same text may stand in
 * several tables with different numbers, so a code has a meaning only together with its converter.
 * The functions change no shared state and need no order of calls.
 */
#include "common/model/CodeConverters.h"

#include <algorithm>
#include <array>

#include "common/model/ClientTypes.h"
#include "common/model/FormatHelpers.h"
#include "common/model/TCodeTable.h"
#include "common/TCustomSearchList.h"

namespace common {

namespace {

// The numbers start at 1, so the fallback -1 cannot be mistaken for a row. "DEF" is 1 here but
// ctService (9) in kClientTypes.
constexpr TCodeTable kForwardTypes(std::array<TCodeEntry<int32_t>, 2>{{{"DEF", 1}, {"CLI", 2}}});

constexpr TCodeTable kForwardRedirections(
    std::array<TCodeEntry<int32_t>, 4>{{{"FWDNL", 1}, {"FWDIM", 2}, {"FWDBY", 3}, {"FWDNA", 4}}});

constexpr TCodeTable kDestinationTypes(
    std::array<TCodeEntry<int32_t>, 4>{{{"RNONE", 1}, {"RDEV", 2}, {"RQUE", 3}, {"RAGT", 4}}});

// Repeats the four rows of kDestinationTypes with the same numbers in a one-byte type and adds
// "RVOC". A change to a shared row belongs in both tables, or one text would give different
// numbers depending on the converter called.
constexpr TCodeTable kVoiceDestinationTypes(std::array<TCodeEntry<uint8_t>, 5>{
    {{"RNONE", 1}, {"RDEV", 2}, {"RQUE", 3}, {"RAGT", 4}, {"RVOC", 5}}});

// Here 0 is a real value (ctAgent), so it cannot mark an unknown code. ctOther has no row because
// it is the result of a failed lookup.
constexpr TCodeTable kClientTypes(std::array<TCodeEntry<int32_t>, 8>{{{"AGT", ctAgent},
                                                                       {"SUP", ctSupervisor},
                                                                       {"WAL", ctWallboard},
                                                                       {"APP", ctApplication},
                                                                       {"CNSLA", ctOperator},
                                                                       {"GMOD", ctGatewayModule},
                                                                       {"WDIR", ctWebDirectory},
                                                                       {"DEF", ctService}}});

// The array size is written out, as in the other tables: a 22nd row does not compile until the 21
// is raised with it. The values run from 1, which leaves 0 free for unknown text.
constexpr TCodeTable kFilterTypes(std::array<TCodeEntry<int32_t>, 21>{{{"NOQM", 1},   {"CLIE", 2},   {"DDIE", 3},
                                                                        {"CLIM", 4},   {"DDIM", 5},   {"AGTM", 6},
                                                                        {"AGTL", 7},   {"QUEM", 8},   {"TNM", 9},
                                                                        {"VIPM", 10},  {"AAM", 11},   {"DIVRT", 12},
                                                                        {"EXT", 13},   {"INT", 14},   {"LABEL", 15},
                                                                        {"RTAG", 16},  {"NODM", 17},  {"DIVIN", 18},
                                                                        {"DIVEX", 19}, {"DIVE", 20},  {"DIVM", 21}}});

constexpr TCodeTable kQueueTypes(std::array<TCodeEntry<int32_t>, 12>{{{"ACDQ", 1},
                                                                       {"CALLQ", 2},
                                                                       {"AUTO", 3},
                                                                       {"IVRQ", 4},
                                                                       {"APPQ", 5},
                                                                       {"CNSLQ", 6},
                                                                       {"SRVQ", 7},
                                                                       {"INTRQ", 8},
                                                                       {"OUTBQ", 9},
                                                                       {"EMAIL", 10},
                                                                       {"CONDQ", 11},
                                                                       {"PICKQ", 12}}});

constexpr TCodeTable kContactTypes(std::array<TCodeEntry<int32_t>, 3>{{{"INTNL", 1}, {"EXTNL", 2}, {"CMNGR", 3}}});

// The internal kinds are the values 1 and 8 to 11. kInternalNumberTypes spells their codes a
// second time, so a new internal kind must be added there too, or IsInternalNumberType will turn
// it down.
constexpr TCodeTable kContactNumberTypes(std::array<TCodeEntry<int32_t>, 11>{{{"INTNL", 1},
                                                                               {"HOME", 2},
                                                                               {"MOBLE", 3},
                                                                               {"BUSN1", 4},
                                                                               {"BUSN2", 5},
                                                                               {"FAX", 6},
                                                                               {"PAGER", 7},
                                                                               {"INTN2", 8},
                                                                               {"INTN3", 9},
                                                                               {"INTN4", 10},
                                                                               {"INTNA", 11}}});

constexpr TCodeTable kDeviceTypes(std::array<TCodeEntry<uint8_t>, 8>{{{"GWY", 1},
                                                                       {"TRK", 2},
                                                                       {"UNK", 3},
                                                                       {"PREQ", 4},
                                                                       {"SRVCE", 5},
                                                                       {"PARK", 6},
                                                                       {"VMAIL", 7},
                                                                       {"USER", 8}}});

constexpr TCodeTable kDeviceOptions(std::array<TCodeEntry<int32_t>, 3>{{{"DCHED", 1}, {"DCHND", 2}, {"DCUSR", 3}}});

constexpr TCodeTable kOverflowTypes(std::array<TCodeEntry<int32_t>, 5>{
    {{"OFMWL", 1}, {"OFMQL", 2}, {"OFNQA", 3}, {"OFEMG", 4}, {"OFNSA", 5}}});

// "INT" is 2 here and 14 in kFilterTypes.
constexpr TCodeTable kDataContents(std::array<TCodeEntry<int32_t>, 2>{{{"TEL", 1}, {"INT", 2}}});

// The internal kinds of contact number, as IsInternalNumberType accepts them.
constexpr std::array<std::string_view, 5> kInternalNumberTypes{"INTNL", "INTN2", "INTN3", "INTN4", "INTNA"};

}  // namespace

// The fallback does not survive a round trip: an unknown text becomes -1, and
// ForwardTypeToCode(-1) gives an empty text, so the original text is lost.
int32_t CodeToForwardType(std::string_view code) { return kForwardTypes.ToValue(code, -1); }
std::string ForwardTypeToCode(int32_t value) { return kForwardTypes.ToCode(value); }

int32_t CodeToForwardRedirection(std::string_view code) { return kForwardRedirections.ToValue(code, -1); }
std::string ForwardRedirectionToCode(int32_t value) { return kForwardRedirections.ToCode(value); }

// "RVOC" is unknown to this table and gives -1, while CodeToVoiceDestinationType turns it into 5.
int32_t CodeToDestinationType(std::string_view code) { return kDestinationTypes.ToValue(code, -1); }
std::string DestinationTypeToCode(int32_t value) { return kDestinationTypes.ToCode(value); }

// The result is an unsigned byte, which cannot hold -1, so the largest byte value marks an unknown
// code.
uint8_t CodeToVoiceDestinationType(std::string_view code) { return kVoiceDestinationTypes.ToValue(code, 255); }
std::string VoiceDestinationTypeToCode(uint8_t value) { return kVoiceDestinationTypes.ToCode(value); }

// Unknown text becomes a usable client type and not an error mark, so a caller cannot tell a
// misspelt code from a client of type ctOther.
int32_t CodeToClientType(std::string_view code) { return kClientTypes.ToValue(code, ctOther); }
std::string ClientTypeToCode(int32_t value)
{
    // A gateway module connection is never written back under its own code.
    if (value == ctGatewayModule) return "RNONE";
    // "RNONE" is not a row of kClientTypes, so the way back differs: 5 is written as "RNONE",
    // which CodeToClientType then reads as ctOther (10).
    return kClientTypes.ToCode(value, "RNONE");
}

int32_t CodeToFilterType(std::string_view code) { return kFilterTypes.ToValue(code, 0); }
std::string FilterTypeToCode(int32_t value) { return kFilterTypes.ToCode(value); }

// There is no converter back to text for this table, so a caller that must write the code again
// has to keep the text.
int32_t CodeToQueueType(std::string_view code) { return kQueueTypes.ToValue(code, 0); }

int32_t CodeToContactType(std::string_view code) { return kContactTypes.ToValue(code, 0); }
std::string ContactTypeToCode(int32_t value) { return kContactTypes.ToCode(value); }

int32_t CodeToContactNumberType(std::string_view code) { return kContactNumberTypes.ToValue(code, 0); }
std::string ContactNumberTypeToCode(int32_t value) { return kContactNumberTypes.ToCode(value); }

// As with the voice destinations, the byte result makes 255 the mark for unknown text; the table's
// own values end at 8.
uint8_t CodeToDeviceType(std::string_view code) { return kDeviceTypes.ToValue(code, 255); }
std::string DeviceTypeToCode(uint8_t value) { return kDeviceTypes.ToCode(value); }

int32_t CodeToDeviceOption(std::string_view code) { return kDeviceOptions.ToValue(code, 0); }
std::string DeviceOptionToCode(int32_t value) { return kDeviceOptions.ToCode(value); }

int32_t CodeToOverflowType(std::string_view code) { return kOverflowTypes.ToValue(code, 0); }
std::string OverflowTypeToCode(int32_t value) { return kOverflowTypes.ToCode(value); }

// The fallback equals the value of "TEL", so an empty or unknown text is handled as "TEL" and
// cannot be told apart from it afterwards.
int32_t CodeToDataContent(std::string_view code) { return kDataContents.ToValue(code, 1); }

bool IsInternalNumberType(std::string_view text)
{
    // More lenient than the table lookups: " intn2 " becomes "INTN2" and is accepted here, while
    // CodeToContactNumberType gives 0 for the same text. The upper-cased copy leaves the caller's
    // text as it was.
    const std::string upper = common::UpperCaseAscii(TrimBlanks(text));
    return std::find(kInternalNumberTypes.begin(), kInternalNumberTypes.end(), upper) != kInternalNumberTypes.end();
}

bool IsDialString(std::string_view text)
{
    // all_of is true for an empty range, so a caller that needs at least one character must test
    // for that itself. A '+', a blank or a hyphen makes the result false.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

char BoolToYN(bool value) { return value ? 'Y' : 'N'; }

// Lower-case "y", "Yes" and an empty text all become 'N', so the result is one of the two letters
// whatever the column held.
char TextToYN(std::string_view text) { return text == "Y" ? 'Y' : 'N'; }

}  // namespace common

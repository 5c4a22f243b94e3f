// The codecs of the configuration change requests: every field at its offset
// both ways, texts cut to their column on a character boundary, a record too
// short for a field refused.
#include <gtest/gtest.h>

#include <functional>

#include "common/protocol/ChangeRequestFields.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/EnvironmentPropertyRequests.h"
#include "common/protocol/ExtSourceRequests.h"
#include "common/protocol/MessageGroupRequests.h"
#include "common/protocol/NotesSpeedDialRequests.h"
#include "common/protocol/SkillTemplateRequests.h"

namespace common {
namespace {

// One codec: a record built from a full request, its size, how many bytes it
// reads, and whether it decodes back to the same request.
struct TCodecCase {
    // The record type in decimal. The loop parses it and expects the same number in the first two
    // bytes, so it is test data as well as a label.
    const char* Name;
    std::string Record;
    // May exceed Reads, because a record can end in bytes the decoder does not need: type 312 is
    // 196 bytes long but decodes from 194.
    size_t Size;
    size_t Reads;  // bytes the decoder needs
    // Holds the request and its decoder inside, so that codecs of different request types fit in
    // one table.
    std::function<bool(std::string_view)> RoundTrips;
};

// Ties a request to its decoder. T is deduced from both arguments, so pairing a request with the
// decoder of another type does not compile.
template <class T>
std::function<bool(std::string_view)> Same(const T& expected, bool (*decode)(std::string_view, T&))
{
    // The capture copies the request although it arrives as a reference: the requests are locals
    // of Cases() and are gone by the time the test calls this.
    return [expected, decode](std::string_view record) {
        // A new object for each call, so a field the decoder forgets to set keeps its default and
        // fails the comparison instead of showing an earlier result.
        T back;
        return decode(record, back) && back == expected;
    };
}

// Neighbouring fields mostly get different values, so that two fields swapped in a decoder break
// the equality check.
std::vector<TCodecCase> Cases()
{
    const std::string long60(60, 'x');
    // The -1 shows that a negative number keeps its sign through the record.
    TMessageGroupRequest group{7, "MSG000001", "Desc", "CAT", "ACK", -1, 3, "Display", "Y"};
    // The 255 characters have to come back whole, so the field must hold at least that many.
    TMessageGroupItemRequest item{8, "MSG000001", "MGI000001", 2, 5, "Name", std::string(255, 'c'), "N"};
    TEnvironmentPropertyRequest property{9, "PAGE_TIMEOUT", "XMLMSGSRV", "data", 30, "desc", "INT"};
    TNotesKeywordRequest notes{10, "NKW000001", "Keyword", "Description"};
    TSpeedDialRequest dial{11, "SPD000001", "AGT000001", "0123456", "Name", "Company"};
    // 45000.5 has an exact binary form, so comparing the doubles with == is sound.
    TSkillTemplateRequest templ{12, "SKT000001", "Template", "TYPE", "Y", 45000.5};
    TSkillTemplateItemRequest templItem{13, "SKT000001", "SKL000001", -1};
    TExtSourceDetailsRequest source{14, "EXS000001", "Source", "R", "Y", "LDAP"};
    // Forty characters is the most the decoder gives for Source_Property, as the next test shows,
    // so this text just passes uncut.
    TExtSourceMappingRequest mapping{15, "EXM000001", "EXS000001", "Map", "Users", std::string(40, 'p'),
                                     "Contact_Info", "NOTES", "default", "R"};
    TExtSourcePropertyRequest sourceProperty{16, "EXS000001", "PAGE_SIZE", "100"};
    TExtSourceRuleRequest rule{17, "EXS000001", "EXR000001", "Rule", "C", "Y"};
    TExtSourceRuleGroupRequest ruleGroup{18, "EXS000001", "EXR000001", "DGP000001", 50};
    TExtSourceRuleItemRequest ruleItem{19, "EXS000001", "EXR000001", 10, "dept", "Sales", "EQ"};
    TReferenceRequest pair{20, "EXR000001", "EXS000001"};
    // The second reference stays empty because the decoder for a single reference does not report
    // it.
    TReferenceRequest single{21, "NKW000001", ""};
    // Each row gives the type, the encoded bytes, the record size and the bytes needed. The last
    // two rows share one encoder and one size, 28, but the single reference needs just 18: the
    // 8-byte header and one 10-byte field.
    return {
        {"312", EncodeMessageGroupRequest(group), 196, 194, Same(group, DecodeMessageGroupRequest)},
        {"314", EncodeMessageGroupItemRequest(item), 396, 394, Same(item, DecodeMessageGroupItemRequest)},
        {"168", EncodeEnvironmentPropertyRequest(168, property), 368, 367,
         Same(property, DecodeEnvironmentPropertyRequest)},
        {"187", EncodeNotesKeywordRequest(notes), 328, 325, Same(notes, DecodeNotesKeywordRequest)},
        {"190", EncodeSpeedDialRequest(dial), 184, 181, Same(dial, DecodeSpeedDialRequest)},
        {"194", EncodeSkillTemplateRequest(templ), 88, 88, Same(templ, DecodeSkillTemplateRequest)},
        {"197", EncodeSkillTemplateItemRequest(templItem), 32, 32, Same(templItem, DecodeSkillTemplateItemRequest)},
        {"611", EncodeExtSourceDetailsRequest(source), 80, 79, Same(source, DecodeExtSourceDetailsRequest)},
        {"613", EncodeExtSourceMappingRequest(mapping), 336, 336, Same(mapping, DecodeExtSourceMappingRequest)},
        {"615", EncodeExtSourcePropertyRequest(sourceProperty), 328, 325,
         Same(sourceProperty, DecodeExtSourcePropertyRequest)},
        {"617", EncodeExtSourceRuleRequest(rule), 84, 83, Same(rule, DecodeExtSourceRuleRequest)},
        {"619", EncodeExtSourceRuleGroupRequest(ruleGroup), 44, 44, Same(ruleGroup, DecodeExtSourceRuleGroupRequest)},
        {"621", EncodeExtSourceRuleItemRequest(ruleItem), 352, 350, Same(ruleItem, DecodeExtSourceRuleItemRequest)},
        {"618", EncodeReferenceRequest(618, pair), 28, 28, Same(pair, DecodeReferencePairRequest)},
        {"188", EncodeReferenceRequest(188, single), 28, 18, Same(single, DecodeReferenceRequest)},
    };
}

TEST(ChangeRequests, EachFieldReadsBackAndAShortRecordIsRefused)
{
    for (const TCodecCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Record.size(), c.Size);
        EXPECT_EQ(GetUInt16(c.Record, 0), static_cast<uint16_t>(std::stoi(c.Name)));
        // The sub code, in bytes 2 and 3, is zero in these requests.
        EXPECT_EQ(GetUInt16(c.Record, 2), 0);
        EXPECT_TRUE(c.RoundTrips(c.Record));
        // Exactly the needed bytes are enough. Together with the next line, which takes one byte
        // fewer, this pins the decoder's limit from both sides.
        EXPECT_TRUE(c.RoundTrips(std::string_view(c.Record).substr(0, c.Reads)));
        EXPECT_FALSE(c.RoundTrips(std::string_view(c.Record).substr(0, c.Reads - 1)));
        // An empty view must be refused before any field is read from it.
        EXPECT_FALSE(c.RoundTrips(std::string_view()));
    }
}

TEST(ChangeRequests, TextsAreCutToTheirColumnOnACharacterBoundary)
{
    // A mapping's source property field holds 50 characters; 40 are used.
    std::string record = EncodeExtSourceMappingRequest({});
    // The text is 47 bytes: 39 letters, a two-byte character and six more. A cut at 40 bytes would
    // keep half of that character, so the decoder has to go back to 39.
    std::string property = std::string(39, 'a') + "\xC3\xA9" + "zzzzzz";  // 'é' straddles the 40th byte
    // Placed directly in the record at the field's offset, so the cut seen below is the decoder's
    // and not the encoder's.
    std::copy(property.begin(), property.end(), record.begin() + 130);
    TExtSourceMappingRequest out;
    ASSERT_TRUE(DecodeExtSourceMappingRequest(record, out));
    EXPECT_EQ(out.Source_Property, std::string(39, 'a'));
    // A reference without its terminator gives its nine characters only.
    std::string speed = EncodeSpeedDialRequest({});
    // Ten characters fill the whole ten-byte field and leave no room for its zero.
    const std::string ten = "ABC1234567";
    std::copy(ten.begin(), ten.end(), speed.begin() + 8);
    TSpeedDialRequest dial;
    ASSERT_TRUE(DecodeSpeedDialRequest(speed, dial));
    EXPECT_EQ(dial.Speed_Dials_Unique_Ref, "ABC123456");
    // The next field starts right behind the filled one, so an empty text here shows that the
    // tenth character did not spill into it.
    EXPECT_EQ(dial.Agent_Unique_Ref, "");
    // The writer never lets a text run into the next field.
    TNotesKeywordRequest notes;
    // Thirty characters more than the field takes, this time through the encoder, so the cut to 50
    // happens on writing.
    notes.Notes_Keyword = std::string(80, 'k');
    TNotesKeywordRequest back;
    ASSERT_TRUE(DecodeNotesKeywordRequest(EncodeNotesKeywordRequest(notes), back));
    EXPECT_EQ(back.Notes_Keyword, std::string(50, 'k'));
    EXPECT_EQ(back.Notes_Description, "");
}

}  // namespace
}  // namespace common

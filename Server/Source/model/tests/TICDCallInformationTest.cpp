/*
 * Checks how call information is written to and read from a binary component image, and how it
 * passes between objects. The image tests build or alter bytes by hand, so they pin the exact
 * layout and not just that writing and reading agree. A failed read must report an error, consume
 * nothing and leave the object unchanged. CopyFrom, MergeFrom and CopyNumberDetails each carry
 * over a different set of fields, so the tests preset the target with values that show what was
 * kept.
 */
#include "Server/Source/model/TICDCallInformation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace server;

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
// One length byte followed by the characters, so it holds at most 255 of them; the names used here
// are far shorter.
void AppendShort(Bytes& b, const std::string& s)
{
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
// Type byte 6 marks a short text and the 0 is its length.
void AppendEmptyText(Bytes& b) { Append(b, {6, 0}); }

// Every field set to a value other than its default, texts in all three forms.
void Fill(TICDCallInformation& ci)
{
    ci.CallApplicationID = "2026030709050003";
    // Above 65535, so it does not fit the one-byte or two-byte integer forms.
    ci.CallIdentifier = 70000;
    ci.CallPort = "GW1";
    ci.CallTrunk = "T12";
    ci.CallCLI = "+44 20 7946 0000";
    ci.CallDDI = "4711";
    // Below -128, so a single signed byte is not enough, and the sign must survive the wider form.
    ci.CallPriority = -300;
    ci.CallType = true;
    // The default is true, so false is the value that shows the field was really carried over.
    ci.CallOrigin = false;
    ci.CallSourceUnique = "AGT000001";
    // Non-ASCII letters as UTF-8 bytes, for the text form that plain ASCII would not exercise.
    ci.CallSourceData = "Fran\xC3\xA7oise M\xC3\xBCller";
    ci.CallDestinationUnique = "QUE000002";
    // Longer than 255 characters, so a one-byte length cannot describe it and the long form is
    // needed.
    ci.CallDestinationData = std::string(300, 'q');
    ci.CallLastSystemQueue = "QUE000003";
    ci.CallDDITag = "Sales";
    ci.CallCLITag = "VIP";
    ci.CallCLIRefData = "ref";
    ci.CallFilterUnique = "FLT000001";
    ci.CallRoutingTag = "route";
    ci.CallInstigationData = "1001";
    ci.CallInstanceData = 27;
    ci.CallResourceGroup = "RES000001";
}

}  // namespace

TEST(TICDCallInformation, FreshComponentStreamsTheExactImage)
{
    Bytes expected = {'T', 'P', 'F', '0'};
    AppendShort(expected, "TICDCallInformation");
    expected.push_back(0);  // unnamed
    // The one property. Its 22 values follow in a fixed order without names, so moving, adding or
    // dropping one changes the meaning of all that come after it.
    AppendShort(expected, "CallInformation");
    AppendEmptyText(expected);     // 1 CallApplicationID
    // 2 announces a one-byte signed integer, in which 0xFF is -1.
    Append(expected, {2, 0xFF});   // 2 CallIdentifier -1
    for (int i = 0; i < 4; ++i) AppendEmptyText(expected);  // 3-6
    Append(expected, {2, 0});      // 7 CallPriority
    // For booleans the type byte is itself the value; no data byte follows.
    Append(expected, {8, 9});      // 8 CallType false, 9 CallOrigin true
    for (int i = 0; i < 11; ++i) AppendEmptyText(expected);  // 10-20
    Append(expected, {2, 0});      // 21 CallInstanceData
    AppendEmptyText(expected);     // 22 CallResourceGroup
    Append(expected, {0, 0});      // end of properties, no children

    TICDCallInformation ci;
    Bytes out;
    ci.WriteImage(out);
    EXPECT_EQ(out, expected);
}

TEST(TICDCallInformation, FilledComponentRoundTripsAndReportsItsLength)
{
    TICDCallInformation src;
    Fill(src);
    src.Name = "Info1";
    Bytes image;
    src.WriteImage(image);
    const size_t imageLength = image.size();
    // Only the length reported by ReadImage tells the caller where the packets begin, so these
    // bytes must not be counted or cause an error.
    Append(image, {1, 2, 3});  // the record's packets follow the image

    TICDCallInformation dst;
    dst.DDIUniqueRef = "DDI000001";  // not streamed: must survive
    dst.StartEventCode = 32;
    size_t consumed = 0;
    std::string error;
    ASSERT_TRUE(dst.ReadImage(image, consumed, error)) << error;
    EXPECT_EQ(consumed, imageLength);
    EXPECT_EQ(dst.Name, "Info1");

    Bytes again;
    dst.WriteImage(again);
    // Writing the result again compares all streamed values at once, including those not checked
    // one by one below.
    EXPECT_EQ(again, Bytes(image.begin(), image.begin() + static_cast<long>(imageLength)));
    EXPECT_EQ(dst.CallSourceData, src.CallSourceData);
    EXPECT_EQ(dst.CallDestinationData, src.CallDestinationData);
    EXPECT_EQ(dst.CallIdentifier, 70000);
    EXPECT_EQ(dst.CallPriority, -300);
    EXPECT_TRUE(dst.CallType);
    EXPECT_FALSE(dst.CallOrigin);
    EXPECT_EQ(dst.DDIUniqueRef, "DDI000001");
    EXPECT_EQ(dst.StartEventCode, 32);
}

TEST(TICDCallInformation, ReadsAnImageWrittenUnderAnotherClassName)
{
    TICDCallInformation src;
    Fill(src);
    Bytes image;
    src.WriteImage(image);
    // Same layout, the class name of a console-side reader instead.
    Bytes renamed = {'T', 'P', 'F', '0'};
    AppendShort(renamed, "TICDAgentCallData");
    // Skips the 4-byte signature, the length byte and the 19 characters of the original class
    // name. The new name has 17 characters, so everything after it sits two bytes earlier, and a
    // reader that assumed a fixed offset would fail.
    renamed.insert(renamed.end(), image.begin() + 4 + 1 + 19, image.end());

    TICDCallInformation dst;
    size_t consumed = 0;
    std::string error;
    ASSERT_TRUE(dst.ReadImage(renamed, consumed, error)) << error;
    EXPECT_EQ(consumed, renamed.size());
    EXPECT_EQ(dst.CallCLI, src.CallCLI);
}

TEST(TICDCallInformation, EveryTruncatedImageFailsAndChangesNothing)
{
    TICDCallInformation src;
    Fill(src);
    Bytes image;
    src.WriteImage(image);

    // Tries every cut from no bytes at all to one byte short of the full image.
    for (size_t len = 0; len < image.size(); ++len) {
        TICDCallInformation dst;
        // Many of the cuts fall after this value in the image. A reader that assigned fields while
        // parsing would already have overwritten it when the error came up.
        dst.CallCLI = "unchanged";
        // Deliberately not 0, so that the check below proves a failed read resets it.
        size_t consumed = 99;
        std::string error;
        const Bytes prefix(image.begin(), image.begin() + static_cast<long>(len));
        EXPECT_FALSE(dst.ReadImage(prefix, consumed, error)) << "length " << len;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(consumed, 0u);
        EXPECT_EQ(dst.CallCLI, "unchanged");
    }
}

TEST(TICDCallInformation, RefusesUnknownPropertiesWrongValueTypesAndChildren)
{
    TICDCallInformation fresh;
    Bytes good;
    fresh.WriteImage(good);
    // Signature, class name length and text, then the length byte of the empty instance name: 25.
    // That index holds the property name's own length byte, so its first letter is at 26.
    const size_t propName = 4 + 1 + 19 + 1;  // offset of the property name

    Bytes unknown = good;
    unknown[propName + 1] = 'X';  // "XallInformation"
    Bytes wrongType = good;
    // Past the length byte and the 15 letters of "CallInformation", index 41 is the type byte of
    // the first value.
    wrongType[propName + 1 + 15] = 2;  // value 1 as an integer instead of a text
    Bytes child = good;
    child.back() = 6;  // a child component where the list must end
    Bytes missingValue = good;
    // The image ends with the two bytes of value 22 and two closing zeros. Erasing the first pair
    // makes the reader meet the end mark where a value is due.
    missingValue.erase(missingValue.end() - 4, missingValue.end() - 2);  // drop value 22

    for (const Bytes* bad : {&unknown, &wrongType, &child, &missingValue}) {
        TICDCallInformation dst;
        size_t consumed = 0;
        std::string error;
        EXPECT_FALSE(dst.ReadImage(*bad, consumed, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(TICDCallInformation, CopyFromTakesTheCallButNotItsLocalState)
{
    TICDCallInformation src;
    Fill(src);
    src.LinkedCallIdentifier = 5;
    src.DDIUniqueRef = "DDI000001";
    src.CLIUniqueRef = "CLI000001";
    src.DestinationAgentRef = "AGT000009";
    src.PacketsSent = true;
    src.NumberDetailsSet = true;
    src.InterfaceID = 8;
    src.StartEventCode = 32;
    src.HeaderLog = reinterpret_cast<TICDCallHeaderLog*>(&src);  // only compared

    TICDCallInformation dst;
    // Differs from the source's group, to show that a filled one is overwritten; the empty case
    // follows at the end.
    dst.CallResourceGroup = "RES000009";
    dst.Packets().SetPacket(0, "ECI_ContactID", "kept");
    dst.CopyFrom(src);

    EXPECT_EQ(dst.CallApplicationID, src.CallApplicationID);
    EXPECT_EQ(dst.LinkedCallIdentifier, 5);
    EXPECT_EQ(dst.DDIUniqueRef, "DDI000001");
    EXPECT_EQ(dst.CLIUniqueRef, "CLI000001");
    EXPECT_EQ(dst.CallRoutingTag, "route");
    EXPECT_EQ(dst.DestinationAgentRef, "AGT000009");
    EXPECT_EQ(dst.CallResourceGroup, "RES000001");
    EXPECT_EQ(dst.HeaderLog, src.HeaderLog);
    EXPECT_TRUE(dst.PacketsSent);
    // The source has these three set, so the defaults here show that CopyFrom leaves them out.
    EXPECT_FALSE(dst.NumberDetailsSet);
    EXPECT_EQ(dst.InterfaceID, 0);
    EXPECT_EQ(dst.StartEventCode, 0);
    // The source has no packet list: the target's packets stay.
    ASSERT_TRUE(dst.DataPackets);
    EXPECT_EQ(dst.DataPackets->Count(), 1);

    // An empty resource group in the source keeps the target's.
    src.CallResourceGroup.clear();
    dst.CallResourceGroup = "RES000009";
    dst.CopyFrom(src);
    EXPECT_EQ(dst.CallResourceGroup, "RES000009");
}

TEST(TICDCallInformation, CopyFromReplacesThePacketsWithCopies)
{
    TICDCallInformation src, dst;
    src.Packets().SetPacket(1, "A", "a");
    src.Packets().SetPacket(1, "B", "b");
    dst.Packets().SetPacket(0, "Old", "x");
    dst.CopyFrom(src);
    ASSERT_EQ(dst.DataPackets->Count(), 2);
    // CopyFrom replaces the packet list as a whole, whereas MergeFrom adds to it.
    EXPECT_EQ(dst.DataPackets->FindPacket(0, "Old"), nullptr);
    // Separate items, so that either object can be freed without affecting the other.
    EXPECT_NE(dst.DataPackets->FindPacket(1, "A"), src.DataPackets->FindPacket(1, "A"));
    EXPECT_EQ(dst.DataPackets->FindPacket(1, "B")->Data, "b");

    // A self-copy keeps everything.
    src.CopyFrom(src);
    // Emptying the target before reading the source would leave 0 here, since both are the same
    // list.
    EXPECT_EQ(src.DataPackets->Count(), 2);
}

TEST(TICDCallInformation, MergeFromKeepsASetDestinationAndFilter)
{
    TICDCallInformation src;
    Fill(src);
    src.NumberDetailsSet = true;
    src.Packets().SetPacket(0, "ECI_Company", "Acme");

    TICDCallInformation kept;
    // Destination, filter and routing tag are set beforehand to values unlike the source's, so
    // that any overwriting shows.
    kept.CallDestinationUnique = "QUE000009";
    kept.CallDestinationData = "mine";
    kept.CallFilterUnique = "FLT000009";
    kept.CallRoutingTag = "my route";
    kept.CallApplicationID = "own id";
    kept.Packets().SetPacket(0, "ECI_Company", "Old");
    kept.Packets().SetPacket(1, "Extra", "x");
    kept.MergeFrom(src);
    EXPECT_EQ(kept.CallDestinationUnique, "QUE000009");
    EXPECT_EQ(kept.CallDestinationData, "mine");
    EXPECT_EQ(kept.CallFilterUnique, "FLT000009");
    EXPECT_EQ(kept.CallRoutingTag, "my route");
    EXPECT_EQ(kept.CallApplicationID, "own id");  // not merged
    // Unlike CopyFrom, a merge does take over this flag.
    EXPECT_TRUE(kept.NumberDetailsSet);
    EXPECT_EQ(kept.CallCLI, src.CallCLI);
    EXPECT_EQ(kept.CallPriority, src.CallPriority);
    // "ECI_Company" is overwritten and "Extra" stays, so two packets remain, not three.
    ASSERT_EQ(kept.DataPackets->Count(), 2);
    EXPECT_EQ(kept.DataPackets->FindPacket(0, "ECI_Company")->Data, "Acme");
    EXPECT_EQ(src.DataPackets->Count(), 1);  // the source keeps its packets

    // The opposite case: with no destination or filter of its own, the target takes both from the
    // source, along with the data and tag that belong to them.
    TICDCallInformation empty;
    empty.MergeFrom(src);
    EXPECT_EQ(empty.CallDestinationUnique, "QUE000002");
    EXPECT_EQ(empty.CallDestinationData, src.CallDestinationData);
    EXPECT_EQ(empty.CallFilterUnique, "FLT000001");
    EXPECT_EQ(empty.CallRoutingTag, "route");
}

// The consultation call of a transfer takes over the caller's numbers: the
// contact its own number found goes with them, whether or not the caller has
// one; a merge that leaves the numbers as they are keeps it.
TEST(TICDCallInformation, MergeFromOtherNumbersForgetsTheContactOfTheNumbersBefore)
{
    const char* contact[] = {"ECI_ContactID", "ECI_FirstName", "ECI_LastName", "ECI_Company"};
    auto consultation = [&](TICDCallInformation& info) {
        info.CallCLI = "2003";
        info.CallDDI = "2004";
        for (const char* label : contact) info.Packets().SetPacket(0, label, "of 2003");
        // Same label as one of the contact packets but of kind 1, to show that the clean-up looks
        // at the kind too.
        info.Packets().SetPacket(1, "ECI_FirstName", "client data");
    };
    TICDCallInformation caller;
    caller.CallCLI = "01632960001";
    caller.CallDDI = "2005";
    // A kind 0 packet outside the four contact labels, so it has to arrive although contact
    // packets of that kind are dropped.
    caller.Packets().SetPacket(0, "Console_CallReason", "Held");
    TICDCallInformation transferred;
    consultation(transferred);
    // The CLI goes from 2003 to 01632960001, so a contact looked up for 2003 would now describe
    // the wrong person.
    transferred.MergeFrom(caller);
    EXPECT_EQ(transferred.CallCLI, "01632960001");
    for (const char* label : contact) EXPECT_EQ(transferred.DataPackets->FindPacket(0, label), nullptr) << label;
    EXPECT_NE(transferred.DataPackets->FindPacket(1, "ECI_FirstName"), nullptr);  // a client's own packet
    EXPECT_NE(transferred.DataPackets->FindPacket(0, "Console_CallReason"), nullptr);

    TICDCallInformation same;
    consultation(same);
    TICDCallInformation numbers;
    numbers.CallCLI = "2003";
    numbers.CallDDI = "2004";
    // Both numbers equal the ones already held, so the contact still fits and its four packets
    // stay, even though the source has none.
    same.MergeFrom(numbers);
    for (const char* label : contact) {
        ASSERT_NE(same.DataPackets->FindPacket(0, label), nullptr) << label;
        EXPECT_EQ(same.DataPackets->FindPacket(0, label)->Data, "of 2003");
    }
}

TEST(TICDCallInformation, CopyNumberDetailsSetsTheFlagAndOnlyTheNumbers)
{
    TICDCallInformation src;
    Fill(src);
    src.CLIUniqueRef = "CLI000001";
    src.DDIUniqueRef = "DDI000001";

    TICDCallInformation dst;
    dst.CopyNumberDetails(src);
    // The source's own flag was never set; the call sets it rather than copying it.
    EXPECT_TRUE(dst.NumberDetailsSet);
    EXPECT_EQ(dst.CallPort, "GW1");
    EXPECT_EQ(dst.CallTrunk, "T12");
    EXPECT_EQ(dst.CLIUniqueRef, "CLI000001");
    EXPECT_EQ(dst.DDIUniqueRef, "DDI000001");
    EXPECT_EQ(dst.CallCLIRefData, "ref");
    EXPECT_EQ(dst.CallDDITag, "Sales");
    EXPECT_EQ(dst.CallPriority, -300);
    // The source has false and the default is true, so this one was copied. CallType below is true
    // in the source and stays false, so it was not.
    EXPECT_FALSE(dst.CallOrigin);
    EXPECT_EQ(dst.CallApplicationID, "");
    EXPECT_EQ(dst.CallSourceUnique, "");
    EXPECT_FALSE(dst.CallType);
}

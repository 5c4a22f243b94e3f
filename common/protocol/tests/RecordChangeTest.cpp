/*
 * Checks the byte image of a record change, a 16-byte head and three keys each behind a one-byte
 * length, then reads it back and tries empty, overlong, short, trailing and foreign input.
 */
#include "common/protocol/RecordChange.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(RecordChange, BytesAndLimits)
{
    TRecordChange change;
    change.InvokeIdentifier = 0x01020304;
    change.EventType = 9;
    change.EventInstigator = 1;
    change.EventDataState = 3;
    change.EventUniqueRef = "AGT000001";
    change.EventTernaryUniqueRef = "ANR";
    const std::string bytes = EncodeRecordChange(change);
    // The first two bytes are the type, 0xE9, low byte first. The unset second key still takes its
    // zero length byte, or the third would be read in its place.
    const std::string expected = std::string("\xE9\x00\x02\x00\x04\x03\x02\x01\x09\x00\x01\x00\x03\x00\x00\x00", 16) +
                                 "\x09" "AGT000001" + std::string(1, '\0') + "\x03" "ANR";
    EXPECT_EQ(bytes, expected);
    const auto back = DecodeRecordChange(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->InvokeIdentifier, 0x01020304);
    EXPECT_EQ(back->EventUniqueRef, "AGT000001");
    EXPECT_EQ(back->EventTernaryUniqueRef, "ANR");

    // Three empty keys: 19 bytes; a key over 255 bytes is cut to 255.
    EXPECT_EQ(EncodeRecordChange(TRecordChange{}).size(), 19u);
    TRecordChange longKey;
    longKey.EventSecondaryUniqueRef = std::string(300, 'x');
    const std::string cut = EncodeRecordChange(longKey);
    EXPECT_EQ(cut.size(), 19u + 255u);
    // Index 17 is the second key's length: 16 bytes of head, then the length byte of the empty
    // first key.
    EXPECT_EQ(static_cast<uint8_t>(cut[17]), 255);

    // Short, trailing or foreign records are refused.
    EXPECT_FALSE(DecodeRecordChange(bytes.substr(0, bytes.size() - 1)).has_value());
    EXPECT_FALSE(DecodeRecordChange(bytes + "x").has_value());
    std::string other = bytes;
    other[0] = 1;
    EXPECT_FALSE(DecodeRecordChange(other).has_value());
}

}  // namespace
}  // namespace common

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/protocol/Security.h"

namespace common {
namespace {

std::string AllBytes()
{
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
}

TEST(Security, EmptyTextStaysEmpty)
{
    EXPECT_EQ(EncodeText("", kPasswordScrambleKey), "");
    EXPECT_EQ(DecodeText("", kPasswordScrambleKey), "");
}

TEST(Security, EveryByteComesBackForEveryKey)
{
    const std::string all = AllBytes();
    for (int key = 0; key <= 7; ++key) {
        const std::string scrambled = EncodeText(all, key);
        ASSERT_EQ(scrambled.size(), all.size());
        EXPECT_NE(scrambled, all) << key;
        EXPECT_EQ(DecodeText(scrambled, key), all) << key;
        EXPECT_EQ(EncodeText(scrambled, key), all) << key;  // its own inverse
    }
}

TEST(Security, PrintableAsciiStaysSevenBitUnderTheSystemKey)
{
    std::string printable;
    for (char c = ' '; c <= '~'; ++c) printable.push_back(c);
    for (unsigned char b : EncodeText(printable, kPasswordScrambleKey)) EXPECT_LT(b, 0x80);
}

TEST(Security, AddsOrSubtractsTheStepWithWrapAround)
{
    struct Case {
        unsigned char in;
        int key;
        unsigned char out;
    };
    const Case cases[] = {
        {'A', 0, 'B'},    // 0x41: bit 0 set -> + 1
        {'B', 0, 'A'},    // bit 0 clear -> - 1
        {'A', 1, 0x3F},   // bit 1 clear -> - 2
        {0x03, 3, 0xFB},  // bit 3 clear, below the step: + 256 - 8
        {0xF8, 3, 0x00},  // bit 3 set, above 255: + 8 - 256
        {0x10, -2, 0x0F}, // a key of 0 or less steps by 1 on bit 0
    };
    for (const Case& c : cases) {
        const std::string out = EncodeText(std::string(1, static_cast<char>(c.in)), c.key);
        EXPECT_EQ(static_cast<unsigned char>(out[0]), c.out) << int(c.in) << " key " << c.key;
    }
}

// The scrambled password is judged by its plain text: a small letter
// anywhere makes it one the console's capitals-only logon dialog cannot type.
TEST(ConsoleCanTypePassword, SmallLettersAreRefused)
{
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"ABC123", true}, {"A-Z_0@!", true}, {"ABCd", false}, {"a", false}, {"zZ", false}};
    for (const auto& [plain, typable] : cases)
        EXPECT_EQ(ConsoleCanTypePassword(EncodeText(plain, kPasswordScrambleKey)), typable) << plain;
}

}  // namespace
}  // namespace common

/*
 * Pins the exact strings the hex and exception helpers return, including empty input and a thrown
 * value that is no std::exception.
 */
#include "common/ExceptionText.h"
#include "common/HexText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace common {
namespace {

struct TLinkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(HexText, WritesTwoUpperCaseDigitsPerByte)
{
    // Each character's code is written, not the number the text spells: '0' is 0x30, '4' is 0x34,
    // '2' is 0x32.
    EXPECT_EQ(StrToHex("0042"), "30303432");
    EXPECT_EQ(StrToHex(""), "");
    // 0x00 and 0x0F show that leading zeros are kept.
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xAB, 0xFF};
    EXPECT_EQ(BufToHex(bytes, sizeof bytes), "000FABFF");
    EXPECT_EQ(BufToHex(bytes, 0), "");
}

TEST(ExceptionText, NamesTheDynamicClassAndTheMessage)
{
    const TLinkFailure failure("socket gone");
    // Through the base reference, only a run-time type lookup can still find TLinkFailure.
    const std::exception& base = failure;
    EXPECT_EQ(ExceptionClassName(base), "common::(anonymous namespace)::TLinkFailure");
    EXPECT_EQ(ExceptionText(std::out_of_range("index 7")), "std::out_of_range - index 7");
}

TEST(ExceptionText, DescribesTheExceptionBeingHandled)
{
    try {
        throw std::invalid_argument("bad size");
    } catch (...) {
        // No exception is passed in, so these calls belong inside the handler.
        EXPECT_EQ(CurrentExceptionText(), "std::invalid_argument - bad size");
        EXPECT_EQ(ExceptionLogLine("GenIPC.Send"),
                  "GenIPC.Send, Exception, ErrorType:std::invalid_argument, ErrorDesc:bad size");
    }
    // Something that is no std::exception still has a type name.
    try {
        throw 42;
    } catch (...) {
        // An int has no what(), so the separator goes too.
        EXPECT_EQ(CurrentExceptionText(), "int");
        EXPECT_EQ(ExceptionLogLine("GenIPC.Read"), "GenIPC.Read, Exception, ErrorType:int, ErrorDesc:");
    }
}

}  // namespace
}  // namespace common

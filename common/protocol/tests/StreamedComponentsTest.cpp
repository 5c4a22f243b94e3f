// The two streamed components of the client protocol, byte for byte.
#include "common/protocol/TICDServerInformation.h"
#include "common/protocol/TICDUsrTxtMsg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace common;

namespace {

using Bytes = std::vector<uint8_t>;

// Both tests of the written form and the reading tests start from this image of the whole
// component.
Bytes Image(const TStreamComponent& component)
{
    Bytes out;
    WriteComponentImage(component, out);
    return out;
}

// One length byte and then the characters, with no type byte in front. The length must fit that
// byte, so this serves texts of up to 255 bytes.
Bytes Str(const std::string& text)
{
    Bytes out(text.size() + 1);
    out[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

void Add(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The start of an image up to the property's value: signature, class name, a zero byte for the
// empty component name, and property name. The value's type byte follows directly.
Bytes Head(const std::string& className, const std::string& property)
{
    Bytes out{'T', 'P', 'F', '0'};
    Add(out, Str(className));
    out.push_back(0);
    Add(out, Str(property));
    return out;
}

}  // namespace

TEST(TICDUsrTxtMsg, ImageByTextKind)
{
    TICDUsrTxtMsg message;
    message.Text = "hello";
    Bytes expected = Head("TICDUsrTxtMsg", "UserMessage");
    // Type 6 is a text with a one-byte length, here 5. The two zeros close the property list and
    // the list of child components.
    Add(expected, {6, 5, 'h', 'e', 'l', 'l', 'o', 0, 0});
    EXPECT_EQ(Image(message), expected);

    message.Text = std::string(300, 'a');
    Bytes image = Image(message);
    // Here 4 + 14 + 1 + 12 = 31, the index of the value's type byte. The head does not depend on
    // the text, so the index holds for the later images too.
    const size_t at = Head("TICDUsrTxtMsg", "UserMessage").size();
    EXPECT_EQ(image[at], 12);  // a long 7-bit text: 32-bit length
    // 300 is 0x012C, stored as 0x2C, 0x01; the shift binds before the bitwise or.
    EXPECT_EQ(image[at + 1] | image[at + 2] << 8, 300);

    message.Text = "caf\xC3\xA9";
    image = Image(message);
    EXPECT_EQ(image[at], 20);  // UTF-8 text
    // The length counts bytes, not characters: the four characters take five bytes.
    EXPECT_EQ(image[at + 1], 5);

    for (const std::string& text : {std::string("hello"), std::string(300, 'a'), std::string("caf\xC3\xA9")}) {
        message.Text = text;
        image = Image(message);
        TICDUsrTxtMsg back;
        size_t consumed = 0;
        std::string error;
        ASSERT_TRUE(ReadComponentImage(back, image, consumed, error)) << error;
        EXPECT_EQ(back.Text, text);
        // The reader must also take the closing zeros, or consumed would fall short of the image.
        EXPECT_EQ(consumed, image.size());
    }
}

TEST(TICDServerInformation, ImageHoldsAll53ValuesInOrder)
{
    TICDServerInformation info;
    info.ServerVersion = "4.1.0.12345678";  // cut to 10
    info.MajorVersion = 4;
    info.MinorVersion = 300;
    info.VoiceServerName = "voice";
    info.VoiceServerPort = 70000;
    info.DeviceConfiguration = dcDeviceNumbers;
    info.LoggingDatabase = "icdlog";
    info.LoggingDatabaseSize = 3LL << 30;  // above 2 GiB
    info.CTDriverName = "kttapi2x";
    info.CTUserName = "ctuser";
    info.CTUserPassword = "x!q";
    Bytes expected = Head("TICDServerInformation", "ServerInformation");
    Add(expected, {6, 0, 6, 0, 6, 0});
    Add(expected, {6, 10, '4', '.', '1', '.', '0', '.', '1', '2', '3', '4'});
    // Integers take the smallest form that holds them: 4 fits type 2 with one byte, 300 needs type
    // 3 with two.
    Add(expected, {2, 4, 3, 0x2C, 0x01});
    Add(expected, {6, 5, 'v', 'o', 'i', 'c', 'e'});
    // 70000 is 0x00011170, too large for a signed 16-bit integer, so it takes type 4 with four
    // bytes.
    Add(expected, {4, 0x70, 0x11, 0x01, 0x00});
    Add(expected, {8, 2, 1});
    Add(expected, {6, 6, 'i', 'c', 'd', 'l', 'o', 'g'});
    // 3 << 30 is 0xC0000000, above the largest signed 32-bit value, so type 19 with eight bytes is
    // needed.
    Add(expected, {19, 0, 0, 0, 0xC0, 0, 0, 0, 0});
    Add(expected, {6, 8, 'k', 't', 't', 'a', 'p', 'i', '2', 'x'});
    Add(expected, {6, 6, 'c', 't', 'u', 's', 'e', 'r'});
    Add(expected, {6, 3, 'x', '!', 'q'});
    // The 15 values above are followed by 38 left at their defaults. A false boolean is the single
    // byte 8, a zero integer the two bytes 2, 0, so one value of the wrong kind would shift the
    // rest.
    for (int i = 16; i <= 53; ++i) {
        if ((i >= 23 && i <= 25) || i == 27 || i == 28) {
            expected.push_back(8);
        } else {
            Add(expected, {2, 0});
        }
    }
    Add(expected, {0, 0});
    const Bytes image = Image(info);
    EXPECT_EQ(image, expected);

    TICDServerInformation back;
    size_t consumed = 0;
    std::string error;
    ASSERT_TRUE(ReadComponentImage(back, image, consumed, error)) << error;
    // The cut was made when writing, so the full version text cannot come back.
    EXPECT_EQ(back.ServerVersion, "4.1.0.1234");
    EXPECT_EQ(back.MinorVersion, 300);
    EXPECT_EQ(back.VoiceServerPort, 70000);
    EXPECT_EQ(back.LoggingDatabaseSize, 3LL << 30);
    EXPECT_EQ(back.CTUserPassword, "x!q");
    EXPECT_EQ(consumed, image.size());

    info.LoggingDatabaseSize = 1000;
    const Bytes small = Image(info);
    // 1000 takes one type byte and two value bytes, where the 64-bit form took one and eight.
    EXPECT_EQ(small.size(), image.size() - 9 + 3);  // a 16-bit integer in place of the 64-bit one
}

TEST(TICDServerInformation, ReaderKeepsVersionNamesAndDevelopmentFlag)
{
    TICDServerInformation sent;
    sent.CompanyName = std::string(60, 'c');  // kept to 50
    sent.UserName = "Operators";
    sent.ProductName = "Call Server";
    sent.ServerDevelopmentComponent = true;
    sent.VoiceServerPort = 5060;
    const Bytes image = Image(sent);

    TICDServerInformation back;
    size_t consumed = 0;
    std::string error;
    ASSERT_TRUE(ReadComponentImage(back, image, consumed, error)) << error;
    EXPECT_EQ(back.CompanyName, std::string(50, 'c'));
    EXPECT_EQ(back.UserName, "Operators");
    EXPECT_EQ(back.ProductName, "Call Server");
    EXPECT_TRUE(back.ServerDevelopmentComponent);
    EXPECT_EQ(back.VoiceServerPort, 5060);  // the values after the flag stay in step

    // A name longer than 50 that arrives on the wire is cut on reading too.
    Bytes raw = Head("TICDServerInformation", "ServerInformation");
    // Written by hand, because an image made by the component would not prove that the reader
    // itself cuts the text.
    Add(raw, {6, 55});
    raw.insert(raw.end(), 55, 'p');
    const Bytes tail = Image(TICDServerInformation{});
    const size_t head = Head("TICDServerInformation", "ServerInformation").size();
    // Skips the head and the two bytes 6, 0 of the empty first text. The 55-byte text takes its
    // place, and the other 52 values and the list ends follow unchanged.
    raw.insert(raw.end(), tail.begin() + static_cast<std::ptrdiff_t>(head) + 2, tail.end());
    TICDServerInformation cut;
    ASSERT_TRUE(ReadComponentImage(cut, raw, consumed, error)) << error;
    EXPECT_EQ(cut.CompanyName, std::string(50, 'p'));
    EXPECT_FALSE(cut.ServerDevelopmentComponent);
}

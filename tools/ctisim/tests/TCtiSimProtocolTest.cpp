// The line codec, the record codecs and the device file.
#include "tools/ctisim/daemon/TCtiSimDeviceFile.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ctisim;

namespace {

TEST(TCtiSimLine, ValuesSurviveEncodingWhateverTheyHold)
{
    const std::string values[] = {"", "plain", "two words", "100%", "a=b", "line\nbreak\r", "tab\there",
                                  "Überweisung 30 €", std::string("nul\0byte", 8), "%41"};
    for (const std::string& v : values) {
        TCtiSimLineWriter w;
        w.Word("!").Word("w o=rd").Field("k", v).Field("n", -42);
        EXPECT_EQ(w.Text().find('\n'), w.Text().size() - 1) << v;
        TCtiSimLine line;
        std::string error;
        ASSERT_TRUE(ParseLine(w.Body(), line, error)) << error;
        EXPECT_EQ(line.Words, (std::vector<std::string>{"!", "w o=rd"}));
        EXPECT_EQ(line.Text("k"), v);
        int32_t n = 0;
        EXPECT_TRUE(line.Int("n", n));
        EXPECT_EQ(n, -42);
    }
}

TEST(TCtiSimLine, MalformedLinesAreRefusedWithoutQuotingThem)
{
    const char* bad[] = {"", "a  b", "a b=1 c", "a =1", "a b-c=1", "a k=%4", "a k=%zz", "a k=%", "%G1 x=1"};
    for (const char* text : bad) {
        TCtiSimLine line;
        std::string error;
        EXPECT_FALSE(ParseLine(text, line, error)) << text;
        EXPECT_FALSE(error.empty());
    }
    TCtiSimLine line;
    std::string error;
    ASSERT_FALSE(ParseLine("1 LoginServer user=U password=top secret", line, error));
    EXPECT_EQ(error.find("secret"), std::string::npos);

    int32_t n = 0;
    ASSERT_TRUE(ParseLine("x a=12x b=99999999999", line, error));
    EXPECT_FALSE(line.Int("a", n, 5));
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(line.Int("b", n));
    EXPECT_TRUE(line.Int("absent", n, 7));
    EXPECT_EQ(n, 7);
}

TEST(TCtiSimLine, MaskSecretsHidesEveryPassword)
{
    EXPECT_EQ(MaskSecrets("4 DialFAC call=1 dev=2001 fac=1234%23"), "4 DialFAC call=1 dev=2001 fac=****");
    EXPECT_EQ(MaskSecrets("1 LoginServer user=U password=abc%20d app=X"), "1 LoginServer user=U password=**** app=X");
    EXPECT_EQ(MaskSecrets("password= password=x"), "password=**** password=****");
    EXPECT_EQ(MaskSecrets("1 state"), "1 state");
}

TEST(TCtiSimRecords, TextFieldsAreCutOnACharacterBoundaryAndZeroFilled)
{
    char field[8];
    std::memset(field, 'X', sizeof field);
    SetText(field, "abcdeé");  // "é" is two bytes: 5 + 2 = 7 fits
    EXPECT_EQ(TextOf(field), "abcdeé");
    SetText(field, "abcdefé");  // 6 + 2 does not fit in 7: cut before "é"
    EXPECT_EQ(TextOf(field), "abcdef");
    EXPECT_EQ(field[7], 0);
    SetText(field, "ab");
    for (size_t i = 2; i < sizeof field; ++i) EXPECT_EQ(field[i], 0);

    TTAPILineEvent e{};
    std::memset(e.CLI, 'X', sizeof e.CLI);
    SetPartyText(e.CLI, std::string(100, '7'));
    EXPECT_EQ(TextOf(e.CLI), std::string(63, '7'));
    for (size_t i = 63; i < sizeof e.CLI; ++i) EXPECT_EQ(e.CLI[i], 0);
}

// Encoded, parsed and decoded, a record comes back byte for byte.
template <class TRecord, class TDecode>
void ExpectRoundTrip(const TRecord& record, const std::string& text, TDecode decode, TEventKind kind)
{
    ASSERT_EQ(text.back(), '\n');
    TCtiSimLine parsed;
    std::string error;
    ASSERT_TRUE(ParseLine(std::string_view(text).substr(0, text.size() - 1), parsed, error)) << error;
    EXPECT_EQ(EventKindOf(parsed), kind);
    TRecord back;
    ASSERT_TRUE(decode(parsed, back)) << text;
    EXPECT_EQ(std::memcmp(&record, &back, sizeof record), 0) << text;
}

TEST(TCtiSimRecords, EveryRecordRoundTrips)
{
    TTAPILineEvent line{};
    line.ProcessType = PEVT_NORMAL_STATE;
    line.Event = DEVT_RINGINGIN;
    SetText(line.Device, "2001");
    line.CallID = 17;
    line.PCID = 3;
    line.SCID = 5000017;
    SetText(line.Caller, "9000");
    line.CallerKind = TTAPI_PARTY_TRUNK;
    SetText(line.Callee, "2001");
    line.CalleeKind = TTAPI_PARTY_DEVICE;
    SetPartyText(line.CLI, "+44 1632 960001");
    SetPartyText(line.DDI, "2001");
    SetPartyText(line.OriginalCLI, "orig cli");
    SetPartyText(line.OriginalDDI, "orig ddi");
    SetPartyText(line.IDevice, "2000");
    line.State = 4;
    line.Cause = EC_REDIRECTED;

    ExpectRoundTrip(line, EncodeLineEvent(line), DecodeLineEvent, TEventKind::Line);

    TTAPIEnvironmentEvent env{SEVT_MONITOR, EEVT_ON, {}, {}, MT_CONTROL};
    SetText(env.Device, "2001");
    SetText(env.DeviceName, "SEP001122334455");
    ExpectRoundTrip(env, EncodeEnvironmentEvent(env), DecodeEnvironmentEvent, TEventKind::Environment);

    TTAPIMediaEvent media{MEVT_DIGIT_MON, 17, {}, 4000000000u, -2, '#', {}};
    SetText(media.Device, "2000");
    ExpectRoundTrip(media, EncodeMediaEvent(media), DecodeMediaEvent, TEventKind::Media);

    const TTAPIConfirmation conf{7, ACTE_INVALIDCALLSTATE, 1234};
    ExpectRoundTrip(conf, EncodeConfirmation(conf), DecodeConfirmation, TEventKind::Confirmation);

    TCtiSimLine parsed;
    std::string error;
    TTAPILineEvent back;
    TTAPIConfirmation confBack;
    // A record without its required fields is refused.
    ASSERT_TRUE(ParseLine("! line ev=3", parsed, error));
    EXPECT_FALSE(DecodeLineEvent(parsed, back));
    ASSERT_TRUE(ParseLine("! conf invoke=x", parsed, error));
    EXPECT_FALSE(DecodeConfirmation(parsed, confBack));
}

TEST(TCtiSimDeviceFile, ReadsUserEnvironmentAndDevices)
{
    TCtiSimConfig config;
    std::string error;
    ASSERT_TRUE(ParseDeviceFile("# comment\n\n"
                                "user name=CTS password=p%20w\r\n"
                                "environment mode=2 service1=4\n"
                                "  device number=2001 kind=phone name=Desk%201 service=out dnd=1 mwi=on "
                                "forward_immediate=2002\n"
                                "device number=9000 kind=trunk\n",
                                config, error))
        << error;
    EXPECT_EQ(config.User, "CTS");
    EXPECT_EQ(config.Password, "p w");
    EXPECT_EQ(config.Property.RequestProcessingMode, 2);
    EXPECT_EQ(config.Property.PlatformService1, 4);
    ASSERT_EQ(config.Devices.size(), 2u);
    const TDeviceSpec& d = config.Devices[0];
    EXPECT_EQ(d.Name, "Desk 1");
    EXPECT_FALSE(d.InService);
    EXPECT_TRUE(d.DoNotDisturb);
    EXPECT_TRUE(d.MessageWaiting);
    EXPECT_EQ(d.ForwardImmediate, "2002");
    EXPECT_EQ(config.Devices[1].Name, "9000");
    EXPECT_EQ(config.Devices[1].Kind, TDeviceKind::Trunk);
    EXPECT_EQ(config.Devices[1].Codes, 0);
    EXPECT_FALSE(config.Settings.RenewIds);
    EXPECT_EQ(config.Settings.RingTimeMs, 5000);
}

TEST(TCtiSimDeviceFile, ReadsCodesAndSettings)
{
    TCtiSimConfig config;
    std::string error;
    ASSERT_TRUE(ParseDeviceFile("user name=U password=P\n"
                                "device number=7000 kind=phone codes=both\n"
                                "device number=7001 kind=phone codes=cmc\n"
                                "fac code=1234\nfac code=*9A\n"
                                "settings ids=renew order=before gap=250 ringtime=0\n",
                                config, error))
        << error;
    EXPECT_EQ(config.Devices[0].Codes, CodeFac | CodeCmc);
    EXPECT_EQ(config.Devices[1].Codes, CodeCmc);
    EXPECT_EQ(config.Facs, (std::vector<std::string>{"1234", "*9A"}));
    EXPECT_TRUE(config.Settings.RenewIds);
    EXPECT_TRUE(config.Settings.NewFirst);
    EXPECT_EQ(config.Settings.TransferGapMs, 250);
    EXPECT_EQ(config.Settings.RingTimeMs, 0);
}

TEST(TCtiSimDeviceFile, BadFilesSayWhereAndNeverShowThePassword)
{
    struct TCase {
        const char* Text;
        const char* Says;
    };
    const TCase cases[] = {
        {"device number=1 kind=phone\n", "no user line"},
        {"user name=U password=hidden99 extra\n", "line 1"},
        {"user name=U password=hidden99\ndevice kind=phone\n", "line 2: device without number"},
        {"user name=U password=hidden99\ndevice number=1 kind=robot\n", "kind"},
        {"user name=U password=hidden99\ndevice number=1 kind=phone\ndevice number=1 kind=park\n", "twice"},
        {"user name=U password=hidden99\ndevice number=1 kind=phone colour=red\n", "unknown field colour"},
        {"user name=U password=hidden99\ndevice number=1 kind=phone service=maybe\n", "service"},
        {"user name=U password=hidden99\nenvironment mode=fast\n", "numbers"},
        {"user name=U password=hidden99\nphone 1\n", "expected one of"},
        {"user name=U password=hidden99\ndevice number=1 kind=phone codes=pin\n", "codes"},
        {"user name=U password=hidden99\nfac code=hidden99x\n", "line 2: a code is"},
        {"user name=U password=hidden99\nfac number=1\n", "unknown field number"},
        {"user name=U password=hidden99\nsettings ids=new\n", "ids must be"},
        {"user name=U password=hidden99\nsettings order=first\n", "order must be"},
        {"user name=U password=hidden99\nsettings gap=10001\n", "gap must be"},
        {"user name=U password=hidden99\nsettings ringtime=-1\n", "ringtime must be"},
        {"user name=U password=hidden99\nsettings colour=red\n", "unknown field colour"},
    };
    for (const TCase& c : cases) {
        TCtiSimConfig config;
        std::string error;
        EXPECT_FALSE(ParseDeviceFile(c.Text, config, error)) << c.Text;
        EXPECT_NE(error.find(c.Says), std::string::npos) << error;
        EXPECT_EQ(error.find("hidden99"), std::string::npos) << error;
    }
    TCtiSimConfig config;
    std::string error;
    EXPECT_FALSE(ParseDeviceFile("user name=U\ndevice number=" + std::string(64, '1') + " kind=phone\n", config, error));
    EXPECT_FALSE(LoadDeviceFile("/nonexistent/devices.txt", config, error));
}

}  // namespace

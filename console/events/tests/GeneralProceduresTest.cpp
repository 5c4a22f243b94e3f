/*
 * Checks the general console routines: the window caption, turning a typed number into a dialable
 * one, finding held lines by extension, the message boxes and the text formatter. The tests set
 * registry switches and answers in the fixture, call a routine, and compare the texts that the
 * window, prompts and actions recorded. Message boxes raised through GP_DisplayMsgBox need Pump
 * before anything is asked, whereas GP_AutoMsgBox asks within the call. The recorders and settings
 * keep their contents within a test, so loops must reset them for each case.
 */
#include "console/events/GeneralProcedures.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/testing/ModelFixture.h"

namespace console {
namespace {

class GeneralProceduresTest : public testing::ModelFixture {
protected:
    TRegistryObject& Settings() { return *ctx_.G_Operator_Registry; }
};

TEST_F(GeneralProceduresTest, CaptionFollowsTheLoggingSwitches)
{
    GP_SetupApplicationCaption(ctx_);
    Settings().LoggingOn = true;
    GP_SetupApplicationCaption(ctx_);
    // LoggingOn is still true here, so the last caption shows that full logging takes precedence
    // over plain logging.
    Settings().FullLoggingOn = true;
    GP_SetupApplicationCaption(ctx_);
    EXPECT_EQ(window_.calls, (std::vector<std::string>{"Caption Vodevorir Console",
                                                        "Caption Vodevorir Console (Logging)",
                                                        "Caption Vodevorir Console (Full Logging)"}));
}

TEST_F(GeneralProceduresTest, DiallingRules)
{
    Settings().UseInternationalAccessDigit = true;
    Settings().UseExternalAccessDigit = true;
    Settings().AreaCode = "44";
    Settings().InternationalAccessNo = "00";
    Settings().ExternalAccessNo = "9";
    // Internal numbers have four digits here, which is why "2345" and "4001" get no access number,
    // while longer numbers do.
    session_.digits = 4;
    struct TCase {
        std::string number;
        bool rules;
        std::string expected;
    };
    // "+44 (0)20 7946 0000" loses the 44 that equals AreaCode, keeps the bracketed 0 and gets the
    // 9 in front. "+33 1 23" has another country code, so its "+" becomes 00 and no 9 is added.
    // With rules false, only the digits are picked out.
    const TCase withInternational[] = {
        {"+44 (0)20 7946 0000", true, "902079460000"},
        {"+33 1 23", true, "0033123"},
        {"2345", true, "2345"},
        {"020 7946 0000", true, "902079460000"},
        {"0(1234) 567-89", false, "0123456789"},
        {"", true, ""},
    };
    for (const TCase& c : withInternational) {
        EXPECT_EQ(ReturnNumericOnlyString(ctx_, c.number, c.rules, ""), c.expected) << c.number;
    }
    Settings().UseInternationalAccessDigit = false;
    EXPECT_EQ(ReturnNumericOnlyString(ctx_, "020 7946", true, ""), "90207946");
    EXPECT_EQ(ReturnNumericOnlyString(ctx_, "4001", true, ""), "4001");
    // The last argument names extra characters to keep, so the comma survives beside the digits.
    EXPECT_EQ(ReturnNumericOnlyString(ctx_, "12,34", false, ","), "12,34");
    Settings().UseExternalAccessDigit = false;
    // With both access digit settings off, rules true adds nothing and the number is reduced to
    // its digits.
    EXPECT_EQ(ReturnNumericOnlyString(ctx_, "020 7946", true, ""), "0207946");

    // International without an international access number keeps the "+".
    EXPECT_EQ(GP_FormatToDialableNumber("+33 (0)1 23", "44", "9", 4, " "), "+33123");
}

TEST_F(GeneralProceduresTest, HeldLinesOfAnExtension)
{
    THeldCallDisplayObject a(1, 2), b(1, 2), c(1, 2), d(1, 2);
    a.TargetNumber = " 4001 ";
    b.TargetNumber = "4002";
    c.TargetNumber = "4001 - Reception";
    d.TargetNumber = "40011";
    window_.heldLines = {&a, &b, &c, &d};
    EXPECT_EQ(GP_HLIndexOfExt(ctx_, "4001"), "0,2,");
    EXPECT_EQ(GP_HLIndexOfExt(ctx_, "5000"), "");
}

struct TBoxCase {
    const char* name;
    int boxType;
    std::string text;
    bool showAlternate;
    bool outOfServicePicture;
    // Answers are used up in order, one for each question asked: {mrNo, mrRetry} declines the
    // server change and then accepts the retry. The prompts and actions below are what must be
    // recorded as a result.
    std::vector<int> answers;
    std::vector<std::string> prompts;
    std::vector<std::string> actions;
};

TEST_F(GeneralProceduresTest, DeferredMessageBoxesReturnAtOnceAndActOnTheAnswers)
{
    const TBoxCase cases[] = {
        {"Plain", mtPlain, "Hello", true, false, {mrOk}, {"Info Hello /14"}, {"Maximize 2"}},
        {"LostConnectionChangeServer", mtLostConnection, "Change?", true, false, {mrYes}, {"Ask Change? /14"},
         {"Maximize 2", "Swap alternate", "Login form"}},
        {"LostConnectionRetry", mtLostConnection, "Change?", true, false, {mrNo, mrRetry},
         {"Ask Change? /14", "Ask server: main connection lost. Retry log on? /24"}, {"Maximize 2", "Login form"}},
        {"LostConnectionNoAlternateCancel", mtLostConnection, "Change?", false, false, {mrCancel},
         {"Ask server: main connection lost. Retry log on? /24"}, {}},
        {"OutOfServiceOnlyWithThePicture", mtPhoneOutOfService, "Down", true, false, {}, {}, {}},
        {"OutOfService", mtPhoneOutOfService, "Down", true, true, {mrOk}, {"OutOfService Down /14"}, {"Maximize 2"}},
        {"ReconnectYes", mtReconnect, "Back?", true, false, {mrYes}, {"Ask Back? /14"},
         {"Maximize 2", "Swap alternate"}},
        {"ReconnectNo", mtReconnect, "Back?", true, false, {mrNo}, {"Ask Back? /14"}, {"Maximize 2"}},
        {"PhoneSettingsOk", mtPhoneSettingsChanged, "Dnd", true, false, {mrOk}, {"ChangedPhoneSettings Dnd"},
         {"Maximize 2", "Logout"}},
        {"PhoneSettingsCancel", mtPhoneSettingsChanged, "Dnd", true, false, {mrCancel}, {"ChangedPhoneSettings Dnd"},
         {"Maximize 2"}},
    };
    for (const TBoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        prompts_.calls.clear();
        actions_.calls.clear();
        prompts_.answers.assign(c.answers.begin(), c.answers.end());
        // Equal names mean that the main server was used last, so an accepted change swaps to the
        // alternate. Both are set again in each round because an earlier case may have acted on a
        // swap.
        Settings().ServerName = "main";
        Settings().LastConnectedServer = "main";
        Settings().ShowAlternateServer = c.showAlternate;
        window_.outOfServicePicture = c.outOfServicePicture;
        GP_DisplayMsgBox(ctx_, c.text, mbYes | mbNo | mbCancel, c.boxType);
        // Nothing may be asked before the call returns; the question appears once Pump has run the
        // deferred work.
        EXPECT_TRUE(prompts_.calls.empty());
        Pump();
        EXPECT_EQ(prompts_.calls, c.prompts);
        EXPECT_EQ(actions_.calls, c.actions);
    }
    // The server of the last connection is the alternate: swap to the primary.
    Settings().LastConnectedServer = "alt";
    prompts_.answers = {mrYes};
    actions_.calls.clear();
    // Called directly, so the question and its action are finished on return and no Pump is
    // needed.
    GP_AutoMsgBox(ctx_, "Back?", mbYes | mbNo, mtReconnect);
    EXPECT_EQ(actions_.calls, (std::vector<std::string>{"Maximize 2", "Swap primary"}));
    prompts_.changedSettingsShowing = true;
    prompts_.calls.clear();
    // While the changed settings prompt is already showing, a second request must not open another
    // one.
    GP_AutoMsgBox(ctx_, "", mbOK, mtPhoneSettingsChanged);
    EXPECT_TRUE(prompts_.calls.empty());
}

TEST(ConsoleTextFormat, PlaceholdersFillInOrder)
{
    EXPECT_EQ(FormatText("server: %s, port: %d.", {"alpha", "1859"}), "server: alpha, port: 1859.");
    // A placeholder with no argument left stays in the text as it is, and so does a percent sign
    // that begins no placeholder.
    EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and %s");
    EXPECT_EQ(FormatText("100%", {}), "100%");
}

}  // namespace
}  // namespace console

// Requests the operator starts from the window and something behind the
// server refuses, against the built server on the demo PBX and rows: the
// PBX refuses the call-control request the server hands it (a fault armed
// on the server's driver connection), or the recording server refuses the
// recording. The server answers the console's request with a failure and
// the operator sees the box that says what failed and why; the call stays
// where it was.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/events/TLocalEnvironment.h"
#include "console/mainwindow/TConsoleForm.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/recsim/client/TRecSimDaemon.h"

#include <QListWidget>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace server;
using namespace server::testing;

// What the operator has in hand when the request goes out.
enum class TBefore {
    Nothing,       // no call
    Ringing,       // a caller ringing at the operator's phone
    Answered,      // the caller answered
    Consultation,  // the caller held, a consultation to 2001 answered there
};

struct TRefusalCase {
    const char* name;
    TBefore before;
    // The item clicked: in the internal directory's menu on 2001's entry
    // when `onEntry`, else in the current call's menu (on the
    // consultation's line while one is up).
    const char* item;
    bool onEntry;
    // The recording server refuses instead of the PBX.
    bool recorder;
    // The box's opening text; the PBX's state afterwards that shows the
    // call unchanged.
    const char* box;
    const char* stays;
};

const TRefusalCase kRefusals[] = {
    {"Answer", TBefore::Ringing, "Answer", false, false, "Unable to answer call.", "2003:ringingin"},
    {"Clear", TBefore::Answered, "Clear", false, false, "Unable to clear call.", "2003:connected"},
    {"Consult", TBefore::Answered, "Consult", true, false, "Unable to consult call.", "2003:connected"},
    {"Call", TBefore::Nothing, "Call", true, false, "Unable to make call.", nullptr},
    {"CompleteTransfer", TBefore::Consultation, "Complete Transfer", true, false, "Unable to complete transfer.",
     "2003:onhold"},
    {"Record", TBefore::Answered, "Record Call", false, true, "Unable to record call.", "2003:connected"},
};

class ConsoleRefusedRequestEndToEndTest : public TConsoleProcessFixture,
                                          public ::testing::WithParamInterface<TRefusalCase> {
protected:
    // The recording server the server's registry points at.
    void ConfigureRecorder()
    {
        recorder_ = std::make_unique<recsim::TRecSimDaemon>(RECSIMD_PATH);
        std::string error;
        ASSERT_TRUE(recorder_->Start(error)) << error;
        char port[16];
        std::snprintf(port, sizeof port, "%08x", recorder_->Port());
        WriteText(folder_.Path() / "registry.reg",
                  ReadText(folder_.Path() / "registry.reg") +
                      "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording]\n"
                      "\"Recording Type\"=\"Eyretel\"\n\"Server Address\"=\"127.0.0.1\"\n\"Server Port No.\"=dword:" +
                      port + "\n\"Connection Retry Delay\"=dword:000003e8\n");
    }

    // The PBX's next request from the server's driver connection fails at
    // once with "wrong state".
    void RefuseNextPBXRequest()
    {
        std::string driver;
        for (const ctisim::TCtiSimLine& connection : control_.StateLines("connection"))
            if (connection.Text("role") == "driver") driver = connection.Text("id");
        ASSERT_FALSE(driver.empty()) << control_.State();
        const ctisim::TCtiSimClient::TReply reply =
            control_.Command(std::vector<std::string>{"fault", "kind=fail", "code=-16", "conn=" + driver});
        ASSERT_EQ(reply.Rc, 0) << reply.Error;
    }

    // Every party of the PBX's calls, in order.
    std::vector<std::string> Parties()
    {
        std::vector<std::string> all;
        for (const ctisim::TCtiSimLine& call : control_.StateLines("call"))
            for (const std::string& party : call.All("party")) all.push_back(party);
        std::sort(all.begin(), all.end());
        return all;
    }

    ctisim::TCtiSimClient control_;
    std::unique_ptr<recsim::TRecSimDaemon> recorder_;
};

TEST_P(ConsoleRefusedRequestEndToEndTest, TheOperatorIsToldWhatFailedAndTheCallStays)
{
    const TRefusalCase& c = GetParam();
    if (c.recorder) ASSERT_NO_FATAL_FAILURE(ConfigureRecorder());
    ASSERT_NO_FATAL_FAILURE(StartWithDirectory(control_));
    int row = 0;
    if (c.before == TBefore::Ringing) {
        ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control_));
        ASSERT_TRUE(Pump([&] { return OnlyCurrentCall(1) && HasParty(control_, "2003:ringingin"); }))
            << control_.State();
    } else if (c.before != TBefore::Nothing) {
        ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall(control_));
    }
    if (c.before == TBefore::Consultation) {
        console::TCallObject* held = nullptr;
        ASSERT_NO_FATAL_FAILURE(ConsultAndAnswer(control_, "2001", held));
        row = RowOf(held->LinkCall);
    }
    if (c.recorder) {
        // The recording server is up for the console once the server's link
        // to it is.
        ASSERT_TRUE(Pump([&] { return form_->LocalEnvironment() && form_->LocalEnvironment()->IsRecordAvailable(); }))
            << recorder_->Log();
        ASSERT_EQ(recorder_->Command({"fault", "kind=error", "code=EERR_CALL"}), 0);
    } else {
        ASSERT_NO_FATAL_FAILURE(RefuseNextPBXRequest());
    }
    const std::vector<std::string> before = Parties();

    if (c.onEntry) {
        ASSERT_NO_FATAL_FAILURE(ClickOnEntry("2001", c.item, row));
    } else {
        form_->CurrentCallList->setCurrentRow(row);
        form_->CurrentCallList->setFocus();
        std::string shown;
        ASSERT_TRUE(ClickInPopup(form_->CurrentCallList, c.item, &shown)) << shown;
    }

    ASSERT_TRUE(Pump([&] { return !boxes_.empty(); }, 60)) << control_.State();
    const std::string text = boxes_[0].Text;
    EXPECT_EQ(text.rfind(c.box, 0), 0u) << BoxTexts();
    // Why, in the server's words, follows at once.
    EXPECT_NE(text.find(std::string(c.box) + form_->Context().Texts.strDUE_TO_REASON), std::string::npos)
        << BoxTexts();
    EXPECT_EQ(boxes_.size(), 1u) << BoxTexts();
    if (c.stays) EXPECT_TRUE(HasParty(control_, c.stays)) << control_.State();
    // The refused request changed nothing at the PBX.
    EXPECT_EQ(Parties(), before) << control_.State();

    StopServerProcess();
}

INSTANTIATE_TEST_SUITE_P(Requests, ConsoleRefusedRequestEndToEndTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<TRefusalCase>& info) { return info.param.name; });

}  // namespace

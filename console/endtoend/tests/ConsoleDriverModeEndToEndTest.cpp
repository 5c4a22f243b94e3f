// The console with "Server Based Call Control" NO against the built server on
// the demo PBX and rows: the console binds the simulated driver library from
// its program folder and logs in to the same PBX as the server, as a
// station. The logon monitors the operator's device at the driver; a caller
// the server offers to the operator's phone is paired with the driver's call
// (one line), answered from the window through the driver and cleared from
// the window through the driver. Each step is seen in the window and at the
// PBX.
#include "Server/Source/service/tests/ServiceProcessFixture.h"
#include "console/endtoend/tests/ConsoleProcessFixture.h"

#include "console/mainwindow/TCTDriver.h"
#include "console/mainwindow/TConsoleForm.h"
#include "console/mainwindow/TStatusBarPanel.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TRegistryObject.h"
#include "common/tests/ReadFileText.h"
#include "tools/ctisim/client/TCtiSimClient.h"

#include <QAction>
#include <QListWidget>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace server;
using namespace server::testing;
using namespace common;
namespace fs = std::filesystem;

constexpr int32_t kAlerting = 1;
constexpr int32_t kConnected = 2;

class ConsoleDriverModeEndToEndTest : public TConsoleProcessFixture {
protected:
    // The driver's socket is named in this process's environment: no later
    // test of the process (nor the server it spawns) may inherit it.
    void TearDown() override
    {
        TConsoleProcessFixture::TearDown();
        ::unsetenv("CTISIM_SOCKET");
    }
    // Whether the PBX's call `id` has `party` ("device:state") among its parties.
    static bool CallHasParty(ctisim::TCtiSimClient& control, int32_t id, const std::string& party)
    {
        for (const ctisim::TCtiSimLine& call : control.StateLines("call")) {
            int32_t callId = -1;
            if (!call.Int("id", callId) || callId != id) continue;
            const std::vector<std::string> parties = call.All("party");
            return std::find(parties.begin(), parties.end(), party) != parties.end();
        }
        return false;
    }
    static bool DeviceInCall(ctisim::TCtiSimClient& control, const std::string& device)
    {
        for (const ctisim::TCtiSimLine& call : control.StateLines("call"))
            for (const std::string& party : call.All("party"))
                if (party.rfind(device + ":", 0) == 0) return true;
        return false;
    }
    // The current list's row of `call`, -1 when it has none.
    int RowOf(const console::TCallObject* call) const
    {
        for (int row = 0; row < form_->CurrentCallList->count(); ++row) {
            auto* line = static_cast<console::TCallDisplayObject*>(
                form_->CurrentCallList->item(row)->data(Qt::UserRole).value<void*>());
            if (line && line->Call == call) return row;
        }
        return -1;
    }
    // The console's general logs so far.
    std::string Logs() const
    {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(folder_.Path() / "logs"))
            if (entry.is_regular_file() && entry.path().filename().string().rfind("OPRlog", 0) == 0)
                all += common::testsupport::ReadFileText(entry.path());
        return all;
    }
    // The demo with the console in driver mode, logged on at 2003 (which
    // the logon monitors at the driver); a caller the server offers there
    // is paired with the driver's call (one line) and answered from the
    // window through the driver (`autoAnswer`: by the console itself as
    // it rings), whose id of the call is kept in `ct_`.
    void AnswerOfferedCall(bool autoAnswer = false)
    {
        const uint16_t clientPort = PrepareDemo(
            "device number=9000 kind=trunk\ndevice number=2000 kind=gateway\ndevice number=2005 kind=gateway\n"
            "device number=2001 kind=phone\ndevice number=2002 kind=phone\ndevice number=2003 kind=phone\n"
            "device number=2004 kind=park\n");
        ASSERT_NE(clientPort, 0);
        // The console logs in to the PBX as a station, as the demo's daemon
        // lets it.
        ASSERT_GE(pbx_->Stop(), 0);
        pbx_->SetAllowStationLogin(true);
        std::string error;
        ASSERT_TRUE(pbx_->Start(error)) << error;
        ::setenv("CTISIM_SOCKET", pbx_->SocketPath().c_str(), 1);
        ASSERT_TRUE(control_.Connect(pbx_->SocketPath(), error)) << error;
        ASSERT_NO_FATAL_FAILURE(StartServer());

        fs::create_directories(folder_.Path() / "logs");
        const std::string logs = (folder_.Path() / "logs").string();
        ASSERT_NO_FATAL_FAILURE(OpenWindow(
            ConsoleRegistry(clientPort,
                            [&](console::TRegistryObject& settings) {
                                settings.ServerBasedCallControl = false;
                                settings.AutoConnectCallsOnMyDevice = autoAnswer;
                                settings.LoggingOn = true;
                                settings.SetGeneralLogLocation(logs);
                            }),
            console::mrOk,
            // The driver library the demo copied into the program folder.
            [&](console::TConsoleFormOptions& options) { options.DriverFolder = folder_.Path().string() + "/"; }));
        ASSERT_NE(form_->CTDriver(), nullptr);
        ASSERT_TRUE(form_->CTDriver()->Api().IsLoggedIn());
        EXPECT_NE(pbx_->Log().find("login: station"), std::string::npos) << pbx_->Log();

        // The logon: the extension is chosen from the driver's devices; the
        // operator's device is monitored at the driver.
        form_->FileLoginAction->trigger();
        ASSERT_TRUE(form_->LoginForm->isVisible());
        QComboBox* extensions = form_->LoginForm->ExtComboBox;
        ASSERT_GE(extensions->findText("2003"), 0);
        extensions->setCurrentIndex(extensions->findText("2003"));
        form_->LoginForm->LoginName->setText("op1");
        form_->LoginForm->LoginBtn->click();
        ASSERT_TRUE(Pump([this] { return LoggedOn(); })) << form_->StatusBarPanel().StatusText(0) << BoxTexts();
        ASSERT_TRUE(Pump([&] { return control_.State().find("monitor=2003:2") != std::string::npos; }))
            << control_.State();

        // Taken from the operator's queue (queue work goes through the
        // server in driver mode too) and offered at the operator's phone:
        // the server's call and the driver's call there are one call on one
        // line.
        ASSERT_NO_FATAL_FAILURE(TakeReceptionCall(control_));
        if (!autoAnswer) {
            ASSERT_TRUE(Pump([&] {
                const console::TCallObject* call = OnlyCurrentCall(kAlerting);
                return call && call->CTCID > 0 && call->IPCID > 0 && HasParty(control_, "2003:ringingin");
            })) << control_.State() << " lines " << form_->CurrentCallList->count() << "\n"
                << Logs();
            EXPECT_EQ(form_->Context().CallMatchingList.Count(), 1);
            ct_ = OnlyCurrentCall(kAlerting)->CTCID;
            // Answered from the window: the driver answers the call at 2003.
            ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlAnswerAction"));
        }
        ASSERT_TRUE(Pump([&] { return OnlyCurrentCall(kConnected) && HasParty(control_, "2003:connected"); }))
            << control_.State() << BoxTexts() << "\n"
            << Logs();
        const console::TCallObject* answered = OnlyCurrentCall(kConnected);
        if (autoAnswer) ct_ = answered->CTCID;
        EXPECT_GT(answered->IPCID, 0);
        EXPECT_EQ(answered->CTCID, ct_);
        EXPECT_EQ(form_->Context().CallMatchingList.Count(), 1);
    }

    ctisim::TCtiSimClient control_;
    int32_t ct_ = 0;
};

// Answered from the window or by the console itself, then cleared from the
// window through the driver: the call leaves the PBX, the line goes, and
// the call object once the server has ended it too.
class ConsoleDriverModeAnswerEndToEndTest : public ConsoleDriverModeEndToEndTest,
                                            public ::testing::WithParamInterface<bool> {};

TEST_P(ConsoleDriverModeAnswerEndToEndTest, AnOfferedCallIsAnsweredAndClearedThroughTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall(GetParam()));
    console::TConsoleContext& ctx = form_->Context();
    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlClearAction"));
    ASSERT_TRUE(Pump([&] {
        return !DeviceInCall(control_, "2003") && form_->CurrentCallList->count() == 0 &&
               ctx.CallMatchingList.Count() == 0;
    })) << control_.State() << " lines " << form_->CurrentCallList->count() << " calls "
        << ctx.CallMatchingList.Count() << "\n"
        << Logs();
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();

    const std::string log = Logs();
    const std::string id = std::to_string(ct_);
    for (const std::string& line : {std::string("\"EVT_Process_Login\",\"MonitorStartDevice(2003,2)\""),
                                    "\"TAnswerCall(" + id + ",2003)\"", "\"TClearCall(" + id + ",2003)\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("TAnswerCall - ACTE_"), log.find("TAnswerCall - ACTE_SUCCESS")) << log;
    EXPECT_EQ(log.find("TClearCall - ACTE_"), log.find("TClearCall - ACTE_SUCCESS")) << log;

    StopServerProcess();
}

INSTANTIATE_TEST_SUITE_P(FromTheWindowOrItself, ConsoleDriverModeAnswerEndToEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AutoAnswer" : "AnswerAction";
                         });

// Answered, then transferred after a consultation: the consultation to the
// demo extension 2001 goes out through the driver, and once 2001 answers
// the Transfer action joins the caller and 2001 at the driver; the
// operator's phone and the window are left without the call.
TEST_F(ConsoleDriverModeEndToEndTest, AnAnsweredCallIsTransferredThroughTheDriver)
{
    ASSERT_NO_FATAL_FAILURE(AnswerOfferedCall());
    console::TConsoleContext& ctx = form_->Context();
    console::TCallObject* held = ctx.CallMatchingList.FindCall(ct_, false);
    ASSERT_NE(held, nullptr);
    form_->ConsoleRoutines()->DialKeys.ProcessDialKey(nullptr, 0, 0, false, false, true, "2001");
    // The console learns the consultation's driver id from the driver's
    // events, which can come after the PBX already rings 2001: wait until
    // the id it holds is the call ringing there.
    ASSERT_TRUE(Pump([&] {
        return held->LinkCall && held->LinkCall->CTCID > 0 &&
               CallHasParty(control_, held->LinkCall->CTCID, "2001:ringingin");
    }))
        << control_.State() << "\n"
        << Logs();
    console::TCallObject* consultation = held->LinkCall;
    const int32_t consultationId = consultation->CTCID;
    ASSERT_EQ(control_.CallAction("answer", consultationId, "2001"), 0);
    // Answered at 2001: the driver's consultation is paired with the
    // server's call of it, whose status the Transfer action goes by.
    ASSERT_TRUE(Pump([&] {
        return consultation->XFerConnected && consultation->IPCID > 0 && consultation->CallStatus == kConnected &&
               HasParty(control_, "2001:connected");
    }))
        << control_.State() << "\n"
        << Logs();

    ASSERT_NO_FATAL_FAILURE(RunOnCurrentCall("CallControlTransferAction", RowOf(consultation)));
    ASSERT_TRUE(Pump([&] {
        return HasParty(control_, "9000:connected") && HasParty(control_, "2001:connected") &&
               !DeviceInCall(control_, "2003") && form_->CurrentCallList->count() == 0 &&
               ctx.CallMatchingList.Count() == 0;
    })) << control_.State() << " lines " << form_->CurrentCallList->count() << " calls "
        << ctx.CallMatchingList.Count() << "\n"
        << Logs();
    EXPECT_TRUE(boxes_.empty()) << BoxTexts();
    const std::string log = Logs();
    for (const std::string& line :
         {"\"TConsultationTransfer(" + std::to_string(ct_) + ",2003,2001)\"",
          "\"TDirectTransfer(" + std::to_string(ct_) + "," + std::to_string(consultationId) + ",2003)\""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

    StopServerProcess();
}

}  // namespace

// A page from the console's window to a phone, end to end: the built server
// on the demo PBX and rows with the simulated paging library in its program
// folder. The demo's IP phone 2002 reaches the library through the server's
// directory load (with the MAC the PBX names it by) and reports itself able
// to show pages through the paging tool; the operator pages it from the
// paging dialog with a message of the demo's catalogue; the library holds the
// page and its confirmation gives the console the page's reference; the
// reply the paged person gives at the phone comes back to the operator.
#include "console/endtoend/tests/ConsoleProcessFixture.h"
#include "tools/ctisim/client/TCtiSimClient.h"
#include "tools/pagingsim/TPagingSimControl.h"

#include "console/dialogs/TPagingForm.h"
#include "console/events/GeneralProcedures.h"
#include "console/mainwindow/TCallListsController.h"
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/dialogs/TXMLMsgReplyForm.h"
#include "console/model/ConsoleServices.h"
#include "console/model/TCallObject.h"
#include "console/model/TDeviceLists.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TPagingObjects.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <typeinfo>
#include <filesystem>

namespace {

using namespace server;
using namespace server::testing;

class ConsolePagingEndToEndTest : public TConsoleProcessFixture {
protected:
    // What the paging tool prints for one command ("rc=0 ..." once done).
    static std::string PagingTool(const std::string& socket, const std::string& arguments)
    {
        return Tool(PAGINGSIM_TOOL, socket, arguments);
    }
    // How the window finds whom to page for a typed number, for failure
    // messages.
    static std::string Target(console::TConsoleForm& form, const std::string& number)
    {
        console::TDirectory& directory = form.DirectoryPanels()->Directory();
        const std::string digits = console::ReturnNumericOnlyString(form.Context(), number, false, "");
        auto* entry = dynamic_cast<console::TCustomDisplayObject*>(directory.NumberIndex.FindByNumber(digits));
        std::string out = " typed:" + digits + " entry:" + (entry ? "yes" : "no");
        if (!entry) return out;
        out += " type:" + std::to_string(entry->NumberType) + " repository:" + (entry->Repository ? "yes" : "no");
        const console::TCustomDisplayObject* main = entry->Repository ? entry->Repository->GetNumberOfType(1) : nullptr;
        out += std::string(" main:") + (main ? main->Number : "none");
        const console::TInternalDevice* device = main ? main->GetDevice() : nullptr;
        if (device) out += " service:" + std::to_string(device->InService1) + std::to_string(device->InService2);
        return out;
    }
    // The demo server with the simulated paging library, its phone 2002
    // able to show pages, and the window logged on at 2003 with the
    // catalogue of the demo's paging messages and 2002 watched.
    void StartPagingDemo()
    {
        // The library's control socket is named before the server loads it.
        extraEnv_.push_back("PAGINGSIM_SOCKET=" + paging_.SocketPath());
        const uint16_t clientPort = PrepareDemo(
            "device number=9000 kind=trunk\ndevice number=2000 kind=gateway\ndevice number=2001 kind=phone\n"
            "device number=2002 kind=phone name=SEP00AABB002002\ndevice number=2003 kind=phone\n"
            "device number=2004 kind=park\n");
        ASSERT_NE(clientPort, 0);
        std::filesystem::copy_file(XMLMESSAGESERVICE_PATH, folder_.Path() / "libXMLMessageService.so");
        // The demo directory group is the operator's, with busy lamps: the
        // console pages only an extension whose state it watches.
        ASSERT_NO_FATAL_FAILURE(StartServer());

        // The directory's load gave the library the demo phones, 2002 with its
        // MAC from the PBX; the phone then reports itself able to show pages.
        ASSERT_TRUE(Pump([&] {
            for (const ctisim::TCtiSimLine& phone : paging_.StateLines("phone"))
                if (phone.Text("number") == "2002") return phone.Text("mac") == "SEP00AABB002002";
            return false;
        })) << PagingTool(paging_.SocketPath(), "state");
        const std::string capable = PagingTool(paging_.SocketPath(), "phone number=2002 capable=1 service=1");
        ASSERT_EQ(capable.rfind("rc=0", 0), 0u) << capable;

        ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
        console::TConsoleForm* form = form_.get();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        ASSERT_NO_FATAL_FAILURE(LogOn("2003"));
        // The demo server refuses the environment property; the failure
        // processing that then starts the download is not the window's yet, so
        // the test starts it as that processing does.
        ASSERT_NO_FATAL_FAILURE(StartLogonDownload());
        console::TConsoleContext& ctx = form->Context();
        // The catalogue of the demo's paging messages and the watched phone.
        ASSERT_TRUE(Pump([&] {
            const console::TInternalDevice* phone = ctx.InternalDevices->Find("2002");
            return form->DeviceLists()->PageMessages.Order.Count() == 1 && phone && phone->InService1 &&
                   phone->InService2;
        })) << form->DeviceLists()->PageMessages.Order.Count() << BoxTexts();
        // The directory's entry of 2002 leads to its watched phone in service.
        ASSERT_TRUE(Pump([&] { return Target(*form, "2002").find("service:11") != std::string::npos; }, 60))
            << Target(*form, "2002");
        uint32_t invoke = 0;
        ASSERT_EQ(link_->ICDAgentReady(invoke), 0);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    }

    // Pages 2002 from the window, typed into the dialling box and the page
    // action run, or from the Page item of its directory entry's menu; the
    // dialog's first message sent. Any other dialog is noted and closed, so
    // the test fails rather than waits for ever. The library holds the page
    // (its reference in `reference`), and the console has its reference
    // from the confirmation.
    void PageExtension(bool fromDirectoryMenu, std::string& reference)
    {
        console::TConsoleForm* form = form_.get();
        TPagingWatch page;
        WatchPagingDialog(page);
        if (fromDirectoryMenu) {
            ASSERT_TRUE(Pump([&] { return SelectInternalEntry("2002"); }, 60));
            ASSERT_NO_FATAL_FAILURE(ClickOnEntry("2002", "Page..."));
        } else {
            form->InternalDialingBox->setText("2002");
            form->GP_SetupToolButtonState();
            QAction* pageAction = form->NamedAction("CallControlPageAction");
            ASSERT_NE(pageAction, nullptr);
            ASSERT_TRUE(pageAction->isEnabled());
            pageAction->trigger();
        }
        ASSERT_TRUE(Pump([&] { return !page.To.empty(); }, 60)) << page.Others << BoxTexts() << Target(*form, "2002");
        EXPECT_EQ(page.To, "Agent Two (2002)");
        EXPECT_EQ(page.Message, "Visitor");

        // At the library: from the operator's phone to 2002, the message's
        // text; its confirmation gives the console the page's reference.
        ASSERT_TRUE(Pump([&] {
            const auto sent = paging_.StateLines("message");
            if (sent.size() != 1) return false;
            reference = sent[0].Text("ref");
            return true;
        }, 60)) << PagingTool(paging_.SocketPath(), "state") << page.Others << BoxTexts();
        const auto sent = paging_.StateLines("message");
        EXPECT_EQ(sent[0].Text("from"), "2003");
        EXPECT_EQ(sent[0].Text("to"), "2002");
        EXPECT_NE(sent[0].Text("text").find("Visitor at reception"), std::string::npos) << sent[0].Text("text");
        ASSERT_TRUE(Pump([&] { return form->Context().G_InvokeIDs.LastPageRef == reference; }))
            << "console: " << form->Context().G_InvokeIDs.LastPageRef << " library: " << reference << BoxTexts();
        EXPECT_TRUE(page.Others.empty()) << page.Others;
    }

    // What the reply dialog showed. The dialog runs its own loop: the
    // watch acts from inside it, reads it and clears the item
    // there; the server deletes the item and its end takes it off the
    // console's list and ends the dialog. It closes the dialog itself if the
    // item's end never comes, so that the test fails, not hangs.
    struct TReplyWatch {
        std::string Text;
        bool SendVisible = true;
        bool ClearVisible = false;
        bool ClosedByTest = false;
        std::string QueuedBy = "?";
        QElapsedTimer Cleared;
        QTimer Timer;
    };
    void WatchReplyDialog(TReplyWatch& watch)
    {
        QObject::connect(&watch.Timer, &QTimer::timeout, form_.get(), [&watch] {
            auto* dialog = dynamic_cast<console::TXMLMsgReplyForm*>(QApplication::activeModalWidget());
            if (!dialog) return;
            if (watch.Text.empty()) {
                watch.Text = dialog->XMLMsgReplyMemo->toPlainText().toStdString();
                watch.SendVisible = dialog->SendCallButton->isVisible();
                watch.ClearVisible = dialog->ClearCallButton->isVisible();
                if (const console::TCallObject* item = dialog->Call()) watch.QueuedBy = item->QueuedBy;
                watch.Cleared.start();
                if (watch.ClearVisible) dialog->ClearCallButton->click();
                else dialog->CloseButton->click();
            } else if (watch.Cleared.elapsed() > 60000) {
                watch.ClosedByTest = true;
                dialog->CloseButton->click();
            }
        });
        watch.Timer.start(20);
    }

    // The paged person's dismissal sent from the phone.
    void ReplyFromThePhone(const std::string& reference)
    {
        const std::string answered =
            PagingTool(paging_.SocketPath(), "reply ref=" + reference + " type=DISMISS text=Busy");
        ASSERT_EQ(answered.rfind("rc=0", 0), 0u) << answered;
    }

    // The reply sent, then what the dialog showed: the
    // page, the phone's reply as the phone gave it, and the item that can be
    // cleared (a dismissed page leaves nothing to send a call to), which is
    // this operator's and leaves once cleared.
    void ReplyAndClear(const std::string& reference, TReplyWatch& reply)
    {
        console::TConsoleContext& ctx = form_->Context();
        ASSERT_NO_FATAL_FAILURE(ReplyFromThePhone(reference));
        ASSERT_TRUE(Pump([&] { return !reply.Text.empty(); }, 60))
            << BoxTexts() << " service queue items: " << (ctx.ServiceQueues ? ctx.ServiceQueues->Calls.size() : 0);
        EXPECT_NE(reply.Text.find("Visitor at reception"), std::string::npos) << reply.Text;
        EXPECT_NE(reply.Text.find("Agent Two (2002) responds:"), std::string::npos) << reply.Text;
        EXPECT_NE(reply.Text.find("responds:\n  Busy"), std::string::npos) << reply.Text;
        EXPECT_FALSE(reply.SendVisible);
        EXPECT_TRUE(reply.ClearVisible);
        EXPECT_EQ(reply.QueuedBy, ctx.Session ? ctx.Session->ClientReference() : std::string());
        ASSERT_NE(ctx.ServiceQueues, nullptr);
        ASSERT_TRUE(Pump([&] { return ctx.ServiceQueues->Calls.empty() && !form_->CallListsController().XMLMsgReplyForm; }, 90))
            << ctx.ServiceQueues->Calls.size() << " items" << BoxTexts();
        EXPECT_FALSE(reply.ClosedByTest);
    }

    pagingsim::TPagingSimControl paging_;
};

// Paged by the number typed and the page action, or from the Page item of
// the extension's directory entry.
class ConsolePagingFromEndToEndTest : public ConsolePagingEndToEndTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ConsolePagingFromEndToEndTest, APageSentFromTheWindowReachesThePhoneAndThePhonesReplyShowsAtTheConsole)
{
    ASSERT_NO_FATAL_FAILURE(StartPagingDemo());
    std::string reference;
    ASSERT_NO_FATAL_FAILURE(PageExtension(GetParam(), reference));

    // The paged person dismisses the page at the phone. A page about no call
    // comes back as an item of the server's service queue; the console
    // shows its reply in the reply dialog by itself. The test reads it and
    // clears the item there, as the operator would.
    TReplyWatch reply;
    WatchReplyDialog(reply);
    ASSERT_NO_FATAL_FAILURE(ReplyAndClear(reference, reply));

    StopServerProcess();
}

INSTANTIATE_TEST_SUITE_P(Ways, ConsolePagingFromEndToEndTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FromTheDirectoryMenu" : "FromTheDialingBox";
                         });

}  // namespace

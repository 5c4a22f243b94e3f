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
};

TEST_F(ConsolePagingEndToEndTest, APageSentFromTheWindowReachesThePhoneAndThePhonesReplyShowsAtTheConsole)
{
    // The library's control socket is named before the server loads it.
    pagingsim::TPagingSimControl paging;
    extraEnv_.push_back("PAGINGSIM_SOCKET=" + paging.SocketPath());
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
        for (const ctisim::TCtiSimLine& phone : paging.StateLines("phone"))
            if (phone.Text("number") == "2002") return phone.Text("mac") == "SEP00AABB002002";
        return false;
    })) << PagingTool(paging.SocketPath(), "state");
    const std::string capable =
        PagingTool(paging.SocketPath(), "phone number=2002 capable=1 service=1");
    ASSERT_EQ(capable.rfind("rc=0", 0), 0u) << capable;

    ASSERT_NO_FATAL_FAILURE(OpenWindow(ConsoleRegistry(clientPort)));
    console::TConsoleForm* form = form_.get();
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
    uint32_t invoke = 0;
    ASSERT_EQ(link_->ICDAgentReady(invoke), 0);

    // Paged from the window: the extension typed, the page action, the
    // dialog's first message sent. Any other dialog is noted and closed, so
    // the test fails rather than waits for ever.
    TPagingWatch page;
    WatchPagingDialog(page);
    const std::string& to = page.To;
    const std::string& message = page.Message;
    const std::string& others = page.Others;
    // The directory's entry of 2002 leads to its watched phone in service.
    ASSERT_TRUE(Pump([&] { return Target(*form, "2002").find("service:11") != std::string::npos; }, 60))
        << Target(*form, "2002");
    form->InternalDialingBox->setText("2002");
    form->GP_SetupToolButtonState();
    QAction* pageAction = form->NamedAction("CallControlPageAction");
    ASSERT_NE(pageAction, nullptr);
    ASSERT_TRUE(pageAction->isEnabled());
    pageAction->trigger();
    ASSERT_TRUE(Pump([&] { return !to.empty(); }, 60)) << others << BoxTexts() << Target(*form, "2002");
    EXPECT_EQ(to, "Agent Two (2002)");
    EXPECT_EQ(message, "Visitor");

    // At the library: from the operator's phone to 2002, the message's text;
    // its confirmation gives the console the page's reference.
    std::string reference;
    ASSERT_TRUE(Pump([&] {
        const auto sent = paging.StateLines("message");
        if (sent.size() != 1) return false;
        reference = sent[0].Text("ref");
        return true;
    }, 60)) << PagingTool(paging.SocketPath(), "state") << others << BoxTexts();
    const auto sent = paging.StateLines("message");
    EXPECT_EQ(sent[0].Text("from"), "2003");
    EXPECT_EQ(sent[0].Text("to"), "2002");
    EXPECT_NE(sent[0].Text("text").find("Visitor at reception"), std::string::npos) << sent[0].Text("text");
    ASSERT_TRUE(Pump([&] { return ctx.G_InvokeIDs.LastPageRef == reference; }))
        << "console: " << ctx.G_InvokeIDs.LastPageRef << " library: " << reference << BoxTexts();

    // The paged person dismisses the page at the phone. A page about no call
    // comes back as an item of the server's service queue; the console
    // shows its reply in the reply dialog. The test reads it and clears the
    // item there, as the operator would: the server deletes the item and its
    // end takes it off the console's list and ends the dialog. (The dialog
    // runs its own loop: the test acts from inside it, and closes it itself
    // if the item's end never comes, so that the test fails, not hangs.)
    std::string replyText;
    bool sendVisible = true;
    bool clearVisible = false;
    bool closedByTest = false;
    std::string queuedBy = "?";
    QElapsedTimer cleared;
    QTimer replyWatch;
    QObject::connect(&replyWatch, &QTimer::timeout, form, [&] {
        auto* dialog = dynamic_cast<console::TXMLMsgReplyForm*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (replyText.empty()) {
            replyText = dialog->XMLMsgReplyMemo->toPlainText().toStdString();
            sendVisible = dialog->SendCallButton->isVisible();
            clearVisible = dialog->ClearCallButton->isVisible();
            if (const console::TCallObject* item = dialog->Call()) queuedBy = item->QueuedBy;
            cleared.start();
            if (clearVisible) dialog->ClearCallButton->click();
            else dialog->CloseButton->click();
        } else if (cleared.elapsed() > 60000) {
            closedByTest = true;
            dialog->CloseButton->click();
        }
    });
    replyWatch.start(20);
    const std::string answered = PagingTool(paging.SocketPath(), "reply ref=" + reference + " type=DISMISS text=Busy");
    ASSERT_EQ(answered.rfind("rc=0", 0), 0u) << answered;
    ASSERT_TRUE(Pump([&] { return !replyText.empty(); }, 60))
        << others << BoxTexts() << " service queue items: " << (ctx.ServiceQueues ? ctx.ServiceQueues->Calls.size() : 0);
    EXPECT_NE(replyText.find("Visitor at reception"), std::string::npos) << replyText;
    EXPECT_NE(replyText.find("Agent Two (2002) responds:"), std::string::npos) << replyText;
    // The phone's reply, as the phone gave it.
    EXPECT_NE(replyText.find("responds:\n  Busy"), std::string::npos) << replyText;
    // A dismissed page leaves nothing to send a call to; the item can be
    // cleared.
    EXPECT_FALSE(sendVisible);
    EXPECT_TRUE(clearVisible);
    // The item is this operator's.
    EXPECT_EQ(queuedBy, ctx.Session ? ctx.Session->ClientReference() : std::string());
    ASSERT_NE(ctx.ServiceQueues, nullptr);
    ASSERT_TRUE(Pump([&] { return ctx.ServiceQueues->Calls.empty() && !form->XMLMsgReplyForm; }, 90))
        << ctx.ServiceQueues->Calls.size() << " items" << BoxTexts();
    EXPECT_FALSE(closedByTest);

    StopServerProcess();
}

}  // namespace

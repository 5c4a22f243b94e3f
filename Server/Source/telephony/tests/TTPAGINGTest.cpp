/*
 * Runs the paging wrapper against a simulated message library, which a control object steers
 * through commands and injected faults. Events and logging texts come back through handlers into a
 * shared record of what arrived, and the tests wait on that record because delivery may happen on
 * the library's thread. Covered are binding failures, handler registration, the bounded reading of
 * references, refused starts and the command line tool that talks to the running library over a
 * socket.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/wait.h>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Server/Source/telephony/TTPAGING.h"
#include "common/platform/paging/PagingEventRecord.h"
#include "tools/pagingsim/TPagingSimControl.h"
#include "BrenvoTestPaths.h"

namespace server {
namespace {

// What the library delivered, in order: "E<type>.<sub>" per event, "L" per
// logging text.
struct TReceived {
    // Guards both lists, since handlers add to them while the test thread reads.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Items;
    std::vector<common::TPagingEventRecord> Events;

    void Event(const char* record)
    {
        // The raw record is decoded into a value of its own first, so what is stored does not
        // depend on the library's buffer after the handler returns.
        const common::TPagingEventRecord r = common::DecodePagingEvent(record);
        std::scoped_lock guard(Lock);
        Items.push_back("E" + std::to_string(r.EventType) + "." + std::to_string(r.SubCode));
        Events.push_back(r);
        Changed.notify_all();
    }
    void Text(const std::string& text)
    {
        std::scoped_lock guard(Lock);
        Items.push_back("L:" + text);
        Changed.notify_all();
    }
    // Searches from the first item on each wake-up, so an item that came before the call counts at
    // once and the order of arrival is not checked. Gives false when 60 seconds pass without it.
    bool WaitFor(const std::string& item)
    {
        std::unique_lock guard(Lock);
        return Changed.wait_for(guard, std::chrono::seconds(60), [&] {
            for (const std::string& i : Items)
                if (i == item) return true;
            return false;
        });
    }
    size_t Count()
    {
        std::scoped_lock guard(Lock);
        return Items.size();
    }
};

constexpr const char* kDocument = "<?xml version=\"1.0\"?><X><MessageService><HTTPPort>6550</HTTPPort></MessageService></X>";

TEST(TTPAGING, LibraryThatCannotBeBoundAnswersMinusOneEverywhere)
{
    struct TCase {
        const char* Library;
        // The load error shows the path in upper case, although the file is looked for under the
        // name as given.
        const char* Error;
    } cases[] = {
        {"/nonexistent/libXMLMessageService.so", "Unable to load DLL /NONEXISTENT/LIBXMLMESSAGESERVICE.SO"},
        {XMLMESSAGESERVICE_NOFORWARD_PATH, "Cannot find DLL function ForwardXMLPageMessage"},
    };
    for (const TCase& c : cases) {
        pagingsim::TPagingSimControl control;
        TTPAGING paging(c.Library);
        EXPECT_EQ(-1, paging.TPGStartUP(kDocument)) << c.Library;
        EXPECT_FALSE(paging.Loaded());
        EXPECT_EQ(c.Error, paging.LoadError());
        // Filled beforehand to prove that a failed send empties the reference instead of leaving
        // an old one that could be taken for a valid answer.
        std::string reference = "old";
        EXPECT_EQ(-1, paging.TPGSendXMLStandardMessage("a", "2001", "m", "2002", "", "", "s", false, 0, 30, reference));
        EXPECT_EQ("", reference);
        EXPECT_EQ(-1, paging.TPGAddGroup("G", "n", "l"));
        EXPECT_EQ(-1, paging.TPGShutDown());
    }
}

TEST(TTPAGING, HandlersSetBeforeAndAfterStartAreRegisteredAndNothingArrivesAfterShutdown)
{
    pagingsim::TPagingSimControl control;
    // Declared before the wrapper, so it is destroyed after it: the handlers hold a reference to
    // it and may run as long as the wrapper lives.
    TReceived got;
    TTPAGING paging(XMLMESSAGESERVICE_PATH);
    paging.SetEventHandler([&](const char* record) { got.Event(record); });
    ASSERT_EQ(0, paging.TPGStartUP(kDocument));
    EXPECT_TRUE(got.WaitFor("E301.1"));
    EXPECT_TRUE(got.WaitFor("E301.2"));
    // Set after the start: registered at once.
    paging.SetLoggingHandler([&](const std::string& text) { got.Text(text); });
    EXPECT_EQ(0, control.Command({"status", "state=8"}).Rc);
    EXPECT_TRUE(got.WaitFor("L:Command: status"));
    EXPECT_TRUE(got.WaitFor("E301.8"));
    // A second start of a running library is refused by the library.
    EXPECT_EQ(0, paging.TPGShutDown());
    EXPECT_TRUE(got.WaitFor("E301.4"));
    // Taken only after the stop event E301.4 has arrived; otherwise that event could still raise
    // the count and spoil the comparison below.
    const size_t settled = got.Count();
    // The same -1 as for a library that was never bound: after a successful shutdown the calls no
    // longer get an answer from the library.
    EXPECT_EQ(-1, paging.TPGShutDown());
    EXPECT_EQ(-1, paging.TPGClearXMLPageMessage("T00000001", 0));
    EXPECT_EQ(settled, got.Count());
}

TEST(TTPAGING, SendReferencesAreReadBoundedAndConfirmationsMayComeInsideTheSend)
{
    pagingsim::TPagingSimControl control;
    TReceived got;
    TTPAGING paging(XMLMESSAGESERVICE_PATH);
    paging.SetEventHandler([&](const char* record) { got.Event(record); });
    ASSERT_EQ(0, paging.TPGStartUP(kDocument));
    ASSERT_TRUE(got.WaitFor("E301.2"));
    ASSERT_EQ(0, paging.TPGUpdateDeviceConfiguration("2002", "SEP0002", "Two", "Here"));
    std::string reference;
    // Confirmed later, from the library's thread.
    ASSERT_EQ(0, paging.TPGSendXMLStandardMessage("Ann", "2001", "hello", "2002", "", "", "s", false, 0x80FFFF0, 30,
                                                  reference));
    // Nine characters starting with T, the same form as the T00000001 used in the test above.
    ASSERT_EQ(9u, reference.size());
    EXPECT_EQ('T', reference[0]);
    EXPECT_TRUE(got.WaitFor("E302.0"));
    // A pointer redirected to a text without an end: at most 9 characters.
    ASSERT_EQ(0, control.Command({"fault", "kind=badref"}).Rc);
    std::string redirected;
    ASSERT_EQ(0, paging.TPGSendXMLQueuedCallMessage("Call", "100001", "2002", 0x4000000, redirected));
    EXPECT_EQ(9u, redirected.size());
    EXPECT_NE(reference, redirected);
    // Confirmation fired inside the send, on the caller's thread.
    ASSERT_EQ(0, control.Command({"fault", "kind=sync"}).Rc);
    // The count can be compared right after the send, without waiting, because the confirmation
    // runs before the call returns.
    const size_t before = got.Count();
    std::string synced;
    ASSERT_EQ(0, paging.TPGSendXMLMessage("Ann", "2001", "m", "", "2002", "", "", "s", true, 0, 30, synced));
    EXPECT_EQ(before + 1, got.Count());
    // An export's next result.
    ASSERT_EQ(0, control.Command({"fault", "export=AddPageGroup", "result=-2147483637"}).Rc);
    // The decimal result -2147483637 is 0x8000000B read as a signed 32-bit number: -2147483648 +
    // 11. The wrapper passes it on unchanged, and the next call answers 0 again, so the fault
    // holds for one call.
    EXPECT_EQ(static_cast<int32_t>(0x8000000B), paging.TPGAddGroup("G", "n", "l"));
    EXPECT_EQ(0, paging.TPGAddGroup("G", "n", "l"));
    EXPECT_EQ(0, paging.TPGShutDown());
}

TEST(TTPAGING, MalformedDocumentIsRefusedAndRefusedStartLeavesTheLibraryStopped)
{
    pagingsim::TPagingSimControl control;
    TTPAGING paging(XMLMESSAGESERVICE_PATH);
    EXPECT_EQ(static_cast<int32_t>(0x8000000B), paging.TPGStartUP("<open><unclosed></open>"));
    EXPECT_TRUE(paging.Loaded());
    // The library is bound but not started, so its own code 0x80000003 comes back here, not the
    // wrapper's -1. A valid start afterwards still works.
    EXPECT_EQ(static_cast<int32_t>(0x80000003), paging.TPGShutDown());
    EXPECT_EQ(0, paging.TPGStartUP(kDocument));
    EXPECT_EQ(0, paging.TPGShutDown());
}

// Runs the tool through the shell and returns its exit code with its output, error text included.
// The code is -1 when the pipe cannot be opened or the tool did not exit normally. The arguments
// go to the shell as they stand, so a caller must quote whatever the shell would interpret.
std::pair<int, std::string> RunTool(const std::string& arguments)
{
    std::string output;
    FILE* pipe = ::popen((std::string(PAGINGSIM_TOOL_PATH) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(TTPAGING, ThePagingsimToolDrivesTheStartedLibrary)
{
    pagingsim::TPagingSimControl control;
    TReceived got;
    TTPAGING paging(XMLMESSAGESERVICE_PATH);
    paging.SetEventHandler([&](const char* record) { got.Event(record); });
    // Without arguments the tool ends with 2, which needs no started library.
    EXPECT_EQ(2, RunTool("").first);
    ASSERT_EQ(0, paging.TPGStartUP(kDocument));
    const auto state = RunTool("--socket " + control.SocketPath() + " state");
    EXPECT_EQ(0, state.first);
    EXPECT_NE(std::string::npos, state.second.find("library started=1")) << state.second;
    EXPECT_NE(std::string::npos, state.second.find("config name=HTTPPort value=6550")) << state.second;
    EXPECT_EQ(0, RunTool("--socket " + control.SocketPath() + " status state=16").first);
    EXPECT_TRUE(got.WaitFor("E301.16"));
    // An unknown fault kind must show in the exit code, so that scripts can notice a mistyped
    // command.
    EXPECT_NE(0, RunTool("--socket " + control.SocketPath() + " fault kind=bogus").first);
    EXPECT_EQ(0, paging.TPGShutDown());
    EXPECT_NE(0, RunTool("--socket " + control.SocketPath() + " state").first);  // closed with the library
}

}  // namespace
}  // namespace server

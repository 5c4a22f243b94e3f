// clientsim, the command-line peer of the client port, against the demo
// system with the simulated paging library: what it prints and answers for a
// refused logon (unknown user, wrong password), a page the library confirms
// (its reference printed) and answered from the phone (the reply waits in
// the service queue), and a page to a phone the library does not know.
#include <fstream>
#include <future>
#include <mutex>

#include "Server/Source/core/startup/tests/XMLMessageScenario.h"
#include "Server/Source/model/TICDCallDataPacketList.h"
#include "Server/Source/model/TICDCallInformation.h"
#include "Server/Source/routing/TBaseQueue.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TQueueList.h"
#include "tools/clientsim/TClientSim.h"
#include "tools/pagingsim/TPagingSimControl.h"

namespace server::firstcall {
namespace {

// The lines a run printed, taken as they come.
class TPrinted {
public:
    // Called from the run's own thread while the test thread polls Field, so the lines are only
    // touched under the lock.
    void Add(const std::string& line)
    {
        std::scoped_lock guard(lock_);
        lines_.push_back(line);
    }
    // Hands out a copy made under the lock, so a caller can walk the lines while the run goes on
    // adding to them.
    std::vector<std::string> Lines()
    {
        std::scoped_lock guard(lock_);
        return lines_;
    }
    // The value of `key` on the first line that starts with `head`, or "".
    std::string Field(const std::string& head, const std::string& key)
    {
        // Field takes no lock itself: Lines locks for the copy, and std::mutex must not be locked
        // twice by one thread.
        for (const std::string& line : Lines()) {
            if (line.rfind(head, 0) != 0) continue;
            ctisim::TCtiSimLine parsed;
            std::string error;
            // A line with the right start that does not parse is passed over and the search goes
            // on with the next one.
            if (ctisim::ParseLine(line, parsed, error)) return parsed.Text(key);
        }
        return {};
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(ClientSimEndToEnd, PrintsTheLogonThePageWithItsReferenceAndWhatFollows)
{
    // Declared before the system, so the control is there before the library starts and is
    // destroyed only after the system.
    pagingsim::TPagingSimControl paging;
    TDemoSystem s(FillSQLiteDemo, {kServiceQueue});
    // 2003 stays unknown to the library.
    ASSERT_TRUE(PagingWithCapablePhone(s, paging, "2002"));
    const std::string port = "port=" + std::to_string(s.startup->Server()->Listener().HostPort());
    const std::string wrongPassword = s.folder + "wrong-password.txt";
    {
        // The inner block closes the file, which flushes it, before a run reads the password from
        // it.
        std::ofstream file(wrongPassword);
        file << "not the password\n";
    }

    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        bool Reply;  // the phone answers once the reference is printed
        int Rc;
        std::vector<std::string> Heads;  // the lines' starts, in order (others between)
    };
    // Invoke numbers follow the order of requests: 1 logon, 2 page, 3 logout. A refused logon
    // therefore expects no further lines, while a refused page is still followed by a logout.
    const TCase cases[] = {
        {"unknown user", {"page", "user=nobody", "extension=2001", "to=2002", "text=Hello"}, false, clientsim::rrRefused,
         {"connected host=127.0.0.1 ", "logon invoke=1 result=fail code="}},
        {"wrong password",
         {"page", "user=demo1", "extension=2001", "password-file=" + wrongPassword, "to=2002", "text=Hello"}, false,
         clientsim::rrRefused, {"connected ", "logon invoke=1 result=fail code="}},
        {"page confirmed and answered",
         {"page", "user=demo1", "extension=2001", "to=2002", "text=Call reception", "wait=3"}, true, clientsim::rrDone,
         {"connected ", "logon invoke=1 result=ok", "item name=service-status sub=2 invoke=", "page invoke=2 result=ok reference=T",
          "logout invoke=3 result=ok"}},
        {"page to a phone the library lacks",
         {"page", "user=demo1", "extension=2001", "to=2003", "text=Hello", "wait=3"}, false, clientsim::rrRefused,
         {"logon invoke=1 result=ok", "page invoke=2 result=fail code=", "logout invoke=3 result=ok"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> args = c.Args;
        args.push_back(port);
        clientsim::TOptions options;
        std::string error;
        ASSERT_TRUE(clientsim::ParseArguments(args, options, error)) << error;
        // Declared before the future: the destructor of a std::async future waits for its thread,
        // so a failed ASSERT below leaves the test only after the run has stopped using the
        // options and the printed lines.
        TPrinted printed;
        // The run gets a thread of its own because the test thread has to play the phone while the
        // client is still waiting.
        auto run = std::async(std::launch::async,
                              [&] { return clientsim::Run(options, [&](const std::string& l) { printed.Add(l); }); });
        std::string reference;
        if (c.Reply) {
            // Polls every 10 ms for up to 120 seconds. On a time-out the reference stays empty,
            // and the size check below fails and shows what was printed.
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                 reference.empty() && std::chrono::steady_clock::now() < until;) {
                reference = printed.Field("page invoke=2 result=ok", "reference");
                ::usleep(10000);
            }
            // Nine characters, the first of them the T that the case's expected page line ends
            // with.
            ASSERT_EQ(9u, reference.size()) << ::testing::PrintToString(printed.Lines());
            const auto sent = paging.StateLines("message");
            // The cases before this one are refused at logon, so the library holds no page but
            // this one. A case with a confirmed page placed earlier could upset the count.
            ASSERT_EQ(1u, sent.size());
            EXPECT_EQ(reference, sent[0].Text("ref"));
            EXPECT_EQ("Call reception", sent[0].Text("text"));
            ASSERT_EQ(0, paging.Command({"reply", "ref=" + reference, "type=DISMISS", "text=Busy"}).Rc);
        }
        // get() blocks until the run has ended, so the lines read next are complete.
        EXPECT_EQ(c.Rc, run.get());
        const std::vector<std::string> lines = printed.Lines();
        size_t at = 0;
        // The position stays on a matched line and moves on for the next head, as the heads of a
        // case all differ. Lines between are skipped: the third case passes over whatever stands
        // between its logon and its service-status line. A head that is not found leaves the
        // position at the end, so the heads after it fail as well.
        for (const std::string& head : c.Heads) {
            while (at < lines.size() && lines[at].rfind(head, 0) != 0) ++at;
            EXPECT_LT(at, lines.size()) << "no line " << head << " in order in " << ::testing::PrintToString(lines);
        }
        // The password read from the file must not show up in any output, not even in that of the
        // refused logon.
        for (const std::string& line : lines) EXPECT_EQ(line.find("not the password"), std::string::npos);
        if (!c.Reply) continue;
        // The console hears nothing of the reply: it waits in the service
        // queue as an item with the reply's type and text.
        EXPECT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
            for (TBaseQueue* q = r.QueueList().FirstQueue(); q; q = q->NextQueue()) {
                if (q->QueueType != qtService) continue;
                for (TICDCallItem* call : q->Calls) {
                    TICDCallDataPacketList& p = call->InboundInfo->Packets();
                    const TICDCallDataPacketItem* type = p.FindPacket(0, "XML_ReplyType");
                    const TICDCallDataPacketItem* text = p.FindPacket(0, "XML_ReplyText");
                    // Both packets must be on the same item. An item lacking either one gives a
                    // null pointer and is passed over.
                    if (type && text && type->Data == "DISMISS" && text->Data == "Busy") return true;
                }
            }
            return false;
        })) << s.Trace();
    }
}

// Needs no demo system: the arguments are parsed without a connection.
TEST(ClientSimArguments, RefusesWhatItCannotSend)
{
    struct TCase {
        std::vector<std::string> Args;
        const char* Error;
    };
    // Giving both to and group is refused with the same message as giving neither. Port 70000 lies
    // above 65535, the highest TCP port, and the five texts are one more than a page takes.
    const TCase cases[] = {
        {{}, "the command is missing"},
        {{"call", "user=a", "extension=1", "to=2", "text=x"}, "the command is missing or unknown"},
        {{"page", "user=a", "extension=1", "to=2"}, "the page needs a text"},
        {{"page", "user=a", "extension=1", "text=x"}, "the page needs either"},
        {{"page", "user=a", "extension=1", "to=2", "group=PGR1", "text=x"}, "the page needs either"},
        {{"page", "extension=1", "to=2", "text=x"}, "user and extension are needed"},
        {{"page", "user=a", "extension=1", "to=2", "text=x", "port=70000"}, "port must be"},
        {{"page", "user=a", "extension=1", "to=2", "text=x", "wait=soon"}, "wait must be"},
        {{"page", "user=a", "extension=1", "to=2", "text=x", "colour=red"}, "unknown key: colour"},
        {{"page", "user=a", "extension=1", "to=2", "text=1", "text=2", "text=3", "text=4", "text=5"}, "at most four"},
        {{"page", "user=a", "stray", "extension=1", "to=2", "text=x"}, "a key=value word expected"},
    };
    for (const TCase& c : cases) {
        // Fresh for each row, so no row sees options or an error left by the one before.
        clientsim::TOptions options;
        std::string error;
        EXPECT_FALSE(clientsim::ParseArguments(c.Args, options, error)) << ::testing::PrintToString(c.Args);
        // Position 0 means the message starts with the expected text; what follows it is left
        // open.
        EXPECT_EQ(0u, error.find(c.Error)) << error;
    }
    clientsim::TOptions options;
    std::string error;
    // The accepted counterpart: host and port are left out to show their defaults, the repeated
    // text becomes two lines in the order given, and a wait of 0 is valid.
    ASSERT_TRUE(clientsim::ParseArguments({"page", "user=demo1", "extension=2001", "to=2002", "text=Line one",
                                           "text=Line two", "wait=0"},
                                          options, error))
        << error;
    EXPECT_EQ("127.0.0.1", options.Host);
    EXPECT_EQ(clientsim::kDefaultPort, options.Port);
    EXPECT_EQ((std::vector<std::string>{"Line one", "Line two"}), options.Lines);
    EXPECT_EQ(0, options.WaitSeconds);
}

}  // namespace
}  // namespace server::firstcall

// The ctisim command-line tool against a running daemon.
#include "tools/ctisim/tests/TDriverFixture.h"
#include "BrenvoTestPaths.h"

#include <cstdio>

using namespace ctisim;
using namespace ctisim::test;

namespace {

// Status keeps -1 when the tool could not be started or did not exit normally, so it can't be
// mistaken for an exit code of 0 or 1.
struct TRun {
    int Status = -1;
    std::string Output;
};

TRun RunTool(const std::string& socket, const std::string& arguments)
{
    TRun run;
    // The shell splits this line: a quoted 'name=Desk 7' reaches the tool as one argument, and the
    // unquoted socket path must hold no spaces. Merging stderr into stdout lets the tests look for
    // error messages in Output too.
    const std::string command = std::string(CTISIM_TOOL_PATH) + " --socket " + socket + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    // Reads until the tool closes its end, and before pclose, which closes the pipe and waits for
    // the exit.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) run.Output.append(buf, n);
    const int status = ::pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

using TCtiSimTool = TDriverTest;

// Each RunTool is a new process, so the call and the device last from step to step only in the
// daemon.
TEST_F(TCtiSimTool, RingsAnswersAndDumpsTheState)
{
    const std::string socket = Daemon->SocketPath();
    TRun run = RunTool(socket, "ring trunk=9000 to=2000 cli=01632960001");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, "rc=0 call=1\n");
    run = RunTool(socket, "answer call=1 dev=2000");
    EXPECT_EQ(run.Output, "rc=0\n");
    run = RunTool(socket, "create dev=7000 kind=phone 'name=Desk 7'");
    EXPECT_EQ(run.Status, 0);
    run = RunTool(socket, "state");
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Output.find("party=9000:connected party=2000:connected"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("device number=7000 kind=phone name=Desk%207"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("password=****"), std::string::npos);

    // 2001 has no part in call 1, so the refusal shows both as a negative rc and as exit status 1.
    run = RunTool(socket, "hold call=1 dev=2001");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Output, "rc=-14\n");
    run = RunTool(socket, "ring trunk");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find("not key=value"), std::string::npos);
    run = RunTool(Daemon->Folder() + "/none.sock", "state");
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Output.find("cannot connect"), std::string::npos);
}

}  // namespace

namespace {

using TCtiSimPosting = TDriverTest;

// Requests posted without waiting are answered in order whenever the client
// next reads: a command sent after them still gets its own answer, a
// refused one is counted, and a long run of answers (many reads' worth)
// loses none.
TEST_F(TCtiSimPosting, PostedRequestsAreAnsweredBesideCommands)
{
    constexpr int kRings = 600;
    for (int i = 0; i < kRings; ++i) {
        TCtiSimLineWriter ring;
        ring.Field("trunk", "9000").Field("to", "2000").Field("cli", "0163296" + std::to_string(10000 + i));
        ASSERT_TRUE(Control.Post("ring", ring));
        Control.TakeArrived();
    }
    // Only calls 1 to 600 can exist here, so this hold is the single refusal counted below.
    ASSERT_TRUE(Control.Post("hold", TCtiSimLineWriter().Field("call", 999999).Field("dev", "2001")));
    EXPECT_EQ(Control.StateLines("call").size(), static_cast<size_t>(kRings));
    EXPECT_EQ(Control.PostedPending(), 0u);
    EXPECT_EQ(Control.PostedFailures(), 1u);

    ASSERT_TRUE(Control.Post("answer", TCtiSimLineWriter().Field("call", 1).Field("dev", "2000")));
    ASSERT_TRUE(Control.Post("hold", TCtiSimLineWriter().Field("call", 999999).Field("dev", "2001")));
    // Nothing has read since the two posts, so both are still open. The failure count runs on from
    // the first part: 1 + 1 = 2.
    EXPECT_EQ(Control.PostedPending(), 2u);
    EXPECT_TRUE(Control.AwaitPosted(std::chrono::seconds(10)));
    EXPECT_EQ(Control.PostedFailures(), 2u);
    EXPECT_TRUE(Control.Events.empty());
    EXPECT_NE(Control.State().find("party=9000:connected party=2000:connected"), std::string::npos);
}

}  // namespace

// The call sequences of the simulated PBX as a driver sees them: ctisimd as a
// child process, the driver library loaded with dlopen, one recording
// callback. Each row gives the settings, the commands and driver requests,
// and the exact line and media events of the monitored devices, in order.
#include "tools/ctisim/tests/TDriverFixture.h"

#include <sstream>

using namespace ctisim;
using namespace ctisim::test;

namespace {

// Format subtracts this from the driver's raw scid, so the first call's 5000001 reads as scid=1 in
// the table and the second's 5000002 as scid=2.
constexpr int32_t ScidBase = 5000000;

// One event as the table writes it: the device, process type, event, call
// identifiers (scid counted from the PBX's first), cause and instigator.
std::string L(const char* device, int32_t event, int32_t cid, int32_t pcid, int32_t scid, int32_t cause,
              const char* instigator = "", int32_t processType = PEVT_NORMAL_STATE)
{
    std::ostringstream s;
    // The device name and the space after it must stay first. The "await" steps match on the start
    // of this text, and the per-device comparison filters on it.
    s << device << " pt=" << processType << " ev=" << event << " cid=" << cid << " pcid=" << pcid
      << " scid=" << scid << " cause=" << cause << " idev=" << instigator;
    return s.str();
}

// A digit of 0 means that the event carries none. It prints as nothing, because a NUL character
// would otherwise end up inside the compared text.
std::string M(const char* device, int32_t media, int32_t cid, uint32_t value, int32_t value2, char digit)
{
    std::ostringstream s;
    s << device << " media=" << media << " cid=" << cid << " value=" << value << " value2=" << value2
      << " digit=" << (digit ? std::string(1, digit) : std::string());
    return s.str();
}

// Recorded events go through the same L and M that the table uses, so seen and expected texts can
// differ only in their values, never in their layout.
std::string Format(const TRecord& r)
{
    if (r.Kind == TRecord::Media) {
        const auto& e = r.MediaEvent;
        return M(TextOf(e.Device).c_str(), e.MediaEvent, e.CallID, e.Value, e.Value2, e.Digit);
    }
    const auto& e = r.LineEvent;
    // Only the scid is made relative; cid and pcid are compared as the driver gives them. A raw
    // scid of 5000002 for call 2 becomes 2.
    return L(TextOf(e.Device).c_str(), e.Event, e.CallID, e.PCID, e.SCID - ScidBase, e.Cause,
             TextOf(e.IDevice).c_str(), e.ProcessType);
}

// A step: a control command ("ctl"), a driver request by entry point name
// ("drv"), or a wait for an event that a timer of the PBX brings ("await",
// the start of the event's text).
struct TStep {
    const char* Kind;
    // ParseLine splits this into a leading word and key=value fields for "ctl" and "drv". For
    // "await" it is not parsed but compared as it stands with the formatted event, so its spacing
    // must match that of L.
    const char* Text;
};

struct TRow {
    const char* Name;
    const char* Settings;  // the "setting" command's fields, or ""
    // Only these devices are put under monitoring, so Expected leaves out the others even where
    // they take part. The row for forwarding on busy involves 9000 and 2002 but lists events of
    // 2001 and 5000 alone.
    std::vector<const char*> Monitors;
    std::vector<TStep> Setup;  // before the events that count
    std::vector<TStep> Steps;
    // The order counts across devices and not just within one, so two devices' events swapped here
    // fail the row.
    std::vector<std::string> Expected;
};

// GoogleTest prints a parameter through this operator when a row fails; without it the output
// would be a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const TRow& row) { return os << row.Name; }

// A driver request by entry point name, its arguments as key=value fields.
int32_t CallEntryPoint(TCtiDriverLibrary& d, const TCtiSimLine& line)
{
    // The result of Int is ignored and v starts at zero, so a field that Int does not set reads as
    // 0. That matters because "call" and "other" are read for every request, also for those that
    // have no such field.
    auto n = [&](const char* key) {
        int32_t v = 0;
        line.Int(key, v);
        return v;
    };
    const std::string name = line.Words.at(0);
    const std::string dev = line.Text("dev"), to = line.Text("to"), fac = line.Text("fac"), cmc = line.Text("cmc");
    const std::string request = line.Text("request"), digit = line.Text("digit");
    const int32_t call = n("call"), other = n("other");
    if (name == "MakeCall") return d.MakeCall(dev.c_str(), to.c_str());
    if (name == "DeflectCall") return d.DeflectCall(call, to.c_str());
    if (name == "DeflectCallFACCMC") return d.DeflectCallFACCMC(call, to.c_str(), fac.c_str(), cmc.c_str());
    if (name == "ConsultationTransfer") return d.ConsultationTransfer(call, dev.c_str(), to.c_str());
    if (name == "BlindTransfer") return d.BlindTransfer(call, dev.c_str(), to.c_str());
    if (name == "ConferenceTransfer") return d.ConferenceTransfer(call, dev.c_str(), to.c_str());
    if (name == "DirectTransfer") return d.DirectTransfer(call, other, dev.c_str());
    if (name == "ConferenceCall") return d.ConferenceCall(call, other, dev.c_str());
    if (name == "AlternateCall") return d.AlternateCall(call, other, dev.c_str());
    if (name == "ReconnectCall") return d.ReconnectCall(call, other, dev.c_str());
    if (name == "CallCompletion") return d.CallCompletion(call, dev.c_str(), n("completion"));
    if (name == "ParkCall") return d.ParkCall(call, dev.c_str(), to.c_str());
    if (name == "UnParkCall") return d.UnParkCall(call, dev.c_str());
    if (name == "PickupCall") return d.PickupCall(call, dev.c_str());
    if (name == "DialCall") return d.DialCall(call, dev.c_str(), to.c_str());
    if (name == "DialFAC") return d.DialFAC(call, dev.c_str(), fac.c_str());
    if (name == "DialCMC") return d.DialCMC(call, dev.c_str(), cmc.c_str());
    if (name == "LineMonitorDigits") return d.LineMonitorDigits(call, dev.c_str(), n("mode"));
    // at(0) throws if the digit field is empty. It is evaluated only in this branch, so the other
    // requests may leave the field out.
    if (name == "LineGenerateDigit") return d.LineGenerateDigit(call, dev.c_str(), digit.at(0), n("mode"));
    if (name == "LineMonitorTone") return d.LineMonitorTone(call, dev.c_str(), n("tone"), n("setting"));
    if (name == "LineGenerateTone") return d.LineGenerateTone(call, dev.c_str(), n("tone"), line.Text("text").c_str());
    if (name == "HostRequestCall") return d.HostRequestCall(call, dev.c_str(), request.c_str(), n("code"));
    if (name == "SnapshotDeviceState") return d.SnapshotDeviceState(dev.c_str());
    // ADD_FAILURE records the failure without leaving the function, so a value still has to be
    // returned. A misspelt name in a row is therefore reported by name and cannot pass unnoticed.
    ADD_FAILURE() << "no entry point " << name;
    return ACTE_FAILURE;
}

// Run carries out steps, and Drain then settles the recording. The recording is complete only
// after a Drain, since a control command or a timer can cause events that no driver confirmation
// covers.
class TKttapiSequence : public TDriverTest, public ::testing::WithParamInterface<TRow> {
protected:
    TKttapiSequence()
    {
        // Appending keeps the devices that the base fixture already lists. A call to 7000 asks for
        // the authorisation code first and the client matter code second. 1234 is the
        // authorisation code that the rows get accepted, while 99 makes the call fail.
        Devices += "device number=7000 kind=phone codes=both\n"
                   "fac code=1234\n";
    }

    // Must return void, because the ASSERT macros leave by a plain return. They leave only this
    // function: after a failed step the remaining steps are skipped but the test body goes on, so
    // event mismatches reported later may merely follow from the first failure.
    void Run(const std::vector<TStep>& steps)
    {
        for (const TStep& step : steps) {
            const std::string kind = step.Kind;
            if (kind == "await") {
                const std::string start = step.Text;
                // The predicate looks through the whole recording it is handed, so an event that
                // came in before this step began also satisfies the wait. rfind with position 0 is
                // a starts-with test: "2002 pt=105" accepts the first line event of 2002 with
                // process type 105, whatever its other fields are.
                ASSERT_TRUE(Recorder.WaitFor([&](const auto& records) {
                    for (const auto& r : records)
                        if (r.Kind == TRecord::Line && Format(r).rfind(start, 0) == 0) return true;
                    return false;
                })) << "no event " << start;
                continue;
            }
            TCtiSimLine line;
            std::string error;
            ASSERT_TRUE(ParseLine(step.Text, line, error)) << step.Text;
            if (kind == "ctl") {
                // Only the first bare word is passed on, followed by the fields put back together
                // as key=value. "answer call=1 dev=2001" is sent as the three words "answer",
                // "call=1" and "dev=2001"; a second bare word in a step would be dropped.
                std::vector<std::string> words{line.Words.at(0)};
                for (const auto& [key, value] : line.Fields) words.push_back(key + "=" + value);
                ASSERT_EQ(Control.Command(words).Rc, ACTE_SUCCESS) << step.Text;
                continue;
            }
            const int32_t rc = CallEntryPoint(*Driver, line);
            // A snapshot returns a plain status and not an invoke ID, so there is no confirmation
            // to wait for. Its events are picked up by the Drain after the steps.
            if (line.Words[0] == "SnapshotDeviceState") {
                ASSERT_EQ(rc, ACTE_SUCCESS) << step.Text;
                continue;
            }
            // A positive result is the invoke ID that the confirmation will carry. Waiting for it
            // before the next step keeps the sequence fixed: in the row that dials later, DialCall
            // names call 2, which the ConsultationTransfer before it has to create first.
            ASSERT_GT(rc, 0) << step.Text;
            ASSERT_TRUE(WaitConfirmation(rc)) << step.Text;
            // The recording can also hold confirmations of earlier requests, hence the match on
            // InvokeID. The status is checked separately because a request that was accepted for
            // sending can still be confirmed with an error.
            for (const auto& c : ConfirmationsOf(Recorder.Records()))
                if (c.InvokeID == rc) ASSERT_EQ(c.Status, ACTE_SUCCESS) << step.Text;
        }
    }

    // Waits until everything the PBX sent before now has been delivered: a
    // debug text goes out after it.
    void Drain()
    {
        // Static, so the count runs on through all rows and no two marks in one test process are
        // alike. A Drain can then not be satisfied by the mark of an earlier one, and the
        // comparison for equality keeps "mark 1" apart from "mark 10".
        static int marks = 0;
        const std::string mark = "mark " + std::to_string(++marks);
        ASSERT_EQ(Control.Command({"debug", "kind=3", "text=" + mark}).Rc, ACTE_SUCCESS);
        ASSERT_TRUE(Recorder.WaitFor([&](const auto& records) {
            for (const auto& r : records)
                if (r.Kind == TRecord::Debug && r.Text == mark) return true;
            return false;
        }));
    }
};

TEST_P(TKttapiSequence, EventsOfEveryMonitoredDeviceAreExactly)
{
    const TRow& row = GetParam();
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    // Monitoring starts before the setup, so the driver already follows the devices when their
    // first calls appear.
    for (const char* d : row.Monitors) ASSERT_EQ(Driver->StartMonitor(d, MT_CONTROL), ACTE_SUCCESS) << d;
    // An empty string means the defaults, and no command is sent at all. Otherwise the text is
    // split at blanks: "ids=renew order=before" gives the command "setting" with two fields.
    if (*row.Settings) {
        std::vector<std::string> words{"setting"};
        std::istringstream fields(row.Settings);
        for (std::string f; fields >> f;) words.push_back(f);
        ASSERT_EQ(Control.Command(words).Rc, ACTE_SUCCESS);
    }
    Run(row.Setup);
    // The order of these three matters. Without the Drain, late events of the setup could arrive
    // after Clear and be counted as events of the steps.
    Drain();
    Recorder.Clear();
    Run(row.Steps);
    // Catches what follows the last step. In the blind transfer row that step is the control
    // command "answer", which has no driver confirmation, so nothing else waits for the two final
    // connected events. Surplus events that the row does not expect are caught here too.
    Drain();

    // Confirmations and the debug marks of Drain are recorded as well but are not part of the
    // table, so only line and media events are kept.
    std::vector<std::string> seen;
    for (const auto& r : Recorder.Records())
        if (r.Kind == TRecord::Line || r.Kind == TRecord::Media) seen.push_back(Format(r));
    // EXPECT and not ASSERT, so the comparison per device still runs after a mismatch here.
    EXPECT_EQ(seen, row.Expected);
    // Per device as well, which is what a program that tracks one device sees.
    for (const char* d : row.Monitors) {
        std::vector<std::string> mine, expected;
        // The blank added to the name keeps a device 200 from also collecting the events of 2001.
        for (const auto& s : seen)
            if (s.rfind(std::string(d) + " ", 0) == 0) mine.push_back(s);
        for (const auto& s : row.Expected)
            if (s.rfind(std::string(d) + " ", 0) == 0) expected.push_back(s);
        // If the whole list differs but every device passes, each monitored device saw the right
        // sequence. What differs is then the interleaving between devices, or an event of a device
        // that is not in Monitors.
        EXPECT_EQ(mine, expected) << "device " << d;
    }
}

// Shorthands of the table.
constexpr int32_t ON = DEVT_ONHOOK, OFF = DEVT_OFFHOOK, RIN = DEVT_RINGINGIN, ROUT = DEVT_RINGINGOUT,
                  CON = DEVT_CONNECTED, HLD = DEVT_ONHOLD, FAIL = DEVT_FAIL, CODE = DEVT_CALLTONE_CHANGE,
                  PROC = DEVT_PROCEEDING;
// In an event of process type INFO, the event field holds flags telling which items changed, not a
// call state. CALLER_CLI joins two of them, so one event reports both the caller and the CLI.
constexpr int32_t XFER = EC_TRANSFER, INFO = PEVT_INFORMATION_CHANGE, CALLEE = TTAPI_INFO_CALLEE,
                  CALLER_CLI = TTAPI_INFO_CALLER | TTAPI_INFO_CLI;

// Leaves call 1 connected between 9000 and 2001. As a setup its own events are cleared and must
// not be listed in Expected. These shorthands have to be defined above Rows, which copies them
// while it is initialised; within a file that happens in order of definition.
const std::vector<TStep> TrunkCallAt2001 = {{"ctl", "ring trunk=9000 to=2001 cli=01632960001"},
                                           {"ctl", "answer call=1 dev=2001"}};
// Leaves two calls at 2001: call 1 with 9000 on hold, and call 2 connected to 2002. The numbers
// follow from the order of the steps, and the transfer, conference and alternate rows rely on
// them.
const std::vector<TStep> ConsultationAnswered = {{"ctl", "ring trunk=9000 to=2001 cli=01632960001"},
                                                 {"ctl", "answer call=1 dev=2001"},
                                                 {"ctl", "consult call=1 dev=2001 to=2002"},
                                                 {"ctl", "answer call=2 dev=2002"}};

// The consultation from 2001 to 2002 while 9000 is held (calls 1 and 2).
const std::vector<std::string> Consultation = {
    L("2001", HLD, 1, 0, 1, -1), L("2001", OFF, 2, 1, 2, 22), L("2002", RIN, 2, 1, 2, 22),
    L("2001", ROUT, 2, 1, 2, -1)};
// The answering device is reported before the one that called it.
const std::vector<std::string> ConsultationAnswer = {L("2002", CON, 2, 1, 2, -1), L("2001", CON, 2, 1, 2, -1)};
// 2001 completes the transfer of 9000 (call 1) to 2002 (call 2), connected:
// the consultation goes on, the held call ends, 9000 takes 2001's place as
// caller.
const std::vector<std::string> Completion = {
    L("2001", ON, 2, 1, 2, XFER),
    L("2001", ON, 1, 0, 1, XFER),
    L("2002", CON, 2, 1, 2, XFER, "2001"),
    L("9000", ON, 1, 0, 1, XFER, "2001"),
    L("9000", CON, 2, 1, 2, XFER, "2001"),
    L("2002", CON, 2, 1, 2, XFER, "2001", PEVT_TRANSFERRED_STATE),
    L("2002", CALLER_CLI, 2, 1, 2, XFER, "2001", INFO),
    L("9000", CON, 2, 1, 2, XFER, "2001", PEVT_TRANSFERRED_STATE),
    L("9000", CALLER_CLI, 2, 1, 2, XFER, "2001", INFO)};

// Appends the parts in the order given, which is the order in which the events are expected.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Call numbers start at 1 in each row. With ids=renew a redirected call gets a new cid, its pcid
// names the old one and its scid stays: deflecting call 1 gives cid=2 pcid=1 scid=1, where the
// default keeps cid=1 pcid=0. Later steps must use the new number. In the renewed park row call 1
// is parked as call 2, so UnParkCall names call=2, and the result is cid=3 pcid=2 scid=1. With
// order=before the new device's event comes ahead of the old device's on-hook.
const TRow Rows[] = {
    {"consultation then direct transfer", "", {"9000", "2001", "2002"}, TrunkCallAt2001,
     {{"drv", "ConsultationTransfer call=1 dev=2001 to=2002"}, {"ctl", "answer call=2 dev=2002"},
      {"drv", "DirectTransfer call=1 other=2 dev=2001"}},
     Join({Consultation, ConsultationAnswer, Completion})},
    {"direct transfer with a gap, calls in either order", "gap=100", {"9000", "2001", "2002"},
     ConsultationAnswered, {{"drv", "DirectTransfer call=2 other=1 dev=2001"}}, Completion},
    {"blind transfer", "", {"9000", "2001", "2002"}, TrunkCallAt2001,
     {{"drv", "BlindTransfer call=1 dev=2001 to=2002"}, {"ctl", "answer call=2 dev=2002"}},
     Join({Consultation,
           {L("2001", ON, 2, 1, 2, XFER), L("2001", ON, 1, 0, 1, XFER), L("2002", RIN, 2, 1, 2, XFER, "2001"),
            L("9000", ON, 1, 0, 1, XFER, "2001"), L("9000", ROUT, 2, 1, 2, XFER, "2001"),
            L("2002", RIN, 2, 1, 2, XFER, "2001", PEVT_TRANSFERRED_STATE),
            L("2002", CALLER_CLI, 2, 1, 2, XFER, "2001", INFO),
            L("9000", ROUT, 2, 1, 2, XFER, "2001", PEVT_TRANSFERRED_STATE),
            L("9000", CALLER_CLI, 2, 1, 2, XFER, "2001", INFO), L("2002", CON, 2, 0, 2, -1),
            L("9000", CON, 2, 0, 2, -1)}})},
    {"conference transfer completes on answer", "", {"9000", "2001", "2002"}, TrunkCallAt2001,
     {{"drv", "ConferenceTransfer call=1 dev=2001 to=2002"}, {"ctl", "answer call=2 dev=2002"}},
     Join({Consultation, ConsultationAnswer, Completion})},
    {"consultation without destination, then dialled", "", {"2001", "2002"}, TrunkCallAt2001,
     {{"drv", "ConsultationTransfer call=1 dev=2001 to="}, {"drv", "DialCall call=2 dev=2001 to=2002"}},
     Consultation},
    {"conference, then a party leaves", "", {"9000", "2001", "2002"}, ConsultationAnswered,
     {{"drv", "ConferenceCall call=2 other=1 dev=2001"}, {"ctl", "clear call=1 dev=2002"}},
     {L("2001", ON, 2, 1, 2, 17), L("2001", CON, 1, 2, 1, 17), L("9000", CON, 1, 2, 1, 38, "2001"),
      L("2002", ON, 2, 1, 2, 17, "2001"), L("2002", CON, 1, 2, 1, 38, "2001"),
      L("9000", CON, 1, 2, 1, 38, "2001", PEVT_CONFERENCED_STATE),
      L("2001", CON, 1, 2, 1, 17, "", PEVT_CONFERENCED_STATE),
      L("2002", CON, 1, 2, 1, 38, "2001", PEVT_CONFERENCED_STATE), L("2002", ON, 1, 0, 1, -1),
      L("9000", CON, 1, 0, 1, -1), L("2001", CON, 1, 0, 1, -1)}},
    {"alternate, then reconnect", "", {"9000", "2001", "2002"}, ConsultationAnswered,
     {{"drv", "AlternateCall call=1 other=2 dev=2001"}, {"drv", "ReconnectCall call=1 other=2 dev=2001"}},
     {L("2001", HLD, 2, 1, 2, EC_ALTERNATE), L("2001", CON, 1, 0, 1, EC_ALTERNATE), L("2001", ON, 1, 0, 1, -1),
      L("9000", ON, 1, 0, 1, -1), L("2001", CON, 2, 1, 2, -1)}},
    {"deflect, identifiers kept, new device after", "", {"9000", "2001", "2002"},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}}, {{"drv", "DeflectCall call=1 to=2002"}},
     {L("2001", ON, 1, 0, 1, 28), L("2002", RIN, 1, 0, 1, 28, "2001"), L("9000", ROUT, 1, 0, 1, 28, "2001")}},
    {"deflect, identifiers renewed, new device before", "ids=renew order=before", {"9000", "2001", "2002"},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}}, {{"drv", "DeflectCall call=1 to=2002"}},
     {L("2002", RIN, 2, 1, 1, 28, "2001"), L("2001", ON, 1, 0, 1, 28), L("9000", ON, 1, 0, 1, 28, "2001"),
      L("9000", ROUT, 2, 1, 1, 28, "2001")}},
    {"forwarding on no answer", "ringtime=100", {"9000", "2001", "2002"},
     {{"ctl", "forward dev=2001 type=noanswer to=2002"}},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}, {"await", "2002 pt=105"}},
     {L("9000", ROUT, 1, 0, 1, 22), L("2001", RIN, 1, 0, 1, 22), L("2001", ON, 1, 0, 1, 8),
      L("2002", RIN, 1, 0, 1, 8, "2001"), L("9000", ROUT, 1, 0, 1, 8, "2001"),
      L("2002", RIN, 1, 0, 1, 8, "2001", PEVT_DIVERTED_STATE)}},
    {"forwarding on no answer, identifiers renewed", "ringtime=100 ids=renew", {"9000", "2001", "2002"},
     {{"ctl", "forward dev=2001 type=noanswer to=2002"}},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}, {"await", "2002 pt=105"}},
     {L("9000", ROUT, 1, 0, 1, 22), L("2001", RIN, 1, 0, 1, 22), L("2001", ON, 1, 0, 1, 8),
      L("2002", RIN, 2, 1, 1, 8, "2001"), L("9000", ON, 1, 0, 1, 8, "2001"), L("9000", ROUT, 2, 1, 1, 8, "2001"),
      L("2002", RIN, 2, 1, 1, 8, "2001", PEVT_DIVERTED_STATE)}},
    {"forwarding immediate", "", {"9000", "2001", "2005"}, {}, {{"ctl", "ring trunk=9000 to=2005 cli=0163"}},
     {L("9000", ROUT, 1, 0, 1, 6, "2005"), L("2001", RIN, 1, 0, 1, 6, "2005"),
      L("2001", RIN, 1, 0, 1, 6, "2005", PEVT_DIVERTED_STATE)}},
    {"forwarding on busy of a dialled call", "", {"2001", "5000"},
     {{"ctl", "forward dev=2002 type=busy to=5000"}, {"ctl", "ring trunk=9000 to=2002 cli=0163"},
      {"ctl", "answer call=1 dev=2002"}},
     {{"drv", "MakeCall dev=2001 to=2002"}},
     {L("2001", OFF, 2, 0, 2, 22), L("5000", RIN, 2, 0, 2, 7, "2002"),
      L("5000", RIN, 2, 0, 2, 7, "2002", PEVT_DIVERTED_STATE), L("2001", ROUT, 2, 0, 2, 7, "2002")}},
    {"pickup, identifiers kept", "", {"9000", "2001", "2002"}, {{"ctl", "ring trunk=9000 to=2001 cli=0163"}},
     {{"drv", "PickupCall call=1 dev=2002"}},
     {L("2001", ON, 1, 0, 1, 11), L("2002", CON, 1, 0, 1, 11, "2001"), L("9000", CON, 1, 0, 1, 11, "2001"),
      L("9000", CALLEE, 1, 0, 1, 11, "2001", INFO)}},
    {"pickup, identifiers renewed, new device before", "ids=renew order=before", {"9000", "2001", "2002"},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}}, {{"drv", "PickupCall call=1 dev=2002"}},
     {L("2002", CON, 2, 1, 1, 11, "2001"), L("2001", ON, 1, 0, 1, 11), L("9000", ON, 1, 0, 1, 11, "2001"),
      L("9000", CON, 2, 1, 1, 11, "2001"), L("9000", CALLEE, 2, 1, 1, 11, "2001", INFO)}},
    {"park, then unpark", "", {"9000", "2001", "2002", "3000"}, TrunkCallAt2001,
     {{"drv", "ParkCall call=1 dev=2001 to=3000"}, {"drv", "UnParkCall call=1 dev=2002"}},
     {L("2001", ON, 1, 0, 1, 25), L("3000", RIN, 1, 0, 1, 25, "2001"), L("9000", ROUT, 1, 0, 1, 25, "2001"),
      L("9000", CALLEE, 1, 0, 1, 25, "2001", INFO), L("3000", CON, 1, 0, 1, -1), L("9000", CON, 1, 0, 1, -1),
      L("3000", ON, 1, 0, 1, 25), L("2002", CON, 1, 0, 1, 25, "3000"), L("9000", CON, 1, 0, 1, 25, "3000"),
      L("9000", CALLEE, 1, 0, 1, 25, "3000", INFO)}},
    {"park, then unpark, identifiers renewed, new device before", "ids=renew order=before",
     {"9000", "2001", "2002", "3000"}, TrunkCallAt2001,
     {{"drv", "ParkCall call=1 dev=2001 to=3000"}, {"drv", "UnParkCall call=2 dev=2002"}},
     {L("3000", RIN, 2, 1, 1, 25, "2001"), L("2001", ON, 1, 0, 1, 25), L("9000", ON, 1, 0, 1, 25, "2001"),
      L("9000", ROUT, 2, 1, 1, 25, "2001"), L("9000", CALLEE, 2, 1, 1, 25, "2001", INFO),
      L("3000", CON, 2, 1, 1, -1), L("9000", CON, 2, 1, 1, -1), L("2002", CON, 3, 2, 1, 25, "3000"),
      L("3000", ON, 2, 1, 1, 25), L("9000", ON, 2, 1, 1, 25, "3000"), L("9000", CON, 3, 2, 1, 25, "3000"),
      L("9000", CALLEE, 3, 2, 1, 25, "3000", INFO)}},
    {"camp-on rings when the device is free", "", {"2001", "2002"},
     {{"ctl", "ring trunk=9000 to=2002 cli=0163"}, {"ctl", "answer call=1 dev=2002"},
      {"ctl", "dial from=2001 to=2002"}},
     {{"drv", "CallCompletion call=2 dev=2001 completion=0"}, {"ctl", "clear call=1 dev=2002"}},
     {L("2001", PROC, 2, 0, 2, EC_CAMP_ON), L("2002", ON, 1, 0, 1, -1), L("2002", RIN, 2, 0, 2, EC_CAMP_ON),
      L("2001", ROUT, 2, 0, 2, EC_CAMP_ON)}},
    {"forced authorisation and client matter codes", "", {"2001", "7000"}, {},
     {{"drv", "MakeCall dev=2001 to=7000"}, {"drv", "DialFAC call=1 dev=2001 fac=1234#"},
      {"drv", "DialCMC call=1 dev=2001 cmc=42#"}},
     {L("2001", OFF, 1, 0, 1, 22), L("2001", CODE, 1, 0, 1, EC_FAC), L("2001", CODE, 1, 0, 1, EC_CMC),
      L("7000", RIN, 1, 0, 1, 22), L("2001", ROUT, 1, 0, 1, -1)}},
    {"a wrong forced authorisation code fails the call", "", {"2001", "7000"}, {},
     {{"drv", "MakeCall dev=2001 to=7000"}, {"drv", "DialFAC call=1 dev=2001 fac=99#"}},
     {L("2001", OFF, 1, 0, 1, 22), L("2001", CODE, 1, 0, 1, EC_FAC), L("2001", FAIL, 1, 0, 1, EC_FAC)}},
    {"deflect with the codes given up front", "", {"9000", "2001", "7000"},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}},
     {{"drv", "DeflectCallFACCMC call=1 to=7000 fac=1234# cmc=42#"}},
     {L("2001", ON, 1, 0, 1, 28), L("7000", RIN, 1, 0, 1, 28, "2001"), L("9000", ROUT, 1, 0, 1, 28, "2001")}},
    {"host request drops the call at the device", "", {"9000", "2001"}, TrunkCallAt2001,
     {{"drv", "HostRequestCall call=1 dev=2001 request=CTS_CR: code=7"}}, {L("2001", ON, 1, 0, 1, -1)}},
    {"snapshot of a consulting device", "", {"2001"},
     {{"ctl", "ring trunk=9000 to=2001 cli=0163"}, {"ctl", "answer call=1 dev=2001"},
      {"ctl", "consult call=1 dev=2001 to=2002"}},
     {{"drv", "SnapshotDeviceState dev=2001"}}, {L("2001", HLD, 1, 0, 1, -1), L("2001", ROUT, 2, 1, 2, -1)}},
    {"a voice port answers by itself", "", {"2001", "4000"}, {}, {{"drv", "MakeCall dev=2001 to=4000"}},
     {L("2001", OFF, 1, 0, 1, 22), L("4000", RIN, 1, 0, 1, 22), L("2001", ROUT, 1, 0, 1, -1),
      L("4000", CON, 1, 0, 1, -1), L("2001", CON, 1, 0, 1, -1)}},
    {"digits detected and generated, tones", "", {"2000"},
     {{"ctl", "ring trunk=9000 to=2000 cli=0163"}, {"ctl", "answer call=1 dev=2000"}},
     {{"drv", "LineMonitorDigits call=1 dev=2000 mode=1"}, {"ctl", "digits call=1 dev=2000 digits=12#"},
      {"drv", "LineGenerateDigit call=1 dev=2000 digit=5 mode=2"},
      {"drv", "LineMonitorTone call=1 dev=2000 tone=3 setting=4"},
      {"drv", "LineGenerateTone call=1 dev=2000 tone=6 text=x"}},
     {M("2000", MEVT_DIGIT_MON, 1, 1, 0, '1'), M("2000", MEVT_DIGIT_MON, 1, 2, 0, '2'),
      M("2000", MEVT_DIGIT_MON, 1, 3, 0, '#'), M("2000", MEVT_DIGIT_GEN, 1, 2, 0, '5'),
      M("2000", MEVT_TONE_MON, 1, 3, 4, 0), M("2000", MEVT_TONE_GEN, 1, 6, 0, 0)}},
};

// No name generator is given, so the tests are numbered by their position in Rows. Inserting a row
// shifts the numbers of those after it, which matters to a test filter that uses them.
INSTANTIATE_TEST_SUITE_P(Scenarios, TKttapiSequence, ::testing::ValuesIn(Rows));

}  // namespace

namespace {

using TKttapiCodes = TKttapiSequence;

// A plain TEST_F on the parameterised fixture, which it needs for device 7000 and its code. No row
// is attached, so GetParam must not be called here.
TEST_F(TKttapiCodes, AForcedAuthorisationCodeIsNeverLoggedOrShown)
{
    ASSERT_EQ(Login(), ACTE_SUCCESS);
    const int32_t make = Driver->MakeCall("2001", "7000");
    ASSERT_GT(make, 0);
    ASSERT_TRUE(WaitConfirmation(make));
    // Call 1 is the call just made. The right code moves it on to asking for the client matter
    // code, so it is not ringing at 2001, and the deflection below is refused through its return
    // value with no confirmation to wait for.
    const int32_t fac = Driver->DialFAC(1, "2001", "1234#");
    ASSERT_GT(fac, 0);
    ASSERT_TRUE(WaitConfirmation(fac));
    // Refused codes of the up-front kind are not logged either.
    EXPECT_EQ(Driver->DeflectCallFACCMC(1, "7000", "1234", "42#"), ACTE_INVALIDCALLSTATE);
    const std::string log = Daemon->Log();
    // This has to be found for the next check to mean anything: an empty log, or one without the
    // request, would also contain no "1234".
    EXPECT_NE(log.find("DialFAC call=1 dev=2001 fac=****"), std::string::npos) << log;
    // Searches the whole log and not just the DialFAC line, so the refused deflection is covered
    // too. Any other number in the log that happens to contain these four digits would fail it as
    // well.
    EXPECT_EQ(log.find("1234"), std::string::npos) << log;
    EXPECT_EQ(Control.State().find("1234"), std::string::npos);
}

}  // namespace

// The simulated PBX's link in-process: long random mixes of valid and
// invalid driver requests and control commands, with the model's invariants
// checked after every step; and the transfer gap, which holds back later
// output in order.
#include "tools/ctisim/daemon/TCtiSimLink.h"
#include "tools/ctisim/protocol/TCtiSimRecords.h"

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <random>
#include <set>

using namespace ctisim;

namespace {

// Connection numbers given to the link; TOutput files what is sent under the same numbers, which
// keeps driver traffic apart from control traffic.
constexpr int Driver = 1;
constexpr int Control = 2;

// Keeps what the link sends to each connection.
class TOutput : public IConnectionOutput {
public:
    // One call may carry several lines. They are stored one by one without their newline; text
    // after the last newline is not kept.
    void Send(int connection, const std::string& text) override
    {
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            Lines[connection].push_back(text.substr(start, nl - start));
    }
    void Close(int) override { Closed = true; }
    void Log(const std::string&) override {}

    // The lines of a connection not taken yet.
    std::vector<std::string> Take(int connection) { return std::exchange(Lines[connection], {}); }

    // Request looks for its answer here, so lines must stay until it has returned; Take empties
    // the entry afterwards.
    std::map<int, std::vector<std::string>> Lines;
    // Only noted, so that a test can check that the link never dropped a connection.
    bool Closed = false;
};

// The device file both tests start from. Its forwards form chains: 2004 leads to 2001 at once, and
// 2002 leads to 2003, which in turn names 5000 when busy. 2005 is the one device with codes=both,
// which the dial with codes in TRandomLink::Step relies on.
constexpr const char* Devices =
    "user name=U password=P\n"
    "fac code=1234\n"
    "settings ringtime=0\n"
    "device number=9000 kind=trunk\n"
    "device number=2000 kind=gateway\n"
    "device number=2001 kind=phone\n"
    "device number=2002 kind=phone forward_noanswer=2003\n"
    "device number=2003 kind=phone forward_busy=5000\n"
    "device number=2004 kind=phone forward_immediate=2001\n"
    "device number=2005 kind=phone codes=both\n"
    "device number=3000 kind=park\n"
    "device number=4000 kind=voiceport\n"
    "device number=5000 kind=voicemail\n";

TCtiSimConfig Config(const char* text)
{
    TCtiSimConfig config;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(ParseDeviceFile(text, config, error)) << error;
    return config;
}

class TLinkFixture {
public:
    // Opens both connections, logs the driver in and monitors each device, so that the driver
    // connection is told about calls everywhere. The output of this setup is left in Output for
    // the first Take.
    explicit TLinkFixture(const char* devices = Devices) : Link(Config(devices), Output)
    {
        Link.Opened(Driver);
        Link.Opened(Control);
        Request(Driver, "LoginServer user=U password=P app=T");
        for (const auto& [number, d] : Link.Pbx().Devices()) Request(Driver, "StartMonitor type=2 dev=" + number);
    }

    // Sends one line; answers its result code.
    int32_t Request(int connection, const std::string& text)
    {
        // Each request gets a fresh number, shared by both connections, so an answer can be told
        // from all earlier ones.
        Link.HandleLine(connection, std::to_string(++fSeq) + " " + text);
        // The answer is the last reply line of this sequence number.
        const std::string marker = "@ " + std::to_string(fSeq) + " ";
        // Events may stand before or after the answer, so the lines are searched from the newest
        // back. The space that ends the marker keeps "@ 1 " from matching the answer to request
        // 12.
        const auto& lines = Output.Lines[connection];
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind(marker, 0) == 0) {
                int32_t rc = 0;
                const std::string rest = it->substr(marker.size());
                // Only the result code is read; for "@ 7 0 key=value" `rest` is "0 key=value" and
                // "0" is converted. Without further fields find gives npos and the whole rest is
                // used.
                ParseInt32(rest.substr(0, rest.find(' ')), rc);
                return rc;
            }
        ADD_FAILURE() << "no answer to " << text;
        return 0;
    }

    // Must stay declared before Link: members are built in this order, and Link's constructor is
    // given Output.
    TOutput Output;
    TCtiSimLink Link;

private:
    int fSeq = 0;
};

// What the driver connection was told, applied: the connections of each
// monitored device (call -> state), the invoke ids answered and confirmed.
struct TDriverView {
    // Devices whose monitor is on. CheckWhole compares only these, since the driver is not
    // expected to know about the others.
    std::set<std::string> Monitored;
    // By device number, then by call id; the value is the last state event the driver received.
    std::map<std::string, std::map<int32_t, int32_t>> Connections;
    // Counts rather than flags, so that a confirmation sent twice is noticed.
    std::map<int32_t, int> Confirmed;
    // Positive result codes of driver requests. They are collected over the whole run and never
    // removed, so CheckWhole looks at old ids again after each step.
    std::set<int32_t> Accepted;

    // Plays the lines in the order they were sent; a later event overrides an earlier one. A
    // failed ASSERT leaves only this function, so the caller has to ask HasFailure.
    void Apply(const std::vector<std::string>& lines)
    {
        for (const std::string& text : lines) {
            TCtiSimLine line;
            std::string error;
            ASSERT_TRUE(ParseLine(text, line, error)) << text;
            // An answer has three bare words: marker, sequence number and result code. Zero and
            // negative codes promise no confirmation and are skipped.
            if (line.Words.size() == 3 && line.Words[0] == "@") {
                int32_t rc = 0;
                ASSERT_TRUE(ParseInt32(line.Words[2], rc));
                if (rc > 0) Accepted.insert(rc);
                continue;
            }
            switch (EventKindOf(line)) {
            case TEventKind::Line: {
                TTAPILineEvent e;
                ASSERT_TRUE(DecodeLineEvent(line, e)) << text;
                // Other process types do not describe a connection's state and must not change the
                // view.
                if (e.ProcessType != PEVT_NORMAL_STATE) break;
                auto& calls = Connections[TextOf(e.Device)];
                // On-hook ends the connection. Any other event code is stored as the state itself,
                // because CheckWhole compares it directly with the State of the model's party.
                if (e.Event == DEVT_ONHOOK)
                    calls.erase(e.CallID);
                else
                    calls[e.CallID] = e.Event;
                break;
            }
            case TEventKind::Environment: {
                TTAPIEnvironmentEvent e;
                ASSERT_TRUE(DecodeEnvironmentEvent(line, e)) << text;
                if (e.Class == SEVT_MONITOR && e.Code == EEVT_ON) Monitored.insert(TextOf(e.Device));
                if (e.Class == SEVT_MONITOR && e.Code == EEVT_OFF) {
                    // Once the monitor is off the driver hears nothing more, so what it knew is
                    // dropped. After a new start the view has to be rebuilt from what is sent
                    // then, which is why Step asks for a snapshot.
                    Monitored.erase(TextOf(e.Device));
                    Connections.erase(TextOf(e.Device));
                }
                break;
            }
            case TEventKind::Confirmation: {
                TTAPIConfirmation c;
                ASSERT_TRUE(DecodeConfirmation(line, c));
                // A missing entry starts at 0, so the first confirmation makes it 1, the one count
                // that CheckWhole accepts.
                ++Confirmed[c.InvokeID];
                break;
            }
            default:
                break;
            }
        }
    }
};

// The invariants of the model, and the driver's view against it.
void CheckWhole(const TCtiSimPbx& pbx, const TDriverView& view, const std::string& step)
{
    // First direction, from calls to devices: each party must name an existing device, at most
    // once per call, and that device must list the call exactly once.
    for (const auto& [id, call] : pbx.Calls()) {
        ASSERT_FALSE(call.Parties.empty()) << step << ": call " << id << " without a connection";
        ASSERT_EQ(call.Id, id) << step;
        std::set<std::string> seen;
        for (const TSimParty& p : call.Parties) {
            ASSERT_TRUE(seen.insert(p.Device).second) << step << ": two connections of " << p.Device << " in " << id;
            const TSimDevice* d = pbx.FindDevice(p.Device);
            ASSERT_NE(d, nullptr) << step << ": call " << id << " at a device that is gone";
            ASSERT_EQ(std::count(d->Calls.begin(), d->Calls.end(), id), 1) << step << ": " << p.Device << " " << id;
        }
    }
    // Second direction, from devices to calls: each listed call must exist and have a party at
    // this device. Together with the loop above this finds a link that was removed on one side
    // only.
    for (const auto& [number, d] : pbx.Devices()) {
        std::map<int32_t, int32_t> model;
        for (int32_t id : d.Calls) {
            const auto it = pbx.Calls().find(id);
            ASSERT_NE(it, pbx.Calls().end()) << step << ": " << number << " lists a call that is gone: " << id;
            const auto party = std::find_if(it->second.Parties.begin(), it->second.Parties.end(),
                                            [&, number = number](const TSimParty& p) { return p.Device == number; });
            ASSERT_NE(party, it->second.Parties.end()) << step << ": " << number << " lists " << id;
            // Collects the true states of this device, in the same shape as the driver's view, so
            // that one comparison finds missing, surplus and wrong entries.
            model[id] = party->State;
        }
        if (!view.Monitored.count(number)) continue;
        const auto told = view.Connections.find(number);
        // A device about which no event came has no entry in the view; that is right only while it
        // has no calls.
        const std::map<int32_t, int32_t> empty;
        EXPECT_EQ(told == view.Connections.end() ? empty : told->second, model)
            << step << ": what device " << number << " was told";
        // Stops at the first device that differs, so that one error does not fill the log with
        // others that follow from it.
        if (::testing::Test::HasFailure()) return;
    }
    // Needs all timers to have run out, or a confirmation that is merely delayed would count as
    // missing. As the counts last for the whole run, an invoke id used and confirmed twice fails
    // here as well.
    for (int32_t invoke : view.Accepted) {
        const auto it = view.Confirmed.find(invoke);
        ASSERT_TRUE(it != view.Confirmed.end() && it->second == 1) << step << ": invoke " << invoke;
    }
    // The reverse: no confirmation may name an id that was not handed out.
    for (const auto& [invoke, count] : view.Confirmed) ASSERT_TRUE(view.Accepted.count(invoke)) << step;
}

// Sends random but mostly plausible requests, chosen by looking at the current state of the model.
// All choices come from one generator, so adding or removing a single draw changes everything that
// follows for the same seed.
class TRandomLink : public TLinkFixture {
public:
    explicit TRandomLink(uint32_t seed) : fRandom(seed) {}

    // Sends one random line, in some cases after preparing requests, and returns that last line
    // for the failure message. The preparing requests do not appear in it.
    std::string Step()
    {
        // 8888 is not in the device file, so some requests name an unknown device.
        static const char* const devices[] = {"9000", "2000", "2001", "2002", "2003", "2004",
                                               "2005", "3000", "4000", "5000", "8888"};
        // A number from 0 to n - 1. n must not be 0, as n - 1 would wrap around; the callers test
        // for empty containers first. The standard leaves the distribution's algorithm open, so a
        // seed repeats a run only with the same standard library.
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(fRandom); };
        auto dev = [&] { return std::string(devices[pick(std::size(devices))]); };
        // A reference to the live model: after a Request below it shows the new state, while the
        // ids drawn earlier are copies and may be out of date.
        const auto& calls = Pbx().Calls();
        auto call = [&] {
            // One time in eight, and while there are no calls, any number from 0 to 39, which may
            // or may not be a call.
            if (calls.empty() || pick(8) == 0) return std::to_string(pick(40));
            auto it = calls.begin();
            std::advance(it, static_cast<long>(pick(calls.size())));
            return std::to_string(it->first);
        };
        // A device of the call most of the time, so that requests mostly fit.
        auto callDev = [&](const std::string& id) {
            int32_t n = 0;
            ParseInt32(id, n);
            const auto it = calls.find(n);
            // An unknown call, or one draw in six, gives any device, so that requests for a device
            // outside the call occur too.
            if (it == calls.end() || pick(6) == 0) return dev();
            // Parties is never empty here as long as the model is whole, which CheckWhole asserts
            // after each step.
            return it->second.Parties[pick(it->second.Parties.size())].Device;
        };
        // A connection in one of the states most of the time, so that
        // requests mostly fit; else anything.
        auto conn = [&](std::initializer_list<int32_t> states) -> std::pair<std::string, std::string> {
            // Gathers all fitting connections before drawing, so each of them is equally likely.
            std::vector<std::pair<int32_t, std::string>> fits;
            for (const auto& [id, cl] : calls)
                for (const TSimParty& p : cl.Parties)
                    if (std::find(states.begin(), states.end(), p.State) != states.end()) fits.emplace_back(id, p.Device);
            if (fits.empty() || pick(6) == 0) {
                const std::string id = call();
                return {id, callDev(id)};
            }
            const auto& f = fits[pick(fits.size())];
            return {std::to_string(f.first), f.second};
        };
        // Two calls at one device, one of them held, most of the time.
        auto pair = [&]() -> std::tuple<std::string, std::string, std::string> {
            // Takes every ordered pair of calls at a device, whatever their states: calls 3 and 4
            // give both 3, 4 and 4, 3, so either may become the call or the other.
            std::vector<std::tuple<int32_t, int32_t, std::string>> fits;
            for (const auto& [number, d] : Pbx().Devices())
                for (int32_t a : d.Calls)
                    for (int32_t b : d.Calls)
                        if (a != b) fits.emplace_back(a, b, number);
            if (fits.empty() || pick(6) == 0) {
                const std::string id = call();
                return {id, call(), callDev(id)};
            }
            const auto& [a, b, number] = fits[pick(fits.size())];
            return {std::to_string(a), std::to_string(b), number};
        };
        // All targets are drawn in every step, whether or not the chosen line uses them. c and d
        // name a connection in any of four states.
        const auto [c, d] = conn({DEVT_CONNECTED, DEVT_RINGINGIN, DEVT_ONHOLD, DEVT_OFFHOOK});
        // rc and rd name a ringing connection, for answering, deflecting and picking up.
        const auto [rc, rd] = conn({DEVT_RINGINGIN});
        // cc and cd name a connected one, from which hold, consult, transfer and park start.
        const auto [cc, cd] = conn({DEVT_CONNECTED});
        // fc and fd name a connection that has failed, is off hook or had its tone changed: the
        // ones that camp on, dial on or take a code.
        const auto [fc, fd] = conn({DEVT_FAIL, DEVT_CALLTONE_CHANGE, DEVT_OFFHOOK});
        const auto [pa, pb, pd] = pair();
        const std::string t = dev();
        // Codes with and without a closing "#", and a "#" with nothing before it. "1234#" holds
        // the code of the device file.
        static const char* const codes[] = {"1234#", "99#", "42#", "#", "1234"};
        const std::string code = codes[pick(std::size(codes))];

        std::string line;
        // Control commands are the default; the driver cases switch to the other connection, whose
        // answers may carry invoke ids.
        int connection = Control;
        // Calls that pile up are cleared more often than others are made.
        const size_t choice = calls.size() > 8 && pick(2) ? 7 : pick(52);
        // With more than 8 calls, half the steps go straight to case 7, clear. Otherwise the draw
        // runs from 0 to 51: repeated labels raise a command's share, and 44 to 51 have no label,
        // so 8 draws in 52 reach the consultation in the default case.
        switch (choice) {
        case 0: case 1: case 2: line = "ring trunk=9000 to=" + t + " cli=0163"; break;
        case 3: case 4: line = "dial from=" + dev() + " to=" + t; break;
        case 5: case 6: line = "answer call=" + rc + " dev=" + rd; break;
        case 7: line = "clear call=" + (pick(2) ? fc + " dev=" + fd : c + " dev=" + d); break;
        case 8: line = "hold call=" + cc + " dev=" + cd; break;
        case 9: line = "retrieve call=" + pa + " dev=" + pd; break;
        case 10: line = "deflect call=" + rc + " to=" + t; break;
        // One time in three the field is sent as "to=", present but empty.
        case 11: line = "consult call=" + cc + " dev=" + cd + " to=" + (pick(3) ? t : ""); break;
        case 12: line = "blind call=" + cc + " dev=" + cd + " to=" + t; break;
        case 13: line = "conftransfer call=" + cc + " dev=" + cd + " to=" + t; break;
        case 14: line = "transfer call=" + pa + " other=" + pb + " dev=" + pd; break;
        case 15: line = "conference call=" + pa + " other=" + pb + " dev=" + pd; break;
        case 16: line = "alternate call=" + pa + " other=" + pb + " dev=" + pd; break;
        case 17: line = "reconnect call=" + pa + " other=" + pb + " dev=" + pd; break;
        case 18: line = "campon call=" + fc + " dev=" + fd; break;
        case 19: line = "park call=" + cc + " dev=" + cd + " to=" + (pick(2) ? "3000" : t); break;
        case 20: line = std::string(pick(2) ? "unpark" : "pickup") + " call=" + (pick(2) ? rc : c) + " dev=" + t; break;
        case 21: line = "dialcall call=" + fc + " dev=" + fd + " to=" + t; break;
        case 22: line = std::string(pick(2) ? "fac call=" : "cmc call=") + fc + " dev=" + fd +
                        (pick(2) ? " fac=" : " cmc=") + code; break;
        // "x" turns up one time in four, a character that is not a dialling digit.
        case 23: line = "digits call=" + c + " dev=" + d + " digits=" + (pick(4) ? "12#" : "x"); break;
        case 24: line = "hostcall call=" + c + " dev=" + d + " request=CTS_CR: code=" + (pick(4) ? "7" : "3"); break;
        case 25: {
            // The trunk stays in service, or no call would come in any more.
            const std::string victim = dev();
            // Three draws in four put the device in service, so one that was taken out tends to
            // return soon.
            line = "service dev=" + victim + " state=" + (pick(4) && victim != "9000" ? "in" : "out");
            // The expression above gives "out" for 9000 in every draw, so its line is replaced
            // here.
            if (victim == "9000") line = "service dev=9000 state=in";
            break;
        }
        case 26: line = "dnd dev=" + dev() + " on=" + (pick(4) ? "0" : "1"); break;
        case 27: line = "forward dev=" + dev() + " type=" + (pick(2) ? "busy" : "noanswer") + (pick(2) ? " to=" + t : ""); break;
        // A gap set here holds output back until the timers run; the test runs them after each
        // step, before it compares.
        case 28: line = std::string("setting ids=") + (pick(2) ? "keep" : "renew") + " order=" +
                        (pick(2) ? "after" : "before") + " gap=" + (pick(2) ? "0" : "30"); break;
        case 29: {
            // A device goes and comes back: its monitor is started again, and
            // a snapshot tells what reached it meanwhile (a waiting call).
            const std::string victim = dev();
            Request(Control, "delete dev=" + victim);
            // The kind is "phone" whatever the victim was before, and 8888 can come into being
            // here.
            Request(Control, "create dev=" + victim + " kind=phone");
            // An armed "fail" fault may take the first try.
            for (int tries = 0; tries < 3 && Request(Driver, "StartMonitor type=2 dev=" + victim) != 0;) ++tries;
            // Sent on the driver connection, so that the calls already at the device reach the
            // driver's view.
            line = "SnapshotDeviceState dev=" + victim;
            connection = Driver;
            break;
        }
        // Either a request is made to fail, or confirmations are delayed by 5 ms, which the test's
        // RunTimers lets pass.
        case 30: line = "fault kind=" + std::string(pick(2) ? "fail code=-18" : "confirm mode=delay ms=5"); break;
        // Driver requests: invoke ids and confirmations.
        case 31: line = "MakeCall dev=" + dev() + " to=" + t; connection = Driver; break;
        case 32: line = "ConsultationTransfer call=" + cc + " dev=" + cd + " to=" + t; connection = Driver; break;
        case 33: line = "DirectTransfer call=" + pa + " other=" + pb + " dev=" + pd; connection = Driver; break;
        case 34: line = "ConferenceCall call=" + pa + " other=" + pb + " dev=" + pd; connection = Driver; break;
        case 35: line = "PickupCall call=" + rc + " dev=" + t; connection = Driver; break;
        case 36: line = "BlindTransfer call=" + cc + " dev=" + cd + " to=" + t + " fac=" + code + " cmc=42#"; connection = Driver; break;
        case 37: line = "AnswerCall call=" + rc + " dev=" + rd; connection = Driver; break;
        case 38: line = "LineMonitorDigits call=" + c + " dev=" + d + " mode=1"; connection = Driver; break;
        case 39: line = "SnapshotDeviceState dev=" + d; connection = Driver; break;
        case 40: case 41: {
            // A dial that wants both codes, keyed right or wrong.
            const std::string from = dev();
            Request(Control, "dial from=" + from + " to=2005");
            // Takes the highest call id as the call just dialled. If the dial was refused, this is
            // an older call, or 0 when there is none, and the codes below are sent for that one.
            const std::string id = std::to_string(Pbx().Calls().empty() ? 0 : Pbx().Calls().rbegin()->first);
            // Two times in three the code of the device file, else the random one, which may be
            // the same.
            Request(Control, "fac call=" + id + " dev=" + from + " fac=" + (pick(3) ? "1234#" : code));
            line = "cmc call=" + id + " dev=" + from + " cmc=" + (pick(3) ? "42#" : code);
            break;
        }
        case 42: case 43: {
            // A connected call parked and taken again, or picked up while it rings.
            Request(Control, "park call=" + cc + " dev=" + cd + " to=3000");
            line = std::string(pick(2) ? "unpark" : "pickup") + " call=" + cc + " dev=" + t;
            break;
        }
        default: {
            // A consultation that is answered, then transferred, conferenced,
            // alternated or reconnected: the paths random picks rarely reach.
            Request(Control, "consult call=" + cc + " dev=" + cd + " to=" + t);
            // The consultation is expected to be the newest call, so its id is read from the end
            // of the map after the request.
            const std::string consultation = std::to_string(Pbx().Calls().empty() ? 0 : Pbx().Calls().rbegin()->first);
            Request(Control, "answer call=" + consultation + " dev=" + t);
            static const char* const ends[] = {"transfer", "conference", "alternate", "reconnect"};
            // The two calls are named in either order, since each may be given as the call or as
            // the other.
            line = std::string(ends[pick(std::size(ends))]) + " call=" + (pick(2) ? cc + " other=" + consultation
                                                                                  : consultation + " other=" + cc) +
                   " dev=" + cd;
            break;
        }
        }
        // The result is ignored on purpose: a refused request is part of the mix, and must leave
        // the model as whole as an accepted one.
        Request(connection, line);
        return line;
    }

    const TCtiSimPbx& Pbx() const { return Link.Pbx(); }

private:
    std::mt19937 fRandom;
};

}  // namespace

// Makes 6 x 2500 = 15000 steps. Each sends a request, lets all timers run out, applies the
// driver's output to the view and then compares; comparing earlier would report output still held
// back as missing.
TEST(TCtiSimLink, ModelStaysWholeUnderRandomRequestsAndCommands)
{
    // Seeded and bounded: the same runs every time, a few seconds in all.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        // Link and view start anew together for each seed, as the view is only right if it has
        // seen all output since the login.
        TRandomLink run(seed);
        TDriverView view;
        std::deque<std::string> recent;  // the last steps, for the failure message
        for (int i = 0; i < 2500; ++i) {
            recent.push_back(run.Step());
            // Keeps 12 steps: a broken model often stems from requests shortly before the one that
            // shows it.
            if (recent.size() > 12) recent.pop_front();
            std::string step = "seed " + std::to_string(seed) + " step " + std::to_string(i) + "; last steps:\n";
            for (const std::string& r : recent) step += "  " + r + "\n";
            // Delayed confirmations, pauses and forwarding timers all run out.
            run.Link.RunTimers(TCtiSimLink::TClock::time_point::max());
            // In the first step this also brings the events of the fixture's constructor, among
            // them those that fill Monitored.
            view.Apply(run.Output.Take(Driver));
            // Thrown away so that the control answers do not pile up over the run; the view
            // follows the driver connection alone.
            run.Output.Take(Control);
            CheckWhole(run.Link.Pbx(), view, step);
            // Needed because an ASSERT in Apply or CheckWhole returns only from that function. The
            // cast lets a void test print the model's state and leave in one statement.
            if (::testing::Test::HasFailure()) return (void)(std::cerr << run.Link.StateText());
        }
        EXPECT_FALSE(run.Output.Closed);
    }
}

TEST(TCtiSimLink, TransferGapHoldsBackTheSecondOnHookAndWhatFollows)
{
    TLinkFixture f;
    // Long enough to tell apart what is sent at once and what waits; no real time passes, as the
    // test hands RunTimers its times.
    ASSERT_EQ(f.Request(Control, "setting gap=200"), 0);
    // Ids count up from 1 in a fresh link: this call is 1, and the consultation two lines below is
    // 2.
    ASSERT_EQ(f.Request(Control, "ring trunk=9000 to=2001 cli=0163"), 0);
    ASSERT_EQ(f.Request(Control, "answer call=1 dev=2001"), 0);
    ASSERT_EQ(f.Request(Control, "consult call=1 dev=2001 to=2000"), 0);
    ASSERT_EQ(f.Request(Control, "answer call=2 dev=2000"), 0);
    // Drops the output of the preparation, so that the next Take starts with the transfer.
    f.Output.Take(Driver);

    // Ends both calls at 2001: the on-hook of call 2 goes out at once, that of call 1 after the
    // gap.
    EXPECT_EQ(f.Request(Control, "transfer call=1 other=2 dev=2001"), 0);
    // Sent while the gap is open. Its answer comes at once with a positive invoke id, but its
    // confirmation has to queue behind the held output.
    const int32_t invoke = f.Request(Driver, "SetMWI dev=2001 on=1");
    ASSERT_GT(invoke, 0);
    // Only the first on-hook is out; the rest, the confirmation included,
    // waits for the gap.
    auto first = f.Output.Take(Driver);
    ASSERT_EQ(first.size(), 2u);  // the on-hook and the answer of SetMWI
    TCtiSimLine line;
    std::string error;
    ASSERT_TRUE(ParseLine(first[0], line, error));
    EXPECT_EQ(line.Text("ev"), "1");
    EXPECT_EQ(line.Text("cid"), "2");
    const auto due = f.Link.NextTimer();
    // max() would mean that no timer is set, so nothing would be held back.
    ASSERT_NE(due, TCtiSimLink::TClock::time_point::max());
    // One millisecond before the due time nothing may come out; at the due time itself all of it
    // must.
    f.Link.RunTimers(due - std::chrono::milliseconds(1));
    EXPECT_TRUE(f.Output.Take(Driver).empty());
    f.Link.RunTimers(due);
    const auto rest = f.Output.Take(Driver);
    ASSERT_FALSE(rest.empty());
    // The held on-hook of call 1 has to lead, ahead of anything from the later request.
    ASSERT_TRUE(ParseLine(rest.front(), line, error));
    EXPECT_EQ(line.Text("ev"), "1");
    EXPECT_EQ(line.Text("cid"), "1");
    // The later request's confirmation and event come last, in order.
    ASSERT_GE(rest.size(), 2u);
    ASSERT_TRUE(ParseLine(rest[rest.size() - 2], line, error));
    // at() throws if the line has too few words, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(line.Words.at(1), "conf");
    ASSERT_TRUE(ParseLine(rest.back(), line, error));
    EXPECT_EQ(line.Text("pt"), "101");
}

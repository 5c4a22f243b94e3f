// The calendar client:
//
//   BM_RecordWalk: the codec's walk of one frame of 300,000 profile, meeting
//     and link records (target: at least 1,000,000 records/s on one core).
//   BM_Download: the whole download of 20,000 profiles, 100,000 meetings and
//     200,000 links from calsimd on 127.0.0.1 into the client's lists, from
//     the start until the client runs with every object in place
//     (target: under 5 s).
//   BM_FetchProfileMeetings: a client's fetch of the meetings of all 1,000
//     profiles (5 links each, every profile's mailbox known), the reply
//     stream built under the calendar data lock (target: under 20 ms).
//
// Every run checks its result, so a wrong answer cannot pass as fast. Under
// the brief pass (scripts/bench.sh --smoke) each case runs once on a
// hundredth of the records, a tenth of the profiles for the fetch.
#include "bench/BenchIterations.h"
#include "Server/Source/calendar/TVexaCalendarHooks.h"
#include "Server/Source/calendar/TVexaClientEX.h"
#include "Server/Source/calendar/VexaFetches.h"
#include "Server/Source/calendar/VexaRecords.h"
#include "common/platform/TMessageLoop.h"
#include "tools/calsim/TCalSimDaemon.h"

#include "BrenvoTestPaths.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

using namespace server::calendar;

std::string Ref(char kind, int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "%c%06d", kind, i);
    return text;
}

std::string Email(int i) { return "person" + std::to_string(i) + "@example.com"; }

// A calendar data file in a temporary folder, removed with the object.
class TDataFile {
public:
    TDataFile(int profiles, int meetings, int linksPerMeeting)
    {
        char folder[] = "/tmp/bench-calendar.XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        path_ = folder_ + "/calendars.txt";
        std::ofstream out(path_);
        for (int i = 0; i < profiles; ++i)
            out << "profile ref=" << Ref('P', i) << " name=Person" << i << " email=" << Email(i)
                << " domain=EXAMPLE domainid=D1 alias=p" << i << " busy=0\n";
        for (int i = 0; i < meetings; ++i)
            out << "meeting ref=" << Ref('M', i) << " location=Room%20" << (i % 50) << " subject=Meeting%20" << i
                << " busytype=2 start=46035.375 end=46035.4166 allday=0 recurring=0 extravalue=0 pattern= extratext=\n";
        // Meeting m is attended by distinct profiles spread over the list.
        const int stride = profiles / (linksPerMeeting > 0 ? linksPerMeeting : 1);
        for (int m = 0; m < meetings; ++m)
            for (int k = 0; k < linksPerMeeting; ++k)
                out << "link meeting=" << Ref('M', m) << " profile=" << Ref('P', (m + k * stride) % profiles)
                    << " required=Y forwardtype=1 forwardinfo=2001 extraflag=0\n";
        ok_ = static_cast<bool>(out);
    }
    ~TDataFile()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }
    bool Ok() const { return ok_; }
    const std::string& Path() const { return path_; }

private:
    std::string folder_, path_;
    bool ok_ = false;
};

// calsimd on 127.0.0.1 serving a generated data file.
struct TCalendarServer {
    TCalendarServer(int profiles, int meetings, int linksPerMeeting)
        : Data(profiles, meetings, linksPerMeeting), Daemon(CALSIMD_PATH, Data.Path())
    {
    }
    bool Start(benchmark::State& state)
    {
        if (!Data.Ok()) {
            state.SkipWithError("the data file could not be written");
            return false;
        }
        std::string error;
        if (!Daemon.Start(error)) {
            state.SkipWithError(("calsimd did not start: " + error).c_str());
            return false;
        }
        return true;
    }
    TDataFile Data;
    calsim::TCalSimDaemon Daemon;
};

TVexaSettings Settings(uint16_t port)
{
    TVexaSettings s;
    s.ServerName = "127.0.0.1";
    s.ServerPort = port;
    s.KeepAliveRetries = 3;
    s.KeepAliveInterval = 30000;
    s.ConnectionInterval = 5000;
    return s;
}

bool PumpUntil(common::TMessageLoop& loop, TVexaClientEX& client, const std::function<bool()>& done,
               std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        loop.ProcessPending(5);
        if (auto* t = client.EventsThread()) {
            t->TriggerPass();
            t->TimeoutPass();
            t->DeliveryPass();
        }
    }
    return true;
}

void BM_RecordWalk(benchmark::State& state)
{
    const int kEach = bench::SmokeSize(100000, 1000);
    std::vector<uint8_t> payload;
    for (int i = 0; i < kEach; ++i) {
        TVexaRecord p;
        p.Type = VEXA_PROFILE_INFO;
        p.Profile = {Ref('P', i), "Person", Email(i), "EXAMPLE", "D1", "p", false};
        TVexaRecord m;
        m.Type = VEXA_MEETING_INFO;
        m.Meeting.MeetingRef = Ref('M', i);
        m.Meeting.Subject = "Meeting";
        m.Meeting.StartTime = 46035.375;
        TVexaRecord l;
        l.Type = VEXA_PROFILE_MEETING_INFO;
        l.Link.MeetingRef = Ref('M', i);
        l.Link.ProfileRef = Ref('P', i);
        l.Link.RequiredInd = 'Y';
        for (TVexaRecord* r : {&p, &m, &l}) {
            const int32_t sub = VexaExpectedSub(r->Type, vdToClient);
            r->Sub = static_cast<uint16_t>(sub < 0 ? vscData : sub);
            r->Invoke = i;
            if (!AppendVexaRecord(payload, *r)) {
                state.SkipWithError("a record could not be encoded");
                return;
            }
        }
    }
    const size_t expected = 3u * kEach;
    size_t records = 0;
    for (auto _ : state) {
        int64_t invokes = 0;
        TVexaRead stop = vrdUnknown;
        const size_t walked = WalkVexaFrame(
            payload.data(), payload.size(), vdToClient, [&](const TVexaRecord& r) { invokes += r.Invoke; }, &stop);
        // Each invoke identifier 0..kEach-1 came three times.
        const int64_t sum = 3 * static_cast<int64_t>(kEach) * (kEach - 1) / 2;
        if (walked != expected || stop != vrdRecord || invokes != sum) {
            state.SkipWithError("the walk did not decode every record");
            return;
        }
        records += walked;
    }
    state.SetItemsProcessed(static_cast<int64_t>(records));
    state.counters["frame_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_RecordWalk)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

void BM_Download(benchmark::State& state)
{
    const int kProfiles = bench::SmokeSize(20000, 200), kMeetings = bench::SmokeSize(100000, 1000);
    constexpr int kLinksPerMeeting = 2;
    TCalendarServer server(kProfiles, kMeetings, kLinksPerMeeting);
    if (!server.Start(state)) return;
    const TVexaSettings settings = Settings(server.Daemon.Port());
    for (auto _ : state) {
        common::TMessageLoop loop;
        auto client = std::make_unique<TVexaClientEX>(loop, [&] { return settings; }, false);
        size_t links = 0;
        const auto started = std::chrono::steady_clock::now();
        client->StartVexaClient();
        const bool done = PumpUntil(
            loop, *client,
            [&] { return client->VexaServerStatus() == VexaRunning && client->OfflineEventQueue().Empty(); },
            // Generous: a sanitized debug tree on a loaded machine (the test
            // command's brief run) takes many times an optimised build's time.
            std::chrono::seconds(300));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        bool complete = false;
        {
            std::shared_lock lock(client->DataLock());
            for (const auto& [ref, p] : client->Profiles()) links += p->Links.size();
            complete = client->Profiles().size() == static_cast<size_t>(kProfiles) &&
                       client->Meetings().size() == static_cast<size_t>(kMeetings) &&
                       links == static_cast<size_t>(kMeetings) * kLinksPerMeeting;
        }
        if (!done || !complete) {
            std::shared_lock lock(client->DataLock());
            const std::string why = "the download did not complete: status " +
                                    std::to_string(client->VexaServerStatus()) + ", " +
                                    std::to_string(client->Profiles().size()) + " profiles, " +
                                    std::to_string(client->Meetings().size()) + " meetings, " +
                                    std::to_string(links) + " links";
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.PauseTiming();
        client.reset();  // freeing 320,000 objects is not part of the download
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kProfiles + kMeetings + kMeetings * kLinksPerMeeting));
}
BENCHMARK(BM_Download)->UseManualTime()->Iterations(bench::FixedIterations(3))->Unit(benchmark::kMillisecond);

// The stream's shape: fetch start, one set of profile-meeting records, fetch end.
bool OneLinkSet(const std::string& s, int32_t entries)
{
    const auto u16 = [&](size_t o) { return static_cast<uint8_t>(s[o]) | (static_cast<uint8_t>(s[o + 1]) << 8); };
    const auto i32 = [&](size_t o) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[o + i])) << (8 * i);
        return static_cast<int32_t>(v);
    };
    if (s.size() < 8 + 16 + 8 || u16(0) != VexaFetchStart || u16(8) != VexaSetProfileMeetings) return false;
    const size_t setSize = static_cast<size_t>(i32(8 + 12));
    return i32(8 + 8) == entries && 8 + setSize + 8 == s.size() && u16(8 + setSize) == VexaFetchEnd;
}

void BM_FetchProfileMeetings(benchmark::State& state)
{
    // One link a meeting: 5 a profile.
    const int kProfiles = bench::SmokeSize(1000, 100), kMeetings = 5 * kProfiles;
    TCalendarServer server(kProfiles, kMeetings, 1);
    if (!server.Start(state)) return;
    const TVexaSettings settings = Settings(server.Daemon.Port());
    common::TMessageLoop loop;
    TMailboxList mailboxes{true};
    for (int i = 0; i < kProfiles; ++i) {
        auto m = std::make_unique<server::TMailboxAddressObject>();
        m->MailboxAddress = Email(i);
        mailboxes.AddOrReplaceObject(Email(i), std::move(m));
    }
    TVexaCalendarHooks::TSeams seams;
    seams.Settings = [&] { return settings; };
    seams.BroadcastServiceStatus = [](const std::string&, int32_t) {};
    seams.BroadcastRecordChange = [](const std::string&, const std::string&, int32_t, int32_t) {};
    seams.ContactMailboxes = [](const std::string&, std::vector<std::pair<std::string, std::string>>&) { return true; };
    TVexaCalendarHooks hooks(loop, &mailboxes, seams, false);
    hooks.StartVexaCalendarClient();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < until) {
        loop.ProcessPending(5);
        // The passes run outside the hooks' client lock, as the events
        // thread runs them: what they deliver takes that lock again.
        TVexaOfflineEventsThread* t = nullptr;
        hooks.WithClient([&](TVexaClientEX& c) { t = c.EventsThread(); });
        if (t != nullptr) {
            t->TriggerPass();
            t->TimeoutPass();
            t->DeliveryPass();
        }
        bool idle = false;
        hooks.WithClient([&](TVexaClientEX& c) { idle = c.OfflineEventQueue().Empty(); });
        running = hooks.CalendarClientStatus() == ccsRunning && idle;
    }
    if (!running) {
        state.SkipWithError("the calendar client did not reach running");
        return;
    }
    std::string stream;
    for (auto _ : state) {
        stream.clear();
        const int32_t result = hooks.ConfigurationRequest({77, 53, kProfiles, ""}, stream);
        if (result != 0 || !OneLinkSet(stream, kMeetings)) {
            state.SkipWithError("the fetch did not answer every profile's meetings");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kProfiles);
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_FetchProfileMeetings)->Apply(bench::OnceWhenSmoke)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

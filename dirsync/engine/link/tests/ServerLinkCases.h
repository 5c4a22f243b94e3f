// The server link against the built server on its demo rows, on a test
// clock: the test's thread owns the message loop and runs the worker
// thread's passes itself, so timer events fire when the test moves the clock
// and socket events arrive as they come. Shared by the SQLite and the
// PostgreSQL test binaries.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "BrenvoTestPaths.h"
#include "common/platform/TMessageLoop.h"
#include "common/tests/DemoSetupCache.h"
#include "common/tests/ProcessFixture.h"
#include "common/tests/StoppedProcess.h"
#include "common/protocol/ICDErrorCodes.h"
#include "dirsync/engine/link/LinkHelpers.h"
#include "dirsync/engine/link/TQuarnMSIServer.h"

namespace dirsync::linktest {

using common::testsupport::FreeLoopbackPort;

// The link without its thread, on the test's loop and clock.
struct TLinkProbe {
    explicit TLinkProbe(TLinkSettings s) : settings(std::move(s))
    {
        link.OnCTLinkStatus = [this](int32_t status) { linkStatus.push_back(status); };
        link.OnClientResponse = [this](TQuarnMSIClientEx*, void*, int32_t result, int32_t) { responses.push_back(result); };
        link.OnConfigChange = [this](TQuarnMSIClientEx*, int32_t, int32_t requestType, const std::string&,
                                     const std::string&, const std::string&, int32_t) {
            configChanges.push_back(requestType);
        };
        link.OnLinkError = [this](const std::string& routine, const std::string&, const std::string& message,
                                  const std::string&) { errors.push_back(routine + ": " + message); };
        link.OnLinkTrace = [this](const std::string& line) { traces.push_back(line); };
        link.OnSynchResponse = [this](TQuarnMSIClientEx*, TExternalSource*, TSynchRecord* record, int32_t code,
                                      int32_t transactionNo) {
            synchResponses.push_back({record, code, transactionNo});
            sequence.push_back("record:" + std::to_string(code));
        };
        link.OnCTLinkStatus = [this](int32_t status) {
            linkStatus.push_back(status);
            sequence.push_back("link:" + std::to_string(status));
        };
    }
    struct TSynchAnswer {
        TSynchRecord* Record;
        int32_t Code;
        int32_t TransactionNo;
    };

    // Runs passes until the condition holds (a generous real-time limit).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            link.RunPass(10);
        }
        return true;
    }
    // Runs passes until nothing is due now and no socket event comes within
    // a short while.
    void Settle()
    {
        for (int i = 0; i < 20; ++i) link.RunPass(5);
    }
    // The last trace lines and the errors, for a failure's message.
    std::string Log() const
    {
        std::string out = "\n";
        const size_t from = traces.size() > 60 ? traces.size() - 60 : 0;
        for (size_t i = from; i < traces.size(); ++i) out += traces[i] + '\n';
        for (const std::string& e : errors) out += "error: " + e + '\n';
        return out;
    }
    size_t TraceCount(const std::string& routine) const
    {
        return static_cast<size_t>(std::count_if(traces.begin(), traces.end(), [&](const std::string& line) {
            return line.rfind('"' + routine + '"', 0) == 0;
        }));
    }
    TQuarnMSIClientEx* Primary() const
    {
        const auto clients = link.Clients();
        return clients.empty() ? nullptr : clients.front();
    }

    common::TMessageLoop loop;
    common::TFakeClock clock;
    TLinkSettings settings;
    TQuarnMSIServer link{[this] { return settings; }, clock, false};
    std::vector<int32_t> linkStatus;
    std::vector<int32_t> responses;
    std::vector<int32_t> configChanges;
    std::vector<std::string> errors;
    std::vector<std::string> traces;
    std::vector<TSynchAnswer> synchResponses;
    std::vector<std::string> sequence;
};

// A new contact's record: its header and one number below it.
inline std::unique_ptr<TSynchRecord> NewContactRecord(const std::string& contactType)
{
    auto record = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
    record->SynchMode = srmNew;
    auto header = std::make_unique<TContactHeaderUpdates>();
    header->UpdateType = utInsert;
    header->Contact_Type = contactType;
    header->Contact_Category = "STAFF";
    header->Source_Unique_ID = "uid=link,dc=example";
    auto number = std::make_unique<TContactNumberUpdates>();
    number->UpdateType = utInsert;
    number->HeaderLink = header.get();
    number->Device_Type = "BUSN1";
    number->Device_Number = "2001";
    number->DataSourceType = "LDAP";
    record->PendActns.Add(std::move(header));
    record->PendActns.Add(std::move(number));
    return record;
}

inline std::unique_ptr<TSynchRecordRequest> RequestFor(TSynchRecord* record, int32_t transactionNo)
{
    auto request = std::make_unique<TSynchRecordRequest>();
    request->CTNo = transactionNo;
    request->SynchRecord = record;
    return request;
}

inline TLinkSettings SettingsFor(const std::string& host, uint16_t port)
{
    TLinkSettings s;
    s.Connection.ServerName = host;
    s.Connection.ServerPort = port;
    s.Connection.AutomaticServerStartDelay = 60000;
    s.Connection.ConnectionInterval = 10000;
    s.Connection.ConnectionRetries = 3;
    s.Connection.KeepAliveInterval = 30000;
    s.Connection.KeepAliveRetries = 3;
    s.ResponseTimeoutDelay = 15000;
    // Every trace line, so that the tests see the keep-alive replies.
    s.Trace = {5, true, true, true, true, true, true, true};
    return s;
}

// The link against the built server on the demo rows that the server's
// demo setup made: SQLite files by default, the databases that
// DatabaseKeys names otherwise.
class TServerLinkFixture : public common::testsupport::TProcessFixture {
protected:
    void SetUp() override
    {
        TProcessFixture::SetUp();
        clientPort_ = FreeLoopbackPort();
        const auto registry = folder_.Path() / "registry.reg";
        WriteText(registry, ReadText(registry) +
                                "\n[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Defaults]\n"
                                "\"Server Port No.\"=dword:" + Hex(clientPort_) + "\n\n"
                                "[HKEY_LOCAL_MACHINE\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults]\n"
                                "\"Automatic Server Start\"=\"YES\"\n" + DatabaseKeys());
        stderrFile_ = (folder_.Path() / "stderr.txt").string();
        if (DatabaseKeys().empty()) {
            // The SQLite files of the folder: a copy of one run of the demo
            // setup, the same for every such test.
            std::string error;
            ASSERT_TRUE(common::testsupport::CopyOfSetup(OBRANTIS_DEMO_SETUP, {}, folder_.Path(), error)) << error;
        } else {
            pid_t setup = -1;
            ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
            int status = -1;
            ASSERT_EQ(::waitpid(setup, &status, 0), setup);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Stderr();
        }
        ASSERT_EQ(Spawn(OBRANTIS_EXECUTABLE, pid_), 0);
        ASSERT_TRUE(WaitForStderr("the server starts now")) << Stderr();
        ASSERT_TRUE(WaitForClientPort()) << Stderr();
    }
    // The client port opens a while after the server starts.
    bool WaitForClientPort() const
    {
        return common::testsupport::WaitUntil(
            [&] {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons(clientPort_);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
                ::close(fd);
                return open;
            },
            std::chrono::seconds(60));
    }
    // Stops the server and waits until every thread of it is stopped: a
    // server still running would answer.
    void StopServer() { ASSERT_TRUE(common::testsupport::StopProcess(pid_)) << "the server did not stop"; }
    void TearDown() override
    {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        TProcessFixture::TearDown();
    }

    TLinkSettings Settings() const
    {
        TLinkSettings s = SettingsFor("127.0.0.1", clientPort_);
        s.ServiceClientPassword = kServiceClientPassword;  // the folder's
        s.Connection.AutomaticServerStartDelay = 0;
        s.Connection.ConnectionRetries = 0;
        return s;
    }
    // Runs passes until the link reported `count` link statuses: a link
    // client that is disconnected gets its connection intervals, and the
    // link-up report its half second after the start-up fetch ended.
    bool WaitForLinkStatuses(TLinkProbe& p, size_t count)
    {
        return p.PumpUntil([&] {
            TQuarnMSIClientEx* c = p.Primary();
            if (c != nullptr && c->ConnState.load() == ccsDisconnected) p.clock.AdvanceMs(10000);
            const auto ups = static_cast<size_t>(std::count(p.linkStatus.begin(), p.linkStatus.end(), 1));
            if (p.configChanges.size() > ups) p.clock.AdvanceMs(500);
            return p.linkStatus.size() >= count;
        });
    }
    void StartAndRegister(TLinkProbe& p)
    {
        p.link.ProcessMSIServerRequest(0);
        // The client port opens while the server starts: the retries come
        // until one takes.
        ASSERT_TRUE(WaitForLinkStatuses(p, 1)) << Stderr() << p.Log();
        EXPECT_EQ(p.linkStatus, std::vector<int32_t>{1});
    }

    // The registry keys "Configuration Database" and "Logging Database" of
    // the server; empty: its SQLite files in the program folder.
    virtual std::string DatabaseKeys() const { return std::string(); }

    // The cases that reach the server's databases, run on each kind.
    void ContactWritesReachTheServer()
    {
        TLinkProbe p(Settings());
        StartAndRegister(p);
        TQuarnMSIClientEx* c = p.Primary();
        struct TAnswer {
            int32_t Event, InvokeId, Reason;
            std::string Reference;
        };
        std::vector<TAnswer> answers;
        const auto linkHandler = c->OnICDClientEvent;
        c->OnICDClientEvent = [&](int32_t event) {
            if (event == common::iceConfirmation || event == common::iceFailure)
                answers.push_back({event, c->Props().InvokeIdentifier, c->Props().ReasonCode, c->Props().EventUniqueRef});
            linkHandler(event);
        };
        const auto answerOf = [&](int32_t id) -> const TAnswer* {
            for (const TAnswer& a : answers)
                if (a.InvokeId == id) return &a;
            return nullptr;
        };
        int32_t created = 0;
        ASSERT_EQ(c->ICDAmendContactDetails(created, "", 1, "", "", "", "STAFF", ""), 0);
        ASSERT_TRUE(p.PumpUntil([&] { return answerOf(created) != nullptr; }));
        ASSERT_EQ(answerOf(created)->Event, common::iceConfirmation) << answerOf(created)->Reason;
        const std::string contact = answerOf(created)->Reference;
        ASSERT_FALSE(contact.empty());

        // The demo rows define no contact property: the server found the
        // contact (at its offset) and refused the property reference.
        int32_t item = 0;
        ASSERT_EQ(c->ICDAmendContactItem(item, "", contact, "CPN000008", "linked@example.org", 1), 0);
        EXPECT_EQ(item, created + 1);
        ASSERT_TRUE(p.PumpUntil([&] { return answerOf(item) != nullptr; }));
        EXPECT_EQ(answerOf(item)->Event, common::iceFailure);
        EXPECT_EQ(answerOf(item)->Reason, common::ICDEC_INVALIDPROPERTYREFERENCE);

        int32_t wrongType = 0;
        ASSERT_EQ(c->ICDAmendContactDetails(wrongType, "", 5, "", "", "", "", ""), 0);
        ASSERT_TRUE(p.PumpUntil([&] { return answerOf(wrongType) != nullptr; }));
        EXPECT_EQ(answerOf(wrongType)->Event, common::iceFailure);
        EXPECT_EQ(answerOf(wrongType)->Reason, common::ICDEC_INVALIDTYPE);

        int32_t removed = 0;
        ASSERT_EQ(c->ICDDeleteContactDetails(removed, contact), 0);
        ASSERT_TRUE(p.PumpUntil([&] { return answerOf(removed) != nullptr; }));
        EXPECT_EQ(answerOf(removed)->Event, common::iceConfirmation) << answerOf(removed)->Reason;
        c->OnICDClientEvent = linkHandler;

        // Nothing is sent once the link client is no longer logged on.
        p.link.ProcessMSIServerRequest(1);
        ASSERT_TRUE(p.PumpUntil([&] { return c->ConnState.load() == ccsDisconnected; }));
        int32_t none = -1;
        EXPECT_EQ(c->ICDDeleteContactItem(none, "CIT000001"), 1);
        EXPECT_EQ(none, 0);
    }

    void FetchesAndRecordChangesKeepTheCaches()
    {
        TSourceConfiguration cache;
        auto stale = std::make_unique<TSourceHeader>();
        stale->Source_Unique_Ref = "SRC999999";
        cache.SourceHeaders.AddOrReplaceObject("SRC999999", std::move(stale));
        TLinkProbe p(Settings());
        p.link.SetConfigurationCache(&cache);
        struct TChange {
            int32_t Element, Request;
            std::string PUR, SUR;
            int32_t Change;
        };
        std::vector<TChange> changes;
        const auto probeChange = p.link.OnConfigChange;
        p.link.OnConfigChange = [&](TQuarnMSIClientEx* c, int32_t element, int32_t request, const std::string& pur,
                                    const std::string& sur, const std::string& tur, int32_t change) {
            changes.push_back({element, request, pur, sur, change});
            probeChange(c, element, request, pur, sur, tur, change);
        };
        StartAndRegister(p);
        // The demo's devices (its two gateways and the service device where
        // held calls wait) and the server's own PBX source with its
        // properties; the header the server does not have stays marked.
        EXPECT_EQ(cache.HuntDevices.Count(), 3);
        ASSERT_EQ(cache.SourceHeaders.Count(), 2);
        TSourceHeader* server = cache.SourceHeaders.FindObject("EXT100001");
        ASSERT_NE(server, nullptr);
        EXPECT_FALSE(server->Marked);
        EXPECT_EQ(server->Source_Type.str(), "DVN");
        EXPECT_EQ(server->Properties.Count(), 33);
        EXPECT_TRUE(cache.SourceHeaders.FindObject("SRC999999")->Marked);

        // Sources' threads read the cache while the link changes it: one a
        // header's flags under the header list's lock, one the mappings and
        // properties under their own list's lock only, as a source comparing
        // a record does. The link writes each field under those locks (the
        // thread checker reports any field it writes outside them; the second
        // reader takes no lock the link's other writes take, so nothing else
        // orders them).
        std::vector<TSourceHeader*> headers;
        {
            THeldList held(cache.SourceHeaders);
            for (const auto& entry : cache.SourceHeaders) headers.push_back(entry.Object());
        }
        std::atomic<bool> reading{true};
        std::atomic<size_t> copied{0};
        std::thread flagReader([&] {
            while (reading.load()) {
                {
                    THeldList held(cache.SourceHeaders);
                    for (TSourceHeader* h : headers) copied += h->Source_Active.str().size() + (h->Marked ? 1 : 0);
                }
                std::this_thread::yield();
            }
        });
        std::thread rowReader([&] {
            while (reading.load()) {
                for (TSourceHeader* h : headers) {
                    {
                        THeldList held(h->Mappings);
                        for (const auto& entry : h->Mappings) copied += TSourceMapping(*entry.Object()).Source_Table.str().size();
                    }
                    THeldList held(h->Properties);
                    for (const auto& entry : h->Properties) copied += entry.Object()->Property_Data.str().size();
                }
                std::this_thread::yield();
            }
        });
        struct TStopReading {
            std::atomic<bool>& Reading;
            std::thread& First;
            std::thread& Second;
            ~TStopReading()
            {
                Reading = false;
                First.join();
                Second.join();
            }
        } stopReading{reading, flagReader, rowReader};

        // Changes made on the server come back as record changes: fetched into
        // the cache, then reported with their change type.
        TQuarnMSIClientEx* c = p.Primary();
        const auto changeOf = [&](int32_t element, int32_t change) -> const TChange* {
            for (const TChange& x : changes)
                if (x.Element == element && x.Request == element && x.PUR == "EXT100001" && x.Change == change) return &x;
            return nullptr;
        };
        int32_t id = 0;
        ASSERT_EQ(c->SendRequest(common::TICDRequest::AmendExtSourceDetails, id,
                                 {{"SourceUniqueRef", std::string("EXT100001")},
                                  {"SourceDescription", std::string("Changed on the server")},
                                  {"SourceDataAccess", std::string("R")},
                                  {"SourceActive", std::string("N")},
                                  {"SourceType", std::string("DVN")}}),
                  0);
        ASSERT_TRUE(p.PumpUntil([&] { return changeOf(40, utUpdate) != nullptr; })) << p.Log();
        EXPECT_EQ(server->Source_Description.str(), "Changed on the server");
        EXPECT_EQ(server->Source_Active.str(), "N");
        ASSERT_EQ(c->SendRequest(common::TICDRequest::AmendExtSourceProperty, id,
                                 {{"SourceUniqueRef", std::string("EXT100001")},
                                  {"PropertyName", std::string("Test_Prop")},
                                  {"PropertyData", std::string("value one")}}),
                  0);
        ASSERT_TRUE(p.PumpUntil([&] { return server->Properties.Count() == 34; })) << p.Log();
        TSourceProperty* added = server->Properties.FindObject("EXT100001TEST_PROP");
        ASSERT_NE(added, nullptr);
        EXPECT_EQ(added->Property_Data.str(), "value one");
        EXPECT_TRUE(p.PumpUntil([&] { return changeOf(72, utInsert) != nullptr; }));
        EXPECT_EQ(changeOf(72, utInsert)->SUR, "TEST_PROP");

        // A mapping added, then deleted: marked in the cache and reported at once.
        ASSERT_EQ(c->SendRequest(common::TICDRequest::AmendExtSourceMapping, id,
                                 {{"SourceMappingUniqueRef", std::string()},
                                  {"SourceUniqueRef", std::string("EXT100001")},
                                  {"SourceMappingDescription", std::string("Mail")},
                                  {"SourceTable", std::string("user")},
                                  {"SourceProperty", std::string("mail")},
                                  {"DestinationTable", std::string("contact")},
                                  {"DestinationProperty", std::string("email")},
                                  {"DefaultValue", std::string()},
                                  {"DirectionType", std::string("S")}}),
                  0);
        ASSERT_TRUE(p.PumpUntil([&] { return changeOf(41, utInsert) != nullptr; })) << p.Log();
        const std::string mapping = changeOf(41, utInsert)->SUR;
        TSourceMapping* m = server->Mappings.FindObject(mapping);
        ASSERT_NE(m, nullptr) << mapping;
        EXPECT_EQ(m->Source_Table.str(), "USER");
        EXPECT_EQ(m->Destination_Property.str(), "EMAIL");
        EXPECT_FALSE(m->Marked);
        ASSERT_EQ(c->SendRequest(common::TICDRequest::DeleteExtSourceMapping, id,
                                 {{"SourceMappingUniqueRef", mapping}}),
                  0);
        ASSERT_TRUE(p.PumpUntil([&] { return changeOf(41, utDelete) != nullptr; })) << p.Log();
        EXPECT_EQ(changeOf(41, utDelete)->SUR, mapping);
        EXPECT_TRUE(m->Marked);
        EXPECT_TRUE(p.errors.empty()) << p.errors.front();
        EXPECT_GT(copied.load(), 0u);
    }

    void SynchRecordsEndOnceWithTheirCode()
    {
        TLinkProbe p(Settings());
        // Without a registered link client a record ends at once with 2.
        auto early = NewContactRecord("INTNL");
        p.link.PSynchReq(RequestFor(early.get(), 1));
        ASSERT_EQ(p.synchResponses.size(), 1u);
        EXPECT_EQ(p.synchResponses[0].Code, 2);
        EXPECT_EQ(early->PendActns.Count(), 2);

        StartAndRegister(p);
        // A new contact of two statements goes as one synch record: the
        // header takes the key the server answered with, the number takes it
        // too, both are committed.
        auto created = NewContactRecord("INTNL");
        p.link.PSynchReq(RequestFor(created.get(), 2));
        ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 2; })) << p.Log();
        EXPECT_EQ(p.synchResponses[1].Code, 0) << p.Log();
        EXPECT_EQ(p.synchResponses[1].TransactionNo, 2);
        ASSERT_EQ(created->CommitActns.Count(), 2);
        const auto* header = static_cast<TContactHeaderUpdates*>(created->CommitActns.Items(0));
        const auto* number = static_cast<TContactNumberUpdates*>(created->CommitActns.Items(1));
        EXPECT_EQ(header->Contact_Unique_Ref.str().rfind("CON", 0), 0u) << header->Contact_Unique_Ref.str();
        EXPECT_EQ(number->Contact_Unique_Ref.str(), header->Contact_Unique_Ref.str());
        EXPECT_TRUE(std::any_of(p.traces.begin(), p.traces.end(), [](const std::string& line) {
            return line.rfind("\"SynchRecReq\",\"Statements:2\",", 0) == 0;
        })) << p.Log();

        // One statement goes alone: its row's key comes with the server's
        // record change.
        auto single = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
        single->SynchMode = srmUpdate;
        auto mobile = std::make_unique<TContactNumberUpdates>();
        mobile->UpdateType = utInsert;
        mobile->Contact_Unique_Ref = header->Contact_Unique_Ref.str();
        mobile->Device_Type = "MOBLE";
        mobile->Device_Number = "07700900001";
        mobile->DataSourceType = "LDAP";
        single->PendActns.Add(std::move(mobile));
        p.link.PSynchReq(RequestFor(single.get(), 6));
        ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 3; })) << p.Log();
        EXPECT_EQ(p.synchResponses[2].Code, 0) << p.Log();
        ASSERT_EQ(single->CommitActns.Count(), 1);
        EXPECT_NE(static_cast<TContactNumberUpdates*>(single->CommitActns.Items(0))->Number_Unique_Ref.str(), "\t");

        // Refused by the server (an unknown contact type): 1, and nothing of
        // the record is written, so every statement is on the failure list.
        auto refused = NewContactRecord("BOGUS");
        p.link.PSynchReq(RequestFor(refused.get(), 3));
        ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 4; }));
        EXPECT_EQ(p.synchResponses[3].Code, 1);
        EXPECT_EQ(refused->FailureActns.Count(), 2);
        EXPECT_EQ(refused->PendActns.Count(), 0);

        // A statement without an action ends its record with 1.
        auto idle = std::make_unique<TSynchRecord>(nullptr, srtSourceToDest);
        idle->PendActns.Add(std::make_unique<TContactHeaderUpdates>());
        p.link.PSynchReq(RequestFor(idle.get(), 4));
        ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 5; }));
        EXPECT_EQ(p.synchResponses[4].Code, 1);

        // No answer within the response time-out while still registered: 5.
        StopServer();
        auto unanswered = NewContactRecord("INTNL");
        p.link.PSynchReq(RequestFor(unanswered.get(), 5));
        ASSERT_TRUE(p.PumpUntil([&] { return p.link.PendingTransactions() >= 1 && unanswered->ProcessActns.Count() == 2; }));
        p.clock.AdvanceMs(15000);
        ASSERT_TRUE(p.PumpUntil([&] { return p.synchResponses.size() == 6; }));
        EXPECT_EQ(p.synchResponses[5].Code, 5);
        ASSERT_EQ(::kill(pid_, SIGCONT), 0);
        p.Settle();
        EXPECT_EQ(p.synchResponses.size(), 6u) << "a late answer ends nothing twice";
    }

    uint16_t clientPort_ = 0;
};

}  // namespace dirsync::linktest

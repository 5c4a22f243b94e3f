// The start-up's contact integration, the agents' stored forwards put in
// force on their personal queues, and the no-agents overflow device of the
// ACD queues.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Server/Source/broadcasts/TDeviceBroadcasts.h"
#include "Server/Source/core/startup/tests/StartupTestRig.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDAgentForwarding.h"
#include "Server/Source/model/TICDAgentList.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/routing/TAgentForwardingItem.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRouteDestination.h"
#include "common/protocol/Security.h"

namespace server {
namespace {

using namespace startup_tests;

// Files one property under the key made of its section, its name and an empty third part. The
// record carries section and name too, so key and record have to be given the same values. The
// list takes ownership of the record.
void SetProperty(TICDStaticDetails& details, const std::string& section, const std::string& name,
                 const std::string& data)
{
    auto p = std::make_unique<TEnvironmentProperty>();
    p->Property_Unique = section;
    p->Property_Name = name;
    p->Property_Data = data;
    details.EnvironmentPropertyList->AddOrReplaceObject(EnvironmentPropertyKey(section, name, ""), std::move(p));
}

// An absent property, an empty one, a name in the wrong case and an unknown name all have to end
// at cdbtNative. Of these rows only the exact "SUMMARY" selects another source.
TEST(StartupContactIntegration, TheSourceTypeChoosesWhereCallersAreLookedUp)
{
    struct TCase {
        const char* Stored;  // nullptr: no property
        TContactDatabaseType Expected;
    };
    for (const TCase& c : std::vector<TCase>{{nullptr, cdbtNative},
                                             {"", cdbtNative},
                                             {"SUMMARY", cdbtSummary},
                                             {"person", cdbtNative},  // the names are exact
                                             {"OTHER", cdbtNative}}) {
        // A rig per row keeps the settings and the report of one row out of the next, so the empty
        // report expected below speaks for this row alone.
        TStartupRig rig;
        TICDStaticDetails& details = *rig.Thread->StaticDetails;
        if (c.Stored != nullptr) SetProperty(details, "CONTACTDB", "CONTACT_DB_SOURCE_TYPE", c.Stored);
        // No row expects cdbtPerson, so a row passes only if the step really wrote the setting,
        // also when it falls back to the default.
        rig.Cfg().ContactDBType = cdbtPerson;  // whatever was there before
        // No router has been created in this test, so the step has to work without one.
        rig.Startup->ContactIntegration(*rig.Thread);
        EXPECT_EQ(rig.Cfg().ContactDBType, c.Expected) << (c.Stored ? c.Stored : "(none)");
        // Only the person database is an outside connection.
        EXPECT_TRUE(rig.Thread->Databases->ContactDatabase->Disabled);
        EXPECT_EQ(rig.Thread->Databases->ContactConnection.load(), nullptr);
        EXPECT_TRUE(rig.Codes().empty());
    }
}

// Follows the person source from the stored properties to a working look-up: the properties are
// filed first, ContactIntegration copies them into the ContactDatabase item and opens the
// connection, and PersonLookup then finds a row through it.
TEST(StartupContactIntegration, APersonDatabaseIsFilledFromTheConfigurationAndConnected)
{
    TStartupRig rig;
    TICDStaticDetails& details = *rig.Thread->StaticDetails;
    // The database file lies in the rig's own fresh folder, so the Person table can be created
    // below without meeting one from an earlier run.
    const std::string file = (rig.Folder.Path() / "person.db").string();
    SetProperty(details, "CONTACTDB", "CONTACT_DB_SOURCE_TYPE", "PERSON");
    SetProperty(details, "CONTACTDB", "DRIVER_NAME", common::testing::kSQLiteDriver);
    SetProperty(details, "CONTACTDB", "DATABASE_NAME", file);
    SetProperty(details, "CONTACTDB", "USER_PASSWORD", common::EncodeText("s3cret", common::kPasswordScrambleKey));
    // A data source name would be written into the user's ODBC settings.
    SetProperty(details, "CONTACTDB", "DATA_SOURCE_NAME", "");
    // A property of another section with the same name is not taken.
    SetProperty(details, "OTHERDB", "USER_NAME", "other");
    rig.Startup->CreateRouter(*rig.Thread);  // the choice is made under its routing lock
    rig.Startup->ContactIntegration(*rig.Thread);

    EXPECT_EQ(rig.Cfg().ContactDBType, cdbtPerson);
    const common::TSQLDatabaseItem& item = *rig.Thread->Databases->ContactDatabase;
    EXPECT_FALSE(item.Disabled);
    EXPECT_EQ(item.DatabaseName, file);
    EXPECT_EQ(item.Password, "s3cret");  // stored scrambled, used plain
    // The unset ones take their defaults.
    EXPECT_EQ(item.ServerName, "LOCALHOST");
    // A search that ignored the section would bring "other" from OTHERDB here instead of the
    // default.
    EXPECT_EQ(item.UserName, "sa");
    common::TSQLDatabaseConnectionItem* connection = rig.Thread->Databases->ContactConnection.load();
    // An assertion and not an expectation, because the connection is dereferenced from here on.
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->IsConnected());
    EXPECT_TRUE(rig.Codes().empty());

    // The caller look-up reaches the person table through that connection.
    {
        // The block gives the connection's lock back before PersonLookup runs, which works over
        // the same connection on this same thread.
        std::scoped_lock lock(*connection);
        int32_t code = 0;
        // ExecSQL hands its result back in code, which is checked after each statement, so a
        // failed preparation stops the test here and does not show up later as a failed look-up.
        connection->ExecSQL("CREATE TABLE Person (PERSONKEY TEXT, FIRSTNAME TEXT, LASTNAME TEXT, COMPANY TEXT, "
                            "EXTENSION TEXT, MOBILE TEXT, DDI_NUMBER TEXT)",
                            code, 0, "test");
        ASSERT_EQ(code, 0);
        connection->ExecSQL("INSERT INTO Person VALUES ('P1', 'Ada', 'Byron', 'Engines', '2001', '', '')", code, 0,
                            "test");
        ASSERT_EQ(code, 0);
    }
    std::string key, first, last, company;
    // The row holds "2001" in EXTENSION only, with MOBILE and DDI_NUMBER empty, so that is the
    // column which has to match.
    EXPECT_EQ(rig.Thread->Databases->Lookups.PersonLookup("2001", true, key, first, last, company),
              TLookupOutcome::Found);
    EXPECT_EQ(key + "," + first + "," + last, "P1,Ada,Byron");
}

// A failed connection does not change the chosen source: the type stays cdbtPerson, exactly one
// ERR0024 is reported and the service thread is not told to terminate. DRIVER_NAME is left unset
// on purpose, so that the default driver name is used.
TEST(StartupContactIntegration, AnUnreachablePersonDatabaseIsReportedAndTheStartGoesOn)
{
    TStartupRig rig;
    // The connection values' defaults: a driver this platform lacks (no data
    // source name, which would be written into the user's ODBC settings).
    SetProperty(*rig.Thread->StaticDetails, "CONTACTDB", "CONTACT_DB_SOURCE_TYPE", "PERSON");
    SetProperty(*rig.Thread->StaticDetails, "CONTACTDB", "DATA_SOURCE_NAME", "");
    rig.Startup->ContactIntegration(*rig.Thread);
    EXPECT_EQ(rig.Cfg().ContactDBType, cdbtPerson);
    EXPECT_EQ(rig.Thread->Databases->ContactDatabase->DriverName, "SQL Server");
    EXPECT_EQ(rig.Codes(), std::vector<std::string>{"ERR0024"});
    // Entry refills one static list on each call, so a pointer from it holds only until the next
    // call. That is why each check asks for the entry anew and keeps no pointer.
    ASSERT_NE(rig.Entry("ERR0024"), nullptr);
    EXPECT_EQ(rig.Entry("ERR0024")->Description, "Contact database connection failure.");
    EXPECT_EQ(rig.Entry("ERR0024")->Label1, "Reason");
    EXPECT_FALSE(rig.Entry("ERR0024")->Value1.empty());  // the driver manager's refusal, in words
    EXPECT_FALSE(rig.Thread->Terminated());
}

// An agent with a personal queue and its forwards in list order.
struct TForwardFixture {
    TStartupRig Rig;
    // Borrowed: the agent belongs to the AgentList inside Rig and lives as long as that does.
    TICDAgentDetails* Agent = nullptr;

    // Prepares what the forwards can point at: QUE000001 is an ACD queue and a valid target,
    // QUE000002 a service queue that is refused as one. Everything is filed before Activate
    // creates the router.
    TForwardFixture()
    {
        TICDStaticDetails& details = *Rig.Thread->StaticDetails;
        details.QueueList->AddQueue(Record("QUE000001", "ACDQ", 1));
        details.QueueList->AddQueue(Record("QUE000002", "SRVQ", 1));
        for (const char* ref : {"AGT000001", "AGT000002"}) {
            auto agent = std::make_unique<TICDAgentDetails>();
            agent->Agent_Unique_Ref = ref;
            agent->Login_Type = "AGT";
            agent->Full_Name = std::string("Agent ") + ref;
            // The second has no personal queue: its forwards are not applied.
            agent->Options.Hotdesking_Active_Ind = ref == std::string("AGT000001") ? "Y" : "N";
            details.AgentList->AddAgent(std::move(agent));
        }
        Agent = details.AgentList->FindAgent("AGT000001");
    }

    // Stores one forward for an agent, and has to be called before Activate, which applies what is
    // stored by then. The order of the calls is the order in agent->Forwardings, and that decides
    // which of two competing defaults wins. For a "CLI" forward, data is the caller's number to
    // match.
    TICDAgentForwarding* Forward(TICDAgentDetails* agent, const std::string& ref, const std::string& type,
                                 const std::string& redirection, const std::string& kind,
                                 const std::string& destination, const std::string& data = "")
    {
        auto f = std::make_unique<TICDAgentForwarding>();
        f->Forward_Unique_Ref = ref;
        f->Agent_Unique_Ref = agent->Agent_Unique_Ref.str();
        f->Agent = agent;
        f->Forward_Type = type;
        f->Forward_Redirection_Type = redirection;
        f->Forward_Dest_Type = kind;
        f->Forward_Destination = destination;
        f->Forward_Data = data;
        // Taken before the move below empties f. The AgentForwardingList owns the object, while
        // the agent and the tests only hold this plain pointer.
        TICDAgentForwarding* raw = f.get();
        agent->Forwardings.push_back(raw);
        Rig.Thread->StaticDetails->AgentForwardingList->AddForwarding(std::move(f));
        return raw;
    }

    // The order matters: the router must exist, and its routing thread must have logged on to the
    // fake driver, before the configuration is put in force. The wait ends after 60 seconds at the
    // latest and does not fail the test by itself.
    void Activate()
    {
        Rig.Startup->CreateRouter(*Rig.Thread);
        Rig.WaitForLogin();
        Rig.Startup->ActivateRouterConfiguration(*Rig.Thread);
    }
};

TEST(StartupAgentForwards, StoredForwardsTakeEffectOnThePersonalQueue)
{
    TForwardFixture f;
    // Both defaults are for the same condition, FWDNL, but have different destinations, so the
    // checks can tell which one was taken.
    TICDAgentForwarding* first = f.Forward(f.Agent, "FWD000001", "DEF", "FWDNL", "RQUE", "QUE000001");
    TICDAgentForwarding* second = f.Forward(f.Agent, "FWD000002", "DEF", "FWDNL", "RDEV", "0123456789");
    TICDAgentForwarding* cli = f.Forward(f.Agent, "FWD000003", "CLI", "FWDIM", "RDEV", "0123456789", "+44 (20) 7");
    // "RNONE" needs no destination, so the empty one is accepted here. An "RDEV" forward with an
    // empty destination is refused with WRN0010 in the next test.
    TICDAgentForwarding* busy = f.Forward(f.Agent, "FWD000004", "CLI", "FWDBY", "RNONE", "", "555");
    f.Activate();

    // The personal queue is looked at only after Activate, since the fixture itself never sets it.
    auto* queue = dynamic_cast<TAgentQueue*>(f.Agent->PersonalQueue);
    ASSERT_NE(queue, nullptr);
    // The first default for a condition is in force; the second is left
    // without effect and without a report.
    ASSERT_NE(queue->ForwardNoAgent.DefaultItem, nullptr);
    EXPECT_EQ(queue->ForwardNoAgent.DefaultItem->Forwarding, first);
    // The stored reference has been resolved to the router's own queue object, so pointers are
    // compared and not names.
    EXPECT_EQ(queue->ForwardNoAgent.DefaultItem->Destination.Queue,
              f.Rig.Startup->Router()->QueueList().FindQueue("QUE000001"));
    // ActiveEntry stays null for a forward that is not in force; for one that is, such as busy
    // below, it is set.
    EXPECT_EQ(second->ActiveEntry, nullptr);
    // A caller number forward matches the number's digits alone.
    ASSERT_EQ(queue->ForwardImmediate.Count(), 1u);
    EXPECT_EQ(queue->ForwardImmediate.Item(0)->Forwarding, cli);
    EXPECT_EQ(queue->ForwardImmediate.Item(0)->CLI, "44207");
    EXPECT_NE(queue->ForwardImmediate.FindDestination("44207"), nullptr);
    EXPECT_NE(busy->ActiveEntry, nullptr);
    EXPECT_TRUE(f.Rig.Codes().empty());
}

// Each row has one thing wrong with it: an unknown redirection, an unknown type, a service queue,
// an agent without a personal queue, or no destination. The report is expected in the order in
// which the forwards were added.
TEST(StartupAgentForwards, RefusedForwardsAreReportedWithTheirTexts)
{
    TForwardFixture f;
    struct TCase {
        const char* Type;
        const char* Redirection;
        const char* Kind;
        const char* Destination;
        const char* Code;
        // Compared with Label2, Value2, Label3 and Value3 of the entry. When the type or the
        // redirection is itself the unknown code, the report names only the other one, so the last
        // pair is empty.
        std::vector<std::string> Pairs;  // labels and values after "Agent"
    };
    const std::vector<TCase> cases{
        {"DEF", "FWDXX", "RQUE", "QUE000001", "ERR0052", {"Forwarding Type", "Default", "", ""}},
        {"ALL", "FWDBY", "RQUE", "QUE000001", "ERR0053", {"Forwarding Redirection Type", "Forward Busy", "", ""}},
        {"CLI", "FWDNA", "RQUE", "QUE000002", "ERR0050",  // a service queue
         {"Forwarding Type", "CLI exact match", "Forwarding Redirection Type", "Forward No Answer"}},
        {"DEF", "FWDIM", "RAGT", "AGT000002", "ERR0051",  // an agent without a personal queue
         {"Forwarding Type", "Default", "Forwarding Redirection Type", "Forward Immediate"}},
        {"DEF", "FWDNL", "RDEV", "", "WRN0010",
         {"Forwarding Type", "Default", "Forwarding Redirection Type", "Forward No Login"}},
    };
    // The references run from FWD000001 to FWD000005. The number is appended as a single digit and
    // FWD000009 is used below, so the table has room for eight rows. The data "1" gives the "CLI"
    // row a caller number.
    int n = 0;
    for (const TCase& c : cases)
        f.Forward(f.Agent, "FWD00000" + std::to_string(++n), c.Type, c.Redirection, c.Kind, c.Destination, "1");
    // The agent without a personal queue: nothing applied, nothing reported.
    f.Forward(f.Rig.Thread->StaticDetails->AgentList->FindAgent("AGT000002"), "FWD000009", "DEF", "FWDXX", "RDEV",
              "");
    f.Activate();

    // Reads the whole report, without the WRN0012 filter of Codes, so one entry per case also
    // proves that the second agent's forward added none.
    const std::vector<TICDEventLogEntry> entries = f.Rig.Thread->ReportEntries();
    // Has to stop the test on a mismatch, because the loop below indexes entries by the number of
    // cases.
    ASSERT_EQ(entries.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const TICDEventLogEntry& e = entries[i];
        EXPECT_EQ(e.Code, cases[i].Code);
        EXPECT_EQ(e.Label1, "Agent");
        // This is the Full_Name the fixture gave the agent; the bare reference would be
        // "AGT000001".
        EXPECT_EQ(e.Value1, "Agent AGT000001");
        EXPECT_EQ((std::vector<std::string>{e.Label2, e.Value2, e.Label3, e.Value3}), cases[i].Pairs) << e.Code;
    }
    EXPECT_EQ(f.Rig.Entry("ERR0052")->Description, "Invalid agent forwarding redirection type identifier.");
    EXPECT_EQ(f.Rig.Entry("WRN0010")->Description, "No agent forwarding destination specified.");
    auto* queue = dynamic_cast<TAgentQueue*>(f.Agent->PersonalQueue);
    // The personal queue is there even though each of its forwards was refused.
    ASSERT_NE(queue, nullptr);
    for (TICDAgentForwarding* forward : f.Agent->Forwardings) EXPECT_EQ(forward->ActiveEntry, nullptr);
}

// Runs four queues through each setting: an ACD queue without an overflow, one with its own, a
// "CNSLQ" queue and an ACD queue that is not in service. Only the first takes the configured
// device or causes a report.
TEST(StartupNoAgentsOverflow, TheConfiguredDeviceServesACDQueuesWithoutTheirOwn)
{
    struct TCase {
        const char* Device;
        std::vector<std::string> Codes;
        TRouteDestinationType Kind;  // of the queue without its own overflow
    };
    // An empty setting means no device and is not reported. "+ ( )" is not empty but holds no
    // digit, so it gives ERR0007; both leave the queue with rdtNone.
    for (const TCase& c : std::vector<TCase>{{"", {}, rdtNone},
                                             {"0123456789", {}, rdtDevice},
                                             {"2999", {"WRN0006"}, rdtDevice},  // kept, unknown to the CT link
                                             {"+ ( )", {"ERR0007"}, rdtNone}}) {
        TStartupRig rig;
        rig.Cfg().NoAgentsOverflowDevice = c.Device;
        TICDStaticDetails& details = *rig.Thread->StaticDetails;
        details.QueueList->AddQueue(Record("QUE000001", "ACDQ", 1));
        auto own = Record("QUE000002", "ACDQ", 1);
        // The queue's own overflow points at QUE000001, so it can be told from the configured
        // device by its kind, rdtQueue, as well as by its target.
        auto overflow = std::make_unique<TICDQueueOverflow>();
        overflow->Overflow_Type = "OFNQA";
        overflow->Overflow_Destination_Type = "RQUE";
        overflow->Overflow_Destination = "QUE000001";
        own->Overflows.push_back(std::move(overflow));
        details.QueueList->AddQueue(std::move(own));
        details.QueueList->AddQueue(Record("QUE000003", "CNSLQ", 1));
        details.QueueList->AddQueue(Record("QUE000004", "ACDQ", 1, "N"));
        rig.Startup->CreateRouter(*rig.Thread);
        rig.WaitForLogin();
        rig.Startup->ActivateRouterConfiguration(*rig.Thread);

        TQueueList& queues = rig.Startup->Router()->QueueList();
        auto* plain = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000001"));
        auto* withOwn = dynamic_cast<TICDQueue*>(queues.FindQueue("QUE000002"));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(withOwn, nullptr);
        EXPECT_EQ(plain->NoAgentDestination.Kind, c.Kind) << c.Device;
        // Only a device destination has a text to compare; the rdtNone rows stop at the kind.
        if (c.Kind == rdtDevice) {
            EXPECT_EQ(plain->NoAgentDestination.DestinationText(), c.Device);
        }
        // A queue's own overflow is never replaced.
        EXPECT_EQ(withOwn->NoAgentDestination.Kind, rdtQueue);
        EXPECT_EQ(withOwn->NoAgentDestination.Queue, plain);
        // At most one code is expected per row, so the other three queues must not repeat the
        // report made for QUE000001.
        EXPECT_EQ(rig.Codes(), c.Codes) << c.Device;
        // Entry gives null in the rows without this code, so the texts are checked only where it
        // occurs; the comparison of the codes above makes sure that it does occur there.
        if (const TICDEventLogEntry* e = rig.Entry("WRN0006")) {
            EXPECT_EQ(e->Description, "Unable to find no agents overflow device identifier.");
            EXPECT_EQ(e->Value1, "Name QUE000001");
            EXPECT_EQ(e->Label2, "Overflow Device");
            EXPECT_EQ(e->Value2, "2999");
        }
        if (const TICDEventLogEntry* e = rig.Entry("ERR0007")) {
            EXPECT_EQ(e->Description, "Invalid no agents overflow redirection.");
        }
    }
}

}  // namespace
}  // namespace server

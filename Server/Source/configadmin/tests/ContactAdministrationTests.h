// The directory group and contact requests over loopback, on SQLite
// (tests/) and PostgreSQL (postgres/tests/): busy-lamp counts against the
// stored rows, each handler's checks, the source rules, the community write
// check and the notice's recipients, and the in-memory views.
#pragma once

#include <map>

#include <gtest/gtest.h>

// The shared header holds its own cases beside its fixture, and its own
// files run them: here they compile as bodies nobody registers, so that the
// fixture can be shared without defining those cases twice in one binary.
#pragma push_macro("TEST_P")
#undef TEST_P
// Each borrowed case becomes a class with an inline body, so the header can be included without a
// duplicate definition at link time, and no registration call is made for it. The macro pair
// around the include matters: pop_macro brings back the real TEST_P, and without it the cases
// further down would compile in the same silent way and would not run.
#define TEST_P(fixture, name)                                    \
    class fixture##_##name##_Shared : public fixture {           \
        void TestBody() override;                                \
    };                                                           \
    inline void fixture##_##name##_Shared::TestBody()
#include "Server/Source/configadmin/tests/ConfigAdministrationTests.h"
#pragma pop_macro("TEST_P")
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TDeviceBroadcastList.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TMailboxAddressObject.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/ICDErrorCodes.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/DoubleMetaphone.h"

namespace server::testing {

// Extends the configuration fixture with directory groups, contacts, numbers and one external
// source, held both as database rows and in the in-memory lists. Tests send binary requests with
// Ask() and compare three things: the answer lines, the stored rows read through One() or Rows(),
// and the in-memory state read through Counts() or Extension(). Rows written with Exec() go past
// the handlers, so a test that adds some must also bring the in-memory side into step where it
// matters.
class TContactAdministrationTest : public TConfigAdministrationTest {
protected:
    void SetUp() override
    {
        TConfigAdministrationTest::SetUp();
        // A fatal assertion inside the base SetUp returns from that function alone. Without this
        // check the lines below would go on to use lists and connections that were not set up.
        if (HasFatalFailure()) return;
        Admin.Realtime = &Realtime;
        Admin.Router = Routing.Env.get();
        // Setting MonitorInd is part of what the tests rely on: a device taken on here counts as
        // monitored for later requests, so the same number is not asked for twice. Monitored keeps
        // the order of the calls and is compared as a whole list.
        Admin.Seams.MonitorDevice = [this](TDeviceQueueItem* device) {
            Monitored.push_back(device->Number());
            device->MonitorInd = true;  // the router took it on
        };
        // Each call becomes one text line. Device 2003 joining group DGP000002 with type 3 reads
        // "3+DGP000002:2003", and a call for a whole group has an empty device, as in "2+"
        // followed by the group and a bare colon. std::to_string turns the uint8_t into its
        // number, where streaming it would give a character.
        Admin.Seams.PostPageGroupRequest = [this](uint8_t type, bool add, const std::string& group,
                                                  const std::string& device) {
            Pages.push_back(std::to_string(type) + (add ? "+" : "-") + group + ":" + device);
            // Stands for the configuration database going down between the
            // checks and the write.
            if (BreakOnRelease && !add) D.Db->StaticConnection.load()->Disconnect();
        };
        Admin.Seams.PostDeviceFeatureInformation = [this](TICDClientConn*, TDeviceQueueItem* device) {
            Posted.push_back(device->Number());
        };
        // The limited community reads and writes group 1, reads group 3.
        for (auto [item, group, write] : {std::tuple{"CIT000010", "DGP000001", 'Y'}, {"CIT000011", "DGP000003", 'N'}}) {
            // The same permission is built twice, as an object for the handlers' checks and as a
            // table row. Both must agree. Group 2 is left out on purpose of the data: no item
            // names it, so a limited client can neither read nor write it, and the recipient test
            // depends on that.
            auto entry = std::make_unique<TCommunityItem>();
            entry->Community_Item_Unique = item;
            entry->Community_Unique = "COM000001";
            entry->Element_Type = "DGP";
            entry->Instance_Unique = group;
            entry->Permission_Read = 'Y';
            entry->Permission_Write = write;
            // The community's own list takes the plain pointer first, because the next line moves
            // ownership of the object into CommunityItemList and leaves entry null. With the two
            // lines exchanged, the community would be given a null pointer.
            Config.CommunityDetailList->FindCommunity("COM000001")->Items.AddCommunityItem(entry.get());
            Config.CommunityItemList->AddCommunityItem(std::move(entry));
            Exec(std::string("insert into Community_Items (Community_Item_Unique,Community_Unique,Element_Type,"
                             "Permission_Read,Permission_Write,Instance_Unique) values ('") +
                 item + "','COM000001','DGP','Y','" + write + "','" + group + "')");
        }
        Exec("insert into Directory_Groups values ('DGP000001','Lamps','','BLF','')");
        Exec("insert into Directory_Groups values ('DGP000002','Pagers','','PAGE','')");
        Exec("insert into Directory_Groups values ('DGP000003','Other','','BLF','')");
        // Contact 1: internal, "INTNL" 2001 and a home number, busy-lamp in
        // groups 1 and 2. Contact 2: internal, 2002, busy-lamp in group 1.
        // Contact 3: internal without numbers; contact 4 external; contact 5
        // internal without numbers, busy-lamp in group 3.
        Contact("CON000001", "INTNL");
        // Contact 2 stands only in group 1, which the limited community may write, so it serves as
        // the contact a limited client can change. Contact 5 stands only in group 3, which that
        // community may just read, and serves as the one it cannot.
        Contact("CON000002", "INTNL");
        Contact("CON000003", "INTNL");
        Contact("CON000004", "EXTNL");
        Contact("CON000005", "INTNL");
        Number("CNN000001", "CON000001", "INTNL", "2001");
        Number("CNN000002", "CON000001", "HOME", "0123456");
        Number("CNN000003", "CON000002", "INTNL", "2002");
        // The fourth argument is the busy-lamp flag. With these rows contact 1 gives 2001 two
        // references, one for each of its groups, and contact 2 gives 2002 one. Contact 5 has the
        // flag but no number, so it adds nothing until a number is given to it.
        Member("DGN000001", "DGP000001", "CON000001", "Y");
        Member("DGN000002", "DGP000002", "CON000001", "Y");
        Member("DGN000003", "DGP000001", "CON000002", "Y");
        Member("DGN000005", "DGP000003", "CON000005", "Y");
        // The router monitors 2002 already.
        Routing.Device("2002")->MonitorInd = true;
        {
            // The rows above were inserted by SQL, so the list knows nothing of them yet. Loading
            // it from the database gives the starting state {2001: 2, 2002: 1} that later requests
            // raise and lower. The list is shared, so it is locked around the load as it is in
            // every other use here.
            TDeviceBroadcastList& list = *Realtime.DeviceBroadcasts;
            list.Lock();
            EXPECT_TRUE(D.Db->Lookups.LoadBLFDevices(&list));
            list.Unlock();
        }
        // The directory is filled by hand for the same reason as the busy-lamp list. Contacts 1
        // and 2 are the ones with an "INTNL" number, which is the kind that gives a contact its
        // directory entry.
        Config.ExtensionDirectory->SetContactExtension("CON000001", "2001");
        Config.ExtensionDirectory->SetContactExtension("CON000002", "2002");
        // The sizes are limits that the item requests are checked against. "Title" with size 5 is
        // the one used for the boundary: five characters are stored, six are refused.
        Property("CPN000003", "First name", 10);
        Property("CPN000005", "Last name", 10);
        Property("CPN000008", "Mailbox", 60);
        Property("CPN000099", "Title", 5);
        auto source = std::make_unique<TExtSourceHeader>();
        // The source is active and maps a single field, the notes of a contact. A console may
        // therefore change the other fields of a contact from this source, such as a mobile
        // number, but is refused with code 7 when it changes the notes. Tests alter this object
        // later to reach the other branches.
        source->Source_Unique_Ref = "SRC000001";
        source->Source_Active = "Y";
        source->Source_Data_Access = "W";
        Mapping = std::make_unique<TExtSourceMapping>();
        Mapping->Source_Mapping_Unique_Ref = "MAP000001";
        Mapping->Destination_Property = "notes";
        Mapping->Direction_Type = "R";
        source->Mappings.AddMapping(Mapping.get());
        // The plain pointer is taken before the move on the next line, which hands the object to
        // the list. From then on it is valid as long as the list keeps the source.
        Source = source.get();
        Config.ExtSourceHeaderList->AddSourceHeader(std::move(source));
        // Drops what the set-up itself traced, so that a trace line found by a test comes from one
        // of its own requests.
        Traces.clear();
    }

    // Runs one statement on the configuration database and expects result 0. A failure prints the
    // statement and lets the test go on, so one wrong insert may show up again as later
    // mismatches.
    void Exec(const std::string& sql) { EXPECT_EQ(D.Static(sql), 0) << sql; }
    // Inserts a contact header directly. No check runs, no notice is sent and no in-memory view
    // follows, which is what allows a contact with an unknown source to be set up. The type is the
    // stored text, "INTNL" or "EXTNL", where a request carries the numbers 1 and 2.
    void Contact(const char* ref, const char* type, const char* source = "", const char* id = "")
    {
        Exec(std::string("insert into Contact_Header (Contact_Unique_Ref,Contact_Type,User_Unique_Ref,"
                         "Source_Unique_Ref,Source_Unique_ID,Contact_Category,Rule_Unique_Ref) values ('") +
             ref + "','" + type + "','','" + source + "','" + id + "','','')");
    }
    // Inserts a number directly, with the stored name of its type. The busy-lamp list and the
    // extension directory do not hear of it: a test that gives a number to a contact with a
    // busy-lamp row must add the references itself before it compares Counts() with Rows().
    void Number(const char* ref, const char* contact, const char* type, const char* digits)
    {
        Exec(std::string("insert into Contact_Numbers (Number_Unique_Ref,Contact_Unique_Ref,Device_Type,"
                         "Device_Number,DataSourceType) values ('") +
             ref + "','" + contact + "','" + type + "','" + digits + "','')");
    }
    void Member(const char* ref, const char* group, const char* contact, const char* blf)
    {
        Exec(std::string("insert into Directory_Group_Numbers (Directory_Group_Number_Ref,Directory_Group_Unique_Ref,"
                         "Contact_Unique_Ref,BLF) values ('") +
             ref + "','" + group + "','" + contact + "','" + blf + "')");
    }
    // Adds the property to the in-memory list and writes no row of Contact_Properties. A test that
    // needs the table as well inserts those rows with the same references.
    void Property(const char* ref, const char* name, int32_t size)
    {
        auto p = std::make_unique<TContactProperty>();
        p->Contact_Property_Ref = ref;
        p->Property_Name = name;
        p->Property_Size = size;
        Config.ContactPropertyList->AddOrReplaceObject(ref, std::move(p));
    }

    // Device -> references held / busy-lamp rows stored.
    std::map<std::string, int> Counts()
    {
        // Reads the references under the list's lock. The result is compared as a whole map, so a
        // device left in the list with a count of 0 would also fail the comparison: Rows() has no
        // entry for a device without rows. Equality therefore demands that a device leaves the
        // list with its last reference.
        std::map<std::string, int> out;
        TDeviceBroadcastList& list = *Realtime.DeviceBroadcasts;
        list.Lock();
        for (int i = 0; i < list.Count(); ++i) out[list.Items(i)->DeviceName.str()] = list.Items(i)->RefCount;
        list.Unlock();
        return out;
    }
    // Works out from the tables what the busy-lamp list should hold. The join gives one line for
    // each pair of a flagged group entry and an "INTNL" number of an internal contact, so contact
    // 1 with number 2001 in two groups counts 2. The group's type plays no part, so entries of
    // page groups count too, while other kinds of number and external contacts do not.
    std::map<std::string, int> Rows()
    {
        std::map<std::string, int> out;
        for (const std::string& number : D.StaticRows(
                 "select N.Device_Number from Directory_Group_Numbers G inner join Contact_Header H on "
                 "G.Contact_Unique_Ref = H.Contact_Unique_Ref inner join Contact_Numbers N on N.Contact_Unique_Ref = "
                 "H.Contact_Unique_Ref inner join Directory_Groups D on D.Directory_Group_Unique_Ref = "
                 "G.Directory_Group_Unique_Ref where G.BLF = 'Y' and N.Device_Type = 'INTNL' and "
                 "H.Contact_Type = 'INTNL'"))
            if (!number.empty()) ++out[number];
        return out;
    }
    std::string Extension(const char* contact)
    {
        TExtensionDirectoryNode* node = Config.ExtensionDirectory->FindByContact(contact, true);
        return node ? node->Extension : "<none>";
    }
    std::string One(const std::string& sql)
    {
        const V rows = D.StaticRows(sql);
        return rows.empty() ? "<none>" : rows.front();
    }
    // Moves the requester's agent to the permission group with limited rights. The connection
    // stays as it is and the change counts from the next request on, so one test can switch
    // between the two rights as often as it likes. The setting remains until Full() is called.
    void Limited() { Agent("AGT000002")->Permission_Unique = "PRM000001"; }
    void Full() { Agent("AGT000002")->Permission_Unique = "PRM000002"; }

    // Builds the request that creates or changes a directory group. In this and the other builders
    // an empty ref asks for a new row and a filled one names the row to change. The numbers given
    // to PutText are byte offsets within a record of the size passed to Header().
    static std::string GroupRecord(int32_t invoke, const std::string& ref, const std::string& name,
                                   const std::string& type)
    {
        std::string r = Header(109, invoke, 116);
        PutText(r, 8, ref);
        PutText(r, 18, name);
        PutText(r, 100, type);
        return r;
    }
    // Builds a deletion, whose only content is the key of the row. The record type selects what is
    // deleted: 55 a contact, 57 a number, 59 information, 110 a group, 112 a group entry, 114 an
    // allocation and 173 an item. Callers pass 28 as the size for type 173, the others use the
    // default.
    static std::string RefRecord(uint16_t type, int32_t invoke, const std::string& ref, size_t size = 20)
    {
        std::string r = Header(type, invoke, size);
        PutText(r, 8, ref);
        return r;
    }
    // The busy-lamp flag is a single byte at offset 28, straight after the ten bytes of the group,
    // which puts the contact at the odd offset 29. The flag is sent as given, so a test can send a
    // lower-case 'y' and see it refused.
    static std::string MemberRecord(int32_t invoke, const std::string& ref, const std::string& group, char blf,
                                    const std::string& contact)
    {
        std::string r = Header(111, invoke, 40);
        PutText(r, 8, ref);
        PutText(r, 18, group);
        r[28] = blf;
        PutText(r, 29, contact);
        return r;
    }
    // The type decides what the allocated key refers to: with "CNSLA" it is looked up as an agent,
    // with "CLIE" as a filter item. The type field runs from offset 28 to 33, so the key after it
    // starts at 34.
    static std::string AllocationRecord(int32_t invoke, const std::string& ref, const std::string& group,
                                        const std::string& type, const std::string& allocated)
    {
        std::string r = Header(113, invoke, 44);
        PutText(r, 8, ref);
        PutText(r, 18, group);
        PutText(r, 28, type);
        PutText(r, 34, allocated);
        return r;
    }
    // Here type is the number a request carries: 1 for an internal contact, 2 for an external one.
    // Source and id name the external source and the contact's key in it; left empty, the contact
    // belongs to no source.
    static std::string ContactRecord(int32_t invoke, const std::string& ref, int32_t type,
                                     const std::string& source = "", const std::string& id = "")
    {
        std::string r = Header(54, invoke, 316);
        PutText(r, 8, ref);
        common::PutUInt32(r, 20, static_cast<uint32_t>(type));
        PutText(r, 34, source);
        PutText(r, 44, id);
        return r;
    }
    // The number's type travels as an integer and is stored as a name: 1 is "INTNL", 2 "HOME", 3
    // "MOBLE" and 8 "INTN2", while 12 is out of range. Just type 1 takes part in the busy lamps
    // and the extension directory, so the choice between 1 and 8 matters for what a test can
    // expect.
    static std::string NumberRecord(int32_t invoke, const std::string& ref, const std::string& contact, int32_t type,
                                    const std::string& digits)
    {
        std::string r = Header(56, invoke, 80);
        PutText(r, 8, ref);
        PutText(r, 18, contact);
        common::PutUInt32(r, 28, static_cast<uint32_t>(type));
        PutText(r, 32, digits);
        return r;
    }
    // The absent message starts at offset 28 and the notes at 4029, so the two long texts are sent
    // together. A request that means to change one must repeat the other as stored, or it changes
    // that as well. The source rule is judged on such a difference.
    static std::string InfoRecord(int32_t invoke, const std::string& ref, const std::string& contact,
                                  const std::string& absent, const std::string& notes)
    {
        std::string r = Header(58, invoke, 8032);
        PutText(r, 8, ref);
        PutText(r, 18, contact);
        PutText(r, 28, absent);
        PutText(r, 4029, notes);
        return r;
    }
    static std::string ItemRecord(int32_t invoke, const std::string& ref, const std::string& contact,
                                  const std::string& property, const std::string& data)
    {
        std::string r = Header(172, invoke, 300);
        PutText(r, 8, ref);
        PutText(r, 18, contact);
        PutText(r, 28, property);
        PutText(r, 38, data);
        return r;
    }
    // A new key of a kind as the seeded counters give it.
    static std::string Key(int kind, int n = 0) { return TServerDatabases::Prefix(kind) + std::to_string(100001 + n); }

    TICDRealtimeDetails Realtime;
    TRoutingFixture Routing;
    std::unique_ptr<TExtSourceMapping> Mapping;  // the source refers to it
    // Points into the source list's own object, so that tests can make the source inactive or
    // attach rules to it. It does not own the object.
    TExtSourceHeader* Source = nullptr;
    // While true, the next release sent to a page group cuts the connection to the configuration
    // database. It works only for a contact with a busy-lamp entry in a page group, because the
    // cut is made inside that seam. The test must connect again before it reads any row.
    bool BreakOnRelease = false;
    // What the three seams were asked, in the order of the calls. The lists grow over the whole
    // test, so an exact comparison at its end also proves that nothing was asked more often than
    // listed.
    V Monitored, Pages, Posted;
};

}  // namespace server::testing

namespace server::testing {

// Busy-lamp references against the stored rows after each request of a
// sequence, failed ones included.
TEST_P(TContactAdministrationTest, BusyLampCountsFollowTheRows)
{
    struct TStep {
        const char* Name;
        std::string Record;
        // The expected lines in order. "33:" with a key confirms the request and "2:" with a code
        // refuses it. "233:" is the change notice: the kind of record, then 1 for new, 2 for
        // changed or 3 for deleted, then the key and a second value. "233:15/2/CNN000002/2" says
        // that number CNN000002, of type 2, was changed.
        V Answer;
        bool Break = false;  // the configuration database goes down before the write
    };
    // The steps build on one another. From {2001: 2, 2002: 1} the entries of contact 3 bring 2003
    // to 2, the changed extension turns 2001 into 2011 with 2, and 2002 keeps 1 through its move
    // into group 3. Deleting group 2 takes one from both 2003 and 2011, and deleting contact 1
    // removes 2011. The end is {2002: 1, 2003: 1}. The refused write must come before group 2 is
    // deleted, since it needs the page group's release to cut the connection.
    const TStep steps[] = {
        {"a home number changed", NumberRecord(1, "CNN000002", "CON000001", 2, "0999"),
         {"33:CNN000002", "233:15/2/CNN000002/2"}},
        {"a new internal number for a contact in a group", NumberRecord(2, "", "CON000003", 1, "2003"),
         {"33:" + Key(10), "233:15/1/" + Key(10) + "/1"}},
        {"its entry made busy-lamp", MemberRecord(3, "", "DGP000001", 'Y', "CON000003"),
         {"33:" + Key(13), "233:19/1/" + Key(13) + "/DGP000001"}},
        {"a second entry of the same contact in the page group", MemberRecord(4, "", "DGP000002", 'Y', "CON000003"),
         {"33:" + Key(13, 1), "233:19/1/" + Key(13, 1) + "/DGP000002"}},
        {"an extension changed", NumberRecord(5, "CNN000001", "CON000001", 1, "2011"),
         {"33:CNN000001", "233:15/2/CNN000001/1"}},
        {"an internal number moved to another contact", NumberRecord(6, "CNN000003", "CON000005", 1, "2002"),
         {"33:CNN000003", "233:15/2/CNN000003/1"}},
        {"a write refused with the database down", RefRecord(57, 7, "CNN000001"), {"2:15"}, true},
        {"a group deleted", RefRecord(110, 8, "DGP000002"), {"33:DGP000002", "233:18/3/DGP000002/"}},
        {"a contact deleted", RefRecord(55, 9, "CON000001"), {"33:CON000001", "233:14/3/CON000001/"}},
        {"a number entry deleted", RefRecord(112, 10, "DGN000003"), {"33:DGN000003", "233:19/3/DGN000003/DGP000001"}},
    };
    // Shows that the seeded list and rows agree before the first request, so that a later
    // difference belongs to the step named in the trace.
    EXPECT_EQ(Counts(), Rows());
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        BreakOnRelease = step.Break;
        EXPECT_EQ(Ask(step.Record), step.Answer);
        // The step has cut the connection, and both Rows() below and the following steps need it.
        // The assertion ends the test if it cannot be restored, as each later step would fail for
        // that reason alone.
        if (step.Break) ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
        BreakOnRelease = false;
        // After the refused step this is the check that matters most: the references were released
        // before the write was tried, so they must have been taken again for the counts to match
        // the unchanged rows.
        EXPECT_EQ(Counts(), Rows());
    }
    // The group's delete handed its contacts over row by row.
    for (const char* line : {"\"ICDDeleteDirGroup\",\"DGU:DGP000002\"",
                             "\"ICDDeleteDirGroup\",\"DGU:DGP000002\",\"CUR:CON000003\""})
        EXPECT_NE(std::find(Traces.begin(), Traces.end(), line), Traces.end()) << line;
    // Asked once for each device the router did not monitor; the monitored
    // one was posted to the requester when its contact's rows came back.
    EXPECT_EQ(Monitored, (V{"2003", "2011"}));
    EXPECT_EQ(Posted, (V{"2003", "2011", "2002"}));
    // The page group heard of each device joining and leaving it.
    for (const char* page : {"3+DGP000002:2003", "3-DGP000002:2003", "3-DGP000002:2011"})
        EXPECT_NE(std::find(Pages.begin(), Pages.end(), page), Pages.end()) << page;
}

// A failure inside a busy-lamp operation, a directory group number request
// or a contact request reports the step it reached in the error file.
TEST_P(TContactAdministrationTest, HandlerFailuresReportTheStepReached)
{
    // Looks for a whole line, equal to the last character. Error lines that go on after "host,"
    // cannot be found this way and are checked by their beginning instead.
    const auto has = [](const V& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    // The page service is down when contact 1 leaves the page group.
    Admin.Seams.PostPageGroupRequest = [](uint8_t, bool, const std::string&, const std::string&) {
        throw std::runtime_error("page down");
    };
    // The page service failing does not refuse the request: the entry is deleted, confirmed and
    // announced as usual, and the failure shows in the error file and the trace alone. The step
    // 10800 appears there twice, as the sub-code and at the end of the line.
    EXPECT_EQ(Ask(RefRecord(112, 1, "DGN000002")), (V{"33:DGN000002", "233:19/3/DGN000002/DGP000002"}));
    EXPECT_TRUE(has(RunErrors, "2091/10800/page down/10800"));
    EXPECT_TRUE(has(Traces, "\"ICDDeleteContactNumber\",\"Exception\",\"page down-10800\""));

    // Posting the state of the contact's monitored device fails after its
    // busy-lamp rows came back.
    Admin.Seams.PostDeviceFeatureInformation = [](TICDClientConn*, TDeviceQueueItem*) {
        throw std::runtime_error("posting down");
    };
    // Empties the list, so that the size checked after the request is the number of errors from
    // this request and the index 0 is its own line.
    RunErrors.clear();
    // The entry is sent unchanged, yet its references are released and taken again, which leads to
    // the posting for device 2002, monitored since the set-up. Unlike the page failure, this
    // exception reaches the handler and the answer becomes "2:0".
    EXPECT_EQ(Ask(MemberRecord(2, "DGN000003", "DGP000001", 'Y', "CON000002")), (V{"2:0"}));
    ASSERT_EQ(RunErrors.size(), 1u);
    // The handlers' own error-file code is these four characters.
    EXPECT_EQ(RunErrors[0].rfind(std::string("1???") + "/12220/posting down/host,", 0), 0u) << RunErrors[0];
    EXPECT_TRUE(has(Traces, "\"AmendDirGroupNumber\",\"Exception\",\"posting down-12220\""));

    // The contact requests: the header requests trace the step as a field
    // of its own (the deletion's line opens its event word twice), the
    // others join it to the message; each writes it as the sub-code.
    RunErrors.clear();
    // The number is stored with the digits it had already. That is enough to bring the busy-lamp
    // rows back and so to reach the failing posting, this time from the number request, with step
    // 11400.
    EXPECT_EQ(Ask(NumberRecord(3, "CNN000003", "CON000002", 1, "2002")), (V{"2:0"}));
    ASSERT_EQ(RunErrors.size(), 1u);
    EXPECT_EQ(RunErrors[0].rfind("1089/11400/posting down/host,", 0), 0u) << RunErrors[0];
    EXPECT_TRUE(has(Traces, "\"AmendContactNumber\",\"Exception\",\"posting down-11400\""));
    Admin.Seams.ContactsChanged = [] { throw std::runtime_error("notice down"); };
    RunErrors.clear();
    // The confirmation has gone out before ContactsChanged is called, and the notice would follow
    // it. The exception falls between the two, so the client sees "33:" without a "233:" line, for
    // the change as well as for the deletion.
    EXPECT_EQ(Ask(ContactRecord(4, "CON000004", 2)), (V{"33:CON000004"}));
    EXPECT_EQ(Ask(RefRecord(55, 5, "CON000004")), (V{"33:CON000004"}));
    ASSERT_EQ(RunErrors.size(), 2u);
    EXPECT_EQ(RunErrors[0].rfind("1087/10900/notice down/host,", 0), 0u) << RunErrors[0];
    EXPECT_EQ(RunErrors[1].rfind("1088/10900/notice down/host,", 0), 0u) << RunErrors[1];
    EXPECT_TRUE(has(Traces, "\"AmendContactDetails\",\"Exception\",\"notice down\",\"DC:10900\""));
    EXPECT_TRUE(has(Traces, "\"DeleteContactDetails\",\"\"Exception\",\"notice down\",\"DC:10900\""));
    Admin.Seams.ContactsChanged = nullptr;
}

}  // namespace server::testing

namespace server::testing {

// One request of a table: who asks, what, the answer and a row afterwards.
struct TAdminCase {
    const char* Name;
    std::string Record;
    // Chooses the requester's rights for this case. They are set before each request, so a case
    // does not depend on the rights of the one before it.
    bool LimitedClient;
    V Answer;
    std::string Query = {};  // one value afterwards ("" none)
    std::string Row = {};
};

// Runs the cases in their order against one database, so a case sees the rows that earlier ones
// stored and the keys they used up. The fixture's helpers are protected and out of reach for a
// free function, which is why they come in as callables made inside the test. The rights of the
// last case remain in force afterwards.
inline void RunCases(TContactAdministrationTest& test, const std::vector<TAdminCase>& cases,
                     const std::function<V(const std::string&)>& ask,
                     const std::function<std::string(const std::string&)>& one, const std::function<void(bool)>& as)
{
    for (const TAdminCase& c : cases) {
        SCOPED_TRACE(c.Name);
        as(c.LimitedClient);
        EXPECT_EQ(ask(c.Record), c.Answer);
        if (!c.Query.empty()) EXPECT_EQ(one(c.Query), c.Row);
    }
    (void)test;
}

// Wraps the fixture's protected helpers in lambdas that capture this, so it can be used only
// inside the body of a test of this fixture.
#define CONTACT_CASES(cases)                                                              \
    RunCases(                                                                             \
        *this, cases, [this](const std::string& r) { return Ask(r); },                    \
        [this](const std::string& q) { return One(q); },                                  \
        [this](bool limited) { limited ? Limited() : Full(); })

// Walks the group, entry and allocation requests through their checks in one table. Codes seen
// here: 118 for a missing right, 14 for an unknown row or group, 13 for a wrong type, 7 for a
// group bound to a source rule. A refusal before the write uses up no key, so the first group
// created is Key(12) although two requests were refused before it.
TEST_P(TContactAdministrationTest, DirectoryGroupChecksInOrder)
{
    // Group 3 is fed by a rule of the external source.
    TExtSourceRuleGroup ruleGroup;
    // The source's lists are given pointers to these two local objects. The rule is taken out
    // again further down, before the objects end with the test; a new early exit between the two
    // places would leave the source pointing at them.
    ruleGroup.Directory_Group_Unique_Ref = "DGP000003";
    TExtSourceRuleHeader rule;
    rule.Source_Rule_Unique_Ref = "RUL000001";
    rule.RuleGroups.AddOrReplaceObject("RGP000001", &ruleGroup);
    Source->RuleHeaders.AddOrReplaceObject("RUL000001", &rule);
    auto item = std::make_unique<TICDQueueFilterItem>();
    item->Filter_Item_Unique_Ref = "FIT000001";
    Config.FilterItemList->AddFilterItem(std::move(item));
    // Two allocations for the limited client: the first lies in group 3, which it may not write,
    // and can be neither moved out nor deleted; the second lies in group 1 and can be deleted.
    Exec("insert into Directory_Group_Allocations values ('ALC000001','DGP000003','CNSLA','AGT000001')");
    Exec("insert into Directory_Group_Allocations values ('ALC000002','DGP000001','CNSLA','AGT000001')");
    // Written past the busy-lamp list, so the rows count 2005 once and the list does not. The two
    // are compared only at the end, after the case that moves entry DGN000005 to group 1 with the
    // flag 'N' and so takes 2005 out of the rows as well.
    Number("CNN000005", "CON000005", "INTNL", "2005");
    const std::string dgType = "select Directory_Group_Type from Directory_Groups where Directory_Group_Unique_Ref = ";
    const std::string member = "select Directory_Group_Unique_Ref, Contact_Unique_Ref, BLF from Directory_Group_Numbers "
                               "where Directory_Group_Number_Ref = ";
    const std::string allocation =
        "select Directory_Group_Unique_Ref from Directory_Group_Allocations where Allocation_Unique_Ref = ";
    // A move is judged on both sides. The limited client may write group 1, the target, but not
    // group 3, where the entry stands, so the answer is 118 and the query shows the row unchanged.
    // The same record from a client with full access passes. The cases that follow rely on entry
    // DGN000005 being in group 1 by then.
    const std::vector<TAdminCase> cases = {
        {"group: empty name", GroupRecord(1, "", "", "BLF"), false, {"2:10"}},
        {"group: no create right", GroupRecord(2, "", "New", "BLF"), true, {"2:118"}},
        {"group: new page group", GroupRecord(3, "", "Paging", "PAGE"), false,
         {"33:" + Key(12), "233:18/1/" + Key(12) + "/"}, dgType + "'" + Key(12) + "'", "PAGE"},
        {"group: unknown", GroupRecord(4, "DGP999999", "X", "BLF"), false, {"2:14"}},
        {"group: type is fixed", GroupRecord(5, "DGP000001", "Lamps", "PAGE"), false, {"2:13"},
         dgType + "'DGP000001'", "BLF"},
        {"group: read-only community", GroupRecord(6, "DGP000003", "Other", "BLF"), true, {"2:118"}},
        // (The frame's stand-in filter sends the notice to full access only.)
        {"group: written by its community", GroupRecord(7, "DGP000001", "Lamps 2", "BLF"), true, {"33:DGP000001"},
         "select Directory_Group_Name from Directory_Groups where Directory_Group_Unique_Ref = 'DGP000001'",
         "Lamps 2"},
        {"delete: no delete right", RefRecord(110, 8, "DGP000001"), true, {"2:118"}},
        {"delete: fed by a source rule", RefRecord(110, 9, "DGP000003"), false, {"2:7"}},
        {"number: unknown number", MemberRecord(10, "DGN999999", "DGP000001", 'Y', "CON000002"), false, {"2:14"}},
        {"number: unknown group", MemberRecord(11, "", "DGP999999", 'Y', "CON000002"), false, {"2:14"}},
        {"number: read-only group", MemberRecord(12, "", "DGP000003", 'Y', "CON000002"), true, {"2:118"}},
        {"number: unknown contact", MemberRecord(13, "", "DGP000001", 'Y', "CON999999"), false, {"2:53"}},
        {"number: lower-case flag", MemberRecord(14, "", "DGP000001", 'y', "CON000002"), false, {"2:10"}},
        {"number: moved out of a read-only group", MemberRecord(15, "DGN000005", "DGP000001", 'Y', "CON000005"), true,
         {"2:118"}, member + "'DGN000005'", "DGP000003|CON000005|Y"},
        {"number: moved by a full-access client", MemberRecord(16, "DGN000005", "DGP000001", 'N', "CON000005"), false,
         {"33:DGN000005", "233:19/2/DGN000005/DGP000001"}, member + "'DGN000005'", "DGP000001|CON000005|N"},
        {"number delete: read-only group", RefRecord(112, 17, "DGN000002"), true, {"2:118"}},
        {"number delete: unknown", RefRecord(112, 18, "DGN999999"), false, {"2:14"}},
        {"allocation: unknown agent", AllocationRecord(19, "", "DGP000001", "CNSLA", "AGT999999"), false, {"2:19"}},
        {"allocation: unknown type", AllocationRecord(20, "", "DGP000001", "XXXX", "FIT000001"), false, {"2:13"}},
        {"allocation: unknown filter item", AllocationRecord(21, "", "DGP000001", "CLIE", "FIT999999"), false,
         {"2:22"}},
        {"allocation: new", AllocationRecord(22, "", "DGP000001", "CLIE", "FIT000001"), true,
         {"33:" + Key(14)}, allocation + "'" + Key(14) + "'", "DGP000001"},
        {"allocation: moved out of a read-only group", AllocationRecord(23, "ALC000001", "DGP000001", "CNSLA",
                                                                        "AGT000001"),
         true, {"2:118"}, allocation + "'ALC000001'", "DGP000003"},
        {"allocation delete: read-only group", RefRecord(114, 24, "ALC000001"), true, {"2:118"}},
        {"allocation delete", RefRecord(114, 25, "ALC000002"), true, {"33:ALC000002"},
         allocation + "'ALC000002'", "<none>"},
    };
    CONTACT_CASES(cases);
    // A comparison with the whole list: of all the cases above, creating the page group is the one
    // that reached the page service. It is announced with type 2 and no device, since a new group
    // has no entries yet.
    EXPECT_EQ(Pages, V{"2+" + Key(12) + ":"});
    // A group goes with its numbers and allocations, in one notice.
    Source->RuleHeaders.DeleteObject("RUL000001");
    // The last case ran with limited rights, which do not allow a group to be deleted. With the
    // rule gone as well, the deletion refused with code 7 in the table now passes.
    Full();
    EXPECT_EQ(Ask(RefRecord(110, 30, "DGP000003")), (V{"33:DGP000003", "233:18/3/DGP000003/"}));
    EXPECT_EQ(One("select count(*) from Directory_Group_Numbers where Directory_Group_Unique_Ref = 'DGP000003'"), "0");
    EXPECT_EQ(One("select count(*) from Directory_Group_Allocations where Directory_Group_Unique_Ref = 'DGP000003'"),
              "0");
    EXPECT_EQ(Ask(RefRecord(110, 31, Key(12))), (V{"33:" + Key(12), "233:18/3/" + Key(12) + "/"}));
    EXPECT_EQ(Pages.back(), "2-" + Key(12) + ":");
    EXPECT_EQ(Counts(), Rows());
}

// Takes the contact, number, information and item requests through their checks. Contact 6 belongs
// to the known source and shows the field rules, contact 7 names a source nobody knows. After the
// table, the same contact is tried with the source inactive and then by a client the source rules
// do not bind.
TEST_P(TContactAdministrationTest, ContactChecksInOrder)
{
    // Contact 6 comes with an information row and an item, so that there is a mapped field to
    // protect and, at the end, something in several tables for the deletion to remove.
    Contact("CON000006", "EXTNL", "SRC000001", "ID6");
    Contact("CON000007", "EXTNL", "SRC999999", "ID7");
    Exec("insert into Contact_Info values ('INF000001','CON000006','away','old notes')");
    Exec("insert into Contact_Items values ('CIT000001','CON000006','CPN000099','Dr',0)");
    const std::string header = "select Contact_Type, Source_Unique_Ref from Contact_Header where Contact_Unique_Ref = ";
    const std::string number = "select Device_Type, Device_Number from Contact_Numbers where Number_Unique_Ref = ";
    // Several pairs mark a limit. A second home number is refused with 99, but the home number
    // itself may be saved again as one. "20011" is too long for an internal number while "SALES01"
    // passes, as it contains a letter. An external number of blanks is refused, an empty internal
    // one is stored. "Prof." fills the five characters of its property and "Prof.X" exceeds them.
    // Notes that differ by trailing blanks count as unchanged, so the source rule lets them pass.
    const std::vector<TAdminCase> cases = {
        {"contact: unknown", ContactRecord(1, "CON999999", 1), false, {"2:53"}},
        {"contact: type is fixed", ContactRecord(2, "CON000004", 1), false, {"2:13"}, header + "'CON000004'",
         "EXTNL|"},
        {"contact: not in a writable group", ContactRecord(3, "CON000005", 1), true, {"2:118"}},
        {"contact: unknown type", ContactRecord(4, "", 4), false, {"2:13"}},
        {"contact: unknown source", ContactRecord(5, "", 2, "SRC999999", "X"), false, {"2:106"}},
        {"contact: a console cannot bring one into a source", ContactRecord(6, "", 2, "SRC000001", "X"), false,
         {"2:7"}},
        {"contact: a console keeps the source as it stands", ContactRecord(7, "CON000006", 2, "SRC000001", "ID6"),
         false, {"33:CON000006", "233:14/2/CON000006/"}, header + "'CON000006'", "EXTNL|SRC000001"},
        {"contact: new", ContactRecord(8, "", 2), false, {"33:" + Key(9), "233:14/1/" + Key(9) + "/"},
         header + "'" + Key(9) + "'", "EXTNL|"},
        {"contact delete: empty", RefRecord(55, 9, ""), false, {"2:53"}},
        {"contact delete: source unknown", RefRecord(55, 10, "CON000007"), false, {"2:106"}},
        {"contact delete: read-only group", RefRecord(55, 11, "CON000005"), true, {"2:118"}},
        {"number: unknown contact", NumberRecord(12, "", "CON999999", 3, "077"), false, {"2:53"}},
        {"number: second home number", NumberRecord(13, "", "CON000001", 2, "077"), false, {"2:99"}},
        {"number: another number made a home number", NumberRecord(14, "CNN000001", "CON000001", 2, "077"), false,
         {"2:99"}},
        {"number: unknown number", NumberRecord(15, "CNN999999", "CON000001", 3, "077"), false, {"2:98"}},
        {"number: type out of range", NumberRecord(16, "", "CON000001", 12, "077"), false, {"2:13"}},
        {"number: internal number too long", NumberRecord(17, "", "CON000003", 8, "20011"), false, {"2:55"}},
        {"number: empty external number", NumberRecord(18, "", "CON000003", 3, "  "), false, {"2:55"}},
        {"number: internal number with a letter", NumberRecord(19, "", "CON000003", 8, "SALES01"), false,
         {"33:" + Key(10), "233:15/1/" + Key(10) + "/8"}, number + "'" + Key(10) + "'", "INTN2|SALES01"},
        {"number: an empty internal number", NumberRecord(20, "", "CON000003", 9, ""), false,
         {"33:" + Key(10, 1), "233:15/1/" + Key(10, 1) + "/9"}},
        {"number: its own type kept, digits trimmed", NumberRecord(21, "CNN000002", "CON000001", 2, " 0888 "), false,
         {"33:CNN000002", "233:15/2/CNN000002/2"}, number + "'CNN000002'", "HOME|0888"},
        {"number: a field the source does not map", NumberRecord(22, "", "CON000006", 3, "077"), false,
         {"33:" + Key(10, 2), "233:15/1/" + Key(10, 2) + "/3"}},
        {"number delete: empty", RefRecord(57, 23, ""), false, {"2:98"}},
        {"number delete: unknown", RefRecord(57, 24, "CNN999999"), false, {"2:98"}},
        {"info: unknown", InfoRecord(25, "INF999999", "CON000006", "", ""), false, {"2:14"}},
        {"info: unknown contact", InfoRecord(26, "", "CON999999", "", ""), false, {"2:53"}},
        {"info: notes belong to the source", InfoRecord(27, "INF000001", "CON000006", "away", "new"), false, {"2:7"}},
        {"info: absent message changed, notes kept but for blanks",
         InfoRecord(28, "INF000001", "CON000006", "back at 3", "old notes  "), false,
         {"33:INF000001", "233:16/2/INF000001/"}, "select Absent_Message from Contact_Info", "back at 3"},
        {"info: a new row with empty texts", InfoRecord(29, "", "CON000006", "", ""), false,
         {"33:" + Key(11), "233:16/1/" + Key(11) + "/"}},
        {"info delete: a mapped field", RefRecord(59, 30, "INF000001"), false, {"2:7"}},
        {"info delete: unknown", RefRecord(59, 31, "INF999999"), false, {"2:14"}},
        {"item: unknown contact", ItemRecord(32, "", "CON999999", "CPN000099", "x"), false, {"2:53"}},
        {"item: unknown item", ItemRecord(33, "CIT999999", "CON000006", "CPN000099", "x"), false, {"2:14"}},
        {"item: unknown property", ItemRecord(34, "", "CON000006", "CPN999999", "x"), false, {"2:96"}},
        {"item: one character too long", ItemRecord(35, "", "CON000006", "CPN000099", "Prof."), false,
         {"33:" + Key(18), "233:35/1/" + Key(18) + "/CON000006"}},
        {"item: too long", ItemRecord(36, "", "CON000006", "CPN000099", "Prof.X"), false, {"2:97"}},
        {"item delete: unknown", RefRecord(173, 37, "CIT999999", 28), false, {"2:14"}},
        {"item delete", RefRecord(173, 38, "CIT000001", 28), false, {"33:CIT000001", "233:35/3/CIT000001/CON000006"}},
    };
    CONTACT_CASES(cases);
    // An inactive source refuses every field to a console.
    Source->Source_Active = "N";
    // An item was accepted for this very property in the table above, because no mapping names it.
    // With the source inactive the mapping no longer decides, and the deletion of the contact is
    // refused in the same way.
    EXPECT_EQ(Ask(ItemRecord(40, "", "CON000006", "CPN000099", "Dr")), V{"2:7"});
    EXPECT_EQ(Ask(RefRecord(55, 41, "CON000006")), V{"2:7"});
    // A client acting through a service registration writes them freely.
    TICDClientConn companion(nullptr);
    companion.ClientType = 9;
    // Type 10 with a partner of type 9 is the pair that stands for a service registration. The
    // partner is a local object, so the pointer to it is cleared before the test ends.
    Requester->ClientType = 10;
    Requester->PartnerConnection = &companion;
    EXPECT_EQ(Ask(InfoRecord(42, "INF000001", "CON000006", "", "new")), (V{"33:INF000001", "233:16/2/INF000001/"}));
    EXPECT_EQ(Ask(RefRecord(59, 43, "INF000001")), (V{"33:INF000001", "233:16/3/INF000001/"}));
    // Comes last, as it removes the contact the earlier requests need. The loop below then shows
    // that its header, numbers, items and information are gone, among them the rows that the
    // table's cases added.
    EXPECT_EQ(Ask(RefRecord(55, 44, "CON000006")), (V{"33:CON000006", "233:14/3/CON000006/"}));
    Requester->PartnerConnection = nullptr;
    Requester->ClientType = 0;
    // The deletion of information reached the configuration database only.
    EXPECT_EQ(One("select count(*) from Contact_Info where Info_Unique_Ref = 'INF000001'"), "0");
    for (const char* table : {"Contact_Header", "Contact_Numbers", "Contact_Items", "Contact_Info"})
        EXPECT_EQ(One(std::string("select count(*) from ") + table + " where Contact_Unique_Ref = 'CON000006'"), "0")
            << table;
}

}  // namespace server::testing

namespace server::testing {

// Three situations on one fixture: a row moved between contacts with different rights, the logging
// database refusing, and the configuration database refusing after the checks. The parts share
// rows, and the deletions in the second decide which counts are left for the third.
TEST_P(TContactAdministrationTest, MendsOfTheContactRequests)
{
    // Gives contact 5 a row of each kind. It stands in group 3, which the limited client reads but
    // may not write.
    Number("CNN000005", "CON000005", "HOME", "0555");
    Exec("insert into Contact_Info values ('INF000005','CON000005','','')");
    Exec("insert into Contact_Items values ('CIT000005','CON000005','CPN000099','Dr',0)");
    // A row taken from a contact the client may not write, for a contact it
    // may (contact 3 stands in no group): refused, the row unchanged.
    struct TMove {
        const char* Name;
        std::string Record;
        std::string Query;
    };
    const TMove moves[] = {
        {"number", NumberRecord(1, "CNN000005", "CON000003", 2, "0555"),
         "select Contact_Unique_Ref from Contact_Numbers where Number_Unique_Ref = 'CNN000005'"},
        {"information", InfoRecord(2, "INF000005", "CON000003", "", ""),
         "select Contact_Unique_Ref from Contact_Info where Info_Unique_Ref = 'INF000005'"},
        {"item", ItemRecord(3, "CIT000005", "CON000003", "CPN000099", "Dr"),
         "select Contact_Unique_Ref from Contact_Items where Contact_Item_Ref = 'CIT000005'"},
    };
    Limited();
    for (const TMove& move : moves) {
        SCOPED_TRACE(move.Name);
        // The right is needed for the contact that loses the row as well as for the one that gets
        // it. A check of the contact named in the record alone would let the client take rows from
        // contacts it may not write.
        EXPECT_EQ(Ask(move.Record), V{"2:118"});
        EXPECT_EQ(One(move.Query), "CON000005");
    }
    Full();

    // The logging database refuses: the configuration database decides the
    // answer, the views follow it, the journal gets the statements.
    D.ClearLog();
    // From here the requests run without the logging database. Each is confirmed and announced as
    // usual and the extension directory follows it: 2002 becomes 2022, then the entry goes with
    // its number, and contact 1's entry goes with the contact.
    D.Db->DynamicConnection.load()->Disconnect();
    EXPECT_EQ(Ask(NumberRecord(4, "CNN000003", "CON000002", 1, "2022")), (V{"33:CNN000003", "233:15/2/CNN000003/1"}));
    EXPECT_EQ(Extension("CON000002"), "2022");
    EXPECT_EQ(Ask(RefRecord(57, 5, "CNN000003")), (V{"33:CNN000003", "233:15/3/CNN000003/"}));
    EXPECT_EQ(Extension("CON000002"), "<none>");
    EXPECT_EQ(Ask(RefRecord(55, 6, "CON000001")), (V{"33:CON000001", "233:14/3/CON000001/"}));
    EXPECT_EQ(Extension("CON000001"), "<none>");
    EXPECT_TRUE(D.HasLog("\"DeleteContactDetails\",\"OnlineDynamicUpdates\",\"Refused\",\"Journal\""));
    EXPECT_EQ(Counts(), Rows());
    // Restores the logging database, so that the next part has a single cause of failure.
    ASSERT_EQ(D.Db->ConnectDynamicDatabase(), 0);

    // The configuration database refuses after the checks: the views stay
    // as the rows stand.
    Number("CNN000010", "CON000005", "INTNL", "2005");
    // The number was inserted by SQL, so the directory entry and its "First name" property are set
    // by hand to match. They are what the refused deletion must leave in place.
    Config.ExtensionDirectory->SetContactExtension("CON000005", "2005");
    Config.ExtensionDirectory->SetContactItem("CON000005", "CPN000003", "CIT000050", "Ann");
    Exec("insert into Contact_Items values ('CIT000050','CON000005','CPN000003','Ann',0)");
    {
        TDeviceBroadcastList& list = *Realtime.DeviceBroadcasts;
        list.Lock();
        list.AddDeviceRef("2005");  // its busy-lamp row in group 3
        list.Unlock();
    }
    // Contact 5's busy-lamp row is in no page group: break the database on
    // the release of a page-group row of contact 3 made for the purpose.
    Member("DGN000009", "DGP000002", "CON000005", "Y");
    {
        TDeviceBroadcastList& list = *Realtime.DeviceBroadcasts;
        list.Lock();
        list.AddDeviceRef("2005");
        list.Unlock();
    }
    // Contacts 1 and 2 have lost their numbers by now, so both sides stand at {2005: 2}, one for
    // group 3 and one for the page group. If they differed here, the comparison after the refused
    // request would say nothing about that request.
    ASSERT_EQ(Counts(), Rows());
    BreakOnRelease = true;
    // The deletion passes its checks and releases the references, the page release cuts the
    // connection, and the write fails with code 15. The references, the extension and the property
    // must then all be as they were.
    EXPECT_EQ(Ask(RefRecord(57, 7, "CNN000010")), V{"2:15"});
    BreakOnRelease = false;
    ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
    EXPECT_EQ(Extension("CON000005"), "2005");
    EXPECT_EQ(Counts(), Rows());
    TExtensionDirectoryNode* entry = Config.ExtensionDirectory->FindByContact("CON000005", true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->PropertyPair("CPN000003")->Property_Data, "Ann");
}

// The contact summaries follow every contact request in the request's own
// transaction: the caller look-up finds a number as soon as it is stored, a
// number moved leaves its old contact's summary, a deleted contact leaves
// none, a property made keyword-searchable brings its items to the
// alternates, and a summary that cannot be written refuses the request
// with nothing of it stored.
TEST_P(TContactAdministrationTest, SummariesFollowTheContactRequests)
{
    Full();
    // Replaces the table's properties with two that have the references the in-memory list uses
    // for the first and last name. Both start with 'N' for the keyword search, so the alternates
    // stay empty until the request that changes this.
    Exec("delete from Contact_Properties");
    Exec("insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
         "Permanent_Ind) values ('CPN000003', 'FIRST_NAME', 10, 'N', 'N')");
    Exec("insert into Contact_Properties (Contact_Property_Ref, Property_Name, Property_Size, Keyword_Search_Ind, "
         "Permanent_Ind) values ('CPN000005', 'LAST_NAME', 10, 'N', 'N')");
    const auto summary = [&](const char* contact) {
        return One(std::string("select Last_Name || '/' || Extension || '/' || Mobile from Contact_Summary_Details "
                               "where Contact_Unique_Ref = '") +
                   contact + "'");
    };
    // Runs the caller look-up and gives the contact with its last name, or "-" for any outcome
    // other than Found. The flag chooses between an internal extension and an outside number.
    const auto lookUp = [&](const std::string& number, bool internal) {
        std::string key, first, last, company;
        if (D.Db->Lookups.ContactSummaryLookup(number, internal, key, first, last, company) != TLookupOutcome::Found)
            return std::string("-");
        return key + ":" + last;
    };
    // A summary that cannot be written: the item is refused and not stored.
    Exec("alter table Contact_Summary_Phonetic rename to Phonetic_Away");
    // With the phonetic table renamed, writing the summary fails in the middle of the request. The
    // item must be rolled back with it, which the count of 0 shows. The table gets its name back
    // before anything else is tried.
    EXPECT_EQ(Ask(ItemRecord(5, "", "CON000005", "CPN000003", "Ann")), V{"2:15"});
    EXPECT_EQ(One("select count(*) from Contact_Items where Contact_Unique_Ref = 'CON000005'"), "0");
    Exec("alter table Phonetic_Away rename to Contact_Summary_Phonetic");

    EXPECT_EQ(lookUp("07700900003", false), "-");
    const V item = Ask(ItemRecord(1, "", "CON000003", "CPN000005", "Archer"));
    ASSERT_FALSE(item.empty());
    // Key(18, 1) and not Key(18): the refused request had drawn the first key before its write
    // failed, and a key once drawn is not given out again.
    EXPECT_EQ(item.front(), "33:" + Key(18, 1));
    EXPECT_EQ(Ask(NumberRecord(2, "", "CON000003", 3, "07700900003")).front(), "33:" + Key(10));
    EXPECT_EQ(summary("CON000003"), "Archer//07700900003");
    EXPECT_EQ(lookUp("07700900003", false), "CON000003:Archer");
    // The keys are computed with the library function and not written out as numbers, so the test
    // checks that the stored keys are those of "Archer" without fixing how they are formed. One
    // row is expected, as contact 3 has a last name and no first name.
    const common::TPhoneticKeys keys = common::PhoneticKeys("Archer");
    EXPECT_EQ(D.StaticRows("select Contact_Unique_Ref, Property_Type, Property_Data, DM_Primary_Key, "
                           "DM_Alternate_Key from Contact_Summary_Phonetic"),
              V{"CON000003|L|Archer|" + std::to_string(keys.Primary) + "|" + std::to_string(keys.Alternate)});
    // Contact 2's extension moves to contact 3.
    EXPECT_EQ(Ask(NumberRecord(3, "CNN000003", "CON000003", 1, "2002")).front(), "33:CNN000003");
    EXPECT_EQ(summary("CON000002"), "//");
    EXPECT_EQ(summary("CON000003"), "Archer/2002/07700900003");
    EXPECT_EQ(lookUp("2002", true), "CON000003:Archer");
    // The last name made keyword-searchable: its items join the alternates.
    std::string property = Header(174, 4, 20);
    PutText(property, 8, "CPN000005");
    property[18] = 'Y';
    EXPECT_EQ(Ask(property).front(), "33:CPN000005");
    EXPECT_EQ(D.StaticRows("select Contact_Unique_Ref, Property_Data from Contact_Summary_Alternate"),
              V{"CON000003|Archer"});
    // A deleted contact leaves no summary.
    EXPECT_EQ(Ask(RefRecord(55, 6, "CON000003")).front(), "33:CON000003");
    EXPECT_EQ(summary("CON000003"), "<none>");
    EXPECT_EQ(lookUp("07700900003", false), "-");
}

// A registered service's synch record (629): every request passes its own
// checks, the rows are written in one transaction and the record is
// answered once, the notices of its rows after; a request refused however
// late in the record leaves no row of it, no busy-lamp reference and no
// directory entry. A client that is no registered service is refused.
TEST_P(TContactAdministrationTest, SynchContactRecordsAreWholeOrAbsent)
{
    // The directory service as it is registered: its connection acts for
    // the service, whose permission group has full access.
    TTestClient serviceClient;
    TICDClientConn* service = Connect(serviceClient, nullptr, clfLoggedIn, common::ctOther);
    ASSERT_NE(service, nullptr);
    // Both settings belong to the picture of a registered service: the flag on the connection and
    // a partner whose type is ctService. The partner is a local object, so the pointer is cleared
    // at the end of the test.
    service->ServiceRegistered = true;
    TICDClientConn registration(nullptr);
    registration.ClientType = common::ctService;
    service->PartnerConnection = &registration;
    auto group = std::make_unique<TPermissionGroup>();
    // The permission group must exist under this key for the service to have any rights. It is
    // linked to community COM000002, and the list takes ownership of it.
    group->Permission_Unique = common::kServicePermissionGroup;
    group->Community_Unique = "COM000002";
    Config.PermissionGroupList->AddGroup(std::move(group));
    // Packs finished requests into one outer record. The outer record carries the invoke number
    // that is answered; the inner ones are built with 0, as they get no answer of their own.
    const auto synch = [](int32_t invoke, const std::vector<std::string>& requests) {
        std::string r;
        common::AppendSynchContactRecord(r, {common::cwrSynchContactRecord, 0, static_cast<uint32_t>(invoke)}, requests);
        return r;
    };
    // Sends over the service's connection, where the fixture's Ask() would use the operator's
    // client.
    const auto ask = [&](const std::string& record) {
        EXPECT_TRUE(serviceClient.Send(record));
        return Received(serviceClient);
    };
    // A new internal contact with its extension, its busy-lamp membership
    // and an item; the rows take the contact the header makes.
    const auto rows = [&](const char* property) {
        // The number, the group entry and the item leave the contact empty and take the key that
        // the header's row receives. The property comes last and is the one thing that varies, so
        // an unknown one fails after the three requests before it have passed.
        return std::vector<std::string>{ContactRecord(0, "", 1, "", "uid=whole"), NumberRecord(0, "", "", 1, "2005"),
                                        MemberRecord(0, "", "DGP000001", 'Y', ""),
                                        ItemRecord(0, "", "", property, "Ann")};
    };
    const std::string stored = "select count(*) from Contact_Header where Source_Unique_ID = 'uid=whole'";
    // The state before the refused record. Comparing with it, and not just with the rows, also
    // shows that no reference of another device was changed on the way.
    const std::map<std::string, int> before = Counts();

    EXPECT_EQ(ask(synch(1, rows("CPN000777"))), V{"2:" + std::to_string(common::ICDEC_INVALIDPROPERTYREFERENCE)});
    EXPECT_EQ(One(stored), "0");
    EXPECT_EQ(One("select count(*) from Contact_Numbers where Device_Number = '2005'"), "0");
    EXPECT_EQ(Counts(), before);
    EXPECT_EQ(Counts(), Rows());

    const V whole = ask(synch(2, rows("CPN000003")));
    // Both assertions guard the lines below: front() on an empty list is undefined, and the
    // contact's key is cut from the answer by dropping the three characters of "33:". The header
    // was sent without a key, so this is where the test learns it.
    ASSERT_FALSE(whole.empty());
    ASSERT_EQ(whole.front().rfind("33:", 0), 0u) << whole.front();
    const std::string contact = whole.front().substr(3);
    // One answer, then the notices of the four rows.
    EXPECT_EQ(whole.size(), 5u) << ::testing::PrintToString(whole);
    EXPECT_EQ(One(stored), "1");
    for (const char* table : {"Contact_Numbers", "Directory_Group_Numbers", "Contact_Items"})
        EXPECT_EQ(One(std::string("select count(*) from ") + table + " where Contact_Unique_Ref = '" + contact + "'"), "1")
            << table;
    EXPECT_EQ(Extension(contact.c_str()), "2005");
    // One number in one busy-lamp group gives one reference. at() throws when 2005 is missing and
    // fails the test, where operator[] could not be used on the temporary's meaning of "absent"
    // without adding an entry.
    EXPECT_EQ(Counts().at("2005"), 1);
    EXPECT_EQ(Counts(), Rows());

    // The record's row is the rights table's: an operator's client (which
    // saw the notices) is refused.
    EXPECT_EQ(Received(Client).size(), 4u);
    EXPECT_EQ(Ask(synch(3, rows("CPN000003"))), V{"2:" + std::to_string(common::ICDEC_NOPRIVILEGE)});
    // Still 1 from the accepted record: the refused one carried the same Source_Unique_ID and
    // would have made it 2.
    EXPECT_EQ(One(stored), "1");
    service->PartnerConnection = nullptr;
}

// Follows one contact through the extension directory, the busy-lamp list and the mailbox address
// list, with each request building on the one before.
TEST_P(TContactAdministrationTest, ViewsFollowNumbersAndItems)
{
    // Directory properties go with the contact to its new extension.
    EXPECT_EQ(Ask(ItemRecord(1, "", "CON000001", "CPN000003", "Ann")),
              (V{"33:" + Key(18), "233:35/1/" + Key(18) + "/CON000001"}));
    EXPECT_EQ(Ask(NumberRecord(2, "CNN000001", "CON000001", 1, "2101")), (V{"33:CNN000001", "233:15/2/CNN000001/1"}));
    // The entry is looked up afresh after every change of extension or item. A pointer kept from
    // before a request may no longer be the entry that the directory holds for the contact.
    TExtensionDirectoryNode* entry = Config.ExtensionDirectory->FindByContact("CON000001", true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Extension, "2101");
    EXPECT_EQ(entry->Number_Unique_Ref, "CNN000001");
    EXPECT_EQ(entry->PropertyPair("CPN000003")->Property_Data, "Ann");
    // An item moved to another directory property: the old pair empties.
    EXPECT_EQ(Ask(ItemRecord(3, Key(18), "CON000001", "CPN000005", "Smith")).front(), "33:" + Key(18));
    entry = Config.ExtensionDirectory->FindByContact("CON000001", true);
    // The pair for the old property still exists but is empty, so a moved item does not show the
    // same data under two properties.
    EXPECT_EQ(entry->PropertyPair("CPN000003")->Contact_Item_Ref, "");
    EXPECT_EQ(entry->PropertyPair("CPN000005")->Property_Data, "Smith");
    // An "INTNL" number made another kind: the entry goes with it.
    EXPECT_EQ(Ask(NumberRecord(4, "CNN000001", "CON000001", 8, "2101")).front(), "33:CNN000001");
    EXPECT_EQ(Extension("CON000001"), "<none>");
    EXPECT_EQ(Counts(), Rows());

    // Mailbox addresses: stored as sent, listed trimmed and lower case; one
    // leaves the list when no item keeps it.
    EXPECT_EQ(Ask(ItemRecord(5, "", "CON000001", "CPN000008", " Ann@Example.com ")).front(), "33:" + Key(18, 1));
    EXPECT_EQ(Ask(ItemRecord(6, "", "CON000002", "CPN000008", "ann@example.com")).front(), "33:" + Key(18, 2));
    EXPECT_NE(Config.MailboxAddressList->FindObject("ann@example.com"), nullptr);
    EXPECT_EQ(Ask(ItemRecord(7, Key(18, 1), "CON000001", "CPN000008", "new@example.com")).front(), "33:" + Key(18, 1));
    EXPECT_NE(Config.MailboxAddressList->FindObject("ann@example.com"), nullptr);  // contact 2 keeps it
    EXPECT_NE(Config.MailboxAddressList->FindObject("new@example.com"), nullptr);
    EXPECT_EQ(Ask(RefRecord(173, 8, Key(18, 2), 28)).front(), "33:" + Key(18, 2));
    EXPECT_EQ(Config.MailboxAddressList->FindObject("ann@example.com"), nullptr);
    // What remains is the new address of contact 1. It would be 2 if the shared address had been
    // listed once for each spelling.
    EXPECT_EQ(Config.MailboxAddressList->Count(), 1);
    // A deleted contact's addresses go with its items.
    EXPECT_EQ(Ask(RefRecord(55, 9, "CON000001")).front(), "33:CON000001");
    EXPECT_EQ(Config.MailboxAddressList->Count(), 0);
}

// First compares what three other connected clients receive for the requester's changes, then
// binds the seams and compares the questions they are asked. The order matters, since a bound seam
// replaces the built-in choice of recipients.
TEST_P(TContactAdministrationTest, ContactNoticeRecipients)
{
    // Watchers: a limited client (its community reads groups 1 and 3), a
    // client acting through a service registration, one without a user.
    TTestClient limited, service, anonymous;
    TICDClientConn* limitedConnection = Connect(limited, "AGT000001");
    ASSERT_NE(limitedConnection, nullptr);
    Agent("AGT000001")->Permission_Unique = "PRM000001";
    TICDClientConn* serviceConnection = Connect(service, nullptr, clfLoggedIn, 10);
    ASSERT_NE(serviceConnection, nullptr);
    TICDClientConn companion(nullptr);
    companion.ClientType = 9;
    serviceConnection->PartnerConnection = &companion;
    ASSERT_NE(Connect(anonymous, nullptr), nullptr);
    // No community item names group 2, so the limited client cannot read it. The flag 'N' shows
    // that belonging to the group is what counts, not the busy lamp.
    Member("DGN000007", "DGP000002", "CON000004", "N");  // contact 4: a group nobody limited reads
    struct TCase {
        const char* Name;
        std::string Record;
        // Whether the limited client is expected to receive the notice. A contact in no group at
        // all is announced to it; one whose only group it cannot read is not.
        bool Limited;
    };
    const TCase cases[] = {
        {"a contact in no group", ContactRecord(1, "CON000003", 1), true},
        {"a contact in a group the community reads", ContactRecord(2, "CON000002", 1), true},
        {"a contact in a group only full access reads", ContactRecord(3, "CON000004", 2), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const V answer = Ask(c.Record);
        // The answer must consist of the confirmation and the notice, as the second line is taken
        // as the exact text the watchers should get. Each watcher is read in every round, also
        // when nothing is expected, so that no notice is left over for the next case.
        ASSERT_EQ(answer.size(), 2u);
        const V notice{answer[1]};
        EXPECT_EQ(Received(limited), c.Limited ? notice : V{});
        EXPECT_EQ(Received(service), notice);
        EXPECT_EQ(Received(anonymous), V{});
    }
    serviceConnection->PartnerConnection = nullptr;

    // The seams, when bound, are asked instead of the stand-ins.
    V asked;
    // The contact arrives as its record, with the key in the ten bytes from offset 8. The field is
    // the stored name of the number's type, so type 3 is asked as "MOBLE" and type 2 as "HOME".
    // Refusing one and allowing the other shows that the seam's answer decides.
    Admin.Seams.IsContactPropertyWritable = [&](const std::string& contact, const std::string& field) {
        asked.push_back(common::GetFixedText(contact, 8, 10) + ":" + field);
        return field != "MOBLE";
    };
    // Writes its arguments into one line and names no recipient, which is why the request below is
    // answered by its confirmation without a notice.
    Admin.Seams.EnumerateRecordChangeContactDetails =
        [&](const std::string& primary, const std::string& secondary, const std::string& ternary, uint16_t type,
            uint16_t instigator, uint16_t state, bool inGroup, const std::vector<std::string>& communities) {
            std::string line = primary + "/" + secondary + "/" + ternary + "/" + std::to_string(type) + "/" +
                               std::to_string(instigator) + "/" + std::to_string(state) + "/" + (inGroup ? "Y" : "N");
            for (const std::string& c : communities) line += "/" + c;
            asked.push_back(line);
        };
    // The caller naming answers are told of the change before its notice goes out.
    Admin.Seams.ContactsChanged = [&] { asked.push_back("changed"); };
    // Refused through the seam with code 7. Nothing is stored and no key is drawn, so the request
    // after it gets Key(10), and neither ContactsChanged nor the recipients are asked for it.
    EXPECT_EQ(Ask(NumberRecord(10, "", "CON000002", 3, "077")), V{"2:7"});
    EXPECT_EQ(Ask(NumberRecord(11, "", "CON000002", 2, "078")), V{"33:" + Key(10)});
    EXPECT_EQ(asked,
              (V{"CON000002:MOBLE", "CON000002:HOME", "changed", Key(10) + "/2/CON000002/15/1/1/Y/COM000001"}));
}

}  // namespace server::testing

namespace server::testing {

// Which clients the source rules bind: every type below 10, and a partner
// acting for another client unless that client is a service registration.
TEST_P(TContactAdministrationTest, SourceRulesByClientKind)
{
    // One contact from the source with one information row. The source maps the notes, so changing
    // them is the action that tells a bound client from a free one.
    Contact("CON000006", "EXTNL", "SRC000001", "ID6");
    Exec("insert into Contact_Info values ('INF000001','CON000006','','old')");
    TICDClientConn partner(nullptr);
    struct TCase {
        uint16_t Type;
        int PartnerType;  // -1: no partner
        bool Bound;
    };
    // The two cases with a partner show that the partner's type replaces the client's own: type 10
    // alone is free, with a partner of type 0 it is bound like that console, and with type 9 it is
    // free again although 9 is below 10.
    const TCase cases[] = {{0, -1, true}, {4, -1, true}, {10, -1, false}, {10, 0, true}, {10, 9, false}, {11, -1, false}};
    int invoke = 0;
    // The last text that was accepted. It starts as "old", stays so through the first two cases,
    // becomes "notes 3", is kept by the refused fourth case, and then becomes "notes 5" and "notes
    // 6".
    std::string stored = "old";
    for (const TCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.Type) + " partner " + std::to_string(c.PartnerType));
        Requester->ClientType = c.Type;
        partner.ClientType = static_cast<uint16_t>(c.PartnerType < 0 ? 0 : c.PartnerType);
        Requester->PartnerConnection = c.PartnerType < 0 ? nullptr : &partner;
        // The partner is judged in place of the client: give it the user.
        partner.Agent = Requester->Agent;
        // The text must differ in each round. Notes equal to the stored ones count as unchanged
        // and would pass the source rule even for a bound client.
        const std::string notes = "notes " + std::to_string(++invoke);
        const V answer = Ask(InfoRecord(invoke, "INF000001", "CON000006", "", notes));
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer.front(), c.Bound ? "2:7" : "33:INF000001");
        if (!c.Bound) stored = notes;
        EXPECT_EQ(One("select Information from Contact_Info"), stored);
    }
    // The partner is a local object, so the connection must not keep the pointer after the test's
    // body ends.
    Requester->PartnerConnection = nullptr;
    Requester->ClientType = 0;
}

}  // namespace server::testing

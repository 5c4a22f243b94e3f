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
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server::testing {

class TContactAdministrationTest : public TConfigAdministrationTest {
protected:
    void SetUp() override
    {
        TConfigAdministrationTest::SetUp();
        if (HasFatalFailure()) return;
        Admin.Realtime = &Realtime;
        Admin.Router = Routing.Env.get();
        Admin.Seams.MonitorDevice = [this](TDeviceQueueItem* device) {
            Monitored.push_back(device->Number());
            device->MonitorInd = true;  // the router took it on
        };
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
            auto entry = std::make_unique<TCommunityItem>();
            entry->Community_Item_Unique = item;
            entry->Community_Unique = "COM000001";
            entry->Element_Type = "DGP";
            entry->Instance_Unique = group;
            entry->Permission_Read = 'Y';
            entry->Permission_Write = write;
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
        Contact("CON000002", "INTNL");
        Contact("CON000003", "INTNL");
        Contact("CON000004", "EXTNL");
        Contact("CON000005", "INTNL");
        Number("CNN000001", "CON000001", "INTNL", "2001");
        Number("CNN000002", "CON000001", "HOME", "0123456");
        Number("CNN000003", "CON000002", "INTNL", "2002");
        Member("DGN000001", "DGP000001", "CON000001", "Y");
        Member("DGN000002", "DGP000002", "CON000001", "Y");
        Member("DGN000003", "DGP000001", "CON000002", "Y");
        Member("DGN000005", "DGP000003", "CON000005", "Y");
        // The router monitors 2002 already.
        Routing.Device("2002")->MonitorInd = true;
        {
            TDeviceBroadcastList& list = *Realtime.DeviceBroadcasts;
            list.Lock();
            EXPECT_TRUE(D.Db->Lookups.LoadBLFDevices(&list));
            list.Unlock();
        }
        Config.ExtensionDirectory->SetContactExtension("CON000001", "2001");
        Config.ExtensionDirectory->SetContactExtension("CON000002", "2002");
        Property("CPN000003", "First name", 10);
        Property("CPN000005", "Last name", 10);
        Property("CPN000008", "Mailbox", 60);
        Property("CPN000099", "Title", 5);
        auto source = std::make_unique<TExtSourceHeader>();
        source->Source_Unique_Ref = "SRC000001";
        source->Source_Active = "Y";
        source->Source_Data_Access = "W";
        Mapping = std::make_unique<TExtSourceMapping>();
        Mapping->Source_Mapping_Unique_Ref = "MAP000001";
        Mapping->Destination_Property = "notes";
        Mapping->Direction_Type = "R";
        source->Mappings.AddMapping(Mapping.get());
        Source = source.get();
        Config.ExtSourceHeaderList->AddSourceHeader(std::move(source));
        Traces.clear();
    }

    void Exec(const std::string& sql) { EXPECT_EQ(D.Static(sql), 0) << sql; }
    void Contact(const char* ref, const char* type, const char* source = "", const char* id = "")
    {
        Exec(std::string("insert into Contact_Header (Contact_Unique_Ref,Contact_Type,User_Unique_Ref,"
                         "Source_Unique_Ref,Source_Unique_ID,Contact_Category,Rule_Unique_Ref) values ('") +
             ref + "','" + type + "','','" + source + "','" + id + "','','')");
    }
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
        std::map<std::string, int> out;
        TDeviceBroadcastList& list = *Realtime.DeviceBroadcasts;
        list.Lock();
        for (int i = 0; i < list.Count(); ++i) out[list.Items(i)->DeviceName.str()] = list.Items(i)->RefCount;
        list.Unlock();
        return out;
    }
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
    void Limited() { Agent("AGT000002")->Permission_Unique = "PRM000001"; }
    void Full() { Agent("AGT000002")->Permission_Unique = "PRM000002"; }

    static std::string GroupRecord(int32_t invoke, const std::string& ref, const std::string& name,
                                   const std::string& type)
    {
        std::string r = Header(109, invoke, 116);
        PutText(r, 8, ref);
        PutText(r, 18, name);
        PutText(r, 100, type);
        return r;
    }
    static std::string RefRecord(uint16_t type, int32_t invoke, const std::string& ref, size_t size = 20)
    {
        std::string r = Header(type, invoke, size);
        PutText(r, 8, ref);
        return r;
    }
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
    TExtSourceHeader* Source = nullptr;
    bool BreakOnRelease = false;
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
        V Answer;
        bool Break = false;  // the configuration database goes down before the write
    };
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
    EXPECT_EQ(Counts(), Rows());
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        BreakOnRelease = step.Break;
        EXPECT_EQ(Ask(step.Record), step.Answer);
        if (step.Break) ASSERT_EQ(D.Db->ConnectStaticDatabase(), 0);
        BreakOnRelease = false;
        EXPECT_EQ(Counts(), Rows());
    }
    // Asked once for each device the router did not monitor; the monitored
    // one was posted to the requester when its contact's rows came back.
    EXPECT_EQ(Monitored, (V{"2003", "2011"}));
    EXPECT_EQ(Posted, (V{"2003", "2011", "2002"}));
    // The page group heard of each device joining and leaving it.
    for (const char* page : {"3+DGP000002:2003", "3-DGP000002:2003", "3-DGP000002:2011"})
        EXPECT_NE(std::find(Pages.begin(), Pages.end(), page), Pages.end()) << page;
}

}  // namespace server::testing

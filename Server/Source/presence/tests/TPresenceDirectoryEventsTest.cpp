// The extension directory's change and request events: presence events and
// status links at once, under the directory's lock; the router's part (the
// redirect, the device link and messaging mark, the message service's device
// configuration) on the next Dispatch.
#include <gtest/gtest.h>

#include <future>

#include "Server/Source/presence/tests/PresenceRig.h"

namespace server::presencetest {
namespace {

struct TDirectoryRig : TPresenceRig {
    TDirectoryRig()
    {
        TExtensionDirectory& directory = *f.Details.ExtensionDirectory;
        directory.OnChange = [this](TExtensionDirectory& d, bool deleted, const std::string& extension,
                                    TExtensionDirectoryNode* entry) {
            manager->ExtensionDirectoryChangeEvent(d, deleted, extension, entry);
        };
        directory.OnRequest = [this](TExtensionDirectory& d, TExtensionDirectoryNode* entry) {
            manager->ExtensionDirectoryRequestEvent(d, entry);
        };
        manager->FetchDirectoryEntry = [this](TExtensionDirectoryNode* entry) {
            fetched.push_back(entry->Contact_Unique_Ref);
            entry->Properties[0].Property_Data = "Fetched";
            return true;
        };
        manager->PostDeviceConfiguration = [this](const std::string& extension, bool create) {
            configurations.push_back(extension + (create ? "+" : "-"));
        };
        f.Details.Voice_Mail_FWD_Dest = "";
    }
    // The presence events posted since the last call, as "reference/Y|N".
    std::vector<std::string> Posted()
    {
        std::vector<std::string> out;
        for (const auto& item : posted)
            out.push_back(item->PresenceRequest->UniqueRef + "/" + (item->PresenceRequest->Delete ? "Y" : "N"));
        posted.clear();
        return out;
    }
    std::vector<std::string> fetched, configurations;
};

TEST(TPresenceDirectoryEvents, AddedAndRemovedEntriesReachPresenceAndTheRouter)
{
    TDirectoryRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    rig.manager->StartPresenceManager();
    ASSERT_EQ(rig.manager->State(), pssRunning);
    TDeviceQueueItem* phone = rig.f.Device("2001");
    phone->MonitorInd = true;
    rig.Forwards();

    // A new contact at 2001 (filled through the request event), then a
    // second contact at the same extension (a further entry).
    TExtensionDirectory& directory = *rig.f.Details.ExtensionDirectory;
    directory.SetContactExtension("C1", "2001");
    TExtensionDirectoryNode* head = directory.FindByContact("C1", true);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(rig.fetched, (std::vector<std::string>{"C1"}));
    EXPECT_EQ(head->Properties[0].Property_Data, "Fetched");
    TContactStatus* status = rig.Status("CS1", head, away, "2500");
    directory.SetContactExtension("C2", "2001");
    EXPECT_EQ(rig.Posted(), (std::vector<std::string>{"C1/N", "C2/N"}));
    EXPECT_TRUE(rig.Traced("\"EDCEvt.Notify\",\"Delete:N\",\"2001\",\"Active:N\""));
    // Nothing of the router's yet: that waits for the main thread.
    EXPECT_EQ(head->Device, nullptr);
    EXPECT_FALSE(phone->XMLPhone);
    EXPECT_TRUE(rig.configurations.empty());

    rig.manager->Dispatch();
    EXPECT_EQ(head->Device, phone);
    EXPECT_TRUE(phone->XMLPhone);
    EXPECT_EQ(rig.configurations, (std::vector<std::string>{"2001+"}));  // the first entry only

    // A change of the entry that has a status works its redirect out again.
    directory.SetContactItem("C1", "CPN000003", "ITM1", "Ann");
    rig.manager->Dispatch();
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,0,2500,0)"}));

    // The further entry goes: presence is told, the phone stays marked.
    rig.configurations.clear();
    rig.Posted();
    directory.RemoveContact("C2");
    rig.manager->Dispatch();
    EXPECT_EQ(rig.Posted(), (std::vector<std::string>{"C2/Y"}));
    EXPECT_TRUE(phone->XMLPhone);
    EXPECT_TRUE(rig.configurations.empty());

    // The last entry goes: its status is unlinked but kept, the redirect is
    // switched off, the mark cleared and the message service told.
    directory.RemoveContact("C1");
    EXPECT_EQ(status->DirectoryEntry, nullptr);
    EXPECT_EQ(rig.f.Details.ContactStatusList->FindObject("CS1"), status);
    EXPECT_TRUE(rig.Traced("Delete=True1"));
    rig.manager->Dispatch();
    EXPECT_EQ(rig.Posted(), (std::vector<std::string>{"C1/Y"}));
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,1,,0)"}));
    EXPECT_FALSE(phone->XMLPhone);
    EXPECT_EQ(rig.configurations, (std::vector<std::string>{"2001-"}));
}

// The change event is raised under the directory's lock on whatever thread
// changed it: it must not wait for the routing lock (the routing thread
// takes that first, then the directory's).
TEST(TPresenceDirectoryEvents, AChangeNeverWaitsForTheRoutingLock)
{
    TDirectoryRig rig;
    TPresenceStatus* away = rig.Definition("PS1", "Y");
    rig.Status("CS1", rig.Entry("C1", "2001"), away, "2500");
    rig.manager->StartPresenceManager();
    rig.Forwards();

    rig.f.Env->LockRouter();
    auto removed = std::async(std::launch::async, [&] { rig.f.Details.ExtensionDirectory->RemoveContact("C1"); });
    const bool done = removed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    rig.f.Env->UnlockRouter();
    removed.get();
    EXPECT_TRUE(done);
    rig.manager->Dispatch();
    EXPECT_EQ(rig.Forwards(), (std::vector<std::string>{"SetForward(2001,1,,0)"}));
}

}  // namespace
}  // namespace server::presencetest

/*
 * Checks that records which refer to each other without ownership clean up after themselves,
 * whichever side goes first. Contact statuses are paired with a presence status, and message items
 * with a message group. A last test checks a plain request record and its type numbers.
 */
#include "Server/Source/model/TPresenceStatus.h"

#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/model/TPresenceEventRequest.h"

namespace server {
namespace {

TEST(TPresenceStatus, ContactStatusesAndTheirPresenceStatusUnlinkEachOther)
{
    auto presence = std::make_unique<TPresenceStatus>();
    presence->Presence_Status_Type = "USER";
    auto a = std::make_unique<TContactStatus>();
    auto b = std::make_unique<TContactStatus>();
    a->Contact_Status_Ref = "CST000001";
    b->Contact_Status_Ref = "CST000002";
    // Both directions are set by hand, since storing the pointer in one record does not enter it
    // in the other.
    for (TContactStatus* s : {a.get(), b.get()}) {
        s->PresenceStatus = presence.get();
        presence->ContactStatuses.AddOrReplaceObject(s->Contact_Status_Ref.str(), s);
    }
    // The freed status takes itself out of the list, leaving one entry. Freeing the presence
    // status then clears the pointer in the survivor b.
    a.reset();
    EXPECT_EQ(presence->ContactStatuses.Count(), 1);
    presence.reset();
    EXPECT_EQ(b->PresenceStatus, nullptr);
}

TEST(TMessageGroup, GroupAndItemsUnlinkEachOther)
{
    auto group = std::make_unique<TMessageGroup>();
    auto first = std::make_unique<TMessageGroupItem>();
    auto second = std::make_unique<TMessageGroupItem>();
    first->Message_Item_Unique = "MGI000001";
    second->Message_Item_Unique = "MGI000002";
    for (TMessageGroupItem* i : {first.get(), second.get()}) {
        i->Group = group.get();
        group->Items.AddOrReplaceObject(i->Message_Item_Unique.str(), i);
    }
    first.reset();
    // The remaining item must still be found under its own key, so removal affects just the freed
    // item.
    EXPECT_EQ(group->Items.FindObject("MGI000001"), nullptr);
    EXPECT_EQ(group->Items.FindObject("MGI000002"), second.get());
    group.reset();
    EXPECT_EQ(second->Group, nullptr);
}

TEST(TPresenceEventRequest, CarriesItsThreeValues)
{
    TPresenceEventRequest request(prtContactStatus, "CST000001", true);
    EXPECT_EQ(request.RequestType, prtContactStatus);
    EXPECT_EQ(request.UniqueRef, "CST000001");
    EXPECT_TRUE(request.Delete);
    // The numeric values are fixed here as well, so reordering the enumeration would make the test
    // fail.
    EXPECT_EQ(static_cast<int>(prtConfigurationProperty), 0);
    EXPECT_EQ(static_cast<int>(prtPresenceStatus), 1);
}

}  // namespace
}  // namespace server

/*
 * Checks the directory that maps extensions to contacts, where the first entry of an extension is
 * its head and contacts sharing the extension hang below it as further entries. The directory owns
 * the entries, raises OnChange for additions, removals and item changes, and asks OnRequest to
 * fill an entry it creates itself. The fixture records each change, and many tests clear that
 * record after their setup so that only the step under test is counted. Contact statuses are
 * linked with entries both ways, so the tests also follow those links when either side is freed,
 * replaced or promoted.
 */
#include "Server/Source/model/TExtensionDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Server/Source/model/TContactStatus.h"

namespace server {
namespace {

// Holds copies rather than the node, because a removed entry is freed after its event and could
// not be read when the test checks it.
struct TChange {
    bool Deleted;
    std::string Extension;
    std::string Contact;  // the entry's contact when the event was raised
};

class TExtensionDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir.OnChange = [this](TExtensionDirectory&, bool deleted, const std::string& extension,
                              TExtensionDirectoryNode* node) {
            changes.push_back({deleted, extension, node->Contact_Unique_Ref});
        };
    }

    // Returns the raw pointer, noted before the move; it stays valid only until the directory
    // frees the entry. The number reference is derived from the contact, so CON000002 gets
    // NUMCON000002 and a test can tell whose data an entry holds.
    TExtensionDirectoryNode* Add(const std::string& contact, const std::string& extension,
                                 const std::string& surname = "")
    {
        auto node = std::make_unique<TExtensionDirectoryNode>(contact);
        node->Extension = extension;
        node->Number_Unique_Ref = "NUM" + contact;
        node->PropertyPair("CPN000005")->Property_Data = surname;
        TExtensionDirectoryNode* raw = node.get();
        dir.AddNode(std::move(node), true);
        return raw;
    }

    // A contact status linked with an entry, as the owner fills it on request.
    std::unique_ptr<TContactStatus> LinkStatus(TExtensionDirectoryNode* node)
    {
        auto status = std::make_unique<TContactStatus>();
        status->Contact_Unique_Ref = node->Contact_Unique_Ref;
        status->LinkDirectoryEntry(node);
        return status;
    }

    TExtensionDirectory dir;
    std::vector<TChange> changes;
};

TEST_F(TExtensionDirectoryTest, HeadsAreOrderedAsTextsAndSharedExtensionsBecomeFurtherEntries)
{
    TExtensionDirectoryNode* a = Add("CON000001", "21");
    TExtensionDirectoryNode* b = Add("CON000002", "100");
    TExtensionDirectoryNode* c = Add("CON000003", "21");

    // Count and Items cover heads only: three contacts on two extensions give two.
    ASSERT_EQ(dir.Count(), 2);
    EXPECT_EQ(dir.Items(0), b);  // "100" before "21": compared character by character
    EXPECT_EQ(dir.Items(1), a);
    EXPECT_EQ(dir.FindByExtension("21", true), a);
    EXPECT_EQ(dir.FindByContact("CON000003", true), c);
    EXPECT_EQ(c->Head, a);
    ASSERT_EQ(a->Further.size(), 1u);
    EXPECT_EQ(dir.IndexOfExtension("100", true), 0);
    EXPECT_EQ(dir.IndexOfExtension("2", true), -1);
    // "20" sorts after "100" and before "21", hence index 1. "3" sorts behind every head, and -1
    // says that no entry follows it.
    EXPECT_EQ(dir.FindInsertIndex("20"), 1);
    EXPECT_EQ(dir.FindInsertIndex("3"), -1);
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(TExtensionDirectoryTest, RemovingTheHeadPromotesTheFurtherEntryAndItsStatusLink)
{
    TExtensionDirectoryNode* head = Add("CON000001", "200", "First");
    TExtensionDirectoryNode* further = Add("CON000002", "200", "Second");
    auto headStatus = LinkStatus(head);
    auto furtherStatus = LinkStatus(further);
    changes.clear();

    // The head object takes over the further entry's contact, number, properties and status link,
    // and then the further entry is freed. From here on `further` dangles and must not be read.
    dir.RemoveContact("CON000001");  // frees the further entry object

    ASSERT_EQ(dir.Count(), 1);
    EXPECT_EQ(dir.Items(0), head);  // the head object stays for the extension
    EXPECT_EQ(head->Contact_Unique_Ref, "CON000002");
    EXPECT_EQ(head->GetDisplayName(), "Second");
    EXPECT_EQ(head->Number_Unique_Ref, "NUMCON000002");
    EXPECT_TRUE(head->Further.empty());
    EXPECT_EQ(dir.FindByContact("CON000002", true), head);
    EXPECT_EQ(dir.FindByContact("CON000001", true), nullptr);
    // No status is left pointing at the freed entry or at an entry that now
    // shows another contact.
    EXPECT_EQ(furtherStatus->DirectoryEntry, head);
    EXPECT_EQ(head->ContactStatus, furtherStatus.get());
    EXPECT_EQ(headStatus->DirectoryEntry, nullptr);
    ASSERT_EQ(changes.size(), 1u);
    // Not reported as a deletion, since the extension still has an entry. The contact is already
    // the promoted one, so the data must be taken over before the event is raised.
    EXPECT_FALSE(changes[0].Deleted);
    EXPECT_EQ(changes[0].Contact, "CON000002");
}

TEST_F(TExtensionDirectoryTest, RemovedEntriesAreReportedThenFreedAndUnlinked)
{
    TExtensionDirectoryNode* head = Add("CON000001", "200");
    TExtensionDirectoryNode* further = Add("CON000002", "200");
    TExtensionDirectoryNode* alone = Add("CON000003", "300");
    auto furtherStatus = LinkStatus(further);
    auto aloneStatus = LinkStatus(alone);
    changes.clear();

    dir.RemoveContact("CON000002");
    dir.RemoveContact("CON000003");
    dir.RemoveContact("CON000009");  // unknown: nothing

    EXPECT_TRUE(head->Further.empty());
    EXPECT_EQ(dir.Count(), 1);
    EXPECT_EQ(furtherStatus->DirectoryEntry, nullptr);
    EXPECT_EQ(aloneStatus->DirectoryEntry, nullptr);
    ASSERT_EQ(changes.size(), 2u);
    // Deleted speaks of the entry, not the extension: 200 still has its head.
    EXPECT_TRUE(changes[0].Deleted);
    EXPECT_EQ(changes[0].Extension, "200");
    EXPECT_TRUE(changes[1].Deleted);
    EXPECT_EQ(changes[1].Extension, "300");
}

TEST_F(TExtensionDirectoryTest, SetContactExtensionFillsNewEntriesThroughTheRequestEvent)
{
    int requests = 0;
    dir.OnRequest = [&](TExtensionDirectory&, TExtensionDirectoryNode* node) {
        ++requests;
        node->PropertyPair("CPN000003")->Property_Data = "Ann";
        node->PropertyPair("CPN000005")->Property_Data = "Lee";
    };
    dir.SetContactExtension("CON000001", "400");
    TExtensionDirectoryNode* entry = dir.FindByContact("CON000001", true);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Extension, "400");
    EXPECT_EQ(entry->GetDisplayName(), "Ann Lee");

    changes.clear();
    dir.SetContactExtension("CON000001", "400");  // already so: no change, no event
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(requests, 1);

    // A move is a removal and a new entry, not an edit, so the names are requested a second time
    // and the deletion is reported before the addition.
    dir.SetContactExtension("CON000001", "401");  // moves: the old entry goes, a new one comes
    EXPECT_EQ(dir.FindByExtension("400", true), nullptr);
    EXPECT_EQ(dir.FindByContact("CON000001", true)->Extension, "401");
    EXPECT_EQ(requests, 2);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].Deleted);
    EXPECT_FALSE(changes[1].Deleted);
}

TEST_F(TExtensionDirectoryTest, ContactItemsStoreOnlyTheFivePropertiesAndAlwaysReport)
{
    TExtensionDirectoryNode* e = Add("CON000001", "500");
    changes.clear();
    dir.SetContactItem("CON000001", "CPN000043", "CIT000001", "Sales");
    // CPN000099 is not a property the entry keeps, so nothing is stored, yet the event is still
    // raised.
    dir.SetContactItem("CON000001", "CPN000099", "CIT000002", "ignored");
    EXPECT_EQ(e->PropertyPair("CPN000043")->Contact_Item_Ref, "CIT000001");
    EXPECT_EQ(e->PropertyPair("CPN000043")->Property_Data, "Sales");
    EXPECT_EQ(e->PropertyPair("CPN000099"), nullptr);
    EXPECT_EQ(changes.size(), 2u);

    dir.SetContactItem("CON000001", "CPN000054", "CIT000003", "x");
    // The pair is found by its item reference, so CPN000054 is emptied and CPN000043, which holds
    // CIT000001, keeps its data.
    dir.ClearContactItem("CON000001", "CIT000003");
    dir.ClearContactItem("CON000001", "CIT000099");  // no pair matches: still reported
    EXPECT_TRUE(e->PropertyPair("CPN000054")->Contact_Item_Ref.empty());
    EXPECT_TRUE(e->PropertyPair("CPN000054")->Property_Data.empty());
    EXPECT_EQ(e->PropertyPair("CPN000043")->Property_Data, "Sales");
    // Three sets and two clears, each reported whether or not it changed anything.
    EXPECT_EQ(changes.size(), 5u);
}

TEST_F(TExtensionDirectoryTest, DisplayNameFallsBackToTheExtension)
{
    // Outer spaces are dropped and a missing part leaves no stray space; a surname of blanks
    // counts as missing, so the extension 600 is shown.
    struct {
        std::string First, Surname, Expected;
    } cases[] = {
        {"Ann", "Lee", "Ann Lee"}, {"", "  Lee ", "Lee"}, {" Ann ", "", "Ann"}, {"", "   ", "600"}, {"", "", "600"},
    };
    TExtensionDirectoryNode* e = Add("CON000001", "600");
    for (const auto& c : cases) {
        e->PropertyPair("CPN000003")->Property_Data = c.First;
        e->PropertyPair("CPN000005")->Property_Data = c.Surname;
        EXPECT_EQ(e->GetDisplayName(), c.Expected) << '"' << c.First << "\" \"" << c.Surname << '"';
    }
}

TEST_F(TExtensionDirectoryTest, HandlersMayCallTheDirectoryAgainWhileItIsLocked)
{
    std::vector<std::string> seen;
    // The lock must let the same thread in again, or this lookup would never return. It also shows
    // the state at the event: a new entry can already be found, while a removed one no longer can,
    // hence "-" for the second.
    dir.OnChange = [&](TExtensionDirectory& sender, bool, const std::string& extension, TExtensionDirectoryNode*) {
        auto* head = sender.FindByExtension(extension, true);  // re-enters the held lock
        seen.push_back(head != nullptr ? head->Contact_Unique_Ref : "-");
    };
    dir.SetContactExtension("CON000001", "700");
    dir.RemoveContact("CON000001");
    EXPECT_EQ(seen, (std::vector<std::string>{"CON000001", "-"}));
}

TEST_F(TExtensionDirectoryTest, ClearFreesEveryEntryAndUnlinksTheirStatuses)
{
    TExtensionDirectoryNode* head = Add("CON000001", "800");
    TExtensionDirectoryNode* further = Add("CON000002", "800");
    auto s1 = LinkStatus(head);
    auto s2 = LinkStatus(further);
    // Further entries are not in Count, so the lookup of CON000002 and the link of s2 are what
    // show that they went too.
    dir.Clear();
    EXPECT_EQ(dir.Count(), 0);
    EXPECT_EQ(dir.FindByContact("CON000002", true), nullptr);
    EXPECT_EQ(s1->DirectoryEntry, nullptr);
    EXPECT_EQ(s2->DirectoryEntry, nullptr);
}

TEST_F(TExtensionDirectoryTest, StatusAndEntryLinksAreSetAndClearedTogether)
{
    TExtensionDirectoryNode* e1 = Add("CON000001", "900");
    TExtensionDirectoryNode* e2 = Add("CON000001", "901");  // the contact's newer entry
    auto status = LinkStatus(e1);
    status->LinkDirectoryEntry(e2);  // re-linked: the older entry forgets it
    EXPECT_EQ(e1->ContactStatus, nullptr);
    EXPECT_EQ(e2->ContactStatus, status.get());
    // An entry holds one status at a time, so linking a second must also null the first one's
    // DirectoryEntry; otherwise the first would still point at an entry that no longer knows it.
    auto other = LinkStatus(e2);  // another status takes the entry: the first loses it
    EXPECT_EQ(status->DirectoryEntry, nullptr);
    // Freeing a status clears the entry's pointer to it, which the Clear below relies on.
    other.reset();
    EXPECT_EQ(e2->ContactStatus, nullptr);
    dir.Clear();  // no entry touches a freed status
}

}  // namespace
}  // namespace server

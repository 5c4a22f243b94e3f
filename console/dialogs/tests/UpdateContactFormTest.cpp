// The contact editor against a fake server on loopback: what it shows for a
// contact, the requests a save sends (read back with the server's codecs),
// its checks, and the two-step creation of a new contact.
#include "console/dialogs/TUpdateContactForm.h"
#include "console/dialogs/TAlternatePickerForm.h"
#include "console/dialogs/TAlternatesForm.h"
#include "console/dialogs/TDirectoryListModel.h"
#include "console/dialogs/TSalutationForm.h"
#include "console/dialogs/TAlternateNumbersForm.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TRegistryObject.h"

#include "common/TGenericIPClient.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "console/events/CallControl.h"
#include "console/events/IPCallEvents.h"
#include "console/events/PhoneRoutines.h"
#include "console/link/IPermissions.h"
#include "console/link/testing/LoggedOnAgentFixture.h"
#include "console/model/testing/LoggingModelFixture.h"
#include "console/link/testing/TFakeServer.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"
#include "console/model/base/ConsoleText.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTimer>
#include <QTest>

#include <array>
#include <chrono>

namespace console {
namespace {

using namespace std::chrono_literals;
using console::testing::TReceivedRecord;

// Answers rights questions from two plain fields, so a test decides what the operator may do. The
// agent owns the object once the fixture hands it over; tests reach it through the raw pointer
// rights and change it between forms. A form prepared after such a change works with the new
// values.
class TFakePermissions : public IPermissions {
public:
    TContactRights internal, external;
    // Refuses both rights whatever is asked, so nothing in these tests can come to depend on a
    // community instance being readable or writable.
    void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& read, bool& write) const override
    {
        read = write = false;
    }
    void GetFeaturePermissions(std::string_view feature, std::string_view, std::string_view, bool& create,
                               bool& del, bool& read, bool& write) const override
    {
        // One exact feature name selects the internal rights and any other string falls through to
        // the external ones. A feature renamed in the dialogs would therefore silently be answered
        // with external; most tests set both fields alike, which hides the difference.
        const TContactRights& r = feature == "CNSLA.Quarn.Option.IntContacts" ? internal : external;
        // Reading is granted whatever the test has set, so the read-only cases are about withheld
        // changes and not about a contact that cannot be seen.
        create = r.Create, del = r.Delete, write = r.Amend, read = true;
    }
    void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow&) override {}
};

// One request as the server reads it, in a short form.
std::string Describe(const TReceivedRecord& r)
{
    // The view borrows the bytes of r and the texts built below copy what they need, so nothing
    // returned refers to the record afterwards.
    const std::string_view in = r.Bytes;
    // The expected strings in the tests depend on this field order. A leading empty field means
    // the request names no stored record and so creates one: "item ,CON1,..." is a new item, "item
    // K2,CON1,..." amends K2. Changing a format here means changing the expectations that use it.
    switch (r.Header.RecordType) {
    case common::cwrAmendContactDetails: {
        common::TContactDetailsRequest d;
        common::DecodeContactDetailsRequest(in, d);
        return "contact " + d.Contact_Unique_Ref + "," + std::to_string(d.ContactType);
    }
    // The fields are number reference, contact, device type, digits and source type. An amended
    // stored number reads "number N4,CON1,4,0209999,LOCAL", while a new one has neither reference
    // nor source type: "number ,CON1,2,555,".
    case common::cwrAmendContactNumber: {
        common::TContactNumberRequest d;
        common::DecodeContactNumberRequest(in, d);
        return "number " + d.Number_Unique_Ref + "," + d.Contact_Unique_Ref + "," + std::to_string(d.DeviceType) +
               "," + d.Device_Number + "," + d.DataSourceType;
    }
    case common::cwrAmendContactInfo: {
        common::TContactInfoRequest d;
        common::DecodeContactInfoRequest(in, d);
        return "info " + d.Info_Unique_Ref + "," + d.Contact_Unique_Ref + "," + d.Absent_Message + "," + d.Information;
    }
    // The last field is the position the item is to be stored at. For keywords, alternate names
    // and alternate contacts it carries the order of the list, which makes it the part that shows
    // whether a save renumbered the entries properly.
    case common::cwrAmendContactItem: {
        common::TContactItemRequest d;
        common::DecodeContactItemRequest(in, d);
        return "item " + d.Contact_Item_Ref + "," + d.Contact_Unique_Ref + "," + d.Contact_Property_Ref + "," +
               d.Property_Data + "," + std::to_string(d.Property_Seq);
    }
    case common::cwrAmendDirGroupNumber: {
        common::TDirGroupNumberRequest d;
        common::DecodeDirGroupNumberRequest(in, d);
        return "group " + d.Directory_Group_Number_Ref + "," + d.Contact_Unique_Ref + "," + d.BLF + "," +
               d.Directory_Group_Unique_Ref;
    }
    // The three deletions share one layout that holds just a reference, so the record type goes
    // into the text to tell them apart: "delete173 K1" removes an item and "delete57 N3" a number.
    case common::cwrDeleteContactNumber:
    case common::cwrDeleteContactInfo:
    case common::cwrDeleteContactItem: {
        common::TContactReferenceRequest d;
        common::DecodeContactReferenceRequest(in, d);
        return "delete" + std::to_string(r.Header.RecordType) + " " + d.Reference;
    }
    // Other requests are named by type alone, so an unexpected one still appears in a comparison
    // and fails it instead of being dropped. The deletion of a whole contact is checked this way,
    // as "type 55".
    default:
        return "type " + std::to_string(r.Header.RecordType);
    }
}

// Gives the contact editor a logged-on agent, a small directory in d and rights the test controls.
// A test fills the directory, takes an editor from Form(), prepares it with SetEnvironment, acts
// on its widgets and then compares Requests() with the expected texts. Prompts do not wait for a
// person: their answers are queued in prompts_.answers and the questions asked are read from
// prompts_.calls.
class UpdateContactFormTest : public testing::LoggedOnAgentFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the objects built below take its context and
        // dereference its agent.
        LoggedOnAgentFixture::SetUp();
        // The call control gets the test's own event loop as its means of waiting, so work pending
        // on the loop goes on while it waits.
        commands = std::make_unique<TCallControl>(ctx_, *agent, [this](int ms) { loop_.ProcessPending(ms); });
        events = std::make_unique<TIPCallEvents>(ctx_, *agent);
        routines = std::make_unique<TPhoneRoutines>(ctx_, *agent, *commands, *events);
        // A fatal assertion inside the helper leaves only the helper. This wrapper makes SetUp
        // stop too, so that no test setup continues on an agent that is not logged on.
        ASSERT_NO_FATAL_FAILURE(ConnectAndLogOn());
        auto permissions = std::make_unique<TFakePermissions>();
        // The pointer has to be taken before the move below empties the unique_ptr. It stays valid
        // as long as the agent keeps this permissions object.
        rights = permissions.get();
        rights->internal = rights->external = {true, true, true};
        agent->SetPermissions(std::move(permissions));
        // By reference the order would be None, North, East and by plain name East, None, North.
        // The editor is expected to show None, East, North, so neither simple order can pass by
        // accident.
        d.dir->RegionNames = {{"R1", "North"}, {"R0", "None"}, {"R2", "East"}};
    }
    void TearDown() override
    {
        // Taken down in the reverse of the order they were built: the routines were given the
        // other two objects, and all three were given the agent, so they go before the base
        // fixture does its own teardown.
        routines.reset();
        events.reset();
        commands.reset();
        LoggedOnAgentFixture::TearDown();
    }

    // The requests the server got before a marker request of the test's own.
    std::vector<std::string> Requests()
    {
        // The marker request makes an empty result meaningful. Requests arrive in the order they
        // were sent, so once the marker's invoke id turns up, whatever the form sent earlier has
        // been read; without it, "nothing sent" could not be told from "not yet arrived".
        int32_t marker = 0;
        EXPECT_EQ(agent->GetServerInformation(marker), 0);
        std::vector<std::string> out;
        for (;;) {
            // Reading consumes the records, so a second call reports only what was sent since the
            // first. The minute is an upper limit for a broken connection: the loop then ends with
            // what it has instead of hanging the test run.
            auto r = server.NextRecord(60s);
            if (!r || static_cast<int32_t>(r->Header.InvokeId) == marker) break;
            out.push_back(Describe(*r));
        }
        return out;
    }

    // Keywords are sent as items under the reference of the KEYWORD property, not under its name,
    // so the expected texts are built with this.
    std::string Key() const { return d.RefOf("KEYWORD"); }

    // Returns an editor that is not prepared yet. SetEnvironment must follow, and the rights,
    // sources and settings a case needs have to be in place before it.
    std::unique_ptr<TUpdateContactForm> Form()
    {
        return std::make_unique<TUpdateContactForm>(ctx_, *agent, *routines, *d.dir);
    }

    // Jane Smith (CON1), internal, extension 2100 (BLF) and business 1, two
    // keywords; every item stored at position 1 as a save would leave it.
    TContactDetails* Jane()
    {
        TContactDetails* jane = d.Contact("CON1");
        // The last two arguments are the item's reference and its stored position. The reference
        // comes back in amendments and deletions, such as "delete173 IE" when the e-mail is
        // cleared.
        d.Item("CON1", "FIRST_NAME", "Jane", "IF", 1);
        d.Item("CON1", "LAST_NAME", "Smith", "IL", 1);
        d.Item("CON1", "EMAIL", "jane@example.com", "IE", 1);
        // The item holds the region's reference, not its name; the region box has to look R2 up in
        // RegionNames to show "East".
        d.Item("CON1", "REGION_REF", "R2", "IR", 1);
        // The positions 1 and 2 match the places of alpha and Beta when sorted without regard to
        // case, so an untouched save has no keyword to renumber. Tests that want one sent store
        // Beta at 5 instead.
        jane->SetKeyword(jane->Keywords, d.dir->Properties.PropertyByName("KEYWORD"), 1, "alpha", "K1");
        jane->SetKeyword(jane->Keywords, d.dir->Properties.PropertyByName("KEYWORD"), 2, "Beta", "K2");
        // The number type is the third argument and is also the index used with NumberEdit: 1 is
        // the extension, 3 the mobile and 4 business 1. The extension is given the directory's
        // internal part as well, which the outside numbers are not.
        TCustomDisplayObject* ext = d.Number("CON1", "N1", 1, "2100", &d.dir->Internal);
        ext->BLF = true;
        d.Number("CON1", "N4", 4, "0201234");
        d.Number("CON1", "N3", 3, "07700");
        return jane;
    }

    static void Screenshot(QWidget& w, const char* name)
    {
        w.show();
        // Pending events run before the grab so that layout and painting following show() are
        // finished when the picture is taken.
        QApplication::processEvents();
        QDir().mkpath(BRENVO_SCREENSHOTS);
        // The assertion returns from this helper only. If saving fails the test is marked as
        // failed but goes on, and the widget stays shown because the hide below is skipped.
        ASSERT_TRUE(w.grab().save(QString(BRENVO_SCREENSHOTS) + "/" + name));
        w.hide();
    }

    console::testing::TDirectoryFixture d;
    std::unique_ptr<TCallControl> commands;
    std::unique_ptr<TIPCallEvents> events;
    std::unique_ptr<TPhoneRoutines> routines;
    // Not owned: it points into the object the agent received in SetUp and must not be used after
    // the agent is given other permissions.
    TFakePermissions* rights = nullptr;
};

// What SetEnvironment makes of its arguments. Kind 1 is an internal contact and kind 2 an external
// one. The number passed in fills the extension of a new internal contact or business 1 of a new
// external one; for an existing contact it is ignored, so "2345" must not show up beside Jane's
// 2100 and 0201234.
TEST_F(UpdateContactFormTest, PreparationByKindRightsAndContact)
{
    TContactDetails* jane = Jane();
    struct TCase {
        const char* name;
        bool existing;
        int kind;
        TContactRights granted;
        bool extensionShown, deleteShown, editable, detailsChanged;
        const char* extension;
        const char* business1;
    };
    // In the last row no right is granted: the stored values must still be shown, with the fields
    // read-only and Delete gone. The new contacts have no Delete whatever the rights, as nothing
    // is stored yet.
    const std::vector<TCase> cases = {
        {"new internal", false, 1, {true, true, true}, true, false, true, false, "2345", ""},
        {"new external", false, 2, {false, false, true}, false, false, true, false, "", "2345"},
        {"existing, all rights", true, 1, {true, true, true}, true, true, true, true, "2100", "0201234"},
        {"existing, read only", true, 1, {false, false, false}, true, false, false, true, "2100", "0201234"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sets are written because the contact's kind decides which one is consulted, and
        // this happens before the form is made so that its preparation sees the case's rights.
        rights->internal = rights->external = c.granted;
        auto form = Form();
        form->SetEnvironment(c.existing ? jane : nullptr, c.kind, "2345");
        form->show();
        // The number fields sit on a page that is not the current one, where isVisible() would be
        // false in any case. isHidden() tells whether the widget itself was hidden. The Delete
        // button can be asked with isVisible(), provided the form has been shown first.
        EXPECT_EQ(!form->NumberEdit(1)->isHidden(), c.extensionShown);
        EXPECT_EQ(!form->BLFBox()->isHidden(), c.extensionShown);
        EXPECT_EQ(form->DeleteButton()->isVisible(), c.deleteShown);
        EXPECT_EQ(form->DetailEdit(KindFirstName)->isReadOnly(), !c.editable);
        EXPECT_EQ(form->NumberEdit(1)->text().toStdString(), c.extension);
        EXPECT_EQ(form->NumberEdit(4)->text().toStdString(), c.business1);
        // An existing contact counts as changed as soon as it is opened, although nobody has
        // typed. The mark lets a save go through the details; what is really sent is settled then
        // by comparing values and positions, so an untouched contact can still send nothing.
        EXPECT_EQ(form->DetailsChanged(), c.detailsChanged);
        EXPECT_TRUE(form->NumbersChanged());
        EXPECT_EQ(form->Pages()->currentIndex(), 0);
        // Regions by name with "None" first.
        ASSERT_EQ(form->RegionBox()->count(), 3);
        EXPECT_EQ(form->RegionBox()->itemText(0), "None");
        EXPECT_EQ(form->RegionBox()->itemText(1), "East");
        // A contact without a region falls on "None", the first entry, while Jane's stored R2
        // selects "East".
        EXPECT_EQ(form->RegionBox()->currentText(), c.existing ? "East" : "None");
        if (c.existing) {
            EXPECT_EQ(form->DetailEdit(KindLastName)->text(), "Smith");
            EXPECT_TRUE(form->BLFBox()->isChecked());
            ASSERT_EQ(form->KeywordList()->count(), 2);
            EXPECT_EQ(form->KeywordList()->item(0)->text(), "alpha");
            EXPECT_EQ(form->KeywordList()->item(1)->text(), "Beta");
            EXPECT_TRUE(form->SendEmailButton()->isEnabled());
        }
        form->hide();
    }
    // Opening and preparing forms must not talk to the server. One check after the loop is enough,
    // since requests from any of the rounds would still be waiting to be read.
    EXPECT_TRUE(Requests().empty());
}

// An outside source keeps a contact, or single properties of it, read-only.
TEST_F(UpdateContactFormTest, TheContactsSourceMarksItsReadOnlyParts)
{
    TContactDetails* jane = Jane();
    // The blanks are deliberate: the source is filed under "SRC1", so the marks below appear only
    // if the reference is trimmed before it is looked up.
    jane->Repository->SourceRef = " SRC1 ";
    struct TCase {
        const char* name;
        const char* access;                                        // the source's data access
        std::vector<std::pair<const char*, const char*>> mappings;  // property, direction
        bool lastReadOnly, mobileReadOnly, extensionReadOnly, keywordsReadOnly, alternatesReadOnly, memosReadOnly,
            deleteShown;
    };
    // The property names reach beyond a single edit: INTNL marks the extension and its BLF box
    // together, KEYWORD the edit and its Add button, and ALTERNATE_CONTACT_REF the second
    // alternates list but not the assistant's. The direction "r" in the second row has to count
    // just as "R" does.
    const std::vector<TCase> cases = {
        {"no marks", "W", {{"LAST_NAME", "W"}}, false, false, false, false, false, false, true},
        {"last name", "W", {{"last_name", "r"}}, true, false, false, false, false, false, true},
        {"mobile and extension", "W", {{"MOBLE", "R"}, {"INTNL", "R"}}, false, true, true, false, false, false, true},
        {"keywords and alternates", "W", {{"KEYWORD", "R"}, {"ALTERNATE_CONTACT_REF", "R"}}, false, false, false, true,
         true, false, true},
        // Read-only as a whole: no Delete; the memos (no such properties
        // here) follow the source; unmapped properties stay editable.
        {"whole source", "R", {}, false, false, false, false, false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_unique<TExternalSource>();
        source->Source_Unique_Ref = "SRC1";
        source->Source_Data_Access = c.access;
        int n = 0;
        for (const auto& [property, direction] : c.mappings) {
            // The mappings are filed under their own reference, so the counter gives those of one
            // source different ones: M1, M2.
            auto* mapping = new TExtSourceMapping;
            mapping->Source_Mapping_Unique_Ref = "M" + std::to_string(++n);
            // The name is put into upper case here, so the lower case "last_name" in the table
            // does not test the form; the direction is passed on exactly as written.
            mapping->Destination_Property = UpperCase(property);
            mapping->Direction_Type = direction;
            source->Mappings.AddObject(mapping->Source_Mapping_Unique_Ref, mapping);
        }
        // Replaces the source of the previous round under the same key and destroys it. The form
        // that was prepared with it has already gone, as it lives only inside the loop body.
        d.dir->ExternalSources["SRC1"] = std::move(source);
        auto form = Form();
        form->SetEnvironment(jane, 1, "");
        form->show();
        EXPECT_EQ(form->DetailEdit(KindLastName)->isReadOnly(), c.lastReadOnly);
        // The label follows its field and is greyed out with it, so the operator sees which parts
        // belong to the source without trying to type.
        EXPECT_EQ(form->DetailLabel(KindLastName)->isEnabled(), !c.lastReadOnly);
        // The first name is in none of the rows' mappings and must stay editable in all of them,
        // the wholly read-only source included.
        EXPECT_FALSE(form->DetailEdit(KindFirstName)->isReadOnly());
        EXPECT_EQ(form->NumberEdit(3)->isReadOnly(), c.mobileReadOnly);
        EXPECT_EQ(form->NumberLabel(3)->isEnabled(), !c.mobileReadOnly);
        EXPECT_EQ(form->NumberEdit(1)->isReadOnly(), c.extensionReadOnly);
        EXPECT_EQ(form->BLFBox()->isEnabled(), !c.extensionReadOnly);
        EXPECT_FALSE(form->NumberEdit(4)->isReadOnly());
        EXPECT_EQ(form->KeywordEdit()->isReadOnly(), c.keywordsReadOnly);
        // Add is disabled while the edit is blank, so some text is needed for the next check to
        // say anything about the source. Setting it from code also works when the edit is
        // read-only.
        form->KeywordEdit()->setText("gamma");
        EXPECT_EQ(form->KeywordAdd()->isEnabled(), !c.keywordsReadOnly);
        EXPECT_EQ(form->AlternateButton(1, 0)->isEnabled(), !c.alternatesReadOnly);
        // List 0 is the assistant's. Its Add stays enabled even in the row that marks the
        // alternates, because the two lists are different properties.
        EXPECT_TRUE(form->AlternateButton(0, 0)->isEnabled());
        EXPECT_EQ(form->NotesMemo()->isReadOnly(), c.memosReadOnly);
        EXPECT_EQ(form->DeleteButton()->isVisible(), c.deleteShown);
        form->hide();
    }
    // An unknown source marks nothing.
    jane->Repository->SourceRef = "SRC2";
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    EXPECT_FALSE(form->DetailEdit(KindLastName)->isReadOnly());
    EXPECT_FALSE(form->NumberEdit(1)->isReadOnly());
    EXPECT_TRUE(Requests().empty());
}

TEST_F(UpdateContactFormTest, OkAtOnceSendsOnlyWhatIsOutOfPlace)
{
    TContactDetails* jane = Jane();
    // A keyword stored at a position other than its place in the sorted list
    // goes out again with its place; notes go out whenever there are some.
    jane->SetKeyword(jane->Keywords, d.dir->Properties.PropertyByName("KEYWORD"), 5, "Beta", "K2");
    auto form = Form();
    // The second field is the notes text and the third the absent message. Requests are described
    // with the absent message first, so this record comes back as "info INF1,CON1,,Back at 3".
    const TContactInformationRecord info{"INF1", "Back at 3", ""};
    form->SetEnvironment(jane, 1, "", &info);
    form->OKButtonClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // Beta was stored at 5 and stands second in the sorted list, so K2 goes out with 2. Alpha is
    // stored at 1 and stands first, so it is left alone, as are the details and numbers, which
    // nobody touched.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"item K2,CON1," + Key() + ",Beta,2", "info INF1,CON1,,Back at 3"}));
    // Only the keyword item is filed among the contact changes. The information request has a slot
    // of its own, checked on the next line.
    EXPECT_EQ(ctx_.G_InvokeIDs.ContactChanges.size(), 1u);
    EXPECT_NE(ctx_.G_InvokeIDs.ContactInformation, 0u);
}

// What the contact's source maps read-only is never sent, even where its
// stored position is out of place; the information goes out only while one
// of its texts is the operator's, and then as an amendment, never a deletion.
TEST_F(UpdateContactFormTest, OkSendsNothingTheSourceMapsReadOnly)
{
    struct TCase {
        const char* name;
        std::vector<const char*> readOnly;  // properties the source maps "R"
        TContactInformationRecord info;
        bool clearAbsent;  // the operator empties the absent message
        std::vector<std::string> sent;
    };
    // The first row leaves nothing that belongs to the operator, so no request may go out. In the
    // second the absent message is the operator's and is emptied: with the notes empty as well
    // this looks like a record to delete, but it must go out as an amendment of INF1 with two
    // empty texts.
    const std::vector<TCase> cases = {
        {"keyword and both texts", {"KEYWORD", "NOTES", "ABSENT_MESSAGE"}, {"INF1", "Back at 3", "Out"}, false, {}},
        // Both texts empty, but the notes are the source's: no deletion.
        {"notes", {"KEYWORD", "NOTES"}, {"INF1", "", "Out"}, true, {"info INF1,CON1,,"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TContactDetails* jane = Jane();
        // Out of place on purpose: in a contact without a source this position makes K2 go out
        // again with 2. Here the mapping of KEYWORD has to hold it back.
        jane->SetKeyword(jane->Keywords, d.dir->Properties.PropertyByName("KEYWORD"), 5, "Beta", "K2");
        jane->Repository->SourceRef = "SRC1";
        auto source = std::make_unique<TExternalSource>();
        source->Source_Unique_Ref = "SRC1";
        // The source as a whole is writable, so whatever is held back is due to the single
        // mappings added below.
        source->Source_Data_Access = "W";
        int n = 0;
        for (const char* property : c.readOnly) {
            auto* mapping = new TExtSourceMapping;
            mapping->Source_Mapping_Unique_Ref = "M" + std::to_string(++n);
            mapping->Destination_Property = property;
            mapping->Direction_Type = "R";
            source->Mappings.AddObject(mapping->Source_Mapping_Unique_Ref, mapping);
        }
        d.dir->ExternalSources["SRC1"] = std::move(source);
        auto form = Form();
        form->SetEnvironment(jane, 1, "", &c.info);
        // Comes after SetEnvironment, which is what puts the stored texts into the memos.
        if (c.clearAbsent) form->AbsentMemo()->clear();
        form->OKButtonClick();
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_EQ(Requests(), c.sent);
    }
}

// One save with a change of many kinds, comparing the complete list of requests in order: amended,
// new and emptied details, keywords, numbers, the group lamp and the notes.
TEST_F(UpdateContactFormTest, SaveSendsEachChangeInItsOrder)
{
    TContactDetails* jane = Jane();
    // Jane needs a stored group number with its lamp on, so that unticking the BLF box has a
    // record to amend. Without DGN1 the request expected below could not carry that reference.
    d.dir->Groups["G1"] = std::make_unique<TDirectoryGroup>();
    auto groupNumber = std::make_unique<TDirectoryGroupNo>();
    groupNumber->Ref = "DGN1";
    groupNumber->GroupRef = "G1";
    groupNumber->ContactRef = "CON1";
    groupNumber->BLF = true;
    // The contact's repository holds a plain pointer while the directory owns the object. The
    // pointer is taken here, before the move on the next line; moving the unique_ptr does not move
    // the object itself.
    jane->Repository->DirGroupNumbers.push_back(groupNumber.get());
    d.dir->GroupNumbers["DGN1"] = std::move(groupNumber);

    prompts_.answers = {mrYes, mrYes};  // replace, then delete a keyword
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    form->DetailEdit(KindTitle)->setText("Dr");
    form->DetailEdit(KindFirstName)->setText("Janet");
    // Emptying a field that has a stored item deletes the item instead of storing an empty text:
    // "delete173 IE".
    form->DetailEdit(9)->clear();  // e-mail
    // Index 0 is "None", which is treated as having no region: the stored item IR is deleted and
    // the reference R0 is not sent.
    form->RegionBox()->setCurrentIndex(0);
    // Replace "Beta" with "Gamma" (keeps its item), delete "alpha", add "delta".
    form->KeywordList()->setCurrentRow(1);
    // The row is chosen first and the text set afterwards, because Replace puts the edit's text
    // into the selected entry. The entry keeps its reference, so Gamma is later sent as an
    // amendment of K2.
    form->KeywordEdit()->setText("Gamma");
    form->KeywordReplace()->click();
    form->KeywordList()->setCurrentRow(0);
    form->KeywordDelete()->click();
    // Both questions are titled "Confirm".
    EXPECT_EQ(prompts_.calls,
              (std::vector<std::string>{
                  "Ask Confirm: Are you sure you wish to replace this keyword? /" + std::to_string(mbYes | mbNo),
                  "Ask Confirm: Are you sure you want to delete this keyword? /" + std::to_string(mbYes | mbNo)}));
    form->KeywordEdit()->setText("delta");
    form->KeywordAdd()->click();
    // Three fields, three outcomes: a changed number amends N4, an emptied one deletes N3, and a
    // number of type 2, which Jane did not have, is new and goes without a reference.
    form->NumberEdit(4)->setText("0209999");
    form->NumberEdit(3)->clear();
    form->NumberEdit(2)->setText("555");
    form->BLFBox()->setChecked(false);
    // The blanks around the text are trimmed before it is sent. Jane was opened without an
    // information record, so the request has an empty reference.
    form->NotesMemo()->setPlainText("  Mornings only ");
    form->OKButtonClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // Once the requests have gone out the change marks are cleared; compare the unsent save
    // further down, where they stay.
    EXPECT_FALSE(form->AnyChange());
    // The details come first, then the keyword that goes, then the keywords that remain with their
    // new places: delta sorts first and gets 1, Gamma gets 2. Number and group requests follow,
    // with amendments before the new number and the deletion after it, and the information is
    // last.
    EXPECT_EQ(Requests(), (std::vector<std::string>{
                              "item ,CON1," + d.RefOf("TITLE") + ",Dr,1",
                              "item IF,CON1," + d.RefOf("FIRST_NAME") + ",Janet,1",
                              "delete173 IE",
                              "delete173 IR",
                              "delete173 K1",
                              "item ,CON1," + Key() + ",delta,1",
                              "item K2,CON1," + Key() + ",Gamma,2",
                              "number N4,CON1,4,0209999,LOCAL",
                              "group DGN1,CON1,N,G1",  // the extension kept, its lamp switched off
                              "number ,CON1,2,555,",
                              "delete57 N3",
                              "info ,CON1,,Mornings only",
                          }));
    // Just N4 counts as an amended number; switching off the lamp went out as a group request and
    // is not filed here.
    EXPECT_EQ(ctx_.G_InvokeIDs.AmendNumbers.size(), 1u);
    EXPECT_EQ(ctx_.G_InvokeIDs.NewNumbers.size(), 1u);
    EXPECT_EQ(ctx_.G_InvokeIDs.DeleteNumbers.size(), 1u);
    // Four amendments and three item deletions wait for their answers.
    EXPECT_EQ(ctx_.G_InvokeIDs.ContactChanges.size(), 7u);
}

// The checks run in a fixed order and stop at the first failure, so each refused save shows
// exactly one message. The rows break one rule at a time and keep the earlier fields valid.
TEST_F(UpdateContactFormTest, ChecksRefuseWithTheirMessageAndSendNothing)
{
    struct TCase {
        const char* name;
        int kind;
        int32_t digits;
        const char* first;
        const char* last;
        const char* company;
        const char* extension;
        const char* pager;
        const char* business1;
        std::string message;
        int page;
    };
    // A configured maximum of 0 gets this text instead of the one about too many digits, since no
    // extension could ever satisfy it.
    const std::string setup = "Your system has been setup incorrectly. The maximum extension number length has been "
                              "configured as 0.\n\nPlease contact your system administrator.";
    // "21001" has five digits against a maximum of 4, and "21" two against 1, where the message
    // must also switch to the singular "digit". The last row has a company and a pager, yet is
    // refused: a pager does not count as a contact number for an external contact.
    const std::vector<TCase> cases = {
        {"no name, no company", 1, 4, "", "", "", "2100", "", "", "You must enter either a name or company name.", 0},
        {"first name only", 1, 4, "Ann", "", "", "2100", "", "", "You must enter a last name.", 0},
        {"no extension", 1, 4, "", "Lee", "", "", "", "", "You must enter an extension number for an internal contact.", 1},
        {"five digits of four", 1, 4, "", "Lee", "", "21001", "", "",
         "The extension number can only be a maximum of 4 digits long.", 1},
        {"two digits of one", 1, 1, "", "Lee", "", "21", "", "", "The extension number can only be a maximum of 1 digit long.", 1},
        {"no digits allowed", 1, 0, "", "Lee", "", "2", "", "", setup, 1},
        {"external with a pager only", 2, 4, "", "", "Acme", "", "0700", "", "You must enter at least one contact number.", 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        session_.digits = c.digits;
        prompts_.calls.clear();
        auto form = Form();
        form->SetEnvironment(nullptr, c.kind, "");
        form->DetailEdit(KindFirstName)->setText(c.first);
        form->DetailEdit(KindLastName)->setText(c.last);
        form->DetailEdit(KindCompany)->setText(c.company);
        form->NumberEdit(1)->setText(c.extension);
        form->NumberEdit(7)->setText(c.pager);
        form->NumberEdit(4)->setText(c.business1);
        form->OKButtonClick();
        EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"Info " + c.message + " /" + std::to_string(mbOK)}));
        // A refusal brings up the page with the field at fault: 0 for the names, 1 for the
        // numbers.
        EXPECT_EQ(form->Pages()->currentIndex(), c.page);
        EXPECT_EQ(ctx_.G_InvokeIDs.AddContact, 0u);
        EXPECT_NE(form->result(), QDialog::Accepted);
    }
    // A last name alone passes.
    prompts_.calls.clear();
    session_.digits = 4;
    auto form = Form();
    form->SetEnvironment(nullptr, 1, "2100");
    form->DetailEdit(KindLastName)->setText("Lee");
    form->OKButtonClick();
    EXPECT_TRUE(prompts_.calls.empty());
    // This single record proves two things: a last name with an extension is enough, and the
    // refused saves above sent nothing, since their requests would have been read here too.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"contact ,1"}));
}

// The warning needs a match on extension, first name and last name together. The first block
// checks its wording under renamed headers, the loop checks what each answer leads to, and the end
// checks that an existing contact is not compared with itself.
TEST_F(UpdateContactFormTest, ADuplicateIsSavedOnlyWhenTheOperatorSaysYes)
{
    Jane();
    // A warning titled "Duplicate Entry" that names the fields by their
    // labels: the operator's field headers where the settings rename them.
    const std::string question = "Warn Duplicate Entry: A contact already exists with this Main Extension, First Name and "
                           "Last Name.\n\nAre you sure you want to continue? /" +
                           std::to_string(mbYes | mbNo | mbCancel);
    {
        prompts_.calls.clear();
        prompts_.answers = {mrNo};
        // The registry needs the catalogues before the form is made; the field labels come from
        // the column headers found there.
        ctx_.G_Operator_Registry->SetCatalogues(d.catalogues.get());
        TDisplayColumn* first = d.catalogues->Columns.FindByDefaultText(ctx_.Texts.strFIRST_NAME_TEXT);
        TDisplayColumn* extension = d.catalogues->AlternateColumns.FindByDefaultText(ctx_.Texts.strEXT_NO_TEXT);
        ASSERT_TRUE(first && extension);
        // This changes the shared catalogue columns, not a copy. They are put back at the end of
        // the block, as the loop after it expects the default names in the question.
        first->HeaderText = "Given Name";
        extension->HeaderText = "Desk";
        auto form = Form();
        form->SetEnvironment(nullptr, 1, "2100");
        EXPECT_EQ(static_cast<QLabel*>(form->DetailLabel(KindFirstName))->text().toStdString(), "Given Name:");
        EXPECT_EQ(form->NumberLabel(1)->text().toStdString(), "Desk:");
        form->DetailEdit(KindFirstName)->setText("Jane");
        form->DetailEdit(KindLastName)->setText("Smith");
        form->OKButtonClick();
        EXPECT_EQ(prompts_.calls, (std::vector<std::string>{
                                      "Warn Duplicate Entry: A contact already exists with this Desk, Given Name and "
                                      "Last Name.\n\nAre you sure you want to continue? /" +
                                      std::to_string(mbYes | mbNo | mbCancel)}));
        first->HeaderText = first->DefaultHeaderText;
        extension->HeaderText = extension->DefaultHeaderText;
    }
    for (const int answer : {int(mrNo), int(mrCancel), int(mrYes)}) {
        SCOPED_TRACE(answer);
        prompts_.calls.clear();
        prompts_.answers = {answer};
        // Each round starts with no creation outstanding, so a request that is missing or present
        // is down to the answer given.
        ctx_.G_InvokeIDs.AddContact = 0;
        auto form = Form();
        form->SetEnvironment(nullptr, 1, "2100");
        // Differs from the stored Jane Smith in case and by a trailing blank and must still be
        // found, so the comparison ignores both.
        form->DetailEdit(KindFirstName)->setText("JANE");
        form->DetailEdit(KindLastName)->setText("smith ");
        form->OKButtonClick();
        EXPECT_EQ(prompts_.calls, (std::vector<std::string>{question}));
        // No and Cancel both send nothing. Yes sends a single record, the creation; the names and
        // numbers wait until the server has given the contact a reference.
        EXPECT_EQ(Requests().size(), answer == mrYes ? 1u : 0u);
    }
    // The contact itself is no duplicate of itself.
    prompts_.calls.clear();
    auto form = Form();
    form->SetEnvironment(d.dir->Contacts->FindContact("CON1"), 1, "");
    form->OKButtonClick();
    EXPECT_TRUE(prompts_.calls.empty());
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

// What a failed save leaves behind: the form stays open with its marks set and no request is filed
// as waiting for an answer.
TEST_F(UpdateContactFormTest, AnUnsentSaveKeepsItsMarksAndASecondOkSendsAgain)
{
    TContactDetails* jane = Jane();
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    form->DetailEdit(KindFirstName)->setText("Janet");
    server.DropConnection();
    // The agent learns of the lost connection only when its events are processed. Without this
    // wait OK could run while the agent still believes it is connected, and the test would not be
    // about an unsent request.
    ASSERT_TRUE(PumpUntil([this] { return !agent->Properties().Connected; }));
    form->OKButtonClick();
    // One message stands for the whole save, however many requests it would have needed.
    EXPECT_EQ(prompts_.calls,
              (std::vector<std::string>{"Info Unable to send contact amendments to Server. /" + std::to_string(mbOK)}));
    EXPECT_NE(form->result(), QDialog::Accepted);
    EXPECT_TRUE(form->DetailsChanged());
    EXPECT_TRUE(form->NumbersChanged());
    EXPECT_TRUE(form->AnyChange());
    // A slot filed for a request that never left would wait for an answer that cannot come.
    EXPECT_TRUE(ctx_.G_InvokeIDs.ContactChanges.empty());
}

// Creation takes three steps in this order: OK sends the bare contact, SetPendingNewContact brings
// the reference the server confirmed, and NewContactAnnounced reports that the contact is in the
// directory. Only the last one sends the items, numbers and groups, because they need the
// reference.
TEST_F(UpdateContactFormTest, CreationSendsTheContactThenTheRestOnceAnnounced)
{
    auto* allocation = new TDirectoryGroupAlloc;
    allocation->GroupRef = "G1";
    // The directory takes ownership through reset(); OperatorAllocations further down lists the
    // same objects by plain pointer and must not outlive them.
    d.dir->Allocations["A1"].reset(allocation);
    auto* second = new TDirectoryGroupAlloc;
    second->GroupRef = "G2";
    d.dir->Allocations["A2"].reset(second);
    d.dir->OperatorAllocations = {allocation, second};

    for (const bool blf : {true, false}) {
        SCOPED_TRACE(blf);
        ctx_.G_InvokeIDs.AddContact = 0;
        auto form = Form();
        form->SetEnvironment(nullptr, 1, "2200");
        form->show();
        form->DetailEdit(KindLastName)->setText("Lee");
        form->DetailEdit(KindCompany)->setText("Acme");
        form->NumberEdit(3)->setText("07711");
        form->KeywordEdit()->setText("night");
        form->KeywordAdd()->click();
        form->BLFBox()->setChecked(blf);
        form->OKButtonClick();
        // The name, company, keyword and numbers are already filled in, yet nothing but the kind
        // is sent, as there is no reference to attach them to.
        EXPECT_EQ(Requests(), (std::vector<std::string>{"contact ,1"}));
        const uint32_t slot = ctx_.G_InvokeIDs.AddContact;
        EXPECT_NE(slot, 0u);
        EXPECT_TRUE(form->isVisible());
        // While the create request is unanswered a second OK sends nothing.
        form->OKButtonClick();
        EXPECT_TRUE(Requests().empty());
        EXPECT_EQ(ctx_.G_InvokeIDs.AddContact, slot);

        // An announcement before the confirmation is not taken as the form's own, even under the
        // reference it will get later: other contacts may be announced in the meantime and the
        // form cannot tell yet.
        EXPECT_FALSE(form->NewContactAnnounced("CON9"));  // not confirmed yet
        // Stands in for the server's confirmation. It frees the invoke slot, but the form is still
        // waiting for the announcement.
        form->SetPendingNewContact("CON9");
        EXPECT_EQ(ctx_.G_InvokeIDs.AddContact, 0u);
        // The slot is 0 again by now, so a free slot alone is not enough to let OK send; otherwise
        // a second contact would be created between confirmation and announcement.
        form->OKButtonClick();
        EXPECT_TRUE(Requests().empty());
        EXPECT_FALSE(form->NewContactAnnounced("CON8"));
        EXPECT_TRUE(form->NewContactAnnounced("CON9"));
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_EQ(form->CreatedContactRef(), "CON9");
        const std::string flag = blf ? "Y" : "N";
        // The items carry position 1 and no reference since they are new. The extension is sent as
        // an ordinary new number, and the BLF box then yields one group request per allocation of
        // the operator, G1 and G2, with Y or N. Unticked, the requests are still sent, with N.
        EXPECT_EQ(Requests(), (std::vector<std::string>{
                                  "item ,CON9," + d.RefOf("LAST_NAME") + ",Lee,1",
                                  "item ,CON9," + d.RefOf("COMPANY_NAME") + ",Acme,1",
                                  "item ,CON9," + Key() + ",night,1",
                                  "number ,CON9,1,2200,",
                                  "number ,CON9,3,07711,",
                                  "group ,CON9," + flag + ",G1",
                                  "group ,CON9," + flag + ",G2",
                              }));
    }
}

// A refusal ends the wait for an answer. The second OK repeats the identical creation request from
// the fields, which the form has kept.
TEST_F(UpdateContactFormTest, ARefusedCreationLetsOkSendAgain)
{
    auto form = Form();
    form->SetEnvironment(nullptr, 2, "0201");
    form->DetailEdit(KindCompany)->setText("Acme");
    form->OKButtonClick();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"contact ,2"}));
    form->NewContactRefused();
    form->OKButtonClick();
    EXPECT_EQ(Requests(), (std::vector<std::string>{"contact ,2"}));
}

TEST_F(UpdateContactFormTest, KeywordEditingRefusesBlanksAndDuplicates)
{
    TContactDetails* jane = Jane();
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    const std::string info = "Info ";
    const std::string ok = " /" + std::to_string(mbOK);
    struct TCase {
        const char* text;
        int row;  // selected before Replace; -1: Add
        std::string prompt;
    };
    // The texts are compared trimmed and without regard to case: "ALPHA" meets alpha, and "beta "
    // meets Beta while row 0, alpha, is to be replaced. A clash with another entry is refused
    // before the question whether to replace is asked, hence the single prompt.
    const std::vector<TCase> refusals = {
        {"   ", -1, info + "You must specify a keyword value." + ok},
        {"ALPHA", -1, info + "This keyword value already exists." + ok},
        {"beta ", 0, info + "This keyword value already exists." + ok},
    };
    for (const TCase& c : refusals) {
        SCOPED_TRACE(c.text);
        prompts_.calls.clear();
        form->KeywordEdit()->setText(c.text);
        if (c.row >= 0) {
            form->KeywordList()->setCurrentRow(c.row);
            // Set once more after the row is chosen, so that Replace works on the case's text
            // whatever selecting the row has put into the edit.
            form->KeywordEdit()->setText(c.text);
            form->KeywordReplace()->click();
        } else {
            form->KeywordAdd()->setEnabled(true);  // a blank text disables it; the check still holds
            form->KeywordAdd()->click();
        }
        EXPECT_EQ(prompts_.calls, (std::vector<std::string>{c.prompt}));
        EXPECT_EQ(form->KeywordList()->count(), 2);
    }
    // Answering No leaves the list as it was.
    prompts_.answers = {mrNo, mrNo};
    form->KeywordList()->setCurrentRow(0);
    form->KeywordEdit()->setText("zeta");
    form->KeywordReplace()->click();
    form->KeywordDelete()->click();
    ASSERT_EQ(form->KeywordList()->count(), 2);
    EXPECT_EQ(form->KeywordList()->item(0)->text(), "alpha");
    // Sorted without regard to case.
    form->KeywordEdit()->setText("Aardvark");
    form->KeywordAdd()->click();
    // Aardvark sorts before alpha, so it lands in row 0 and becomes the current row. Add and
    // Replace are then disabled until the text is edited again.
    EXPECT_EQ(form->KeywordList()->item(0)->text(), "Aardvark");
    EXPECT_EQ(form->KeywordList()->currentRow(), 0);
    EXPECT_FALSE(form->KeywordAdd()->isEnabled());
    EXPECT_FALSE(form->KeywordReplace()->isEnabled());
}

// Each kind of request has its own slot or list of invoke ids. An answer is matched by id: a known
// one frees its slot and returns true, a foreign one returns false and touches nothing. This has
// to work without an open editor too, hence the nullptr.
TEST_F(UpdateContactFormTest, TheServersAnswersFreeTheirSlotsAndRefusalsAreShown)
{
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    struct TCase {
        const char* name;
        std::function<void()> file;  // files invoke id 7
        std::string refusal;
    };
    const std::vector<TCase> cases = {
        {"add contact", [&] { ids.AddContact = 7; }, "Unable to add contact details."},
        {"information", [&] { ids.ContactInformation = 7; }, "Unable to amend contact information."},
        {"amended number", [&] { ids.AmendNumbers = {"3", "7"}; }, "Unable to amend contact numbers."},
        {"new number", [&] { ids.NewNumbers = {"7"}; }, "Unable to amend contact number."},
        {"deleted number", [&] { ids.DeleteNumbers = {"7"}; }, "Unable to delete contact number."},
    };
    // Tells whether id 7 is still filed. For the amended numbers the size is what counts: the list
    // starts as 3 and 7, so once 7 is taken out one entry is left, and the unrelated 3 must
    // survive.
    auto outstanding = [&] {
        return ids.AddContact == 7 || ids.ContactInformation == 7 || !ids.NewNumbers.empty() ||
               !ids.DeleteNumbers.empty() || ids.AmendNumbers.size() == 2;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.file();
        // Id 8 belongs to no slot. The call has to decline it and leave 7 in place, which the next
        // line relies on.
        EXPECT_FALSE(ProcessContactEditorConfirmation(ctx_, nullptr, 8, ""));
        EXPECT_TRUE(ProcessContactEditorConfirmation(ctx_, nullptr, 7, "CON9"));
        EXPECT_FALSE(outstanding());
        c.file();
        prompts_.calls.clear();
        EXPECT_TRUE(ProcessContactEditorFailure(ctx_, nullptr, 7, 0));
        EXPECT_FALSE(outstanding());
        // The loop is run before looking for the message, so a prompt that is put off until the
        // event loop turns is seen as well.
        Pump();
        ASSERT_EQ(prompts_.calls.size(), 1u);
        // rfind with position 0 tests for a prefix: the refusal must begin with the expected text,
        // and whatever follows it is left open.
        EXPECT_EQ(prompts_.calls[0].rfind("Info " + c.refusal, 0), 0u) << prompts_.calls[0];
        ids.AmendNumbers.clear();
    }
    // The open editor learns its new contact's reference, or that OK may send again.
    auto form = Form();
    form->SetEnvironment(nullptr, 2, "0201");
    form->show();
    ids.AddContact = 7;
    // Opened only now, so the log that is read back holds what the editor's confirmation wrote and
    // not the entries of the loop above.
    testing::OpenTestLog(ctx_.Log, dir_ / "logs");
    EXPECT_TRUE(ProcessContactEditorConfirmation(ctx_, form.get(), 7, "CON9"));
    EXPECT_EQ(form->PendingNewContact(), "CON9");
    EXPECT_NE(testing::ReadTestLog(ctx_.Log, dir_ / "logs")
                  .find("\"EVT_Process_Confirmation\",\"Add Contact\",\"EventAgentReference:CON9\""),
              std::string::npos);
    // A different id from the one confirmed above. The failure must also drop the reference CON9,
    // so the form does not go on waiting for that contact.
    ids.AddContact = 9;
    EXPECT_TRUE(ProcessContactEditorFailure(ctx_, form.get(), 9, 0));
    EXPECT_TRUE(form->PendingNewContact().empty());
}

// The dialog for alternate names holds an entry to three rules: not blank, not the main value, and
// not already in the list. Add and Replace share them, and text is compared trimmed and regardless
// of case.
TEST_F(UpdateContactFormTest, AlternateNamesRefuseBlanksTheMainValueAndDuplicates)
{
    TEditKeywordList working, removed;
    auto stored = std::make_unique<TEditKeyword>();
    stored->Item.Property = d.dir->Properties.PropertyByName("ALTERNATE_FIRST_NAME");
    stored->Item.ItemRef = "AF1";
    stored->Value = "Janey";
    working.push_back(std::move(stored));
    TAlternatesForm dialog(ctx_, *d.dir);
    dialog.SetEnvironment(working, removed, false, "ALTERNATE_FIRST_NAME", "First Name", "Jane");
    EXPECT_EQ(dialog.windowTitle(), "Alternate First Name");
    ASSERT_EQ(dialog.List()->count(), 1);
    const std::string ok = " /" + std::to_string(mbOK);
    struct TCase {
        const char* text;
        bool replace;
        std::string shown;
    };
    // The main value is "Jane" and the list holds "Janey". "JANE" and "jane " therefore meet the
    // main value, while "janey" meets the stored entry.
    const std::vector<TCase> cases = {
        {"  ", false, "Info You must specify an alternate First Name." + ok},
        {"JANE", false, "Info This alternate First Name must be different to First Name." + ok},
        {"janey", false, "Info This alternate First Name already exists." + ok},
        {"jane ", true, "Info This alternate First Name must be different to First Name." + ok},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        prompts_.calls.clear();
        if (c.replace) dialog.List()->setCurrentRow(0);
        dialog.Edit()->setText(c.text);
        if (c.replace) dialog.ReplaceButtonClick(); else dialog.AddButtonClick();
        EXPECT_EQ(prompts_.calls, (std::vector<std::string>{c.shown}));
    }
    EXPECT_FALSE(dialog.Changed());
    // Replacing its own entry with another case is no duplicate.
    prompts_.calls.clear();
    prompts_.answers = {mrYes};
    dialog.List()->setCurrentRow(0);
    dialog.Edit()->setText("JANEY");
    dialog.ReplaceButtonClick();
    EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"Ask Confirm: Are you sure you wish to replace this alternate "
                                                        "First Name? /" + std::to_string(mbYes | mbNo)}));
    EXPECT_EQ(dialog.List()->item(0)->text(), "JANEY");
    EXPECT_TRUE(dialog.Changed());
    // Deleting asks under the same title; No keeps the entry.
    prompts_.calls.clear();
    prompts_.answers = {mrNo};
    dialog.DeleteButtonClick();
    EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"Ask Confirm: Are you sure you want to delete this alternate "
                                                        "First Name? /" + std::to_string(mbYes | mbNo)}));
    EXPECT_EQ(dialog.List()->count(), 1);
    // While typing Enter adds the name; once it is added OK is the default
    // again.
    dialog.show();
    // Editing the text moves the default from OK to Add. Otherwise the Enter below would close the
    // dialog and lose the name just typed.
    dialog.Edit()->setText("Pat");
    EXPECT_TRUE(dialog.AddButton()->isDefault());
    EXPECT_FALSE(dialog.OKButton()->isDefault());
    QTest::keyClick(dialog.Edit(), Qt::Key_Return);
    // JANEY, kept by the No above, and Pat.
    EXPECT_EQ(dialog.List()->count(), 2);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.OKButton()->isDefault());
    EXPECT_FALSE(dialog.AddButton()->isDefault());
}

TEST_F(UpdateContactFormTest, AlternateNamesChosenInTheListGoToTheEditAndDeleteKeyDeletes)
{
    TEditKeywordList working, removed;
    for (const char* name : {"Janey", "Jo"}) {
        auto entry = std::make_unique<TEditKeyword>();
        entry->Item.Property = d.dir->Properties.PropertyByName("ALTERNATE_FIRST_NAME");
        entry->Item.ItemRef = std::string("AF-") + name;
        entry->Value = name;
        working.push_back(std::move(entry));
    }
    TAlternatesForm dialog(ctx_, *d.dir);
    dialog.SetEnvironment(working, removed, false, "ALTERNATE_FIRST_NAME", "First Name", "Jane");
    dialog.show();
    dialog.activateWindow();
    // Focus changes are only dependable in an active window, so the test stops here if the window
    // does not become active in time.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // A click on a name: the edit holds it, focused, all of it selected.
    const QRect second = dialog.List()->visualItemRect(dialog.List()->item(1));
    // An item view receives its mouse events on the viewport, and visualItemRect gives its
    // coordinates there as well, so the click has to be sent to the viewport.
    QTest::mouseClick(dialog.List()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(dialog.focusWidget(), dialog.Edit());
    EXPECT_EQ(dialog.Edit()->text(), "Jo");
    EXPECT_EQ(dialog.Edit()->selectedText(), "Jo");
    // Up in the list does the same for the name above.
    dialog.List()->setFocus();
    // Jo in row 1 is current after the click, so Up moves to row 0, Janey. The list needed the
    // focus back first, because choosing Jo had moved it to the edit.
    QTest::keyClick(dialog.List(), Qt::Key_Up);
    EXPECT_EQ(dialog.focusWidget(), dialog.Edit());
    EXPECT_EQ(dialog.Edit()->selectedText(), "Janey");
    // The Delete key in the list asks, as the Delete button does.
    prompts_.calls.clear();
    prompts_.answers = {mrYes};
    dialog.List()->setFocus();
    // Sent to the list and not to the edit, where Delete would only remove characters. The current
    // row is still Janey, so Jo is what remains.
    QTest::keyClick(dialog.List(), Qt::Key_Delete);
    EXPECT_EQ(prompts_.calls, (std::vector<std::string>{"Ask Confirm: Are you sure you want to delete this alternate "
                                                        "First Name? /" + std::to_string(mbYes | mbNo)}));
    ASSERT_EQ(dialog.List()->count(), 1);
    EXPECT_EQ(dialog.List()->item(0)->text(), "Jo");
    EXPECT_TRUE(dialog.Changed());
}

// The dialog works on its own state and touches the caller's two lists only when OK is pressed
// with a change made. Cancel must leave both exactly as they were.
TEST_F(UpdateContactFormTest, AlternateNamesComeBackInDescendingOrderOnlyOnOk)
{
    auto make = [this](const char* ref, const char* value) {
        auto entry = std::make_unique<TEditKeyword>();
        entry->Item.Property = d.dir->Properties.PropertyByName("ALTERNATE_LAST_NAME");
        entry->Item.ItemRef = ref;
        entry->Value = value;
        return entry;
    };
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        TEditKeywordList working, removed;
        working.push_back(make("AL1", "Brown"));
        working.push_back(make("AL2", "Adams"));
        TAlternatesForm dialog(ctx_, *d.dir);
        dialog.SetEnvironment(working, removed, false, "ALTERNATE_LAST_NAME", "Last Name", "Smith");
        prompts_.answers = {mrYes};
        // The list shows the names sorted, Adams before Brown, although the caller's list holds
        // Brown first. Row 0 is thus the second entry of working.
        dialog.List()->setCurrentRow(0);  // Adams
        dialog.DeleteButtonClick();
        dialog.Edit()->setText("clark");
        dialog.AddButtonClick();
        dialog.Edit()->setText("Young");
        dialog.AddButtonClick();
        if (!ok) {
            dialog.reject();
            ASSERT_EQ(working.size(), 2u);
            EXPECT_EQ(working[0]->Value, "Brown");
            EXPECT_TRUE(removed.empty());
            continue;
        }
        dialog.OKButtonClick();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        std::vector<std::string> names;
        for (const auto& e : working) names.push_back(e->Value);
        // Shown as Brown, clark, Young and handed back reversed. Case plays no part in the order:
        // clark stands between the other two. The editor numbers the names in this returned order
        // when it saves.
        EXPECT_EQ(names, (std::vector<std::string>{"Young", "clark", "Brown"}));
        ASSERT_EQ(removed.size(), 1u);
        // A deleted entry that has a stored item moves to removed with its reference, so the
        // caller can still delete the item on the server. The new names have no reference yet.
        EXPECT_EQ(removed[0]->Item.ItemRef, "AL2");
    }
    // OK without a change is a Cancel.
    TEditKeywordList working, removed;
    TAlternatesForm dialog(ctx_, *d.dir);
    dialog.SetEnvironment(working, removed, false, "ALTERNATE_LAST_NAME", "Last Name", "Smith");
    dialog.OKButtonClick();
    // Reported as Rejected, so a caller that acts on Accepted does not treat an untouched list as
    // changed.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(UpdateContactFormTest, TheEditorSavesAlternateNamesFromTheDialog)
{
    TContactDetails* jane = Jane();
    d.Item("CON1", "ALTERNATE_FIRST_NAME", "Janey", "AF1", 1);
    d.Item("CON1", "ALTERNATE_FIRST_NAME", "Jo", "AF2", 2);
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    ASSERT_EQ(form->AlternateNames(0).size(), 2u);  // the first name itself is left out
    prompts_.answers = {mrYes};
    bool driven = false;
    // Has to be queued before the click below: the click runs the modal dialog and returns only
    // when it closes. The zero timer fires inside the dialog's own event loop and works it from
    // there.
    QTimer::singleShot(0, form.get(), [&] {
        auto* dialog = dynamic_cast<TAlternatesForm*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->List()->setCurrentRow(1);  // Jo
        dialog->DeleteButtonClick();
        dialog->Edit()->setText("Ann");
        dialog->AddButtonClick();
        dialog->OKButtonClick();
        driven = true;
    });
    form->AlternatesButton(0)->click();
    ASSERT_TRUE(driven);
    form->OKButtonClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    const std::string alternate = d.RefOf("ALTERNATE_FIRST_NAME");
    // The names come back as Janey, Ann, in descending order. Janey keeps place 1, where AF1 is
    // stored, and is not sent; Ann is new at place 2; Jo's item AF2 is deleted first.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"delete173 AF2", "item ,CON1," + alternate + ",Ann,2"}));
}

TEST_F(UpdateContactFormTest, AlternateNumbersFollowTheOrderAndStayOnTheScreen)
{
    Jane();  // extension 2100, business 1 0201234, mobile 07700
    // Any number object of Jane's would lead to her repository; the extension is used, and the
    // dialog lists her other numbers with it.
    TCustomDisplayObject* entry = d.dir->Contacts->FindContact("CON1")->Repository->GetNumberOfType(1);
    const TColumnCatalogues& c = *d.catalogues;
    TDisplayColumnList columns, order;
    for (const std::string* text : {&ctx_.Texts.strPHONE_TYPE_TEXT, &ctx_.Texts.strNUMBER_TEXT})
        columns.Add(c.Columns.FindByDefaultText(*text));
    // The configured order: mobile before business 1, the extension last.
    for (const std::string* text : {&ctx_.Texts.strMOBILE_TEXT, &ctx_.Texts.strASSISTANT_TEXT,
                                    &ctx_.Texts.strBUSINESS1_TEXT, &ctx_.Texts.strFAX_TEXT, &ctx_.Texts.strEXT_NO_TEXT})
        order.Add(c.AlternateColumns.FindByDefaultText(*text));
    // Confirms that the five columns were really added. Jane has no assistant or fax number, so
    // those two yield no line and three are expected later.
    ASSERT_EQ(order.Count(), 5);

    const QRect screen(0, 0, 1000, 800);
    struct TCase {
        int top, width, left;
        QRect placed;
    };
    // The height is 250 for three lines. At top 700 the window would end at 950 on a screen 800
    // high, so it moves up to 550. At left 900 with width 300 it would end at 1200, so it is cut
    // to 100 and keeps its left edge.
    const std::vector<TCase> cases = {
        {100, 400, 50, QRect(50, 100, 400, 250)},
        {700, 400, 50, QRect(50, 550, 400, 250)},   // moved up to fit its 250 pixels
        {100, 300, 900, QRect(900, 100, 100, 250)},  // narrowed at the right edge
    };
    for (const TCase& k : cases) {
        TAlternateNumbersForm form(ctx_, columns, order);
        form.SetEnvironment(entry, k.top, k.width, k.left, screen);
        EXPECT_EQ(form.geometry(), k.placed);
    }

    TAlternateNumbersForm form(ctx_, columns, order);
    std::vector<std::string> chosen;
    form.NumberChosen = [&](const std::string& number) { chosen.push_back(number); };
    form.SetEnvironment(entry, 100, 400, 50, screen);
    EXPECT_EQ(form.windowTitle(), "Alternate Numbers For Jane Smith");
    ASSERT_EQ(form.List()->topLevelItemCount(), 3);
    // Four picture columns (status, whisper page, meeting, notes) before the texts.
    ASSERT_EQ(form.List()->columnCount(), 6);
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(form.List()->headerItem()->text(c).isEmpty());
    EXPECT_EQ(form.List()->headerItem()->text(5).toStdString(), ctx_.Texts.strNUMBER_TEXT);
    std::vector<std::string> numbers;
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* line = form.List()->topLevelItem(i);
        numbers.push_back(line->text(5).toStdString());
        // Each line shows the status picture its directory line shows.
        const QPixmap status = line->data(0, Qt::DecorationRole).value<QPixmap>();
        ASSERT_FALSE(status.isNull());
        // Compared as images against the picture the directory list draws for the same entry, so
        // both views have to agree on a number's status.
        EXPECT_EQ(status.toImage(),
                  TDirectoryListModel::EntryPicture(*form.Lines()[static_cast<size_t>(i)], TDirectoryListModel::pkStatus)
                      .toImage());
        EXPECT_TRUE(line->text(0).isEmpty());
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"07700", "0201234", "2100"}));
    form.show();
    EXPECT_EQ(form.SlideAnimation()->duration(), 150);
    // The slide ends at the placement worked out by SetEnvironment. Checking the end value avoids
    // having to wait for the animation.
    EXPECT_EQ(form.SlideAnimation()->endValue().toRect(), QRect(50, 100, 400, 250));

    // The selected line goes; the one now at its place is selected.
    form.List()->setCurrentItem(form.List()->topLevelItem(1));
    // Type 4 is business 1, the selected middle line. The extension moves up into row 1 and takes
    // over the selection, which is why Enter further down chooses 2100.
    form.RemoveItemFromScreen(entry->Repository->GetNumberOfType(4));
    EXPECT_EQ(form.List()->topLevelItemCount(), 2);
    EXPECT_EQ(form.List()->currentIndex().row(), 1);

    // With Shift held, Enter must not choose a number. The plain Enter after it chooses the
    // selected line, passes its digits to NumberChosen and closes the dialog as accepted.
    QKeyEvent shiftEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    QApplication::sendEvent(&form, &shiftEnter);
    EXPECT_TRUE(chosen.empty());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    EXPECT_EQ(chosen, (std::vector<std::string>{"2100"}));
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(UpdateContactFormTest, TheSalutationIsShownReadOnlyAndEscapeClosesIt)
{
    TSalutationForm form(ctx_);
    form.SetEnvironment("Good morning, Acme Ltd.\nHow may I help you?");
    EXPECT_EQ(form.Memo()->toPlainText(), "Good morning, Acme Ltd.\nHow may I help you?");
    EXPECT_TRUE(form.Memo()->isReadOnly());
    // A second call replaces the text and does not append to it, so one form can serve several
    // calls.
    form.SetEnvironment("Second");
    EXPECT_EQ(form.Memo()->toPlainText(), "Second");
    Screenshot(form, "salutation.png");
    form.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &escape);
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(form.isVisible());
}

// Needs neither fixture nor server: the URL is built by a free function from the address and the
// subject.
TEST(MailToUrl, AddressAndSubjectAreEncoded)
{
    struct TCase {
        const char* address;
        const char* subject;
        const char* url;  // nullptr: nothing is opened
    };
    // Characters with a meaning in a mailto URL are escaped so that they remain part of the one
    // address or subject: "?" becomes %3F, "," %2C, "&" %26 and a line break in the subject
    // %0D%0A. Blanks around the address are trimmed and an empty subject leaves out the query. An
    // address that is blank or contains a line break gives no URL at all.
    const std::vector<TCase> cases = {
        {"jane@example.com", "", "mailto:jane@example.com"},
        {" jane@example.com ", "Call from 0201 @ 10:15 on 05/01/2026",
         "mailto:jane@example.com?subject=Call%20from%200201%20%40%2010%3A15%20on%2005%2F01%2F2026"},
        {"a@b.c?cc=x@y.z", "", "mailto:a@b.c%3Fcc%3Dx@y.z"},
        {"a@b.c,boss@y.z", "", "mailto:a@b.c%2Cboss@y.z"},
        {"a@b.c", "x&bcc=evil@y.z", "mailto:a@b.c?subject=x%26bcc%3Devil%40y.z"},
        {"a@b.c", "100%\r\nBcc: evil@y.z", "mailto:a@b.c?subject=100%25%0D%0ABcc%3A%20evil%40y.z"},
        {"a@b.c\nbcc@y.z", "", nullptr},
        {"   ", "subject", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<QUrl> url = BuildMailToUrl(c.address, c.subject);
        // Has to hold before the value is read, and also catches a URL that was built where none
        // should be.
        ASSERT_EQ(url.has_value(), c.url != nullptr);
        // The encoded form is compared because QUrl's usual text form decodes some escapes, and
        // the escapes are the point here.
        if (url) EXPECT_EQ(url->toEncoded().toStdString(), c.url);
    }
}

TEST_F(UpdateContactFormTest, SendEmailOpensTheEncodedUrlWithTheCallsCli)
{
    TContactDetails* jane = Jane();
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    std::vector<std::string> opened;
    // Takes the place of the real opening, so no mail program starts; returning true reports
    // success to the form.
    form->OpenUrl = [&](const QUrl& url) {
        opened.push_back(url.toEncoded().toStdString());
        return true;
    };
    form->SendEmailButton()->click();
    // Without this hook, as in the first click, the mail has no subject. With it the call's number
    // is put into the subject, where its "&" must arrive as %26.
    form->SelectedCallCli = [] { return std::string("0201&x"); };
    form->SendEmailButton()->click();
    // The address contains a control character, so the third click opens nothing and two URLs
    // remain in the list.
    form->DetailEdit(9)->setText("bad\x01@x.y");
    form->SendEmailButton()->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "mailto:jane@example.com");
    // Only the beginning is compared, since the current time follows the "@".
    EXPECT_EQ(opened[1].rfind("mailto:jane@example.com?subject=Call%20from%200201%26x%20%40%20", 0), 0u) << opened[1];
    form->DetailEdit(9)->clear();
    EXPECT_FALSE(form->SendEmailButton()->isEnabled());
}

TEST_F(UpdateContactFormTest, FieldsTakeTheirPropertySizesAndMemosKeepEnterForTheDialog)
{
    d.dir->Properties.PropertyByName("LAST_NAME")->Size = 8;
    // The directory fixture has no NOTES property, so one is added to give its memo a limit of its
    // own. The absent message stays without a property and falls back to 255.
    d.Property("PNOTES", "NOTES");
    d.dir->Properties.PropertyByName("NOTES")->Size = 10;
    auto form = Form();
    form->SetEnvironment(nullptr, 2, "0201");
    EXPECT_EQ(form->DetailEdit(KindLastName)->maxLength(), 8);
    EXPECT_EQ(form->KeywordEdit()->maxLength(), 50);  // no size for the keyword: 50
    // Thirteen characters into a field of size 10: the limit also cuts text set from code, not
    // just typing.
    form->NotesMemo()->setPlainText("0123456789ABC");
    EXPECT_EQ(form->NotesMemo()->toPlainText(), "0123456789");
    form->AbsentMemo()->setPlainText(QString(300, 'x'));
    EXPECT_EQ(form->AbsentMemo()->toPlainText().size(), 255);

    // Ctrl+Enter is a new line; Enter presses OK (here: the checks refuse a blank contact).
    form->NotesMemo()->clear();
    QKeyEvent ctrlEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(form->NotesMemo(), &ctrlEnter);
    EXPECT_EQ(form->NotesMemo()->toPlainText(), "\n");
    prompts_.calls.clear();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form->NotesMemo(), &enter);
    // Still the single line break from Ctrl+Enter: plain Enter was passed on to OK and not also
    // written into the memo.
    EXPECT_EQ(form->NotesMemo()->toPlainText(), "\n");
    ASSERT_EQ(prompts_.calls.size(), 1u);
    EXPECT_NE(prompts_.calls[0].find("You must enter either a name or company name."), std::string::npos);
}

// Deleting is confirmed first. No leaves the form open and sends nothing; Yes sends the deletion
// and closes the form at once, without waiting for the server's answer.
TEST_F(UpdateContactFormTest, DeleteAsksSendsTheDeletionAndCloses)
{
    TContactDetails* jane = Jane();
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    form->show();
    prompts_.answers = {mrNo};
    form->DeleteButton()->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(Requests().empty());
    prompts_.answers = {mrYes};
    form->DeleteButton()->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(Requests(), (std::vector<std::string>{"type 55"}));
    EXPECT_NE(ctx_.G_InvokeIDs.Contacts, 0u);
}

TEST_F(UpdateContactFormTest, UseNumberTakesTheLastNumberField)
{
    TContactDetails* jane = Jane();
    auto form = Form();
    form->SetEnvironment(jane, 1, "");
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The extension's text enables it from the start.
    EXPECT_TRUE(form->UseNumberButton()->isEnabled());
    form->Pages()->setCurrentIndex(1);
    // Focus is what marks this field as the number to use, so it is set before the button is
    // pressed. A click() from code leaves the focus in the field; the second half of the test
    // covers a button that has taken it.
    form->NumberEdit(3)->setFocus();
    form->NumberEdit(3)->setText("07799");
    form->UseNumberButton()->click();
    EXPECT_EQ(form->ChosenNumber(), "07799");
    // The button takes the focus from the field: the field left last counts.
    form->UseNumberButton()->setFocus();
    form->UseNumberButton()->click();
    EXPECT_EQ(form->ChosenNumber(), "07799");
    EXPECT_TRUE(form->isVisible());
}

// The number fields filter what is typed; Enter in one presses OK (which
// saves), Escape cancels and sends nothing.
TEST_F(UpdateContactFormTest, EnterInANumberFieldPressesOkAndEscapeCancels)
{
    // Set before the forms are made so that the number fields filter their input; with
    // "Alphanumeric" letters would get through.
    ctx_.G_Operator_Registry->ContactNumberType = "Numeric";
    TContactDetails* jane = Jane();
    for (const bool enter : {true, false}) {
        SCOPED_TRACE(enter ? "Enter" : "Escape");
        auto form = Form();
        form->SetEnvironment(jane, 1, "");
        form->show();
        form->Pages()->setCurrentIndex(1);
        // Type 4 is the field holding Jane's stored 0201234 under N4, whatever the variable's name
        // suggests. The amendment expected below carries that reference.
        TFilterAlignEdit* business2 = form->NumberEdit(4);
        ASSERT_TRUE(business2->Filtering());
        business2->setFocus();
        business2->clear();
        // The "x" is filtered out while typing, which leaves 0209999. Key clicks are needed here,
        // to send the characters through the field's key handling.
        QTest::keyClicks(business2, "020x9999");
        EXPECT_EQ(business2->text().toStdString(), "0209999");
        QTest::keyClick(business2, enter ? Qt::Key_Return : Qt::Key_Escape);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), enter ? QDialog::Accepted : QDialog::Rejected);
        if (enter)
            EXPECT_EQ(Requests(), (std::vector<std::string>{"number N4,CON1,4,0209999,LOCAL"}));
        else
            EXPECT_TRUE(Requests().empty());
    }
}

// Jane's assistant Pat (item IA) and her alternates Al (IA1, position 1) and
// Bo (IA2, position 2), each an internal contact with an extension; the
// settings' alternate-numbers columns from their defaults.
class UpdateContactAlternatesTest : public UpdateContactFormTest {
protected:
    void SetUp() override
    {
        UpdateContactFormTest::SetUp();
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        // The catalogues come before the settings are read, because the columns the settings name
        // are looked up in them.
        s.SetCatalogues(d.catalogues.get());
        s.ReadRegistrySettings();
        // Searching on Enter and delayed searching are switched off so that the picker's list does
        // not depend on a key press or on a timer.
        s.EnterKeyBeginsSearching = false;
        s.DelaySearch = false;
        s.InternalSearchColumns.Reset(1);
        s.InternalSearchColumns.SetColumn(1, d.catalogues->Columns.FindByDefaultText(ctx_.Texts.strLAST_NAME_TEXT));
        jane = Jane();
        for (const auto& [ref, first, last, number] :
             std::vector<std::array<std::string, 4>>{{"PA", "Pat", "Aide", "4100"},
                                                     {"A1", "Al", "First", "4201"},
                                                     {"A2", "Bo", "Second", "4202"},
                                                     {"NEW", "Nia", "Moss", "4300"}}) {
            // PA, A1 and A2 become linked to Jane below. NEW stays without a link and is the
            // contact that the picking test adds.
            d.Contact(ref, {{"FIRST_NAME", first}, {"LAST_NAME", last}});
            d.Number(ref, ref + "N", 1, number, &d.dir->Internal);
        }
        // The value of these items is the reference of another contact. The item references IA,
        // IA1 and IA2 are what a save amends or deletes.
        d.Item("CON1", "ASSISTANT_CONTACT_REF", "PA", "IA", 1);
        d.Item("CON1", "ALTERNATE_CONTACT_REF", "A1", "IA1", 1);
        d.Item("CON1", "ALTERNATE_CONTACT_REF", "A2", "IA2", 2);
    }

    std::unique_ptr<TUpdateContactForm> Editor()
    {
        auto form = Form();
        TDisplayColumnList& columns = ctx_.G_Operator_Registry->InternalDisplayColumns;
        // The picker's columns, sort order and log-on state are given to the editor before it is
        // prepared, since the picker it opens later is filled from PickerSource.
        for (int i = 0; i < columns.Count(); ++i) form->PickerSource.Columns.push_back(columns.Items(i));
        form->PickerSource.SortColumn = d.catalogues->Columns.FindByDefaultText(ctx_.Texts.strLAST_NAME_TEXT);
        form->PickerSource.LoggedIn = true;
        form->SetEnvironment(jane, 1, "");
        return form;
    }

    // The contacts the lines of a list stand for, in order.
    static std::vector<std::string> Lines(const TUpdateContactForm& form, int which)
    {
        std::vector<std::string> out;
        for (const TAlternateLine& line : form.AlternateLines(which).Lines) {
            // Each line's object belongs to the contact being edited; AlternateRepository leads to
            // the contact the line points to, which is the one of interest.
            out.push_back(line.Object->AlternateRepository->ContactRef);
        }
        return out;
    }

    // Which of a list's buttons are enabled, as a string of 0 and 1.
    static std::string Buttons(const TUpdateContactForm& form, int which)
    {
        std::string out;
        // List 0, the assistant, has three buttons: Add, Replace, Delete. List 1 has these and
        // then move up and move down.
        for (int b = 0; b < (which == 0 ? 3 : 5); ++b) out += form.AlternateButton(which, b)->isEnabled() ? '1' : '0';
        return out;
    }

    // While the picker runs: chooses the contact and presses Add.
    void PickOnceShown(const std::string& contactRef, bool& picked)
    {
        // Call this before the click that opens the picker; the timer then fires inside the
        // picker's modal loop. The reference text is copied into the lambda because the timer may
        // fire after the caller's string has gone, while picked is held by reference and must
        // still exist then.
        QTimer::singleShot(0, [contactRef, &picked] {
            TAlternatePickerForm* picker = TAlternatePickerForm::Active();
            if (!picker) return;
            for (int row = 0; row < picker->Model()->rowCount(); ++row) {
                if (picker->Model()->Row(row)->ContactRef == contactRef) {
                    picker->List()->setCurrentIndex(picker->Model()->index(row, 1));
                }
            }
            // Says that the picker was reached, not that the contact was found. The tests check
            // the resulting lines for that.
            picked = true;
            picker->AddButtonClick();
            // If Add did not close the picker, it is cancelled here; its modal loop would
            // otherwise keep the test waiting for ever.
            if (picker->isVisible()) picker->reject();
        });
    }

    TContactDetails* jane = nullptr;
};

TEST_F(UpdateContactAlternatesTest, TheListsShowTheContactsLinksWithButtonsByRightsAndSelection)
{
    auto form = Editor();
    EXPECT_EQ(Lines(*form, 0), (std::vector<std::string>{"PA"}));
    EXPECT_EQ(Lines(*form, 1), (std::vector<std::string>{"A1", "A2"}));
    // The line-type column is left out; the others show the line's contact.
    QTreeWidget* view = form->AlternateView(1);
    // "Type" would say the same thing on each line, as a list holds links of one kind only.
    for (int c = 0; c < view->columnCount(); ++c) EXPECT_NE(view->headerItem()->text(c), "Type");
    ASSERT_EQ(view->topLevelItemCount(), 2);
    QStringList texts;
    for (int c = 0; c < view->columnCount(); ++c) texts << view->topLevelItem(1)->text(c);
    EXPECT_TRUE(texts.contains("Second")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("4202")) << texts.join('|').toStdString();
    EXPECT_EQ(form->Pages()->tabText(2), "Alternate Numbers");

    // Add, Replace, Delete (and move up, move down for the alternates).
    EXPECT_EQ(Buttons(*form, 0), "011");
    // The first alternate is selected: it cannot move up but can move down. With the last one
    // selected it is the other way round, "11110".
    EXPECT_EQ(Buttons(*form, 1), "11101");
    view->setCurrentItem(view->topLevelItem(1));
    EXPECT_EQ(Buttons(*form, 1), "11110");
    rights->internal = {false, true, true};
    // A new editor is needed because the buttons follow the rights found when the form was
    // prepared.
    auto readOnly = Editor();
    EXPECT_EQ(Buttons(*readOnly, 0), "000");
    EXPECT_EQ(Buttons(*readOnly, 1), "00000");
}

// Lines are changed only on the form until OK. The save then deletes the items of removed lines
// and sends the remaining ones whose place differs from the stored position.
TEST_F(UpdateContactAlternatesTest, DeletedMovedAndPickedLinesAreSavedInTheirOrder)
{
    auto form = Editor();
    // The assistant goes (its item is deleted on save); No keeps it.
    prompts_.answers = {mrNo};
    form->AlternateButton(0, 2)->click();
    EXPECT_EQ(Lines(*form, 0).size(), 1u);
    EXPECT_EQ(prompts_.calls.back(), "Ask Delete Assistant: Are you sure you wish to delete this Assistant? /" +
                                         std::to_string(mbYes | mbNo | mbCancel));
    prompts_.answers = {mrYes};
    form->AlternateButton(0, 2)->click();
    EXPECT_TRUE(Lines(*form, 0).empty());
    // The removed line is kept aside with its item reference IA; without it the save could not
    // name the item to delete.
    EXPECT_EQ(form->RemovedAlternateCount(), 1u);
    EXPECT_EQ(Buttons(*form, 0), "100");

    // Bo moves above Al; Nia is picked as a new alternate at the end.
    form->AlternateView(1)->setCurrentItem(form->AlternateView(1)->topLevelItem(1));
    form->AltMove(-1);
    EXPECT_EQ(Lines(*form, 1), (std::vector<std::string>{"A2", "A1"}));
    // The selection follows the moved line, so pressing the button repeatedly moves the same
    // contact on.
    EXPECT_EQ(form->AlternateLines(1).Selected, 0);
    bool picked = false;
    PickOnceShown("NEW", picked);
    form->AlternateButton(1, 0)->click();
    ASSERT_TRUE(picked);
    EXPECT_EQ(Lines(*form, 1), (std::vector<std::string>{"A2", "A1", "NEW"}));
    EXPECT_EQ(form->AlternateView(1)->topLevelItemCount(), 3);
    EXPECT_EQ(form->AlternateLines(1).Selected, 2);

    form->OKButtonClick();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    const std::string alternate = d.RefOf("ALTERNATE_CONTACT_REF");
    // Bo's item was stored at 2 and is now first, Al's was at 1 and is now second, so both go out
    // with their new places. Nia has no stored item and is sent without a reference at 3.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"delete173 IA", "item IA2,CON1," + alternate + ",A2,1",
                                                    "item IA1,CON1," + alternate + ",A1,2",
                                                    "item ,CON1," + alternate + ",NEW,3"}));
}

TEST_F(UpdateContactAlternatesTest, DraggingMovesALineBeforeTheDropRowOrToTheEnd)
{
    struct TCase {
        int from, dropRow;
        std::vector<std::string> order;
        int selected;
    };
    // The drop row counts in the order before the move, and 2 means past the last of two lines.
    // Taking Al out of row 0 and dropping him at 1 puts him before Bo, which is where he already
    // was.
    const std::vector<TCase> cases = {
        {0, 2, {"A2", "A1"}, 1},  // below the last line: to the end
        {1, 0, {"A2", "A1"}, 0},  // onto the first line: before it
        {0, 1, {"A1", "A2"}, 0},  // onto the line below itself: stays
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.dropRow);
        auto form = Editor();
        // The line that moves is the selected one; the drop itself passes only the target row.
        form->AlternateView(1)->setCurrentItem(form->AlternateView(1)->topLevelItem(c.from));
        form->AlternatesDragDrop(c.dropRow);
        EXPECT_EQ(Lines(*form, 1), c.order);
        EXPECT_EQ(form->AlternateLines(1).Selected, c.selected);
    }
}

TEST_F(UpdateContactAlternatesTest, AContactThatGoesLeavesTheListsAndTheRemovedEntries)
{
    auto form = Editor();
    // Connects the directory to the editor as the running console would. The hook refers to this
    // test's form, so it has to be cleared before the form goes, which the last line of the test
    // does.
    d.dir->ContactGoing = [&](const TContactRepository* contact) { form->RemoveAlternateFromScreen(contact); };
    // Al is deleted from the list first (a removed entry), then Pat and Al go.
    prompts_.answers = {mrYes};
    // Al in row 0 is the selected line. His entry moves to the removed ones and Bo takes over row
    // 0 and the selection.
    form->AlternateButton(1, 2)->click();
    EXPECT_EQ(form->RemovedAlternateCount(), 1u);
    EXPECT_EQ(form->AlternateLines(1).Selected, 0);
    d.dir->Contacts->RemoveContact("A1");
    // A removed entry still refers to its contact, so it has to go when the contact does; a later
    // save would otherwise work with an object that no longer exists.
    EXPECT_EQ(form->RemovedAlternateCount(), 0u);
    EXPECT_EQ(Lines(*form, 1), (std::vector<std::string>{"A2"}));
    d.dir->Contacts->RemoveContact("PA");
    EXPECT_TRUE(Lines(*form, 0).empty());
    EXPECT_EQ(form->AlternateView(0)->topLevelItemCount(), 0);
    EXPECT_EQ(Buttons(*form, 0), "100");
    // The directory lives longer than the form. A contact going after this test's body would
    // otherwise call into a destroyed editor.
    d.dir->ContactGoing = nullptr;
}

TEST_F(UpdateContactAlternatesTest, Screenshot)
{
    auto form = Editor();
    form->Pages()->setCurrentIndex(2);
    Screenshot(*form, "contact-alternate-numbers.png");
}

TEST_F(UpdateContactFormTest, ChangingTabsMovesTheFocusTheDefaultButtonAndTheHelpContext)
{
    auto form = Form();
    form->SetEnvironment(Jane(), 1, "");
    form->show();
    QTabWidget* pages = form->Pages();
    // The help number is a dynamic property set on widgets, read here from both the form and its
    // tabs. A widget without the property reads as 0.
    const auto help = [](const QObject* o) { return o->property("helpContext").toInt(); };
    EXPECT_EQ(help(form.get()), 109);
    struct TCase {
        int page;
        const char* focused;  // the focus widget's object name
        int help;
    };
    // The form opens on page 0, so the table starts with page 2 to make each step a real change.
    // The last page has no expected focus widget, and only its help number and the default button
    // are checked.
    const std::vector<TCase> cases = {
        {2, "AssistantListView", 0},
        {1, "Main Extension", 0},
        {0, "Title", 109},
        {5, nullptr, 62},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.page);
        pages->setCurrentIndex(c.page);
        if (c.focused) {
            ASSERT_NE(form->focusWidget(), nullptr);
            EXPECT_EQ(form->focusWidget()->objectName().toStdString(), c.focused);
        }
        EXPECT_EQ(help(pages), c.help);
        EXPECT_TRUE(form->OKButton()->isDefault());
    }
    // Keywords: the edit takes the focus; Add is the default while enabled.
    form->KeywordEdit()->clear();
    pages->setCurrentIndex(4);
    EXPECT_EQ(form->focusWidget(), form->KeywordEdit());
    EXPECT_TRUE(form->OKButton()->isDefault());
    form->KeywordEdit()->setText("gamma");
    // Typing a keyword makes Add the default, so Enter adds it instead of saving the whole
    // contact.
    EXPECT_TRUE(form->KeywordAdd()->isDefault());
    EXPECT_FALSE(form->OKButton()->isDefault());
    // Once added (or replaced), Add is disabled and OK is the default again.
    form->KeywordAdd()->click();
    EXPECT_TRUE(form->OKButton()->isDefault());
    EXPECT_FALSE(form->KeywordAdd()->isDefault());
    prompts_.answers = {mrYes};
    form->KeywordEdit()->setText("delta");
    EXPECT_TRUE(form->KeywordAdd()->isDefault());
    // Adding gamma left it as the current row, so Replace turns that entry into delta and no row
    // has to be chosen first.
    form->KeywordReplace()->click();
    EXPECT_EQ(form->KeywordList()->currentItem()->text(), "delta");
    EXPECT_TRUE(form->OKButton()->isDefault());
    // An arrow key on the tabs changes the tab but leaves the focus there.
    pages->setCurrentIndex(0);
    pages->tabBar()->setFocus();
    // Changing the page from code, as above, moves the focus into the page. If the arrow key did
    // the same, the operator could not go through the tabs by keyboard.
    QTest::keyClick(pages->tabBar(), Qt::Key_Right);
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(form->focusWidget(), pages->tabBar());
}

TEST_F(UpdateContactFormTest, Screenshots)
{
    TContactDetails* jane = Jane();
    auto form = Form();
    const TContactInformationRecord info{"INF1", "Back at 3", "On leave"};
    form->SetEnvironment(jane, 1, "", &info);
    Screenshot(*form, "contact-details.png");
    form->Pages()->setCurrentIndex(1);
    Screenshot(*form, "contact-numbers.png");
    TEditKeywordList working, removed;
    TAlternatesForm alternates(ctx_, *d.dir);
    alternates.SetEnvironment(working, removed, false, "ALTERNATE_FIRST_NAME", "First Name", "Jane");
    alternates.Edit()->setText("Janey");
    alternates.AddButtonClick();
    Screenshot(alternates, "alternate-names.png");
    ctx_.G_Operator_Registry->SetCatalogues(d.catalogues.get());
    // Reading the settings fills the alternate-number columns and their order, which the form
    // below is built from; it needs the catalogues set on the line before.
    ctx_.G_Operator_Registry->ReadRegistrySettings();
    TAlternateNumbersForm numbers(ctx_, ctx_.G_Operator_Registry->AlternateNoColumns,
                                  ctx_.G_Operator_Registry->AlternateNoOrder);
    numbers.SetEnvironment(jane->Repository->GetNumberOfType(1), 0, 420, 0, QRect(0, 0, 1000, 800));
    Screenshot(numbers, "alternate-numbers.png");
}

}  // namespace
}  // namespace console

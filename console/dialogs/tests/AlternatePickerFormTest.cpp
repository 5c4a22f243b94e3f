// The alternate picker over a small internal directory: what it offers by
// logon state and contact source, the refusals and the lines it adds or
// replaces in the editor's lists, its search fields' layout and keys, and its
// own filter searches (dropped when the filter is switched off, even when the
// result comes late), with a screenshot.
#include "console/dialogs/TAlternatePickerForm.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"

#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace console {
namespace {

// Four contacts cover the cases: EDIT is the one being edited, PA is already its assistant, ALT
// already its alternate, and NEW is free to be chosen.
class AlternatePickerFormTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        // The expected row orders rest on sorting by last name: Aide, Ito, Moss, Ternate, which is
        // PA, EDIT, NEW, ALT. Without the locale the tests stop here.
        ASSERT_TRUE(SetCollationLocale("en_US"));
        TRegistryObject& s = *ctx_.G_Operator_Registry;
        // The catalogues are handed over before the settings are read, and the values below are
        // set after the read so that they are the ones in force.
        s.SetCatalogues(d.catalogues.get());
        s.ReadRegistrySettings();
        // With both off, typing alone starts a search, which lets the search test type and run a
        // pass straight away.
        s.EnterKeyBeginsSearching = false;
        s.DelaySearch = false;
        const TColumnCatalogues& c = *d.catalogues;
        // These columns count from 1 but the picker's fields from 0: column 1, the last name, is
        // Edit(0), and column 3, the number, is Edit(2).
        s.InternalSearchColumns.Reset(3);
        s.InternalSearchColumns.SetColumn(1, c.Columns.FindByDefaultText(ctx_.Texts.strLAST_NAME_TEXT));
        s.InternalSearchColumns.SetColumn(2, c.Columns.FindByDefaultText(ctx_.Texts.strFIRST_NAME_TEXT));
        s.InternalSearchColumns.SetColumn(3, c.Columns.FindByDefaultText(ctx_.Texts.strNUMBER_TEXT));
        for (const auto& [ref, first, last, number] :
             std::vector<std::array<std::string, 4>>{{"EDIT", "Ed", "Ito", "4000"},
                                                     {"PA", "Pat", "Aide", "4100"},
                                                     {"ALT", "Al", "Ternate", "4200"},
                                                     {"NEW", "Nia", "Moss", "4300"}}) {
            d.Contact(ref, {{"FIRST_NAME", first}, {"LAST_NAME", last}});
            d.Number(ref, ref + "N", 1, number, &d.dir->Internal, ref == "NEW");
        }
        // The editor's lists: Pat is the assistant, Al an alternate at
        // position 4 under item I7.
        for (TAlternateLineList* list : {&assistant, &alternates}) {
            // These three columns are what the tests later find in a line's Texts, for example
            // "Alternate", "Moss", "4300".
            list->Columns = {ctx_.Texts.strPHONE_TYPE_TEXT, ctx_.Texts.strLAST_NAME_TEXT, ctx_.Texts.strNUMBER_TEXT};
        }
        assistant.Lines.push_back({{}, std::make_unique<TAssistantDisplayObject>(*d.dir, Repository("PA"))});
        alternates.Lines.push_back({{}, std::make_unique<TAlternateDisplayObject>(*d.dir, Repository("ALT"))});
        // The values differ from those of a freshly added item, which has an empty reference and
        // position 1, so the replacing test can tell a kept item from a new one.
        TContactItemDetails& item = alternates.Lines[0].Object->AlternateItemDetails;
        item.ItemRef = "I7";
        item.Sequence = 4;
        item.Value = "ALT";
        alternates.Selected = 0;
    }
    void TearDown() override
    {
        // The lines' objects were made from the directory and its repositories, so they are
        // dropped before the base fixture is taken down.
        assistant.Lines.clear();
        alternates.Lines.clear();
        ModelFixture::TearDown();
    }

    // The contact keeps ownership of the repository. The reference must be one that SetUp added,
    // because the found contact is used without a test.
    TContactRepository* Repository(const std::string& ref) { return d.dir->Contacts->FindContact(ref)->Repository.get(); }
    const TDisplayColumn& Column(const std::string& text) { return *d.catalogues->AlternateColumns.FindByDefaultText(text); }

    // Builds what the picker is given to work on: the directory, the registry's display columns in
    // their order, and last name as the sort column. Without a search thread the picker only
    // lists.
    TPickerDirectory Source(bool loggedIn = true, TSearchThread* search = nullptr)
    {
        TPickerDirectory source;
        source.Directory = d.dir.get();
        source.Search = search;
        TDisplayColumnList& columns = ctx_.G_Operator_Registry->InternalDisplayColumns;
        for (int i = 0; i < columns.Count(); ++i) source.Columns.push_back(columns.Items(i));
        source.SortColumn = d.catalogues->Columns.FindByDefaultText(ctx_.Texts.strLAST_NAME_TEXT);
        // Always asked for as on, so a picker that comes up with the toggle off has decided that
        // from the logon or the contact source.
        source.ContactsToggle = true;
        source.LoggedIn = loggedIn;
        return source;
    }

    // Makes a picker that has its environment but is not yet shown. With add false it replaces the
    // target's selected line instead of adding one.
    std::unique_ptr<TAlternatePickerForm> Picker(TAlternateLineList& target, bool add = true, bool loggedIn = true,
                                                 TSearchThread* search = nullptr)
    {
        auto picker = std::make_unique<TAlternatePickerForm>(ctx_, Source(loggedIn, search));
        // The lists are told apart by address, so the target must be one of the fixture's own two;
        // anything other than the assistant list is treated as alternates.
        const std::string& caption = &target == &assistant ? ctx_.Texts.strASSISTANT_TEXT : ctx_.Texts.strALTERNATE_TEXT;
        // Both lists go in besides the target, since a contact used in either one is refused.
        picker->SetEnvironment(Column(caption), Repository("EDIT"), add, alternates, assistant, target);
        return picker;
    }

    // Selects the row of the contact in the picker's list.
    static void Select(TAlternatePickerForm& picker, const std::string& contactRef)
    {
        for (int row = 0; row < picker.Model()->rowCount(); ++row) {
            if (picker.Model()->Row(row)->ContactRef == contactRef) {
                // Making the row current is what enables Add, as a click by the operator would.
                picker.List()->setCurrentIndex(picker.Model()->index(row, 1));
                return;
            }
        }
        // FAIL leaves only this helper. The calling test is marked as failed but goes on to its
        // next line.
        FAIL() << contactRef << " is not listed";
    }

    // The contact references in row order, so one comparison checks both which contacts are listed
    // and how they are sorted.
    static std::vector<std::string> Shown(const TAlternatePickerForm& picker)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < picker.Model()->rowCount(); ++row) rows.push_back(picker.Model()->Row(row)->ContactRef);
        return rows;
    }

    // Declared before the lists and therefore destroyed after them, as their lines point into this
    // directory.
    testing::TDirectoryFixture d;
    TAlternateLineList assistant, alternates;
};

TEST_F(AlternatePickerFormTest, RefusesTheEditedAndUsedContactsAndAddsANewLine)
{
    struct TCase {
        std::string contact;
        std::string refusal;
    } cases[] = {
        {"EDIT", "This contact cannot be added to itself."},
        {"PA", "This contact is already being used as an assistant."},
        {"ALT", "This contact is already being used as an alternate."},
    };
    // Runs every refusal against both targets, six pickers in all. The message depends on how the
    // contact is already used, not on the list it would join: PA is refused as an assistant even
    // when picked as an alternate.
    for (TAlternateLineList* target : {&assistant, &alternates}) {
        for (const auto& c : cases) {
            auto picker = Picker(*target);
            Select(*picker, c.contact);
            // Emptied before the click so that the comparison below also proves that exactly one
            // message appeared.
            prompts_.calls.clear();
            picker->AddButtonClick();
            EXPECT_EQ(prompts_.calls, std::vector<std::string>{"Info " + c.refusal + " /1"}) << c.contact;
            EXPECT_EQ(picker->result(), 0);  // still open
            EXPECT_EQ(target->Lines.size(), 1u);
        }
    }

    // Nothing selected: Add is disabled; a selection enables it as default.
    auto picker = Picker(alternates);
    EXPECT_EQ(picker->windowTitle().toStdString(), "Select Alternate");
    EXPECT_FALSE(picker->AddButton()->isEnabled());
    Select(*picker, "NEW");
    EXPECT_TRUE(picker->AddButton()->isEnabled());
    EXPECT_TRUE(picker->AddButton()->isDefault());
    picker->AddButtonClick();
    EXPECT_EQ(picker->result(), QDialog::Accepted);
    ASSERT_EQ(alternates.Lines.size(), 2u);
    EXPECT_EQ(alternates.Selected, 1);
    const TAlternateLine& line = alternates.Lines[1];
    // Both kinds of line are held through the same pointer type, so the cast is what tells them
    // apart: null here, non-null for the assistant line further down.
    EXPECT_EQ(dynamic_cast<TAssistantDisplayObject*>(line.Object.get()), nullptr);
    EXPECT_EQ(line.Object->AlternateRepository, Repository("NEW"));
    EXPECT_EQ(line.Texts, (std::vector<std::string>{"Alternate", "Moss", "4300"}));
    const TContactItemDetails& item = line.Object->AlternateItemDetails;
    ASSERT_NE(item.Property, nullptr);
    EXPECT_EQ(item.Property->Name, "ALTERNATE_CONTACT_REF");
    // A new item has no stored reference or value yet. Its position is 1 even though the existing
    // alternate stands at 4.
    EXPECT_EQ(item.ItemRef, "");
    EXPECT_EQ(item.Value, "");
    EXPECT_EQ(item.Sequence, 1);

    // To the assistant list: an assistant line of the assistant property.
    assistant.Lines.clear();
    auto second = Picker(assistant);
    EXPECT_EQ(second->windowTitle().toStdString(), "Select Assistant");
    Select(*second, "PA");  // no longer the assistant
    second->AddButtonClick();
    ASSERT_EQ(assistant.Lines.size(), 1u);
    EXPECT_NE(dynamic_cast<TAssistantDisplayObject*>(assistant.Lines[0].Object.get()), nullptr);
    EXPECT_EQ(assistant.Lines[0].Object->AlternateItemDetails.Property->Name, "ASSISTANT_CONTACT_REF");
    EXPECT_EQ(assistant.Lines[0].Texts[0], "Assistant");
}

TEST_F(AlternatePickerFormTest, ReplacingKeepsThePositionAndItemAfterYesOnly)
{
    // Kept only to compare identity after the No. Once Yes has replaced the line this object may
    // be gone, so the pointer is not used again.
    const TAlternateDisplayObject* old = alternates.Lines[0].Object.get();
    auto picker = Picker(alternates, false);
    Select(*picker, "NEW");
    // The fake prompt answers from this list. No must leave the picker open and the very same
    // object in the line.
    prompts_.answers = {mrNo};
    picker->AddButtonClick();
    EXPECT_EQ(prompts_.calls.back(), "Ask Are you sure you wish to replace this Alternate? /14");
    EXPECT_EQ(picker->result(), 0);
    EXPECT_EQ(alternates.Lines[0].Object.get(), old);

    // The same picker is clicked again: its selection has survived the No, so nothing needs to be
    // selected anew.
    prompts_.answers = {mrYes};
    picker->AddButtonClick();
    EXPECT_EQ(picker->result(), QDialog::Accepted);
    ASSERT_EQ(alternates.Lines.size(), 1u);
    const TAlternateLine& line = alternates.Lines[0];
    EXPECT_EQ(line.Object->AlternateRepository, Repository("NEW"));
    EXPECT_EQ(line.Texts, (std::vector<std::string>{"Alternate", "Moss", "4300"}));
    // The repository is already the new contact's, while the item still carries I7, position 4 and
    // the old value ALT.
    const TContactItemDetails& item = line.Object->AlternateItemDetails;
    EXPECT_EQ(item.ItemRef, "I7");
    EXPECT_EQ(item.Sequence, 4);
    EXPECT_EQ(item.Value, "ALT");  // the save amends the stored item

    // Replacing without a selected line closes without a change.
    alternates.Selected = -1;
    auto again = Picker(alternates, false);
    Select(*again, "ALT");  // no longer an alternate
    again->AddButtonClick();
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_EQ(alternates.Lines[0].Object->AlternateRepository, Repository("NEW"));
}

TEST_F(AlternatePickerFormTest, ToggleAndFieldsFollowLogonAndContactSource)
{
    // Being logged off disables the toggle and the fields together. The DIRECT source with a logon
    // takes away only the toggle and leaves the fields usable.
    struct TCase {
        bool loggedIn;
        std::string source;
        bool toggleOn, toggleEnabled, fieldsEnabled;
    } cases[] = {
        {true, "NATIVE", true, true, true},
        {false, "NATIVE", false, false, false},
        {true, "DIRECT", false, false, true},
    };
    for (const auto& c : cases) {
        // Set before the picker is built, because the state checked below is the one it comes up
        // with.
        ctx_.G_Operator_Registry->ContactSourceType = c.source;
        auto picker = Picker(alternates, true, c.loggedIn);
        EXPECT_EQ(picker->ToggleContactsAction()->isChecked(), c.toggleOn) << c.source << c.loggedIn;
        EXPECT_EQ(picker->ToggleContactsAction()->isEnabled(), c.toggleEnabled) << c.source << c.loggedIn;
        // The tip names what a click would switch to, so it reads "Search" while the filter is on.
        EXPECT_EQ(picker->ToggleContactsAction()->toolTip().toStdString(), c.toggleOn ? "Search" : "Filter Search");
        EXPECT_FALSE(picker->ToggleCallFilterAction()->isEnabled());
        EXPECT_EQ(picker->Edit(0)->isEnabled(), c.fieldsEnabled);
        // The whole internal list, sorted by the pane's sort column.
        EXPECT_EQ(Shown(*picker), (std::vector<std::string>{"PA", "EDIT", "NEW", "ALT"}));
    }
}

TEST_F(AlternatePickerFormTest, SearchFieldsFillThePanelAndEscapeStepsBack)
{
    auto picker = Picker(alternates);
    picker->resize(640, 320);
    picker->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    // Two widths show that the fields are laid out again on a resize and do not merely fit one
    // size.
    for (int width : {600, 420}) {
        picker->SearchPanel()->resize(width, 39);
        QApplication::processEvents();
        // The picker has six fields, of which only as many show as there are search columns, here
        // three.
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(picker->Edit(i)->isVisible()) << i;
        for (int i = 3; i < 6; ++i) EXPECT_FALSE(picker->Edit(i)->isVisible()) << i;
        // QRect::right() is the last pixel inside, hence the + 1. A first field from 0 with a
        // width of 195 has right() 194, so with the gap of 5 the second starts at 200.
        EXPECT_EQ(picker->Edit(2)->geometry().right() + 1, width);
        EXPECT_EQ(picker->Edit(1)->x(), picker->Edit(0)->geometry().right() + 1 + 5);
        EXPECT_EQ(picker->Label(1)->geometry().x(), picker->Edit(1)->x());
    }
    EXPECT_EQ(picker->Label(0)->text().toStdString(), "Last Name");

    // Numbers take dialling characters only when numbers are numeric.
    ctx_.G_Operator_Registry->ContactNumberType = "Numeric";
    auto numeric = Picker(alternates);
    EXPECT_EQ(numeric->Edit(2)->ValidChars(), "[0..9,(,), ,-,+,.,#,*]");
    EXPECT_EQ(numeric->Edit(0)->ValidChars(), "[]");

    picker->activateWindow();
    // Keyboard focus needs an active window; without this wait the hasFocus check could fail for
    // reasons outside the picker.
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker.get()));
    picker->Edit(1)->setFocus();
    // Escape in a later field goes back to the first one and leaves the picker open. Only Escape
    // in the first field closes it, as Rejected.
    QTest::keyClick(picker->Edit(1), Qt::Key_Escape);
    EXPECT_TRUE(picker->Edit(0)->hasFocus());
    EXPECT_TRUE(picker->isVisible());
    QTest::keyClick(picker->Edit(0), Qt::Key_Escape);
    EXPECT_FALSE(picker->isVisible());
    EXPECT_EQ(picker->result(), QDialog::Rejected);
}

TEST_F(AlternatePickerFormTest, SearchesFilterItsOwnListAndALateResultAfterToggleOffIsDropped)
{
    // The search is driven by hand: RunPass does the searching and ProcessPending delivers the
    // result to the picker. The test can thus act between the two. It is declared before the
    // picker, so it outlives it.
    TSearchThread search(*d.dir, loop_, "", "", false);
    auto picker = Picker(alternates, true, true, &search);
    picker->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    // "mo" is typed in the last name field and fits only Moss, the contact NEW.
    QTest::keyClicks(picker->Edit(0), "mo");
    ASSERT_TRUE(search.RunPass());
    loop_.ProcessPending(0);
    EXPECT_EQ(Shown(*picker), std::vector<std::string>{"NEW"});
    EXPECT_TRUE(d.dir->Internal.FilterInUse[1]);
    EXPECT_FALSE(d.dir->Internal.FilterInUse[0]);  // the pane's own filter is untouched

    // Typing in another field empties the first; Up and Down move the row.
    QTest::keyClicks(picker->Edit(1), "a");
    EXPECT_TRUE(picker->Edit(0)->text().isEmpty());
    ASSERT_TRUE(search.RunPass());
    loop_.ProcessPending(0);
    EXPECT_EQ(Shown(*picker), (std::vector<std::string>{"ALT"}));
    // One row is listed, so Down has nowhere to go and row 0 stays current.
    QTest::keyRelease(picker->Edit(1), Qt::Key_Down);
    EXPECT_EQ(picker->List()->currentIndex().row(), 0);

    // A search still running when the filter goes off shows nothing.
    QTest::keyClicks(picker->Edit(0), "i");
    ASSERT_TRUE(search.RunPass());
    picker->ToggleContactsAction()->trigger();
    loop_.ProcessPending(0);
    EXPECT_FALSE(picker->ToggleContactsAction()->isChecked());
    EXPECT_EQ(picker->ToggleContactsAction()->toolTip().toStdString(), "Filter Search");
    EXPECT_TRUE(picker->Edit(0)->text().isEmpty());
    EXPECT_FALSE(d.dir->Internal.FilterInUse[1]);
    EXPECT_EQ(Shown(*picker), (std::vector<std::string>{"PA", "EDIT", "NEW", "ALT"}));

    // Filter off: typing positions the whole list on the nearest entry.
    QTest::keyClicks(picker->Edit(0), "mo");
    EXPECT_EQ(search.Pending(), 0u);
    EXPECT_EQ(Shown(*picker).size(), 4u);
    EXPECT_EQ(picker->List()->currentIndex().row(), 2);

    // A double click adds the selected contact.
    ASSERT_TRUE(picker->AddButton()->isEnabled());
    // The signal is emitted directly, which avoids depending on where the row is drawn. It must
    // have the same effect as clicking Add.
    emit picker->List()->doubleClicked(picker->List()->currentIndex());
    EXPECT_EQ(picker->result(), QDialog::Accepted);
    EXPECT_EQ(alternates.Lines.back().Object->AlternateRepository, Repository("NEW"));
}

TEST_F(AlternatePickerFormTest, Screenshot)
{
    auto picker = Picker(alternates);
    picker->resize(620, 300);
    picker->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
    // Selected before the picture is taken, because the highlight and the enabled Add button
    // checked below both come from it.
    Select(*picker, "NEW");
    using namespace console::testing;
    const QImage shot = Shot(*picker, "alternate-picker.png");
    // The search fields' captions, uncut; the list's picture columns with
    // their pictures and no caption, then the display columns' captions;
    // Add, the default, enabled by the selection.
    for (const char* caption : {"Last Name", "First Name", "Number"}) EXPECT_TRUE(Draws(*picker, shot, caption)) << caption;
    EXPECT_TRUE(ClippedTexts(*picker).empty());
    QHeaderView* header = picker->List()->header();
    const std::vector<std::string> captions = Captions(*header);
    // Fatal, since the checks below read captions up to index 7: five picture columns followed by
    // three display columns.
    ASSERT_GE(captions.size(), 8u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(captions[size_t(i)], "") << i;
        EXPECT_FALSE(header->model()->headerData(i, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().isNull()) << i;
    }
    EXPECT_EQ(std::vector<std::string>(captions.begin() + 5, captions.begin() + 8),
              (std::vector<std::string>{"Number", "Last Name", "First Name"}));
    // The header's rectangle is moved into the picker's coordinates, because the picture covers
    // the whole window.
    EXPECT_GT(InkIn(shot, QRect(header->mapTo(picker.get(), QPoint(0, 0)), header->size()),
                    header->palette().color(QPalette::ButtonText)),
              20);
    EXPECT_EQ(Buttons(*picker), (std::vector<std::string>{"Add (default)", "Cancel"}));
    // The selected line is drawn in the highlight colour.
    const QRect line = picker->List()->visualRect(picker->List()->currentIndex());
    // The row's rectangle is relative to the viewport and is shifted in the same way before the
    // highlight colour is looked for.
    EXPECT_GT(InkIn(shot, line.translated(picker->List()->viewport()->mapTo(picker.get(), QPoint(0, 0))),
                    picker->List()->palette().color(QPalette::Highlight), 30),
              100);
}

}  // namespace
}  // namespace console

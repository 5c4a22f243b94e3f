// The page group dialog: groups sorted by name, the first chosen at the
// start, OK only with a group selected.
#include "console/dialogs/TSelectPageGroupForm.h"

#include "console/model/TPagingObjects.h"
#include "console/model/testing/ModelFixture.h"
#include "console/dialogs/tests/ShownWidgets.h"
#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTreeWidget>

namespace console {
namespace {

// Drives the page group dialog through its own widgets over three groups that share one location,
// then compares a rendered picture with the palette colours. The groups are fixture members passed
// by address, so a selection is checked by pointer and not by name. The prompts the dialog raises
// are read back from the base fixture's recorder, which lets a test tell a silent close from a
// refusal.
class PageFormsTest : public testing::ModelFixture {
protected:
    // Declared before the groups because they take its address while they are being constructed.
    TPageLocation region{"R1", "North"};
    TPageGroup sales{"G1", "Sales", "", &region};
    TPageGroup accounts{"G2", "Accounts", "", &region};
    TPageGroup reception{"G3", "Reception", "", &region};
};

TEST_F(PageFormsTest, PageGroupDialogOffersTheGroupsSortedByName)
{
    TSelectPageGroupForm form(ctx_);
    EXPECT_EQ(form.windowTitle().toStdString(), "Internal Page");
    EXPECT_EQ(form.PageListView->headerItem()->text(0).toStdString(), "Page Group");
    form.SetEnvironment({&sales, &accounts, &reception});
    ASSERT_EQ(form.PageListView->topLevelItemCount(), 3);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) names.push_back(form.PageListView->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Accounts", "Reception", "Sales"}));
    // Accounts was passed second and sorts to row 0, so the starting choice follows the sorted
    // rows, not the order given.
    EXPECT_EQ(form.SelectedGroup(), &accounts);
    EXPECT_TRUE(form.PageButton->isEnabled());
    EXPECT_TRUE(form.PageButton->isDefault());

    form.show();
    // Row 2 is Sales, although index 2 of the list passed in is Reception; the row must lead back
    // to its own group.
    form.PageListView->setCurrentItem(form.PageListView->topLevelItem(2));
    form.PageButton->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), mrOk);
    EXPECT_EQ(form.SelectedGroup(), &sales);
    EXPECT_TRUE(prompts_.calls.empty());

    // No selection: OK goes grey; reached all the same it says why and stays.
    form.show();
    // Qt keeps the current item when the selection is cleared, so the form has to look at the
    // selection itself.
    form.PageListView->clearSelection();
    EXPECT_FALSE(form.PageButton->isEnabled());
    // A disabled button ignores click(), so the handler is called directly to reach its own check.
    form.PageButtonClick();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(prompts_.calls, std::vector<std::string>{"Info You must specify a page group. /1"});
    form.CancelButton->click();
    EXPECT_EQ(form.result(), mrCancel);
}

TEST_F(PageFormsTest, AnEmptyPageGroupListLeavesOKDisabled)
{
    TSelectPageGroupForm form(ctx_);
    // With no row to choose first, the selection stays null and OK stays off.
    form.SetEnvironment({});
    EXPECT_EQ(form.PageListView->topLevelItemCount(), 0);
    EXPECT_FALSE(form.PageButton->isEnabled());
    EXPECT_EQ(form.SelectedGroup(), nullptr);
}

TEST_F(PageFormsTest, Screenshots)
{
    TSelectPageGroupForm form(ctx_);
    form.SetEnvironment({&sales, &accounts, &reception});
    form.show();
    using namespace console::testing;
    const QImage shot = Shot(form, "select-page-group.png");
    // The list's caption and the three groups drawn, the first chosen;
    // OK, enabled by the choice, is the default.
    QTreeWidget* list = form.PageListView;
    EXPECT_EQ(Captions(*list->header()), std::vector<std::string>{"Page Group"});
    EXPECT_GT(InkIn(shot, QRect(list->header()->mapTo(&form, QPoint(0, 0)), list->header()->size()),
                    list->header()->palette().color(QPalette::ButtonText)),
              20);
    // Item rectangles are relative to the viewport, while the picture covers the whole form, hence
    // the shift.
    const QPoint origin = list->viewport()->mapTo(&form, QPoint(0, 0));
    EXPECT_GT(InkIn(shot, list->visualItemRect(list->topLevelItem(0)).translated(origin),
                    list->palette().color(QPalette::Highlight), 30),
              100);
    // Row 0 is measured by its highlight; these two are unselected and show the ordinary text
    // colour.
    for (int i : {1, 2})
        EXPECT_GT(InkIn(shot, list->visualItemRect(list->topLevelItem(i)).translated(origin),
                        list->palette().color(QPalette::Text)),
                  10)
            << i;
    EXPECT_EQ(NotDrawn(form, shot, {"OK", "Cancel"}), std::vector<std::string>{});
    EXPECT_EQ(Buttons(form), (std::vector<std::string>{"OK (default)", "Cancel"}));
}

}  // namespace
}  // namespace console

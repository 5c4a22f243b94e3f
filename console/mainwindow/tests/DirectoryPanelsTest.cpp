// The directory panes on their own: columns from the settings, hints of the
// busy lamps, rows filled only on screen, a contact's change repainting its
// rows, the search fields (at once, delayed on the timer's clock, Enter) and
// the column sort, with a screenshot of both panes.
#include "console/mainwindow/TDirectoryPanels.h"
#include "console/events/DirectoryLoading.h"
#include "console/dialogs/TSharedPictures.h"

#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"
#include "console/model/direct/tests/ContactDBSupport.h"

#include "BrenvoTestPaths.h"

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace console {
namespace {

class DirectoryPanelsTest : public testing::ModelFixture {
protected:
    void SetUp() override
    {
        ModelFixture::SetUp();
        ASSERT_TRUE(SetCollationLocale("en_US"));
        catalogues = std::make_unique<TColumnCatalogues>(ctx_.Texts);
        ctx_.G_Operator_Registry->SetCatalogues(catalogues.get());
        ctx_.G_Operator_Registry->ReadRegistrySettings();
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        for (int i = 0; i < 2; ++i) {
            hosts[i] = new QWidget(window.get());
            auto* layout = new QVBoxLayout(hosts[i]);
            views[i] = new TEnhancedColumnsListView(hosts[i]);
            layout->addWidget(views[i], 1);
            row->addWidget(hosts[i]);
        }
        window->resize(900, 260);
        panels = std::make_unique<TDirectoryPanels>(ctx_, *catalogues, views[0], hosts[0], views[1], hosts[1]);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        panels.reset();
        window.reset();
        ctx_.InternalDevices.reset();
        ModelFixture::TearDown();
    }

    TDirectory& Dir() { return panels->Directory(); }

    void Properties()
    {
        int n = 0;
        for (const char* name : {"FIRST_NAME", "LAST_NAME", "DEPARTMENT", "INTNL", "MOBLE"}) {
            auto property = std::make_unique<TContactProperty>();
            property->Ref = "P" + std::to_string(++n);
            property->Name = name;
            Dir().Properties.Add(std::move(property));
        }
    }
    TCustomDisplayObject* Person(const std::string& ref, const std::string& first, const std::string& last,
                                 const std::string& number, bool blf = true)
    {
        Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), ref));
        TContactDetails* details = Dir().Contacts->FindContact(ref);
        Dir().Contacts->UpdateContactItem(details, "P1", 0, first, ref + "F");
        Dir().Contacts->UpdateContactItem(details, "P2", 0, last, ref + "L");
        TCustomDisplayObject* d = Dir().Contacts->AddContactNumber({ref + "N", ref, 1, number, ""});
        Dir().CreateDisplayObjects(nullptr, details->Repository.get(), blf);
        return d;
    }
    void Pump(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop_.ProcessPending(20);
            QApplication::processEvents();
        }
    }
    std::vector<std::string> Names(const TDirectoryListModel& model)
    {
        std::vector<std::string> names;
        for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.Row(row)->GetFullName());
        return names;
    }

    std::unique_ptr<TColumnCatalogues> catalogues;
    std::unique_ptr<QWidget> window;
    std::array<QWidget*, 2> hosts{};
    std::array<TEnhancedColumnsListView*, 2> views{};
    std::unique_ptr<TDirectoryPanels> panels;
};

TEST_F(DirectoryPanelsTest, ColumnsHintsAndOnlyTheRowsOnScreen)
{
    Properties();
    const TRegistryObject& s = *ctx_.G_Operator_Registry;
    TDirectoryListModel& model = *panels->Internal().Model;
    // The five picture columns, then the settings' display columns with
    // their captions.
    const int pictures = model.PictureCount();
    ASSERT_EQ(pictures, 5);
    ASSERT_EQ(model.columnCount(), s.InternalDisplayColumns.Count() + pictures);
    for (int i = 0; i < s.InternalDisplayColumns.Count(); ++i) {
        EXPECT_EQ(model.headerData(i + pictures, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
                  s.InternalDisplayColumns.Items(i)->HeaderText);
    }
    for (int i = 0; i < pictures; ++i) {
        EXPECT_EQ(views[0]->Columns().at(size_t(i)).Width, 30);
        EXPECT_FALSE(views[0]->Columns().at(size_t(i)).AllowClick);
        EXPECT_FALSE(views[0]->Columns().at(size_t(i)).AllowResize);
    }
    EXPECT_TRUE(views[0]->Columns().at(size_t(pictures)).AllowResize);
    // A column's width of 0 takes the pane's default; a resized column keeps
    // its width for this pane only.
    TDisplayColumn* resized = s.InternalDisplayColumns.Items(1);
    EXPECT_GT(views[0]->Columns().at(size_t(pictures + 1)).Width, 0);
    const int32_t external = resized->ExternalWidth;
    views[0]->SetColumnWidth(pictures + 1, 140);
    views[0]->ColumnResize(pictures + 1);
    EXPECT_EQ(resized->InternalWidth, 140);
    EXPECT_EQ(resized->ExternalWidth, external);
    // The search fields show the search columns' captions, cut to fit.
    QLabel* label = panels->Internal().Labels[0];
    EXPECT_EQ(label->text(), QFontMetrics(label->font())
                                 .elidedText(QString::fromStdString(ctx_.Texts.strLAST_NAME_TEXT), Qt::ElideRight,
                                             label->width()));
    EXPECT_TRUE(label->text().startsWith("Last"));
    EXPECT_EQ(panels->Internal().SearchBasePanel->objectName().toStdString(), "IntSearchBasePanel");

    for (int i = 0; i < 300; ++i) {
        Person("C" + std::to_string(1000 + i), "First" + std::to_string(i), "Last" + std::to_string(1000 + i),
               std::to_string(4000 + i), i < 3);
    }
    EXPECT_EQ(model.rowCount(), 300);
    model.RowsAsked = 0;
    views[0]->viewport()->repaint();
    EXPECT_GT(model.RowsAsked, 0);
    EXPECT_LT(model.RowsAsked, 40 * model.columnCount());  // a screenful, not 300 rows

    // A diverted lamp's hint names the forwards; an entry without a lamp has none.
    TCustomDisplayObject* first = model.Row(0);
    ASSERT_NE(first->Device, nullptr);
    TInternalDevice* second = model.Row(1)->Device;
    first->Device->ImmediateForward = second;
    second->ForwardedFrom.push_back(first->Device);
    const std::string hint = model.HintText(*first);
    EXPECT_NE(hint.find("[ DIVERT ]\r\nImmediate: 4001 - First1 Last1001\r\nNo Answer: None\r\nOn Busy: None"),
              std::string::npos)
        << hint;
    EXPECT_EQ(model.HintText(*model.Row(10)), "");
    // A contact's presence status and information come first.
    TContactRepository* contact = model.Row(10)->Repository;
    TOPRPresenceStatus away;
    away.DisplayName = "Away";
    auto status = std::make_unique<TOPRContactStatus>();
    status->SetPresenceStatus(&away);
    status->Information = "Back at two";
    contact->SetContactStatus(std::move(status));
    contact->Info = std::make_unique<TInformationDetails>(TInformationDetails{"I1", "Out", "Ask for Jo"});
    EXPECT_EQ(model.HintText(*model.Row(10)),
              "[ PRESENCE STATUS ]\r\nStatus: Away\r\nExpiry Date: \r\nExpiry Time: \r\nAlternate Details: \r\n"
              "Info: Back at two\r\n\r\n[ INFORMATION ]\r\nAsk for Jo\r\n\r\n[ ABSENT MESSAGE ]\r\nOut\r\n");
    contact->SetContactStatus(nullptr);
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

// Each picture column draws its own picture of the entry: the status (busy
// lamp), the paging state, the notes (important when a keyword stands in
// them as a word) and the alternates; the external pane has no paging
// column.
TEST_F(DirectoryPanelsTest, PictureColumnsShowPagingNotesAndAlternates)
{
    Properties();
    auto assistant = std::make_unique<TContactProperty>();
    assistant->Ref = "P9";
    assistant->Name = "ASSISTANT_CONTACT_REF";
    Dir().Properties.Add(std::move(assistant));
    TCustomDisplayObject* ann = Person("C1", "Ann", "Lee", "4001");
    TCustomDisplayObject* bob = Person("C2", "Bob", "Moss", "4002");
    TDirectoryListModel& model = *panels->Internal().Model;
    using K = TDirectoryListModel::TPictureKind;
    ASSERT_EQ(model.PictureColumns(), (std::vector<K>{K::pkStatus, K::pkPage, K::pkMeeting, K::pkNotes, K::pkAlternates}));
    EXPECT_EQ(panels->External().Model->PictureColumns(),
              (std::vector<K>{K::pkStatus, K::pkMeeting, K::pkNotes, K::pkAlternates}));
    const auto picture = [&](const TCustomDisplayObject* entry, K kind) {
        int row = 0;
        while (row < model.rowCount() && model.Row(row) != entry) ++row;
        const auto& kinds = model.PictureColumns();
        const int column = int(std::find(kinds.begin(), kinds.end(), kind) - kinds.begin());
        return model.data(model.index(row, column), Qt::DecorationRole).value<QPixmap>().toImage();
    };
    const auto shared = [](int n) { return SharedPicture(n).toImage(); };

    // Nothing set: the lamp only.
    ann->Device->InService2 = true;
    EXPECT_EQ(picture(ann, K::pkStatus), DevicePicture(TDevicePicture::OnHook).toImage());
    for (K kind : {K::pkPage, K::pkMeeting, K::pkNotes, K::pkAlternates}) EXPECT_TRUE(picture(ann, kind).isNull());

    // Without a lamp: the number's kind, or the not-monitored telephone.
    TCustomDisplayObject* cy = Person("C3", "Cy", "Nash", "4003", false);
    EXPECT_EQ(picture(cy, K::pkStatus), shared(7));
    Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), "X1"));
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("X1"), "P2", 0, "Supplier", "X1L");
    Dir().Contacts->AddContactNumber({"X1M", "X1", 3, "07700 900123", ""});
    Dir().CreateDisplayObjects(nullptr, Dir().Contacts->FindContact("X1")->Repository.get(), false);
    TDirectoryListModel& external = *panels->External().Model;
    ASSERT_EQ(external.rowCount(), 1);
    EXPECT_EQ(external.data(external.index(0, 0), Qt::DecorationRole).value<QPixmap>().toImage(), shared(2));

    // Paging: capable but unavailable, then available.
    ann->Device->PagingCapable = true;
    EXPECT_EQ(picture(ann, K::pkPage), DevicePicture(TDevicePicture::PageUnavailable).toImage());
    ann->Device->PagingAvailable = true;
    EXPECT_EQ(picture(ann, K::pkPage), DevicePicture(TDevicePicture::PageAvailable).toImage());

    // Notes: blanks count as none; a keyword only as a whole word.
    auto keyword = std::make_unique<TImportantNoteKeyword>();
    keyword->Ref = "N1";
    keyword->Keyword = "urgent";
    Dir().ImportantNotes.push_back(std::move(keyword));
    TContactRepository* contact = ann->Repository;
    struct Case {
        const char* absent;
        const char* information;
        int expected;  // picture number, 0 for none
    };
    for (const Case& c : {Case{"  ", " ", 0}, Case{"", "Call after two", 29}, Case{"Urgently away", "", 29},
                          Case{"", "URGENT: mind", 29}, Case{"Out", "Line one\rurgent", 30}, Case{"urgent", "", 30}}) {
        contact->Info = std::make_unique<TInformationDetails>(TInformationDetails{"I1", c.absent, c.information});
        EXPECT_EQ(picture(ann, K::pkNotes), c.expected ? shared(c.expected) : QImage())
            << c.absent << "|" << c.information;
    }

    // Alternates: an assistant gives the picture to its holder only.
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("C1"), "P9", 0, "C2", "C1A");
    ASSERT_NE(contact->Assistant, nullptr);
    EXPECT_EQ(picture(ann, K::pkAlternates), shared(31));
    EXPECT_TRUE(picture(bob, K::pkAlternates).isNull());
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

TEST_F(DirectoryPanelsTest, AContactsChangeRepaintsOnlyItsVisibleRows)
{
    Properties();
    for (int i = 0; i < 200; ++i) {
        Person("C" + std::to_string(1000 + i), "F", "Name" + std::to_string(1000 + i), std::to_string(4000 + i));
    }
    TDirectoryListModel& model = *panels->Internal().Model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const int visibleLast = views[0]->indexAt(QPoint(1, views[0]->viewport()->height() - 2)).row();
    ASSERT_GT(visibleLast, 0);

    // A text of another column: only the contact's own row.
    TContactDetails* details = Dir().Contacts->FindContact("C1001");
    Dir().Contacts->UpdateContactItem(details, "P1", 0, "Fred", "C1001F");
    ASSERT_FALSE(changed.isEmpty());
    for (const auto& signal : changed) {
        const int top = signal.at(0).value<QModelIndex>().row();
        const int bottom = signal.at(1).value<QModelIndex>().row();
        EXPECT_GE(top, 0);
        EXPECT_LE(bottom, visibleLast);
    }
    EXPECT_TRUE(reset.isEmpty());
    // The same value again repaints nothing.
    changed.clear();
    Dir().Contacts->UpdateContactItem(details, "P1", 0, "Fred", "C1001F");
    EXPECT_TRUE(changed.isEmpty());
    // A contact far below the screen repaints nothing either.
    Dir().Contacts->UpdateContactItem(Dir().Contacts->FindContact("C1190"), "P1", 0, "Zed", "C1190F");
    EXPECT_TRUE(changed.isEmpty());
    // A removed contact shrinks the view at once.
    Dir().Contacts->RemoveContact("C1000");
    EXPECT_EQ(model.rowCount(), 199);
}

// The rows a download slice adds reach the view in one layout change as
// the slice ends, in the index's order, with the selection still on its
// entry; a slice that also takes rows away resets the view; outside a slice
// each row is inserted at once.
TEST_F(DirectoryPanelsTest, ASlicesRowsReachTheViewOnceAndTheSelectionKeepsItsEntry)
{
    Properties();
    for (const char* last : {"Bell", "Moss", "Tate"}) Person(std::string("C") + last, "F", last, std::to_string(4000 + last[0]));
    TDirectoryListModel& model = *panels->Internal().Model;
    ASSERT_EQ(model.rowCount(), 3);
    QTreeView& view = *views[0];
    const QModelIndex moss = model.index(1, model.PictureCount());
    ASSERT_EQ(model.Row(1)->GetText(KindLastName), "Moss");
    view.setCurrentIndex(moss);
    view.selectionModel()->select(moss, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const std::function<void(bool)>& bulk = panels->Loader().BulkChange;
    bulk(true);
    // Above, between and below the selected row, and last of all the top.
    for (const char* last : {"Ames", "Lund", "Webb", "Nash", "Abel"}) {
        Person(std::string("C") + last, "F", last, std::to_string(5000 + last[0] + last[1]));
    }
    EXPECT_EQ(model.rowCount(), 3);  // the view hears of them at the end
    bulk(false);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    std::vector<std::string> shown;
    for (int row = 0; row < model.rowCount(); ++row) shown.push_back(model.Row(row)->GetText(KindLastName));
    EXPECT_EQ(shown, (std::vector<std::string>{"Abel", "Ames", "Bell", "Lund", "Moss", "Nash", "Tate", "Webb"}));
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 4);
    EXPECT_EQ(view.currentIndex().row(), 4);
    EXPECT_EQ(view.currentIndex().column(), model.PictureCount());

    // Added and removed in one slice: the view takes the list again.
    bulk(true);
    Person("CCole", "F", "Cole", "6001");
    Dir().Contacts->RemoveContact("CTate");
    bulk(false);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.rowCount(), 8);
    EXPECT_EQ(model.Row(3)->GetText(KindLastName), "Cole");
    EXPECT_EQ(view.model()->rowCount(), 8);

    // Outside a slice, a row is inserted where it goes.
    layout.clear();
    Person("CDunn", "F", "Dunn", "6002");
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0].at(1).toInt(), 4);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(model.rowCount(), 9);
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

// While a download holds the shown filings (as the directory's jobs do),
// the rows it files wait outside the pane's index; when the hold ends they
// reach the view in one layout change, in the index's order, with the
// selection still on its entry: within the job's last slice, or outside a
// slice (a job dropped at a clear-down).
TEST_F(DirectoryPanelsTest, ADownloadsHeldRowsReachTheViewAtOnceAndTheSelectionKeepsItsEntry)
{
    Properties();
    for (const char* last : {"Bell", "Moss", "Tate"}) Person(std::string("C") + last, "F", last, std::to_string(4000 + last[0]));
    TDirectoryListModel& model = *panels->Internal().Model;
    QTreeView& view = *views[0];
    const QModelIndex moss = model.index(1, model.PictureCount());
    view.setCurrentIndex(moss);
    view.selectionModel()->select(moss, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto selected = [&] {
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        return rows.size() == 1 ? model.Row(rows[0].row())->GetText(KindLastName) : std::string();
    };
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const std::function<void(bool)>& bulk = panels->Loader().BulkChange;
    const TDirectoryIndex& shown = *model.Shown().Base;
    struct TCase {
        std::vector<const char*> added;
        bool inSlice;
    };
    int count = 3;
    for (const TCase& c : {TCase{{"Ames", "Lund", "Webb", "Nash", "Abel"}, true}, TCase{{"Cole", "Zorn"}, false}}) {
        SCOPED_TRACE(c.inSlice);
        layout.clear();
        // Slices of one row each, as a download's come, the hold on.
        for (const char* last : c.added) {
            bulk(true);
            Dir().HoldShownFilings(true);
            Person(std::string("C") + last, "F", last, std::to_string(5000 + last[0] + last[1]));
            bulk(false);
        }
        EXPECT_EQ(shown.Count(), count);
        EXPECT_EQ(model.rowCount(), count);
        EXPECT_EQ(selected(), "Moss");
        if (c.inSlice) bulk(true);
        Dir().HoldShownFilings(false);
        if (c.inSlice) bulk(false);
        count += static_cast<int>(c.added.size());
        EXPECT_EQ(shown.Count(), count);
        EXPECT_EQ(model.rowCount(), count);
        EXPECT_EQ(layout.count(), 1);
        EXPECT_EQ(selected(), "Moss");
    }
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"F Abel", "F Ames", "F Bell", "F Cole", "F Lund", "F Moss",
                                                      "F Nash", "F Tate", "F Webb", "F Zorn"}));
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

// A slice that adds fewer rows than the view knows leaves them waiting (the
// view lays out every row at each change): they are shown when the job ends,
// or at once when the operator presses on the view, each time in one layout
// change that keeps the selection on its entry.
TEST_F(DirectoryPanelsTest, FewRowsOfASliceWaitUntilTheJobEndsOrTheOperatorsPress)
{
    Properties();
    for (const char* last : {"Bell", "Moss", "Tate", "Webb"}) Person(std::string("C") + last, "F", last, std::to_string(4000 + last[0]));
    TDirectoryListModel& model = *panels->Internal().Model;
    QTreeView& view = *views[0];
    ASSERT_EQ(model.rowCount(), 4);
    const auto select = [&](int row) {
        const QModelIndex at = model.index(row, model.PictureCount());
        view.setCurrentIndex(at);
        view.selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    const auto selected = [&] {
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        return rows.size() == 1 ? model.Row(rows[0].row())->GetText(KindLastName) : std::string();
    };
    select(1);
    ASSERT_EQ(selected(), "Moss");
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    const std::function<void(bool)>& bulk = panels->Loader().BulkChange;
    struct TCase {
        const char* added;
        bool press;  // else the job's end
    };
    for (const TCase& c : {TCase{"Abel", false}, TCase{"Ames", true}}) {
        SCOPED_TRACE(c.added);
        layout.clear();
        const int before = model.rowCount();
        bulk(true);
        Person(std::string("C") + c.added, "F", c.added, std::to_string(5000 + c.added[1]));
        bulk(false);
        EXPECT_EQ(model.rowCount(), before);
        EXPECT_TRUE(model.RowsPending());
        if (c.press) {
            // The press acts on the rows as shown after it: the second row
            // is the new entry.
            QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(model.index(1, model.PictureCount())).center());
            EXPECT_EQ(model.rowCount(), before + 1);
            EXPECT_EQ(selected(), c.added);
        } else {
            panels->Loader().JobEnded();
            ASSERT_EQ(model.rowCount(), before + 1);
            EXPECT_EQ(selected(), "Moss");
        }
        EXPECT_EQ(layout.count(), 1);
        EXPECT_FALSE(model.RowsPending());
    }
    EXPECT_EQ(Names(model), (std::vector<std::string>{"F Abel", "F Ames", "F Bell", "F Moss", "F Tate", "F Webb"}));

    // A row waiting when another goes outside a slice: the view takes the
    // list again, both changes in.
    bulk(true);
    Person("CCole", "F", "Cole", "6001");
    bulk(false);
    ASSERT_TRUE(model.RowsPending());
    Dir().Contacts->RemoveContact("CTate");
    EXPECT_FALSE(model.RowsPending());
    EXPECT_EQ(Names(model), (std::vector<std::string>{"F Abel", "F Ames", "F Bell", "F Cole", "F Moss", "F Webb"}));
    EXPECT_EQ(view.model()->rowCount(), 6);
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

TEST_F(DirectoryPanelsTest, SearchFieldsAtOnceDelayedAndByEnterAndColumnSort)
{
    Properties();
    Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Bob", "Leeds", "4002");
    Person("C3", "Cy", "Moss", "4003");
    TDirectoryPanel& internal = panels->Internal();
    TDirectoryListModel& model = *internal.Model;
    EXPECT_FALSE(internal.Edits[0]->isEnabled());  // until the search thread runs
    panels->CreateSearchThread();
    ASSERT_TRUE(internal.Edits[0]->isEnabled());

    // Typing searches at once (unless the search waits for Enter).
    ctx_.G_Operator_Registry->EnterKeyBeginsSearching = false;
    QTest::keyClicks(internal.Edits[0], "lee");
    Pump([&] { return model.Shown().Filter && model.rowCount() == 2; });
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Ann Lee", "Bob Leeds"}));
    EXPECT_EQ(views[0]->currentIndex().row(), 0);  // the first hit is selected

    // The column sort orders the filter result by the clicked column.
    int firstNameColumn = -1;
    for (size_t i = 0; i < model.TextColumns().size(); ++i) {
        if (model.TextColumns()[i]->DefaultHeaderText == ctx_.Texts.strFIRST_NAME_TEXT) firstNameColumn = int(i) + model.PictureCount();
    }
    ASSERT_GT(firstNameColumn, 0);
    QTest::keyClicks(internal.Edits[0], "ds");  // "leeds"
    Pump([&] { return model.rowCount() == 1; });
    internal.Edits[0]->clear();
    emit internal.Edits[0]->textEdited({});
    Pump([&] { return !model.Shown().Filter; });
    EXPECT_EQ(model.rowCount(), 3);  // the whole list again
    panels->ColumnClick(internal, firstNameColumn);
    EXPECT_EQ(model.SortKind, KindFirstName);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Ann Lee", "Bob Leeds", "Cy Moss"}));

    // Delayed: nothing until the timer's clock passes the delay, then the
    // console's action runs the search.
    ctx_.G_Operator_Registry->DelaySearch = true;
    ctx_.G_Operator_Registry->DelaySearchDelayMilliseconds = 500;
    actions_.calls.clear();
    QTest::keyClicks(internal.Edits[0], "m");
    ctx_.G_AppTimer->ProcessTimers();
    while (loop_.ProcessPending(0)) {
    }
    QApplication::processEvents();
    EXPECT_TRUE(actions_.calls.empty());
    clock_.AdvanceMs(600);
    ctx_.G_AppTimer->ProcessTimers();
    Pump([&] { return !actions_.calls.empty(); });
    ASSERT_EQ(actions_.calls, (std::vector<std::string>{"Search 1"}));
    panels->PerformSearch(1);
    Pump([&] { return model.Shown().Filter && model.rowCount() == 1; });
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Cy Moss"}));

    // Enter starts the search too.
    ctx_.G_Operator_Registry->DelaySearch = true;
    ctx_.G_Operator_Registry->EnterKeyBeginsSearching = true;
    internal.Edits[0]->setText("l");
    QTest::keyClick(internal.Edits[0], Qt::Key_Return);
    Pump([&] { return model.Shown().Filter && model.rowCount() == 2; });
    EXPECT_EQ(model.rowCount(), 2);
}

TEST_F(DirectoryPanelsTest, OneFieldSearchesAtATimePlusIsDiscardedAndEnterModeWaits)
{
    Properties();
    Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Bob", "Leeds", "4002");
    Person("C3", "Cy", "Moss", "4003");
    TDirectoryPanel& internal = panels->Internal();
    TDirectoryListModel& model = *internal.Model;
    panels->CreateSearchThread();
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.EnterKeyBeginsSearching = false;
    s.DelaySearch = false;
    size_t firstName = 0;
    for (size_t i = 1; i < internal.Edits.size(); ++i) {
        const TDisplayColumn* column = internal.EditColumns[i];
        if (column && column->DefaultHeaderText == ctx_.Texts.strFIRST_NAME_TEXT) firstName = i;
    }
    ASSERT_GT(firstName, 0u);
    TFilterAlignEdit* last = internal.Edits[0];
    TFilterAlignEdit* first = internal.Edits[firstName];

    // Typing in a second field empties the first: its own text is searched.
    QTest::keyClicks(last, "lee");
    Pump([&] { return model.Shown().Filter && model.rowCount() == 2; });
    QTest::keyClicks(first, "cy");
    EXPECT_TRUE(last->text().isEmpty());
    Pump([&] { return model.Shown().Filter && model.rowCount() == 1; });
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Cy Moss"}));
    // "+" never reaches a search field.
    QTest::keyClicks(first, "+");
    EXPECT_EQ(first->text().toStdString(), "cy");

    // AND searching (a database source only) keeps the fields before the
    // changed one and empties those after it.
    s.ContactSourceType = "DIRECT";
    s.UseANDSearching = true;
    last->setText("moss");
    QTest::keyClicks(first, "x");
    EXPECT_EQ(last->text().toStdString(), "moss");
    EXPECT_EQ(first->text().toStdString(), "cyx");
    QTest::keyClicks(last, "y");
    EXPECT_TRUE(first->text().isEmpty());
    EXPECT_EQ(last->text().toStdString(), "mossy");
    s.ContactSourceType = "NATIVE";
    s.UseANDSearching = false;

    // Positioning (filter search off) runs on the main loop: with "Enter Key
    // Begins Searching" typing moves nothing until Enter; emptying the field
    // searches (clears the selection) at once.
    last->clear();
    first->clear();
    s.InternalSearchColumns.FilterSearchOn = false;
    s.EnterKeyBeginsSearching = true;
    panels->PerformSearch(1);
    Pump([&] { return !model.Shown().Filter; });
    views[0]->setCurrentIndex(model.index(0, 1));
    QTest::keyClicks(last, "moss");
    EXPECT_EQ(views[0]->currentIndex().row(), 0);
    QTest::keyClick(last, Qt::Key_Return);
    ASSERT_TRUE(views[0]->currentIndex().isValid());
    EXPECT_EQ(model.Row(views[0]->currentIndex().row())->GetFullName(), "Cy Moss");
    EXPECT_TRUE(views[0]->selectionModel()->hasSelection());
    for (int i = 0; i < 4; ++i) QTest::keyClick(last, Qt::Key_Backspace);
    EXPECT_TRUE(last->text().isEmpty());
    EXPECT_FALSE(views[0]->selectionModel()->hasSelection());
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

TEST_F(DirectoryPanelsTest, ANumberFieldTakesDiallingCharactersOnlyWithNumericContactNumbers)
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    TDisplayColumn* number = catalogues->Columns.FindByDefaultText(ctx_.Texts.strNUMBER_TEXT);
    ASSERT_NE(number, nullptr);
    s.InternalSearchColumns.SetColumn(2, number);
    if (s.InternalSearchColumns.GetColumnCount() < 2) s.InternalSearchColumns.FieldCount = 2;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Numeric", "[0..9,(,), ,-,+,.,#,*]"}, {"Alphanumeric", "[]"}};
    for (const auto& [type, valid] : cases) {
        s.ContactNumberType = type;
        panels->SetupSearchFields();
        ASSERT_EQ(panels->Internal().EditColumns[1], number) << type;
        EXPECT_EQ(panels->Internal().Edits[1]->ValidChars(), valid) << type;
        EXPECT_EQ(panels->Internal().Edits[0]->ValidChars(), "[]") << type;  // a name field
    }
    s.ContactNumberType = "Numeric";
    panels->SetupSearchFields();
    TFilterAlignEdit* field = panels->Internal().Edits[1];
    field->setEnabled(true);
    QTest::keyClicks(field, "(0)1a63-2#");
    EXPECT_EQ(field->text().toStdString(), "(0)163-2#");
}

TEST_F(DirectoryPanelsTest, ToggleContactsOffDropsTheFilterResultAndEmptiesThatPanesFields)
{
    Properties();
    Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Bob", "Leeds", "4002");
    Person("C3", "Cy", "Moss", "4003");
    TDirectoryPanel& internal = panels->Internal();
    TDirectoryListModel& model = *internal.Model;
    panels->CreateSearchThread();
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.EnterKeyBeginsSearching = false;
    s.DelaySearch = false;
    panels->External().Edits[0]->setText("kept");
    QTest::keyClicks(internal.Edits[0], "lee");
    Pump([&] { return model.Shown().Filter && model.rowCount() == 2; });
    ASSERT_TRUE(views[0]->selectionModel()->hasSelection());

    // Both toggles' states are stored; only the internal pane is reset.
    panels->SearchFilterSpeedButtonClick(0, false, true);
    EXPECT_FALSE(s.InternalSearchColumns.FilterSearchOn);
    EXPECT_TRUE(s.ExternalSearchColumns.FilterSearchOn);
    EXPECT_TRUE(internal.Edits[0]->text().isEmpty());
    EXPECT_EQ(panels->External().Edits[0]->text().toStdString(), "kept");
    EXPECT_FALSE(model.Shown().Filter);
    EXPECT_FALSE(internal.Context.FilterInUse());
    EXPECT_EQ(internal.Context.Filter().Count(), 0);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Ann Lee", "Bob Leeds", "Cy Moss"}));
    EXPECT_FALSE(views[0]->selectionModel()->hasSelection());

    // Switched on again, the next typing filters.
    panels->SearchFilterSpeedButtonClick(0, true, true);
    EXPECT_TRUE(s.InternalSearchColumns.FilterSearchOn);
    QTest::keyClicks(internal.Edits[0], "moss");
    Pump([&] { return model.Shown().Filter && model.rowCount() == 1; });
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Cy Moss"}));
}

TEST_F(DirectoryPanelsTest, SearchFieldsAreEnabledOnlyWhileSearchingIsAllowed)
{
    Properties();
    Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Cy", "Moss", "4003");
    TDirectoryPanel& internal = panels->Internal();
    TDirectoryListModel& model = *internal.Model;
    bool allowed = false;
    panels->SearchAllowed = [&allowed] { return allowed; };
    ctx_.G_Operator_Registry->EnterKeyBeginsSearching = false;
    ctx_.G_Operator_Registry->DelaySearch = false;
    // Logged out: the search thread is made but the fields stay disabled.
    panels->CreateSearchThread();
    ASSERT_NE(panels->SearchThread(), nullptr);
    EXPECT_FALSE(internal.Edits[0]->isEnabled());
    EXPECT_FALSE(panels->External().Edits[0]->isEnabled());

    allowed = true;
    panels->CreateSearchThread();
    EXPECT_TRUE(internal.Edits[0]->isEnabled());
    QTest::keyClicks(internal.Edits[0], "mo");
    Pump([&] { return model.Shown().Filter && model.rowCount() == 1; });
    ASSERT_TRUE(model.Shown().Filter);

    // Logging out disables and empties them and shows the whole list.
    allowed = false;
    panels->GP_SetSearchFieldEnableState();
    EXPECT_FALSE(internal.Edits[0]->isEnabled());
    EXPECT_TRUE(internal.Edits[0]->text().isEmpty());
    EXPECT_FALSE(model.Shown().Filter);
    EXPECT_EQ(model.rowCount(), 2);
    panels->SearchAllowed = nullptr;
}

TEST_F(DirectoryPanelsTest, ACallsFilterShowsItsContactsUntilTheCallGoesOrTheToggleIsOff)
{
    Properties();
    Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Bob", "Moss", "4002");
    Person("C3", "Cy", "Nash", "4003");
    // The filter's group holds Ann and Cy.
    TCallFilter* filter = Dir().GetOrCreateCallFilter("F00000001XYZ");
    for (const char* ref : {"C1", "C3"}) {
        Dir().CreateDisplayObjects(nullptr, Dir().Contacts->FindContact(ref)->Repository.get(), false, filter);
    }
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.DisplayCallFilterBusyLamp = true;
    s.INTFilterOn = true;
    s.EXTFilterOn = false;
    TDirectoryPanel& internal = panels->Internal();
    TDirectoryListModel& model = *internal.Model;
    const std::vector<std::string> all = {"Ann Lee", "Bob Moss", "Cy Nash"};
    const std::vector<std::string> filtered = {"Ann Lee", "Cy Nash"};
    TCallObject call(ctx_.CallSequence), other(ctx_.CallSequence), plain(ctx_.CallSequence);
    call.FilterRef = "F00000001 ";
    other.FilterRef = "F00000001";
    bool groupsLoaded = false;
    panels->DirGroupsLoaded = [&groupsLoaded] { return groupsLoaded; };

    // Nothing before the groups are in, nor with the busy lamps off.
    panels->GP_ProcessCallFilterDisplay(&call);
    EXPECT_EQ(Names(model), all);
    groupsLoaded = true;
    s.DisplayCallFilterBusyLamp = false;
    panels->GP_ProcessCallFilterDisplay(&call);
    EXPECT_EQ(Names(model), all);
    s.DisplayCallFilterBusyLamp = true;

    // The call's filter: its contacts, the fields emptied; the external
    // pane, whose toggle is off, keeps the whole directory.
    internal.Edits[0]->setText("x");
    panels->GP_ProcessCallFilterDisplay(&call);
    EXPECT_EQ(Names(model), filtered);
    EXPECT_TRUE(internal.Edits[0]->text().isEmpty());
    EXPECT_EQ(internal.SortList, &filter->Internal);
    EXPECT_EQ(filter->Internal.View, &model);
    EXPECT_EQ(Dir().Internal.View, nullptr);
    EXPECT_EQ(panels->External().SortList, &Dir().External);

    // Another call leaving changes nothing; this one leaving resets.
    panels->GP_ResetDirGroupDisplay(&other);
    EXPECT_EQ(Names(model), filtered);
    panels->GP_ResetDirGroupDisplay(&call);
    EXPECT_EQ(Names(model), all);
    EXPECT_EQ(Dir().Internal.View, &model);

    // A call without a filter shows the whole directory.
    panels->GP_ProcessCallFilterDisplay(&call);
    panels->GP_ProcessCallFilterDisplay(&plain);
    EXPECT_EQ(Names(model), all);

    // The toggle: off shows all contacts, on the selected call's filter.
    panels->GP_ProcessCallFilterDisplay(&call);
    s.INTFilterOn = false;
    panels->ToggleDirectoryGroups(&call, true);
    EXPECT_EQ(Names(model), all);
    s.INTFilterOn = true;
    panels->ToggleDirectoryGroups(nullptr, true);  // no call selected: nothing
    EXPECT_EQ(Names(model), all);
    panels->ToggleDirectoryGroups(&call, true);
    EXPECT_EQ(Names(model), filtered);
    // A contact of the filter going leaves its list at once.
    Dir().Contacts->RemoveContact("C3");
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Ann Lee"}));
    EXPECT_TRUE(testing::TDirectoryFixture::Rows(filter->Internal.Index(KindLastName)) ==
                std::vector<std::string>{"C1N"});
    panels->GP_ResetDirGroupDisplay(nullptr);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Ann Lee", "Bob Moss"}));
    panels->DirGroupsLoaded = nullptr;
}

TEST_F(DirectoryPanelsTest, SearchFieldsFillTheSearchPanelBesideItsToolbar)
{
    TRegistryObject& s = *ctx_.G_Operator_Registry;
    TDirectoryPanel& internal = panels->Internal();
    for (int count : {1, 3}) {
        s.InternalSearchColumns.FieldCount = count;
        panels->SetupSearchFields();
        for (int width : {500, 320}) {
            internal.SearchBasePanel->resize(width, 39);
            QApplication::processEvents();
            for (int i = 0; i < 6; ++i) EXPECT_EQ(!internal.Edits[static_cast<size_t>(i)]->isHidden(), i < count) << i;
            // The first field follows the toolbar; the last reaches the right edge.
            EXPECT_GT(internal.Edits[0]->x(), internal.ToolBar->geometry().right());
            EXPECT_EQ(internal.Edits[static_cast<size_t>(count - 1)]->geometry().right() + 1, width) << count;
            if (count > 1) EXPECT_EQ(internal.Edits[1]->x(), internal.Edits[0]->geometry().right() + 1 + 5);
            EXPECT_EQ(internal.Labels[0]->x(), internal.Edits[0]->x());
            EXPECT_EQ(internal.Labels[0]->width(), internal.Edits[0]->width());
        }
    }
}

TEST_F(DirectoryPanelsTest, ResetSearchEmptiesTheFieldsAndDropsTheFilterElseDeselects)
{
    Properties();
    Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Bob", "Leeds", "4002");
    Person("C3", "Cy", "Moss", "4003");
    TDirectoryPanel& internal = panels->Internal();
    TDirectoryListModel& model = *internal.Model;
    panels->CreateSearchThread();
    ctx_.G_Operator_Registry->EnterKeyBeginsSearching = false;
    ctx_.G_Operator_Registry->DelaySearch = false;
    QTest::keyClicks(internal.Edits[0], "lee");
    Pump([&] { return model.Shown().Filter && model.rowCount() == 2; });
    ASSERT_TRUE(model.Shown().Filter);

    panels->GP_ResetSearch();
    EXPECT_TRUE(internal.Edits[0]->text().isEmpty());
    EXPECT_FALSE(model.Shown().Filter);
    EXPECT_FALSE(internal.Context.FilterInUse());
    EXPECT_EQ(model.rowCount(), 3);

    // Empty fields: only the selection goes.
    views[0]->setCurrentIndex(model.index(2, 1));
    ASSERT_TRUE(views[0]->selectionModel()->hasSelection());
    panels->GP_ResetSearch();
    EXPECT_FALSE(views[0]->selectionModel()->hasSelection());
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(CheckDirectory(Dir()).empty());
}

TEST_F(DirectoryPanelsTest, ScreenshotOfBothPanesWithBusyLampsAHintAndAFilterResult)
{
    Properties();
    TCustomDisplayObject* ann = Person("C1", "Ann", "Lee", "4001");
    Person("C2", "Bob", "Leeds", "4002");
    Person("C3", "Cy", "Moss", "4003");
    Dir().Contacts->AddContact(std::make_unique<TContactDetails>(Dir(), "X1"));
    TContactDetails* outside = Dir().Contacts->FindContact("X1");
    Dir().Contacts->UpdateContactItem(outside, "P2", 0, "Supplier", "X1L");
    Dir().Contacts->AddContactNumber({"X1M", "X1", 3, "07700 900123", ""});
    Dir().CreateDisplayObjects(nullptr, outside->Repository.get(), false);
    // Ann's phone rings; Bob's is diverted to Ann.
    ann->Device->InService2 = true;
    TCallDeviceSnapShot ringing;
    ringing.DeviceRef = "4001";
    ringing.Value = 1;
    ringing.CallState = DEVT_RINGINGIN;
    ann->Device->UpdateCallStatus(true, ringing);
    TInternalDevice* bob = Dir().Contacts->FindContact("C2")->Repository->GetNumberOfType(1)->Device;
    bob->InService2 = true;
    bob->ImmediateForward = ann->Device;
    ann->Device->ForwardedFrom.push_back(bob);
    // Ann has notes and a paging device; Bob's notes hold an important word.
    ann->Repository->Info = std::make_unique<TInformationDetails>(TInformationDetails{"I1", "", "Back at two"});
    ann->Device->PagingCapable = ann->Device->PagingAvailable = true;
    auto keyword = std::make_unique<TImportantNoteKeyword>();
    keyword->Keyword = "urgent";
    Dir().ImportantNotes.push_back(std::move(keyword));
    Dir().Contacts->FindContact("C2")->Repository->Info =
        std::make_unique<TInformationDetails>(TInformationDetails{"I2", "Urgent calls to Ann", ""});
    panels->CreateSearchThread();
    ctx_.G_Operator_Registry->EnterKeyBeginsSearching = false;
    QTest::keyClicks(panels->Internal().Edits[0], "lee");
    Pump([&] { return panels->Internal().Model->Shown().Filter && panels->Internal().Model->rowCount() == 2; });
    ASSERT_TRUE(panels->Internal().Model->Shown().Filter);
    EXPECT_NE(panels->Internal().Model->HintText(*panels->Internal().Model->Row(1)).find("[ DIVERT ]"),
              std::string::npos);
    EXPECT_EQ(panels->External().Model->rowCount(), 1);
    QApplication::processEvents();
    QDir().mkpath(BRENVO_SCREENSHOTS);
    ASSERT_TRUE(window->grab().save(QString(BRENVO_SCREENSHOTS) + "/directory-panes.png"));
}

}  // namespace
}  // namespace console

namespace console {
namespace {

// With the contact source "DIRECT" the panes search the contact tables: the
// fields are enabled once the link is connected, and a misspelt last name
// finds its contact by its sound.
TEST_F(DirectoryPanelsTest, ADirectSourceSearchesTheContactTables)
{
    Properties();
    testing::TContactDB db(testing::TDBKind::SQLite);
    ASSERT_TRUE(db.Valid()) << db.Error();
    db.CreateTables();
    db.AddContact({.Ref = "C1", .First = "Ann", .Last = "Smith", .Extension = "2001", .Groups = {"G1"}});
    db.AddContact({.Ref = "C2", .First = "Bob", .Last = "Jones", .Extension = "2002", .Groups = {"G1"}});
    db.AddContact({.Ref = "C3", .First = "Cy", .Last = "Smyth", .Extension = "2003", .Groups = {"G2"}});
    auto alloc = std::make_unique<TDirectoryGroupAlloc>();
    alloc->Ref = "A1";
    alloc->GroupRef = "G1";
    alloc->Type = "CNSLA";
    Dir().OperatorAllocations.push_back(alloc.get());
    Dir().Allocations["A1"] = std::move(alloc);

    TRegistryObject& s = *ctx_.G_Operator_Registry;
    s.ContactSourceType = "DIRECT";
    s.UsePhoneticSearching = true;
    panels->DirectDBDetails = [&] { return db.Details(); };
    panels->OperatorLoggedOnState = [] { return true; };
    panels->CreateSearchThread();
    ASSERT_NE(panels->DBSearchThread(), nullptr);
    ASSERT_EQ(panels->SearchThread(), nullptr);
    TDirectoryPanel& internal = panels->Internal();
    Pump([&] { return internal.Edits[0]->isEnabled(); });
    ASSERT_TRUE(internal.Edits[0]->isEnabled());

    TDirectoryListModel& model = *internal.Model;
    QTest::keyClicks(internal.Edits[0], "Smyth");
    QTest::keyClick(internal.Edits[0], Qt::Key_Return);
    // C3 sounds alike too, but is outside the operator's groups.
    Pump([&] { return model.Shown().Filter && model.rowCount() == 1; });
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Ann Smith"}));
    EXPECT_EQ(model.Row(0)->GetText(KindNumber), "2001");
    panels.reset();
}

}  // namespace
}  // namespace console

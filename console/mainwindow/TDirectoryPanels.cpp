/*
 * Runs the internal and the external directory pane: it lays out their search fields and turns
 * typing, column clicks, call filters and logon changes into the rows each list shows. The
 * constructor makes the directory, its loader and both panes; searching starts later, when the
 * loader reports the contact properties and either the in-memory search thread or the contact
 * database link is made. Search results reach a pane through its context's ResultMethod, which
 * hands them to the list model. The models show indexes and filter lists they do not own, so a
 * pane must be switched to something else before such a list is freed. ClearDown empties
 * everything for the next session, in which loaded properties start searching again.
 */
#include "console/mainwindow/TDirectoryPanels.h"

#include "console/dialogs/SearchFieldLayout.h"
#include "console/events/DirectoryLoading.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallObject.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/base/ConsoleText.h"

#include <QColor>
#include <QHeaderView>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

// A field's tag carries both its pane and its position: internal fields count from 1, external
// ones from 11. The third external field has tag 13, which EditChanged takes as above 10, so
// external, and turns into index 13 - 10 - 1 = 2.
constexpr intptr_t ExternalTagBase = 10;

// Hands every event of the watched widget to the callback, which tells
// whether it took the event.
class TEventWatcher final : public QObject {
public:
    // The watcher is a child of the widget it watches, so Qt deletes the two together and callers
    // need not keep the pointer. Whatever the callback captures by reference must stay valid for
    // as long as the widget receives events.
    TEventWatcher(QWidget* watched, std::function<bool(QEvent&)> onEvent) : QObject(watched), onEvent_(std::move(onEvent))
    {
        watched->installEventFilter(this);
    }

protected:
    // True stops the event here and the widget never sees it; false lets it go on as usual. A
    // callback that merely listens, such as the resize one in BuildPanel, must return false.
    bool eventFilter(QObject*, QEvent* event) override { return onEvent_(*event); }

private:
    std::function<bool(QEvent&)> onEvent_;
};

}  // namespace

// The two labels are made by the caller and become children of the new bar, sharing its width
// equally. The callback is copied into both labels' watchers, so what it refers to must outlive
// the labels.
QWidget* TDirectoryPanels::BuildLabelBar(QWidget* parent, QLabel* internalLabel, QLabel* externalLabel,
                                         std::function<void(bool internal)> show)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName("LabelsPanel");
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (QLabel* label : {internalLabel, externalLabel}) {
        label->setParent(bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Raised);
        label->setLineWidth(1);
        label->setAlignment(Qt::AlignCenter);
        label->setCursor(Qt::PointingHandCursor);
        layout->addWidget(label, 1);
        // Worked out per label and captured by value, so one callback serves both captions and is
        // told which was clicked.
        const bool internal = label == internalLabel;
        // A left click on the caption.
        new TEventWatcher(label, [show, internal](QEvent& event) {
            if (event.type() != QEvent::MouseButtonRelease) return false;
            if (static_cast<QMouseEvent&>(event).button() != Qt::LeftButton) return false;
            show(internal);
            return true;
        });
    }
    return bar;
}

// ---- the panes -----------------------------------------------------------------

TDirectoryPanels::TDirectoryPanels(TConsoleContext& ctx, TColumnCatalogues& catalogues,
                                   TEnhancedColumnsListView* internalView, QWidget* internalPanel,
                                   TEnhancedColumnsListView* externalView, QWidget* externalPanel)
    : ctx_(ctx), catalogues_(catalogues)
{
    // The settings may be missing: the directory then gets an empty search type and keeps its own
    // padding defaults.
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    directory_ = std::make_unique<TDirectory>(ctx_.Texts, s ? s->SearchType : std::string());
    // The directory keeps plain pointers into the catalogues and the context, so both must outlive
    // it.
    directory_->SecondarySorts = &catalogues_.SecondarySorts;
    directory_->Log = &ctx_.Log;
    directory_->NumberColumns = &catalogues_.AlternateColumns;
    directory_->Devices = ctx_.InternalDevices.get();
    if (s) {
        directory_->PadPrimarySort = s->PadPrimarySort;
        directory_->PadSecondarySort = s->PadSecondarySort;
    }
    loader_ = std::make_unique<TDirectoryLoader>(ctx_, *directory_);
    // Runs when the contact properties have arrived. The columns get their properties before a
    // search can be made, because database search terms are built from columns and properties
    // together.
    loader_->PropertiesLoaded = [this] {
        BindColumnProperties();
        CreateSearchThread();
    };
    // With the contact database, statuses name contacts read from it.
    loader_->DatabaseContact = [this](const std::string& contactRef) -> TContactRepository* {
        // The member is looked up at each call and not captured, since the database contacts come
        // with CreateSearchThread and go with ClearDown. Until they exist the loader gets null.
        return dbContacts_ ? dbContacts_->ContactForStatus(contactRef) : nullptr;
    };
    loader_->DatabaseNumberOwner = [this](const std::string& number) {
        return dbContacts_ ? dbContacts_->AlternateOwnerName(number) : std::string();
    };
    // Only the contact source "DIRECT" waits for its database.
    loader_->DatabaseReady = [this] {
        // Asked afresh each time: for the database source the answer stays false until
        // CreateSearchThread has made the link and the link is up. Statuses held back meanwhile
        // are retried there and after a reconnection.
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || s->GetContactSourceType() != "DIRECT") return true;
        return dbContacts_ && dbSearch_ && dbSearch_->IsDBConnected();
    };
    // A download slice may add hundreds of rows: the views hear of them once
    // after it, or with later slices' (see TDirectoryListModel::BeginBulk),
    // and paint when the main loop next runs (only when the slice changed
    // what they show).
    loader_->BulkChange = [this](bool on) {
        for (auto& panel : panels_) {
            if (!panel.Model) continue;
            if (on) panel.Model->BeginBulk();
            if (!on) panel.Model->EndBulk();
        }
    };
    loader_->JobEnded = [this] {
        for (auto& panel : panels_) {
            if (panel.Model) panel.Model->ShowPending();
        }
    };
    // SortList is what the pane shows now and may change to a call filter's list; DefaultList
    // stays the whole directory the pane returns to. Both must be set before BuildPanel, which
    // attaches the model to SortList.
    panels_[0].SortList = panels_[0].DefaultList = &directory_->Internal;
    panels_[1].SortList = panels_[1].DefaultList = &directory_->External;
    BuildPanel(panels_[0], 0, internalView, internalPanel);
    BuildPanel(panels_[1], 1, externalView, externalPanel);
    // Comes last, as it fills the fields, models and views that BuildPanel has just made.
    SetupSearchFields();
}

TDirectoryPanels::~TDirectoryPanels()
{
    // Jobs posted by SetSearchPanelsEnabled hold a weak pointer to this. Once it has expired they
    // do nothing, where they would otherwise call into panes being destroyed.
    alive_.reset();
    // Both searches end before the panes are emptied, since their callbacks and contexts refer to
    // the panes and the directory.
    dbSearch_.reset();
    search_.reset();
    for (auto& panel : panels_) {
        // The list is detached from the model first, so that clearing it later does not call into
        // the view.
        panel.SortList->View = nullptr;
        // The views outlive the panes: they keep no row and no column.
        panel.Model->Show({});
        panel.Model->SetColumns({});
    }
    // The result lists can go now that no model shows them, and before the database contacts they
    // were made with.
    for (auto& result : dbResults_) result.reset();
    dbContacts_.reset();
    // The directory goes before the views' models.
    directory_.reset();
}

// The lambdas made here keep a reference to the panel, so it must be the element of panels_ itself
// and must not move afterwards. Its SortList has to be set already.
void TDirectoryPanels::BuildPanel(TDirectoryPanel& panel, int kind, TEnhancedColumnsListView* view, QWidget* host)
{
    panel.View = view;
    panel.Model = new TDirectoryListModel(ctx_.Texts, *view);
    // The internal directory has every picture column; the external one no
    // paging column (its entries have no device).
    panel.Model->SetPictureColumns(kind == 0 ? 7 : 3);
    view->setModel(panel.Model);
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    panel.SortList->View = panel.Model;
    panel.Context.Kind = kind;
    panel.Context.SortList = panel.SortList;
    // The one way for a search or a dropped filter to change the rows: the in-memory search, the
    // database search and DropFilterResult all call it. The count it logs is that of the result
    // just shown.
    panel.Context.ResultMethod = [this, &panel](const TSearchResult& result) {
        panel.Model->Show(result);
        GP_WriteLog(ctx_, std::string("\"TConsoleForm.Populate") + (panel.Context.Kind == 0 ? "Internal" : "External") +
                              "DirectoryList\",\"Items: " + std::to_string(result.Count()) + "\"");
        // A result with search text selects its first entry, at the first column after the
        // pictures. Callers that only put a plain list back pass an empty text and so leave the
        // selection alone.
        if (!result.SearchText.empty() && result.Count() > 0) {
            panel.View->setCurrentIndex(panel.Model->index(0, panel.Model->PictureCount()));
        }
    };
    view->OnColumnClick = [this, &panel](TEnhancedColumnsListView&, int column) { ColumnClick(panel, column); };
    // A column's new width is kept in its display column for this pane.
    view->OnColumnResize = [&panel](TEnhancedColumnsListView& list, int column) {
        // The view counts the picture columns first, panel.Columns does not. With three picture
        // columns, view column 5 is panel.Columns[2], while column 1 gives -2 and is ignored.
        const int at = column - panel.Model->PictureCount();
        if (at < 0 || at >= static_cast<int>(panel.Columns.size())) return;
        TDisplayColumn* shown = panel.Columns[static_cast<size_t>(at)];
        (panel.Context.Kind == 0 ? shown->InternalWidth : shown->ExternalWidth) = list.ColumnWidth(column);
    };

    panel.SearchBasePanel = new QWidget(host);
    panel.SearchBasePanel->setObjectName(kind == 0 ? "IntSearchBasePanel" : "ExtSearchBasePanel");
    panel.SearchBasePanel->setFixedHeight(39);
    panel.ToolBar = new QToolBar(panel.SearchBasePanel);
    panel.ToolBar->setObjectName(kind == 0 ? "INTFilterActionToolBar" : "EXTFilterActionToolBar");
    panel.ToolBar->setMovable(false);
    panel.ToolBar->setIconSize(QSize(16, 16));
    panel.ToolBar->move(2, 12);
    // The fields follow the panel's width.
    new TEventWatcher(panel.SearchBasePanel, [this, &panel](QEvent& event) {
        // Returning false leaves the resize to the widget as well; the fields are only moved along
        // with it.
        if (event.type() == QEvent::Resize) SetupSearchFieldLayout(panel);
        return false;
    });
    const char* prefix = kind == 0 ? "Int" : "Ext";
    for (size_t i = 0; i < panel.Edits.size(); ++i) {
        auto* label = new QLabel(panel.SearchBasePanel);
        label->setObjectName(QString("%1Search%2Label").arg(prefix).arg(i + 1));
        auto* edit = new TFilterAlignEdit(panel.SearchBasePanel);
        edit->setObjectName(QString("%1Search%2Edit").arg(prefix).arg(i + 1));
        edit->Prompts = ctx_.Prompts;
        // The position counts from 1, so the internal fields get 1 upwards and the external ones
        // 11 upwards; no tag is 0.
        const intptr_t tag = static_cast<intptr_t>(i + 1) + (kind == 0 ? 0 : ExternalTagBase);
        // Only the user's typing emits textEdited. Connecting to textChanged instead would start a
        // search each time a field is cleared by the code.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this, tag] { EditChanged(tag); });
        // "+" is never typed into a search field (it is the answer-next key).
        // Enter never reaches the field itself: the key handler sees it.
        edit->OnKeyPress = [this, tag](char& key) {
            if (key == '+') key = 0;
            // With this setting EditChanged does not search while there is text, so Enter is what
            // starts the search. Without it Enter does nothing here.
            if (key == 13 && ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->EnterKeyBeginsSearching) {
                PerformSearch(tag);
            }
        };
        panel.Labels[i] = label;
        panel.Edits[i] = edit;
    }
    // The search panel goes in before the layout's last item. An empty layout gives index -1,
    // which Qt takes as "append"; a host that is missing or has no vertical box layout gets no
    // insertion.
    if (auto* layout = qobject_cast<QVBoxLayout*>(host ? host->layout() : nullptr)) {
        layout->insertWidget(layout->count() - 1, panel.SearchBasePanel);
    }
}

// Runs on each resize of the search panel and once from SetupSearchFields, after the fields have
// their columns. Errors are logged and stay here, since it is also called from within an event
// filter.
void TDirectoryPanels::SetupSearchFieldLayout(TDirectoryPanel& panel)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || !panel.SearchBasePanel) return;
        const TSearchColumns& columns = panel.Context.Kind == 0 ? static_cast<const TSearchColumns&>(s->InternalSearchColumns)
                                                               : s->ExternalSearchColumns;
        // With no search column the layout is left as it is.
        if (columns.GetColumnCount() <= 0) return;
        // The bar takes its natural width first, because the fields begin 4 pixels right of its
        // edge: at x 2 and 60 wide, they start at 2 + 60 + 4 = 66.
        panel.ToolBar->resize(panel.ToolBar->sizeHint().width(), 24);
        LayoutSearchFields(*panel.SearchBasePanel, *panel.ToolBar, panel.ToolBar->x() + panel.ToolBar->width() + 4,
                           panel.Labels, panel.Edits, panel.EditColumns, columns.GetColumnCount());
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"SetupSearchFields\",\"") + e.what() + "\"");
    }
}

void TDirectoryPanels::Bind(TRuntimeEventsThread& events)
{
    loader_->Bind(events);
    // The database link's reconnection.
    events.SetHandler(retReconnectDB, [this](TRuntimeEventItem&) {
        // The link is renewed before the statuses are tried again, as reading their contacts needs
        // the database.
        if (dbSearch_) dbSearch_->ReconnectDB();
        // Statuses that came while the database could not be read.
        loader_->RetryDatabaseStatuses();
        return false;
    });
}

// With no callback set the operator counts as not logged on.
bool TDirectoryPanels::OperatorLoggedOn() const { return OperatorLoggedOnState && OperatorLoggedOnState(); }

// May be called from any thread, the database link's included. On the main loop's own thread the
// fields change before this returns; from another thread the change is posted and happens later.
void TDirectoryPanels::SetSearchPanelsEnabled(bool enabled)
{
    if (!ctx_.MainLoop) return;
    // A posted job may run after the panes are gone. It therefore holds a weak pointer and touches
    // nothing when that has expired.
    std::weak_ptr<TDirectoryPanels*> alive = alive_;
    const auto apply = [alive, enabled] {
        auto self = alive.lock();
        if (self) (*self)->ApplySearchPanels(enabled);
    };
    if (ctx_.MainLoop->IsOwnerThread())
        apply();
    else
        ctx_.MainLoop->Post(apply);
}

// Must run before FieldSearchable is asked, which goes by the columns' index marks. Without a live
// link it does nothing and leaves the marks as they are.
void TDirectoryPanels::MarkIndexedColumns()
{
    // The columns the contact table holds an index for may be searched.
    if (!dbSearch_ || !dbSearch_->IsDBConnected()) return;
    for (const std::string& name : dbSearch_->Link().IndexedOtherColumns()) catalogues_.Columns.MarkIndexedColumn(name);
}

// Takes the caller's word on whether searching is possible, while GP_SetSearchFieldEnableState
// works it out itself and also drops a filter result. A field is emptied as it is disabled,
// because EditChanged and GP_ResetSearch look at the text of disabled fields too.
void TDirectoryPanels::ApplySearchPanels(bool enabled)
{
    if (enabled) MarkIndexedColumns();
    for (auto& panel : panels_) {
        for (size_t i = 0; i < panel.Edits.size(); ++i) {
            const bool on = enabled && FieldSearchable(panel, i);
            if (!on) GP_ClearEdit(panel.Edits[i]);
            panel.Edits[i]->setEnabled(on);
            panel.Labels[i]->setEnabled(on);
        }
    }
}

bool TDirectoryPanels::SearchFieldsUsable() const
{
    // The database search needs its link up; the in-memory one its thread;
    // both the logon.
    if (dbSearch_) return dbSearch_->IsDBConnected() && OperatorLoggedOn();
    // A missing SearchAllowed callback counts as permission, unlike a missing logon callback,
    // which counts as not logged on.
    return search_ != nullptr && (!SearchAllowed || SearchAllowed());
}

// Called whenever the properties have been loaded. It makes at most one kind of search: when one
// exists already, only the fields' state and the column colours are refreshed.
void TDirectoryPanels::CreateSearchThread()
{
    if (!search_ && !dbSearch_ && ctx_.MainLoop) {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        // The database source without a callback for its details falls through to the in-memory
        // search.
        if (s && s->GetContactSourceType() == "DIRECT" && DirectDBDetails) {
            TDirectDBDetails details = DirectDBDetails();
            // Without the logon's database details there is nothing to
            // connect to: no search until a download made after them.
            if (details.DSN.empty() && details.DatabaseName.empty()) {
                GP_WriteLog(ctx_, "\"CreateSearchThread\",\"No contact database details\"");
                return;
            }
            // The link connects at once and sets the fields' state itself.
            dbSearch_ = std::make_unique<TDBSearchThread>(ctx_, this, std::move(details), *ctx_.MainLoop);
            dbSearch_->OnResultShown = OnSearchResultShown;
            // Made after the link it reads through, and before the retry below, whose contact
            // lookups go through dbContacts_ and would find nothing without it.
            dbContacts_ = std::make_unique<TDBContacts>(*directory_, dbSearch_.get());
            loader_->RetryDatabaseStatuses();
            // A link made at once set the fields before it was ours.
            ApplySearchPanels(dbSearch_->IsDBConnected() && OperatorLoggedOn());
            GP_SetListViewColumnColour(OperatorLoggedOn());
            return;
        }
        search_ = std::make_unique<TSearchThread>(*directory_, *ctx_.MainLoop, s ? s->SearchType : std::string(),
                                                  s ? s->RemoveSearchCharacters : std::string());
        search_->Log = &ctx_.Log;
        search_->OnResultShown = OnSearchResultShown;
    }
    GP_SetSearchFieldEnableState();
    GP_SetListViewColumnColour(OperatorLoggedOn());
}

// In the in-memory search every field may be used. The database source allows only columns marked
// as indexed, the number and the keyword. A field without a column passes here, but
// GP_PerformSearch skips it.
bool TDirectoryPanels::FieldSearchable(const TDirectoryPanel& panel, size_t field) const
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (!s || s->GetContactSourceType() != "DIRECT") return true;
    const TDisplayColumn* column = panel.EditColumns[field];
    if (!column) return true;
    return column->SearchIndexed || column->DefaultHeaderText == ctx_.Texts.strNUMBER_TEXT ||
           column->DefaultHeaderText == ctx_.Texts.strKEYWORD_TEXT;
}

// Called again after a logon, a clear-down and each rebuild of the columns. The colour depends on
// the logon, but whether a header can be clicked depends only on the column and the contact
// source.
void TDirectoryPanels::GP_SetListViewColumnColour(bool loggedOn)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        const bool direct = s && s->GetContactSourceType() == "DIRECT";
        constexpr int32_t kGray = 0x808080;
        for (TDirectoryPanel& panel : panels_) {
            const int pictures = panel.Model->PictureCount();
            for (size_t i = 0; i < panel.Columns.size(); ++i) {
                const TDisplayColumn& column = *panel.Columns[i];
                const int at = pictures + static_cast<int>(i);
                // The view can hold fewer columns than the pane. Positions rise, so once one is
                // past the end the rest are too.
                if (at >= static_cast<int>(panel.View->Columns().size())) break;
                // With the database source, columns that are neither the phone type, the number
                // nor a text field turn grey while the operator is logged on.
                const bool grey = loggedOn && direct && column.DefaultHeaderText != ctx_.Texts.strPHONE_TYPE_TEXT &&
                                  column.DefaultHeaderText != ctx_.Texts.strNUMBER_TEXT && !column.TextField;
                panel.View->SetColumnFontColor(at, grey ? kGray : -1);
                // No sorting by title, and none at all with the database source, matching what
                // ColumnClick refuses.
                panel.View->Column(at).AllowClick = column.GetColumnType() != KindTitle && !direct;
            }
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_SetListViewColumnColour\",\"") + e.what() + "\"");
    }
}

// Matches each property to a column by field name, trying the contact's own columns before the
// alternate number columns; a name found in both binds the first only. The columns keep pointers
// to the properties, which ClearDown takes back before it frees them.
void TDirectoryPanels::BindColumnProperties()
{
    const TContactPropertiesList& properties = directory_->Properties;
    for (int i = 0; i < properties.Count(); ++i) {
        const TContactProperty* property = properties.GetObject(i);
        if (!property) continue;
        TDisplayColumn* column = nullptr;
        const int own = catalogues_.Columns.IndexOfFieldName(property->Name);
        if (own >= 0) {
            column = catalogues_.Columns.Items(own);
        } else if (const int number = catalogues_.AlternateColumns.IndexOfFieldName(property->Name); number >= 0) {
            column = catalogues_.AlternateColumns.Items(number);
        }
        if (column) column->SetContactProperty(property, &properties);
    }
}

// Derives the state from the search and the logon instead of being told it, so it can be called
// after any change to either.
void TDirectoryPanels::GP_SetSearchFieldEnableState()
{
    try {
        const bool enable = SearchFieldsUsable();
        if (enable) MarkIndexedColumns();
        for (auto& panel : panels_) {
            for (size_t i = 0; i < panel.Edits.size(); ++i) {
                const bool on = enable && FieldSearchable(panel, i);
                if (!on) GP_ClearEdit(panel.Edits[i]);
                panel.Edits[i]->setEnabled(on);
                panel.Labels[i]->setEnabled(on);
            }
            // When searching is no longer possible the pane goes back to its whole list, as the
            // user could not empty the fields to get it back.
            if (!enable) DropFilterResult(panel);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_SetSearchFieldEnableState\",\"") + e.what() + "\"");
    }
}

// Gives fields and list columns their meaning from the settings; without settings nothing is set
// up. It rebuilds the view's columns from scratch, so colours and click rights are set again at
// the end.
void TDirectoryPanels::SetupSearchFields()
{
    TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (!s) return;
    TSearchColumns* searchColumns[2] = {&s->InternalSearchColumns, &s->ExternalSearchColumns};
    const TDisplayColumnList* displayLists[2] = {&s->InternalDisplayColumns, &s->ExternalDisplayColumns};
    for (size_t p = 0; p < panels_.size(); ++p) {
        TDirectoryPanel& panel = panels_[p];
        TSearchColumns& columns = *searchColumns[p];
        columns.Resolve(catalogues_.Columns, ctx_.Texts);
        // A pane has six fields. Eight configured columns use the first six; with two, fields 3 to
        // 6 get no column and take no part in a search.
        const int fields = std::clamp(columns.GetColumnCount(), 0, 6);
        for (int i = 0; i < 6; ++i) {
            // GetColumn counts from 1, the fields from 0.
            const TDisplayColumn* column = i < fields ? columns.GetColumn(i + 1) : nullptr;
            panel.EditColumns[static_cast<size_t>(i)] = column;
            // Searching waits for the search thread (or the database link) and the logon.
            panel.Edits[static_cast<size_t>(i)]->setEnabled(SearchFieldsUsable() &&
                                                            FieldSearchable(panel, static_cast<size_t>(i)));
            // Numeric contact numbers: a number field takes dialling characters only.
            const bool numeric = s->ContactNumberType == "Numeric" && column &&
                                 column->DefaultHeaderText == ctx_.Texts.strNUMBER_TEXT;
            panel.Edits[static_cast<size_t>(i)]->SetValidChars(numeric ? "[0..9,(,), ,-,+,.,#,*]" : "[]");
        }
        // Only now do all fields have their columns, which the layout reads.
        SetupSearchFieldLayout(panel);
        panel.Context.DefaultColumn = columns.GetDefaultColumn();
        panel.Context.FilterSearch = columns.FilterSearchOn;
        // The model sorts by the default search column, so the index shown below is the one that
        // typing will position in. Without a default column the former sort kind stays.
        if (panel.Context.DefaultColumn) panel.Model->SortKind = panel.Context.DefaultColumn->GetColumnType();

        std::vector<const TDisplayColumn*> shown;
        panel.Columns.clear();
        std::vector<TEnhancedListColumn> listColumns;
        TEnhancedListColumn picture;
        // Equal minimum, maximum and width keep the picture columns at 30 whatever the user drags.
        picture.Width = picture.MinWidth = picture.MaxWidth = 30;
        picture.AllowClick = picture.AllowResize = false;
        // The model lays its picture columns out as it takes the columns.
        panel.Model->SetColumns({});
        listColumns.assign(static_cast<size_t>(panel.Model->PictureCount()), picture);
        // The share of the view's width per column, but at least 60, so that a view still narrow
        // at start-up does not give unreadable columns.
        const int defaultWidth = std::max(displayLists[p]->GetColumnWidth(panel.View->width()), 60);
        for (int i = 0; i < displayLists[p]->Count(); ++i) {
            TDisplayColumn* column = displayLists[p]->Items(i);
            shown.push_back(column);
            // Same order as the columns given to the model and the view. OnColumnResize and the
            // colouring find a column by its position alone, so the three must stay in step.
            panel.Columns.push_back(column);
            TEnhancedListColumn text;
            text.Caption = column->HeaderText;
            const int32_t width = p == 0 ? column->InternalWidth : column->ExternalWidth;
            // A kept width of zero or less means none was kept. A kept 120 stays 120; a kept 0
            // with a computed share of 45 becomes 60.
            text.Width = width > 0 ? width : defaultWidth;
            text.MinWidth = 20;
            text.AllowClick = column->GetColumnType() != KindTitle;
            listColumns.push_back(text);
        }
        panel.Model->SetColumns(std::move(shown));
        panel.View->SetColumns(listColumns);
        // The empty search text marks this as the plain list and not a search result.
        panel.Model->Show({&panel.SortList->Index(panel.Model->SortKind), nullptr, {}});
    }
    // Must follow SetColumns, which replaced the column records. With the database source it also
    // withdraws the click right given above.
    GP_SetListViewColumnColour(OperatorLoggedOn());
}

// Runs on each change the user makes to a field and decides whether to search now, after a pause
// or not yet.
void TDirectoryPanels::EditChanged(intptr_t tag)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        TDirectoryPanel& panel = tag > ExternalTagBase ? panels_[1] : panels_[0];
        const size_t changed = static_cast<size_t>((tag > ExternalTagBase ? tag - ExternalTagBase : tag) - 1);
        const bool delay = s && s->DelaySearch && ctx_.G_AppTimer;
        // A search still waiting from the last keystroke is called off first, so that a quick
        // typist gets one search and not one per letter.
        if (delay) ctx_.G_AppTimer->SetAutoSearchTimerState(false);
        // One field searches at a time; with AND searching the fields before
        // the changed one keep narrowing the search.
        const bool andSearching = s && s->GetUseANDSearching();
        for (size_t i = 0; i < panel.Edits.size(); ++i) {
            // After a change in the third field (index 2), AND searching keeps the fields at 0 and
            // 1 and clears those from 3 on; without it all but index 2 are cleared.
            if (i == changed || (andSearching && i < changed)) continue;
            GP_ClearEdit(panel.Edits[i]);
        }
        if (s) {
            // Read again on each change, since SearchFilterSpeedButtonClick stores both panes'
            // settings but updates the context of one pane only.
            panel.Context.FilterSearch = panel.Context.Kind == 0 ? s->InternalSearchColumns.FilterSearchOn
                                                                 : s->ExternalSearchColumns.FilterSearchOn;
        }
        const bool anyText = std::any_of(panel.Edits.begin(), panel.Edits.end(),
                                         [](const TFilterAlignEdit* edit) { return !edit->text().isEmpty(); });
        // Emptied fields show the whole list again at once; otherwise the
        // search waits for Enter, or for typing to pause, when so set.
        if (anyText && s && s->EnterKeyBeginsSearching) return;
        if (anyText && delay) {
            ctx_.G_AppTimer->SetAutoSearchTimerState(true, tag);
            return;
        }
        PerformSearch(tag);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"SearchEditChange\",\"") + e.what() + "\"");
    }
}

void TDirectoryPanels::GP_ClearEdit(TFilterAlignEdit* edit)
{
    // The search starts on textEdited, which a change made here never emits.
    if (edit && !edit->text().isEmpty()) edit->clear();
}

// Stores both buttons' states in the settings, then applies the new state to the pane of the given
// kind alone. Its fields are emptied, so a search typed in one mode is not carried on in the
// other.
void TDirectoryPanels::SearchFilterSpeedButtonClick(int kind, bool internalChecked, bool externalChecked)
{
    try {
        TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (s) {
            s->InternalSearchColumns.FilterSearchOn = internalChecked;
            s->ExternalSearchColumns.FilterSearchOn = externalChecked;
        }
        TDirectoryPanel& panel = panels_[kind == 0 ? 0 : 1];
        const bool on = kind == 0 ? internalChecked : externalChecked;
        panel.Context.FilterSearch = on;
        for (TFilterAlignEdit* edit : panel.Edits) GP_ClearEdit(edit);
        if (!on) {
            // A search still running would show its filter again.
            if (search_) search_->Cancel(&panel.Context);
            DropFilterResult(panel);
        }
        if (kind == 0) panel.View->clearSelection();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"SearchFilterSpeedButtonClick\",\"") + e.what() + "\"");
    }
}

// Returns the pane to its sorted list if a filter result is showing, and otherwise does nothing.
void TDirectoryPanels::DropFilterResult(TDirectoryPanel& panel)
{
    if (!panel.Context.FilterInUse()) return;
    panel.Context.FilterInUse() = false;
    // The model may still be showing the filter list, so the plain index is put in its place
    // before the list is cleared; the other order would leave the view with rows that are gone.
    panel.Context.ResultMethod({&panel.SortList->Index(panel.Model->SortKind), nullptr, {}});
    panel.Context.Filter().Clear();
}

// Undoes one step per pane and call: a pane with text loses its text and filter result, and only a
// pane without text loses its selection and scrolls to the top.
void TDirectoryPanels::GP_ResetSearch()
{
    for (TDirectoryPanel& panel : panels_) {
        // Caught per pane, so a failure in one does not keep the other from being reset.
        try {
            const char* name = panel.Context.Kind == 0 ? "Internal" : "External";
            const bool anyText = std::any_of(panel.Edits.begin(), panel.Edits.end(),
                                             [](const TFilterAlignEdit* edit) { return !edit->text().isEmpty(); });
            if (anyText) {
                GP_WriteLog(ctx_, std::string("\"GP_ResetSearch\",\"Clearing ") + name + " Search\"");
                for (TFilterAlignEdit* edit : panel.Edits) GP_ClearEdit(edit);
                DropFilterResult(panel);
            } else if (panel.View->selectionModel() && panel.View->selectionModel()->hasSelection()) {
                GP_WriteLog(ctx_, std::string("\"GP_ResetSearch\",\"Clearing ") + name + " Selected Item\"");
                panel.View->clearSelection();
                panel.View->scrollToTop();
            }
        } catch (const std::exception& e) {
            GP_LogException(ctx_, std::string("\"GP_ResetSearch\",\"") + e.what() + "\"");
        }
    }
}

// Ends the session's data. Searches go first, then what the views show, then the lists under the
// write lock, so that nothing reads a list while it is emptied.
void TDirectoryPanels::ClearDown()
{
    search_.reset();
    // The contact database link goes with the session: the next logon's
    // details (and contact source) decide whether there is one again.
    dbSearch_.reset();
    for (TDirectoryPanel& panel : panels_) {
        for (TFilterAlignEdit* edit : panel.Edits) GP_ClearEdit(edit);
        panel.Context.Edits.clear();
        // The views let go of their rows before the contacts behind them are cleared.
        panel.Model->Show({});
    }
    TDirectory& d = *directory_;
    // Held to the end of the routine, so another thread that takes the lock sees the directory
    // either full or empty, not half cleared.
    TDirectoryWriteLock lock(d.Lock);
    // The database's contacts go with the results that held them.
    for (auto& result : dbResults_) result.reset();
    dbContacts_.reset();
    loader_->DropDatabaseStatuses();
    d.Contacts->ClearAll();
    d.Internal.ClearAll();
    d.External.ClearAll();
    d.OperatorAllocations.clear();
    d.DefaultGroup = nullptr;
    d.Allocations.clear();
    d.GroupNumbers.clear();
    d.Groups.clear();
    // No column keeps a property that goes now.
    for (auto* catalogue : {&catalogues_.Columns, &catalogues_.AlternateColumns})
        for (int i = 0; i < catalogue->Count(); ++i) catalogue->Items(i)->SetContactProperty(nullptr, nullptr);
    // Safe to clear only after the loop above has taken the property pointers out of both column
    // catalogues.
    d.Properties.ClearAll();
    d.RegionNames.clear();
    d.ExternalSources.clear();
    GP_SetListViewColumnColour(false);
}

// Only the pane is taken from the tag. Which fields count is read from the fields themselves, so
// any tag of that pane starts the same search.
void TDirectoryPanels::PerformSearch(intptr_t tag)
{
    TDirectoryPanel& panel = tag > ExternalTagBase ? panels_[1] : panels_[0];
    GP_PerformSearch(panel);
}

// Collects the filled fields and then takes one of three ways: the database search, a filter
// search on the search thread, or positioning in the sorted list. Positioning finishes before this
// returns; the other two deliver through ResultMethod later.
void TDirectoryPanels::GP_PerformSearch(TDirectoryPanel& panel)
{
    try {
        TSearchInfo& context = panel.Context;
        context.Edits.clear();
        for (size_t i = 0; i < panel.Edits.size(); ++i) {
            TFilterAlignEdit* edit = panel.Edits[i];
            // A field counts only when it is shown, enabled, filled and has a column; the rest are
            // left out silently.
            if (!edit->isHidden() && edit->isEnabled() && !edit->text().isEmpty() && panel.EditColumns[i]) {
                context.Edits.push_back({edit->text().toStdString(), panel.EditColumns[i]});
            }
        }
        if (dbSearch_) {
            GP_PerformDBSearch(panel);
            return;
        }
        const TDisplayColumn* column = context.DefaultColumn;
        // The first filled field decides which index is searched. Later fields reach the filter
        // search through the context's Edits.
        if (!context.Edits.empty()) column = context.Edits.front().Column;
        if (!column) return;
        const bool keyword = column->GetColumnType() == KindKeyword;
        const int searchKind = column->GetColumnType();
        // A keyword is searched in its own index but is no sort order, so the list stays sorted by
        // the default column.
        if (keyword) column = context.DefaultColumn;
        const std::string text = context.Edits.empty() ? std::string() : Trim(context.Edits.front().Text);
        const bool changed = column && column != context.DefaultColumn && !text.empty();
        // Searching in another column makes it the pane's sort column. Typing a number into a list
        // sorted by last name leaves the list sorted by number, also for later searches.
        if (changed) context.DefaultColumn = column;
        const int sortKind = context.DefaultColumn ? context.DefaultColumn->GetColumnType() : KindLastName;
        // Nothing to position on: the list stays as it is and only the selection goes.
        if (!context.FilterSearch && !keyword && text.empty()) {
            panel.View->clearSelection();
            return;
        }
        const TDirectoryIndex* base = &panel.SortList->Index(sortKind);
        panel.Model->SortKind = sortKind;
        // The row found below is a position in this index, so the list must already show it. A
        // filter or keyword search skips this, since its own result will replace the rows.
        if (changed && !context.FilterSearch && !keyword) context.ResultMethod({base, nullptr, {}});
        if (context.FilterSearch || keyword) {
            if (!search_) return;
            const TRegistryObject* s = ctx_.G_Operator_Registry.get();
            // Two indexes go along: the one of the typed column to find matches in, and the one of
            // the sort column to order them by.
            search_->StartSubsetSearch(&context, panel.SortList->SearchIndex(searchKind), base,
                                       s && s->ShowFilterSearchDuplicateContacts);
            return;
        }
        // Positioning: the nearest entry comes to the top.
        const int row = base->FindNearest(panel.SortList->Index(sortKind).Count() ? text : std::string());
        // The row was counted in the index, so the model first takes in changes held back by a
        // bulk load; otherwise its rows might not match that position.
        panel.Model->ShowPending();
        // When the nearest entry is already the current one, neither selection nor scrolling
        // changes.
        if (row >= 0 && row != panel.View->currentIndex().row()) {
            const QModelIndex at = panel.Model->index(row, 1);
            panel.View->setCurrentIndex(at);
            panel.View->scrollTo(at, QAbstractItemView::PositionAtTop);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_PerformSearch\",\"") + e.what() + "\"");
    }
}

// Turns every filled field into a term of one request. The answer comes later, and an earlier
// result stays on show until then.
void TDirectoryPanels::GP_PerformDBSearch(TDirectoryPanel& panel)
{
    TDBSearchRequest request;
    request.Criteria.Kind = panel.Context.Kind;
    for (const TSearchEdit& edit : panel.Context.Edits) {
        const std::string text = Trim(edit.Text);
        // Text of spaces only gives no term, so a pane with nothing but blanks is treated as an
        // empty search.
        if (!text.empty() && edit.Column)
            request.Criteria.Terms.push_back(
                TermForColumn(*edit.Column, directory_->Properties, ctx_.Texts.strNUMBER_TEXT, text));
    }
    const size_t kind = panel.Context.Kind == 0 ? 0 : 1;
    if (request.Criteria.Terms.empty()) {
        // Nothing to search: the pane shows nothing (no directory is
        // downloaded with this source).
        panel.Context.ResultMethod({&panel.SortList->Index(panel.Model->SortKind), nullptr, {}});
        dbResults_[kind].reset();
        return;
    }
    // The request names the directory groups allocated to the operator; empty allocations are
    // skipped.
    for (const TDirectoryGroupAlloc* alloc : directory_->OperatorAllocations)
        if (alloc) request.Criteria.Groups.push_back(alloc->GroupRef);
    // Copied before the request is moved away. The result uses it as its search text, which makes
    // ResultMethod select the first row.
    const std::string text = request.Criteria.Terms.front().Text;
    request.ResultMethod = [this, &panel, kind, text](const TDBSearchResults& results) {
        // The pane shows this list by pointer, so it has to be kept in dbResults_ for as long as
        // it is on show.
        auto list = std::make_unique<TDBResultList>(*directory_, results, dbContacts_.get());
        panel.Context.ResultMethod({nullptr, &list->List(), results.empty() ? std::string() : text});
        // The former result goes once the pane no longer shows it.
        dbResults_[kind] = std::move(list);
    };
    dbSearch_->StartSubsetSearch(std::move(request));
}

void TDirectoryPanels::LoadDatabaseAlternates(TContactRepository* contact)
{
    if (dbContacts_ && contact) dbContacts_->LoadAlternates(contact);
}

// Sorts by the clicked column and makes it the default, so that the next search without text in a
// field uses it too.
void TDirectoryPanels::ColumnClick(TDirectoryPanel& panel, int column)
{
    // A click that belongs to no text column, such as one on a picture column, is ignored.
    const TDisplayColumn* clicked = panel.Model->TextColumnAt(column);
    if (!clicked) return;
    // The database's result is not the in-memory index: it keeps its order.
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (dbSearch_ || (s && s->GetContactSourceType() == "DIRECT")) return;
    const int kind = clicked->GetColumnType();
    if (kind == KindTitle || kind == KindKeyword) return;
    panel.Model->SortKind = kind;
    panel.Context.DefaultColumn = clicked;
    TFilterSearchList& filter = panel.Context.Filter();
    if (panel.Context.FilterInUse()) {
        // The bounds are inclusive: ten matches are sorted from 0 to 9. The filter result is
        // sorted in place, so the search need not run again.
        filter.QuickSort(kind, 0, filter.Count() - 1, &ctx_.Log);
        // Goes to the model directly and keeps the search text; ResultMethod would also select the
        // first row and write a log line.
        panel.Model->Show({nullptr, &filter, panel.Model->Shown().SearchText});
    } else {
        panel.Model->Show({&panel.SortList->Index(kind), nullptr, {}});
    }
}

// ---- call-filter directories ---------------------------------------------------

void TDirectoryPanels::ShowSortList(TDirectoryPanel& panel, TContactSortList* list, bool emptyFields)
{
    // A pane already showing this list keeps its filter result and its fields.
    if (!list || panel.SortList == list) return;
    // The old list's search result is no longer wanted.
    if (search_) search_->Cancel(&panel.Context);
    panel.Context.FilterInUse() = false;
    panel.Context.Filter().Clear();
    // Only the list on show may report to the model. The old one is detached before the new one is
    // attached, so its later changes do not reach this pane.
    panel.SortList->View = nullptr;
    panel.SortList = list;
    // The context follows the pane, so that searches from now on run in the new list.
    panel.Context.SortList = list;
    list->View = panel.Model;
    if (emptyFields) {
        for (TFilterAlignEdit* edit : panel.Edits) GP_ClearEdit(edit);
    }
    panel.Model->Show({&list->Index(panel.Model->SortKind), nullptr, {}});
}

// Shows the directories tied to the call's filter. Without a call, or when its filter is unknown,
// the panes return to the whole directory.
void TDirectoryPanels::GP_ProcessCallFilterDisplay(const TCallObject* call)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        // A missing DirGroupsLoaded callback counts as loaded; with one, nothing changes until the
        // groups are there.
        if (!s || !s->DisplayCallFilterBusyLamp || (DirGroupsLoaded && !DirGroupsLoaded())) return;
        GP_WriteLog(ctx_, "\"GP_ProcessCallFilterDisplay\",\"Enter\"");
        TContactSortList* lists[2] = {&directory_->Internal, &directory_->External};
        TCallFilter* filter = call ? directory_->FindCallFilter(Trim(call->FilterRef)) : nullptr;
        if (filter) {
            GP_WriteLog(ctx_, "\"GP_ProcessCallFilterDisplay\",\"Call Filter\",\"FilterItemRef:" + filter->Ref + "\"");
            lists[0] = &filter->Internal;
            lists[1] = &filter->External;
        }
        const bool on[2] = {s->INTFilterOn, s->EXTFilterOn};
        for (size_t p = 0; p < panels_.size(); ++p) {
            if (!on[p]) continue;
            ShowSortList(panels_[p], lists[p], true);
            // Noted even if the list stayed the same, so that the pane belongs to the latest call
            // and is reset with that one.
            panels_[p].OwnerCall = call;
        }
        GP_WriteLog(ctx_, "\"GP_ProcessCallFilterDisplay\",\"Exit\"");
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_ProcessCallFilterDisplay\",\"") + e.what() + "\"");
    }
}

void TDirectoryPanels::GP_ResetDirGroupDisplay(const TCallObject* call)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s || !s->DisplayCallFilterBusyLamp) return;
        GP_WriteLog(ctx_, "\"GP_ResetDirGroupDisplay\",\"Enter\"");
        for (TDirectoryPanel& panel : panels_) {
            // A pane is reset only for the call that owns it: when call B ends while the pane
            // shows call A's filter, it stays. A null call resets whichever panes are not on their
            // default list.
            if (panel.SortList == panel.DefaultList || (call && panel.OwnerCall != call)) continue;
            // The fields keep their text here, unlike on the way into a call filter.
            ShowSortList(panel, panel.DefaultList, false);
            panel.OwnerCall = nullptr;
        }
        GP_WriteLog(ctx_, "\"GP_ResetDirGroupDisplay\",\"Exit\"");
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_ResetDirGroupDisplay\",\"") + e.what() + "\"");
    }
}

// Switches the visible pane between the whole directory and the selected call's filter list,
// depending on which of them it shows now.
void TDirectoryPanels::ToggleDirectoryGroups(const TCallObject* selected, bool internalVisible)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        if (!s) return;
        GP_WriteLog(ctx_, "\"ToggleDirectoryGroups\",\"Enter\"");
        TContactSortList* internal = panels_[0].DefaultList;
        TContactSortList* external = panels_[1].DefaultList;
        // True when the visible pane has its filter setting on and shows its default list, so the
        // toggle goes to the filter. Otherwise both targets stay the default lists and the toggle
        // goes back.
        const bool applies = (s->INTFilterOn && internalVisible && panels_[0].SortList == panels_[0].DefaultList) ||
                             (s->EXTFilterOn && !internalVisible && panels_[1].SortList == panels_[1].DefaultList);
        if (applies) {
            // Going to a filter needs a call to take it from; going back does not.
            if (!selected) return;
            if (TCallFilter* filter = directory_->FindCallFilter(Trim(selected->FilterRef))) {
                GP_WriteLog(ctx_, "\"ToggleDirectoryGroups\",\"Call Filter\",\"FilterItemRef:" + filter->Ref + "\"");
                (internalVisible ? internal : external) = internalVisible ? &filter->Internal : &filter->External;
            }
        }
        if (internalVisible && internal != panels_[0].SortList) {
            ShowSortList(panels_[0], internal, false);
            panels_[0].OwnerCall = selected;
        } else if (external != panels_[1].SortList) {
            ShowSortList(panels_[1], external, false);
            panels_[1].OwnerCall = selected;
        }
        GP_WriteLog(ctx_, "\"ToggleDirectoryGroups\",\"Exit\"");
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"ToggleDirectoryGroups\",\"") + e.what() + "\"");
    }
}

}  // namespace console

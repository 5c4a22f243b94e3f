#include "console/mainwindow/TDirectoryPanels.h"

#include "console/events/GeneralProcedures.h"
#include "console/model/TAppTimer.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TRegistryObject.h"
#include "console/model/TRuntimeEventsThread.h"
#include "console/model/base/ConsoleText.h"

#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace console {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The busy lamp as a colour swatch of the picture column.
QColor LampColour(TDevicePicture picture)
{
    switch (picture) {
    case TDevicePicture::OnHook: return QColor(0, 160, 0);
    case TDevicePicture::OffHook:
    case TDevicePicture::Connected:
    case TDevicePicture::Busy: return QColor(200, 0, 0);
    case TDevicePicture::RingingIn:
    case TDevicePicture::RingingOut: return QColor(230, 180, 0);
    case TDevicePicture::OnHold: return QColor(230, 120, 0);
    case TDevicePicture::Forwarded:
    case TDevicePicture::ForwardedToVoicemail: return QColor(0, 90, 220);
    case TDevicePicture::DoNotDisturb: return QColor(128, 0, 128);
    case TDevicePicture::OutOfService:
    case TDevicePicture::Failed: return QColor(90, 90, 90);
    case TDevicePicture::CampOn: return QColor(0, 170, 170);
    default: return {};
    }
}

TInternalDevice::TStatusTexts StatusTexts(const TStringConstants& t)
{
    TInternalDevice::TStatusTexts texts;
    texts.OnHook = t.strDS_ONHOOK;
    texts.DoNotDisturb = t.strDO_NOT_DISTURB_CAPTION;
    texts.Diverted = t.strDS_DIVERTED;
    texts.Campon = t.strCAMPON_TEXT;
    texts.OffHook = t.strOFFHOOK_CAPTION;
    texts.Ringing = t.strDS_RINGING;
    texts.Talking = t.strDS_TALKING;
    return texts;
}

constexpr intptr_t ExternalTagBase = 10;

}  // namespace

// ---- the rows of a pane ------------------------------------------------------

TDirectoryListModel::TDirectoryListModel(const TStringConstants& texts, QTreeView& view)
    : QAbstractTableModel(&view), texts_(texts), view_(view)
{
}

void TDirectoryListModel::SetColumns(std::vector<const TDisplayColumn*> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void TDirectoryListModel::Show(const TSearchResult& result)
{
    beginResetModel();
    shown_ = result;
    count_ = shown_.Count();
    endResetModel();
}

TCustomDisplayObject* TDirectoryListModel::Row(int row) const
{
    if (row < 0 || row >= count_ || row >= shown_.Count()) return nullptr;
    return shown_.Row(row);
}

int TDirectoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int TDirectoryListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size()) + 1;
}

QVariant TDirectoryListModel::data(const QModelIndex& index, int role) const
{
    const TCustomDisplayObject* entry = Row(index.row());
    if (!entry) return {};
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) return {};
        ++RowsAsked;
        const TDisplayColumn* column = columns_.at(static_cast<size_t>(index.column() - 1));
        return Q(entry->GetColumnText(column->DefaultHeaderText));
    }
    if (role == Qt::DecorationRole && index.column() == 0 && entry->Device) {
        const QColor colour = LampColour(entry->Device->GetStatusBitmap());
        if (colour.isValid()) return colour;
        return {};
    }
    if (role == Qt::ToolTipRole) {
        const std::string hint = HintText(*entry);
        return hint.empty() ? QVariant() : QVariant(Q(hint));
    }
    return {};
}

QVariant TDirectoryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section == 0) return {};
    if (section - 1 >= static_cast<int>(columns_.size())) return {};
    return Q(columns_.at(static_cast<size_t>(section - 1))->HeaderText);
}

std::string TDirectoryListModel::HintText(const TCustomDisplayObject& entry) const
{
    std::string hint;
    const TInternalDevice* device = entry.Device;
    if (!device) return hint;
    if (device->GetStatusText(StatusTexts(texts_)) == texts_.strDS_DIVERTED) {
        hint += "[ DIVERT ]\r\n";
        const auto line = [&](const char* label, const TInternalDevice* to) {
            hint += label;
            if (!to) {
                hint += "None";
            } else if (to->Voicemail) {
                hint += "Voicemail";
            } else {
                hint += to->Number;
                if (!to->DisplayName.empty()) hint += " - " + to->DisplayName;
            }
            hint += "\r\n";
        };
        line("Immediate: ", device->ImmediateForward);
        line("No Answer: ", device->NoAnswerForward);
        line("On Busy: ", device->BusyForward);
    }
    if (device->CampedOnCalls > 0) hint += "[ CAMPED ON CALLS ]\r\n" + std::to_string(device->CampedOnCalls);
    return hint;
}

std::pair<int, int> TDirectoryListModel::VisibleRows() const
{
    if (count_ == 0) return {0, -1};
    const QModelIndex top = view_.indexAt(QPoint(1, 1));
    const QModelIndex bottom = view_.indexAt(QPoint(1, view_.viewport()->height() - 2));
    const int first = top.isValid() ? top.row() : 0;
    const int last = bottom.isValid() ? bottom.row() : count_ - 1;
    return {first, std::min(last, count_ - 1)};
}

void TDirectoryListModel::RepaintRows(int first, int last)
{
    if (first > last || columns_.empty()) return;
    emit dataChanged(index(first, 0), index(last, static_cast<int>(columns_.size())));
}

void TDirectoryListModel::RowsMoved(int kind, int oldIndex, int newIndex)
{
    if (shown_.Filter || kind != SortKind) return;
    if (shown_.Count() != count_) {
        // A row was added: the count follows, and the rows from it on move.
        const int row = std::min(newIndex, count_);
        beginInsertRows({}, row, row);
        count_ = shown_.Count();
        endInsertRows();
        return;
    }
    const auto [first, last] = VisibleRows();
    const int from = std::max(std::min(oldIndex < 0 ? newIndex : oldIndex, newIndex), first);
    const int to = std::min(std::max(oldIndex, newIndex), last);
    RepaintRows(from, to);
}

void TDirectoryListModel::ContactChanged(const std::string& contactRef)
{
    const auto [first, last] = VisibleRows();
    for (int row = first; row <= last; ++row) {
        const TCustomDisplayObject* entry = Row(row);
        if (entry && entry->ContactRef == contactRef) RepaintRows(row, row);
    }
}

void TDirectoryListModel::CountChanged()
{
    if (shown_.Count() == count_) return;
    beginResetModel();
    count_ = shown_.Count();
    endResetModel();
}

// ---- the panes -----------------------------------------------------------------

TDirectoryPanels::TDirectoryPanels(TConsoleContext& ctx, TColumnCatalogues& catalogues,
                                   TEnhancedColumnsListView* internalView, QWidget* internalPanel,
                                   TEnhancedColumnsListView* externalView, QWidget* externalPanel)
    : ctx_(ctx), catalogues_(catalogues)
{
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    directory_ = std::make_unique<TDirectory>(ctx_.Texts, s ? s->SearchType : std::string());
    directory_->SecondarySorts = &catalogues_.SecondarySorts;
    directory_->NumberColumns = &catalogues_.AlternateColumns;
    directory_->Devices = ctx_.InternalDevices.get();
    if (s) {
        directory_->PadPrimarySort = s->PadPrimarySort;
        directory_->PadSecondarySort = s->PadSecondarySort;
    }
    loader_ = std::make_unique<TDirectoryLoader>(ctx_, *directory_);
    loader_->PropertiesLoaded = [this] { CreateSearchThread(); };
    // A download slice may add hundreds of rows: the views paint once after it.
    loader_->BulkChange = [this](bool on) {
        for (auto& panel : panels_) {
            if (panel.View) panel.View->setUpdatesEnabled(!on);
        }
    };
    panels_[0].SortList = &directory_->Internal;
    panels_[1].SortList = &directory_->External;
    BuildPanel(panels_[0], 0, internalView, internalPanel);
    BuildPanel(panels_[1], 1, externalView, externalPanel);
    SetupSearchFields();
}

TDirectoryPanels::~TDirectoryPanels()
{
    search_.reset();
    for (auto& panel : panels_) {
        panel.SortList->View = nullptr;
        // The views outlive the panes: they keep no row and no column.
        panel.Model->Show({});
        panel.Model->SetColumns({});
    }
    // The directory goes before the views' models.
    directory_.reset();
}

void TDirectoryPanels::BuildPanel(TDirectoryPanel& panel, int kind, TEnhancedColumnsListView* view, QWidget* host)
{
    panel.View = view;
    panel.Model = new TDirectoryListModel(ctx_.Texts, *view);
    view->setModel(panel.Model);
    view->setUniformRowHeights(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    panel.SortList->View = panel.Model;
    panel.Context.Kind = kind;
    panel.Context.SortList = panel.SortList;
    panel.Context.ResultMethod = [this, &panel](const TSearchResult& result) {
        panel.Model->Show(result);
        GP_WriteLog(ctx_, std::string("\"TConsoleForm.Populate") + (panel.Context.Kind == 0 ? "Internal" : "External") +
                              "DirectoryList\",\"Items: " + std::to_string(result.Count()) + "\"");
        if (!result.SearchText.empty() && result.Count() > 0) {
            panel.View->setCurrentIndex(panel.Model->index(0, 1));
        }
    };
    view->OnColumnClick = [this, &panel](TEnhancedColumnsListView&, int column) { ColumnClick(panel, column); };
    // A column's new width is kept in its display column for this pane.
    view->OnColumnResize = [&panel](TEnhancedColumnsListView& list, int column) {
        if (column < 1 || column > static_cast<int>(panel.Columns.size())) return;
        TDisplayColumn* shown = panel.Columns[static_cast<size_t>(column - 1)];
        (panel.Context.Kind == 0 ? shown->InternalWidth : shown->ExternalWidth) = list.ColumnWidth(column);
    };

    panel.SearchBasePanel = new QWidget(host);
    panel.SearchBasePanel->setObjectName(kind == 0 ? "IntSearchBasePanel" : "ExtSearchBasePanel");
    auto* row = new QHBoxLayout(panel.SearchBasePanel);
    row->setContentsMargins(2, 2, 2, 2);
    const char* prefix = kind == 0 ? "Int" : "Ext";
    for (size_t i = 0; i < panel.Edits.size(); ++i) {
        auto* label = new QLabel(panel.SearchBasePanel);
        auto* edit = new TFilterAlignEdit(panel.SearchBasePanel);
        edit->setObjectName(QString("%1Search%2Edit").arg(prefix).arg(i + 1));
        edit->Prompts = ctx_.Prompts;
        const intptr_t tag = static_cast<intptr_t>(i + 1) + (kind == 0 ? 0 : ExternalTagBase);
        QObject::connect(edit, &QLineEdit::textEdited, edit, [this, tag] { EditChanged(tag); });
        // "+" is never typed into a search field (it is the answer-next key).
        // Enter never reaches the field itself: the key handler sees it.
        edit->OnKeyPress = [this, tag](char& key) {
            if (key == '+') key = 0;
            if (key == 13 && ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->EnterKeyBeginsSearching) {
                PerformSearch(tag);
            }
        };
        row->addWidget(label);
        row->addWidget(edit, 1);
        panel.Labels[i] = label;
        panel.Edits[i] = edit;
    }
    if (auto* layout = qobject_cast<QVBoxLayout*>(host ? host->layout() : nullptr)) {
        layout->insertWidget(layout->count() - 1, panel.SearchBasePanel);
    }
}

void TDirectoryPanels::Bind(TRuntimeEventsThread& events) { loader_->Bind(events); }

void TDirectoryPanels::CreateSearchThread()
{
    if (search_ || !ctx_.MainLoop) return;
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    search_ = std::make_unique<TSearchThread>(*directory_, *ctx_.MainLoop, s ? s->SearchType : std::string(),
                                              s ? s->RemoveSearchCharacters : std::string());
    for (auto& panel : panels_) {
        for (TFilterAlignEdit* edit : panel.Edits) edit->setEnabled(true);
    }
}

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
        const int fields = std::clamp(columns.GetColumnCount(), 0, 6);
        for (int i = 0; i < 6; ++i) {
            const TDisplayColumn* column = i < fields ? columns.GetColumn(i + 1) : nullptr;
            panel.EditColumns[static_cast<size_t>(i)] = column;
            panel.Labels[static_cast<size_t>(i)]->setText(column ? Q(column->HeaderText) : QString());
            panel.Labels[static_cast<size_t>(i)]->setVisible(column != nullptr);
            panel.Edits[static_cast<size_t>(i)]->setVisible(column != nullptr);
            // Searching waits for the search thread.
            panel.Edits[static_cast<size_t>(i)]->setEnabled(search_ != nullptr);
            // Numeric contact numbers: a number field takes dialling characters only.
            const bool numeric = s->ContactNumberType == "Numeric" && column &&
                                 column->DefaultHeaderText == ctx_.Texts.strNUMBER_TEXT;
            panel.Edits[static_cast<size_t>(i)]->SetValidChars(numeric ? "[0..9,(,), ,-,+,.,#,*]" : "[]");
        }
        panel.Context.DefaultColumn = columns.GetDefaultColumn();
        panel.Context.FilterSearch = columns.FilterSearchOn;
        if (panel.Context.DefaultColumn) panel.Model->SortKind = panel.Context.DefaultColumn->GetColumnType();

        std::vector<const TDisplayColumn*> shown;
        panel.Columns.clear();
        std::vector<TEnhancedListColumn> listColumns;
        TEnhancedListColumn lamp;
        lamp.Width = lamp.MinWidth = lamp.MaxWidth = 30;
        lamp.AllowClick = lamp.AllowResize = false;
        listColumns.push_back(lamp);
        const int defaultWidth = std::max(displayLists[p]->GetColumnWidth(panel.View->width()), 60);
        for (int i = 0; i < displayLists[p]->Count(); ++i) {
            TDisplayColumn* column = displayLists[p]->Items(i);
            shown.push_back(column);
            panel.Columns.push_back(column);
            TEnhancedListColumn text;
            text.Caption = column->HeaderText;
            const int32_t width = p == 0 ? column->InternalWidth : column->ExternalWidth;
            text.Width = width > 0 ? width : defaultWidth;
            text.MinWidth = 20;
            text.AllowClick = column->GetColumnType() != KindTitle;
            listColumns.push_back(text);
        }
        panel.Model->SetColumns(std::move(shown));
        panel.View->SetColumns(listColumns);
        panel.Model->Show({&panel.SortList->Index(panel.Model->SortKind), nullptr, {}});
    }
}

void TDirectoryPanels::EditChanged(intptr_t tag)
{
    try {
        const TRegistryObject* s = ctx_.G_Operator_Registry.get();
        TDirectoryPanel& panel = tag > ExternalTagBase ? panels_[1] : panels_[0];
        const size_t changed = static_cast<size_t>((tag > ExternalTagBase ? tag - ExternalTagBase : tag) - 1);
        const bool delay = s && s->DelaySearch && ctx_.G_AppTimer;
        if (delay) ctx_.G_AppTimer->SetAutoSearchTimerState(false);
        // One field searches at a time; with AND searching the fields before
        // the changed one keep narrowing the search.
        const bool andSearching = s && s->GetUseANDSearching();
        for (size_t i = 0; i < panel.Edits.size(); ++i) {
            if (i == changed || (andSearching && i < changed)) continue;
            GP_ClearEdit(panel.Edits[i]);
        }
        if (s) {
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
        if (!on) DropFilterResult(panel);
        if (kind == 0) panel.View->clearSelection();
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"SearchFilterSpeedButtonClick\",\"") + e.what() + "\"");
    }
}

void TDirectoryPanels::DropFilterResult(TDirectoryPanel& panel)
{
    if (!panel.Context.FilterInUse()) return;
    panel.Context.FilterInUse() = false;
    panel.Context.ResultMethod({&panel.SortList->Index(panel.Model->SortKind), nullptr, {}});
    panel.Context.Filter().Clear();
}

void TDirectoryPanels::GP_ResetSearch()
{
    for (TDirectoryPanel& panel : panels_) {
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

void TDirectoryPanels::ClearDown()
{
    search_.reset();
    for (TDirectoryPanel& panel : panels_) {
        for (TFilterAlignEdit* edit : panel.Edits) GP_ClearEdit(edit);
        panel.Context.Edits.clear();
        panel.Model->Show({});
    }
    TDirectory& d = *directory_;
    TDirectoryWriteLock lock(d.Lock);
    d.Contacts->ClearAll();
    d.Internal.ClearAll();
    d.External.ClearAll();
    d.OperatorAllocations.clear();
    d.DefaultGroup = nullptr;
    d.Allocations.clear();
    d.GroupNumbers.clear();
    d.Groups.clear();
    d.Properties.ClearAll();
    d.RegionNames.clear();
}

void TDirectoryPanels::PerformSearch(intptr_t tag)
{
    TDirectoryPanel& panel = tag > ExternalTagBase ? panels_[1] : panels_[0];
    GP_PerformSearch(panel);
}

void TDirectoryPanels::GP_PerformSearch(TDirectoryPanel& panel)
{
    try {
        TSearchInfo& context = panel.Context;
        context.Edits.clear();
        for (size_t i = 0; i < panel.Edits.size(); ++i) {
            TFilterAlignEdit* edit = panel.Edits[i];
            if (!edit->isHidden() && edit->isEnabled() && !edit->text().isEmpty() && panel.EditColumns[i]) {
                context.Edits.push_back({edit->text().toStdString(), panel.EditColumns[i]});
            }
        }
        const TDisplayColumn* column = context.DefaultColumn;
        if (!context.Edits.empty()) column = context.Edits.front().Column;
        if (!column) return;
        const bool keyword = column->GetColumnType() == KindKeyword;
        const int searchKind = column->GetColumnType();
        if (keyword) column = context.DefaultColumn;
        const std::string text = context.Edits.empty() ? std::string() : Trim(context.Edits.front().Text);
        const bool changed = column && column != context.DefaultColumn && !text.empty();
        if (changed) context.DefaultColumn = column;
        const int sortKind = context.DefaultColumn ? context.DefaultColumn->GetColumnType() : KindLastName;
        if (!context.FilterSearch && !keyword && text.empty()) {
            panel.View->clearSelection();
            return;
        }
        const TDirectoryIndex* base = &panel.SortList->Index(sortKind);
        panel.Model->SortKind = sortKind;
        if (changed && !context.FilterSearch && !keyword) context.ResultMethod({base, nullptr, {}});
        if (context.FilterSearch || keyword) {
            if (!search_) return;
            const TRegistryObject* s = ctx_.G_Operator_Registry.get();
            search_->StartSubsetSearch(&context, panel.SortList->SearchIndex(searchKind), base,
                                       s && s->ShowFilterSearchDuplicateContacts);
            return;
        }
        // Positioning: the nearest entry comes to the top.
        const int row = base->FindNearest(panel.SortList->Index(sortKind).Count() ? text : std::string());
        if (row >= 0 && row != panel.View->currentIndex().row()) {
            const QModelIndex at = panel.Model->index(row, 1);
            panel.View->setCurrentIndex(at);
            panel.View->scrollTo(at, QAbstractItemView::PositionAtTop);
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx_, std::string("\"GP_PerformSearch\",\"") + e.what() + "\"");
    }
}

void TDirectoryPanels::ColumnClick(TDirectoryPanel& panel, int column)
{
    if (column < 1 || column > static_cast<int>(panel.Model->TextColumns().size())) return;
    const TDisplayColumn* clicked = panel.Model->TextColumns().at(static_cast<size_t>(column - 1));
    const int kind = clicked->GetColumnType();
    if (kind == KindTitle || kind == KindKeyword) return;
    panel.Model->SortKind = kind;
    panel.Context.DefaultColumn = clicked;
    TFilterSearchList& filter = panel.Context.Filter();
    if (panel.Context.FilterInUse()) {
        filter.QuickSort(kind, 0, filter.Count() - 1);
        panel.Model->Show({nullptr, &filter, panel.Model->Shown().SearchText});
    } else {
        panel.Model->Show({&panel.SortList->Index(kind), nullptr, {}});
    }
}

}  // namespace console

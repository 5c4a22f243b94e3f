// TOperatorSettingsForm: the console's "Preferences" dialog. It edits the
// settings object in memory (the main window writes the settings back when
// it closes) and, through its host, some objects of the main window. The
// settings pages are filled by SetEnvironment and written back by
// ApplyChanges in a fixed order; a failed check stops the apply there, on
// its page and control, with the steps before it applied. The two server
// pages act at once, without Apply, and follow the connection and login
// events while the dialog is shown (SetServerTabEnabledState).
// Main thread only.
#pragma once

#include "console/dialogs/IServerLink.h"
#include "console/dialogs/TFilterAlignEdit.h"
#include "console/model/TConsoleContext.h"

#include <QDialog>
#include <QListWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QColor;
class QComboBox;
class QColorDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTableView;
class QTableWidget;
class QTabWidget;

namespace console {

class TDisplayColumn;
class TLanguageFile;
struct TColumnCatalogues;
class TSecondarySortList;

// A column list of the directory pages: its entering, drags and drops go to
// the dialog's handlers. Items carry their column (ColumnRole).
class TColumnListBox final : public QListWidget {
public:
    explicit TColumnListBox(QWidget* parent = nullptr);
    std::function<void()> OnEnter;
    // Whether a drag from `source` may be dropped here.
    std::function<bool(QListWidget* source)> CanDrop;
    // A drop from `source` on the item at `row` (-1: below the last).
    std::function<void(QListWidget* source, int row)> Dropped;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// What the dialog needs of the main window and the server session.
class IPreferencesHost {
public:
    virtual ~IPreferencesHost() = default;
    virtual bool Connected() const = 0;
    virtual bool LoggedIn() const = 0;
    // The server the link connected to; empty without a link.
    virtual std::string ConnectedServerName() const = 0;
    // The operator's feature right to change the preferences.
    virtual bool PreferencesPermitted() const = 0;
    // The server link; nullptr when there is none.
    virtual IServerLink* Link() = 0;
    // Makes a server the one to connect to (closing the link to another).
    virtual void ActivateServer(bool primary, const std::string& server) = 0;
    // The link's debug texts go to the communications log (on) or nowhere.
    virtual void SetServerCommsLogging(bool on) = 0;
    // The directories after an apply: when something of them changed, their
    // search columns set up again, then for each directory its list filled
    // again (default order changed) or its columns built again (displayed
    // columns changed); then both lists repainted. `searchFields`: the
    // number or the columns of the search fields changed.
    virtual void DirectorySettingsApplied(bool internalOrder, bool internalColumns, bool externalOrder,
                                          bool externalColumns, bool searchFields) = 0;
    // The call lists measure their lines again (routing tag, timeouts).
    virtual void RefreshRoutingTagInfo() = 0;
    virtual void SetFilterButtonStates() = 0;
    // The park display for the selected call (none: for no call).
    virtual void ProcessCallParkDisplay(bool forSelectedCall) = 0;
    virtual void SetupCallParkType(bool oneKey) = 0;
    // The park view "All" (else "In use by me") and the park list filled again.
    virtual void SetParkViewAll(bool all) = 0;
    virtual void ShowHelp(int context) = 0;
    // The folder of the console's program file.
    virtual std::string ProgramFolder() const = 0;
    // The contact and phone-number columns.
    virtual TColumnCatalogues& Catalogues() = 0;
};

class TOperatorSettingsForm final : public QDialog {
public:
    TOperatorSettingsForm(TConsoleContext& ctx, IPreferencesHost& host, QWidget* parent = nullptr);
    ~TOperatorSettingsForm() override;

    // The file picker of the wave-file browse: (title, filter, folder, file
    // name) to the chosen path, empty when cancelled. Tests replace it.
    std::function<std::string(const std::string&, const std::string&, const std::string&, const std::string&)>
        PickWaveFile;
    // The colour picker of "Co&lour": (initial) to the chosen colour, or a
    // negative value when cancelled. Tests replace it.
    std::function<int32_t(int32_t)> PickColour;

    // The form's captions in a language of the language file, by control
    // name (none: the built-in wording). The arrow, "...", move and scale
    // captions, the blank group captions, the two delay labels and the
    // status panels keep theirs.
    void Translate(const TLanguageFile* file, int language);

    void SetEnvironment();
    bool ApplyChanges();
    // Closing: colours chosen without Apply are dropped.
    void done(int result) override;

protected:
    // The headers grid: Enter does what "&OK" does, Escape what "&Cancel" does.
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void OkBtnClick();
    void ApplyBtnClick();
    void CancelBtnClick();
    void helpbtnClick();
    void PageControl1Change(int index);
    void SetControlState(QWidget* control, bool enabled);
    void ResizeForm();
    // Both server pages from the link and the settings (callers set the
    // filling flag around it; RefreshServerPages does).
    void SetServerTabEnabledState();
    // A connection or login event while the dialog is shown.
    void RefreshServerPages();
    bool EditPermission() const { return editPermission_; }
    bool Filling() const { return filling_; }
    // The help context of a page or of the dialog.
    static int HelpContext(const QWidget* widget);

    // Handlers of the settings pages.
    void CheckBoxClick(QObject* sender);
    void AutoDialCheckBoxClick();
    void ExternalAccessCheckBoxClick(QCheckBox* sender);
    void DialDelayBarChange();
    void ColourButtonClick();
    void BrowseButtonClick(QPushButton* sender);
    void WaveFileEditChange();
    bool ValidateWaveFile(QLineEdit* edit);
    void FilterSearchRadioButtonClick();
    void AndSearchingCheckBoxClick();
    void AutoSearchTimeTrackBarChange();

    // Handlers of the server pages (sender: the primary or the alternate's control).
    void ServerRadioButtonClick(QRadioButton* sender);
    void ServerEditChange(QLineEdit* sender);
    void ConnectButtonClick(QPushButton* sender);
    void ActivateButtonClick(QPushButton* sender);

    // Handlers of the directory pages.
    void ListBoxClick(QListWidget* list);
    void ListBoxEnter(QListWidget* list);
    void ListBoxDblClick(QListWidget* list);
    void AddItemsButtonClick(QPushButton* button);
    void AddItems(QListWidget* from, QListWidget* to, bool all, bool check);
    void ChangeOrderButtonClick(QPushButton* button);
    void AlternateOrderListBoxClick();
    bool ListBoxDragOver(QListWidget* target, QListWidget* source);
    void ListBoxDragDrop(QListWidget* target, QListWidget* source, int row);
    void NoOfSearchFieldsComboBoxChange(QComboBox* count);
    bool DirectDBValidColumn(const TDisplayColumn* column) const;
    bool DirectDBValidIndex(const TDisplayColumn* column) const;
    // The column of a list item or of a combo box's entry.
    static TDisplayColumn* ColumnOf(const QListWidgetItem* item);
    static TDisplayColumn* ColumnOf(const QComboBox* box, int index);

    // Handlers of the queue colours, field headers and secondary sort pages.
    // The queued calls grid asks for each cell: its text and its colour.
    std::string QueueCallColoursGridCellLoaded(int column, int row) const;
    int32_t QueueCallColoursGridGetDrawInfo(int column, int row);
    void QueueCallColoursGridButtonClick(int row);
    void RestoreDefColoursButtonClick();
    void ColHdrsStringGridSetEditText(int row);
    void RestoreDefaultHdrsButtonClick();
    // Leaving the headers page with edits pending: the new names reach the
    // directory pages and the secondary sort's working list.
    void HeaderPageLeft();
    bool ValidateColHdrDispName(int row, const std::string& text);
    // The secondary sort grid asks for each cell, and for the drop-down's
    // entries of a row (every copy but the row's own, in list order).
    std::string SecondarySortGridCellLoaded(int column, int row) const;
    std::vector<std::string> SecondarySortGridComboEntries(int row) const;
    void SecondarySortGridComboGetValue(int entry, int row);
    void RestoreDefSortButtonClick();
    // The working copies of the secondary sort.
    TSecondarySortList& SecondarySortWorkingList() { return *secondarySorts_; }
    bool HeaderEditsPending() const { return headerEditsPending_; }

    // The page control and its pages, in tab order.
    QTabWidget* PageControl1 = nullptr;
    QWidget* GeneralTabSheet = nullptr;
    QWidget* CallTransfersTabSheet = nullptr;
    QWidget* CallParkTabSheet = nullptr;
    QWidget* TonesTabSheet = nullptr;
    QWidget* QueuedCallsTabSheet = nullptr;
    QWidget* DisplayTabSheet = nullptr;
    QWidget* InternalDirectoryTabSheet = nullptr;
    QWidget* ExternalDirectoryTabSheet = nullptr;
    QWidget* AlternateNumbersTabSheet = nullptr;
    QWidget* FieldHeadersTabSheet = nullptr;
    QWidget* SecondarySortTabSheet = nullptr;
    QWidget* FilterSearchTabSheet = nullptr;
    QWidget* PrimaryServerTabSheet = nullptr;
    QWidget* AlternateServerTabSheet = nullptr;
    QWidget* LoggingTabSheet = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* ApplyBtn = nullptr;
    QPushButton* helpbtn = nullptr;

    // General.
    QCheckBox* PopupOnQueuedCallsCheckBox = nullptr;
    QCheckBox* PopupOnMyCallsCheckBox = nullptr;
    QCheckBox* AutoMinimizeCheckBox = nullptr;
    QCheckBox* AutoDialCheckBox = nullptr;
    QGroupBox* AutoDialGroupBox = nullptr;
    QSlider* DialDelayBar = nullptr;
    QLabel* DialDelayLabel = nullptr;
    TFilterAlignEdit* LocalAreaCodeFilterAlignEdit = nullptr;
    QCheckBox* ExternalAccessCheckBox = nullptr;
    QGroupBox* ExternalAccessGroupBox = nullptr;
    TFilterAlignEdit* ExtAccessFilterAlignEdit = nullptr;
    QCheckBox* InternationalExternalAccessCheckBox = nullptr;
    QGroupBox* InternationalAccessGroupBox = nullptr;
    TFilterAlignEdit* InternationalExtAccessFilterAlignEdit = nullptr;
    TFilterAlignEdit* VoicemailPrefixFilterAlignEdit = nullptr;
    // Call Transfers.
    QRadioButton* PerformConsultXFerRadioButton = nullptr;
    QRadioButton* PerformBlindXFerRadioButton = nullptr;
    QCheckBox* AutoCamponCheckBox = nullptr;
    QCheckBox* AutoCamponReEstCheckBox = nullptr;
    // Call Park.
    QCheckBox* OneKeyPersonalParkCheckBox = nullptr;
    QCheckBox* AutoCallPersonalParkCheckBox = nullptr;
    QCheckBox* ShowAllParkDevicesCheckBox = nullptr;
    // Tones.
    QCheckBox* NoTonesCheckBox = nullptr;
    QGroupBox* QueuedToneGroupBox = nullptr;
    QCheckBox* RingCheckBox = nullptr;
    QLineEdit* WaveFileEdit = nullptr;
    QPushButton* BrowseButton = nullptr;
    QGroupBox* RevertedToneGroupBox = nullptr;
    QCheckBox* RevertedRingCheckBox = nullptr;
    QLineEdit* RevertedWaveFileEdit = nullptr;
    QPushButton* RevertedBrowseButton = nullptr;
    // Display.
    QCheckBox* ChangeFontColourCheckBox = nullptr;
    QFrame* FontColourShape = nullptr;
    QPushButton* ColourButton = nullptr;
    QCheckBox* ShowRoutingTagCheckBox = nullptr;
    QCheckBox* ShowRevertedReasonsCheckBox = nullptr;
    QGroupBox* CallSelectedGroupBox = nullptr;
    QCheckBox* CallFilterBusyLampCheckBox = nullptr;
    QCheckBox* DisplayRelatingParkDevicesCheckBox = nullptr;
    QCheckBox* PresenceStatusPromptCheckBox = nullptr;
    QCheckBox* DisplayDragImageCheckBox = nullptr;
    // Filter Search.
    QGroupBox* PhoneticSearchGroupBox = nullptr;
    QCheckBox* PhoneticSearchCheckBox = nullptr;
    QGroupBox* AndSearchingGroupBox = nullptr;
    QCheckBox* AndSearchingCheckBox = nullptr;
    QGroupBox* FilterSearchGroupBox = nullptr;
    QRadioButton* FilterSearchEnterRadioButton = nullptr;
    QRadioButton* KeypressSearchRadioButton = nullptr;
    QRadioButton* DelaySearchRadioButton = nullptr;
    QGroupBox* SearchDelayGroupBox = nullptr;
    QSlider* AutoSearchTimeTrackBar = nullptr;
    QLabel* AutoSearchSecondsLabel = nullptr;
    // Logging.
    QCheckBox* DBLoggingCheckBox = nullptr;
    QCheckBox* ServerCommsLoggingCheckBox = nullptr;
    QLineEdit* LogFilePathEdit = nullptr;

    // A pair of column lists with their buttons.
    struct TColumnsGroup {
        TColumnListBox* Available = nullptr;
        TColumnListBox* Display = nullptr;
        QPushButton* AddSelected = nullptr;
        QPushButton* AddAll = nullptr;
        QPushButton* RemoveSelected = nullptr;
        QPushButton* RemoveAll = nullptr;
        QPushButton* MoveUp = nullptr;
        QPushButton* MoveDown = nullptr;
        QWidget* Page = nullptr;
    };
    // A directory page (controls named "Int..." or "Ext...").
    struct TDirectoryPage {
        TColumnsGroup Columns;
        QComboBox* DefaultOrder = nullptr;
        QComboBox* Count = nullptr;
        std::array<QLabel*, 6> SearchLabels{};
        std::array<QComboBox*, 6> Search{};
    };
    TDirectoryPage Internal;
    TDirectoryPage External;
    TColumnsGroup Alternate;
    TColumnListBox* AlternateOrderListBox = nullptr;
    QPushButton* AltOrderMoveUpSpeedButton = nullptr;
    QPushButton* AltOrderMoveDownSpeedButton = nullptr;

    // Queued Calls, Field Headers, Secondary Sort.
    QTableView* QueueCallColoursGrid = nullptr;
    QPushButton* RestoreDefColoursButton = nullptr;
    QTableWidget* ColHdrsStringGrid = nullptr;
    QPushButton* RestoreDefaultHdrsButton = nullptr;
    QTableView* SecondarySortGrid = nullptr;
    QPushButton* RestoreDefSortButton = nullptr;

    // One server page's controls.
    struct TServerPage {
        QGroupBox* Group = nullptr;
        QRadioButton* NameRadioButton = nullptr;
        QLineEdit* NameEdit = nullptr;
        QRadioButton* AddressRadioButton = nullptr;
        QLineEdit* AddressEdit = nullptr;
        QPushButton* ConnectButton = nullptr;
        QLabel* RedLightImage = nullptr;
        QLabel* AmberLightImage = nullptr;
        QLabel* GreenLightImage = nullptr;
        QFrame* StatusPanel = nullptr;
        QLabel* StatusLabel = nullptr;
        QPushButton* ActivateButton = nullptr;
        QWidget* Page = nullptr;
    };
    TServerPage Primary;
    TServerPage Secondary;

    // The sixteen custom colours of the colour dialog.
    std::array<int32_t, 16> CustomColours{};
    // The colour the square shows.
    int32_t FontColour() const { return fontColour_; }
    // The auto-dial delay in milliseconds the bar shows.
    int32_t PendingDialDelay() const { return pendingDialDelay_; }

private:
    void BuildGeneralPage();
    void BuildCallTransfersPage();
    void BuildCallParkPage();
    void BuildTonesPage();
    void BuildDisplayPage();
    void BuildFilterSearchPage();
    void BuildDirectoryPage(TDirectoryPage& page, bool internal);
    void BuildColumnsGroup(TColumnsGroup& group, QWidget* parent, const char* prefix, bool hints);
    void BuildAlternateNumbersPage();
    void BuildQueuedCallsPage();
    void BuildFieldHeadersPage();
    void BuildSecondarySortPage();
    void SetupQueueColoursGrid();
    void FillHeadersGrid();
    void FillSecondarySorts();
    void ChangeItemText(const TDisplayColumn* column, const std::string& text);
    bool ApplyHeaders();
    void ApplySecondarySorts();
    void ApplyQueueColours();
    void DropPendingQueueColours();
    // The columns the headers page lists, in its rows' order.
    std::vector<TDisplayColumn*> headerColumns_;
    void FillDirectoryPages();
    void PaintValidity();
    TColumnsGroup* GroupOf(const QObject* control);
    bool ValidateSearchFields(TDirectoryPage& page);
    bool SearchFieldAlreadyUsed(int field, TDirectoryPage& page);
    bool CheckDisplayed(TColumnsGroup& group, const std::string& what);
    // Apply step of the directory pages; sets which lists changed.
    void ApplyDirectoryPages(bool& internalOrder, bool& internalColumns, bool& externalOrder, bool& externalColumns,
                             bool& searchFields);
    void BuildServerPage(TServerPage& page, bool primary);
    void BuildLoggingPage();
    QWidget* AddPage(const char* name, const char* caption, int helpContext);
    // Every change of a setting control enables "&Apply".
    void Changed();
    void FillSettings();
    void FillServerPages();
    void SetServerLights();
    void SetLight(TServerPage& page, int state);
    void LayoutTones();
    void SetFontColourSquare(int32_t colour);
    void FillCheckBoxState(QCheckBox* box);
    // A failed check: its page, its control, its message.
    bool Refuse(QWidget* page, QWidget* focus, const std::string& message);
    void LogException(const char* routine, const std::exception& e);
    TServerPage& PageOf(const QObject* control);
    static std::string SecondsText(int32_t milliseconds);
    void SetDefaultButton(QPushButton* button);

    TConsoleContext& ctx_;
    IPreferencesHost& host_;
    bool editPermission_ = false;
    bool filling_ = false;
    int32_t pendingDialDelay_ = 0;
    int32_t fontColour_ = 0;
    std::unique_ptr<TSecondarySortList> secondarySorts_;
    std::vector<std::unique_ptr<TDisplayColumn>> secondarySortCopies_;
    bool headerEditsPending_ = false;
    QWidget* previousPage_ = nullptr;
    // The key-press search button, remembered while AND searching disabled it.
    QRadioButton* rememberedSearchButton_ = nullptr;
};

}  // namespace console

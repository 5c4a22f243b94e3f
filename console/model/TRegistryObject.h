// TRegistryObject: every setting of the operator console, read from the
// registry at start-up (ReadRegistrySettings) and written back at exit
// (WriteRegistrySettings); in between they live only here, read by the rest
// of the console and changed in place by the preferences dialog.
//
// Keys below HKEY_LOCAL_MACHINE\Software\Quarn Solutions\Brenvo\: "Defaults",
// "Operator\Defaults", "Operator\Logging", "Operator\Preferences" and its
// column, sort, colour and display sub-keys. Booleans are stored as "Yes" and
// "No". A failure (such as a value of another type) stops the read or the
// write at that value and is written to the console's log as an exception.
//
// Owns its lists (queue call colours, function keys and actions, the two
// search-column objects); the display lists refer to the columns of the
// catalogues, which the main window owns. Main thread only.
#pragma once

#include "console/model/ConsoleServices.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TKeysList.h"
#include "console/model/TQCallColoursList.h"
#include "console/model/TSearchColumns.h"
#include "console/model/base/TConsoleLog.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace console {

class TStringConstants;

inline constexpr const char* RegKeyDefaults = "\\Software\\Quarn Solutions\\Brenvo\\Defaults";
inline constexpr const char* RegKeyOperatorDefaults = "\\Software\\Quarn Solutions\\Brenvo\\Operator\\Defaults";
inline constexpr const char* RegKeyOperatorLogging = "\\Software\\Quarn Solutions\\Brenvo\\Operator\\Logging";
inline constexpr const char* RegKeyPreferences = "\\Software\\Quarn Solutions\\Brenvo\\Operator\\Preferences";

class TRegistryObject {
public:
    // Sets the contact source to "NATIVE", reads "Default Language" (creating
    // its key), creates the lists and puts every setting to its default.
    // `window` gives the geometry defaults and the queued-call colour; `log`
    // receives the exception lines. Neither is owned; both may be null.
    TRegistryObject(const TStringConstants& texts, IConsoleWindow* window, TConsoleLog* log,
                    std::string registryFile = {});

    void SetDefaults();
    void SetupFunctionKeys();
    // The catalogues the display lists and names are matched against; set
    // before ReadRegistrySettings.
    void SetCatalogues(TColumnCatalogues* catalogues) { catalogues_ = catalogues; }
    TColumnCatalogues* Catalogues() const { return catalogues_; }
    void ReadRegistrySettings();
    void WriteRegistrySettings();

    // Stores the folder when it differs, with a trailing "\" appended unless
    // it ends with one already.
    void SetGeneralLogLocation(const std::string& folder);
    // What the console's log reads of the settings.
    TConsoleLogSettings LogSettings() const;

    bool GetDisplaySalutation() const { return DisplaySalutation; }
    bool GetDisplayCallFilterBusyLamp() const { return DisplayCallFilterBusyLamp; }
    bool GetDisplayCallRelatedParkDevices() const { return DisplayCallRelatedParkDevices; }
    bool GetOnlyShowCallRelatedParkDevices() const { return OnlyShowCallRelatedParkDevices; }
    bool GetAutoCampon() const { return AutoCampon; }
    bool GetAutoCamponReEstablish() const { return AutoCamponReEstablish; }
    bool GetDisplayCampedOnCalls() const { return DisplayCampedOnCalls; }
    bool GetOneKeyPersonalCallPark() const { return OneKeyPersonalCallPark; }
    bool GetDisplayQueueStatistics() const { return DisplayQueueStatistics; }
    bool GetPresenceStatusPrompt() const { return PresenceStatusPrompt; }
    bool GetShowAlternateServer() const { return ShowAlternateServer; }
    bool GetDisplayQueues() const { return DisplayQueues; }
    bool GetDisplayAllQueues() const { return DisplayAllQueues; }
    // The setting, and only with the contact source "DIRECT".
    bool GetUsePhoneticSearching() const { return UsePhoneticSearching && ContactSourceType == "DIRECT"; }
    bool GetUseANDSearching() const { return UseANDSearching && ContactSourceType == "DIRECT"; }
    const std::string& GetContactSourceType() const { return ContactSourceType; }
    // Length of "External Access No" / "External Suffix", 1 when empty.
    int32_t GetExternalAccessNoLength() const;
    int32_t GetExternalSuffixLength() const;

    // Not stored in the registry.
    std::string ContactSourceType = "NATIVE";
    std::vector<std::string> CustomColours;  // "ColorA=0" .. "ColorP=0"

    // "Defaults"
    std::string ServerName;
    int32_t ServerPortNo = 1859;
    std::string ServerName2;
    int32_t ServerPortNo2 = 1859;
    std::string LastConnectedServer;
    std::string CTDriverName;

    // "Operator\Defaults"
    std::string DefaultLanguage = "English";
    std::string SearchType;
    std::string RemoveSearchCharacters;
    int32_t RingDelay = 0;
    int32_t BeepDelay = 0;
    std::string WaveLocation;
    bool AllowBrowseForWaveFile = false;
    std::string QueuedWaveFile;
    std::string RevertedWaveFile;
    bool ClearRetrieveCallFailures = false;
    bool TransferRecallProcessing = true;
    bool ToggleCallAvailable = false;
    bool ServerBasedCallControl = true;
    bool ServerBasedBlindTransfer = false;
    std::string ContactNumberType;
    int32_t NoOfRecordsPerConfigRequest = 1000;
    int32_t IPRetryFailCount = 3;
    int32_t IPRetryDelayMilliseconds = 0;
    int32_t PrimaryConnectionDelayMilliseconds = 0;
    int32_t DBRetryLostConnectionDelayMilliseconds = 30000;
    int32_t MaximumDBSearchLimit = 1000;
    bool AllowColumnNameChange = false;
    bool MusicOnHold = false;
    bool PadPrimarySort = true;
    bool PadSecondarySort = true;
    bool SendBLFCallsToServiceQueue = false;
    bool ShowAlternateServer = true;
    int32_t ServerRequestsTimeOutMS = 15000;
    bool BLFDevicesHaveCallWaiting = false;
    bool AutoAnswerCalls = false;
    int32_t AutoAnswerDelay = 1000;
    int32_t AutoAnswerHoldRecallPriority = 0;
    int32_t AutoAnswerCampOnRecallPriority = 0;
    int32_t AutoAnswerTransferRecallPriority = 0;
    int32_t AutoAnswerParkRecallPriority = 0;
    bool AutoConnectCallsOnMyDevice = true;
    bool AutoAnswerACDTypeCalls = false;
    int32_t AnswerNextFailureMaxRetries = 0;
    int32_t VoicemailPrefixLength = 1;
    bool AllowCallParking = false;
    bool OnlyShowCallRelatedParkDevices = false;
    bool SwitchAutoAnswersHeldCalls = false;
    bool ShowFilterSearchDuplicateContacts = false;
    bool StripDigitProcessing = false;
    bool AlwaysUseOperatorPageGroups = false;

    // "Operator\Logging"
    std::string GeneralLogLocation;
    std::string GeneralLogFile;
    int32_t MaximumLogFiles = 10;
    int32_t MaximumLogLines = 30000;
    bool LoggingOn = false;
    bool FullLoggingOn = false;
    bool DatabaseLoggingOn = false;

    // "Operator\Preferences"
    bool AutoDial = false;
    int32_t DialDelay = 2000;
    bool AutoCampon = false;
    bool AutoCamponReEstablish = false;
    bool UsePhoneticSearching = true;
    bool UseANDSearching = false;
    bool EnterKeyBeginsSearching = true;
    bool DelaySearch = false;
    int32_t DelaySearchDelayMilliseconds = 2000;
    bool PopupOnQueuedCalls = true;
    bool PopupOnMyCalls = true;
    bool AutoMinimize = false;
    bool QueuedRingOn = true;
    bool RevertedRingOn = true;
    bool NoTonesWhenUnavailable = false;
    std::string UserName;
    std::string UserExt;
    std::string UserType;
    std::string DeviceMACAddress;
    bool UseExternalAccessDigit = true;
    std::string ExternalAccessNo;
    bool UseInternationalAccessDigit = false;
    std::string InternationalAccessNo;
    std::string AreaCode;
    std::string ExternalSuffix;
    std::string VoicemailPrefix;
    bool OneKeyPersonalCallPark = false;
    bool AutocallAfterPersonalCallPark = false;
    bool ShowAllParkDevicesAfterCallPark = true;
    bool DisplayCallRoutingTag = false;
    bool DisplayCallRevertedReason = true;
    bool PresenceStatusPrompt = true;
    bool DisplayDragImage = true;
    bool PerformBlindTransferOnDragDrop = false;
    bool DisplayPageMessageReplies = true;
    int32_t QueuedCallsHeight = 0;
    int32_t SpeedDialHeight = 0;
    int32_t QueuesListWidth = 0;
    bool DisplayQueues = true;
    bool DisplaySpeedDial = true;
    bool DisplayAllQueues = true;
    bool DisplayQueueStatistics = false;
    bool DisplayCampedOnCalls = false;
    bool DisplaySalutation = true;
    bool DisplayCallControlToolbar = true;
    bool FloatingCallControlToolbar = false;
    int32_t FloatingCallControlToolbarTop = 0;
    int32_t FloatingCallControlToolbarLeft = 0;
    int32_t QueuedCallsWidth = 0;
    int32_t ContactsHeight = 0;
    int32_t TopSplitterHeight = 0;
    bool StartMaximized = true;
    int32_t StartHeight = 0;
    int32_t StartWidth = 0;
    int32_t PageFormWidth = 0;
    int32_t PageFormHeight = 0;
    int32_t SpeedDialNameColumnWidth = 65;
    int32_t SpeedDialPhoneNumberColumnWidth = 125;
    int32_t SpeedDialCompanyColumnWidth = 100;
    int32_t HeldTimeColumnWidth = 91;
    int32_t HeldForColumnWidth = 98;
    int32_t HeldCallFromColumnWidth = 98;
    int32_t HeldStatusColumnWidth = 75;
    int32_t InternalExtensionsColumnWidth = -1;
    bool SelectedSectionColourChange = false;
    int32_t SelectedSectionFontColour = 0;
    bool DisplayCallFilterBusyLamp = false;
    bool INTFilterOn = false;
    bool EXTFilterOn = false;
    std::string LastActiveContactWindow;
    bool DisplayCallRelatedParkDevices = false;

    TInternalSearchColumns InternalSearchColumns;
    TExternalSearchColumns ExternalSearchColumns;
    TQCallColoursList QueueCallColours;
    TDisplayColumnList InternalDisplayColumns;
    TDisplayColumnList ExternalDisplayColumns;
    TDisplayColumnList AlternateNoColumns;
    TDisplayColumnList AlternateNoOrder;
    TKeysList Keys;
    TKeysActionList KeyActions;

    const std::string& RegistryFile() const { return registryFile_; }

private:
    class TReader;
    class TWriter;

    void ReadSettings();
    void WriteSettings(TWriter& writer);
    void FillEmptyDisplayLists();
    void LogFailure(const char* routine, const std::string& message);

    const TStringConstants& texts_;
    IConsoleWindow* window_;
    TConsoleLog* log_;
    std::string registryFile_;
    TColumnCatalogues* catalogues_ = nullptr;
};

}  // namespace console

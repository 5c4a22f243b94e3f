// The synchronisation engine's enumerations. Each has one table of member
// names, which the traces print in place of the numbers.
#pragma once

#include <cstdint>
#include <string>

#include "dirsync/engine/records/SynchronizationMode.h"

namespace dirsync {

// The explicit numbers double as indexes into the name tables of SynchTypes.cpp. Add a new member
// at the end, with its table entry in the same place; a renumbered member would be traced under
// another member's name.
enum TTimerEventType : uint8_t {
    mteExtNoEvent = 0,
    mteInitialize = 1,
    mteLogin = 2,
    mteLogout = 3,
    mteInitSource = 4,
    mteStartSynch = 5,
    mteSynchMode = 6,
    mteEndSynch = 7,
    mteLDAPChangeEvent = 8,
    mteSynchRequest = 9,
    mteConfigChange = 10,
    mteSessionLinkEvent = 11,
    mteDestroySource = 12,
    mteSynchResponse = 13,
};

// The engine's own sub-types; the databases' offline events have theirs.
enum TTimerEventSubType : uint8_t {
    tesExtNoEvent = 0,
    tesApplyRule = 1,
    tesFindRecord = 2,
    tesDetectDeleted = 3,
    tesServerDown = 4,
    tesDeleteRecord = 5,
    tesProcessNotification = 6,
    tesSynchRecordRetries = 7,
    tesFetchQuarnContacts = 8,
    tesFetchContactDetails = 9,
    tesImportNewContacts = 10,
    tesApplyValidationRule = 11,
    tesFetchDVNProfileDevices = 12,
    tesMoveSystemDevices = 13,
    tesDVNUserProfileTidyup = 14,
    tesExtensionAssociationtoUserProfile = 15,
    tesProcessSynchOverridedAction = 16,
    tesDestroySynchRecord = 17,
    tesValidatePartition = 18,
    tesReschedule = 19,
    // The highest sub-type, so a further one would be 21 and would trace as "21" until its name is
    // added.
    tesDestToSourceResponse = 20,
};

enum TSessionStatus : uint8_t {
    ssUnknown = 0,
    ssInitializing = 1,
    ssInitialized = 2,
    ssConnecting = 3,
    ssConnected = 4,
    ssDisconnecting = 5,
    ssDisconnected = 6,
};

enum TSynchRecordType : uint8_t { srtNone = 0, srtSourceToDest = 1, srtDestToSource = 2 };
enum TSynchRecordMode : uint8_t { srmNone = 0, srmNew = 1, srmUpdate = 2, srmDelete = 3 };
// Zero is utInsert, not "none": a zeroed value would read as an insert. TSynchUpdateItem therefore
// starts at utNone explicitly, and such an item yields no statement text.
enum TUpdateType : uint8_t { utInsert = 0, utUpdate = 1, utDelete = 2, utNone = 3 };
enum TExtSourceState : uint8_t { essNormal = 0, essSynchState = 1 };
enum TExtSynchProcess : uint8_t {
    espIdle = 0,
    espQuarnDirectoryValidation = 1,
    espImportExternalDirectory = 2,
    espNotfication = 3,
};
enum TSynchCompletionStatus : uint8_t {
    scsUnknown = 0,
    scsSuccess = 1,
    scsSourceFailure = 2,
    scsCTLinkFailure = 3,
    scsOfflineAndCTLinkFailure = 4,
    scsDBStaticLinkFailure = 5,
    scsDBDynamicLinkFailure = 6,
    scsDBOperationFailure = 7,
    scsConfigChange = 8,
    scsTerminated = 9,
};
// A write result carries one of these next to its response, to tell which link a failure concerns.
enum TSessionLinkType : uint8_t { sltUnknown = 0, sltCTLink = 1, sltDBStaticLink = 2, sltDBDynamicLink = 3 };

// Member names; a value outside the enumeration gives its number.
std::string Name(TTimerEventType v);
// The argument's type selects the table, since the numbers overlap: 5 is mteStartSynch as an event
// type but tesDeleteRecord as a sub-type. A plain integer matches none of the overloads and must
// be cast first.
std::string Name(TTimerEventSubType v);
std::string Name(TSessionStatus v);
std::string Name(TSynchRecordType v);
std::string Name(TSynchRecordMode v);
std::string Name(TUpdateType v);
std::string Name(TExtSourceState v);
std::string Name(TExtSynchProcess v);
std::string Name(TSynchCompletionStatus v);
std::string Name(TSessionLinkType v);
std::string Name(TSynchronizationMode v);

}  // namespace dirsync

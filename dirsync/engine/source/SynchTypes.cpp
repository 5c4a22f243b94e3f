/*
 * Turns enumeration values of the synchronisation engine into their member names for the traces.
 * Each Name overload picks the table of its own enumeration and hands it to the shared Lookup,
 * which uses the value as the index. The tables hold constant text and there is no other state, so
 * the overloads can be called from several threads. A table must keep the order of its enumeration
 * without gaps, because a missing entry would shift the names after it and nothing here would
 * notice.
 */
#include "dirsync/engine/source/SynchTypes.h"

#include <iterator>

namespace dirsync {

namespace {

// N is deduced from the array itself, so the bound follows the table when entries are added. For
// the four update types, 3 gives "utNone" and 7 gives "7". An enumerator added without its table
// entry therefore prints as a bare number instead of reading past the end.
template <size_t N>
std::string Lookup(const char* const (&names)[N], unsigned value)
{
    return value < N ? std::string(names[value]) : std::to_string(value);
}

const char* const kTimerEventTypes[] = {
    "mteExtNoEvent", "mteInitialize",  "mteLogin",           "mteLogout",          "mteInitSource",
    "mteStartSynch", "mteSynchMode",   "mteEndSynch",        "mteLDAPChangeEvent", "mteSynchRequest",
    "mteConfigChange", "mteSessionLinkEvent", "mteDestroySource", "mteSynchResponse"};
// Position is the value: tesReschedule is 19 and stands twentieth. The entry at 0 prints as
// tesNoEvent although the enumerator is spelled tesExtNoEvent, so search the traces for the
// shorter form.
const char* const kTimerEventSubTypes[] = {"tesNoEvent",
                                           "tesApplyRule",
                                           "tesFindRecord",
                                           "tesDetectDeleted",
                                           "tesServerDown",
                                           "tesDeleteRecord",
                                           "tesProcessNotification",
                                           "tesSynchRecordRetries",
                                           "tesFetchQuarnContacts",
                                           "tesFetchContactDetails",
                                           "tesImportNewContacts",
                                           "tesApplyValidationRule",
                                           "tesFetchDVNProfileDevices",
                                           "tesMoveSystemDevices",
                                           "tesDVNUserProfileTidyup",
                                           "tesExtensionAssociationtoUserProfile",
                                           "tesProcessSynchOverridedAction",
                                           "tesDestroySynchRecord",
                                           "tesValidatePartition",
                                           "tesReschedule",
                                           "tesDestToSourceResponse"};
const char* const kSessionStatus[] = {"ssUnknown",   "ssInitializing",  "ssInitialized", "ssConnecting",
                                      "ssConnected", "ssDisconnecting", "ssDisconnected"};
const char* const kRecordTypes[] = {"srtNone", "srtSourceToDest", "srtDestToSource"};
const char* const kRecordModes[] = {"srmNone", "srmNew", "srmUpdate", "srmDelete"};
// Here "none" comes last, unlike the record types and modes above, because utInsert is 0 in the
// enumeration.
const char* const kUpdateTypes[] = {"utInsert", "utUpdate", "utDelete", "utNone"};
const char* const kSourceStates[] = {"essNormal", "essSynchState"};
const char* const kSynchProcesses[] = {"espIdle", "espQuarnDirectoryValidation", "espImportExternalDirectory",
                                       "espNotfication"};
const char* const kCompletion[] = {"scsUnknown",
                                   "scsSuccess",
                                   "scsSourceFailure",
                                   "scsCTLinkFailure",
                                   "scsOfflineAndCTLinkFailure",
                                   "scsDBStaticLinkFailure",
                                   "scsDBDynamicLinkFailure",
                                   "scsDBOperationFailure",
                                   "scsConfigChange",
                                   "scsTerminated"};
const char* const kLinkTypes[] = {"sltUnknown", "sltCTLink", "sltDBStaticLink", "sltDBDynamicLink"};
// This enumeration is declared in the records folder, so a change there has to be carried over to
// this table by hand.
const char* const kModes[] = {"smOnline", "smOffline", "smBoth"};

}  // namespace

// The enumerator converts to unsigned on the call, which leaves a single bounds check in Lookup
// enough.
std::string Name(TTimerEventType v) { return Lookup(kTimerEventTypes, v); }
std::string Name(TTimerEventSubType v) { return Lookup(kTimerEventSubTypes, v); }
std::string Name(TSessionStatus v) { return Lookup(kSessionStatus, v); }
std::string Name(TSynchRecordType v) { return Lookup(kRecordTypes, v); }
std::string Name(TSynchRecordMode v) { return Lookup(kRecordModes, v); }
std::string Name(TUpdateType v) { return Lookup(kUpdateTypes, v); }
std::string Name(TExtSourceState v) { return Lookup(kSourceStates, v); }
std::string Name(TExtSynchProcess v) { return Lookup(kSynchProcesses, v); }
std::string Name(TSynchCompletionStatus v) { return Lookup(kCompletion, v); }
std::string Name(TSessionLinkType v) { return Lookup(kLinkTypes, v); }
std::string Name(TSynchronizationMode v) { return Lookup(kModes, v); }

}  // namespace dirsync

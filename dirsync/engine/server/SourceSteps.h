// What a source kind may add to the base source's operations: the PBX
// device association steps and the online amendment of its configuration.
// The external server reaches them through these interfaces; a kind that
// implements neither gets the base behaviour (the association's closing
// step closes the record; a configuration change gets the standard
// amendment, TOnlineAmendment).
#pragma once

#include "dirsync/engine/records/SourceConfiguration.h"
#include "dirsync/engine/source/SynchTypes.h"

namespace dirsync {

struct TTimerEventItem;

class IDeviceAssociationSteps {
public:
    virtual ~IDeviceAssociationSteps() = default;
    virtual void FetchDVNProfileDevices(TTimerEventItem& event) = 0;
    virtual void MoveSystemDevices(TTimerEventItem& event) = 0;
    virtual void DVNUPTidyupZod(TTimerEventItem& event) = 0;
    virtual void ExtAssToDVNProfileDP(TTimerEventItem& event) = 0;
    virtual void DVNPartitionValidationDP(TTimerEventItem& event) = 0;
};

class IOnlineAmendment {
public:
    virtual ~IOnlineAmendment() = default;
    virtual void OnlineAmendSourceHeader(TSourceHeader& header, TUpdateType change) = 0;
    virtual void OnlineAmendSourceMapping(TSourceMapping& mapping, TUpdateType change) = 0;
    virtual void OnlineAmendSourceProperty(TSourceProperty& property, TUpdateType change) = 0;
    virtual void OnlineAmendSourceRuleHeader(TSourceRuleHeader& rule, TUpdateType change) = 0;
    virtual void OnlineAmendSourceRuleGroup(TSourceRuleGroup& group, TUpdateType change) = 0;
    virtual void OnlineAmendSourceRuleItem(TSourceRuleItem& item, TUpdateType change) = 0;
    virtual void OnlineAmendSourceAll(TSourceHeader& header, TUpdateType change) = 0;
    virtual void OnlineAmendDirectoryGroupDetails(TDirectoryGroupDetails& group, TUpdateType change) = 0;
};

}  // namespace dirsync

namespace dirsync {

// A kind that closes its answered records itself (in place of
// DestroySynchRecord, which closes the directory kinds' records).
class IRecordClosing {
public:
    virtual ~IRecordClosing() = default;
    virtual void CloseSynchRecord(TTimerEventItem& event) = 0;
};

}  // namespace dirsync

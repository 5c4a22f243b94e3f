// Completion_Groups and Completion_Codes: a completion group and its links to
// the completion codes (reason codes of type "CCT") it offers.
//
// A group owns its links (Codes, keyed by Reason_Unique_Ref, thread-safe) and
// refers to the queues that name it. A link is also listed in its reason
// code's CompletionGroups; freeing the link takes it out of there (and a
// reason code that is freed clears its links' ReasonCode first).
#pragma once

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDCompletionGroup;
class TICDQueueDetails;
class TICDReasonCodeDetails;

// Completion_Codes: one code of one group.
class TICDCompletionGroupCode {
public:
    TICDCompletionGroupCode() = default;
    TICDCompletionGroupCode(const TICDCompletionGroupCode&) = delete;
    TICDCompletionGroupCode& operator=(const TICDCompletionGroupCode&) = delete;
    ~TICDCompletionGroupCode();

    TFixedText<9> Reason_Unique_Ref;
    TFixedText<9> Completion_Unique_Ref;
    TICDCompletionGroup* Group = nullptr;
    TICDReasonCodeDetails* ReasonCode = nullptr;  // in the completion-code list
};

class TICDCompletionGroup {
public:
    TICDCompletionGroup() : Codes(true) {}
    TICDCompletionGroup(const TICDCompletionGroup&) = delete;
    TICDCompletionGroup& operator=(const TICDCompletionGroup&) = delete;

    TFixedText<9> Completion_Unique_Ref;  // key
    TFixedText<30> Completion_Name;
    TFixedText<50> Completion_Description;
    TFixedText<1> Completion_Multi_Selection;
    TRankedList<TGenericObjectList<TICDCompletionGroupCode, TOwnership::Owns>, TLockRank::RecordLinks> Codes;  // owned, thread-safe
    // The queues that name this group, keyed by queue reference; refers only,
    // no lock (kept by the queue handlers; the load leaves it empty).
    TRankedList<TGenericObjectList<TICDQueueDetails>, TLockRank::RecordLinks> Queues;
};

}  // namespace server

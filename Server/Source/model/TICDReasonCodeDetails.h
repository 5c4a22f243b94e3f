// Reason_Codes: one reason code ("ANR" not-ready reasons, "OOT" out-of-hours
// reasons, "CCT" completion codes), and the list that holds them.
//
// A reason code refers to the completion group links that use it (owned by
// their groups); freeing the code clears those links' ReasonCode, and a link
// that is freed leaves the code's list.
//
// TICDReasonCodeList: every code by Reason_Unique_ref (owning), with two
// sub-lists that refer to the codes whose Reason_Type is exactly "ANR" or
// "OOT". No lock of its own: changed under the routing lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRecordSearchList.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TICDCompletionGroupCode;

class TICDReasonCodeDetails {
public:
    TICDReasonCodeDetails() = default;
    TICDReasonCodeDetails(const TICDReasonCodeDetails&) = delete;
    TICDReasonCodeDetails& operator=(const TICDReasonCodeDetails&) = delete;
    ~TICDReasonCodeDetails();

    TFixedText<3> Reason_Type;  // "ANR", "OOT", "CCT"
    TFixedText<5> Reason_Code;
    TFixedText<50> Reason_Description;
    TFixedText<9> Reason_Unique_ref;  // key
    TFixedText<1> Reason_Permanent;
    int32_t Reason_Value = 0;
    // The completion group links that use this code, keyed by
    // Completion_Unique_Ref; refers only, no lock.
    TRankedList<TGenericObjectList<TICDCompletionGroupCode>, TLockRank::RecordLinks> CompletionGroups;
};

namespace detail {
inline std::string_view ReasonCodeKeyOf(const TICDReasonCodeDetails& r) { return r.Reason_Unique_ref; }
}  // namespace detail

class TICDReasonCodeList
    : public TRecordSearchList<TBinarySearchList<TICDReasonCodeDetails, TOwnership::Owns>, detail::ReasonCodeKeyOf> {
public:
    TICDReasonCodeList() = default;
    // Clears, then frees the sub-lists, keeping the diagnostic step number
    // current (2061 to 2064).
    ~TICDReasonCodeList();

    // nil is ignored; also into the ANR or OOT sub-list by Reason_Type.
    void AddReasonCode(std::unique_ptr<TICDReasonCodeDetails> code);
    // Takes the code out of the list and its sub-list; hands it back (not
    // freed). Empty when it is not listed.
    std::unique_ptr<TICDReasonCodeDetails> DeleteReasonCode(const TICDReasonCodeDetails* code);
    TICDReasonCodeDetails* FindReasonCode(std::string_view reference) const { return FindRecord(reference); }
    // The first code (in key order) whose Reason_Code equals `code` exactly.
    TICDReasonCodeDetails* FindReasonCodeByCode(std::string_view code) const;
    // Empties both sub-lists, frees every code, empties the list, keeping the
    // diagnostic step number current (2066 to 2069).
    void ClearReasonCodes();

    TBinarySearchList<TICDReasonCodeDetails> ANRList;  // refers only
    TBinarySearchList<TICDReasonCodeDetails> OOTList;  // refers only
};

}  // namespace server

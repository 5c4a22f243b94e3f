/*
 * Keeps the reason codes in one owning list and mirrors the "ANR" and "OOT" codes in two sub-lists
 * that only point at them. Adding puts a code in the owning list first, and clearing empties the
 * sub-lists first.
 */
#include "Server/Source/model/TICDReasonCodeDetails.h"

#include "Server/Source/model/DiagnosticStep.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDCompletionGroup.h"

namespace server {

namespace {

TBinarySearchList<TICDReasonCodeDetails>* SubListOf(TICDReasonCodeList& list, const TICDReasonCodeDetails& code)
{
    if (code.Reason_Type == "ANR") return &list.ANRList;
    if (code.Reason_Type == "OOT") return &list.OOTList;
    // A "CCT" code, for example, is in the main list only.
    return nullptr;
}

}  // namespace

TICDReasonCodeDetails::~TICDReasonCodeDetails()
{
    ClearBackLinks(CompletionGroups, this, &TICDCompletionGroupCode::ReasonCode);
}

void TICDReasonCodeList::AddReasonCode(std::unique_ptr<TICDReasonCodeDetails> code)
{
    if (!code) return;
    TICDReasonCodeDetails* raw = code.get();
    AddRecord(std::move(code));
    if (auto* sub = SubListOf(*this, *raw)) sub->AddObject(raw->Reason_Unique_ref, raw);
}

std::unique_ptr<TICDReasonCodeDetails> TICDReasonCodeList::DeleteReasonCode(const TICDReasonCodeDetails* code)
{
    if (code == nullptr) return nullptr;
    std::unique_ptr<TICDReasonCodeDetails> held = ExtractRecord(code);
    // `held` keeps a listed code alive for these reads. Its type and key must be unchanged since
    // it was added, as they select the sub-list and the entry.
    if (auto* sub = SubListOf(*this, *code)) sub->Delete(IndexOfEntry(*sub, code->Reason_Unique_ref, code));
    return held;
}

TICDReasonCodeDetails* TICDReasonCodeList::FindReasonCodeByCode(std::string_view code) const
{
    // The list is sorted by another key, hence the full scan. Reason_Type is not compared.
    for (const auto& entry : *this) {
        if (entry.Object()->Reason_Code == code) return entry.Object();
    }
    return nullptr;
}

TICDReasonCodeList::~TICDReasonCodeList()
{
    SetDiagnosticStep(2061);
    // Steps run 2061, 2066 to 2069, then 2064.
    ClearReasonCodes();
    SetDiagnosticStep(2064);  // the sub-lists go with the members
}

void TICDReasonCodeList::ClearReasonCodes()
{
    SetDiagnosticStep(2066);
    ANRList.Clear();
    SetDiagnosticStep(2067);
    OOTList.Clear();
    SetDiagnosticStep(2068);
    Clear();
    SetDiagnosticStep(2069);
}

}  // namespace server

// The reason code handlers (TReasonCodeAdministration): not-ready ("ANR") and
// out-of-hours ("OOT") reasons, created, changed and deleted.
#include <algorithm>
#include <cctype>

#include "Server/Source/configadmin/RecordFamily.h"
#include "Server/Source/configadmin/TConfigAdministrationReasonCodes.h"
#include "Server/Source/model/EventInstigators.h"
#include "Server/Source/model/RoutingTableStatements.h"
#include "Server/Source/model/TICDReasonCodeDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/protocol/ICDErrorCodes.h"

namespace server {

namespace {

// Turns two client requests into changes to reason codes, in the configuration database and in the
// list held in memory. Each handler cuts its fields from a fixed-size record, picks the record
// family from the reason's type, runs its checks, writes the row and only then touches the list,
// so a failed write leaves memory as it was. The requester is answered first; the notices to
// others follow. Both handlers read the list through the shared configuration, and Install ties
// them to their record numbers.
constexpr size_t AmendReasonSize = 92;
constexpr size_t DeleteReasonSize = 24;
// The families, one a type: each checked against its type's rights, keys of
// the reason codes' kind; their notices go out as the not-ready details post.
const TRecordFamily NotReadyFamily{"Reason_Codes", "ANR", 4, 0, ICDIT_SYSTEM};
const TRecordFamily OutOfHoursFamily{"Reason_Codes", "OOT", 4, 0, ICDIT_SYSTEM};
constexpr uint16_t StateAdd = 1;
constexpr uint16_t StateAmend = 2;
constexpr uint16_t StateDelete = 3;

// 0 "ANR", 1 "OOT", any other number the empty text.
std::string ReasonTypeToCode(int32_t type)
{
    if (type == 0) return "ANR";
    if (type == 1) return "OOT";
    return std::string();
}

// Returns a reference to one of the two constants above, which live as long as the program, so a
// TChangeCall may refer to it freely. Text other than "OOT" gives the not-ready family.
const TRecordFamily& FamilyOfType(const std::string& type)
{
    return type == "OOT" ? OutOfHoursFamily : NotReadyFamily;
}

}  // namespace

void TReasonCodeAdministration::AmendReasonCodeDetails(TICDClientConn* connection, int32_t invokeId,
                                                   std::string_view record)
{
    static constexpr const char* tag = "AmendReasonCodeDetails";
    RunHandler(tag, "1014", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        // The offsets below count from the start of the record: reference at 8 to 17, code at 18
        // to 23, description at 24 to 74, type at 80 and value at 88, whose four bytes end exactly
        // at 92.
        const std::string local = FixedRecord(record, AmendReasonSize);
        std::string reference = Text(local, 8, 10);
        std::string code = Text(local, 18, 6);
        const std::string description = Text(local, 24, 51);
        const int32_t typeNumber = Int32(local, 80);
        const int32_t value = Int32(local, 88);
        TraceRequest(tag, connection, {"RUR:" + reference, "RC:" + std::to_string(typeNumber), "RUR:" + code});
        if (code.empty()) return Fail(connection, invokeId, common::ICDEC_INVALIDREASONCODE);
        TICDReasonCodeList* list = configuration_.ReasonCodeList.get();
        if (list == nullptr) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string type = ReasonTypeToCode(typeNumber);
        const TChangeCall call{tag, connection, invokeId, FamilyOfType(type)};
        TICDReasonCodeDetails* reason = nullptr;
        if (!reference.empty()) {
            reason = list->FindReasonCode(reference);
            if (reason == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
            // An amendment cannot move a reason to the other type: a stored "ANR" reason sent with
            // type 1 gives "OOT" here and is refused.
            if (reason->Reason_Type.str() != type) return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);
        }
        if (!type.empty() && !MayAmend(call, reason == nullptr, reference)) return;
        // Codes are compared and stored in capitals, so this must come before the duplicate test:
        // "lunch" becomes "LUNCH" and meets a stored "LUNCH". The cast to unsigned char is needed
        // because std::toupper is undefined for negative values.
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // A reason that keeps its own code skips the search, which would otherwise find the reason
        // itself and refuse a mere change of description.
        if ((reason == nullptr || reason->Reason_Code.str() != code) && list->FindReasonCodeByCode(code) != nullptr)
            return Fail(connection, invokeId, common::ICDEC_INVALIDREASONCODE);
        if (reason != nullptr && reason->Reason_Permanent.str() == "Y")
            return Fail(connection, invokeId, common::ICDEC_NOPRIVILEGE);
        // For a new reason the reference is still empty here and receives the drawn key. The row
        // below captures it by reference, so it must be drawn before the statement is built.
        if (reason == nullptr && !DrawWholeKey(call, reference, false)) return;

        const auto row = [&](TICDReasonCodesUpdates& s) {
            s.Reason_Unique_Ref = reference;
            s.Reason_Type = type;
            s.Reason_Code = code;
            s.Reason_Description = description;
            s.Reason_Permanent = "N";
            s.Reason_Value = value;
        };
        const TDBUpdateType kind = reason == nullptr ? dbInsert : dbUpdate;
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDReasonCodesUpdates>(kind, row))) return;

        // Taken before reason is pointed at the new object; afterwards the null test could no
        // longer tell an addition from a change.
        const uint16_t state = reason == nullptr ? StateAdd : StateAmend;
        if (reason == nullptr) {
            auto created = std::make_unique<TICDReasonCodeDetails>();
            created->Reason_Unique_ref = reference;
            created->Reason_Type = type;
            created->Reason_Permanent = "N";
            // The plain pointer outlives the move into the list and is what the notices below use.
            reason = created.get();
            // Filled before it is listed, so that its sub-list sees its type.
            created->Reason_Code = code;
            created->Reason_Description = description;
            created->Reason_Value = value;
            list->AddReasonCode(std::move(created));
        } else {
            reason->Reason_Code = code;
            reason->Reason_Description = description;
            reason->Reason_Value = value;
        }
        Online(connection, invokeId, reference);
        if (type == "ANR") {
            ICDPostANRDetails(*reason, state);
            if (Seams.PostANRDetailsBroadcast) Seams.PostANRDetailsBroadcast(reason, state);
        }
    });
}

void TReasonCodeAdministration::DeleteReasonCodeDetails(TICDClientConn* connection, int32_t invokeId,
                                                    std::string_view record)
{
    static constexpr const char* tag = "DeleteReasonCodeDetails";
    RunHandler(tag, "1013", connection, invokeId, [&] {
        if (record.empty()) return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        const std::string local = FixedRecord(record, DeleteReasonSize);
        const int32_t typeNumber = Int32(local, 8);
        const std::string reference = Text(local, 12, 10);
        TraceRequest(tag, connection, {"RUR:" + reference, "RT:" + std::to_string(typeNumber)});
        TICDReasonCodeList* list = configuration_.ReasonCodeList.get();
        // An empty reference and an absent list both end as a null reason, and so in the same
        // refusal as an unknown reference.
        TICDReasonCodeDetails* reason = reference.empty() || list == nullptr ? nullptr : list->FindReasonCode(reference);
        if (reason == nullptr) return Fail(connection, invokeId, common::ICDEC_INVALIDREFERENCE);
        const std::string stored = reason->Reason_Type.str();
        // The rights checked are those of the stored type, not of the type the client sent, which
        // is compared afterwards.
        const TChangeCall call{tag, connection, invokeId, FamilyOfType(stored)};
        if ((stored == "ANR" || stored == "OOT") && !MayDelete(call, reference)) return;
        if (stored != ReasonTypeToCode(typeNumber)) return Fail(connection, invokeId, common::ICDEC_INVALIDTYPE);

        // The logging database keeps removed reasons for the history: no
        // journal entry.
        const auto key = [&](TICDReasonCodesUpdates& s) { s.Reason_Unique_Ref = reference; };
        if (!WriteConfigurationOrFail(call, ChangeStatement<TICDReasonCodesUpdates>(dbDelete, key), false, nullptr))
            return;
        // The list hands the ownership back, and this local keeps the object alive until the
        // handler ends. Dropping the result would free the reason while the notices below still
        // read it.
        std::unique_ptr<TICDReasonCodeDetails> removed = list->DeleteReasonCode(reason);
        Online(connection, invokeId, reference);
        ICDPostANRDetails(*reason, StateDelete);
        if (Seams.PostANRDetailsBroadcast) Seams.PostANRDetailsBroadcast(reason, StateDelete);
    });
}

void TReasonCodeAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 43, this, &TReasonCodeAdministration::AmendReasonCodeDetails);
    Bind(dispatcher, 44, this, &TReasonCodeAdministration::DeleteReasonCodeDetails);
}

}  // namespace server

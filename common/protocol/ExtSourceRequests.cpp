/*
 * Translates six kinds of request between structs and records of fixed byte offsets, one decoder
 * and one encoder for each. Every decoder hands a lambda listing its fields to the shared Decode
 * template, which adds the invoke id, the validity check and the handover of the result. The
 * encoders have no such helper: each opens a writer with its own request type and record size,
 * places the fields and returns the record. Offsets are repeated in both directions and must be
 * changed together.
 */
#include "common/protocol/ExtSourceRequests.h"

namespace common {

namespace {

// Read is called with the reader and a fresh T, after InvokeId has been taken, and only has to
// fill the remaining fields. T needs a default constructor and an InvokeId member. The request
// type in the record is not compared with T, so the caller must have chosen the right decoder
// already.
template <class T, class Read>
bool Decode(std::string_view record, T& out, Read read)
{
    TRequestFieldReader r(record);
    T q;
    q.InvokeId = r.InvokeId();
    read(r, q);
    // The lambdas ignore failures, so this one test covers all their reads. The result is built in
    // q and moved only after it, which keeps out unchanged when the record is refused.
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

}  // namespace

bool DecodeExtSourceDetailsRequest(std::string_view record, TExtSourceDetailsRequest& out)
{
    return Decode(record, out, [](TRequestFieldReader& r, TExtSourceDetailsRequest& q) {
        q.Source_Unique_Ref = r.Reference(8);
        q.Source_Description = r.Text(18, 51, 50);
        q.Source_Data_Access = r.Text(69, 2, 1);
        q.Source_Active = r.Text(71, 2, 1);
        q.Source_Type = r.Text(73, 6, 5);
    });
}

std::string EncodeExtSourceDetailsRequest(const TExtSourceDetailsRequest& q)
{
    TRequestFieldWriter w(611, q.InvokeId, ExtSourceDetailsRequestSize);
    w.Reference(8, q.Source_Unique_Ref);
    w.Text(18, 51, q.Source_Description);
    w.Text(69, 2, q.Source_Data_Access);
    w.Text(71, 2, q.Source_Active);
    w.Text(73, 6, q.Source_Type);
    return w.Record();
}

bool DecodeExtSourceMappingRequest(std::string_view record, TExtSourceMappingRequest& out)
{
    return Decode(record, out, [](TRequestFieldReader& r, TExtSourceMappingRequest& q) {
        // The mapping's own reference comes first and the source's second; the rule requests have
        // the source first. Swapping them would still decode, with the wrong identities.
        q.Source_Mapping_Unique_Ref = r.Reference(8);
        q.Source_Unique_Ref = r.Reference(18);
        q.Source_Mapping_Description = r.Text(28, 51, 50);
        q.Source_Table = r.Text(79, 51, 50);
        // The field runs 51 bytes, up to Destination_Table at 181, but the limit passed is 40, not
        // the usual width less one. Destination_Property at 232 follows the same pattern.
        q.Source_Property = r.Text(130, 51, 40);
        q.Destination_Table = r.Text(181, 51, 50);
        q.Destination_Property = r.Text(232, 51, 40);
        q.Default_Value = r.Text(283, 51, 50);
        q.Direction_Type = r.Text(334, 2, 1);
    });
}

std::string EncodeExtSourceMappingRequest(const TExtSourceMappingRequest& q)
{
    TRequestFieldWriter w(613, q.InvokeId, ExtSourceMappingRequestSize);
    w.Reference(8, q.Source_Mapping_Unique_Ref);
    w.Reference(18, q.Source_Unique_Ref);
    w.Text(28, 51, q.Source_Mapping_Description);
    w.Text(79, 51, q.Source_Table);
    // Written as 41 bytes, 130 to 170; the next field still starts at 181, so the ten bytes
    // between are left to the writer.
    w.Text(130, 41, q.Source_Property);
    w.Text(181, 51, q.Destination_Table);
    w.Text(232, 41, q.Destination_Property);
    w.Text(283, 51, q.Default_Value);
    w.Text(334, 2, q.Direction_Type);
    return w.Record();
}

bool DecodeExtSourcePropertyRequest(std::string_view record, TExtSourcePropertyRequest& out)
{
    return Decode(record, out, [](TRequestFieldReader& r, TExtSourcePropertyRequest& q) {
        q.Source_Unique_Ref = r.Reference(8);
        q.Property_Name = r.Text(18, 51, 50);
        q.Property_Data = r.Text(69, 256, 255);
    });
}

std::string EncodeExtSourcePropertyRequest(const TExtSourcePropertyRequest& q)
{
    TRequestFieldWriter w(615, q.InvokeId, ExtSourcePropertyRequestSize);
    w.Reference(8, q.Source_Unique_Ref);
    w.Text(18, 51, q.Property_Name);
    w.Text(69, 256, q.Property_Data);
    return w.Record();
}

bool DecodeExtSourceRuleRequest(std::string_view record, TExtSourceRuleRequest& out)
{
    return Decode(record, out, [](TRequestFieldReader& r, TExtSourceRuleRequest& q) {
        q.Source_Unique_Ref = r.Reference(8);
        q.Source_Rule_Unique_Ref = r.Reference(18);
        q.Rule_Name = r.Text(28, 51, 50);
        q.Contact_Type = r.Text(79, 2, 1);
        q.BLF_Ind = r.Text(81, 2, 1);
    });
}

std::string EncodeExtSourceRuleRequest(const TExtSourceRuleRequest& q)
{
    TRequestFieldWriter w(617, q.InvokeId, ExtSourceRuleRequestSize);
    w.Reference(8, q.Source_Unique_Ref);
    w.Reference(18, q.Source_Rule_Unique_Ref);
    w.Text(28, 51, q.Rule_Name);
    w.Text(79, 2, q.Contact_Type);
    w.Text(81, 2, q.BLF_Ind);
    return w.Record();
}

bool DecodeExtSourceRuleGroupRequest(std::string_view record, TExtSourceRuleGroupRequest& out)
{
    return Decode(record, out, [](TRequestFieldReader& r, TExtSourceRuleGroupRequest& q) {
        q.Source_Unique_Ref = r.Reference(8);
        q.Source_Rule_Unique_Ref = r.Reference(18);
        q.Directory_Group_Unique_Ref = r.Reference(28);
        // The third reference ends at 38, so two bytes of padding bring the integer to 40.
        q.Max_Records = r.Int32(40);
    });
}

std::string EncodeExtSourceRuleGroupRequest(const TExtSourceRuleGroupRequest& q)
{
    TRequestFieldWriter w(619, q.InvokeId, ExtSourceRuleGroupRequestSize);
    w.Reference(8, q.Source_Unique_Ref);
    w.Reference(18, q.Source_Rule_Unique_Ref);
    w.Reference(28, q.Directory_Group_Unique_Ref);
    w.Int32(40, q.Max_Records);
    return w.Record();
}

bool DecodeExtSourceRuleItemRequest(std::string_view record, TExtSourceRuleItemRequest& out)
{
    return Decode(record, out, [](TRequestFieldReader& r, TExtSourceRuleItemRequest& q) {
        q.Source_Unique_Ref = r.Reference(8);
        q.Source_Rule_Unique_Ref = r.Reference(18);
        // No padding here: two references end at 28, already a multiple of four, and the name
        // follows directly at 32.
        q.Rule_Seq = r.Int32(28);
        q.Property_Name = r.Text(32, 51, 50);
        q.Property_Value = r.Text(83, 256, 255);
        // Reads from a field of 11 bytes, 339 to 349, with a limit of 5; the encoder fills only
        // the first 6 of them.
        q.Rule_Operator = r.Text(339, 11, 5);
    });
}

std::string EncodeExtSourceRuleItemRequest(const TExtSourceRuleItemRequest& q)
{
    TRequestFieldWriter w(621, q.InvokeId, ExtSourceRuleItemRequestSize);
    w.Reference(8, q.Source_Unique_Ref);
    w.Reference(18, q.Source_Rule_Unique_Ref);
    w.Int32(28, q.Rule_Seq);
    w.Text(32, 51, q.Property_Name);
    w.Text(83, 256, q.Property_Value);
    w.Text(339, 6, q.Rule_Operator);
    return w.Record();
}

}  // namespace common

/*
 * Packs notes keywords and speed dials into fixed-offset records and unpacks them again. Decoding
 * works on a local copy that replaces the caller's request only after all reads succeed, and
 * neither decoder looks at the request type.
 */
#include "common/protocol/NotesSpeedDialRequests.h"

namespace common {

bool DecodeNotesKeywordRequest(std::string_view record, TNotesKeywordRequest& out)
{
    TRequestFieldReader r(record);
    TNotesKeywordRequest q;
    q.InvokeId = r.InvokeId();
    q.Notes_Unique_Ref = r.Reference(8);
    q.Notes_Keyword = r.Text(18, 51, 50);
    // Ends at 325; the record size of 328 rounds that up to a multiple of four.
    q.Notes_Description = r.Text(69, 256, 255);
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeNotesKeywordRequest(const TNotesKeywordRequest& q)
{
    TRequestFieldWriter w(187, q.InvokeId, NotesKeywordRequestSize);
    w.Reference(8, q.Notes_Unique_Ref);
    w.Text(18, 51, q.Notes_Keyword);
    w.Text(69, 256, q.Notes_Description);
    return w.Record();
}

bool DecodeSpeedDialRequest(std::string_view record, TSpeedDialRequest& out)
{
    TRequestFieldReader r(record);
    TSpeedDialRequest q;
    q.InvokeId = r.InvokeId();
    q.Speed_Dials_Unique_Ref = r.Reference(8);
    // A reference takes 10 bytes, so the second one starts at 18 and Number at 28.
    q.Agent_Unique_Ref = r.Reference(18);
    q.Number = r.Text(28, 51, 50);
    q.Name = r.Text(79, 51, 50);
    q.Company_Name = r.Text(130, 51, 50);
    // One test for all the reads above; a refused record leaves out untouched.
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeSpeedDialRequest(const TSpeedDialRequest& q)
{
    TRequestFieldWriter w(190, q.InvokeId, SpeedDialRequestSize);
    w.Reference(8, q.Speed_Dials_Unique_Ref);
    w.Reference(18, q.Agent_Unique_Ref);
    w.Text(28, 51, q.Number);
    w.Text(79, 51, q.Name);
    w.Text(130, 51, q.Company_Name);
    return w.Record();
}

}  // namespace common

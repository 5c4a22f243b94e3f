/*
 * Converts between a record of fixed byte offsets and TEnvironmentPropertyRequest. The decoder and
 * encoder must agree on every offset and width, so a layout change touches both. The encoder takes
 * the request type from its caller because two requests share this layout.
 */
#include "common/protocol/EnvironmentPropertyRequests.h"

namespace common {

bool DecodeEnvironmentPropertyRequest(std::string_view record, TEnvironmentPropertyRequest& out)
{
    TRequestFieldReader r(record);
    TEnvironmentPropertyRequest q;
    q.InvokeId = r.InvokeId();
    q.Property_Name = r.Text(8, 41, 40);
    q.Property_Unique = r.Text(49, 10, 9);
    q.Property_Data = r.Text(59, 256, 255);
    // Property_Data ends at 315, so byte 315 pads the integer to a multiple of four.
    q.Property_Value = r.Int32(316);
    q.Property_Description = r.Text(320, 41, 40);
    q.Property_Type = r.Text(361, 6, 5);
    // Checked once after the last read; on failure out keeps its old value.
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeEnvironmentPropertyRequest(uint16_t requestType, const TEnvironmentPropertyRequest& q)
{
    TRequestFieldWriter w(requestType, q.InvokeId, EnvironmentPropertyRequestSize);
    w.Text(8, 41, q.Property_Name);
    w.Text(49, 10, q.Property_Unique);
    w.Text(59, 256, q.Property_Data);
    w.Int32(316, q.Property_Value);
    w.Text(320, 41, q.Property_Description);
    w.Text(361, 6, q.Property_Type);
    return w.Record();
}

}  // namespace common

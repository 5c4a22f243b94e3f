/*
 * Maps message groups and their items to and from records of fixed byte offsets. Each decoder
 * fills a local request and hands it over only if every read succeeded; each encoder writes the
 * same offsets under its own request type. The two directions share no table of offsets, so they
 * must be edited as a pair.
 */
#include "common/protocol/MessageGroupRequests.h"

namespace common {

bool DecodeMessageGroupRequest(std::string_view record, TMessageGroupRequest& out)
{
    TRequestFieldReader r(record);
    TMessageGroupRequest q;
    q.InvokeId = r.InvokeId();
    q.Message_Group_Unique = r.Reference(8);
    q.Message_Description = r.Text(18, 51, 50);
    q.Message_Category = r.Text(69, 6, 5);
    q.Message_Type = r.Text(75, 6, 5);
    // Message_Type ends at 81; three bytes of padding put the integer at 84.
    q.Message_Timeout = r.Int32(84);
    q.Display_Seq = r.Int32(88);
    q.Display_Name = r.Text(92, 101, 100);
    // Reads one byte, with no room for a terminator, while the encoder writes a field of two.
    // Allow_FFT at 393 is handled the same way.
    q.Display_Auto_Open = r.Text(193, 1, 1);
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeMessageGroupRequest(const TMessageGroupRequest& q)
{
    TRequestFieldWriter w(312, q.InvokeId, MessageGroupRequestSize);
    w.Reference(8, q.Message_Group_Unique);
    w.Text(18, 51, q.Message_Description);
    w.Text(69, 6, q.Message_Category);
    w.Text(75, 6, q.Message_Type);
    w.Int32(84, q.Message_Timeout);
    w.Int32(88, q.Display_Seq);
    w.Text(92, 101, q.Display_Name);
    w.Text(193, 2, q.Display_Auto_Open);  // one character; its field ends at 194
    return w.Record();
}

bool DecodeMessageGroupItemRequest(std::string_view record, TMessageGroupItemRequest& out)
{
    TRequestFieldReader r(record);
    TMessageGroupItemRequest q;
    q.InvokeId = r.InvokeId();
    q.Message_Group_Unique = r.Reference(8);
    // The group comes first and the item second, so a blank second reference still names the group
    // that receives the new item.
    q.Message_Item_Unique = r.Reference(18);
    q.Display_Seq = r.Int32(28);
    q.Message_Priority = r.Int32(32);
    q.Display_Name = r.Text(36, 101, 100);
    q.Default_Content = r.Text(137, 256, 255);
    q.Allow_FFT = r.Text(393, 1, 1);
    if (!r.Ok()) return false;
    out = std::move(q);
    return true;
}

std::string EncodeMessageGroupItemRequest(const TMessageGroupItemRequest& q)
{
    TRequestFieldWriter w(314, q.InvokeId, MessageGroupItemRequestSize);
    w.Reference(8, q.Message_Group_Unique);
    w.Reference(18, q.Message_Item_Unique);
    w.Int32(28, q.Display_Seq);
    w.Int32(32, q.Message_Priority);
    w.Text(36, 101, q.Display_Name);
    w.Text(137, 256, q.Default_Content);
    w.Text(393, 2, q.Allow_FFT);
    return w.Record();
}

}  // namespace common

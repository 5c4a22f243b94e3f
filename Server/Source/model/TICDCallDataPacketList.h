// TICDCallDataPacketList: the data packets attached to one call, labelled
// texts of two kinds (0: the server's own lookup and message texts, 1: data a
// client supplied). The list owns its items. Filled through SetPacket it holds
// at most one item per (Kind, Label); searches are linear from the first item
// and compare labels exactly (case-sensitive).
//
// No lock of its own: used under the routing lock or by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Server/Source/model/TOwnedList.h"

namespace server {

struct TICDCallDataPacketItem {
    TICDCallDataPacketItem(int32_t kind, std::string label, std::string data)
        : Kind(kind), Label(std::move(label)), Data(std::move(data)) {}

    int32_t Kind = 0;
    std::string Label;
    std::string Data;
};

// Labels the server itself attaches.
inline constexpr const char* PacketLabelContactID = "ECI_ContactID";
inline constexpr const char* PacketLabelFirstName = "ECI_FirstName";
inline constexpr const char* PacketLabelLastName = "ECI_LastName";
inline constexpr const char* PacketLabelCompany = "ECI_Company";
inline constexpr const char* PacketLabelXmlDisplay = "XML_Display";
inline constexpr const char* PacketLabelXmlMsgLine1 = "XML_MsgLine1";
inline constexpr const char* PacketLabelXmlMsgLine2 = "XML_MsgLine2";
inline constexpr const char* PacketLabelXmlMsgLine3 = "XML_MsgLine3";
inline constexpr const char* PacketLabelXmlMsgLine4 = "XML_MsgLine4";
inline constexpr const char* PacketLabelXmlItemUnique = "XML_ItemUnique";
inline constexpr const char* PacketLabelXmlPriority = "XML_Priority";
inline constexpr const char* PacketLabelXmlTimeout = "XML_Timeout";
inline constexpr const char* PacketLabelXmlClientData = "XML_ClientData";

class TICDCallDataPacketList : public TOwnedList<TICDCallDataPacketItem> {
public:
    // The first item with this kind and label, else nullptr.
    TICDCallDataPacketItem* FindPacket(int32_t kind, std::string_view label) const;
    // Replaces the data of the found item, or appends a new one; the item.
    TICDCallDataPacketItem* SetPacket(int32_t kind, std::string_view label, std::string_view data);
    // Frees every item.
    void ClearPackets() { Clear(); }

    // Sets each of this list's packets into the target (copies); this list
    // is unchanged.
    void CopyPacketsTo(TICDCallDataPacketList& target) const;
    // Moves each item into the target: a packet the target already has gives
    // it its data and is freed, any other is appended as it is. This list is
    // empty afterwards. Moving a list into itself changes nothing.
    void MovePackets(TICDCallDataPacketList& target);
    // Frees the first item of `list` with this kind and label; true when one
    // was removed.
    static bool RemovePacket(TICDCallDataPacketList& list, int32_t kind, std::string_view label);
    // Removes from `list` the packet matching each of this list's items; true
    // when at least one was removed.
    bool RemovePackets(TICDCallDataPacketList& list) const;
    // Sets each packet of the source into every target given (nullptr: none),
    // in argument order, then frees the source's items.
    static void DistributePackets(TICDCallDataPacketList& source, TICDCallDataPacketList* target1,
                                  TICDCallDataPacketList* target2 = nullptr,
                                  TICDCallDataPacketList* target3 = nullptr,
                                  TICDCallDataPacketList* target4 = nullptr);

private:
    int IndexOfPacket(int32_t kind, std::string_view label) const;
};

}  // namespace server

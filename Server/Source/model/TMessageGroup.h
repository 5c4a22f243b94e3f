// Message groups and their items, which consoles offer as ready-made
// messages. The configuration's MessageGroupList and MessageGroupItemList own
// them; a group's Items refers to its items (no lock of its own) and an item's
// Group points back. Freeing either side clears the other side's link, so
// neither keeps a pointer to a freed record.
#pragma once

#include <cstdint>

#include "Server/Source/model/TFixedText.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TMessageGroupItem;

// Message_Groups.
class TMessageGroup {
public:
    TMessageGroup() = default;
    TMessageGroup(const TMessageGroup&) = delete;
    TMessageGroup& operator=(const TMessageGroup&) = delete;
    ~TMessageGroup();

    TFixedText<9> Message_Group_Unique;  // key
    TFixedText<50> Message_Description;
    TFixedText<5> Message_Category;
    TFixedText<5> Message_Type;
    int32_t Message_Timeout = 0;
    int32_t Display_Seq = 0;
    TFixedText<100> Display_Name;
    TFixedText<1> Display_Auto_Open;
    TRankedList<TGenericObjectList<TMessageGroupItem>, TLockRank::RecordLinks> Items;  // keyed by Message_Item_Unique
};

// Message_Group_Items.
class TMessageGroupItem {
public:
    TMessageGroupItem() = default;
    TMessageGroupItem(const TMessageGroupItem&) = delete;
    TMessageGroupItem& operator=(const TMessageGroupItem&) = delete;
    ~TMessageGroupItem();

    TFixedText<9> Message_Group_Unique;
    TFixedText<9> Message_Item_Unique;  // key
    int32_t Display_Seq = 0;
    int32_t Message_Priority = 0;
    TFixedText<100> Display_Name;
    TFixedText<255> Default_Content;
    TFixedText<1> Allow_FFT;
    TMessageGroup* Group = nullptr;
};

}  // namespace server

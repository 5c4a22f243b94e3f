/*
 * Destructors that unlink message groups and their items from each other.
 */
#include "Server/Source/model/TMessageGroup.h"

#include "Server/Source/model/CommonModel.h"

namespace server {

TMessageGroup::~TMessageGroup()
{
    ClearBackLinks(Items, this, &TMessageGroupItem::Group);
}

TMessageGroupItem::~TMessageGroupItem()
{
    // Null when never linked, or when the group was freed first.
    if (Group != nullptr) DetachIfListed(Group->Items, Message_Item_Unique, this);
}

}  // namespace server

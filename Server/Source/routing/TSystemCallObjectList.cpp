/*
 * Looks up, links and frees the items, deleting one on removal only when the base list reports
 * that it was unlinked.
 */
#include "Server/Source/routing/TSystemCallObjectList.h"

#include "Server/Source/routing/TICDConnectionList.h"

namespace server {

bool TSystemCallObjectList::ContainsCall(const TICDCallItem* call) const
{
    for (TSystemCallObjectItem* i = First(); i; i = i->NextItem())
        if (i->Connection && i->Connection->Call == call) return true;
    return false;
}

void TSystemCallObjectList::AddItem(TSystemCallObjectItem* item)
{
    if (!item) return;
    item->List = this;
    // A refused item is freed at once, so the caller must not rely on its pointer afterwards.
    if (!AddNode(nullptr, item, AddAtTail)) delete item;
}

void TSystemCallObjectList::RemoveItem(TSystemCallObjectItem* item)
{
    if (item && RemoveNode(item)) delete item;
}

void TSystemCallObjectList::ClearItems()
{
    while (TSystemCallObjectItem* i = First()) RemoveItem(i);
}

}  // namespace server

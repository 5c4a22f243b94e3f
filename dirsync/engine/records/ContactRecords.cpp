/*
 * Fills and searches the keyed row lists of a contact. Each add method drops a null row, takes the
 * key from the row's own reference and hands ownership to the list. The find methods look for a
 * different column than the key, so they walk the rows and return the first match or null; the
 * list still owns what they return.
 */
#include "dirsync/engine/records/ContactRecords.h"

namespace dirsync {

void TICDContactItemsList::AddItem(std::unique_ptr<TICDContactItem> item)
{
    if (!item) return;
    // The key is read in a statement of its own because the row is moved away in the call below.
    const std::string key = item->Contact_Item_Ref.str();
    Add(key, std::move(item));
}

TICDContactItem* TICDContactItemsList::FindByPropertyRef(std::string_view ref) const
{
    return FindFirst([&](const TICDContactItem& i) { return i.Contact_Property_Ref == ref; });
}

void TICDContactNumberList::AddNumber(std::unique_ptr<TICDContactNumber> number)
{
    if (!number) return;
    const std::string key = number->Number_Unique_Ref.str();
    Add(key, std::move(number));
}

TICDContactNumber* TICDContactNumberList::FindByDeviceType(std::string_view type) const
{
    return FindFirst([&](const TICDContactNumber& n) { return n.Device_Type == type; });
}

void TICDContactInfoList::AddInfo(std::unique_ptr<TICDContactInfo> info)
{
    if (!info) return;
    const std::string key = info->Info_Unique_Ref.str();
    Add(key, std::move(info));
}

void TICDDirectoryGroupNumberList::AddGroupNumber(std::unique_ptr<TICDDirectoryGroupNumber> number)
{
    if (!number) return;
    const std::string key = number->Directory_Group_Number_Ref.str();
    Add(key, std::move(number));
}

TICDDirectoryGroupNumber* TICDDirectoryGroupNumberList::FindByDirectoryGroup(std::string_view ref) const
{
    return FindFirst([&](const TICDDirectoryGroupNumber& n) { return n.Directory_Group_Unique_Ref == ref; });
}

}  // namespace dirsync

/*
 * Holds the class table that ties each class identifier and name to its interfaces and object
 * maker, and answers lookups in it. The rows written out here come first, and other units append
 * theirs by constructing a TCoclassRows. Both paths end in a sort that moves the data-item rows to
 * the back, in the order of kDataItemCoclasses. The two FindCoclass functions scan the sorted
 * table and return a pointer into the shared vector, so rows have to be added before such pointers
 * are kept.
 */
#include "admin/framework/Coclasses.h"

#include "admin/framework/Properties.h"
#include "admin/framework/TArrayCollection.h"
#include "admin/framework/TCollectionBase.h"
#include "admin/framework/TEventLogger.h"
#include "admin/framework/TKeyCollection.h"
#include "admin/framework/TMultiKeyCollection.h"
#include "admin/framework/TCollectionItemBase.h"
#include "admin/framework/RegistryKeys.h"
#include "admin/framework/ServerItems.h"
#include "admin/framework/TEnvironmentSettingsMgr.h"
#include "admin/framework/TSystemInitializer.h"

#include <algorithm>
#include <cctype>

namespace admin {

namespace {
// Gives every creatable class the same plain function type, so that a row can store it in New. T
// needs a default constructor and TBaseAutoObject as a base; the return converts the pointer to
// that base. Nothing here keeps the new object, so it belongs to the caller.
template <class T>
TBaseAutoObject* NewObject()
{
    return new T();
}
}  // namespace

namespace {
// The vector is a local static, built on the first call. A static TCoclassRows in another unit can
// therefore add rows before this unit's own statics are initialized. The order here is still
// unsorted; readers go through CoclassTable.
std::vector<TCoclassInfo>& Table()
{
    // One row per coclass: name, class identifier, registry description,
    // interfaces (default first), and the new object for its factory.
    static std::vector<TCoclassInfo> table = {
        {"InterfaceQueueItem", CLSID_InterfaceQueueItem, "", {ICollectionItem::IID_, IBaseAutoObject::IID_},
         &NewObject<TInterfaceQueueItem>},
        {"ClientEventLogger", CLSID_ClientEventLogger, "", {IClientEventLogger::IID_, IBaseAutoObject::IID_},
         &NewObject<TEventLogger>},
        {"InterfaceQueue", CLSID_InterfaceQueue, "",
         {IOrderedCollection::IID_, ICollection::IID_, IBaseAutoObject::IID_, IEnumerator::IID_, ICustomSort::IID_},
         &NewObject<TInterfaceQueue>},
        {"ArrayCollection", CLSID_ArrayCollection, "",
         {IArrayCollection::IID_, ICollection::IID_, IBaseAutoObject::IID_, IEnumerator::IID_, ICustomSort::IID_},
         &NewObject<TArrayCollection>},
        {"ArrayCollectionItem", CLSID_ArrayCollectionItem, "",
         {IArrayCollectionItem::IID_, ICollectionItem::IID_, IBaseAutoObject::IID_}, &NewObject<TArrayCollectionItem>},
        {"UpgradeMgrsCollection", CLSID_UpgradeMgrsCollection, "",
         {IUpgradeMgrsCollection::IID_, ICollection::IID_, IBaseAutoObject::IID_, IEnumerator::IID_,
          IArrayCollection::IID_, IUpgradeMgrsCollectionEvent::IID_, ICustomSort::IID_},
         &NewObject<TUpgradeMgrsCollection>},
        {"KeyCollection", CLSID_KeyCollection, "",
         {IKeyCollection::IID_, ICollection::IID_, IBaseAutoObject::IID_, IEnumerator::IID_, ICustomSort::IID_},
         &NewObject<TKeyCollection>},
        {"KeyCollectionItem", CLSID_KeyCollectionItem, "",
         {IKeyCollectionItem::IID_, ICollectionItem::IID_, IBaseAutoObject::IID_}, &NewObject<TKeyCollectionItem>},
        {"MultiKeyCollection", CLSID_MultiKeyCollection, "",
         {IMultiKeyCollection::IID_, IKeyCollection::IID_, ICollection::IID_, IBaseAutoObject::IID_, IEnumerator::IID_,
          ICustomSort::IID_},
         &NewObject<TMultiKeyCollection>},
        {"TwoKeyCollection", CLSID_TwoKeyCollection, "",
         {ITwoKeyCollection::IID_, IMultiKeyCollection::IID_, IKeyCollection::IID_, ICollection::IID_,
          IBaseAutoObject::IID_, IEnumerator::IID_, ICustomSort::IID_},
         &NewObject<TTwoKeyCollection>},
        {"ThreeKeyCollection", CLSID_ThreeKeyCollection, "",
         {IThreeKeyCollection::IID_, IMultiKeyCollection::IID_, IKeyCollection::IID_, ICollection::IID_,
          IBaseAutoObject::IID_, IEnumerator::IID_, ICustomSort::IID_},
         &NewObject<TThreeKeyCollection>},
        {"StringProperty", CLSID_StringProperty, "", {IStringProperty::IID_, IProperty::IID_, IBaseAutoObject::IID_},
         &NewObject<TStringProperty>},
        {"IntegerProperty", CLSID_IntegerProperty, "",
         {IIntegerProperty::IID_, IProperty::IID_, IBaseAutoObject::IID_}, &NewObject<TIntegerProperty>},
        {"ICDClientTypeProperty", CLSID_ICDClientTypeProperty, "",
         {IICDClientTypeProperty::IID_, IProperty::IID_, IBaseAutoObject::IID_}, &NewObject<TICDClientTypeProperty>},
        {"UnsignedIntProperty", CLSID_UnsignedIntProperty, "",
         {IUnsignedIntProperty::IID_, IProperty::IID_, IBaseAutoObject::IID_}, &NewObject<TUnsignedIntProperty>},
        {"SystemInitializer", CLSID_SystemInitializer, "SystemInitializer Object",
         {ISystemInitializer::IID_, IBaseAutoObject::IID_, IClientEventLogger::IID_}, &NewObject<TSystemInitializer>},
        {"EnvironmentSettingsMgr", CLSID_EnvironmentSettingsMgr, "",
         {IEnvironmentSettingsMgr::IID_, IBaseAutoObject::IID_}, &NewObject<TEnvironmentSettingsMgr>},
        {"RegistryKey", CLSID_RegistryKey, "", {IRegistryKey::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
         &NewObject<TRegistryKey>},
        {"RegistryKeyRequest", CLSID_RegistryKeyRequest, "",
         {IRegistryKeyRequest::IID_, IRequest::IID_, IBaseAutoObject::IID_, IAsync::IID_, ICollection::IID_,
          IArrayCollection::IID_, IEnumerator::IID_, IInfoObject::IID_, IAPIError::IID_},
         &NewObject<TRegistryKeyRequest>},
        {"ServerControlData", CLSID_ServerControlData, "", {IServerControlData::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
         &NewObject<TServerControlData>},
        {"QuarnServerStatistics", CLSID_QuarnServerStatistics, "", {IQuarnServerStatistics::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
         &NewObject<TQuarnServerStatistics>},
        {"QuarnUlmetraStatistics", CLSID_QuarnUlmetraStatistics, "", {IQuarnUlmetraStatistics::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
         &NewObject<TQuarnUlmetraStatistics>},
        {"QuarnServerRegistrySettings", CLSID_QuarnServerRegistrySettings, "", {IQuarnServerRegistrySettings::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
         &NewObject<TQuarnServerRegistrySettings>},
        {"ServerProperty", CLSID_ServerProperty, "", {IServerProperty::IID_, IBaseAutoObject::IID_, IDataItem::IID_},
         &NewObject<TServerProperty>},
        // Described in the type library only: no factory, cannot be created.
        {"DataItem", CLSID_DataItem, "", {IDataItem::IID_, IBaseAutoObject::IID_}, nullptr},
    };
    return table;
}

// Keeps the data-item rows together, last, in the order of their table;
// every other row keeps its place.
void OrderDataItems(std::vector<TCoclassInfo>& table)
{
    // The sort has to be stable: all rows outside the data-item table compare equal at -1 and
    // would otherwise lose their order. For example, RegistryKey (24) is written before
    // ServerControlData (18) but ends up after it, while RegistryKeyRequest and DataItem, both -1,
    // move ahead of the two.
    std::stable_sort(table.begin(), table.end(), [](const TCoclassInfo& a, const TCoclassInfo& b) {
        return DataItemCoclassIndex(a.Name) < DataItemCoclassIndex(b.Name);
    });
}
}  // namespace

// The position doubles as the sort key in OrderDataItems, so changing the order of
// kDataItemCoclasses changes the order of the class table. The match is case-sensitive, unlike
// FindCoclass by name: "registrykey" gives -1 here.
int32_t DataItemCoclassIndex(const std::string& name)
{
    for (int32_t i = 0; i < kDataItemCoclassCount; ++i)
        if (name == kDataItemCoclasses[i].Name) return i;
    // Being below every real index, -1 sorts the other classes to the front.
    return -1;
}

const std::vector<TCoclassInfo>& CoclassTable()
{
    // The initializer runs once, on the first call, and the language makes concurrent first
    // callers wait for it. It puts the built-in rows in order even when no TCoclassRows was ever
    // constructed.
    static const bool ordered = [] {
        OrderDataItems(Table());
        return true;
    }();
    (void)ordered;
    return Table();
}

// Appends without checking for duplicates; lookups return the first match in table order. Growing
// and sorting the vector invalidates row pointers and iterators obtained earlier. The names and
// descriptions are stored as bare pointers, so their text must live as long as the table.
TCoclassRows::TCoclassRows(std::vector<TCoclassInfo> rows)
{
    for (TCoclassInfo& row : rows) Table().push_back(std::move(row));
    // Sorting again here keeps the order right even if CoclassTable has already done its one-time
    // sort.
    OrderDataItems(Table());
}

// Returns null for an unknown identifier. A row that is found may still have a null New, as
// DataItem does, so check it before calling.
const TCoclassInfo* FindCoclass(const com::CLSID& clsid)
{
    for (const TCoclassInfo& row : CoclassTable())
        if (row.Clsid == clsid) return &row;
    return nullptr;
}

// Ignores case, so "registrykey" finds RegistryKey; an unknown name gives null.
const TCoclassInfo* FindCoclass(const std::string& name)
{
    for (const TCoclassInfo& row : CoclassTable()) {
        const std::string n = row.Name;
        // The lengths are compared first because this form of std::equal takes no end for the
        // second range and would read past a shorter name.
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                // tolower is undefined for negative values other than EOF, which a signed char can
                // hold, hence the casts to unsigned char.
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return &row;
    }
    return nullptr;
}

}  // namespace admin

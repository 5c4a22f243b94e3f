/*
 * Implements the configuration response collections, which share one base class and differ in a
 * constant row each. A row names the kinds of source record its class takes, the factory for its
 * items, and whether it is indexed, key managed, decodes passwords or passes some records to a
 * list inside its current item. The methods of TConfigResponseBase look at that row and either do
 * the work or fall back on TResponseBase. Exceptions are logged with a step number and become
 * return codes, so callers have to read RetVal. At the end, the same macro list that made the
 * dispatch glue registers the classes with their interfaces and factories.
 */
#include "admin/configpath/ConfigResponses.h"

#include "common/protocol/Security.h"

#include <stdexcept>
#include <strings.h>

// Expanded once for each entry of the list; only Name is used here, and the other arguments are
// there because the list passes four.
#define IZ_CONFIG_RESPONSE_GLUE(Name, ItemItf, ItfGuid, ClsGuid) \
    IZ_DISPATCH_GLUE(I##Name##Response, IDispatch, IZ_TABLE_I##Name##Response)
IZ_CONFIG_RESPONSES(IZ_CONFIG_RESPONSE_GLUE)
#undef IZ_CONFIG_RESPONSE_GLUE

namespace admin {

namespace {

constexpr const char* kModule = "IZZARDE";
// Used by the overriding methods themselves. The second number marks their helpers, ProcessInner
// and CurrentItemAs, so a log entry tells the two levels apart.
constexpr int32_t kErrOwn = 10200;
constexpr int32_t kErrOwnSecond = 10210;

// Gives every item class a factory of the same signature, so a row can hold it as a plain function
// pointer.
template <class Creator>
com::ComPtr<IUnknown> NewItemOf()
{
    return Creator::Create().template As<IUnknown>();
}

// Finds the list inside a queue item that takes its overflow records. It throws instead of
// returning null, so ProcessInner can use the result without a test.
com::ComPtr<IInfoObject> QueueOverflows(IUnknown* item)
{
    auto queue = com::ComPtr<IUnknown>(item).As<IQueueConfigurationItems>();
    if (!queue) throw com::EIntfCastError("Interface not supported");
    com::ComPtr<IInfoObject> list;
    queue->Get_QueueOverflowDetailsItems(list.Put());
    if (!list) throw std::runtime_error("The queue item has no overflow list");
    return list;
}

// The counterpart of QueueOverflows for a break item and its list.
com::ComPtr<IInfoObject> BreakItems(IUnknown* item)
{
    auto header = com::ComPtr<IUnknown>(item).As<IBHBreaksConfigurationItems>();
    if (!header) throw com::EIntfCastError("Interface not supported");
    com::ComPtr<IInfoObject> list;
    header->Get_BHBreakItemItems(list.Put());
    if (!list) throw std::runtime_error("The break item has no list of break items");
    return list;
}

// Builds the common row: one source kind, no inner list. The indexed argument sets two flags at
// once, the index interface and the class's own key check; rows that need something else change
// the result afterwards.
TResponseRow Plain(const char* name, DataSourceTypes kind, com::ComPtr<IUnknown> (*newItem)(), bool indexed)
{
    TResponseRow row;
    row.ClassName = name;
    row.Kinds = {kind};
    row.MultiIndexed = indexed;
    row.OwnValidateIndexKey = indexed;
    row.NewItem = newItem;
    return row;
}

}  // namespace

using K = DataSourceTypes;

const TResponseRow kAgentDetailsResponseRow =
    Plain("TAgentDetailsResponse", K::AgentDetailsData, &NewItemOf<CoAgentDetails>, true);
// Takes four kinds of record instead of one; the assignment replaces the list made by Plain, so
// the first kind is repeated in it. This is the only row that turns on KeyManaged.
const TResponseRow kHuntDeviceDetailsResponseRow = [] {
    TResponseRow row = Plain("THuntDeviceDetailsResponse", K::HuntDeviceDetailsData,
                             &NewItemOf<CoHuntDeviceDetails>, true);
    row.Kinds = {K::HuntDeviceDetailsData, K::ZelkDevLinesPropData, K::ZelkDevLinesPropNativeDataItem,
                 K::HuntDeviceDetailsNativeDataItem};
    row.KeyManaged = true;
    return row;
}();
const TResponseRow kExtSourceDetailsResponseRow =
    Plain("TExtSourceDetailsResponse", K::ExtSourceDetailsData, &NewItemOf<CoExtSourceDetails>, true);
const TResponseRow kExtSourcePropResponseRow = [] {
    TResponseRow row = Plain("TExtSourcePropResponse", K::ExtSourcePropData, &NewItemOf<CoExtSourceProp>, true);
    // Stays multi-indexed, but leaves the key check to the base class.
    row.OwnValidateIndexKey = false;
    row.DecodesPasswords = true;
    return row;
}();
const TResponseRow kExtSourceMappingResponseRow =
    Plain("TExtSourceMappingResponse", K::ExtSourceMappingData, &NewItemOf<CoExtSourceMapping>, true);
const TResponseRow kExtSourceRuleHeaderResponseRow =
    Plain("TExtSourceRuleHeaderResponse", K::ExtSourceRuleHeaderData, &NewItemOf<CoExtSourceRuleHeader>, true);
const TResponseRow kExtSourceRuleGroupResponseRow =
    Plain("TExtSourceRuleGroupResponse", K::ExtSourceRuleGroupData, &NewItemOf<CoExtSourceRuleGroup>, true);
const TResponseRow kDefaultDetailsResponseRow =
    Plain("TDefaultDetailsResponse", K::DefaultDetailsData, &NewItemOf<CoDefaultDetails>, false);
const TResponseRow kQueueDetailsResponseRow =
    Plain("TQueueDetailsResponse", K::QueueDetailsData, &NewItemOf<CoQueueDetails>, false);
const TResponseRow kFilterItemDetailsResponseRow =
    Plain("TFilterItemDetailsResponse", K::FilterItemDetailsData, &NewItemOf<CoFilterItemDetails>, false);
const TResponseRow kEnvironmentPropertyResponseRow =
    Plain("TEnvironmentPropertyResponse", K::EnvironmentPropertyData, &NewItemOf<CoEnvironmentProperty>, true);
const TResponseRow kQueueOverflowDetailsResponseRow =
    Plain("TQueueOverflowDetailsResponse", K::QueueOverflowDetailsData, &NewItemOf<CoQueueOverflowDetails>, false);
// Takes the same kind of record as the queue details row but makes a larger item from it. Overflow
// records do not become items here: they go into the list of the current queue item.
const TResponseRow kQueueConfigurationItemsResponseRow = [] {
    TResponseRow row = Plain("TQueueConfigurationItemsResponse", K::QueueDetailsData,
                             &NewItemOf<CoQueueConfigurationItems>, false);
    row.InnerKind = K::QueueOverflowDetailsData;
    row.InnerList = &QueueOverflows;
    row.InnerRoutine = "ProcessQueueOverflowDetailsData";
    return row;
}();
const TResponseRow kBHBreakItemResponseRow =
    Plain("TBHBreakItemResponse", K::BHBreakItemData, &NewItemOf<CoBHBreakItem>, false);
// Same arrangement as for queues: a break record makes an item, and the break item records that
// follow go into that item's list.
const TResponseRow kBHBreaksConfigurationItemsResponseRow = [] {
    TResponseRow row = Plain("TBHBreaksConfigurationItemsResponse", K::BHBreakData,
                             &NewItemOf<CoBHBreaksConfigurationItems>, false);
    row.InnerKind = K::BHBreakItemData;
    row.InnerList = &BreakItems;
    row.InnerRoutine = "ProcessBHBreakItemData";
    return row;
}();
const TResponseRow kDirectoryGroupDetailsResponseRow =
    Plain("TDirectoryGroupDetailsResponse", K::DirectoryGroupDetailsData, &NewItemOf<CoDirectoryGroupDetails>, true);
const TResponseRow kReasonCodeDetailsResponseRow =
    Plain("TReasonCodeDetailsResponse", K::ReasonCodeDetailsData, &NewItemOf<CoReasonCodeDetails>, false);
const TResponseRow kDirectoryGroupAllocationResponseRow = Plain(
    "TDirectoryGroupAllocationResponse", K::DirectoryGroupAllocationData, &NewItemOf<CoDirectoryGroupAllocation>, true);
const TResponseRow kExtSourceRuleItemResponseRow =
    Plain("TExtSourceRuleItemResponse", K::ExtSourceRuleItemData, &NewItemOf<CoExtSourceRuleItem>, true);

// Call this only from inside a catch block: it logs std::current_exception(), which is empty
// anywhere else. The operation is logged as the class name, a dot and the given name.
void TConfigResponseBase::RecordTagged(int32_t errorNumber, int32_t step, const char* operation)
{
    GlobalLogObjectException(errorNumber, step, kModule, std::current_exception(),
                             std::string(ClassName()) + "." + operation, ClassName());
}

// The base class runs first, so that the values set after it are the ones that stay. An exception
// is logged and goes no further.
void TConfigResponseBase::Initialize()
{
    try {
        TResponseBase::Initialize();
        ModuleID = kModule;
        ResponseType = ResponseTypes::DBConfigResponse;
        ResponseSubType = ResponseSubTypes::UnknownResponseSubType;
        MultiIndexed = Row().MultiIndexed;
    } catch (...) {
        RecordTagged(kErrInitialize, 101, "Initialize");
    }
}

// The class can offer more interfaces than a given row allows, so the ones not allowed are hidden
// here. The conditions must match those in InterfacesOf, or the registered list and the object's
// answers would differ.
void* TConfigResponseBase::GetInterface(const com::IID& iid)
{
    if (iid == IMultiIndexInfoObject::IID_ && !Row().MultiIndexed) return nullptr;
    if ((iid == IKeyManagerProvider::IID_ || iid == IMultiKeyInfoObject::IID_) && !Row().KeyManaged) return nullptr;
    return TResponseBase::GetInterface(iid);
}

// Makes an empty item from the row's factory. Both out pointers may be null, and the HRESULT is
// S_OK even on failure; the result is in RetVal.
HRESULT TConfigResponseBase::CreateInfoItem(IUnknown** Item, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    // Cleared before anything can throw, so a caller never finds an old pointer after a failure.
    if (Item) *Item = nullptr;
    try {
        auto item = Row().NewItem();
        if (item) {
            // Detach gives the reference to the caller, who has to release it. Without an Item
            // pointer, the new object is simply released on return.
            if (Item) *Item = item.Detach();
            rc = SUCCESS;
        }
    } catch (...) {
        RecordTagged(kErrOwn, 101, "CreateInfoItem");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Besides comparing the kind with the row's list, this resets UpdateCurrent, so it affects how the
// record is taken in and is not a pure query.
HRESULT TConfigResponseBase::VerifySourceType(DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    UpdateCurrent = false;  // every record taken becomes an item of its own
    for (DataSourceTypes kind : Row().Kinds)
        if (kind == SourceType) rc = SUCCESS;
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Tries the key on a fresh item: a key is valid when the item can deliver a property of that name.
// The value is ignored and only the return code counts, so no item of the collection is touched.
HRESULT TConfigResponseBase::ValidateIndexKey(const BSTR& IndexKey, ReturnCodes* RetVal)
{
    if (!Row().OwnValidateIndexKey) return TResponseBase::ValidateIndexKey(IndexKey, RetVal);
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        auto fresh = Row().NewItem();
        // The step is raised before each risky call, so the log shows how far the method came: 101
        // making the item, 110 asking for its interface, 120 reading the property.
        step = 110;
        auto item = fresh.As<IDataItem>();
        if (!item) throw com::EIntfCastError("Interface not supported");
        step = 120;
        BSTR value;
        item->GetItemPropStrVal(IndexKey, &value, &rc);
    } catch (...) {
        RecordTagged(kErrOwn, step, "ValidateIndexKey");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TConfigResponseBase::ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    // The null test comes first, so a row without an inner list takes the base path whatever its
    // InnerKind holds.
    if (Row().InnerList == nullptr || SourceType != Row().InnerKind)
        return TResponseBase::ProcessNewInfo(Source, SourceType, RetVal);
    ReturnCodes rc = FAILURE;
    try {
        rc = ProcessInner(Source);
    } catch (...) {
        RecordTagged(kErrOwn, 101, "ProcessNewInfo");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Passes the record on to the list inside the current item. It has its own catch, which logs the
// row's routine name and the step, and it returns EXCEPTION_ERROR instead of throwing, so the
// caller does not log the same error again.
ReturnCodes TConfigResponseBase::ProcessInner(uint32_t Source)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        com::ComPtr<IDataItem> current;
        Get_InfoItem(current.Put());
        // An inner record belongs to the item made before it. An overflow record that arrives
        // ahead of any queue record therefore ends here as an error.
        if (!current) throw std::runtime_error("No current item for the record");
        step = 110;
        auto list = Row().InnerList(current.Get());
        step = 120;
        // The list's own return code becomes the result.
        list->ProcessNewInfo(Source, Row().InnerKind, &rc);
    } catch (...) {
        RecordTagged(kErrOwnSecond, step, Row().InnerRoutine);
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

// Decodes a password inside the source record itself. Nothing marks a record as decoded, so it
// must pass through here only once.
HRESULT TConfigResponseBase::ProcessPasswords(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    if (!Row().DecodesPasswords) return TResponseBase::ProcessPasswords(Source, SourceType, RetVal);
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        if (SourceType == DataSourceTypes::ExtSourcePropData) {
            using Traits = items::TRecordTraits<common::TItemRecord>;
            auto record = TNativeRecord<common::TItemRecord>::Resolve(Source);
            // A source that gives no record, or one of another type, is left as it is and still
            // counts as success.
            if (record && Traits::TypeOf(record->Value) == TExtSourceProp::kRecordType) {
                step = 110;
                const int name = Traits::Index(TExtSourceProp::kRecordType, "Property_Name");
                const int data = Traits::Index(TExtSourceProp::kRecordType, "Property_Data");
                const std::string propertyName = Traits::GetText(record->Value, name);
                // The comparison ignores case, so "Password" matches too. Other properties keep
                // their data unchanged.
                if (strcasecmp(propertyName.c_str(), "PASSWORD") == 0 ||
                    strcasecmp(propertyName.c_str(), "PASSTHROUGH_PASSWORD") == 0) {
                    step = 120;
                    // Writes the plain text over the encoded text in the same field, so whoever
                    // reads the record afterwards gets the decoded value.
                    Traits::SetText(record->Value, data,
                                    common::DecodeText(Traits::GetText(record->Value, data),
                                                       common::kPasswordScrambleKey));
                }
            }
        }
        rc = SUCCESS;
    } catch (...) {
        RecordTagged(kErrOwn, step, "ProcessPasswords");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Fetches the current item under another interface. Value must not be null; it receives null when
// there is no current item, and otherwise a reference the caller has to release.
void TConfigResponseBase::CurrentItemAs(const com::IID& iid, void** Value, const char* routine)
{
    *Value = nullptr;
    try {
        com::ComPtr<IDataItem> current;
        Get_InfoItem(current.Put());
        if (current) current->QueryInterface(iid, Value);
    } catch (...) {
        // Logged under the name the caller passes in, so the entry names the accessor and not this
        // helper.
        RecordTagged(kErrOwnSecond, 101, routine);
    }
}

namespace {

// Wraps the constructor in a function whose address can stand in a table; the new object belongs
// to whoever calls it.
template <class T>
TBaseAutoObject* NewResponse()
{
    return new T();
}

// Lists what a class is registered with: its own interface first, seven common ones, then those
// its row allows. An unindexed class has 8, an indexed one 9, and the hunt device class, which is
// also key managed, 11.
std::vector<com::IID> InterfacesOf(const com::IID& own, const TResponseRow& row)
{
    std::vector<com::IID> ids = {own,
                                 IResponse::IID_,
                                 IBaseAutoObject::IID_,
                                 ICollection::IID_,
                                 IArrayCollection::IID_,
                                 IEnumerator::IID_,
                                 IInfoObject::IID_,
                                 IAPIError::IID_};
    if (row.MultiIndexed) ids.push_back(IMultiIndexInfoObject::IID_);
    if (row.KeyManaged) {
        ids.push_back(IKeyManagerProvider::IID_);
        ids.push_back(IMultiKeyInfoObject::IID_);
    }
    return ids;
}

// Builds every name from one word: AgentDetails gives "AgentDetailsResponse",
// CLSID_AgentDetailsResponse, kAgentDetailsResponseRow and TAgentDetailsResponse. An entry in the
// list without a matching row constant does not compile.
#define IZ_CONFIG_RESPONSE_ROW(Name, ItemItf, ItfGuid, ClsGuid)                                           \
    {#Name "Response", CLSID_##Name##Response, "",                                                       \
     InterfacesOf(I##Name##Response::IID_, k##Name##ResponseRow), &NewResponse<T##Name##Response>},
// Has to stay below the row constants. Objects in one source file are initialised in the order
// they are defined, and InterfacesOf reads the rows while this table is being built.
const TCoclassRows configResponsesRows({IZ_CONFIG_RESPONSES(IZ_CONFIG_RESPONSE_ROW)});
#undef IZ_CONFIG_RESPONSE_ROW

}  // namespace

}  // namespace admin

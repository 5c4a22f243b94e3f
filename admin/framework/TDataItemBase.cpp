/*
 * Gives data items their shared behaviour: copying by record kind, comparing on one named property
 * and reading key values. Comparing and key reading both come down to the virtual
 * GetItemPropStrVal, so a class that overrides it gets both working. CopyFrom and CopyTo pick a
 * virtual hook from the kind they are given. The compare settings are fields that Initialize
 * clears and CompareTo reads on each call. Methods with a try block of their own return S_OK even
 * when they fail, so callers have to look at RetVal for the outcome.
 */
#include "admin/framework/TDataItemBase.h"

#include "admin/framework/Coclasses.h"
#include "common/locale/LocaleCompare.h"

namespace admin {

namespace {
std::string Text(int32_t v) { return std::to_string(v); }

// The text of another object's ToStr, empty when it has none.
std::string ObjectText(IUnknown* obj)
{
    auto base = com::ComPtr<IUnknown>(obj).As<IBaseAutoObject>();
    BSTR s;
    if (base) base->ToStr(&s);
    return s;
}
}  // namespace

void TDataItemBase::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        UsesGlobalEventLogger = true;
        UsesGlobalEnvSettings = true;
        ModuleID = "D";
        ProcessSettingName = "Data Objects Process";
        LevelSettingName = "Data Objects Level";
        CompareProperty.clear();
        DefaultCompareProperty.clear();
        CompareCaseSensitive = false;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), "TDataItemBase.Initialize",
                                 ClassName());
    }
}

// IObjectComparer is a base of IPropertyComparer and not one of the interfaces listed for the
// class template, so it is answered here by an upcast through IPropertyComparer. Other ids go to
// the inherited lookup.
void* TDataItemBase::GetInterface(const com::IID& iid)
{
    // A data item is its own object comparer, so CompareObjects on an item
    // gives the item's CompareTo.
    if (iid == IObjectComparer::IID_) return static_cast<IObjectComparer*>(static_cast<IPropertyComparer*>(this));
    return TAutoObjectImpl::GetInterface(iid);
}

// ------------------------------------------------------------ copies

HRESULT TDataItemBase::CopyFrom(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // A zero Source is logged but not refused here. It still goes to the hook of its kind, and
        // that hook decides the answer.
        if (Source == 0) {
            step = 110;
            Log(LogLevels::CriticalLog, step, "TDataItemBase.CopyFrom",
                "Source not assigned. Source: 0, Self.ToStr: " + ToStr() +
                    ", SourceType: " + Text(static_cast<int32_t>(SourceType)));
        }
        step = 120;
        switch (SourceType) {
// Turns each row of the hook table into one case. The row for QueueDetailsData, for instance,
// becomes a case that sets rc to CopyFromQueueDetailsData(Source). The same table declares the
// hooks and defines their base bodies, so a new row brings all three, and two rows with the same
// kind would not compile.
#define IZ_DISPATCH_COPY_HOOK(Hook, Kind) \
    case DataSourceTypes::Kind:           \
        rc = Hook(Source);                \
        break;
            IZ_DATA_ITEM_COPY_HOOKS(IZ_DISPATCH_COPY_HOOK)
#undef IZ_DISPATCH_COPY_HOOK
        default:
            rc = FAILURE;  // no copy-in for lists, devices and unknown kinds
        }
    } catch (...) {
        RecordException(10200, step, "TDataItemBase.CopyFrom");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TDataItemBase::CopyTo(uint32_t Destination, DataSourceTypes DestinationType, ReturnCodes* RetVal)
{
    // FAILURE stands unless one of the two kinds below matches, so an unknown DestinationType is
    // answered without a log line.
    ReturnCodes rc = FAILURE;
    try {
        if (DestinationType == DataSourceTypes::QuarnServerRegSettingsData)
            rc = CopyToQuarnServerRegSettingsData(Destination);
        else if (DestinationType == DataSourceTypes::ZelkDeviceData)
            rc = CopyToZelkDeviceData(Destination);
    } catch (...) {
        RecordException(10210, 101, "TDataItemBase.CopyTo");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Both sides of the comparison are constants, so the answer of each generated body is fixed by its
// row in the table and does not depend on the handle passed in.
#define IZ_DEFINE_COPY_HOOK(Hook, Kind)                                                                     \
    ReturnCodes TDataItemBase::Hook(uint32_t)                                                               \
    {                                                                                                       \
        return DataSourceTypes::Kind == DataSourceTypes::HuntDeviceDetailsNativeDataItem ? NOT_IMPLEMENTED \
                                                                                          : FAILURE;        \
    }
IZ_DATA_ITEM_COPY_HOOKS(IZ_DEFINE_COPY_HOOK)
#undef IZ_DEFINE_COPY_HOOK

ReturnCodes TDataItemBase::CopyToQuarnServerRegSettingsData(uint32_t) { return FAILURE; }
ReturnCodes TDataItemBase::CopyToZelkDeviceData(uint32_t) { return FAILURE; }

// ------------------------------------------------------------ IDataItem defaults

HRESULT TDataItemBase::Get_APIObject(uint32_t* Value)
{
    // Zero says there is no native record, the same value that CopyFrom logs as an unassigned
    // source.
    if (Value) *Value = 0;
    return com::S_OK;
}

// As long as a class does not override this, CompareTo on a named property ends in COMPARE_ERROR,
// and VerifyKey and GetKeyValue hand on NOT_IMPLEMENTED.
HRESULT TDataItemBase::GetItemPropStrVal(const BSTR&, BSTR* PropValue, ReturnCodes* RetVal)
{
    if (PropValue) PropValue->clear();
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

// This overload takes a record handle and its kind. The one further down takes an object and
// serves the comparer interfaces; the two are told apart only by their parameters.
HRESULT TDataItemBase::CompareTo(uint32_t, DataSourceTypes, VARIANT_BOOL, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TDataItemBase::CreateNewInstance(DataSourceTypes, uint32_t* Instance, ReturnCodes* RetVal)
{
    if (Instance) *Instance = 0;
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

// ------------------------------------------------------------ comparer

HRESULT TDataItemBase::CompareTo(IUnknown* Obj, CompareRelation* Relation, ReturnCodes* RetVal)
{
    // The relation stays NotEquals until both texts have been read. A caller therefore has to
    // check RetVal before trusting it, since a failed comparison also reports NotEquals.
    CompareRelation relation = CompareRelation::NotEqualsRelation;
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    const char* routine = "TDataItemBase.CompareTo";
    try {
        if (!Obj) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, routine, "Obj not assigned.");
        } else {
            step = 110;
            // CompareProperty wins when it is set, and DefaultCompareProperty is the fallback.
            // With both empty there is nothing to compare on, and the answer is INVALID_PARAMS.
            std::string propToUse = CompareProperty;
            bool go = true;
            if (propToUse.empty()) {
                if (DefaultCompareProperty.empty()) {
                    rc = INVALID_PARAMS;
                    Log(LogLevels::CriticalLog, step, routine,
                        "Compare properties not set. CompareProperty: " + CompareProperty +
                            ", DefaultCompareProperty: " + DefaultCompareProperty + ", PropToUse: " + propToUse +
                            ", Result: " + Text(rc));
                    go = false;
                } else {
                    propToUse = DefaultCompareProperty;
                    Log(LogLevels::CriticalLog, step, routine,
                        "CompareProperty not set. Using default. CompareProperty: " + CompareProperty +
                            ", DefaultCompareProperty: " + DefaultCompareProperty + ", PropToUse: " + propToUse);
                }
            }
            if (go) {
                step = 120;
                BSTR own, other;
                ReturnCodes r = FAILURE;
                // The item's own value is read first, so when neither object knows the property
                // the log names this one and Obj is not asked.
                GetItemPropStrVal(propToUse, &own, &r);
                if (r != SUCCESS) {
                    rc = COMPARE_ERROR;
                    Log(LogLevels::CriticalLog, step, routine,
                        "Own property not found. PropToUse: " + propToUse + ", Result: " + Text(r));
                } else {
                    step = 130;
                    auto item = com::ComPtr<IUnknown>(Obj).As<IDataItem>();
                    if (!item) throw com::EIntfCastError("Interface not supported");
                    // Reset so that the SUCCESS left by the first read cannot pass for an answer
                    // from Obj.
                    r = FAILURE;
                    item->GetItemPropStrVal(propToUse, &other, &r);
                    if (r != SUCCESS) {
                        rc = COMPARE_ERROR;
                        Log(LogLevels::CriticalLog, step, routine,
                            "Obj property not found. PropToUse: " + propToUse + ", Obj string: " + ObjectText(Obj) +
                                ", Result: " + Text(r));
                    } else {
                        step = 140;
                        // The values are compared as text, not as numbers: an own value of "10"
                        // against "9" gives LessThanRelation, because "1" sorts before "9". The
                        // relation is that of this item to Obj, so swapping the two turns it
                        // round.
                        const int c = CompareCaseSensitive ? common::AnsiCompareStr(own, other)
                                                           : common::AnsiCompareText(own, other);
                        relation = c < 0   ? CompareRelation::LessThanRelation
                                   : c > 0 ? CompareRelation::GreaterThanRelation
                                           : CompareRelation::EqualsRelation;
                        rc = SUCCESS;
                    }
                }
            }
        }
    } catch (...) {
        RecordException(10250, step, routine);
        relation = CompareRelation::NotEqualsRelation;
        rc = EXCEPTION_ERROR;
    }
    if (Relation) *Relation = relation;
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// The work is done by Obj1's own comparer, so the compare property and case setting that count are
// those of Obj1 and not those of the object this is called on.
HRESULT TDataItemBase::CompareObjects(IUnknown* Obj1, IUnknown* Obj2, CompareRelation* Relation, ReturnCodes* RetVal)
{
    CompareRelation relation = CompareRelation::NotEqualsRelation;
    ReturnCodes rc = FAILURE;
    try {
        if (!Obj1) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, 101, "TDataItemBase.CompareObjects", "Obj1 not assigned.");
        } else {
            auto comparer = com::ComPtr<IUnknown>(Obj1).As<IObjectComparer>();
            if (!comparer) throw com::EIntfCastError("Interface not supported");
            const HRESULT hr = comparer->CompareTo(Obj2, &relation, &rc);
            // A failed HRESULT means relation and rc may not have been filled in. Throwing sends
            // it through the catch below, which sets both to fixed values.
            if (com::Failed(hr)) throw com::EOleException(hr, "CompareTo failed");
        }
    } catch (...) {
        RecordException(10300, 110, "TDataItemBase.CompareObjects");
        relation = CompareRelation::NotEqualsRelation;
        rc = EXCEPTION_ERROR;
    }
    if (Relation) *Relation = relation;
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TDataItemBase::Get_CompareCaseSensitive(VARIANT_BOOL* Value)
{
    if (Value) *Value = com::ToVariantBool(CompareCaseSensitive);
    return com::S_OK;
}

HRESULT TDataItemBase::Set_CompareCaseSensitive(VARIANT_BOOL Value)
{
    CompareCaseSensitive = Value != 0;
    return com::S_OK;
}

HRESULT TDataItemBase::Get_CompareProperty(BSTR* Value)
{
    if (Value) *Value = CompareProperty;
    return com::S_OK;
}

HRESULT TDataItemBase::Set_CompareProperty(const BSTR& Value)
{
    // An empty Value makes CompareTo fall back to DefaultCompareProperty again.
    CompareProperty = Value;
    return com::S_OK;
}

HRESULT TDataItemBase::Get_DefaultCompareProperty(BSTR* Value)
{
    if (Value) *Value = DefaultCompareProperty;
    return com::S_OK;
}

// ------------------------------------------------------------ key manager

HRESULT TDataItemBase::GetAllKeys(IKeyCollection** Keys, ReturnCodes* RetVal)
{
    if (Keys) *Keys = nullptr;
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

// A key counts as verified when its property can be read. The value itself is dropped, and an
// empty one still passes.
HRESULT TDataItemBase::VerifyKey(const BSTR& Key, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        BSTR value;
        ReturnCodes rc = FAILURE;
        GetItemPropStrVal(Key, &value, &rc);
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TDataItemBase::VerifyKeys(IKeyCollection* Keys, ReturnCodes* RetVal)
{
    // With verify-only set, GetKeysValues builds no collection, so null can be passed for the
    // values.
    return com::SafeCall(ClassName(), [&] { GetKeysValues(Keys, nullptr, com::ToVariantBool(true), RetVal); });
}

HRESULT TDataItemBase::GetKeyValue(const BSTR& Key, BSTR* Value, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] { GetItemPropStrVal(Key, Value, RetVal); });
}

HRESULT TDataItemBase::Get_KeyValue(const BSTR& Key, BSTR* Value)
{
    return com::SafeCall(ClassName(), [&] {
        BSTR v;
        ReturnCodes rc = FAILURE;
        GetItemPropStrVal(Key, &v, &rc);
        // There is no result code to return here, so a failed read gives empty text. Callers that
        // must tell that from a property that is really empty should use GetKeyValue.
        if (Value) *Value = rc == SUCCESS ? v : BSTR();
    });
}

// Reads the keys in order and stops at the first that fails, answering with that key's code. With
// three keys of which the second fails, Values holds one entry and the third key is not read. An
// empty key list is a SUCCESS.
HRESULT TDataItemBase::GetKeysValues(IKeyCollection* Keys, IKeyCollection** Values, VARIANT_BOOL VerifyOnly,
                                     ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    const char* routine = "TDataItemBase.GetKeysValues";
    if (Values) *Values = nullptr;
    try {
        com::ComPtr<IKeyCollection> values;
        if (!Keys) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, routine, "Keys object not assigned. Result: " + Text(rc));
        } else {
            bool failed = false;
            if (!VerifyOnly) {
                step = 110;
                GetCollection("KeysValues", values.Put(), &rc);
                // The caller gets its own reference to the same collection that the loop fills
                // afterwards, so the values added later show up there too. In verify-only mode the
                // pointer stays null.
                if (Values) *Values = com::ComPtr<IKeyCollection>(values).Detach();
            }
            step = 120;
            auto list = com::ComPtr<IUnknown>(Keys).As<ICollection>();
            if (!list) throw com::EIntfCastError("Interface not supported");
            int32_t count = 0;
            list->Get_Count(&count);
            for (int32_t i = 0; i < count && !failed; ++i) {
                step = 130;
                BSTR name, value;
                Keys->Get_Keys(i, &name);
                ReturnCodes r = FAILURE;
                GetKeyValue(name, &value, &r);
                if (r != SUCCESS) {
                    Log(LogLevels::ExtraLog, step, routine,
                        "Failed. Result: " + Text(r) + ", Counter: " + Text(i) + ", Key: " + name);
                    rc = r;
                    failed = true;
                } else if (!VerifyOnly && values) {
                    ReturnCodes added = FAILURE;
                    // The value text goes in as the entry's key, with no object behind it.
                    values->AddItem(value, nullptr, &added);
                }
            }
            if (!failed) rc = SUCCESS;
        }
    } catch (...) {
        RecordException(10350, step, routine);
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TDataItemBase::GetCollection(const BSTR& KeyName, IKeyCollection** CollectionObj, ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    if (CollectionObj) *CollectionObj = nullptr;
    try {
        auto made = CoKeyCollection::Create();
        step = 110;
        // Sorting is switched off so that the values keep the order in which GetKeysValues adds
        // them, which lets a caller match them to the keys by position.
        made->Set_Sorted(com::ToVariantBool(false));
        step = 120;
        auto base = made.As<IBaseAutoObject>();
        if (base) base->InitializeObject(&rc);
        step = 130;
        com::ComPtr<IStringProperty> key;
        made->Get_Key(key.Put());
        if (key) key->Set_PropertyValue(KeyName);
        // Detach passes the reference on to the caller. With no out pointer, the collection is
        // released when made goes out of scope.
        if (CollectionObj) *CollectionObj = made.Detach();
    } catch (...) {
        RecordException(10400, step, "TDataItemBase.GetCollection");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

}  // namespace admin

/*
 * Holds a growing set of data items behind one COM object and moves records in and out of it, one
 * at a time or as a whole native list. Single records enter through ProcessNewInfo, which picks or
 * adds an item, fills it and enters it in the optional indexes and key collection; the list
 * routines call it or walk the item cursor. The item collection exists only after
 * InitializeObject, so most routines check for it first. Exceptions are recorded with the last
 * step number reached and turned into a return code, while the HRESULT stays S_OK. TResponseBase
 * adds two type fields and refuses source types by default.
 */
#include "admin/framework/TInfoObjectBase.h"

#include "admin/framework/Coclasses.h"
#include "admin/framework/NativeRecords.h"

namespace admin {

namespace {
std::string Text(int32_t v) { return std::to_string(v); }

// A record's address as the copy lines show it, and its class.
std::string AddressOf(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }
// A null record gives an empty class name, so the log lines can be built for an entry without a
// record.
const char* RecordClass(const void* p) { return p ? "TNativeRecord" : ""; }
// True is written as -1, the numeric value of VARIANT_TRUE.
std::string AutoFlag(bool v) { return v ? "-1" : "0"; }
}  // namespace

// Runs `body` with `step` and `rc` in scope; an exception is recorded under
// `errorNumber` and `routine` and answers EXCEPTION_ERROR.
#define IZ_INFO_OP(errorNumber, routine, body)        \
    ReturnCodes rc = FAILURE;                         \
    int32_t step = 101;                               \
    try {                                             \
        body                                          \
    } catch (...) {                                   \
        RecordException(errorNumber, step, routine);  \
        rc = EXCEPTION_ERROR;                         \
    }                                                 \
    if (RetVal) *RetVal = rc;                         \
    return com::S_OK;

// Puts the fields into a known state but creates no items: InfoItems stays null until
// InitializeObject runs. MultiIndexed and UpdateCurrent are read there, so a derived class or
// caller has to set them after this call and before that one. An exception is logged and goes no
// further.
void TInfoObjectBase::Initialize()
{
    try {
        TBaseAutoObject::Initialize();
        UpdateCurrent = false;
        FinalizeSource = false;
        DefaultSourceType = DataSourceTypes::UnknownDataSourceType;
        InfoItems.Reset();
        MultiKeyObj.Reset();
        MultiIndexed = false;
        MultiIndexObj.Reset();
        ModuleID = "R";
        ProcessSettingName = "Request Response Process";
        LevelSettingName = "Request Response Level";
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(),
                                 "TInfoObjectBase.Initialize", ClassName());
    }
}

HRESULT TInfoObjectBase::InitializeObject(ReturnCodes* RetVal)
{
    // The body is a macro argument: a comma outside parentheses would split it, and a return
    // inside it would skip the write to RetVal. Both must be kept out of every body passed to
    // IZ_INFO_OP.
    IZ_INFO_OP(kErrInitializeObject, "TInfoObjectBase.InitializeObject", {
        UsesGlobalEventLogger = true;
        UsesGlobalEnvSettings = true;
        step = 110;
        auto items = CoArrayCollection::Create();
        if (items) {
            InfoItems = items.As<ICollection>();
            auto control = items.As<IBaseObjectControl>();
            // The collection is told its owner through the IInfoObject face of this object, the
            // same face AddItem gives to the single items.
            if (control) control->Set_Owner(static_cast<IInfoObject*>(this));
        }
        if (MultiIndexed) {
            step = 120;
            // Runs once InfoItems is in place and before the base class is initialised.
            rc = InitializeIndices();
        }
        step = 130;
        TBaseAutoObject::InitializeObject(&rc);
        if (UpdateCurrent) {
            // In this mode one item is made up front and Next moves the cursor onto it.
            // ProcessNewInfo then adds nothing and refills that item on each call, so it depends
            // on this having run.
            step = 140;
            AddInfoItems(1, &rc);
            Next(&rc);
        }
    })
}

// Creates Count items through the CreateInfoItem hook and appends them. With Count 0 or below the
// loop does not run and the answer stays FAILURE; with Count 3 the answer is that of the third
// item, since each round overwrites rc.
HRESULT TInfoObjectBase::AddInfoItems(int32_t Count, ReturnCodes* RetVal)
{
    IZ_INFO_OP(10230, "TInfoObjectBase.AddInfoItems", {
        for (int32_t i = 0; i < Count; ++i) {
            step = 110;
            com::ComPtr<IUnknown> item;
            CreateInfoItem(item.Put(), &rc);
            // If the hook hands out no item, AddItem is skipped and the hook's own code is left in
            // rc.
            if (item) {
                step = 120;
                // Goes through this class's AddItem rather than straight to InfoItems, so that the
                // new item also gets its owner.
                AddItem(item.Get(), &rc);
            }
        }
    })
}

// Gets from the cursor to the data in hops: the enumerator gives the collection entry, the entry
// gives its object, and the object is asked for IDataItem. No collection, no current entry or an
// empty entry all give an empty pointer, which callers must test. It has no try block; the callers
// supply one.
com::ComPtr<IDataItem> TInfoObjectBase::CurrentDataItem()
{
    if (!InfoItems) return {};
    com::ComPtr<ICollectionItem> current;
    InfoItems.As<IEnumerator>()->Get_CurrentItem(current.Put());
    if (!current) return {};
    com::ComPtr<IUnknown> item;
    current->Get_Item(item.Put());
    return item ? item.As<IDataItem>() : com::ComPtr<IDataItem>();
}

HRESULT TInfoObjectBase::Get_InfoItem(IDataItem** Value)
{
    if (Value) *Value = nullptr;
    try {
        // Detach passes the reference on to the caller, who has to release it. Without a current
        // item the caller gets null, and RetVal-style reporting is absent here.
        if (Value) *Value = CurrentDataItem().Detach();
    } catch (...) {
        RecordException(10210, 101, "TInfoObjectBase.Get_InfoItem");
    }
    return com::S_OK;
}

// Takes one record into the object. VerifySourceType decides first, and if it refuses, nothing is
// added and its code is the answer. Otherwise an item is chosen, filled from Source, and then
// entered in the indexes and the key collection.
HRESULT TInfoObjectBase::ProcessNewInfo(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    IZ_INFO_OP(10240, "TInfoObjectBase.ProcessNewInfo", {
        VerifySourceType(SourceType, &rc);
        if (rc == SUCCESS) {
            // Without UpdateCurrent each call gets a fresh item, so three calls give three items;
            // with it, the same current item is filled three times.
            if (!UpdateCurrent) {
                step = 110;
                AddInfoItems(1, &rc);
                // The new item is the last one: made current wherever the
                // cursor stood (also after a Reset or a finished walk).
                Last(&rc);
            }
            step = 120;
            // Runs before the item reads Source, so an override can still work on the record; an
            // exception thrown here prevents the copy.
            ProcessPasswords(Source, SourceType, &rc);
            step = 130;
            auto item = CurrentDataItem();
            // Caught by the surrounding macro, so the caller sees EXCEPTION_ERROR, recorded with
            // step 130.
            if (!item) throw std::runtime_error("No current info item");
            // The item is filled before the two registrations below, so the indexes and the key
            // collection receive it with its data in place.
            item->CopyFrom(Source, SourceType, &rc);
            // The -1 stands when MultiIndexed is off, so an object without indexes skips
            // AddItemToAll, as does one whose index count is 0.
            int32_t indexes = -1;
            if (MultiIndexed) Get_IndexCount(&indexes);
            if (indexes > 0) {
                step = 140;
                AddItemToAll(item.Get(), &rc);
            }
            if (MultiKeyObj) {
                step = 150;
                auto manager = item.As<IKeyManager>();
                MultiKeyObj->AddItem(manager.Get(), &rc);
            }
        }
    })
}

HRESULT TInfoObjectBase::Get_UpdateCurrent(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(UpdateCurrent);
    return com::S_OK;
}

HRESULT TInfoObjectBase::Set_UpdateCurrent(VARIANT_BOOL Value)
{
    // Any nonzero value counts as true, not just VARIANT_TRUE.
    UpdateCurrent = Value != 0;
    return com::S_OK;
}

// Default hook for ProcessNewInfo: it ignores both arguments and answers SUCCESS. A class whose
// records need work before the copy overrides it.
HRESULT TInfoObjectBase::ProcessPasswords(uint32_t, DataSourceTypes, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

HRESULT TInfoObjectBase::Get_InfoItemNativeObject(uint32_t* Value)
{
    // Zeroed first, so 0 is the answer when there is no current item or it has no IBaseAutoObject.
    if (Value) *Value = 0;
    try {
        auto item = CurrentDataItem();
        auto base = item ? item.As<IBaseAutoObject>() : com::ComPtr<IBaseAutoObject>();
        if (base && Value) base->Get_NativeObject(Value);
    } catch (...) {
        RecordException(10220, 101, "TInfoObjectBase.Get_InfoItemNativeObject");
    }
    return com::S_OK;
}

// Accepts a whole list only. A zero Source answers OBJECT_NOT_ASSIGNED, and a source type other
// than ListCollectionData does nothing and leaves FAILURE. Single records go through
// ProcessNewInfo instead.
HRESULT TInfoObjectBase::CopyFrom(uint32_t Source, DataSourceTypes SourceType, ReturnCodes* RetVal)
{
    IZ_INFO_OP(10200, "TInfoObjectBase.CopyFrom", {
        if (Source == 0) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, "TInfoObjectBase.CopyFrom",
                "Source not assigned. Source: 0, SourceType: " + Text(static_cast<int32_t>(SourceType)) +
                    ", Self.ToStr: " + ToStr() + ", Result: " + Text(rc));
        } else if (SourceType == DataSourceTypes::ListCollectionData) {
            step = 110;
            rc = CopyFromListCollectionData(Source);
        }
    })
}

HRESULT TInfoObjectBase::Get_FinalizeSource(VARIANT_BOOL* Value)
{
    *Value = com::ToVariantBool(FinalizeSource);
    return com::S_OK;
}

// Decides who ends up with a source list's records: when set, CopyFromListCollectionData releases
// them and empties the list, even if the copy failed.
HRESULT TInfoObjectBase::Set_FinalizeSource(VARIANT_BOOL Value)
{
    FinalizeSource = Value != 0;
    return com::S_OK;
}

HRESULT TInfoObjectBase::Get_DefaultSourceType(DataSourceTypes* Value)
{
    *Value = DefaultSourceType;
    return com::S_OK;
}

// This is the kind of the single records inside a list, not of the list itself. Both list routines
// use it for each record, and it starts as UnknownDataSourceType, so it is to be set before a list
// copy.
HRESULT TInfoObjectBase::Set_DefaultSourceType(DataSourceTypes Value)
{
    DefaultSourceType = Value;
    return com::S_OK;
}

// The counterpart of CopyFrom with the same rules: zero answers OBJECT_NOT_ASSIGNED, and a
// destination type other than ListCollectionData leaves FAILURE.
HRESULT TInfoObjectBase::CopyTo(uint32_t Destination, DataSourceTypes DestinationType, ReturnCodes* RetVal)
{
    IZ_INFO_OP(10250, "TInfoObjectBase.CopyTo", {
        if (Destination == 0) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, "TInfoObjectBase.CopyTo",
                "Destination not assigned. Destination: 0, DestinationType: " +
                    Text(static_cast<int32_t>(DestinationType)) + ", Self.ToStr: " + ToStr() +
                    ", Result: " + Text(rc));
        } else if (DestinationType == DataSourceTypes::ListCollectionData) {
            step = 110;
            rc = CopyToListCollectionData(Destination);
        }
    })
}

// Resolves the handle to a list and feeds its records to ProcessNewInfo in order, stopping at the
// first code other than SUCCESS. The two early returns come before the FinalizeSource block, so in
// those cases nothing is released.
ReturnCodes TInfoObjectBase::CopyFromListCollectionData(uint32_t Source)
{
    const char* routine = "TInfoObjectBase.CopyFromListCollectionData";
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    const std::string kind = Text(static_cast<int32_t>(DefaultSourceType));
    const std::string finalize = AutoFlag(FinalizeSource);
    auto list = TNativeRecordList::Resolve(Source);
    if (!list) {
        rc = OBJECT_NOT_ASSIGNED;
        Log(LogLevels::CriticalLog, step, routine,
            "Source not assigned. Source: " + std::to_string(Source) + ", SourceType: " +
                Text(static_cast<int32_t>(DataSourceTypes::ListCollectionData)) + ", Self.ToStr: " + ToStr() +
                ", Result: " + Text(rc));
        return rc;
    }
    // With UpdateCurrent on, ProcessNewInfo adds no items, so each record would overwrite the one
    // before it in the same item. The list is therefore refused as a whole.
    if (UpdateCurrent) {
        // The list stays the caller's.
        rc = VALIDATION_FAILURE;
        Log(LogLevels::CriticalLog, step, routine, "Invalid state. UpdateCurrent: 1, Result : " + Text(rc));
        return rc;
    }
    auto& entries = list->Value;
    // The count is taken once, so the log lines show the list's original size throughout.
    const std::string n = std::to_string(entries.size());
    try {
        // An empty list skips the loop and keeps NO_ITEMS, but still reaches the FinalizeSource
        // block.
        if (entries.empty()) {
            rc = NO_ITEMS;
            Log(LogLevels::CriticalLog, step, routine, "No items. SourceList.Count: 0, Result : " + Text(rc));
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            step = 110;
            const void* record = entries[i].Record.Get();
            const std::string what = "SourceList.Count: " + n + ", Counter: " + std::to_string(i) +
                                     ", SourceObj: " + AddressOf(record) + ", SourceObj.ClassName: " +
                                     RecordClass(record) + ", DefaultSourceType: " + kind +
                                     ", FinalizeSource: " + finalize;
            Log(LogLevels::ExtraLog, step, routine, "Copying source obj. " + what);
            ProcessNewInfo(entries[i].Handle, DefaultSourceType, &rc);
            // What was added before the failure stays in the collection. If the second of three
            // records fails, the first remains and the third is not tried.
            if (rc != SUCCESS) {
                Log(LogLevels::CriticalLog, step, routine, "Copy failed. " + what + ", Result : " + Text(rc));
                break;
            }
        }
    } catch (...) {
        // Caught here rather than in CopyFrom, so that the release of the source below still takes
        // place after an exception.
        RecordException(10200, step, routine);
        rc = EXCEPTION_ERROR;
    }
    if (FinalizeSource) {
        // Taken over: every record and the list's contents go, whatever
        // happened above. The list object itself goes with its last
        // reference, which its maker holds.
        step = 120;
        for (size_t i = 0; i < entries.size(); ++i) {
            const void* record = entries[i].Record.Get();
            Log(LogLevels::ExtraLog, step, routine,
                "Destroying source object. SourceList.Count: " + n + ", Counter: " + std::to_string(i) +
                    ", SourceObj: " + AddressOf(record) + ", SourceObj.ClassName: " + RecordClass(record) +
                    ", DefaultSourceType: " + kind + ", FinalizeSource: " + finalize + ", Result : " + Text(rc));
            // Emptying the entry drops its reference to the record. The list keeps its length
            // meanwhile, so the index stays valid, and the log line above has already read the
            // address.
            entries[i] = TNativeRecordEntry{};
        }
        Log(LogLevels::NormalLog, step, routine,
            "Destroying source list. SourceList.Count: " + n + ", DefaultSourceType: " + kind +
                ", FinalizeSource: " + finalize + ", Result : " + Text(rc));
        entries.clear();
    }
    return rc;
}

// Makes a new record for each item, lets the item fill it, and appends it to the destination list.
// Records already in that list are kept. The object's own cursor does the walking and is not put
// back, so a caller must not count on the current item afterwards.
ReturnCodes TInfoObjectBase::CopyToListCollectionData(uint32_t Destination)
{
    const char* routine = "TInfoObjectBase.CopyToListCollectionData";
    ReturnCodes rc = OBJECT_NOT_ASSIGNED;
    int32_t step = 101;
    const std::string kind = Text(static_cast<int32_t>(DefaultSourceType));
    auto list = TNativeRecordList::Resolve(Destination);
    if (!list) {
        Log(LogLevels::CriticalLog, step, routine,
            "Destination not assigned. Destination: " + std::to_string(Destination) + ", DestinationType: " +
                Text(static_cast<int32_t>(DataSourceTypes::ListCollectionData)) + ", Self.ToStr: " + ToStr() +
                ", Result: " + Text(rc));
        return rc;
    }
    try {
        // Get_Count leaves the value alone when there is no collection, so this 0 leads to
        // NO_ITEMS in that case too.
        int32_t count = 0;
        Get_Count(&count);
        if (count <= 0) {
            rc = NO_ITEMS;
            Log(LogLevels::CriticalLog, step, routine,
                "No items to copy. Count: " + Text(count) + ", Result : " + Text(rc));
            return rc;
        }
        // The cursor's answer is kept apart from rc: the Next that runs off the end is how the
        // loop finishes, and it must not replace the result of the last copy.
        ReturnCodes moved = FAILURE;
        // The cursor may stand anywhere after earlier calls; without the Reset, Next would go on
        // from there and leave out the items before it.
        Reset(&moved);
        for (Next(&moved); moved == SUCCESS; Next(&moved)) {
            step = 110;
            auto item = CurrentDataItem();
            if (!item) throw com::EIntfCastError("Interface not supported");
            uint32_t native = 0;
            Get_InfoItemNativeObject(&native);
            // Used just for the log lines; the copy itself goes through the item.
            const TNativeRecordEntry source = RecordEntryOf(native);
            auto what = [&] {
                return "DestinationList.Count: " + std::to_string(list->Value.size()) + ", Count: " + Text(count) +
                       ", SourceObj: " + AddressOf(source.Record.Get()) +
                       ", SourceObj.ClassName: " + RecordClass(source.Record.Get()) + ", DefaultSourceType: " + kind;
            };
            Log(LogLevels::ExtraLog, step, routine, "Copying source obj. " + what());
            step = 120;
            uint32_t instance = 0;
            item->CreateNewInstance(DefaultSourceType, &instance, &rc);
            // Whatever the answer, a record handed out is now ours.
            TNativeRecordEntry made = AdoptRecord(instance);
            if (rc == SUCCESS && !made.Record) rc = OBJECT_NOT_ASSIGNED;  // success without a record
            if (rc != SUCCESS) {
                Log(LogLevels::CriticalLog, step, routine,
                    "Failed to get new instance. " + what() + ", Instance: " + AddressOf(made.Record.Get()) +
                        ", Result : " + Text(rc));
                break;
            }
            step = 130;
            // The item writes through the numeric handle while `made` keeps the record alive for
            // the length of the call.
            item->CopyTo(instance, DefaultSourceType, &rc);
            if (rc != SUCCESS) {
                // Not added; the record is freed with `made`.
                Log(LogLevels::CriticalLog, step, routine, "Copy failed. " + what() + ", Result : " + Text(rc));
                break;
            }
            // Appended only once filled, so the list never holds a record whose copy failed. With
            // three items and a failure on the second, the list has gained one record.
            list->Value.push_back(std::move(made));
        }
    } catch (...) {
        RecordException(10500, step, routine);
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

// Gives every item the same error values. It goes by index rather than by the cursor, so the
// current item does not change. An empty or absent collection leaves FAILURE.
HRESULT TInfoObjectBase::AssignErrorsToAll(ReturnCodes LastError, int32_t ErrorCode, const BSTR& ErrorString,
                                           ReturnCodes* RetVal)
{
    IZ_INFO_OP(10300, "TInfoObjectBase.AssignErrorsToAll", {
        int32_t count = 0;
        if (InfoItems) InfoItems->Get_Count(&count);
        for (int32_t i = 0; i < count; ++i) {
            step = 110;
            com::ComPtr<IUnknown> item;
            InfoItems->GetItem(i, item.Put(), &rc);
            auto control = item ? item.As<IBaseObjectControl>() : com::ComPtr<IBaseObjectControl>();
            // An item that can't be fetched or lacks IBaseObjectControl ends the loop with
            // EXCEPTION_ERROR; items before it already have the new errors.
            if (!control) throw com::EIntfCastError("Interface not supported");
            control->AssignOwnErrors(LastError, ErrorCode, ErrorString);
            rc = SUCCESS;
        }
    })
}

// ------------------------------------------------------------ collection

HRESULT TInfoObjectBase::Get_Count(int32_t* Value)
{
    // Without a collection Value is not written, so callers set it beforehand, as
    // AssignErrorsToAll and CopyToListCollectionData do.
    return InfoItems ? InfoItems->Get_Count(Value) : com::S_OK;
}

// Before InitializeObject this answers S_OK and leaves RetVal as it was, as do Add and the Remove
// that takes an item; the caller has to give RetVal a starting value.
HRESULT TInfoObjectBase::Clear(ReturnCodes* RetVal) { return InfoItems ? InfoItems->Clear(RetVal) : com::S_OK; }

HRESULT TInfoObjectBase::Add(ICollectionItem* Item, ReturnCodes* RetVal)
{
    return InfoItems ? InfoItems->Add(Item, RetVal) : com::S_OK;
}

HRESULT TInfoObjectBase::Remove(ICollectionItem* Item, ReturnCodes* RetVal)
{
    return InfoItems ? InfoItems->Remove(Item, RetVal) : com::S_OK;
}

HRESULT TInfoObjectBase::Get_Items(int32_t Index, ICollectionItem** Value)
{
    if (!InfoItems) {
        if (Value) *Value = nullptr;
        return com::S_OK;
    }
    return InfoItems->Get_Items(Index, Value);
}

HRESULT TInfoObjectBase::GetItem(int32_t Index, IUnknown** Item, ReturnCodes* RetVal)
{
    // Unlike Clear and Add, this writes both outputs when there is no collection: a null item and
    // FAILURE.
    if (!InfoItems) {
        if (Item) *Item = nullptr;
        if (RetVal) *RetVal = FAILURE;
        return com::S_OK;
    }
    return InfoItems->GetItem(Index, Item, RetVal);
}

HRESULT TInfoObjectBase::Get_OwnedItems(VARIANT_BOOL* Value)
{
    return InfoItems ? InfoItems->Get_OwnedItems(Value) : com::S_OK;
}

HRESULT TInfoObjectBase::Set_OwnedItems(VARIANT_BOOL Value)
{
    return InfoItems ? InfoItems->Set_OwnedItems(Value) : com::S_OK;
}

// Appends through the collection and then makes this object the item's owner. Without a collection
// the answer is FAILURE.
HRESULT TInfoObjectBase::AddItem(IUnknown* Item, ReturnCodes* RetVal)
{
    IZ_INFO_OP(10220, "TInfoObjectBase.AddItem", {
        if (InfoItems) {
            InfoItems->AddItem(Item, &rc);
            // The owner is set only once the collection has accepted the item, so a refused item
            // is not tied to this object. An item without IBaseObjectControl is kept without an
            // owner.
            if (rc == SUCCESS) {
                auto control = com::ComPtr<IUnknown>(Item).As<IBaseObjectControl>();
                if (control) control->Set_Owner(static_cast<IInfoObject*>(this));
            }
        }
    })
}

// Removal by position needs the collection's IArrayCollection face; the overload above takes the
// item itself. No collection answers FAILURE.
HRESULT TInfoObjectBase::Remove(int32_t Index, ReturnCodes* RetVal)
{
    IZ_INFO_OP(10220, "TInfoObjectBase.Remove", {
        if (InfoItems) InfoItems.As<IArrayCollection>()->Remove(Index, &rc);
    })
}

HRESULT TInfoObjectBase::Get_CurrentIndex(int32_t* Value)
{
    // -1 is the answer without a collection, which can't be mistaken for the first position, 0.
    if (Value) *Value = -1;
    try {
        if (InfoItems) InfoItems.As<IEnumerator>()->Get_CurrentIndex(Value);
    } catch (...) {
        RecordException(10230, 101, "TInfoObjectBase.Get_CurrentIndex");
    }
    return com::S_OK;
}

HRESULT TInfoObjectBase::Get_CurrentItem(ICollectionItem** Value)
{
    if (Value) *Value = nullptr;
    try {
        if (InfoItems) InfoItems.As<IEnumerator>()->Get_CurrentItem(Value);
    } catch (...) {
        RecordException(10240, 101, "TInfoObjectBase.Get_CurrentItem");
    }
    return com::S_OK;
}

// Shared body of the five cursor routines below. Each passes the IEnumerator method to call, plus
// its own error number and name, so that a recorded exception points to the routine the caller
// used. Without a collection nothing moves and the answer is FAILURE, which ends a loop such as
// the one in CopyToListCollectionData.
HRESULT TInfoObjectBase::Move(int32_t errorNumber, const char* routine, HRESULT (IEnumerator::*move)(ReturnCodes*),
                              ReturnCodes* RetVal)
{
    IZ_INFO_OP(errorNumber, routine, {
        if (InfoItems) (InfoItems.As<IEnumerator>().Get()->*move)(&rc);
    })
}

HRESULT TInfoObjectBase::Reset(ReturnCodes* RetVal)
{
    return Move(10250, "TInfoObjectBase.Reset", &IEnumerator::Reset, RetVal);
}

HRESULT TInfoObjectBase::Next(ReturnCodes* RetVal)
{
    return Move(10260, "TInfoObjectBase.Next", &IEnumerator::Next, RetVal);
}

HRESULT TInfoObjectBase::Previous(ReturnCodes* RetVal)
{
    return Move(10270, "TInfoObjectBase.Previous", &IEnumerator::Previous, RetVal);
}

HRESULT TInfoObjectBase::First(ReturnCodes* RetVal)
{
    return Move(10280, "TInfoObjectBase.First", &IEnumerator::First, RetVal);
}

HRESULT TInfoObjectBase::Last(ReturnCodes* RetVal)
{
    return Move(10290, "TInfoObjectBase.Last", &IEnumerator::Last, RetVal);
}

// Creates a fresh item just to hand out its IKeyManager; the item is not added to the collection,
// so neither the count nor the cursor changes. The caller owns the returned reference. SUCCESS is
// also the answer when the hook made no item, so test ManagerObj for null.
HRESULT TInfoObjectBase::GetKeyManager(IKeyManager** ManagerObj, ReturnCodes* RetVal)
{
    if (ManagerObj) *ManagerObj = nullptr;
    IZ_INFO_OP(10200, "TInfoObjectBase.GetKeyManager", {
        com::ComPtr<IUnknown> item;
        CreateInfoItem(item.Put(), &rc);
        if (item && ManagerObj) *ManagerObj = item.As<IKeyManager>().Detach();
        rc = SUCCESS;
    })
}

HRESULT TInfoObjectBase::Get_MultiKeyObj(IMultiKeyCollection** Value)
{
    *Value = com::ComPtr<IMultiKeyCollection>(MultiKeyObj).Detach();
    return com::S_OK;
}

// Keeps a reference to the collection. From then on ProcessNewInfo adds each filled item to it;
// null switches that off. Items already present are not added afterwards.
HRESULT TInfoObjectBase::Set_MultiKeyObj(IMultiKeyCollection* Value)
{
    MultiKeyObj = com::ComPtr<IMultiKeyCollection>(Value);
    return com::S_OK;
}

// ------------------------------------------------------------ response

void TResponseBase::Initialize()
{
    try {
        // Runs first because it sets the shared fields; the response values below are then laid on
        // top.
        TInfoObjectBase::Initialize();
        ResponseType = ResponseTypes::UnknownResponseType;
        ResponseSubType = ResponseSubTypes::UnknownResponseSubType;
        UpdateCurrent = false;
        ObjectKind = 5;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(), "TResponseBase.Initialize",
                                 ClassName());
    }
}

// Refuses every source type, so ProcessNewInfo on a response takes nothing until a derived class
// overrides this with the types it can read.
HRESULT TResponseBase::VerifySourceType(DataSourceTypes, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = FAILURE;
    return com::S_OK;
}

HRESULT TResponseBase::Get_ResponseType(ResponseTypes* Value)
{
    *Value = ResponseType;
    return com::S_OK;
}

HRESULT TResponseBase::Set_ResponseType(ResponseTypes Value)
{
    ResponseType = Value;
    return com::S_OK;
}

HRESULT TResponseBase::Get_ResponseSubType(ResponseSubTypes* Value)
{
    *Value = ResponseSubType;
    return com::S_OK;
}

HRESULT TResponseBase::Set_ResponseSubType(ResponseSubTypes Value)
{
    ResponseSubType = Value;
    return com::S_OK;
}

void* TResponseBase::GetInterface(const com::IID& iid)
{
    // The cast selects the IResponse part of the object, whose address can differ from that of the
    // object itself. Other interface ids are left to the base class.
    if (iid == IResponse::IID_) return static_cast<IResponse*>(this);
    return TInfoObjectBase::GetInterface(iid);
}

}  // namespace admin

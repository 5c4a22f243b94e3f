/*
 * Loads and saves trees of registry keys on behalf of a request, and offers the same open, read
 * and write steps singly through IRegistryClient. A request is itself a collection of IRegistryKey
 * items; ProcessSynchronousRequest picks the direction, ProcessKeysRequest sets the root for each
 * item, and KeysRecursive opens the key, moves its values and then descends into its sub keys. All
 * steps share one TRegistryObject, which has at most one key open at a time. InitializeObject must
 * create it first and FinalizeObject drops it. Exceptions in the operations are recorded and come
 * back as EXCEPTION_ERROR.
 */
#include "admin/framework/TRegistryClient.h"

#include "admin/framework/RegistryKeys.h"

#include <stdexcept>

namespace admin {

namespace {
// Numbers under which an exception is recorded. Each routine has its own, here or inline in its
// catch block, and together with the step value they tell where the exception arose.
constexpr int32_t kErrInitializeAPI = 10200;
constexpr int32_t kErrProcessSync = 10220;

std::string Str(int32_t v) { return std::to_string(v); }

// A plain copy of the request's state, so that dispatching and logging work on the same values
// without asking the interface again.
struct TRequestInfo {
    int32_t Type = 0, SubType = 0;
    bool Processed = false;
};

// The getters' results are not checked; the values set beforehand stand if a getter writes
// nothing. A null request gives type 0, subtype 0 and not processed, so it can be logged like any
// other.
TRequestInfo InfoOf(IRequest* request)
{
    TRequestInfo r;
    if (!request) return r;
    RequestTypes t = RequestTypes::UnknownRequestType;
    RequestSubTypes s = RequestSubTypes::UnknownRequestSubType;
    VARIANT_BOOL p = 0;
    request->Get_RequestType(&t);
    request->Get_RequestSubType(&s);
    request->Get_Processed(&p);
    r.Type = static_cast<int32_t>(t);
    r.SubType = static_cast<int32_t>(s);
    r.Processed = p != 0;
    return r;
}

// A null collection counts as 0, so loops bounded by this count never reach ItemAt without a
// collection.
int32_t CountOf(ICollection* c)
{
    int32_t n = 0;
    if (c) c->Get_Count(&n);
    return n;
}

// Precondition: c is not null, which callers ensure by asking CountOf first. The return code is
// dropped because the pointer is the answer: callers test it for empty, which covers a failed
// fetch.
template <class Itf>
com::ComPtr<Itf> ItemAt(ICollection* c, int32_t index)
{
    com::ComPtr<IUnknown> unk;
    ReturnCodes rc = FAILURE;
    c->GetItem(index, unk.Put(), &rc);
    return unk ? unk.template As<Itf>() : com::ComPtr<Itf>();
}

// The returned pointer owns a reference. In the log statements the temporary lives until the end
// of the whole expression, so passing its Get() to CountOf there is valid.
com::ComPtr<ICollection> ValuesOf(IRegistryKey* item)
{
    com::ComPtr<ICollection> c;
    item->Get_Values(c.Put());
    return c;
}

com::ComPtr<ICollection> SubKeysOf(IRegistryKey* item)
{
    com::ComPtr<ICollection> c;
    item->Get_SubKeys(c.Put());
    return c;
}

std::string NameOf(IRegistryKey* item)
{
    std::string n;
    item->Get_Name(&n);
    return n;
}
}  // namespace

// The state behind every primitive: the chosen root, the access mask and the registry object with
// its current key. It exists from InitializeObject to FinalizeObject.
struct TRegistryClient::TRegistryObject {
    uint32_t Root = 0;
    uint32_t AccessMask = kKeyAllAccess;
    bool LazyWrite = true;
    uint32_t Handle = 0;      // the open key's, valid while a key is open
    uint32_t LastHandle = 0;  // the last one handed out
    std::unique_ptr<common::TRegistry> Reg;  // none while the root is none

    // Always builds a new registry object, so a key open under the former root is gone afterwards,
    // even when the root is the same. An hkey outside the known roots leaves Reg empty, and
    // OpenKey then fails until a valid root is set.
    void SetRoot(uint32_t hkey)
    {
        Root = hkey;
        const std::string name = RootName(hkey);
        Reg = name.empty() ? nullptr
                           : std::make_unique<common::TRegistry>(common::TRegistryFile::DefaultPath(), name);
    }
    std::string Path() const
    {
        // The open key's path below its root, as the platform gives it.
        if (!Reg || !Reg->HasCurrentKey()) return "";
        // Only the part after the first backslash is kept: a full path
        // HKEY_CURRENT_USER\Software\App gives Software\App. A path without a backslash is the
        // bare root and gives an empty text.
        const std::string& full = Reg->CurrentPath();
        const auto cut = full.find('\\');
        return cut == std::string::npos ? "" : full.substr(cut + 1);
    }
};

TRegistryClient::TRegistryClient() = default;
TRegistryClient::~TRegistryClient() = default;

// The names stand in the order of the platform's root handles, which are consecutive, so the
// distance from kHKeyClassesRoot is the index: kHKeyLocalMachine lies 2 above it and gives
// names[2]. The range test must come first, since the subtraction is unsigned and a smaller hkey
// would wrap to a huge index. An unknown hkey gives an empty name.
std::string TRegistryClient::RootName(uint32_t hkey)
{
    static const char* const names[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS",            "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                        "HKEY_DYN_DATA"};
    if (hkey < kHKeyClassesRoot || hkey > kHKeyDynData) return "";
    return names[hkey - kHKeyClassesRoot];
}

// Single gate to the shared state. It throws before InitializeObject and after FinalizeObject; the
// operations turn that into EXCEPTION_ERROR, while the plain setters let it pass to their caller.
TRegistryClient::TRegistryObject& TRegistryClient::Registry() const
{
    if (!registry_) throw std::runtime_error("Registry object not assigned");
    return *registry_;
}

// Common end of the catch blocks. The answer is an int32_t, as the primitives return it; routines
// that return ReturnCodes cast it.
int32_t TRegistryClient::Caught(int32_t errorNumber, int32_t step, const char* routine)
{
    RecordException(errorNumber, step, routine);
    return EXCEPTION_ERROR;
}

// Marks the request being processed. Outside ProcessSynchronousRequest there is none, so a
// primitive called directly through the interface reports by its return code and the log alone.
void TRegistryClient::AssignRequestError(ReturnCodes lastError, int32_t errorCode)
{
    if (currentRequest_) AssignErrorCode(currentRequest_.Get(), lastError, errorCode);
}

// ---------------------------------------------------------------- lifecycle

void TRegistryClient::Initialize()
{
    // Leaves the client without a registry object, so operations that need one fail until
    // InitializeObject has run. An exception is recorded here and does not reach the caller.
    try {
        TSyncClient::Initialize();
        registry_.reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, "TRegistryClient.Initialize");
    }
}

// The HRESULT is S_OK even on failure; the outcome is in RetVal, which may be null. The step
// recorded with an exception shows how far it came: 101 is making the registry object, 110 the
// base class, 120 the API.
HRESULT TRegistryClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        registry_ = std::make_unique<TRegistryObject>();
        registry_->SetRoot(kHKeyClassesRoot + 1);  // HKEY_CURRENT_USER until the API is set up
        step = 110;
        TSyncClient::InitializeObject(&rc);
        step = 120;
        rc = InitializeAPI();
    } catch (...) {
        rc = static_cast<ReturnCodes>(Caught(kErrInitializeObject, step, "TRegistryClient.InitializeObject"));
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

ReturnCodes TRegistryClient::InitializeAPI()
{
    // Moves the client from its first root to HKEY_LOCAL_MACHINE with the read mask. The root has
    // to be set through Registry(), so the object must already exist.
    try {
        Registry().SetRoot(kHKeyLocalMachine);
        Registry().AccessMask = kKeyRead;
        // Set before the signal, so that a thread released by it already finds the flag true.
        APIInitialized = true;
        const ReturnCodes rc = SignalAPIInitWait();
        Log(LogLevels::NormalLog, 101, "TRegistryClient.InitializeAPI",
            "Initialized. APIInitialized: " + Str(APIInitialized ? 1 : 0));
        return rc;
    } catch (...) {
        return static_cast<ReturnCodes>(Caught(kErrInitializeAPI, 101, "TRegistryClient.InitializeAPI"));
    }
}

HRESULT TRegistryClient::FinalizeObject(ReturnCodes* RetVal)
{
    // Own state goes first, the base class last. An exception in this part is recorded but does
    // not keep the base from finalizing, and RetVal carries the base's answer.
    try {
        APIInitialized = false;
        registry_.reset();
        currentRequest_.Reset();
    } catch (...) {
        RecordException(kErrFinalizeObject, 101, "TRegistryClient.FinalizeObject");
    }
    return TSyncClient::FinalizeObject(RetVal);
}

// Resets the request before processing it, which a direct call of ProcessSynchronousRequest does
// not do. A null request skips the reset and is answered with FAILURE by the routine below.
ReturnCodes TRegistryClient::ExecuteRequest(IRequest* request)
{
    try {
        if (request) {
            if (auto base = com::ComPtr<IRequest>(request).As<IBaseAutoObject>()) {
                ReturnCodes ignored = FAILURE;
                base->ResetObject(&ignored);
            }
        }
        return ProcessSynchronousRequest(request);
    } catch (...) {
        return static_cast<ReturnCodes>(Caught(kErrExecuteRequest, 101, "TRegistryClient.ExecuteRequest"));
    }
}

// Dispatches on the subtype alone; the type is only logged. A null request and an unsupported
// subtype both answer FAILURE, and the latter also puts REQUEST_SUBTYPE_NOT_SUPPORTED on the
// request.
ReturnCodes TRegistryClient::ProcessSynchronousRequest(IRequest* request)
{
    const char* routine = "TRegistryClient.ProcessSynchronousRequest";
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        TRequestInfo info = InfoOf(request);
        Log(LogLevels::DebugLog, step, routine,
            "RequestObj.Processed: " + Str(info.Processed ? 1 : 0) + ", RequestType: " + Str(info.Type) +
                ", RequestSubType: " + Str(info.SubType));
        step = 110;
        if (request) {
            step = 120;
            // From here on a failing primitive can reach the request through AssignRequestError,
            // without the request being passed down the recursion.
            currentRequest_ = com::ComPtr<IRequest>(request);
            AssignOwnErrors(SUCCESS, -1, "");
            step = 130;
            if (info.SubType == static_cast<int32_t>(RequestSubTypes::LoadRegistryKeysRequest)) {
                rc = ProcessKeysRequest(request, false);
            } else if (info.SubType == static_cast<int32_t>(RequestSubTypes::SaveRegistryKeysRequest)) {
                rc = ProcessKeysRequest(request, true);
            } else {
                AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::CriticalLog, step, routine,
                    "Request subtype not supported. RequestType: " + Str(info.Type) +
                        ", RequestSubType: " + Str(info.SubType) +
                        ", RequestObj.LastError: " + Str(REQUEST_SUBTYPE_NOT_SUPPORTED));
            }
        }
    } catch (...) {
        rc = static_cast<ReturnCodes>(Caught(kErrProcessSync, step, routine));
    }
    // Stands after the catch, so the reference is given up on the exception path too and later
    // direct calls cannot mark a finished request.
    currentRequest_.Reset();
    AssignOwnErrors(SUCCESS, -1, "");
    // Read anew, because ProcessKeysRequest sets Processed while it works; the copy taken at the
    // start would still show the old state.
    const TRequestInfo after = InfoOf(request);
    Log(LogLevels::NormalLog, 140, routine,
        "RequestObj.Processed: " + Str(after.Processed ? 1 : 0) + ", RequestType: " + Str(after.Type) +
            ", RequestSubType: " + Str(after.SubType) + ", Result: " + Str(rc));
    return rc;
}

// ---------------------------------------------------------------- load and save

ReturnCodes TRegistryClient::ProcessKeysRequest(IRequest* request, bool save)
{
    // Handles both directions; save chooses the routine name, the access mask and the exception
    // number, for example 10340 for a save and 10330 for a load. The request must not be null,
    // which ProcessSynchronousRequest has checked.
    const char* routine =
        save ? "TRegistryClient.ProcessSaveRegistryKeysRequest" : "TRegistryClient.ProcessLoadRegistryKeysRequest";
    ReturnCodes rc = FAILURE;
    int32_t step = 110;
    int32_t count = 0;
    try {
        auto items = com::ComPtr<IRequest>(request).As<ICollection>();
        step = 120;
        // A request that is no collection yields 0 here as well, and so ends in the same
        // NO_REQUEST_ITEMS branch as an empty one.
        count = CountOf(items.Get());
        if (count <= 0) {
            AssignErrorCode(request, NO_REQUEST_ITEMS, -1);
            ReturnCodes last = SUCCESS;
            com::ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&last);
            Log(LogLevels::CriticalLog, step, routine,
                "Failed. Count: " + Str(count) + ", LastError: " + Str(last) + ", Result: -1");
        } else {
            step = 130;
            CloseKey();
            Registry().AccessMask = save ? kKeyWrite : kKeyRead;
            for (int32_t i = 0; i < count; ++i) {
                step = 140;
                auto item = ItemAt<IRegistryKey>(items.Get(), i);
                // An entry that is not a registry key is passed over, and the remaining ones are
                // still handled.
                if (!item) continue;
                step = 150;
                RegistryRootKeys root = RegistryRootKeys::UnknownRootKey;
                item->Get_RootKey(&root);
                // Starts at 0, which is outside the known roots: if the conversion leaves it
                // untouched, SetRoot makes no registry object and opening the item's key fails.
                uint32_t hkey = 0;
                TRegistryKey::RootKeyToHKey(root, hkey);
                step = 160;
                // The root is set once for each top item. KeysRecursive keeps it for all
                // descendants and does not look at their own RootKey.
                Registry().SetRoot(hkey);
                step = 170;
                rc = static_cast<ReturnCodes>(KeysRecursive(item.Get(), save));
                ReturnCodes last = SUCCESS;
                com::ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&last);
                Log(LogLevels::DebugLog, step, routine,
                    "SubKeys: " + Str(CountOf(SubKeysOf(item.Get()).Get())) +
                        ", Values: " + Str(CountOf(ValuesOf(item.Get()).Get())) + ", Count: " + Str(count) +
                        ", RootKeyVal: " + std::to_string(hkey) + ", LastError: " + Str(last) +
                        ", Result: " + Str(rc));
                step = 180;
                // The recursion can end with a descendant's key still open, whichever was visited
                // last, so it is closed before the next item or the end of the request.
                rc = static_cast<ReturnCodes>(CloseKey());
            }
        }
    } catch (...) {
        rc = static_cast<ReturnCodes>(Caught(save ? 10340 : 10330, step, routine));
    }
    // A block of its own, so that the request is marked as processed even after an exception
    // above. Processed therefore means that the request was handled, not that it succeeded.
    try {
        request->Set_Processed(com::VARIANT_TRUE);
        ReturnCodes last = SUCCESS;
        com::ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&last);
        Log(LogLevels::GeneralLog, 190, routine,
            "Count: " + Str(count) + ", LastError: " + Str(last) + ", Result: " + Str(rc));
    } catch (...) {
        rc = static_cast<ReturnCodes>(Caught(save ? 10340 : 10330, 190, routine));
    }
    return rc;
}

// The item's name is its full path below the root. With sub keys A\B and A\C, key A is opened and
// its values moved, then A is closed for A\B, and that for A\C; A is not opened again. The depth
// of the recursion equals the depth of the key tree.
int32_t TRegistryClient::KeysRecursive(IRegistryKey* item, bool save)
{
    const char* routine = save ? "TRegistryClient.SaveKeysRecursive" : "TRegistryClient.LoadKeysRecursive";
    int32_t rc = FAILURE;
    int32_t step = 110;
    try {
        step = 120;
        // The key visited before is still open at this point. Closing it first makes the full path
        // count from the root and not from that key.
        CloseKey();
        step = 130;
        const std::string name = NameOf(item);
        Log(LogLevels::DebugLog, step, routine,
            "Opening key: " + name + ", CurrentPath: " + CurrentPath() + ", RootKey: " + std::to_string(RootKey()) +
                ", SubKeys: " + Str(CountOf(SubKeysOf(item).Get())) +
                ", Values: " + Str(CountOf(ValuesOf(item).Get())) + ", Result: " + Str(rc));
        VARIANT_BOOL canCreate = 0;
        item->Get_CanCreate(&canCreate);
        // If the key cannot be opened, neither values nor sub keys are touched: on a load the item
        // keeps the collections it had. OpenKey itself marks the request and logs the failure.
        rc = OpenKey(name, canCreate != 0);
        if (rc == SUCCESS) {
            step = 140;
            // Values must come before sub keys: they need the item's own key to be current, and
            // the first step into a sub key closes it.
            save ? SaveAllValues(item) : LoadAllValues(item);
            step = 150;
            rc = save ? SaveAllSubKeys(item) : LoadAllSubKeys(item);
        }
        // After a descent, CurrentPath shows the key opened last among the descendants and not
        // this item's own.
        Log(LogLevels::NormalLog, step, routine,
            "CurrentPath: " + CurrentPath() + ", RootKey: " + std::to_string(RootKey()) +
                ", SubKeys: " + Str(CountOf(SubKeysOf(item).Get())) +
                ", Values: " + Str(CountOf(ValuesOf(item).Get())) + ", Result: " + Str(rc));
    } catch (...) {
        rc = Caught(save ? 10400 : 10350, step, routine);
    }
    return rc;
}

// Replaces the item's values with those of the open key. Only strings and integers become
// properties; another kind is logged and left out, and rc keeps its earlier value. Without any
// names the result is that of GetValueNames, otherwise that of the last value loaded.
int32_t TRegistryClient::LoadAllValues(IRegistryKey* item)
{
    const char* routine = "TRegistryClient.LoadAllValues";
    int32_t rc = FAILURE;
    int32_t step = 110;
    try {
        std::vector<std::string> names;
        rc = GetValueNames(&names);
        Log(LogLevels::DebugLog, step, routine,
            "Got ValueNames: Count: " + Str(static_cast<int32_t>(names.size())) + ", Result: " + Str(rc));
        step = 120;
        auto values = ValuesOf(item);
        if (!values) throw std::runtime_error("Values collection not assigned");
        ReturnCodes cleared = FAILURE;
        // Emptied before filling, so loading the same item twice does not double its values.
        values->Clear(&cleared);
        for (const std::string& name : names) {
            step = 170;
            int32_t kind = kRegUnknown;
            GetValueType(name, kind);
            step = 180;
            if (kind == kRegString || kind == kRegInteger) {
                rc = LoadValue(item, name, kind == kRegString);
            } else {
                Log(LogLevels::FailuresLog, step, routine, "UNSUPPORTED KEY VALUE TYPE: " + Str(kind));
            }
            Log(LogLevels::ExtraLog, step, routine,
                "CurrentPath: " + CurrentPath() + ", ValueName: " + name + ", ValueType: " + Str(kind) +
                    ", Values Count: " + Str(CountOf(values.Get())) + ", Result: " + Str(rc));
        }
        Log(LogLevels::DebugLog, step, routine,
            "CurrentPath: " + CurrentPath() + ", Values Count: " + Str(CountOf(values.Get())) +
                ", Result: " + Str(rc));
    } catch (...) {
        rc = Caught(10360, step, routine);
    }
    return rc;
}

// Adds one property to the item and fills it. The flag text must match the kind found by
// GetValueType, since it picks the read, the data type and the property interface together.
int32_t TRegistryClient::LoadValue(IRegistryKey* item, const std::string& name, bool text)
{
    const char* routine = text ? "TRegistryClient.LoadStringValue" : "TRegistryClient.LoadUnsignedIntValue";
    int32_t rc = FAILURE;
    int32_t step = 110;
    try {
        if (!item) {
            Log(LogLevels::CriticalLog, step, routine,
                "Object not assigned. CurrentPath: " + CurrentPath() + ", ValueName: " + name + ", Result: -1");
            return FAILURE;
        }
        // A value whose read fails still becomes a property, empty or 0.
        std::string textValue;
        uint32_t number = 0;
        text ? ReadString(name, textValue) : ReadUnsignedInt(name, number);
        step = 120;
        ReturnCodes added = FAILURE;
        // AddValues hands back no property, so the new one is fetched as the last entry: with two
        // values already there the count becomes 3 and the property is taken from index 2.
        item->AddValues(1, text ? DataTypes::StringDataType : DataTypes::UnsignedIntDataType, &added);
        step = 140;
        auto values = ValuesOf(item);
        const int32_t count = CountOf(values.Get());
        auto prop = count > 0 ? ItemAt<IProperty>(values.Get(), count - 1) : com::ComPtr<IProperty>();
        rc = prop ? SUCCESS : FAILURE;
        if (prop) {
            step = 160;
            prop->Set_PropertyName(name);
            step = 170;
            if (text) {
                if (auto p = prop.As<IStringProperty>()) p->Set_PropertyValue(textValue);
            } else {
                if (auto p = prop.As<IUnsignedIntProperty>()) p->Set_PropertyValue(number);
            }
        }
        Log(LogLevels::DebugLog, step, routine,
            "CurrentPath: " + CurrentPath() + ", ValueName: " + name + ", Result: " + Str(rc));
    } catch (...) {
        rc = Caught(text ? 10390 : 10380, step, routine);
    }
    return rc;
}

// Works in two passes: first every name becomes a sub item while this key is still open, then each
// sub item is loaded with its whole subtree. The result is that of the last sub key, or of
// GetKeyNames if there are none.
int32_t TRegistryClient::LoadAllSubKeys(IRegistryKey* item)
{
    const char* routine = "TRegistryClient.LoadAllSubKeys";
    int32_t rc = FAILURE;
    int32_t step = 110;
    try {
        std::vector<std::string> names;
        rc = GetKeyNames(&names);
        Log(LogLevels::DebugLog, step, routine,
            "Got SubKeyNames: Count: " + Str(static_cast<int32_t>(names.size())) + ", Result: " + Str(rc));
        step = 120;
        auto subKeys = SubKeysOf(item);
        if (!subKeys) throw std::runtime_error("SubKeys collection not assigned");
        ReturnCodes cleared = FAILURE;
        // As with the values, old entries are dropped so that a repeated load does not append to
        // them.
        subKeys->Clear(&cleared);
        const std::string parent = NameOf(item);
        RegistryRootKeys root = RegistryRootKeys::UnknownRootKey;
        item->Get_RootKey(&root);
        for (const std::string& name : names) {
            step = 170;
            ReturnCodes added = FAILURE;
            item->AddSubKeys(1, &added);
            step = 180;
            const int32_t count = CountOf(subKeys.Get());
            auto sub = count > 0 ? ItemAt<IRegistryKey>(subKeys.Get(), count - 1) : com::ComPtr<IRegistryKey>();
            if (!sub) continue;
            step = 190;
            // The name is made a full path because KeysRecursive opens from the root: parent
            // Software\App and name Ui give Software\App\Ui.
            sub->Set_Name(parent + "\\" + name);
            step = 200;
            sub->Set_RootKey(root);
            Log(LogLevels::ExtraLog, step, routine,
                "CurrentPath: " + CurrentPath() + ", SubKeyName: " + NameOf(sub.Get()) +
                    ", SubKeys Count: " + Str(count) + ", Result: " + Str(rc));
        }
        step = 240;
        const int32_t count = CountOf(subKeys.Get());
        Log(LogLevels::DebugLog, step, routine,
            "CurrentPath: " + CurrentPath() + ", SubKeys Count: " + Str(count) + ", Result: " + Str(rc));
        // Kept apart from the loop above, since each call closes the current key. Everything
        // needed from this key has been read by now.
        for (int32_t i = 0; i < count; ++i) {
            step = 250;
            if (auto sub = ItemAt<IRegistryKey>(subKeys.Get(), i)) rc = KeysRecursive(sub.Get(), false);
        }
    } catch (...) {
        rc = Caught(10370, step, routine);
    }
    return rc;
}

// Writes the item's properties into the open key. Nothing is deleted: values in the registry that
// the item does not list stay as they are. A property of another type is logged and skipped.
int32_t TRegistryClient::SaveAllValues(IRegistryKey* item)
{
    const char* routine = "TRegistryClient.SaveAllValues";
    int32_t rc = FAILURE;
    int32_t step = 140;
    try {
        auto values = ValuesOf(item);
        const int32_t count = CountOf(values.Get());
        Log(LogLevels::DebugLog, step, routine, "ValuesEnum Count: " + Str(count) + ", Result: -1");
        for (int32_t i = 0; i < count; ++i) {
            step = 150;
            auto prop = ItemAt<IProperty>(values.Get(), i);
            // An entry that is no property is passed over; the others are still written.
            if (!prop) continue;
            step = 160;
            DataTypes kind = DataTypes::UnknownDataType;
            prop->Get_PropertyType(&kind);
            std::string name;
            prop->Get_PropertyName(&name);
            if (kind == DataTypes::StringDataType) {
                std::string text;
                if (auto p = prop.As<IStringProperty>()) p->Get_PropertyValue(&text);
                rc = WriteString(name, text);
            } else if (kind == DataTypes::UnsignedIntDataType) {
                uint32_t number = 0;
                if (auto p = prop.As<IUnsignedIntProperty>()) p->Get_PropertyValue(&number);
                rc = WriteUnsignedInt(name, number);
            } else {
                Log(LogLevels::FailuresLog, step, routine,
                    "UNSUPPORTED KEY VALUE TYPE: " + Str(static_cast<int32_t>(kind)));
            }
            Log(LogLevels::ExtraLog, step, routine,
                "CurrentPath: " + CurrentPath() + ", ValueName: " + name +
                    ", ValueType: " + Str(static_cast<int32_t>(kind)) + ", Values Count: " + Str(count) +
                    ", Result: " + Str(rc));
        }
        Log(LogLevels::DebugLog, step, routine,
            "CurrentPath: " + CurrentPath() + ", Values Count: " + Str(count) + ", Result: " + Str(rc));
    } catch (...) {
        rc = Caught(10410, step, routine);
    }
    return rc;
}

// Descends into the sub items the caller supplied. Their names must already be full paths below
// the root, as LoadAllSubKeys builds them; the parent's name is not put in front here.
int32_t TRegistryClient::SaveAllSubKeys(IRegistryKey* item)
{
    const char* routine = "TRegistryClient.SaveAllSubKeys";
    int32_t rc = FAILURE;
    int32_t step = 140;
    try {
        auto subKeys = SubKeysOf(item);
        const int32_t count = CountOf(subKeys.Get());
        Log(LogLevels::ExtraLog, step, routine, "SubKeysEnum Count: " + Str(count) + ", Result: -1");
        for (int32_t i = 0; i < count; ++i) {
            step = 150;
            if (auto sub = ItemAt<IRegistryKey>(subKeys.Get(), i)) rc = KeysRecursive(sub.Get(), true);
        }
    } catch (...) {
        rc = Caught(10420, step, routine);
    }
    return rc;
}

// ---------------------------------------------------------------- primitives

uint32_t TRegistryClient::Access() const { return registry_ ? registry_->AccessMask : 0; }
// Setters go through Registry() and throw without a registry object, whereas the getters in this
// group answer 0, false or an empty text. Changing the mask does not reopen a key that is already
// open.
void TRegistryClient::SetAccess(uint32_t access) { Registry().AccessMask = access; }
uint32_t TRegistryClient::RootKey() const { return registry_ ? registry_->Root : 0; }
void TRegistryClient::SetRootKey(uint32_t hkey) { Registry().SetRoot(hkey); }
// Answers 0 when no key is open. CloseKey and SetRoot leave the old Handle in place, so the test
// of HasCurrentKey is what hides a stale number.
uint32_t TRegistryClient::CurrentKey() const
{
    return registry_ && registry_->Reg && registry_->Reg->HasCurrentKey() ? registry_->Handle : 0;
}
std::string TRegistryClient::CurrentPath() const { return registry_ ? registry_->Path() : ""; }
bool TRegistryClient::LazyWrite() const { return registry_ ? registry_->LazyWrite : false; }
void TRegistryClient::SetLazyWrite(bool value) { Registry().LazyWrite = value; }

// Makes the key current and gives it a new number for CurrentKey. A missing root and a key that
// does not open end alike: REG_KEY_OPEN_FAILURE on the current request, a log entry and FAILURE.
int32_t TRegistryClient::OpenKey(const std::string& key, bool canCreate)
{
    try {
        TRegistryObject& r = Registry();
        if (r.Reg && r.Reg->OpenKey(key, canCreate)) {
            // The number is a plain counter and not a system handle. 0 means no open key, so it is
            // skipped on overflow: 4294967295 goes to 0 and then on to 1.
            if (++r.LastHandle == 0) ++r.LastHandle;
            r.Handle = r.LastHandle;
            return SUCCESS;
        }
        AssignRequestError(REG_KEY_OPEN_FAILURE, -1);
        Log(LogLevels::CriticalLog, 101, "TRegistryClient.OpenKey",
            "Failed. LastError: " + Str(REG_KEY_OPEN_FAILURE) + ", RetCode: 0, Result: -1");
        return FAILURE;
    } catch (...) {
        return Caught(10230, 101, "TRegistryClient.OpenKey");
    }
}

// The mask is stored before the attempt and stays in force afterwards, also when the key does not
// open. A missing registry object is caught here already, under a number of its own.
int32_t TRegistryClient::OpenKey(const std::string& key, bool canCreate, uint32_t access)
{
    try {
        Registry().AccessMask = access;
    } catch (...) {
        return Caught(10240, 101, "TRegistryClient.OpenKey");
    }
    return OpenKey(key, canCreate);
}

// Succeeds when there is no root or no registry object for it, so callers may close without asking
// whether a key is open. Only an exception, such as a missing TRegistryObject, gives another
// answer.
int32_t TRegistryClient::CloseKey()
{
    try {
        if (Registry().Reg) Registry().Reg->CloseKey();
        return SUCCESS;
    } catch (...) {
        return Caught(10250, 101, "TRegistryClient.CloseKey");
    }
}

// Replaces the list's contents. Without a valid root the answer is an empty list and SUCCESS; a
// null list is refused with FAILURE.
int32_t TRegistryClient::GetKeyNames(std::vector<std::string>* names)
{
    try {
        if (!names) {
            AssignRequestError(OBJECT_NOT_ASSIGNED, -1);
            Log(LogLevels::CriticalLog, 101, "TRegistryClient.GetKeyNames",
                "Failed. LastError: " + Str(OBJECT_NOT_ASSIGNED) + ", Result: -1");
            return FAILURE;
        }
        names->clear();
        TRegistryObject& r = Registry();
        if (r.Reg) r.Reg->GetKeyNames(*names);
        return SUCCESS;
    } catch (...) {
        return Caught(10260, 101, "TRegistryClient.GetKeyNames");
    }
}

int32_t TRegistryClient::GetValueNames(std::vector<std::string>* names)
{
    try {
        if (!names) {
            AssignRequestError(OBJECT_NOT_ASSIGNED, -1);
            Log(LogLevels::CriticalLog, 101, "TRegistryClient.GetValueNames",
                "Failed. LastError: " + Str(OBJECT_NOT_ASSIGNED) + ", Result: -1");
            return FAILURE;
        }
        names->clear();
        TRegistryObject& r = Registry();
        if (r.Reg) r.Reg->GetValueNames(*names);
        return SUCCESS;
    } catch (...) {
        return Caught(10270, 101, "TRegistryClient.GetValueNames");
    }
}

// A value that cannot be read answers SUCCESS with kRegUnknown, so callers must look at kind and
// not only at the result.
int32_t TRegistryClient::GetValueType(const std::string& name, int32_t& kind)
{
    kind = kRegUnknown;
    try {
        TRegistryObject& r = Registry();
        common::TRegValue v;
        if (!r.Reg || !r.Reg->ReadValue(name, v)) return SUCCESS;
        switch (v.Kind) {
        case common::TRegValueKind::String:
            kind = kRegString;
            break;
        case common::TRegValueKind::DWord:
            kind = kRegInteger;
            break;
        case common::TRegValueKind::Binary:
            // Binary data carries the platform's type number: 3 is REG_BINARY and 2 is
            // REG_EXPAND_SZ. Others, such as 7 for REG_MULTI_SZ, come back as kRegUnknown.
            kind = v.HexType == 3 ? kRegBinary : v.HexType == 2 ? kRegExpandString : kRegUnknown;
            break;
        }
        return SUCCESS;
    } catch (...) {
        return Caught(10280, 101, "TRegistryClient.GetValueType");
    }
}

int32_t TRegistryClient::ReadString(const std::string& name, std::string& value)
{
    value.clear();
    try {
        TRegistryObject& r = Registry();
        // Thrown only to reach the catch below, so that a failed read is recorded like any
        // exception. The caller therefore gets EXCEPTION_ERROR and not FAILURE.
        if (!r.Reg || !r.Reg->ReadString(name, value)) throw std::runtime_error("Cannot read string value " + name);
        return SUCCESS;
    } catch (...) {
        return Caught(10300, 101, "TRegistryClient.ReadString");
    }
}

// The registry object deals in signed integers, so the upper half of the unsigned range arrives
// negative: a stored -1 is handed out as 4294967295. On failure value is 0, which a stored 0 also
// gives; only the result tells them apart.
int32_t TRegistryClient::ReadUnsignedInt(const std::string& name, uint32_t& value)
{
    value = 0;
    try {
        TRegistryObject& r = Registry();
        int32_t number = 0;
        if (!r.Reg || !r.Reg->ReadInteger(name, number)) throw std::runtime_error("Cannot read integer value " + name);
        value = static_cast<uint32_t>(number);
        Log(LogLevels::DebugLog, 101, "TRegistryClient.ReadUnsignedInt",
            "Value as Integer: " + Str(number) + ", Value as Cardinal: " + std::to_string(value));
        return SUCCESS;
    } catch (...) {
        return Caught(10290, 101, "TRegistryClient.ReadUnsignedInt");
    }
}

// Like the reads, a failed write is thrown and caught here, and so answers EXCEPTION_ERROR.
int32_t TRegistryClient::WriteString(const std::string& name, const std::string& value)
{
    try {
        TRegistryObject& r = Registry();
        if (!r.Reg || !r.Reg->WriteString(name, value)) throw std::runtime_error("Cannot write string value " + name);
        return SUCCESS;
    } catch (...) {
        return Caught(10320, 101, "TRegistryClient.WriteString");
    }
}

// The reverse of ReadUnsignedInt: 4294967295 is written as -1 with the same 32 bits, so reading it
// back gives the original number.
int32_t TRegistryClient::WriteUnsignedInt(const std::string& name, uint32_t value)
{
    try {
        Log(LogLevels::DebugLog, 101, "TRegistryClient.WriteUnsignedInt",
            "Value as Integer: " + Str(static_cast<int32_t>(value)) + ", Value as Cardinal: " + std::to_string(value));
        TRegistryObject& r = Registry();
        if (!r.Reg || !r.Reg->WriteInteger(name, static_cast<int32_t>(value)))
            throw std::runtime_error("Cannot write integer value " + name);
        return SUCCESS;
    } catch (...) {
        return Caught(10310, 101, "TRegistryClient.WriteUnsignedInt");
    }
}

// ---------------------------------------------------------------- IRegistryClient

void* TRegistryClient::GetInterface(const com::IID& iid)
{
    // Hands out the address of a member object, which lives exactly as long as the client. The
    // cast is needed because the result is a void pointer: it must point to the IRegistryClient
    // part, whatever the layout of the implementing class.
    if (iid == IRegistryClient::IID_) return static_cast<IRegistryClient*>(&clientInterface_);
    return TSyncClient::GetInterface(iid);
}

namespace {
// The operations catch and log their own exceptions; what is left to the
// interface is handing their answer back.
template <class F>
HRESULT Answer(ReturnCodes* RetVal, F&& operation)
{
    // Without RetVal the operation is not run at all. Otherwise the HRESULT is S_OK even if the
    // operation failed, so callers must check RetVal.
    if (!RetVal) return com::E_POINTER;
    *RetVal = static_cast<ReturnCodes>(operation());
    return com::S_OK;
}

template <class T>
HRESULT Value(const T& value, T* out)
{
    // Both arguments must have the same T, so a getter's result type has to match its out
    // parameter exactly. That is why LazyWrite is converted to VARIANT_BOOL before the call.
    if (!out) return com::E_POINTER;
    *out = value;
    return com::S_OK;
}

// A put without a registry object raises; it has no result to carry 10000.
template <class F>
HRESULT Put(F&& put)
{
    // Keeps C++ exceptions from crossing the interface: a throw from Registry() becomes
    // E_UNEXPECTED.
    try {
        put();
        return com::S_OK;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}
}  // namespace

using TCI = TRegistryClient;

// Identity and lifetime belong to the client. Queries and reference counts go to owner_, so a
// caller holding only this interface keeps the whole client alive.
HRESULT TCI::TClientInterface::QueryInterface(const com::IID& iid, void** object)
{
    return owner_.QueryInterface(iid, object);
}
uint32_t TCI::TClientInterface::AddRef() { return owner_.AddRef(); }
uint32_t TCI::TClientInterface::Release() { return owner_.Release(); }

// The qualified name is required: the parameter Value hides the helper function of the same name.
HRESULT TCI::TClientInterface::Get_Access(uint32_t* Value) { return admin::Value(owner_.Access(), Value); }
HRESULT TCI::TClientInterface::Set_Access(uint32_t Value)
{
    return Put([&] { owner_.SetAccess(Value); });
}
HRESULT TCI::TClientInterface::Get_RootKey(uint32_t* Value) { return admin::Value(owner_.RootKey(), Value); }
HRESULT TCI::TClientInterface::Set_RootKey(uint32_t Value)
{
    return Put([&] { owner_.SetRootKey(Value); });
}
HRESULT TCI::TClientInterface::Get_CurrentKey(uint32_t* Value) { return admin::Value(owner_.CurrentKey(), Value); }
HRESULT TCI::TClientInterface::Get_CurrentPath(BSTR* Value) { return admin::Value(owner_.CurrentPath(), Value); }
HRESULT TCI::TClientInterface::Get_LazyWrite(VARIANT_BOOL* Value)
{
    return admin::Value(com::ToVariantBool(owner_.LazyWrite()), Value);
}
HRESULT TCI::TClientInterface::Set_LazyWrite(VARIANT_BOOL Value)
{
    // Any nonzero value counts as true, because the platform's VARIANT_TRUE is -1 and a comparison
    // with 1 would miss it.
    return Put([&] { owner_.SetLazyWrite(Value != 0); });
}

HRESULT TCI::TClientInterface::OpenKey(const BSTR& Key, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKey(Key, false); });
}
// The overloads differ only in the type of the later arguments: VARIANT_BOOL means CanCreate,
// uint32_t means the access mask. Callers should pass exactly these types. The forms without
// CanCreate do not create a missing key.
HRESULT TCI::TClientInterface::OpenKey(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKey(Key, CanCreate != 0); });
}
HRESULT TCI::TClientInterface::OpenKey(const BSTR& Key, uint32_t Access, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKey(Key, false, Access); });
}
HRESULT TCI::TClientInterface::OpenKey(const BSTR& Key, VARIANT_BOOL CanCreate, uint32_t Access, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKey(Key, CanCreate != 0, Access); });
}
HRESULT TCI::TClientInterface::CloseKey(ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.CloseKey(); });
}

// The forms that take CanCreate pass it on; those without it call the client's one-argument form,
// which settles whether a missing key is created.
HRESULT TCI::TClientInterface::OpenKeyRead(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyRead(Key, CanCreate != 0); });
}
HRESULT TCI::TClientInterface::OpenKeyRead(const BSTR& Key, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyRead(Key); });
}
HRESULT TCI::TClientInterface::OpenKeyWrite(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyWrite(Key, CanCreate != 0); });
}
HRESULT TCI::TClientInterface::OpenKeyWrite(const BSTR& Key, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyWrite(Key); });
}
HRESULT TCI::TClientInterface::OpenKeyReadWrite(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyReadWrite(Key, CanCreate != 0); });
}
HRESULT TCI::TClientInterface::OpenKeyReadWrite(const BSTR& Key, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyReadWrite(Key); });
}
HRESULT TCI::TClientInterface::OpenKeyAllAccess(const BSTR& Key, VARIANT_BOOL CanCreate, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyAllAccess(Key, CanCreate != 0); });
}
HRESULT TCI::TClientInterface::OpenKeyAllAccess(const BSTR& Key, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.OpenKeyAllAccess(Key); });
}

// A null Strings is passed through on purpose: the client refuses it with FAILURE in RetVal and a
// log entry, not with E_POINTER.
HRESULT TCI::TClientInterface::GetKeyNames(std::vector<std::string>* Strings, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.GetKeyNames(Strings); });
}
HRESULT TCI::TClientInterface::GetValueNames(std::vector<std::string>* Strings, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.GetValueNames(Strings); });
}
HRESULT TCI::TClientInterface::GetValueType(const BSTR& Name, int32_t* Kind, ReturnCodes* RetVal)
{
    // Checked here because the client takes a reference, and a null pointer must not be
    // dereferenced to form one. ReadString and ReadUnsignedInt below need the same test.
    if (!Kind) return com::E_POINTER;
    return Answer(RetVal, [&] { return owner_.GetValueType(Name, *Kind); });
}
HRESULT TCI::TClientInterface::ReadString(const BSTR& Name, BSTR* Value, ReturnCodes* RetVal)
{
    if (!Value) return com::E_POINTER;
    return Answer(RetVal, [&] { return owner_.ReadString(Name, *Value); });
}
HRESULT TCI::TClientInterface::ReadUnsignedInt(const BSTR& Name, uint32_t* Value, ReturnCodes* RetVal)
{
    if (!Value) return com::E_POINTER;
    return Answer(RetVal, [&] { return owner_.ReadUnsignedInt(Name, *Value); });
}
// The value comes in by reference and not as an out pointer, so only RetVal needs a null test,
// which Answer makes before anything is written.
HRESULT TCI::TClientInterface::WriteString(const BSTR& Name, const BSTR& Value, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.WriteString(Name, Value); });
}
HRESULT TCI::TClientInterface::WriteUnsignedInt(const BSTR& Name, uint32_t Value, ReturnCodes* RetVal)
{
    return Answer(RetVal, [&] { return owner_.WriteUnsignedInt(Name, Value); });
}

}  // namespace admin

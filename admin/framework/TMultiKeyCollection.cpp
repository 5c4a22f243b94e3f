/*
 * Keeps items in a tree of sorted keyed collections, one level per key: entries above the last
 * level hold the collection for the remaining keys, and last-level entries hold the items. A key
 * manager makes and verifies the key lists, and each added item answers its own key values. A
 * level needs SetKeys or SetManagerKeys, then InitializeObject, before items are added. Adding
 * builds missing branches on the way down; lookup and removal take a list of values and drop the
 * first at each step down. The two- and three-key classes turn separate texts into such lists.
 */
#include "admin/framework/TMultiKeyCollection.h"

#include "admin/framework/Coclasses.h"

#include <cctype>

namespace admin {

namespace {
// Compares byte by byte. The sizes are tested first because std::equal reads as many characters of
// b as a has. The cast to unsigned char is needed: tolower is undefined for a negative char, which
// a byte of a UTF-8 sequence can be.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Num(int64_t v) { return std::to_string(v); }
std::string Addr(IUnknown* o) { return std::to_string(HandleOfObject(o)); }

// An object's ToStr text (empty when it has none).
std::string TextOfObject(IUnknown* o)
{
    // The query for IBaseAutoObject is made only on a non-null object, so log lines can pass
    // whatever pointer they have.
    auto base = o ? com::ComPtr<IUnknown>(o).As<IBaseAutoObject>() : com::ComPtr<IBaseAutoObject>();
    BSTR text;
    if (base) base->ToStr(&text);
    return text;
}

// Counts a list of key names or of key values. A list without ICollection or a failing count
// throws instead of reading as 0, so that a broken list is not taken for an empty one.
int32_t KeysIn(IKeyCollection* c)
{
    int32_t n = 0;
    auto asCollection = com::ComPtr<IKeyCollection>(c).As<ICollection>();
    if (!asCollection || com::Failed(asCollection->Get_Count(&n))) throw std::runtime_error("Count failed");
    return n;
}
}  // namespace

// Runs body in a lambda of its own, so a return in it ends only the body and RetVal, when given,
// still gets rc. An exception is logged with the step last set and turns rc into EXCEPTION_ERROR,
// so a body keeps step current as it goes. rc starts as FAILURE; a body that succeeds has to set
// it. The body is a macro argument: a comma outside parentheses would split it, as braces do not
// shield commas.
#define IZ_MULTI_OP(errorNumber, routine, body)                                                            \
    return com::SafeCall(ClassName(), [&] {                                                                \
        ReturnCodes rc = FAILURE;                                                                          \
        int32_t step = 101;                                                                                \
        try {                                                                                              \
            [&] { body }();                                                                                \
        } catch (...) {                                                                                    \
            GlobalLogObjectException(errorNumber, step, ModuleID, std::current_exception(), routine,        \
                                     ClassName());                                                         \
            rc = EXCEPTION_ERROR;                                                                          \
        }                                                                                                  \
        (void)step;                                                                                        \
        if (RetVal) *RetVal = rc;                                                                          \
    })

void TMultiKeyCollection::Initialize()
{
    try {
        TKeyCollection::Initialize();
        // These are the settings of a last level: several items may share a key value, and the
        // level does not own them. InitializeObject reverses both when there is more than one key.
        // They follow the base call so that its defaults, Duplicates off among them, do not win.
        OwnedItems = false;
        Duplicates = true;
        keys_.Reset();
        manager_.Reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, "TMultiKeyCollection.Initialize");
    }
}

// Answers 0 until SetKeys has stored a list. A level with 1 is a last level; 2 or more means its
// entries lead to branches.
int32_t TMultiKeyCollection::KeysCount() { return keys_ ? KeysIn(keys_.Get()) : 0; }

// Reads position `index` of a list of names or values and turns a failed HRESULT into an
// exception, so callers can use the text without a check of their own.
std::string TMultiKeyCollection::KeyAt(IKeyCollection* keys, int32_t index)
{
    BSTR key;
    if (com::Failed(keys->Get_Keys(index, &key))) throw std::out_of_range("No key at " + std::to_string(index));
    return key;
}

// Requires SetKeys first: without keys it throws, and RetVal reads EXCEPTION_ERROR. At the end the
// first key name goes into the base's Key property, which GetNextIndex of the level above
// compares. With keys {Country, City} the top level's Key becomes Country, and that of each branch
// City.
HRESULT TMultiKeyCollection::InitializeObject(ReturnCodes* RetVal)
{
    IZ_MULTI_OP(kErrInitializeObject, "TMultiKeyCollection.InitializeObject", {
        if (!keys_) throw std::logic_error("No keys");
        if (KeysCount() > 1) {
            // Above the last level an entry stands for one key value and holds the single branch
            // for it. A second entry with the same value would split the items between two
            // branches, so duplicates go off; the branches belong to this level, so ownership goes
            // on.
            OwnedItems = true;
            Duplicates = false;
        }
        step = 110;
        Sorted = true;
        step = 120;
        TKeyCollection::InitializeObject(&rc);
        if (rc != SUCCESS) return;
        step = 130;
        com::ComPtr<IStringProperty> key;
        TKeyCollection::Get_Key(key.Put());
        if (key) key->Set_PropertyValue(KeyAt(keys_.Get(), 0));
        rc = SUCCESS;
    });
}

// Hands out a counted reference to the level's own list, which the caller must release; it is null
// before SetKeys. Changing the list through it changes the keys of this level.
HRESULT TMultiKeyCollection::Get_Keys(IKeyCollection** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IKeyCollection>(keys_).Detach();
    return com::S_OK;
}

HRESULT TMultiKeyCollection::Get_Manager(IKeyManager** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IKeyManager>(manager_).Detach();
    return com::S_OK;
}

HRESULT TMultiKeyCollection::Get_KeysCount(int32_t* Value)
{
    // KeysCount can throw, so it runs inside SafeCall. A null Value is skipped here, whereas
    // Get_Keys and Get_Manager answer E_POINTER.
    return com::SafeCall(ClassName(), [&] {
        if (Value) *Value = KeysCount();
    });
}

// Stores the caller's list object itself, not a copy, so it should not be altered afterwards.
// Order matters: entry 0 is the key of this level, and the entries after it are the keys of the
// levels below.
HRESULT TMultiKeyCollection::SetKeys(IKeyCollection* KeysObj, IKeyManager* ManagerObj, ReturnCodes* RetVal)
{
    IZ_MULTI_OP(10200, "TMultiKeyCollection.SetKeys", {
        if (keys_ || manager_) {
            // Keys can be set once. Branches are built from the tail of this list, so new keys
            // would no longer match existing branches; a second call is refused even when it
            // brings the same objects.
            rc = ALREADY_ADDED;
            Log(LogLevels::CriticalLog, step, "TMultiKeyCollection.SetKeys",
                "Already assigned. Result: 34, Keys: " + std::to_string(HandleOfObject(keys_.Get())) +
                    ", Manager: " + std::to_string(HandleOfObject(manager_.Get())));
            return;
        }
        step = 110;
        const char* fn = "TMultiKeyCollection.SetKeys";
        if (!KeysObj || !ManagerObj) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, fn,
                "Object(s) not assigned. Result: 18, KeysObj: " + Addr(KeysObj) + ", ManagerObj: " + Addr(ManagerObj));
            return;
        }
        step = 120;
        const int32_t keyCount = KeysIn(KeysObj);
        if (keyCount < 1) {
            rc = NO_ITEMS;
            Log(LogLevels::CriticalLog, step, fn, "No keys. Result: 41, KeysObj Count: " + Num(keyCount));
            return;
        }
        step = 130;
        ReturnCodes verified = FAILURE;
        ManagerObj->VerifyKeys(KeysObj, &verified);
        if (verified != SUCCESS) {
            // The manager's own code is passed on to the caller. Keys and manager are stored only
            // after this check, so a refused call leaves the level unset and SetKeys can be tried
            // again.
            rc = verified;
            Log(LogLevels::CriticalLog, step, fn,
                "Key verification failure. Result: " + Num(rc) + ", KeysObj Count: " + Num(keyCount));
            return;
        }
        step = 140;
        keys_ = com::ComPtr<IKeyCollection>(KeysObj);
        manager_ = com::ComPtr<IKeyManager>(ManagerObj);
        rc = SUCCESS;
    });
}

// Takes the full key list from the manager and passes it to SetKeys, which does the remaining
// checks. An exception inside SetKeys is caught and logged there and arrives here as a plain
// EXCEPTION_ERROR.
HRESULT TMultiKeyCollection::SetManagerKeys(IKeyManager* ManagerObj, ReturnCodes* RetVal)
{
    IZ_MULTI_OP(10250, "TMultiKeyCollection.SetManagerKeys", {
        const char* fn = "TMultiKeyCollection.SetManagerKeys";
        if (!ManagerObj) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, fn, "Object not assigned. Result: 18, ManagerObj: 0");
            return;
        }
        step = 110;
        com::ComPtr<IKeyCollection> keys;
        ReturnCodes got = FAILURE;
        ManagerObj->GetAllKeys(keys.Put(), &got);
        if (got != SUCCESS) {
            rc = got;
            Log(LogLevels::CriticalLog, step, fn,
                "GetAllKeys failed. Result: " + Num(rc) + ", KeysObj: " + Addr(keys.Get()) +
                    ", ManagerObj string: " + TextOfObject(ManagerObj));
            return;
        }
        step = 120;
        SetKeys(keys.Get(), ManagerObj, &rc);
    });
}

// Makes a new list of all entries but the first and leaves `current` unchanged. It serves both key
// names (GetNextKeys) and key values (WalkToNext), which keeps the two in step: {Country, City,
// Name} gives {City, Name}, as {FR, Paris, Ann} gives {Paris, Ann}.
ReturnCodes TMultiKeyCollection::GetNext(IKeyCollection* current, const std::string& keyName,
                                         com::ComPtr<IKeyCollection>& next)
{
    const char* fn = "TMultiKeyCollection.GetNext";
    next.Reset();
    if (!current) {
        Log(LogLevels::CriticalLog, 101, fn, "Object not assigned. Result: 18, Current: 0");
        return OBJECT_NOT_ASSIGNED;
    }
    const int32_t n = KeysIn(current);
    if (n <= 1) {
        // A list of one has no tail, which is how a last level shows itself; it is logged as a
        // failure, not as critical, and `next` stays null.
        Log(LogLevels::FailuresLog, 110, fn, "No more keys. Result: 41, Current Count: " + Num(n));
        return NO_ITEMS;
    }
    if (!manager_) throw std::logic_error("No manager");
    ReturnCodes rc = FAILURE;
    com::ComPtr<IKeyCollection> made;
    manager_->GetCollection(keyName, made.Put(), &rc);
    // A manager that reports SUCCESS but delivers no object is treated as OBJECT_NOT_ASSIGNED, so
    // the loop below has a list to fill.
    if (rc != SUCCESS || !made) return rc == SUCCESS ? OBJECT_NOT_ASSIGNED : rc;
    // Starts at 1 to leave out the entry this level has used. The texts travel as keys, with no
    // object. Entry 0 of the result is read as the next level's key or value, so the manager must
    // supply a list that keeps the order of adding.
    for (int32_t i = 1; i < n; ++i) made->AddItem(KeyAt(current, i), nullptr, &rc);
    next = made;
    return rc;
}

// The list is this level's keys without the first, as AddNextIndex needs for a new branch. On a
// one-key level the answer is NO_ITEMS and KeysObj stays null.
HRESULT TMultiKeyCollection::GetNextKeys(IKeyCollection** KeysObj, ReturnCodes* RetVal)
{
    if (KeysObj) *KeysObj = nullptr;
    IZ_MULTI_OP(10850, "TMultiKeyCollection.GetNext", {
        com::ComPtr<IKeyCollection> next;
        rc = GetNext(keys_.Get(), "NextKeys", next);
        if (KeysObj) *KeysObj = next.Detach();
    });
}

// Passes the request to the manager. Before SetKeys there is none, and the call ends as
// EXCEPTION_ERROR.
HRESULT TMultiKeyCollection::GetCollection(const BSTR& KeyName, IKeyCollection** CollectionObj, ReturnCodes* RetVal)
{
    if (CollectionObj) *CollectionObj = nullptr;
    IZ_MULTI_OP(10750, "TMultiKeyCollection.GetCollection", {
        if (!manager_) throw std::logic_error("No manager");
        manager_->GetCollection(KeyName, CollectionObj, &rc);
    });
}

// The new level has no keys, no manager and no owner yet. AddNextIndex supplies them and calls
// InitializeObject before the level is put into an entry.
HRESULT TMultiKeyCollection::CreateNewInstance(IMultiKeyCollection** Instance, ReturnCodes* RetVal)
{
    if (Instance) *Instance = nullptr;
    IZ_MULTI_OP(10800, "TMultiKeyCollection.CreateNewInstance", {
        auto made = CoMultiKeyCollection::Create();
        if (Instance) *Instance = made.Detach();
        rc = SUCCESS;
    });
}

// The position is checked before the entry is read, so a position outside
// the level answers NO_RECORDS_FOUND without an exception record.
HRESULT TMultiKeyCollection::GetNextIndex(int32_t Index, IMultiKeyCollection** IndexObj, ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    IZ_MULTI_OP(10350, "TMultiKeyCollection.GetNextIndex", {
        const char* fn = "TMultiKeyCollection.GetNextIndex";
        const int32_t keysCount = KeysCount();
        if (keysCount <= 1) {
            // The entries of a last level hold items, not branches, so there is nothing further
            // down, whatever Index is.
            rc = NO_ITEMS;
            Log(LogLevels::FailuresLog, step, fn, "No more keys. Result: 41, KeysCount: " + Num(keysCount));
            return;
        }
        step = 110;
        const std::string nextKey = KeyAt(keys_.Get(), 1);
        int32_t count = 0;
        TKeyCollection::Get_Count(&count);
        com::ComPtr<IUnknown> held;
        ReturnCodes got = FAILURE;
        if (Index >= 0 && Index < count) TCollectionBase::GetItem(Index, held.Put(), &got);
        if (got != SUCCESS || !held) {
            // The two codes must stay distinct. `got` is still FAILURE when Index is out of range,
            // which gives NO_RECORDS_FOUND; an entry that exists but holds no object gives
            // OBJECT_NOT_ASSIGNED, and AddNextIndex takes only that as the sign to build a branch.
            rc = got != SUCCESS ? NO_RECORDS_FOUND : OBJECT_NOT_ASSIGNED;
            Log(LogLevels::FailuresLog, step, fn,
                std::string(rc == NO_RECORDS_FOUND ? "Not found. Result: 19" : "Not assigned. Result: 18") +
                    ", Index: " + Num(Index) + ", NextKey: " + nextKey + ", IndexItem: " + Addr(held.Get()));
            return;
        }
        step = 120;
        auto next = held.As<IMultiKeyCollection>();
        auto nextKeyed = held.As<IKeyCollection>();
        if (!next || !nextKeyed) throw com::EIntfCastError("Interface not supported");
        com::ComPtr<IStringProperty> key;
        nextKeyed->Get_Key(key.Put());
        BSTR heldKey;
        if (key) key->Get_PropertyValue(&heldKey);
        if (!SameText(nextKey, heldKey)) {
            // A held collection counts as the branch only if its Key is this level's second key
            // name, case ignored. With keys {Country, City}, a branch whose Key is "city" passes
            // and one whose Key is "Name" is refused.
            rc = VALIDATION_FAILURE;
            Log(LogLevels::FailuresLog, step, fn,
                "Keys mis-match. Result: 28, NextKey: " + nextKey + ", Index Key: " + std::string(heldKey));
            return;
        }
        step = 130;
        if (IndexObj) *IndexObj = next.Detach();
        rc = SUCCESS;
    });
}

// Answers the branch at Index, building it when the entry is still empty. With keys {Country,
// City, Name} the new branch gets {City, Name}, and its own branches get {Name}. The branch's
// SetKeys has the manager verify these shorter lists too, so VerifyKeys must accept them.
HRESULT TMultiKeyCollection::AddNextIndex(int32_t Index, IMultiKeyCollection** IndexObj, ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    IZ_MULTI_OP(10300, "TMultiKeyCollection.AddNextIndex", {
        com::ComPtr<IMultiKeyCollection> next;
        GetNextIndex(Index, next.Put(), &rc);
        if (rc == SUCCESS) {
            // The branch already exists and is handed over as it is. After this, any code but
            // OBJECT_NOT_ASSIGNED is a real failure and ends the call.
            if (IndexObj) *IndexObj = next.Detach();
            return;
        }
        if (rc != OBJECT_NOT_ASSIGNED) return;
        step = 110;
        auto refused = [&](const char* what) {
            // rc and step are captured by reference, so the log shows their values at the moment
            // of refusal. The steps below have a fixed order: keys before InitializeObject, which
            // throws without them, and the entry last. A branch that fails on the way is therefore
            // never attached; the entry stays empty, and a later call can build it again.
            Log(LogLevels::CriticalLog, step, "TMultiKeyCollection.AddNextIndex",
                std::string(what) + Num(rc) + ", KeysCount: " + Num(KeysCount()) + ", Key: " + KeyAt(keys_.Get(), 0));
        };
        com::ComPtr<IKeyCollection> nextKeys;
        GetNextKeys(nextKeys.Put(), &rc);
        if (rc != SUCCESS) return refused("GetNextKeys failed. Result: ");
        step = 120;
        CreateNewInstance(next.Put(), &rc);
        if (rc != SUCCESS) return;
        next->SetKeys(nextKeys.Get(), manager_.Get(), &rc);
        if (rc != SUCCESS) return refused("SetKeys failed. Result: ");
        step = 130;
        if (auto control = nextKeys.As<IBaseObjectControl>()) control->Set_Owner(next.Get());
        if (auto control = next.As<IBaseObjectControl>()) control->Set_Owner(static_cast<IMultiKeyCollection*>(this));
        next.As<IKeyCollection>()->Set_CaseSensitive(com::ToVariantBool(CaseSensitive));
        next.As<IBaseAutoObject>()->InitializeObject(&rc);
        if (rc != SUCCESS) return refused("IndexObj init failed. Result: ");
        step = 140;
        com::ComPtr<ICollectionItem> entry;
        if (com::Failed(TKeyCollection::Get_Items(Index, entry.Put())) || !entry)
            throw std::out_of_range("No entry at " + std::to_string(Index));
        entry->Set_Item(next.Get());
        if (IndexObj) *IndexObj = next.Detach();
        rc = SUCCESS;
    });
}

HRESULT TMultiKeyCollection::RemoveNextIndex(int32_t, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

// Files an item by the values it answers for the key names. With keys {Country, City} and an item
// answering FR and Paris, this level finds or adds FR, gets its branch, and calls AddItem on that;
// the branch has one key left and stores the item under Paris. The recursion ends at the level
// with one key.
HRESULT TMultiKeyCollection::AddItem(IKeyManager* Item, ReturnCodes* RetVal)
{
    IZ_MULTI_OP(10550, "TMultiKeyCollection.AddItem", {
        if (!Item) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, "TMultiKeyCollection.AddItem", "Object not assigned. Result: 18, Item: 0");
            return;
        }
        step = 110;
        const char* fn = "TMultiKeyCollection.AddItem";
        const std::string keyName = KeyAt(keys_.Get(), 0);
        BSTR value;
        Item->GetKeyValue(keyName, &value, &rc);
        if (rc != SUCCESS) {
            // The level cannot place an item without a value for its key, so the item's code is
            // returned before anything is added at this level.
            Log(LogLevels::CriticalLog, step, fn,
                "Failed to get key value. Result: " + Num(rc) + ", Key: " + keyName + ", Item string: " +
                    TextOfObject(Item));
            return;
        }
        step = 120;
        if (KeysCount() < 2) {
            // On the last level the entry holds the item itself. Initialize turned Duplicates on,
            // so a second item with the same value gets its own entry.
            TKeyCollection::AddItem(value, Item, &rc);
            return;
        }
        step = 130;
        int32_t index = -1;
        TKeyCollection::IndexOfItem(value, &index, &rc);
        if (index < 0) {
            // The index decides here, not rc: it starts at -1 and stays negative on a miss. The
            // new entry gets no object, which is the state AddNextIndex fills. The position is
            // looked up again because AddItem does not report it, and in a sorted list the entry
            // need not be at the end.
            TKeyCollection::AddItem(value, nullptr, &rc);
            if (rc != SUCCESS) return;
            TKeyCollection::IndexOfItem(value, &index, &rc);
        }
        step = 140;
        com::ComPtr<IMultiKeyCollection> next;
        AddNextIndex(index, next.Put(), &rc);
        if (rc != SUCCESS) {
            Log(LogLevels::CriticalLog, step, fn,
                "Failed to add next index. Result: " + Num(rc) + ", Key: " + keyName + ", KeyValue: " +
                    std::string(value) + ", NextKey: " + KeyAt(keys_.Get(), 1) + ", IndexObj: " + Addr(next.Get()) +
                    ", Item string: " + TextOfObject(Item));
            return;
        }
        step = 150;
        next->AddItem(Item, &rc);
    });
}

// Answers the level in which the last of the given values would be looked up. With keys {Country,
// City, Name} and values {FR, Paris}, FR is followed to its branch and the rest {Paris} is a list
// of one, so that branch, the cities of FR, is the answer. The last value itself is not searched
// for, so it may be absent.
HRESULT TMultiKeyCollection::GetSubIndex(IKeyCollection* KeysValues, IMultiKeyCollection** IndexObj,
                                         ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    IZ_MULTI_OP(10450, "TMultiKeyCollection.GetSubIndex", {
        const char* fn = "TMultiKeyCollection.GetSubIndex";
        if (!KeysValues) {
            rc = OBJECT_NOT_ASSIGNED;
            Log(LogLevels::CriticalLog, step, fn, "Object not assigned. Result: 18, KeysValues: 0");
            return;
        }
        const int32_t n = KeysIn(KeysValues);
        if (n < 1 || n > KeysCount()) {
            // No values name no level, and more values than keys would lead below the last level.
            rc = INVALID_PARAMS;
            Log(LogLevels::CriticalLog, step, fn,
                "Invalid values count. Result: 51, KeysValues Count: " + Num(n) + ", KeysCount: " + Num(KeysCount()));
            return;
        }
        if (n == 1) {
            // The temporary pointer takes a reference to this level and Detach passes it on, so
            // the caller has one to release, just as with a branch.
            if (IndexObj) *IndexObj = com::ComPtr<IMultiKeyCollection>(static_cast<IMultiKeyCollection*>(this)).Detach();
            rc = SUCCESS;
            return;
        }
        step = 110;
        const std::string first = KeyAt(KeysValues, 0);
        rc = WalkToNext(fn, "NextIndexObj", KeysValues, first, step, [&](IMultiKeyCollection* next, IKeyCollection* rest) {
            // The deeper level writes IndexObj directly, and its code becomes the result of the
            // walk. Both the values and the keys are one shorter there, so the count check holds
            // again.
            ReturnCodes r = FAILURE;
            next->GetSubIndex(rest, IndexObj, &r);
            return r;
        });
    });
}

HRESULT TMultiKeyCollection::GetLeafIndex(IKeyCollection* KeysValues, IMultiKeyCollection** IndexObj,
                                          ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    // With exactly one value per key, GetSubIndex stops at the last level. A shorter list would be
    // valid for GetSubIndex but would end at a level that holds branches, so it is refused first.
    IZ_MULTI_OP(10500, "TMultiKeyCollection.GetLeafIndex", {
        rc = CheckValues("TMultiKeyCollection.GetLeafIndex", KeysValues, INVALID_PARAMS, step);
        if (rc != SUCCESS) return;
        step = 110;
        GetSubIndex(KeysValues, IndexObj, &rc);
    });
}

// All values but the last lead to the last level; the last value is then looked up there. An
// absent value on the way gives NO_RECORDS_FOUND from WalkToNext.
HRESULT TMultiKeyCollection::GetItem(IKeyCollection* KeysValues, IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    IZ_MULTI_OP(10600, "TMultiKeyCollection.GetItem", {
        com::ComPtr<IMultiKeyCollection> leaf;
        GetLeafIndex(KeysValues, leaf.Put(), &rc);
        if (rc != SUCCESS) return;
        step = 110;
        const std::string last = KeyAt(KeysValues, KeysIn(KeysValues) - 1);
        leaf.As<IKeyCollection>()->GetItem(last, Item, &rc);
    });
}

// Removes by value from the last level, then cuts emptied branches as the calls return. If
// FR/Paris/Ann was the only item, the names level empties, so the cities level drops Paris,
// empties too, and the top level drops FR.
HRESULT TMultiKeyCollection::RemoveItem(IKeyCollection* KeysValues, ReturnCodes* RetVal)
{
    IZ_MULTI_OP(10650, "TMultiKeyCollection.RemoveItem", {
        const char* fn = "TMultiKeyCollection.RemoveItem";
        rc = CheckValues(fn, KeysValues, VALIDATION_FAILURE, step);
        if (rc != SUCCESS) return;
        step = 110;
        const std::string first = KeyAt(KeysValues, 0);
        if (KeysCount() == 1) {
            // The last level has the one remaining value and no branch to follow.
            TKeyCollection::Remove(first, &rc);
            return;
        }
        step = 120;
        int32_t left = 1;
        rc = WalkToNext(fn, "IndexObj", KeysValues, first, step, [&](IMultiKeyCollection* next, IKeyCollection* rest) {
            ReturnCodes r = FAILURE;
            next->RemoveItem(rest, &r);
            // Read inside the callback because WalkToNext keeps `next` only for the length of the
            // call. `left` starts at 1, so a branch is cut only when a count of 0 was really read.
            if (r == SUCCESS) com::ComPtr<IMultiKeyCollection>(next).As<ICollection>()->Get_Count(&left);
            return r;
        });
        if (rc != SUCCESS) return;
        step = 160;
        if (left < 1) TKeyCollection::Remove(first, &rc);  // the empty branch goes
    });
}

// Requires one value for each key of this level. The caller picks the code for a wrong count:
// GetLeafIndex answers INVALID_PARAMS, RemoveItem VALIDATION_FAILURE.
ReturnCodes TMultiKeyCollection::CheckValues(const char* routine, IKeyCollection* KeysValues, ReturnCodes countCode,
                                             int32_t step)
{
    if (!KeysValues) {
        Log(LogLevels::CriticalLog, step, routine, "Object not assigned. Result: 18, KeysValues: 0");
        return OBJECT_NOT_ASSIGNED;
    }
    const int32_t n = KeysIn(KeysValues);
    if (n != KeysCount()) {
        Log(LogLevels::CriticalLog, step, routine,
            "Incorrect values count. Result: " + Num(countCode) + ", KeysValues Count: " + Num(n) +
                ", KeysCount: " + Num(KeysCount()));
        return countCode;
    }
    return SUCCESS;
}

// The shared step down: finds the first value, gets its branch, shortens the values and hands both
// to `call`. Needs at least two keys and two values. `step` is a reference so that the caller's
// exception record shows how far the walk got.
ReturnCodes TMultiKeyCollection::WalkToNext(const char* routine, const char* levelLabel, IKeyCollection* KeysValues,
                                            const std::string& first, int32_t& step,
                                            const std::function<ReturnCodes(IMultiKeyCollection*, IKeyCollection*)>& call)
{
    const std::string keyName = KeyAt(keys_.Get(), 0);
    const std::string nextKey = KeyAt(keys_.Get(), 1);
    ReturnCodes rc = FAILURE;
    int32_t index = -1;
    TKeyCollection::IndexOfItem(first, &index, &rc);
    // Lookup and removal do not create entries, unlike AddItem, so an unknown value ends the walk
    // here.
    if (index < 0) {
        Log(LogLevels::CriticalLog, step, routine, "Key value not found. Result: 19, KeyValue: " + first + ", Key: " + keyName);
        return NO_RECORDS_FOUND;
    }
    step = 130;
    com::ComPtr<IMultiKeyCollection> next;
    // An entry that holds no branch makes this fail with OBJECT_NOT_ASSIGNED, which is returned as
    // it is; only AddNextIndex would build one.
    GetNextIndex(index, next.Put(), &rc);
    if (rc != SUCCESS) {
        Log(LogLevels::CriticalLog, step, routine,
            "Failed to get next index. Result: " + Num(rc) + ", Key: " + keyName + ", KeyValue: " + first +
                ", NextKey: " + nextKey + ", " + levelLabel + ": " + Addr(next.Get()));
        return rc;
    }
    step = 140;
    com::ComPtr<IKeyCollection> rest;
    // The shortened list is a new one, so the caller's values are unchanged and can be read again
    // after the walk, as GetItem does for the last value.
    rc = GetNext(KeysValues, "NextValues", rest);
    if (rc != SUCCESS) {
        Log(LogLevels::CriticalLog, step, routine,
            "Failed to get next values. Result: " + Num(rc) + ", KeysValues Count: " + Num(KeysIn(KeysValues)) +
                ", KeysCount: " + Num(KeysCount()));
        return rc;
    }
    step = 150;
    // Both pointers are released when this returns; a callback that wants to keep one must take
    // its own reference.
    return call(next.Get(), rest.Get());
}

// Turns texts into a list made by the manager, with the texts as keys and no objects. The manager
// is a parameter because the SetKeys routines need the list before manager_ is set. An empty
// `values` gives an empty list and the code of GetCollection.
ReturnCodes TMultiKeyCollection::BuildCollection(IKeyManager* manager, const std::string& name,
                                                 const std::vector<std::string>& values,
                                                 com::ComPtr<IKeyCollection>& built)
{
    built.Reset();
    if (!manager) throw std::logic_error("No manager");
    ReturnCodes rc = FAILURE;
    manager->GetCollection(name, built.Put(), &rc);
    if (rc != SUCCESS) return rc;
    if (!built) return OBJECT_NOT_ASSIGNED;
    for (const std::string& v : values) built->AddItem(v, nullptr, &rc);
    return rc;
}

// ---------------------------------------------------------------- two and three keys


#define IZ_VALUES_OP(errorNumber, routine, values, call)                                                  \
    return com::SafeCall(ClassName(), [&] {                                                               \
        ReturnCodes rc = FAILURE;                                                                         \
        try {                                                                                             \
            com::ComPtr<IKeyCollection> kv;                                                               \
            rc = BuildCollection(manager_.Get(), "KeysValues", values, kv);                               \
            if (rc == SUCCESS) call;                                                                      \
        } catch (...) {                                                                                   \
            GlobalLogObjectException(errorNumber, 101, ModuleID, std::current_exception(), routine,       \
                                     ClassName());                                                        \
            rc = EXCEPTION_ERROR;                                                                         \
        }                                                                                                 \
        if (RetVal) *RetVal = rc;                                                                         \
    })

// Key1 becomes the top level and Key2 the last level, so the order given here fixes the order of
// values in the other calls.
HRESULT TTwoKeyCollection::SetKeys(const BSTR& Key1, const BSTR& Key2, IKeyManager* ManagerObj, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            com::ComPtr<IKeyCollection> built;
            // The null test comes first because BuildCollection throws without a manager; the
            // caller gets OBJECT_NOT_ASSIGNED instead of an exception record.
            rc = ManagerObj ? BuildCollection(ManagerObj, "Keys", {Key1, Key2}, built) : OBJECT_NOT_ASSIGNED;
            if (rc == SUCCESS) TMultiKeyCollection::SetKeys(built.Get(), ManagerObj, &rc);
        } catch (...) {
            GlobalLogObjectException(10250, 101, ModuleID, std::current_exception(), "TTwoKeyCollection.SetKeys",
                                     ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

// The leaf is found by KeyValue1 alone. KeyValue2 makes up the count of two that the general
// routine demands but is not looked up, so it need not exist.
HRESULT TTwoKeyCollection::GetLeafIndex(const BSTR& KeyValue1, const BSTR& KeyValue2, IMultiKeyCollection** IndexObj,
                                        ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    // The vector stands in parentheses because the commas between its braces would otherwise split
    // the macro's arguments. `kv` and `rc` in the call are the variables the macro declares.
    IZ_VALUES_OP(10300, "TTwoKeyCollection.GetLeafIndex", (std::vector<std::string>{KeyValue1, KeyValue2}),
                 TMultiKeyCollection::GetLeafIndex(kv.Get(), IndexObj, &rc));
}

// KeyValue1 selects the branch and KeyValue2 the entry in it. The values list comes from the
// manager, so SetKeys must have been called.
HRESULT TTwoKeyCollection::GetItem(const BSTR& KeyValue1, const BSTR& KeyValue2, IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    IZ_VALUES_OP(10350, "TTwoKeyCollection.GetItem", (std::vector<std::string>{KeyValue1, KeyValue2}),
                 TMultiKeyCollection::GetItem(kv.Get(), Item, &rc));
}

// When KeyValue2 was the last entry of its branch, KeyValue1 leaves the top level as well.
HRESULT TTwoKeyCollection::RemoveItem(const BSTR& KeyValue1, const BSTR& KeyValue2, ReturnCodes* RetVal)
{
    IZ_VALUES_OP(10400, "TTwoKeyCollection.RemoveItem", (std::vector<std::string>{KeyValue1, KeyValue2}),
                 TMultiKeyCollection::RemoveItem(kv.Get(), &rc));
}

// Makes a plain list holding the two texts under the name KeyName; the tree is neither read nor
// changed.
HRESULT TTwoKeyCollection::GetCollection(const BSTR& Item1, const BSTR& Item2, const BSTR& KeyName,
                                         IKeyCollection** CollectionObj, ReturnCodes* RetVal)
{
    if (CollectionObj) *CollectionObj = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            com::ComPtr<IKeyCollection> built;
            rc = BuildCollection(manager_.Get(), KeyName, {Item1, Item2}, built);
            // Whatever was built is handed over even when rc reports a failure, so a caller
            // releases a non-null CollectionObj in either case.
            if (CollectionObj) *CollectionObj = built.Detach();
        } catch (...) {
            GlobalLogObjectException(10450, 101, ModuleID, std::current_exception(), "TTwoKeyCollection.GetCollection",
                                     ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TTwoKeyCollection::CreateNewInstance(IMultiKeyCollection** Instance, ReturnCodes* RetVal)
{
    if (Instance) *Instance = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            // The cast is checked here, so a class without the interface ends as EXCEPTION_ERROR
            // instead of a null Instance with SUCCESS. The new level is blank and still needs its
            // keys and InitializeObject.
            auto made = CoTwoKeyCollection::Create().As<IMultiKeyCollection>();
            if (!made) throw com::EIntfCastError("Interface not supported");
            if (Instance) *Instance = made.Detach();
            rc = SUCCESS;
        } catch (...) {
            GlobalLogObjectException(10200, 101, ModuleID, std::current_exception(),
                                     "TTwoKeyCollection.CreateNewInstance", ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

// The three names become the levels from top to bottom. As in the two-key class, a null manager is
// answered before a list is built.
HRESULT TThreeKeyCollection::SetKeys(const BSTR& Key1, const BSTR& Key2, const BSTR& Key3, IKeyManager* ManagerObj,
                                     ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            com::ComPtr<IKeyCollection> built;
            rc = ManagerObj ? BuildCollection(ManagerObj, "Keys", {Key1, Key2, Key3}, built) : OBJECT_NOT_ASSIGNED;
            if (rc == SUCCESS) TMultiKeyCollection::SetKeys(built.Get(), ManagerObj, &rc);
        } catch (...) {
            GlobalLogObjectException(10250, 101, ModuleID, std::current_exception(), "TThreeKeyCollection.SetKeys",
                                     ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

// KeyValue1 and KeyValue2 lead to the leaf; KeyValue3 only completes the count and is not searched
// for.
HRESULT TThreeKeyCollection::GetLeafIndex(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3,
                                          IMultiKeyCollection** IndexObj, ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    IZ_VALUES_OP(10300, "TThreeKeyCollection.GetLeafIndex",
                 (std::vector<std::string>{KeyValue1, KeyValue2, KeyValue3}),
                 TMultiKeyCollection::GetLeafIndex(kv.Get(), IndexObj, &rc));
}

// Two steps down by the first two values, then KeyValue3 is looked up in the leaf reached.
HRESULT TThreeKeyCollection::GetItem(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3,
                                     IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    IZ_VALUES_OP(10350, "TThreeKeyCollection.GetItem", (std::vector<std::string>{KeyValue1, KeyValue2, KeyValue3}),
                 TMultiKeyCollection::GetItem(kv.Get(), Item, &rc));
}

// Up to two emptied levels can go with the item: first the KeyValue2 entry, then the KeyValue1
// entry.
HRESULT TThreeKeyCollection::RemoveItem(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3,
                                        ReturnCodes* RetVal)
{
    IZ_VALUES_OP(10400, "TThreeKeyCollection.RemoveItem",
                 (std::vector<std::string>{KeyValue1, KeyValue2, KeyValue3}),
                 TMultiKeyCollection::RemoveItem(kv.Get(), &rc));
}

// The values up to the first empty one.
HRESULT TThreeKeyCollection::GetSubIndex(const BSTR& KeyValue1, const BSTR& KeyValue2, const BSTR& KeyValue3,
                                         IMultiKeyCollection** IndexObj, ReturnCodes* RetVal)
{
    if (IndexObj) *IndexObj = nullptr;
    std::vector<std::string> values;
    for (const BSTR* v : {&KeyValue1, &KeyValue2, &KeyValue3}) {
        // A gap ends the list, so {FR, empty, Ann} counts as {FR} and answers this level itself,
        // while {FR, Paris, empty} answers the branch under FR. With the first value empty the
        // list has no entries, and the general routine refuses it with INVALID_PARAMS.
        if (v->empty()) break;
        values.push_back(*v);
    }
    IZ_VALUES_OP(10450, "TThreeKeyCollection.GetSubIndex", values,
                 TMultiKeyCollection::GetSubIndex(kv.Get(), IndexObj, &rc));
}

HRESULT TThreeKeyCollection::GetCollection(const BSTR& Item1, const BSTR& Item2, const BSTR& Item3,
                                           const BSTR& KeyName, IKeyCollection** CollectionObj, ReturnCodes* RetVal)
{
    if (CollectionObj) *CollectionObj = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            com::ComPtr<IKeyCollection> built;
            rc = BuildCollection(manager_.Get(), KeyName, {Item1, Item2, Item3}, built);
            // As in the two-key class, the list goes to the caller together with a failing code if
            // the manager made one.
            if (CollectionObj) *CollectionObj = built.Detach();
        } catch (...) {
            GlobalLogObjectException(10500, 101, ModuleID, std::current_exception(),
                                     "TThreeKeyCollection.GetCollection", ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TThreeKeyCollection::CreateNewInstance(IMultiKeyCollection** Instance, ReturnCodes* RetVal)
{
    if (Instance) *Instance = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        try {
            // Queries for the general interface, through which a level's SetKeys, AddItem and
            // GetSubIndex are called.
            auto made = CoThreeKeyCollection::Create().As<IMultiKeyCollection>();
            if (!made) throw com::EIntfCastError("Interface not supported");
            if (Instance) *Instance = made.Detach();
            rc = SUCCESS;
        } catch (...) {
            GlobalLogObjectException(10200, 101, ModuleID, std::current_exception(),
                                     "TThreeKeyCollection.CreateNewInstance", ClassName());
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

}  // namespace admin

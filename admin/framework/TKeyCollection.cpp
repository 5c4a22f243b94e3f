/*
 * Keeps entries filed by a text key, in key order or in an order set by a custom sort. Each entry
 * wraps an item and carries its key. TStringListEx holds the keys with plain pointers to the
 * entries and decides position and lookup, while TCollectionBase holds the references that keep
 * the entries alive, so both must change together: adding files the key first, and DeleteAt takes
 * an entry out of the list before its reference goes. The creator sets the flags and then calls
 * InitializeObject, which builds the list; until then, keyed operations fail.
 */
#include "admin/framework/TKeyCollection.h"

#include "admin/framework/Coclasses.h"
#include "common/locale/LocaleCompare.h"

#include <algorithm>
#include <memory>

namespace admin {

// ---------------------------------------------------------------- item

void TKeyCollectionItem::Initialize()
{
    try {
        TCollectionItemBase::Initialize();
        KeyValue.clear();
        // The entry waits for its creator: AddItem sets the owned flag first and then calls
        // InitializeObject itself.
        AutoInitialize = false;
    } catch (...) {
        GlobalLogObjectException(kErrInitialize, 101, "IZZARDE", std::current_exception(),
                                 "TKeyCollectionItem.Initialize", ClassName());
    }
}

HRESULT TKeyCollectionItem::Get_KeyValue(BSTR* Value)
{
    return com::SafeCall(ClassName(), [&] {
        if (Value) *Value = KeyValue;
    });
}

HRESULT TKeyCollectionItem::Set_KeyValue(const BSTR& Value)
{
    return com::SafeCall(ClassName(), [&] { KeyValue = Value; });
}

// ---------------------------------------------------------------- key list

namespace {
std::string OutOfBounds(int32_t index) { return "List index out of bounds (" + std::to_string(index) + ")"; }
}  // namespace

// The reference points into the entry, so it is valid only until that entry is deleted.
const std::string& TStringListEx::Key(int32_t index) const
{
    if (index < 0 || index >= Count()) throw std::out_of_range(OutOfBounds(index));
    return entries_[index]->key;
}

// Returns a plain pointer with no reference added. A caller that hands it out must add one, as Get
// and Get_Items do.
ICollectionItem* TStringListEx::Object(int32_t index) const
{
    if (index < 0 || index >= Count()) throw std::out_of_range(OutOfBounds(index));
    return entries_[index]->object;
}

// Searching, sorting and the duplicate check all compare through here. They must agree, since a
// binary search over keys sorted by another rule would miss entries.
int TStringListEx::CompareKeys(const std::string& a, const std::string& b) const
{
    return caseSensitive_ ? common::AnsiCompareStr(a, b) : common::GP_String_AnsiCompareText(a, b);
}

// Finds the first position whose key is not less than the given one, or Count() when all are less.
// With A, B, B, C and key B, the range 0 to 4 shrinks to 0 to 2, 0 to 1 and then 1 to 1, giving 1,
// the first B. Valid only while the list is sorted.
int32_t TStringListEx::LowerBound(const std::string& key) const
{
    int32_t lo = 0, hi = Count();
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (CompareKeys(entries_[mid]->key, key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int32_t TStringListEx::IndexOf(const std::string& key) const
{
    if (sorted_) {
        const int32_t at = LowerBound(key);
        // The lower bound is also the place where a missing key would go, so it can be past the
        // end or at a greater key. Both are ruled out before it counts as a match.
        return at < Count() && CompareKeys(entries_[at]->key, key) == 0 ? at : -1;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (CompareKeys(entries_[i]->key, key) == 0) return i;
    return -1;
}

// Returns the position taken. An unsorted list appends and accepts equal keys whatever the
// duplicates flag says. A sorted list inserts at the lower bound, so a new equal key goes ahead of
// the older ones: adding B to A, B, C returns 1 and moves the old B to 2.
int32_t TStringListEx::Add(const std::string& key, ICollectionItem* object)
{
    if (!sorted_) {
        auto entry = std::make_unique<Entry>(Entry{key, object});
        entries_.push_back(entry.get());
        // The vector holds plain pointers, so the unique_ptr keeps the entry until push_back has
        // succeeded. Releasing earlier would leak it if the vector failed to grow.
        entry.release();
        return Count() - 1;
    }
    const int32_t at = LowerBound(key);
    if (!acceptDuplicates_ && at < Count() && CompareKeys(entries_[at]->key, key) == 0)
        throw std::runtime_error("String list does not allow duplicates");
    auto entry = std::make_unique<Entry>(Entry{key, object});
    entries_.insert(entries_.begin() + at, entry.get());
    entry.release();
    return at;
}

// Frees the list's own record of key and pointer. The object it points to is left alone, as its
// reference is held by the collection.
void TStringListEx::Delete(int32_t index)
{
    if (index < 0 || index >= Count()) throw std::out_of_range(OutOfBounds(index));
    delete entries_[index];
    entries_.erase(entries_.begin() + index);
}

void TStringListEx::Clear()
{
    for (Entry* e : entries_) delete e;
    entries_.clear();
}

void TStringListEx::SortByKey()
{
    // A stable sort keeps entries with equal keys in the order they had before.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const Entry* a, const Entry* b) { return CompareKeys(a->key, b->key) < 0; });
}

void TStringListEx::SetSorted(bool sorted)
{
    // Sorts only on the change from unsorted to sorted. Switching off leaves the entries where
    // they are, and equal keys already present are not checked against the duplicates flag.
    if (sorted && !sorted_) SortByKey();
    sorted_ = sorted;
}

void TStringListEx::SetCaseSensitive(bool caseSensitive)
{
    if (caseSensitive == caseSensitive_) return;
    caseSensitive_ = caseSensitive;
    // The order depends on the case rule, so a sorted list must be put in order again before the
    // next binary search.
    if (sorted_) SortByKey();
}

// An in-place quick sort that asks `compare` about current positions; the
// scans are bounded, so a comparer that is no order cannot lead it outside
// the range.
void TStringListEx::QuickSort(int32_t lo, int32_t hi, const std::function<int(int32_t, int32_t)>& compare)
{
    while (lo < hi) {
        // The pivot is kept as a position, because compare takes positions and not values.
        int32_t i = lo, j = hi, p = lo + (hi - lo) / 2;
        while (i <= j) {
            while (i < hi && compare(i, p) < 0) ++i;
            while (j > lo && compare(j, p) > 0) --j;
            if (i <= j) {
                if (i != j) std::swap(entries_[i], entries_[j]);
                // A swap may move the pivot entry, and p must follow it. With B, C, A the pivot C
                // is at 1; swapping 1 and 2 puts it at 2, so p becomes 2. Otherwise later
                // comparisons in this pass would use another entry as the pivot.
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        }
        // Recursion takes the smaller part and the loop goes on with the larger, so the depth
        // grows only with the logarithm of the count, even for badly split input.
        if (j - lo < hi - i) {
            if (lo < j) QuickSort(lo, j, compare);
            lo = i;
        } else {
            if (i < hi) QuickSort(i, hi, compare);
            hi = j;
        }
    }
}

// Does nothing on a sorted list, since another order would break the binary search. The caller
// must switch sorting off first, as CustomSortRange does.
void TStringListEx::CustomSort(const std::function<int(int32_t, int32_t)>& compare)
{
    if (sorted_ || Count() < 2) return;
    QuickSort(0, Count() - 1, compare);
}

// Turns the owner's comparison of two positions into -1, 0 or 1 for the sort. A failed or
// undecided comparison raises, which ends the sort instead of letting it go on with an invented
// order.
int StringListExCompareStrings(TStringListEx& list, int32_t Index1, int32_t Index2)
{
    TKeyCollection* owner = list.Owner();
    CompareRelation relation = CompareRelation::NotEqualsRelation;
    ReturnCodes rc = FAILURE;
    // Captures relation by reference, so the message shows its value at the time of the failure.
    // The debug codes 120 and 140 tell the two failures apart.
    auto text = [&](int32_t code, int32_t debugCode) {
        return "StringListExCompareStrings: Failed. RetCode: " + std::to_string(code) +
               ", DebugCode: " + std::to_string(debugCode) + ", Index1: " + std::to_string(Index1) +
               ", Index2: " + std::to_string(Index2) + ", Relation: " + std::to_string(int32_t(relation));
    };
    owner->CompareItems(Index1, Index2, &relation, &rc);
    if (rc != SUCCESS) throw EItemCompareException(text(rc, 120), owner);
    switch (relation) {
    case CompareRelation::LessThanRelation:
        return -1;
    case CompareRelation::EqualsRelation:
        return 0;
    case CompareRelation::GreaterThanRelation:
        return 1;
    // NotEqualsRelation says that the items differ but not which comes first. As it is also the
    // starting value, a comparison that reports SUCCESS without setting a relation ends here too.
    default:
        throw EItemCompareException(text(0, 140), owner);
    }
}

// ---------------------------------------------------------------- collection

namespace {
// Must be called from inside a catch block, because it reads the exception being handled through
// std::current_exception.
void RecordKeyed(int32_t errorNumber, int32_t step, const std::string& module, const char* routine,
                 const TBaseObject& sender)
{
    GlobalLogObjectException(errorNumber, step, module, std::current_exception(), routine, sender.ClassName());
}
}  // namespace

// Wraps a keyed operation: rc starts as FAILURE, so a body that finds nothing need not set it, and
// an exception is logged with the step reached and becomes EXCEPTION_ERROR. The body is a single
// macro argument, so a comma outside parentheses would split it; declare one variable per
// statement.
#define IZ_KEYED_OP(errorNumber, routine, body)                    \
    return com::SafeCall(ClassName(), [&] {                        \
        ReturnCodes rc = FAILURE;                                  \
        int32_t step = 101;                                        \
        try {                                                      \
            body                                                   \
        } catch (...) {                                            \
            RecordKeyed(errorNumber, step, "IZZARDE", routine, *this); \
            rc = EXCEPTION_ERROR;                                  \
        }                                                          \
        (void)step;                                                \
        if (RetVal) *RetVal = rc;                                  \
    })

void TKeyCollection::Initialize()
{
    try {
        TCollectionBase::Initialize();
        Sorted = true;
        Duplicates = false;
        CaseSensitive = true;
        AutoInitialize = false;  // the creator sets the flags, then initialises
        list_.reset();
        key_.Reset();
    } catch (...) {
        RecordKeyed(kErrInitialize, 101, "IZZARDE", "TKeyCollection.Initialize", *this);
    }
}

TStringListEx& TKeyCollection::List()
{
    // Reached when an operation runs before InitializeObject. The raise becomes EXCEPTION_ERROR in
    // operations built on the macro above.
    if (!list_) throw std::logic_error("No key list");
    return *list_;
}

// Builds the list and passes it the flags chosen so far. It is still empty, so the order of the
// three settings does not matter. The key property is created here as well, so it cannot be set
// earlier. The code returned is that of the base class's initialisation, which runs last.
HRESULT TKeyCollection::InitializeObject(ReturnCodes* RetVal)
{
    IZ_KEYED_OP(kErrInitializeObject, "TKeyCollection.InitializeObject", {
        list_ = std::make_unique<TStringListEx>(this);
        step = 110;
        list_->SetSorted(Sorted);
        step = 120;
        list_->SetAcceptDuplicates(Duplicates);
        step = 130;
        list_->SetCaseSensitive(CaseSensitive);
        step = 150;
        key_ = CoStringProperty::Create();
        step = 160;
        auto asProperty = key_.As<IProperty>();
        if (!asProperty) throw com::EIntfCastError("Interface not supported");
        step = 170;
        ReturnCodes initialized = FAILURE;
        asProperty->InitializeProperty(com::VARIANT_TRUE, "Key", com::VARIANT_FALSE, NativeObject(), &initialized);
        step = 190;
        TCollectionBase::InitializeObject(&rc);
    });
}

HRESULT TKeyCollection::ToStr(BSTR* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        if (!RetVal) return;
        // Declared outside the try block so that after a failure the caller still gets the text
        // gathered up to then.
        std::string text;
        int32_t step = 101;
        try {
            text = TBaseObject::ToStr() + ", Key.PropertyValue: ";
            step = 110;
            if (key_) {
                BSTR value;
                key_->Get_PropertyValue(&value);
                text += value;
            }
        } catch (...) {
            RecordKeyed(kErrToStr, step, ModuleID, "TKeyCollection.ToStr", *this);
        }
        *RetVal = text;
    });
}

// The caller gets a reference of its own, or null before InitializeObject has created the key
// property.
HRESULT TKeyCollection::Get_Key(IStringProperty** Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IStringProperty>(key_).Detach();
    return com::S_OK;
}

HRESULT TKeyCollection::Get_Sorted(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(Sorted);
    return com::S_OK;
}

HRESULT TKeyCollection::Set_Sorted(VARIANT_BOOL Value)
{
    return com::SafeCall(ClassName(), [&] {
        Sorted = Value != 0;
        // Before InitializeObject there is no list and only the flag is kept, to be passed on when
        // the list is built. Afterwards the list is sorted at once.
        if (list_) list_->SetSorted(Sorted);
    });
}

HRESULT TKeyCollection::Get_Duplicates(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(Duplicates);
    return com::S_OK;
}

HRESULT TKeyCollection::Set_Duplicates(VARIANT_BOOL Value)
{
    Duplicates = Value != 0;
    if (list_) list_->SetAcceptDuplicates(Duplicates);
    return com::S_OK;
}

HRESULT TKeyCollection::Get_CaseSensitive(VARIANT_BOOL* Value)
{
    if (!Value) return com::E_POINTER;
    *Value = com::ToVariantBool(CaseSensitive);
    return com::S_OK;
}

HRESULT TKeyCollection::Set_CaseSensitive(VARIANT_BOOL Value)
{
    return com::SafeCall(ClassName(), [&] {
        CaseSensitive = Value != 0;
        if (list_) list_->SetCaseSensitive(CaseSensitive);
    });
}

// The one way an entry leaves both the list and the base collection. The pointer is read first
// because Delete frees the list's record of it, and an index out of range raises before anything
// has changed.
void TKeyCollection::DeleteAt(int32_t index, ReturnCodes* rc)
{
    ICollectionItem* entry = List().Object(index);
    List().Delete(index);
    // Calls the base class by name: this class's own Remove would look for the entry in the list,
    // where it no longer is, and answer FAILURE.
    TCollectionBase::Remove(entry, rc);
}

// Removes one entry per call, the first that IndexOf finds, so a key filed three times still has
// two entries afterwards. An unknown key answers FAILURE.
HRESULT TKeyCollection::Remove(const BSTR& KeyValue, ReturnCodes* RetVal)
{
    IZ_KEYED_OP(10230, "TKeyCollection.Remove", {
        const int32_t at = List().IndexOf(KeyValue);
        step = 110;
        if (at >= 0) {
            step = 120;
            DeleteAt(at, &rc);
            step = 130;
        }
    });
}

// Hands out the entry, not the item it wraps, with a reference the caller must release. Among
// equal keys the first is given; an unknown key answers FAILURE and null.
HRESULT TKeyCollection::Get(const BSTR& KeyValue, ICollectionItem** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    IZ_KEYED_OP(10220, "TKeyCollection.Get", {
        const int32_t at = List().IndexOf(KeyValue);
        step = 110;
        if (at >= 0) {
            if (Item) *Item = com::ComPtr<ICollectionItem>(List().Object(at)).Detach();
            rc = SUCCESS;
        }
    });
}

// Wraps the item in a new entry and hands it to Add, whose code is the result. The key must be set
// before that, because Add reads it from the entry. If Add refuses a duplicate, the entry is
// released on leaving.
HRESULT TKeyCollection::AddItem(const BSTR& KeyValue, IUnknown* Item, ReturnCodes* RetVal)
{
    IZ_KEYED_OP(10240, "TKeyCollection.AddItem", {
        auto created = CoKeyCollectionItem::Create();
        step = 110;
        auto entry = created.As<ICollectionItem>();
        if (!entry) throw com::EIntfCastError("Interface not supported");
        step = 120;
        entry->Set_Owned(com::ToVariantBool(OwnedItems));
        step = 130;
        auto base = created.As<IBaseAutoObject>();
        if (!base) throw com::EIntfCastError("Interface not supported");
        ReturnCodes initialized = FAILURE;
        base->InitializeObject(&initialized);
        step = 140;
        created->Set_KeyValue(KeyValue);
        step = 150;
        entry->Set_Item(Item);
        step = 160;
        Add(entry.Get(), &rc);
        step = 170;
    });
}

// Looks up the entry through Get, then unwraps it, so the caller receives the item that was given
// to AddItem.
HRESULT TKeyCollection::GetItem(const BSTR& KeyValue, IUnknown** Item, ReturnCodes* RetVal)
{
    if (Item) *Item = nullptr;
    IZ_KEYED_OP(10240, "TKeyCollection.GetItem", {
        com::ComPtr<ICollectionItem> entry;
        Get(KeyValue, entry.Put(), &rc);
        step = 110;
        if (rc == SUCCESS && entry) {
            com::ComPtr<IUnknown> wrapped;
            entry->Get_Item(wrapped.Put());
            if (Item) *Item = wrapped.Detach();
        }
    });
}

HRESULT TKeyCollection::IndexOfItem(const BSTR& KeyValue, int32_t* Index, ReturnCodes* RetVal)
{
    if (Index) *Index = -1;
    IZ_KEYED_OP(10240, "TKeyCollection.IndexOfItem", {
        if (Index) *Index = List().IndexOf(KeyValue);
        rc = SUCCESS;
    });
}

// Counts by walking from the first match to the first different key, which works only when equal
// keys lie together, hence NOT_SORTED for an unsorted list. With A, B, B, C and key B, the match
// at 1 counts one, position 2 adds one and C ends the walk: 2. The first match follows the list's
// own case rule; CompCaseSensitive applies to the keys after it.
HRESULT TKeyCollection::CountOfItem(const BSTR& KeyValue, VARIANT_BOOL CompCaseSensitive, int32_t* ItemCount,
                                    ReturnCodes* RetVal)
{
    if (ItemCount) *ItemCount = 0;
    IZ_KEYED_OP(10240, "TKeyCollection.CountOfItem", {
        TStringListEx& list = List();
        step = 110;
        if (!list.Sorted()) {
            rc = NOT_SORTED;
        } else {
            step = 120;
            const int32_t at = list.IndexOf(KeyValue);
            int32_t count = 0;
            if (at >= 0) {
                step = 130;
                count = 1;
                for (int32_t i = at + 1; i < list.Count(); ++i) {
                    const std::string& key = list.Key(i);
                    const int r = CompCaseSensitive ? common::AnsiCompareStr(KeyValue, key)
                                                    : common::GP_String_AnsiCompareText(KeyValue, key);
                    if (r != 0) break;
                    ++count;
                }
            }
            step = 190;
            if (ItemCount) *ItemCount = count;
            rc = SUCCESS;
        }
    });
}

HRESULT TKeyCollection::Get_Keys(int32_t Index, BSTR* Value)
{
    return com::SafeCall(ClassName(), [&] {
        const std::string& key = List().Key(Index);
        if (Value) *Value = key;
    });
}

HRESULT TKeyCollection::Get_Count(int32_t* Value)
{
    return com::SafeCall(ClassName(), [&] {
        const int32_t n = List().Count();
        if (Value) *Value = n;
    });
}

// Index is a position in the list's current order, so adding or removing an entry can change which
// one a number names.
HRESULT TKeyCollection::Get_Items(int32_t Index, ICollectionItem** Value)
{
    if (Value) *Value = nullptr;
    return com::SafeCall(ClassName(), [&] {
        ICollectionItem* entry = List().Object(Index);
        if (Value) *Value = com::ComPtr<ICollectionItem>(entry).Detach();
    });
}

// Takes only entries that carry a key; null or another kind of item answers EXCEPTION_ERROR. The
// list files its own copy of the key, so changing the entry's key later does not move it.
HRESULT TKeyCollection::Add(ICollectionItem* Item, ReturnCodes* RetVal)
{
    IZ_KEYED_OP(10200, "TKeyCollection.Add", {
        auto keyed = Item ? com::ComPtr<ICollectionItem>(Item).As<IKeyCollectionItem>() : nullptr;
        if (!keyed) throw com::EIntfCastError("Interface not supported");
        step = 110;
        BSTR key;
        keyed->Get_KeyValue(&key);
        List().Add(key, Item);  // a refused duplicate raises: nothing added, no reference taken
        step = 120;
        TCollectionBase::Add(Item, &rc);
    });
}

// An entry removed from outside leaves the key list before its reference
// goes; an entry that is not in the list is refused and left alone.
HRESULT TKeyCollection::Remove(ICollectionItem* Item, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = FAILURE;
        if (!Item) {
            rc = SUCCESS;
        } else if (list_) {
            for (int32_t i = 0; i < list_->Count(); ++i) {
                // Compared by pointer, as several entries may share a key and a search by key
                // could hit the wrong one.
                if (list_->Object(i) == Item) {
                    DeleteAt(i, &rc);
                    break;
                }
            }
        }
        if (RetVal) *RetVal = rc;
    });
}

HRESULT TKeyCollection::Clear(ReturnCodes* RetVal)
{
    IZ_KEYED_OP(10210, "TKeyCollection.Clear", {
        // Released from the last to the first, each taken out of the list
        // before its reference goes.
        while (list_ && list_->Count() > 0) {
            // The code is not checked: DeleteAt shortens the list before it calls the base class,
            // so the loop ends even when that call reports a failure.
            ReturnCodes removed = FAILURE;
            DeleteAt(list_->Count() - 1, &removed);
        }
        ReturnCodes reset = FAILURE;
        Reset(&reset);
        step = 110;
        if (list_) list_->Clear();
        rc = SUCCESS;
    });
}

// Keeps only the entries from StartIndex to EndIndex and sorts them by SortProperty. The others
// are removed from the collection, not just left out of the sort, and the collection stays
// unsorted by key afterwards.
HRESULT TKeyCollection::CustomSortRange(int32_t StartIndex, int32_t EndIndex, const BSTR& SortProperty,
                                        VARIANT_BOOL CaseSensitive_, ReturnCodes* RetVal)
{
    return com::SafeCall(ClassName(), [&] {
        ReturnCodes rc = INVALID_PARAMS;
        int32_t step = 101;
        try {
            const int32_t count = List().Count();
            // A start of -1 is accepted and read as 0. With five entries, -1 to 4 covers them all,
            // while 0 to 5, 3 to 2 and a start of -2 answer INVALID_PARAMS with nothing changed.
            if (!(EndIndex < StartIndex || StartIndex < -1 || EndIndex >= count)) {
                const int32_t start = StartIndex < 0 ? 0 : StartIndex;
                step = 110;
                rc = FAILURE;
                // Needed because CustomSort ignores a sorted list. From here on lookups scan from
                // the front, Add appends and CountOfItem answers NOT_SORTED, until Set_Sorted is
                // called with true.
                Set_Sorted(com::VARIANT_FALSE);
                step = 120;
                // The tail goes before the front, while EndIndex still names the right position.
                // For 2 to 5 of ten entries, positions 9 down to 6 go first and then the first
                // two, leaving four at 0 to 3.
                while (List().Count() - 1 > EndIndex) {
                    ReturnCodes removed = FAILURE;
                    DeleteAt(List().Count() - 1, &removed);
                }
                step = 130;
                for (int32_t i = 0; i < start; ++i) {
                    ReturnCodes removed = FAILURE;
                    DeleteAt(0, &removed);
                }
                step = 140;
                CustomSortProperty = SortProperty;
                CompareCaseSensitive = CaseSensitive_ != 0;
                step = 210;
                TStringListEx& list = List();
                list.CustomSort([&list](int32_t a, int32_t b) { return StringListExCompareStrings(list, a, b); });
                rc = SUCCESS;
            }
        } catch (...) {
            // When a comparison raises, the entries outside the range are already gone and sorting
            // stays off; nothing is restored.
            RecordKeyed(10240, step, ModuleID, "TKeyCollection.CustomSortRange", *this);
            rc = EXCEPTION_ERROR;
        }
        if (RetVal) *RetVal = rc;
    });
}

}  // namespace admin

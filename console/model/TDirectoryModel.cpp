/*
 * Holds a directory of contacts in memory and keeps their phone numbers filed in sorted column,
 * name and number indexes for panes and searches to read. A contact's details own its repository,
 * whose phone list holds display objects, and a sort key is made from a display object's texts and
 * filed in the sort lists that hold it. While a thread has the write lock, new filings are held
 * back in vectors and merged in shares, the rest when the lock goes or before the next reader
 * enters. A text change on a filed object has to collect the old sort keys before the new text is
 * stored, because an index entry is found again by its key. Destruction undoes these links in a
 * fixed order, since most of them are plain pointers.
 */
#include "console/model/TDirectoryModel.h"

#include "console/model/TContactList.h"
#include "console/model/TDisplayColumnList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"
#include "console/model/base/TStringConstants.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console {

namespace {

// The position is the kind: "EMAIL" stands at 9, so KindPropertyName(9) gives it and
// KindOfPropertyName finds 9 again. The blank at 5 keeps the later positions right for a kind
// without a property name.
constexpr std::array<std::string_view, ColumnKindCount> KindProperties = {
    "FIRST_NAME",          "LAST_NAME",           "INITIALS",           "COMPANY_NAME",   "DEPARTMENT",
    "",                    "TITLE",               "KEYWORD",            "MIDDLE_NAME",    "EMAIL",
    "FULL_JOB_TITLE",      "COMPANY_SECTION",     "ROOM_NAME",          "LOCATION",       "COST_CENTER",
    "HOME_ADDRESS_LINE_1", "HOME_ADDRESS_LINE_2", "HOME_ADDRESS_LINE_3", "HOME_ADDRESS_LINE_4", "HOME_POSTCODE",
    "REGION_REF",          "USER_FIELD_1",        "USER_FIELD_2",       "USER_FIELD_3",
};

// The position is the number type, 1 to 7, so type 3 gives "MOBLE". Slot 0 is a filler that
// NumberTypePropertyName refuses to hand out.
constexpr std::array<std::string_view, 8> NumberTypeProperties = {"", "INTNL", "HOME", "MOBLE", "BUSN1",
                                                                  "BUSN2", "FAX", "PAGER"};

// Kinds filed in the column indexes, in filing order.
constexpr std::array<int, 22> FiledKinds = {0, 1, 2, 3, 4, 5, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// Getters that return a reference hand this out for a missing text, so the reference does not
// point at a temporary.
const std::string EmptyText;

// For a kind refused here MakeSortKey uses neither its text as the primary part nor its padding,
// and it cannot serve as a secondary sort either.
bool IsPaddedKind(int kind) { return kind != KindTitle && kind != KindKeyword; }

// Finds the entry by its pointer, whatever key it has, and leaves the list as it was when the
// object is not in it. The object itself is not freed.
template <class T>
void RemoveByIdentity(TCustomSearchList<T>& list, const T* object)
{
    const int index = list.IndexOfObject(object);
    if (index >= 0) list.Delete(index);
}

// The same, found by the key the object is filed under.
template <class T>
void RemoveByKey(TCustomSearchList<T>& list, std::string_view key, const T* object)
{
    // The key has to be the one the object was filed under. Once a text has changed, the new key
    // would not lead to the old entry.
    const int index = list.IndexOfKeyedObject(key, object);
    if (index >= 0) list.Delete(index);
}

// A list in SortLists may have dropped the object since, as ClearAll does, so the main list is
// asked before anything is moved in the indexes.
bool FiledIn(const TContactSortList& list, const TCustomDisplayObject* display)
{
    return list.Main.IndexOfKeyedObject(display->NumberRef, display) >= 0;
}

}  // namespace

std::string_view KindPropertyName(int kind)
{
    if (kind < 0 || kind >= ColumnKindCount) return {};
    return KindProperties[static_cast<size_t>(kind)];
}

int KindOfPropertyName(std::string_view name)
{
    // Without this a blank name would match the blank slot and come back as kind 5.
    if (name.empty()) return -1;
    for (int kind = 0; kind < ColumnKindCount; ++kind) {
        if (KindProperties[static_cast<size_t>(kind)] == name) return kind;
    }
    return -1;
}

std::string_view NumberTypePropertyName(int32_t numberType)
{
    if (numberType < 1 || numberType > 7) return {};
    return NumberTypeProperties[static_cast<size_t>(numberType)];
}

// ---- properties -------------------------------------------------------------

bool TContactProperty::IsKeywordSearch() const { return SameTextTrimmed(KeywordSearchInd, "Y"); }

// The list holds its properties as plain pointers and owns them, so they are freed here.
TContactPropertiesList::~TContactPropertiesList() { ClearAll(); }

// Takes the property over when it returns true. A null, or a Ref that is in the list already,
// gives false, and a refused property is freed with the argument.
bool TContactPropertiesList::Add(std::unique_ptr<TContactProperty> property)
{
    if (!property || IndexOf(property->Ref) >= 0) return false;
    TContactProperty* raw = property.release();
    AddObject(raw->Ref, raw);
    return true;
}

int TContactPropertiesList::IndexOfName(std::string_view name) const
{
    // The first match in list order wins, so with two properties of one name the later one is not
    // reached by name.
    const std::string wanted = Trim(name);
    for (int i = 0; i < Count(); ++i) {
        if (SameTextTrimmed(GetObject(i)->Name, wanted)) return i;
    }
    return -1;
}

namespace {

// A property name looked up: the answer, and the properties compared to
// find it (each with its name then): up to the one found, or all of them.
struct TFoundName {
    // The name exactly as the caller gave it. The same name with a space around it takes a place
    // of its own.
    std::string Name;
    std::vector<std::pair<const TContactProperty*, std::string>> Compared;
    // Position found, or -1 for a remembered "no such name", which is an answer worth keeping too.
    int At = -1;
};

}  // namespace

// IndexOfName's answer depends only on the properties it compares and their
// names: while the list holds the same properties with the same names up to
// the one found (and, for none found, no more than then), it is the same.
int TContactPropertiesList::IndexOfNameRemembered(std::string_view name) const
{
    thread_local std::array<TFoundName, 8> found;
    thread_local size_t next = 0;
    for (const TFoundName& place : found) {
        // A place with nothing compared is unused, or was filled from an empty list, and so proves
        // nothing.
        if (place.Compared.empty() || place.Name != name) continue;
        const size_t compared = place.Compared.size();
        // An answer "found at 2" compared 3 properties and still holds in a list of 5. An answer
        // "not found" among 3 needs exactly 3 now, since a fourth could be the one wanted.
        if (place.At < 0 ? static_cast<size_t>(Count()) != compared : static_cast<size_t>(Count()) < compared) continue;
        bool same = true;
        for (size_t i = 0; i < compared && same; ++i) {
            const TContactProperty* property = GetObject(static_cast<int>(i));
            // The remembered pointer is compared but not followed, as its property may be freed by
            // now. The name is read through the list's own pointer.
            same = property == place.Compared[i].first && property->Name == place.Compared[i].second;
        }
        if (same) return place.At;
    }
    const int at = IndexOfName(name);
    TFoundName& place = found[next];
    // Places are reused in turn, so the ninth lookup that has to be remembered overwrites the
    // first.
    next = (next + 1) % found.size();
    place.Name.assign(name);
    place.At = at;
    place.Compared.clear();
    // For a name found at 2 the properties 0, 1 and 2 decide the answer. For one not found the
    // whole list does.
    const int compared = at < 0 ? Count() : at + 1;
    for (int i = 0; i < compared; ++i) place.Compared.emplace_back(GetObject(i), GetObject(i)->Name);
    // An empty list compares nothing: not kept.
    return at;
}

TContactProperty* TContactPropertiesList::PropertyByName(std::string_view name) const
{
    const int i = IndexOfNameRemembered(name);
    return i < 0 ? nullptr : GetObject(i);
}

namespace {

// A property reference found: where, and the key of the pair before it.
struct TFoundRef {
    std::string Ref;
    // Key just before the place found, left empty when the place is the first.
    std::string PreviousKey;
    int At = -1;
    // Collation generation at the time of the search. Under another one the neighbouring key might
    // compare differently, so the place is not used.
    uint64_t Generation = 0;
    TCompareFunc Compare = nullptr;
};

}  // namespace

// IndexOf answers the first pair whose key compares equal. A place found
// before still is that answer when its key is the reference's very bytes
// (so it compares equal) and the pair before it, if any, holds the key it
// held then under the same comparison (which did not compare equal then,
// so does not now; the pairs before it are below it): whatever changed in
// the list since, or whichever list it is. A few places per thread, taken
// in turn, as a download's records name their properties in turn.
int TContactPropertiesList::IndexOfRef(std::string_view ref) const
{
    thread_local std::array<TFoundRef, 8> found;
    thread_local size_t next = 0;
    const uint64_t generation = common::CollationGeneration();
    const TCompareFunc compare = Compare();
    for (const TFoundRef& place : found) {
        // The position is checked against Count before GetKey is called with it, because the list
        // may have become shorter since, or be another list.
        if (place.At >= 0 && place.Ref == ref && place.At < Count() && place.Generation == generation &&
            place.Compare == compare && GetKey(place.At) == ref &&
            (place.At == 0 || GetKey(place.At - 1) == place.PreviousKey)) {
            return place.At;
        }
    }
    const int at = IndexOf(ref);
    // A reference that is not found is not remembered: there is no key at a position that could
    // confirm the answer later.
    if (at >= 0) {
        TFoundRef& place = found[next];
        next = (next + 1) % found.size();
        place.Ref.assign(ref);
        place.PreviousKey.assign(at > 0 ? GetKey(at - 1) : std::string_view());
        place.At = at;
        place.Generation = generation;
        place.Compare = compare;
    }
    return at;
}

TContactProperty* TContactPropertiesList::PropertyByRef(std::string_view ref) const
{
    const int i = IndexOfRef(ref);
    return i < 0 ? nullptr : GetObject(i);
}

void TContactPropertiesList::ClearAll()
{
    // Runs from the end so that taking an entry out does not shift those still to be freed.
    for (int i = Count() - 1; i >= 0; --i) {
        delete GetObject(i);
        Delete(i);
    }
}

// ---- keywords ---------------------------------------------------------------

TKeyword::~TKeyword() = default;

TCustomDisplayObject* TKeywordEntry::HitDisplay() { return Display; }

void TKeywordEntry::AddToIndex(TContactSortList& list)
{
    // A blank value is not filed. RemoveFromIndex makes the same test, so the two stay a pair as
    // long as Value does not change in between.
    if (Value.empty()) return;
    list.NameIndex(IndexKind).AddObject(Value, this);
}

void TKeywordEntry::RemoveFromIndex(TContactSortList& list)
{
    if (Value.empty()) return;
    RemoveByKey<TDirectoryEntry>(list.NameIndex(IndexKind), Value, this);
}

// Moves the entry in the name indexes of the lists that hold its display object. Setting "" takes
// the old filing out and files nothing new, which is how a display object being destroyed clears
// its keyword from other numbers.
void TKeywordEntry::SetValue(std::string_view value)
{
    if (Value == value) return;
    // Only an entry that moves in its indexes needs its old value (a
    // download sets each value once, before anything files it).
    if (!Display || !Display->RefileOnChange) {
        Value.assign(value);
        return;
    }
    // The old value is kept because it is the key of the present filing, and Value is overwritten
    // on the next line.
    const std::string old = Value;
    Value = std::string(value);
    for (TContactSortList* list : Display->SortLists) {
        // Only a display object filed in the list has its copies there.
        if (!FiledIn(*list, Display)) continue;
        if (!old.empty()) RemoveByKey<TDirectoryEntry>(list->NameIndex(IndexKind), old, this);
        AddToIndex(*list);
    }
}

// Relies on copies_ being in order of IndexKind and gives the half-open range of one kind. With
// kinds 0, 0, 1, 7 stored, kind 1 gives {2, 3}, and kind 4 gives {3, 3}: empty, but still the
// place where a copy of kind 4 belongs.
std::pair<size_t, size_t> TKeywordCopyList::Range(int kind) const
{
    const auto first = std::find_if(copies_.begin(), copies_.end(),
                                    [kind](const TKeywordCopy* copy) { return copy->IndexKind >= kind; });
    const auto last =
        std::find_if(first, copies_.end(), [kind](const TKeywordCopy* copy) { return copy->IndexKind > kind; });
    return {static_cast<size_t>(first - copies_.begin()), static_cast<size_t>(last - copies_.begin())};
}

int TKeywordCopyList::Count(int kind) const
{
    const auto [first, last] = Range(kind);
    return static_cast<int>(last - first);
}

// The index counts within the kind, not within the whole vector, and one outside the kind's range
// throws.
TKeywordCopy* TKeywordCopyList::GetObject(int kind, int index) const
{
    const auto [first, last] = Range(kind);
    if (index < 0 || static_cast<size_t>(index) >= last - first) throw std::out_of_range("keyword copy index");
    return copies_[first + static_cast<size_t>(index)];
}

// Binary search within the kind, which needs the copies ordered by key as Add leaves them. Of
// several equal keys the first is answered, as an index that GetObject and Free accept for the
// same kind.
int TKeywordCopyList::IndexOf(int kind, std::string_view key) const
{
    const auto [first, last] = Range(kind);
    const auto begin = copies_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = copies_.begin() + static_cast<std::ptrdiff_t>(last);
    const auto at = std::partition_point(
        begin, end, [key](const TKeywordCopy* copy) { return AnsiCompareText(copy->Key, key) < 0; });
    // The search gives the first key that is not below the one wanted, which may well be a larger
    // key, so equality is tested apart.
    if (at == end || AnsiCompareText((*at)->Key, key) != 0) return -1;
    return static_cast<int>(at - begin);
}

TKeywordCopy* TKeywordCopyList::Find(int kind, std::string_view key) const
{
    const int at = IndexOf(kind, key);
    return at < 0 ? nullptr : GetObject(kind, at);
}

// Puts the copy after those of its kind with an equal key, which keeps both orders the lookups
// depend on, by kind and then by key. Returns the position within the kind.
int TKeywordCopyList::Add(std::unique_ptr<TKeywordCopy> copy)
{
    const auto [first, last] = Range(copy->IndexKind);
    const auto begin = copies_.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = copies_.begin() + static_cast<std::ptrdiff_t>(last);
    const std::string_view key = copy->Key;
    const auto at = std::partition_point(
        begin, end, [key](const TKeywordCopy* stored) { return AnsiCompareText(key, stored->Key) >= 0; });
    const int index = static_cast<int>(at - begin);
    // The pointer is released after the insertion, so if the vector cannot grow the copy is still
    // owned and gets freed.
    copies_.insert(at, copy.get());
    copy.release();
    return index;
}

// Frees the copy without touching the name indexes here. A copy whose value is filed has to be
// taken out of them first, as the display object's destructor does by setting "".
void TKeywordCopyList::Free(int kind, int index)
{
    TKeywordCopy* copy = GetObject(kind, index);
    // The index is relative to the kind, so the copy's place in the whole vector is found by its
    // pointer.
    copies_.erase(std::find(copies_.begin(), copies_.end(), copy));
    delete copy;
}

void TKeywordCopyList::ClearAll()
{
    while (!copies_.empty()) {
        delete copies_.back();
        copies_.pop_back();
    }
}

// ---- repositories and details -----------------------------------------------

TContactRepository::TContactRepository(TDirectory& directory, std::string contactRef)
    : Dir(directory), ContactRef(std::move(contactRef))
{
}

namespace {

// The line goes from a pop-up showing it, then is freed.
void FreeAlternateLine(TDirectory& directory, TCustomAlternateDisplayObject* line)
{
    if (!line) return;
    if (directory.RemoveAlternateFromScreen) directory.RemoveAlternateFromScreen(line);
    delete line;
}

}  // namespace

TAlternateContactList::~TAlternateContactList() { Clear(); }

// Keeps the lines in ascending sequence, a new one after those of equal sequence, and takes
// ownership. The result -1 means appended, not failed: with sequences 1, 3, 3 a new 2 goes to
// index 1, while another 3 gives -1.
int TAlternateContactList::Insert(int32_t sequence, TAlternateDisplayObject* display)
{
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [sequence](const auto& entry) { return entry.first > sequence; });
    if (at == entries_.end()) {
        entries_.emplace_back(sequence, display);
        return -1;
    }
    const int index = static_cast<int>(at - entries_.begin());
    entries_.insert(at, {sequence, display});
    return index;
}

// Drops the entry without freeing the line, which passes to the caller. An index out of range is
// ignored.
void TAlternateContactList::DeleteAt(int index)
{
    if (index < 0 || index >= Count()) return;
    entries_.erase(entries_.begin() + index);
}

void TAlternateContactList::Clear()
{
    while (!entries_.empty()) {
        // The entry leaves the list before its line is freed, so the list does not hold a dead
        // pointer while the destructor runs.
        TAlternateDisplayObject* display = entries_.back().second;
        entries_.pop_back();
        delete display;
    }
}

int TAlternateContactList::IndexOfRef(std::string_view contactRef) const
{
    for (int i = 0; i < Count(); ++i) {
        // A line may stand without a contact, and such a line is passed over.
        const TContactRepository* other = At(i)->AlternateRepository;
        if (other && other->ContactRef == contactRef) return i;
    }
    return -1;
}

int TAlternateContactList::IndexOfItemValue(std::string_view value) const
{
    for (int i = 0; i < Count(); ++i) {
        if (At(i)->AlternateItemDetails.Value == value) return i;
    }
    return -1;
}

int TAlternateContactList::IndexOfItemRef(std::string_view itemRef) const
{
    // A line without an item reference has an empty one, and would otherwise be found by an empty
    // request.
    if (itemRef.empty()) return -1;
    for (int i = 0; i < Count(); ++i) {
        if (At(i)->AlternateItemDetails.ItemRef == itemRef) return i;
    }
    return -1;
}

int TAlternateContactList::IndexOfObject(const TAlternateDisplayObject* display) const
{
    for (int i = 0; i < Count(); ++i) {
        if (At(i) == display) return i;
    }
    return -1;
}

// Unlinks the contact from what points at it before its members go. Lines of other contacts that
// name it are freed first, then its own lines, then its remaining numbers, whose destructors still
// read this repository.
TContactRepository::~TContactRepository()
{
    if (Profile) Profile->RemoveContact(this);
    // Takes this contact's entries out of the directory's StatusNumbers as well, which hold it by
    // plain pointer.
    SetContactStatus(nullptr);
    if (Dir.ContactGoing) Dir.ContactGoing(this);
    // The lines other contacts hold for this one go first: they read it.
    for (int i = AlternateOf.Count() - 1; i >= 0; --i) {
        TContactRepository* holder = AlternateOf.GetObject(i);
        AlternateOf.Delete(i);
        // A contact that names itself needs no work here, because its own lines are freed further
        // down.
        if (holder == this) continue;
        if (holder->Assistant && holder->Assistant->AlternateRepository == this) {
            TAssistantDisplayObject* line = holder->Assistant;
            // The holder lets go of the line before it is freed, so a screen refresh set off by
            // the removal does not meet it again in the holder.
            holder->Assistant = nullptr;
            FreeAlternateLine(Dir, line);
        }
        // A presence forwarding line standing for this contact goes too.
        if (TOPRContactStatus* status = holder->ContactStatus.get();
            status && status->AlternateLine && status->AlternateLine->AlternateRepository == this)
            FreeAlternateLine(Dir, status->AlternateLine.release());
        // The loop does not stop at the first match, since one holder may have several lines for
        // this contact.
        for (int a = holder->Alternates.Count() - 1; a >= 0; --a) {
            TAlternateDisplayObject* line = holder->Alternates.At(a);
            if (line->AlternateRepository != this) continue;
            holder->Alternates.DeleteAt(a);
            FreeAlternateLine(Dir, line);
        }
        holder->RefreshOnScreen();
    }
    // Then this contact's own lines, each contact named forgetting this one.
    const auto leave = [this](TContactRepository* named) {
        // For a line that names this same contact there is nothing to forget, as AlternateOf has
        // been emptied by the loop above.
        if (!named || named == this) return;
        // AlternateOf is searched by the reference of the contact that holds the line, hence this
        // contact's own. One entry goes per call, and when none is left the call does nothing.
        const int at = named->AlternateOf.IndexOfKeyedObject(ContactRef, this);
        if (at >= 0) named->AlternateOf.Delete(at);
    };
    if (Assistant) {
        TAssistantDisplayObject* line = Assistant;
        Assistant = nullptr;
        leave(line->AlternateRepository);
        FreeAlternateLine(Dir, line);
    }
    for (int a = Alternates.Count() - 1; a >= 0; --a) {
        TAlternateDisplayObject* line = Alternates.At(a);
        Alternates.DeleteAt(a);
        leave(line->AlternateRepository);
        FreeAlternateLine(Dir, line);
    }
    for (TCallFilter* filter : Filters) {
        auto& contacts = filter->Contacts;
        contacts.erase(std::remove(contacts.begin(), contacts.end(), this), contacts.end());
    }
    // Group numbers outlive the contact, so they merely lose their pointer to it.
    for (TDirectoryGroupNo* number : DirGroupNumbers) number->Repository = nullptr;
    // Numbers left (a contact freed without its numbers removed) go too.
    for (int i = PhoneList.Count() - 1; i >= 0; --i) RemovePhone(i, PhoneList.GetObject(i));
}

bool TContactRepository::HasBLFGroupNumber() const
{
    return std::any_of(DirGroupNumbers.begin(), DirGroupNumbers.end(), [](const TDirectoryGroupNo* n) { return n->BLF; });
}

std::string TContactRepository::GetDisplayName() const
{
    // Trim takes away the joining space when one of the names is blank, so "Ann" without a last
    // name stays "Ann". With both blank the company name is used.
    std::string name = Trim(FirstName + " " + LastName);
    return name.empty() ? CompanyName : name;
}

TCustomDisplayObject* TContactRepository::GetNumberOfType(int32_t type) const
{
    return static_cast<TCustomDisplayObject*>(FindPhoneByType(PhoneList, type));
}

// Keeps StatusNumbers in step with whether the contact has a status. Its numbers are filed when a
// first status arrives and removed when the status goes. Replacing one status by another leaves
// them as they are.
void TContactRepository::SetContactStatus(std::unique_ptr<TOPRContactStatus> status)
{
    // Covers null over null as well, so a contact without a status costs nothing here.
    if (status.get() == ContactStatus.get()) return;
    const bool had = ContactStatus != nullptr;
    if (!had && status) {
        for (int i = 0; i < PhoneList.Count(); ++i) {
            const std::string digits = KeepNumericChars(PhoneList.GetObject(i)->Number, "#*");
            // A number with nothing left after the reduction is not filed, as it would sit under
            // an empty key.
            if (!digits.empty()) Dir.StatusNumbers.AddObject(digits, this);
        }
    } else if (had && !status) {
        for (int i = Dir.StatusNumbers.Count() - 1; i >= 0; --i) {
            // Matched by the contact's pointer and not by digits, so an entry goes even if the
            // number was changed after it was filed.
            if (Dir.StatusNumbers.GetObject(i) == this) Dir.StatusNumbers.Delete(i);
        }
    }
    if (status) status->Repository = this;
    ContactStatus = std::move(status);
}

bool TContactRepository::HasAlternates() const
{
    return NamesAlternates || Assistant != nullptr || Alternates.Count() > 0;
}

// The pointer returned leads into the line itself and is good just as long as that line lives.
// Null means that no line has the reference.
TContactItemDetails* TContactRepository::FindAlternateItem(std::string_view itemRef)
{
    if (itemRef.empty()) return nullptr;
    if (Assistant && Assistant->AlternateItemDetails.ItemRef == itemRef) return &Assistant->AlternateItemDetails;
    const int at = Alternates.IndexOfItemRef(itemRef);
    return at < 0 ? nullptr : &Alternates.At(at)->AlternateItemDetails;
}

bool TContactRepository::NamesContact(const TContactRepository* other) const
{
    // Needed because a line may have no contact: without the test a null would match such a line.
    if (!other) return false;
    if (Assistant && Assistant->AlternateRepository == other) return true;
    if (ContactStatus && ContactStatus->AlternateLine && ContactStatus->AlternateLine->AlternateRepository == other)
        return true;
    for (int i = 0; i < Alternates.Count(); ++i) {
        if (Alternates.At(i)->AlternateRepository == other) return true;
    }
    return false;
}

void TContactRepository::RefreshOnScreen() const
{
    for (const TContactSortList* list : {&Dir.Internal, &Dir.External}) {
        if (list->View) list->View->ContactChanged(ContactRef);
    }
}

// Takes a number out of the phone list and frees it. With a valid index the list's own object is
// used and the argument is replaced. With a negative index the object is searched for, and it is
// freed even if the list does not have it.
void TContactRepository::RemovePhone(int index, TCustomDisplayObject* display)
{
    if (index < 0) index = PhoneList.IndexOfObject(display);
    if (index >= 0) {
        display = PhoneList.GetObject(index);
        PhoneList.Delete(index);
    }
    delete display;
}

TContactDetails::TContactDetails(TDirectory& directory, std::string contactRef)
    : Dir(directory), ContactRef(std::move(contactRef))
{
    // Reads the member and not the parameter, which has been moved from by now.
    Repository = std::make_unique<TContactRepository>(directory, ContactRef);
    // Set before a number is made for the contact, because a display object copies this pointer in
    // its constructor.
    Repository->Details = this;
    directory.Repositories.AddObject(ContactRef, Repository.get());
}

TContactDetails::~TContactDetails()
{
    // Emptied first, so that when the repository frees its numbers below they find no number
    // keyword left to clear from one another.
    for (TKeywordList* list : {&NumberKeywords, &Keywords, &LastNames, &FirstNames, &AlternateDepartments}) {
        list->ClearAll();
    }
    // Taken out of the directory's list while the repository still exists, so that a lookup by
    // reference does not find a contact that is half gone.
    RemoveByKey(Dir.Repositories, ContactRef, Repository.get());
    // Freed here and not left to the members' own destruction, because the numbers freed with it
    // still read this object's NumberKeywords.
    Repository.reset();
}

// Gives the item of a kind and makes it on first request, so null means just that the kind has no
// item: out of range, the number or the keyword. FindItemOfKind reads without making one.
TContactItemDetails* TContactDetails::ItemOfKind(int kind)
{
    if (kind < 0 || kind >= ColumnKindCount || kind == KindNumber || kind == KindKeyword) return nullptr;
    // Items stay ordered by kind. The binary search gives both the item, if it is there, and the
    // place where a new one has to go.
    const auto at = std::lower_bound(items_.begin(), items_.end(), kind,
                                     [](const auto& item, int k) { return item.first < k; });
    if (at != items_.end() && at->first == kind) return at->second.get();
    auto item = std::make_unique<TContactItemDetails>();
    item->Repository = Repository.get();
    item->Property = Dir.Properties.PropertyByName(KindPropertyName(kind));
    // A contact mostly has a first and a last name at least: room for two
    // at the first.
    const auto place = at - items_.begin();
    // The place was taken as an offset beforehand, because reserving may move the items and leave
    // the iterator dangling.
    if (items_.empty()) items_.reserve(2);
    return items_.emplace(items_.begin() + place, kind, std::move(item))->second.get();
}

const TContactItemDetails* TContactDetails::FindItemOfKind(int kind) const
{
    for (const auto& [k, item] : items_) {
        if (k == kind) return item.get();
    }
    return nullptr;
}

const std::string& TContactDetails::ItemValue(int kind) const
{
    // Reading the value of a kind not yet set does not add an item to the contact.
    const TContactItemDetails* item = FindItemOfKind(kind);
    return item ? item->Value : EmptyText;
}

TContactItemDetails* TContactDetails::ItemByName(std::string_view propertyName)
{
    // An unknown or blank name becomes kind -1, for which ItemOfKind answers null.
    return ItemOfKind(KindOfPropertyName(propertyName));
}

// Creates, changes or blanks the keyword filed under itemRef. A blank value makes no new keyword,
// but blanks an existing one and leaves it in the list.
void TContactDetails::SetKeyword(TKeywordList& list, TContactProperty* property, int32_t sequence,
                                 std::string_view value, std::string_view itemRef)
{
    TKeyword* keyword = list.Find(itemRef);
    if (!keyword) {
        if (value.empty()) return;
        keyword = new TKeyword(Repository.get());
        keyword->Owner = Repository.get();
        keyword->Details.Property = property;
        keyword->Details.ItemRef = std::string(itemRef);
        list.AddObject(itemRef, keyword);
    }
    keyword->SetValue(value);
    keyword->Details.Sequence = sequence;
}

TContactItemDetails* TContactDetails::FindItemByItemRef(std::string_view itemRef)
{
    // Items without a reference hold an empty one, so an empty request would return an arbitrary
    // item.
    if (itemRef.empty()) return nullptr;
    for (auto& [kind, item] : items_) {
        if (item->ItemRef == itemRef) return item.get();
    }
    for (TKeywordList* list : {&NumberKeywords, &FirstNames, &LastNames, &AlternateDepartments, &Keywords}) {
        if (TKeyword* keyword = list->Find(itemRef)) return &keyword->Details;
    }
    // Lines for the assistant and alternates are asked last, after the contact's own items and
    // keywords.
    return Repository->FindAlternateItem(itemRef);
}

// ---- filter lists and sort lists -------------------------------------------

namespace {

template <class TList>
void FileHeld(TList& index, std::vector<typename TList::TCustomSearchValue>& held)
{
    if (held.empty()) return;
    index.AddObjects(held);
    // Swapping with an empty vector gives the memory back, which clear() would not do. A vector
    // within the share keeps its room for the next filings.
    if (held.capacity() > HeldShare) std::vector<typename TList::TCustomSearchValue>().swap(held);
}

}  // namespace

// Rekeys the range by the text of the kind, then sorts it in place with a random pivot. The bounds
// are inclusive, and a range outside the list is left alone.
void TFilterSearchList::QuickSort(int kind, int first, int last, TConsoleLog* log)
{
    if (first < 0 || last >= Count()) return;
    // One generator per thread, with a fixed seed. Picking the pivot at random keeps a range that
    // is already in order from becoming the slow case.
    static thread_local std::minstd_rand random(20261214u);
    try {
        // Whole pairs move; every pair of the range ends keyed by its text.
        for (int i = first; i <= last; ++i) PutKey(i, GetObject(i)->GetText(kind));
        auto swap = [this](int a, int b) { Swap(a, b); };
        while (first < last) {
            // For the range 4 to 9 the remainder is 0 to 5, so both ends can be picked.
            const int p = first + static_cast<int>(random() % static_cast<unsigned>(last - first + 1));
            swap(first, p);
            // Copied, because the swaps below move the pair that the key belongs to.
            const std::string pivot(GetKey(first));
            // From first + 1 up to hole lie the keys below the pivot. Keys 5, 2, 8, 1 with pivot 5
            // become 5, 2, 1, 8 with hole at 2, and the swap after the loop gives 1, 2, 5, 8,
            // where 5 is in its final place.
            int hole = first;
            for (int i = first + 1; i <= last; ++i) {
                if (Compare()(GetKey(i), pivot) < 0) swap(++hole, i);
            }
            swap(first, hole);
            // Recurse on the smaller side, loop on the larger (bounded depth).
            if (hole - first < last - hole) {
                QuickSort(kind, first, hole - 1, log);
                first = hole + 1;
            } else {
                QuickSort(kind, hole + 1, last, log);
                last = hole - 1;
            }
        }
    } catch (const std::exception& e) {
        // A failure ends the work on this range, which may be left partly sorted, and is not
        // passed on to the caller. Without a log it goes unreported.
        if (log) log->LogException(Quoted("TFilterSearchList.QuickSort") + "," + Quoted(e.what()));
    }
}

TContactSortList::TContactSortList(TDirectory& directory, std::string_view searchType) : Dir(directory)
{
    for (auto& index : columns_) index.SetSearchType(searchType);
    for (auto& index : names_) index.SetSearchType(searchType);
    numbers_.SetSearchType(searchType);
    Filters[0].SetSearchType(searchType);
}

// A list going while the writer holds the lock is not settled later.
TContactSortList::~TContactSortList() { Dir.Lock.ForgetList(this); }

template <class TList>
void TContactSortList::File(std::vector<typename TList::TCustomSearchValue>& held, TList& index, std::string_view key,
                            typename TList::TCustomSearchValue::TObject* entry, bool holding, bool column)
{
    // Without the write lock held there is no release that would settle the pair later, so it goes
    // straight into the index.
    if (!holding) {
        index.AddObject(key, entry);
        return;
    }
    // A column filing is settled as the writer lets go (a pane reads its
    // column indexes without the lock); a name filing only before the next
    // reader reads (the search), so a download's slices add to the same
    // held pairs and each name index takes them in a few merges.
    if (column && !settleOnRelease_) {
        // SettleOnRelease adds the list without looking for it, so this flag is what keeps it from
        // being queued once per filing. SettleHeld resets it.
        Dir.Lock.SettleOnRelease(this);
        settleOnRelease_ = true;
    } else if (!column && !settleBeforeRead_) {
        Dir.Lock.SettleBeforeRead(this);
        settleBeforeRead_ = true;
    }
    held_.store(true, std::memory_order_relaxed);
    held.push_back({key, entry});
    // A download's pairs go into the index a share at a time (this thread
    // is the writer): the held pairs never outgrow the room kept for them,
    // and no merge keeps the main loop long.
    if (held.size() >= HeldShare) FileHeld(index, held);
}

template <class TList>
void TContactSortList::SettleKind(TList& index, std::vector<typename TList::TCustomSearchValue>& held) const
{
    // The lock may be taken again by the thread that has it, so this works both inside a writer's
    // slice and from outside.
    TDirectoryWriteLock lock(Dir.Lock);
    FileHeld(index, held);
}

// Every other file reads its indexes and numbers through these.
template void TContactSortList::SettleKind(TDirectoryIndex&, std::vector<TDirectoryIndex::TCustomSearchValue>&) const;
template void TContactSortList::SettleKind(TNumberList&, std::vector<TNumberList::TCustomSearchValue>&) const;

void TContactSortList::SettleHeld() const
{
    // Alone: a reader of the lock may be settling the list as well.
    TDirectoryWriteLock lock(Dir.Lock);
    // Looked at again under the lock, as another thread may have settled everything while this one
    // waited.
    if (!held_.load(std::memory_order_relaxed)) return;
    for (size_t kind = 0; kind < heldColumns_.size(); ++kind) {
        FileHeld(columns_[kind], heldColumns_[kind]);
        FileHeld(names_[kind], heldNames_[kind]);
    }
    FileHeld(numbers_, heldNumbers_);
    settleOnRelease_ = false;
    settleBeforeRead_ = false;
    // Cleared last and with release order, so a thread that sees the flag down with acquire order
    // also sees the merged pairs. If a merge throws, the flag stays up and the filings are tried
    // again.
    held_.store(false, std::memory_order_release);
}

// Four kinds are searched in the name indexes and the others in the column indexes. The title and
// a kind out of range have no index to search and give null.
const TDirectoryIndex* TContactSortList::SearchIndex(int kind) const
{
    if (kind == KindFirstName || kind == KindLastName || kind == KindDepartment || kind == KindKeyword) {
        return &NameIndex(kind);
    }
    if (kind < 0 || kind >= ColumnKindCount || kind == KindTitle) return nullptr;
    return &Index(kind);
}

const TDirectoryIndex* TContactSortList::SearchIndex(int kind)
{
    // Called for its effect: a column index is filled on first use, and the const version cannot
    // do that.
    if (kind >= 0 && kind < ColumnKindCount) Index(kind);
    return std::as_const(*this).SearchIndex(kind);
}

// Gives a column index complete, settling what is held and building it on first use. The kind is
// used as an array position unchecked, so it has to be within 0 to ColumnKindCount - 1.
TDirectoryIndex& TContactSortList::Index(int kind)
{
    Settle();
    // Pairs held for a visible column are filed first, or the caller would be given an index
    // without them.
    if (shownHeldAny_) FileShownHeld(static_cast<size_t>(kind));
    TDirectoryIndex& index = columns_[static_cast<size_t>(kind)];
    if (kept_[static_cast<size_t>(kind)]) return index;
    TDirectoryWriteLock lock(Dir.Lock);
    // From here on AddDisplayObject files into this index. Until then it skips the kind, since the
    // build below takes the entries from the main list.
    kept_[static_cast<size_t>(kind)] = true;
    // A kind that is not filed gets its index too, but it stays empty.
    if (std::find(FiledKinds.begin(), FiledKinds.end(), kind) == FiledKinds.end()) return index;
    // Sorted once, as the entries are filed (after equal keys) in the order
    // of the main list: each key's collation key prefix made once and the
    // sort comparing those, not the padded texts.
    std::vector<TDirectoryIndex::TCustomSearchValue> values;
    values.reserve(static_cast<size_t>(Main.Count()));
    std::string key;
    for (int i = 0; i < Main.Count(); ++i) {
        TCustomDisplayObject* display = Main.GetObject(i);
        display->MakeSortKey(kind, key);
        values.push_back({key, display});
    }
    index.AddObjects(values);
    return index;
}

// Files a display object in the main list, then in the number, column and name indexes. When
// NumberRef is in the main list already it returns false before anything else is touched, so no
// index gets the object twice.
bool TContactSortList::AddDisplayObject(TCustomDisplayObject* display)
{
    if (Main.AddObjectUnlessPresent(display->NumberRef, display) == Main.KeyPresent) return false;
    // One entry per list is enough: the object's destructor goes through SortLists and has itself
    // removed from each.
    if (std::find(display->SortLists.begin(), display->SortLists.end(), this) == display->SortLists.end()) {
        display->SortLists.push_back(this);
    }
    // Under the writer's lock (a download slice) the index filings wait to
    // be merged into each index at once when the lock goes, or before any
    // use of the index; the search thread sees only settled indexes. A
    // column index a view shows is filed now: the view is told each row's
    // place as it comes.
    const bool holding = Dir.Lock.HeldByThisThread();
    File(heldNumbers_, numbers_, display->Number, display, holding, false);
    // Each padded sort key is made in this thread's one buffer and copied
    // once, into its pair.
    thread_local std::string key;
    for (int kind : FiledKinds) {
        // An index not used yet is left out, as Index fills it from the main list when it is first
        // asked for.
        if (!IndexKept(kind)) continue;
        const size_t k = static_cast<size_t>(kind);
        display->MakeSortKey(kind, key);
        if (!View) {
            // Pairs held earlier go in before this one, so entries with equal keys keep the order
            // in which they came.
            if (!shownHeld_[k].empty()) FileShownHeld(k);
            File(heldColumns_[k], columns_[k], key, display, holding, true);
            continue;
        }
        // Pairs held while no view showed the list go first (this thread
        // is the writer, or no thread is).
        TDirectoryIndex& index = columns_[k];
        if (!heldColumns_[k].empty()) index.AddObjects(heldColumns_[k]);
        if (holding && Dir.ShownFilingsHeld()) {
            // A download's entries land all over the index: filed one by
            // one, each finds its block and moves half of it, where a share
            // sorted first goes in with one walk over the blocks.
            auto& held = shownHeld_[k];
            held.push_back({key, display});
            shownHeldAny_ = true;
            if (held.size() >= HeldShare) FileShownHeld(k);
            continue;
        }
        if (!shownHeld_[k].empty()) FileShownHeld(k);
        int at = index.AddObject(key, display);
        // AddObject gives -1 for an entry put at the end. With 10 entries before there are 11 now,
        // and the row is 10.
        if (at < 0) at = index.Count() - 1;
        // An old row of -1 tells the view that the row is new and not moved.
        View->RowsMoved(kind, -1, at);
    }
    for (TKeywordCopy* copy : display->Copies.All()) {
        if (copy->Value.empty()) continue;
        const size_t k = static_cast<size_t>(copy->IndexKind);
        File(heldNames_[k], names_[k], copy->Value, copy, holding, false);
    }
    return true;
}

// Merges the pairs held for one visible column and tells the view where the rows landed.
// shownHeldAny_ is not reset here, because other columns may still hold pairs.
void TContactSortList::FileShownHeld(size_t kind)
{
    auto& held = shownHeld_[kind];
    if (held.empty()) return;
    TDirectoryWriteLock lock(Dir.Lock);
    thread_local std::vector<int> rows;
    columns_[kind].AddObjects(held, rows);
    if (held.capacity() > HeldShare) std::vector<TDirectoryIndex::TCustomSearchValue>().swap(held);
    if (View) View->RowsAdded(static_cast<int>(kind), rows);
}

void TContactSortList::FileShownHeld()
{
    if (!shownHeldAny_) return;
    for (size_t kind = 0; kind < shownHeld_.size(); ++kind) FileShownHeld(kind);
    shownHeldAny_ = false;
}

// Takes the object out of the indexes by the keys its present texts give, so they must be the
// texts it was filed with. SortLists of the object is not changed here; its destructor drops the
// list from there itself.
void TContactSortList::RemoveDisplayObject(TCustomDisplayObject* display)
{
    const int at = Main.IndexOfKeyedObject(display->NumberRef, display);
    if (at < 0) return;
    Main.Delete(at);
    RemoveByKey(Numbers(), display->Number, display);
    for (int kind : FiledKinds) {
        // Going through Index settles the held pairs first. A pair still waiting would otherwise
        // be missed here and filed after the object is gone.
        if (IndexKept(kind)) RemoveByKey<TDirectoryEntry>(Index(kind), display->GetSortKey(kind), display);
    }
    for (auto& filter : Filters) RemoveByIdentity<TCustomDisplayObject>(filter, display);
    for (TKeywordCopy* copy : display->Copies.All()) copy->RemoveFromIndex(*this);
    if (View) View->CountChanged();
}

// Drops entries without freeing objects. The kept marks stay, which is right, as an empty index
// matches an empty main list.
void TContactSortList::ClearAll()
{
    // The held pairs go too, or the next settling would put dropped objects back into the emptied
    // indexes.
    for (auto& held : shownHeld_) held.clear();
    shownHeldAny_ = false;
    for (auto& held : heldColumns_) held.clear();
    for (auto& held : heldNames_) held.clear();
    heldNumbers_.clear();
    Main.Clear();
    numbers_.Clear();
    for (auto& index : columns_) index.Clear();
    for (auto& index : names_) index.Clear();
    for (auto& filter : Filters) filter.Clear();
    FilterInUse = {};
}

// ---- display objects --------------------------------------------------------

TCustomDisplayObject::TCustomDisplayObject(TDirectory& directory, TContactRepository* repository,
                                           int32_t numberType)
    : Dir(directory), Repository(repository)
{
    NumberType = numberType;
    if (repository) {
        // Without a repository the reference stays empty and ContactDetails null, which the
        // methods below test for.
        ContactRef = repository->ContactRef;
        ContactDetails = repository->Details;
    }
}

TCustomDisplayObject::~TCustomDisplayObject()
{
    {
        // Filed under its number reference, which never changes; an object
        // the contact list took out already is not looked for entry by entry.
        const int at = Dir.NumberIndex.IndexUnderKey(NumberRef, this);
        if (at >= 0) Dir.NumberIndex.Delete(at);
    }
    // The contact-level keyword of this number and its copies in the
    // contact's other numbers go with it.
    if (ContactDetails && Repository) {
        const int own = ContactDetails->NumberKeywords.IndexOf(NumberRef);
        if (own >= 0) {
            for (int i = 0; i < Repository->PhoneList.Count(); ++i) {
                TCustomDisplayObject* other = Repository->PhoneList.GetObject(i);
                if (other == this) continue;
                // A copy's key is this number's reference followed by the other's. For references
                // "7" and "9", the copy of 7's keyword in 9 is filed under "79".
                const int copy = other->Copies.IndexOf(KindKeyword, NumberRef + other->NumberRef);
                if (copy < 0) continue;
                const bool refile = other->RefileOnChange;
                // With the flag off SetValue would just store the blank and leave the name indexes
                // pointing at the copy that is freed below. The flag is put back afterwards.
                other->RefileOnChange = true;
                other->Copies.GetObject(KindKeyword, copy)->SetValue("");
                other->RefileOnChange = refile;
                other->Copies.Free(KindKeyword, copy);
            }
            ContactDetails->NumberKeywords.Free(own);
        }
    }
    while (!SortLists.empty()) {
        // The list leaves SortLists before it is asked to remove the object, so the loop ends
        // whatever the list finds. The texts are still there to make the keys from.
        TContactSortList* list = SortLists.back();
        SortLists.pop_back();
        list->RemoveDisplayObject(this);
    }
    // Finds nothing when RemovePhone has already taken the number out, which is the usual way for
    // a contact to free its numbers.
    if (Repository) RemoveByIdentity(Repository->PhoneList, this);
    if (Device) {
        auto& shown = Device->DisplayObjects;
        shown.erase(std::remove(shown.begin(), shown.end(), this), shown.end());
        Device = nullptr;
    }
}

// Finds a text by walking a short unordered vector. A kind without an entry reads as empty,
// because StoreText keeps no blank texts.
const std::string& TCustomDisplayObject::GetText(int kind) const
{
    if (kind == KindNumber) return Number;
    if (kind < 0 || kind >= ColumnKindCount || kind == KindKeyword) return EmptyText;
    for (const auto& [filed, text] : texts_) {
        if (filed == kind) return text;
    }
    return EmptyText;
}

// Stores the text and nothing more. An object that is filed has to go through SetText, or its
// index entries keep their old keys.
void TCustomDisplayObject::StoreText(int kind, std::string_view value)
{
    if (kind == KindNumber) {
        Number = std::string(value);
        return;
    }
    const auto at = std::find_if(texts_.begin(), texts_.end(), [kind](const auto& text) { return text.first == kind; });
    if (at == texts_.end()) {
        if (!value.empty()) texts_.emplace_back(kind, std::string(value));
    } else if (value.empty()) {
        // A blank removes the entry instead of keeping an empty text, so the vector holds just the
        // kinds that are filled.
        texts_.erase(at);
    } else {
        at->second.assign(value);
    }
}

// Two texts are chosen per type: a caption to show, and the standard column header used to look
// for a renamed column. Types 4 and 5 share their caption but not their header, so a renamed
// column can tell them apart.
std::string TCustomDisplayObject::GetNumberTypeText() const
{
    const TStringConstants& t = Dir.Texts;
    const std::string* caption = nullptr;
    const std::string* column = nullptr;
    switch (NumberType) {
    case 1: caption = &t.strPT_DDI; column = &t.strEXT_NO_TEXT; break;
    case 2: caption = &t.strPT_HOME; column = &t.strHOME_TEXT; break;
    case 3: caption = &t.strPT_MOBILE; column = &t.strMOBILE_TEXT; break;
    case 4: caption = &t.strPT_BUSINESS; column = &t.strBUSINESS1_TEXT; break;
    case 5: caption = &t.strPT_BUSINESS; column = &t.strBUSINESS2_TEXT; break;
    case 6: caption = &t.strPT_FAX; column = &t.strFAX_TEXT; break;
    case 7: caption = &t.strPT_PAGER; column = &t.strPAGER_TEXT; break;
    default: return {};
    }
    if (Dir.NumberColumns) {
        if (const TDisplayColumn* renamed = Dir.NumberColumns->FindByDefaultText(*column)) return renamed->HeaderText;
    }
    return *caption;
}

std::string TCustomDisplayObject::GetFullName() const { return Trim(GetText(0) + " " + GetText(1)); }

std::string TCustomDisplayObject::GetContactName() const
{
    return Repository ? Repository->GetDisplayName() : std::string();
}

bool TCustomDisplayObject::HasAlternates() const { return Repository && Repository->HasAlternates(); }

TProfile* TCustomDisplayObject::GetProfile() const { return Repository ? Repository->Profile : nullptr; }

TCustomDisplayObject::TMeetingPicture TCustomDisplayObject::GetMeetingBitmap() const
{
    const TProfile* profile = GetProfile();
    // A CalendarShown that is not set counts as a calendar not shown, and is not called.
    if (!profile || profile->Meetings.empty() || !Dir.CalendarShown || !Dir.CalendarShown()) return mpNone;
    return profile->Busy ? mpBusy : mpFree;
}

TDevicePicture TCustomDisplayObject::GetPageBitmap() const
{
    const TInternalDevice* device = GetDevice();
    return device ? device->GetPagingBitmap() : TDevicePicture::None;
}

TCustomDisplayObject::TNotesPicture TCustomDisplayObject::GetNotesBitmap() const
{
    const TInformationDetails* info = Repository ? Repository->Info.get() : nullptr;
    // Both texts have to be blank for no picture. Blanks alone in a note do not count as one.
    if (!info || (Trim(info->AbsentMessage).empty() && Trim(info->Information).empty())) return npNone;
    return Dir.HasImportantNote(*info) ? npImportantNotes : npNotes;
}

TCustomDisplayObject::TAlternatesPicture TCustomDisplayObject::GetAlternatesBitmap() const
{
    return HasAlternates() ? apAlternates : apNone;
}

const TOPRContactStatus* TCustomDisplayObject::GetContactStatus() const
{
    return Repository ? Repository->ContactStatus.get() : nullptr;
}

TCustomDisplayObject::TPresenceBitmap TCustomDisplayObject::GetPresenceBitmap() const
{
    // A contact status takes precedence and the device picture stays None. The device is asked
    // just when the contact has no status.
    if (const TOPRContactStatus* status = GetContactStatus()) return {status->GetStatusBitmap(), TDevicePicture::None};
    const TInternalDevice* device = GetDevice();
    return {TPresencePicture::None, device ? device->GetStatusBitmap() : TDevicePicture::None};
}

std::string TCustomDisplayObject::GetRegionRef() const
{
    return ContactDetails ? ContactDetails->GetRegionRef() : std::string();
}

std::string TCustomDisplayObject::GetColumnText(std::string_view header) const
{
    const TStringConstants& t = Dir.Texts;
    // Built on each call from the directory's texts, so it follows what they hold now. The value
    // -2 is no kind: it marks the phone type, which is worked out and not stored.
    const std::pair<const std::string*, int> byHeader[] = {
        {&t.strFIRST_NAME_TEXT, 0},
        {&t.strLAST_NAME_TEXT, 1},
        {&t.strINITIALS_TEXT, 2},
        {&t.strCOMPANY_TEXT, 3},
        {&t.strDEPARTMENT_TEXT, 4},
        {&t.strNUMBER_TEXT, KindNumber},
        {&t.strPHONE_TYPE_TEXT, -2},
        {&t.strUSERFIELD1_TEXT, 21},
        {&t.strUSERFIELD2_TEXT, 22},
        {&t.strUSERFIELD3_TEXT, 23},
        {&t.strMIDDLE_NAME_TEXT, 8},
        {&t.strTITLE_TEXT, KindTitle},
        {&t.strJOB_TITLE_TEXT, 10},
        {&t.strEMAIL_TEXT, 9},
        {&t.strSECTION_TEXT, 11},
        {&t.strROOM_NAME_TEXT, 12},
        {&t.strLOCATION_TEXT, 13},
        {&t.strCOST_CENTER_TEXT, 14},
        {&t.strREGION_TEXT, KindRegion},
        {&t.strHOME_ADDRESS_LINE_1_TEXT, 15},
        {&t.strHOME_ADDRESS_LINE_2_TEXT, 16},
        {&t.strHOME_ADDRESS_LINE_3_TEXT, 17},
        {&t.strHOME_ADDRESS_LINE_4_TEXT, 18},
        {&t.strHOME_POSTCODE_TEXT, 19},
    };
    for (const auto& [text, kind] : byHeader) {
        // If two headers have the same text, the earlier row of the table answers for both.
        if (*text != header) continue;
        return kind == -2 ? GetNumberTypeText() : GetText(kind);
    }
    return {};
}

std::string TCustomDisplayObject::GetSortKey(int kind) const
{
    std::string key;
    MakeSortKey(kind, key);
    return key;
}

// Joins the primary text, the secondary text and the last name, with 50 spaces after each of the
// first two if the settings ask for it. "Sales", "Ann" and "Lee" with both paddings give 5 + 50 +
// 3 + 50 + 3 = 111 characters, just what is reserved. Pad is a fixed run of spaces, not a fill up
// to a width.
void TCustomDisplayObject::MakeSortKey(int kind, std::string& key) const
{
    // Made in one string: each entry's keys are made for every index it is
    // filed in.
    constexpr size_t Pad = 50;
    // Without secondary sort settings the last name is the secondary part for all kinds.
    const int secondary = Dir.SecondarySorts ? Dir.SecondarySorts->GetSecondarySortType(kind) : KindLastName;
    const bool padded = IsPaddedKind(kind);
    const std::string& primary = padded ? GetText(kind) : EmptyText;
    const std::string& lastName = GetText(KindLastName);
    const bool withSecondary = secondary != KindLastName && IsPaddedKind(secondary) && secondary >= 0 &&
                               secondary < ColumnKindCount;
    const std::string& second = withSecondary ? GetText(secondary) : EmptyText;
    key.clear();
    key.reserve(primary.size() + second.size() + lastName.size() + 2 * Pad);
    key += primary;
    if (padded && Dir.PadPrimarySort) key.append(Pad, ' ');
    if (secondary == KindLastName) {
        key += lastName;
        if (Dir.PadSecondarySort) key.append(Pad, ' ');
        // The last name is in the key already as the secondary part, so it is not added a second
        // time.
        return;
    }
    // A secondary kind that cannot be used leaves the primary part alone, without the closing last
    // name.
    if (!withSecondary) return;
    key += second;
    if (Dir.PadSecondarySort) key.append(Pad, ' ');
    key += lastName;
}

void TCustomDisplayObject::SetText(int kind, std::string_view value)
{
    if (kind < 0 || kind >= ColumnKindCount || kind == KindKeyword) return;
    if (GetText(kind) == value) return;
    // The title is neither a filed kind nor accepted as a secondary part, so no sort key changes
    // with it and storing is enough.
    if (!RefileOnChange || kind == KindTitle || SortLists.empty()) {
        StoreText(kind, value);
        return;
    }
    // The keys the object is filed under now find it again.
    std::array<std::string, ColumnKindCount> oldKeys;
    // Keys of all filed kinds are collected, not just the changed one, as the text may also be the
    // secondary part or the last name in other columns' keys.
    for (int filed : FiledKinds) oldKeys[static_cast<size_t>(filed)] = GetSortKey(filed);
    const std::string oldNumber = Number;
    StoreText(kind, value);
    Refile(kind, oldKeys, oldNumber);
}

void TCustomDisplayObject::Refile(int kind, const std::array<std::string, ColumnKindCount>& oldKeys,
                                  const std::string& oldNumber)
{
    // Every kind whose sort key carries this text (as the primary, the
    // secondary or the closing last name) moves.
    for (TContactSortList* list : SortLists) {
        // ClearAll empties a list without changing SortLists, so an object may name a list that no
        // longer has it. Filing it there would bring it back into some indexes but not the main
        // list.
        if (!FiledIn(*list, this)) continue;
        for (int filed : FiledKinds) {
            if (!list->IndexKept(filed)) continue;
            const std::string& oldKey = oldKeys[static_cast<size_t>(filed)];
            const std::string key = GetSortKey(filed);
            if (key == oldKey) continue;
            TDirectoryIndex& index = list->Index(filed);
            const int old = index.IndexOfKeyedObject(oldKey, this);
            if (old >= 0) index.Delete(old);
            int now = index.AddObject(key, this);
            // The new row is counted after the old one was taken out, and -1 from AddObject means
            // the last row.
            if (now < 0) now = index.Count() - 1;
            if (list->View) list->View->RowsMoved(filed, old, now);
        }
        if (kind == KindNumber) {
            RemoveByKey(list->Numbers(), oldNumber, this);
            list->Numbers().AddObject(Number, this);
        }
        for (size_t f = 0; f < list->Filters.size(); ++f) {
            if (!list->FilterInUse[f]) continue;
            TFilterSearchList& filter = list->Filters[f];
            const int old = filter.IndexOfObject(this);
            // A change of text moves an object within a filter but does not bring one in that was
            // not there.
            if (old < 0) continue;
            filter.Delete(old);
            filter.AddObject(GetText(kind), this);
        }
        if (list->View) list->View->ContactChanged(ContactRef);
    }
}

// ---- lock -------------------------------------------------------------------

void TDirectoryLock::LockWrite()
{
    // Taken again by its writer (every change a download slice makes under
    // the slice's lock): no mutex.
    if (HeldByThisThread()) {
        ++depth_;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Raised before the wait so that new readers hold back from this moment, and lowered once the
    // writer is through.
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    cond_.wait(lock, [this] { return !writer_ && readers_ == 0; });
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
    writer_ = true;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
}

void TDirectoryLock::SettleOnRelease(const THeldFilings* list)
{
    // The mutex guards the lock's own bookkeeping and is not held while a writer works, so the
    // writer can take it here.
    std::lock_guard<std::mutex> lock(mutex_);
    settle_.push_back(list);
}

void TDirectoryLock::SettleBeforeRead(const THeldFilings* list)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked for first, because SettleAll may have put the list back into this queue after a
    // failure.
    if (std::find(deferred_.begin(), deferred_.end(), list) == deferred_.end()) deferred_.push_back(list);
}

void TDirectoryLock::ForgetList(const THeldFilings* list)
{
    // Both queues hold plain pointers, so a list being destroyed has to leave them before a later
    // settling calls it.
    std::lock_guard<std::mutex> lock(mutex_);
    settle_.erase(std::remove(settle_.begin(), settle_.end(), list), settle_.end());
    deferred_.erase(std::remove(deferred_.begin(), deferred_.end(), list), deferred_.end());
}

void TDirectoryLock::SettleAll(const std::vector<const THeldFilings*>& lists)
{
    size_t at = 0;
    try {
        // Call this without mutex_ held, as the failure path below locks it. The position moves on
        // after a list has settled, so on a throw it names the one that failed.
        for (; at < lists.size(); ++at) lists[at]->Settle();
    } catch (...) {
        // The list that failed and those after it wait for the next reader.
        std::lock_guard<std::mutex> lock(mutex_);
        deferred_.insert(deferred_.end(), lists.begin() + static_cast<std::ptrdiff_t>(at), lists.end());
        throw;
    }
}

void TDirectoryLock::SettleDeferred()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A quick look that spares the write lock when nothing waits. The mutex is let go again
        // before the write lock is taken, since LockWrite locks it too.
        if (deferred_.empty()) return;
    }
    TDirectoryWriteLock write(*this);
    std::vector<const THeldFilings*> lists;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The queue is taken once this thread is the writer, so no reader can find it empty while
        // its lists are still unsettled. If someone else emptied it meanwhile, nothing is left to
        // do.
        lists.swap(deferred_);
    }
    SettleAll(lists);
}

void TDirectoryLock::SettleForReader(std::unique_lock<std::mutex>& lock)
{
    // The reader stands as the writer while it settles. The lists take the write lock themselves,
    // and with this thread as owner that is a nested lock and not a wait for itself.
    writer_ = true;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
    std::vector<const THeldFilings*> lists;
    lists.swap(deferred_);
    // Settling runs without the mutex, which SettleAll locks again if a list fails.
    lock.unlock();
    const auto release = [&] {
        // The caller gets the mutex back locked, also when settling throws. Unlike in UnlockWrite,
        // changes_ is not raised, as held filings alone were merged.
        lock.lock();
        writer_ = false;
        owner_.store({}, std::memory_order_relaxed);
        depth_ = 0;
        cond_.notify_all();
    };
    try {
        SettleAll(lists);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void TDirectoryLock::UnlockWrite()
{
    // A nested release keeps the lock and settles nothing: the writer's own.
    if (depth_ > 1) {
        --depth_;
        return;
    }
    // The held-back filings are settled while the lock is still this
    // writer's, so that no reader sees an index without them.
    std::vector<const THeldFilings*> lists;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lists.swap(settle_);
    }
    // The depth is still 1 here, so a list that locks and unlocks goes to 2 and back and does not
    // end up in this part again.
    for (const THeldFilings* list : lists) list->Settle();
    std::lock_guard<std::mutex> lock(mutex_);
    if (--depth_ > 0) return;
    writer_ = false;
    owner_.store({}, std::memory_order_relaxed);
    // Counts once per outermost release, however many nested locks a slice took.
    changes_.fetch_add(1, std::memory_order_acq_rel);
    cond_.notify_all();
}

void TDirectoryLock::LockRead()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A waiting writer goes first: readers never starve the main loop.
    cond_.wait(lock, [this] { return !writer_ && waiting_.load(std::memory_order_acquire) == 0; });
    if (!deferred_.empty()) SettleForReader(lock);
    ++readers_;
}

// Waits for a read lock until abandon says to stop. False means that no lock was taken, so
// UnlockRead must not follow. The callback runs with the mutex held and must not call into this
// lock.
bool TDirectoryLock::LockReadUnless(const std::function<bool()>& abandon)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto readable = [this] { return !writer_ && waiting_.load(std::memory_order_acquire) == 0; };
    cond_.wait(lock, [&] { return abandon() || readable(); });
    // The lock is taken whenever it can be, even if abandon is true at that moment.
    if (!readable()) return false;
    if (!deferred_.empty()) SettleForReader(lock);
    ++readers_;
    return true;
}

void TDirectoryLock::WakeReaders()
{
    // Whoever changes what abandon tests calls this afterwards. Taking the mutex keeps the wake-up
    // from falling between a waiter's test and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    cond_.notify_all();
}

void TDirectoryLock::UnlockRead()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Just the last reader to leave can let a writer in, so the others wake no one.
    if (--readers_ == 0) cond_.notify_all();
}

bool TDirectoryLock::HeldByThisThread() const
{
    // Relaxed order is enough, because a thread's own id is stored here by that thread alone, and
    // cleared by it on release.
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// ---- assistant and alternate lines --------------------------------------------

TCustomAlternateDisplayObject::TCustomAlternateDisplayObject(TDirectory& directory, TContactRepository* alternate)
    : TCustomDisplayObject(directory, nullptr, -1), AlternateRepository(alternate)
{
    // The line reads the other contact but is none of its numbers: it holds
    // no contact details, so no keyword or index knows it.
    Repository = alternate;
    if (alternate) ContactRef = alternate->ContactRef;
}

// Prefers the number of type 1, then the first in the phone list, and gives null when there is
// none. It is looked up on each call, so the line follows the other contact's numbers as they
// change.
TCustomDisplayObject* TCustomAlternateDisplayObject::MainNumber() const
{
    if (!AlternateRepository) return nullptr;
    if (TCustomDisplayObject* internal = AlternateRepository->GetNumberOfType(1)) return internal;
    return AlternateRepository->PhoneList.Count() > 0 ? AlternateRepository->PhoneList.GetObject(0) : nullptr;
}

int32_t TCustomAlternateDisplayObject::GetNumberType() const
{
    const TCustomDisplayObject* main = MainNumber();
    return main ? main->NumberType : -1;
}

std::string TCustomAlternateDisplayObject::GetNumber() const
{
    const TCustomDisplayObject* main = MainNumber();
    return main ? main->Number : std::string();
}

TInternalDevice* TCustomAlternateDisplayObject::GetDevice() const
{
    const TCustomDisplayObject* main = MainNumber();
    return main ? main->Device : nullptr;
}

std::string TCustomAlternateDisplayObject::GetFullName() const
{
    const TCustomDisplayObject* main = MainNumber();
    return main ? main->GetFullName() : std::string();
}

std::string TCustomAlternateDisplayObject::GetColumnText(std::string_view header) const
{
    // The phone type column shows what the line is for, and not the type of the number it borrows
    // its other columns from.
    if (header == Dir.Texts.strPHONE_TYPE_TEXT) return GetAlternateTypeText();
    const TCustomDisplayObject* main = MainNumber();
    return main ? main->GetColumnText(header) : std::string();
}

std::string TCustomAlternateDisplayObject::RenamedText(const std::string& standard) const
{
    if (Dir.NumberColumns) {
        if (const TDisplayColumn* renamed = Dir.NumberColumns->FindByDefaultText(standard)) return renamed->HeaderText;
    }
    return standard;
}

TAlternateDisplayObject::TAlternateDisplayObject(TDirectory& directory, TContactRepository* alternate)
    : TCustomAlternateDisplayObject(directory, alternate)
{
    // Looked up once as the line is made. The pointer is null when the directory has no property
    // of that name at that time.
    AlternateItemDetails.Property = directory.Properties.PropertyByName("ALTERNATE_CONTACT_REF");
}

std::string TAlternateDisplayObject::GetAlternateTypeText() const { return RenamedText(Dir.Texts.strALTERNATE_TEXT); }

TAssistantDisplayObject::TAssistantDisplayObject(TDirectory& directory, TContactRepository* assistant)
    : TAlternateDisplayObject(directory, assistant)
{
    // Replaces the property that the base constructor has just set, so an assistant line is not
    // taken for an alternate one.
    AlternateItemDetails.Property = directory.Properties.PropertyByName("ASSISTANT_CONTACT_REF");
}

std::string TAssistantDisplayObject::GetAlternateTypeText() const { return RenamedText(Dir.Texts.strASSISTANT_TEXT); }

TPresenceAlternateDisplayObject::TPresenceAlternateDisplayObject(TDirectory& directory,
                                                                 TContactRepository* repository, std::string number)
    : TCustomAlternateDisplayObject(directory, repository)
{
    // This line keeps a number of its own, which its number column shows. The other columns still
    // come from the contact's main number.
    Number = std::move(number);
}

std::string TPresenceAlternateDisplayObject::GetColumnText(std::string_view header) const
{
    if (header == Dir.Texts.strNUMBER_TEXT) return Number;
    return TCustomAlternateDisplayObject::GetColumnText(header);
}

std::string TPresenceAlternateDisplayObject::GetAlternateTypeText() const
{
    return RenamedText(Dir.Texts.strFORWARD_TO_TEXT);
}

}  // namespace console

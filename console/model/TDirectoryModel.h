// The directory loaded from the server: contact properties, contacts (a
// repository with the contact's numbers, and the contact details with every
// item and the keyword lists searched by name), the display objects (one
// line of a directory pane per number of a contact) and the contact sort
// lists behind the two directory panes, with one ordered index per column
// kind.
//
// Ownership: a contact's details own its repository; the repository owns
// its display objects (freed through RemovePhone); keyword lists own their
// keywords; the sort lists and the number index own nothing.
//
// Locking: every change is made on the main loop under the directory's
// write lock (TDirectoryLock, held per slice by the writers); the search
// thread reads the sort lists under the shared lock only. See TContactList
// for the operations that keep the indexes consistent.
#pragma once

#include "console/model/TCalendarObjects.h"
#include "console/model/TContactNoSearchList.h"
#include "console/model/TCustomSearchList.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TPhoneDisplayObject.h"
#include "console/model/TPresenceObjects.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace console {

struct TCallFilter;
class TConsoleLog;
class TContactDetails;
class TContactList;
struct TDirectoryGroupNo;
class TContactRepository;
class TContactSortList;
class TCustomDisplayObject;
class TAlternateDisplayObject;
class TAssistantDisplayObject;
class TDirectory;
class TDisplayColumnList;
class TExternalSource;
class TInternalDeviceList;
class TSecondarySortList;
class TStringConstants;

// Column kinds with their own index (5 is the number; 6, the title, and 7,
// the keyword, are not sortable).
inline constexpr int ColumnKindCount = 24;
static_assert(ColumnKindCount <= 32, "a kind is one bit of 32");
inline constexpr int KindFirstName = 0;
inline constexpr int KindLastName = 1;
inline constexpr int KindCompany = 3;
inline constexpr int KindDepartment = 4;
inline constexpr int KindNumber = 5;
inline constexpr int KindTitle = 6;
inline constexpr int KindKeyword = 7;
inline constexpr int KindRegion = 20;

// The contact property a column kind shows ("" for the number).
std::string_view KindPropertyName(int kind);
// The kind whose property has that name (exact, upper case), or -1.
int KindOfPropertyName(std::string_view name);
// The number-type property name of a number type 1 to 7 ("INTNL" ...), or "".
std::string_view NumberTypePropertyName(int32_t numberType);

// One contact property definition.
struct TContactProperty {
    std::string Ref;
    std::string Name;  // upper case
    int32_t Size = 0;
    std::string KeywordSearchInd;
    std::string PermanentInd;

    bool IsKeywordSearch() const;
};

// The contact properties by reference; owns them.
class TContactPropertiesList : public TCustomSearchList<TContactProperty> {
public:
    ~TContactPropertiesList() override;
    // Adds a property under its reference; false (and nothing kept) for a
    // reference already listed.
    bool Add(std::unique_ptr<TContactProperty> property);
    // The first property whose name equals the trimmed name, ignoring case.
    int IndexOfName(std::string_view name) const;
    // As IndexOfName: a name this thread looked up lately is answered from
    // the properties it compared then, when they are still the same with
    // the same names (each contact's items and numbers ask for the same few).
    TContactProperty* PropertyByName(std::string_view name) const;
    // As IndexOf: a download's items and numbers name a few properties over
    // and over, and a reference this thread found lately is answered
    // without collating it (see IndexOfRef in the source).
    TContactProperty* PropertyByRef(std::string_view ref) const;
    void ClearAll();

private:
    int IndexOfRef(std::string_view ref) const;
    int IndexOfNameRemembered(std::string_view name) const;
};

// One item of a contact: one value of one property.
struct TContactItemDetails {
    TContactRepository* Repository = nullptr;
    TContactProperty* Property = nullptr;
    int32_t Sequence = 0;
    std::string ItemRef;
    std::string Value;
};

// What a name index of a sort list holds: a display object (filed by its
// sort key) or a keyword copy (filed by its value); a hit on either is a hit
// on the display object.
class TDirectoryEntry {
public:
    virtual ~TDirectoryEntry() = default;
    virtual TCustomDisplayObject* HitDisplay() = 0;
};

using TDirectoryIndex = TCustomSearchList<TDirectoryEntry>;

// A searchable value filed in a display object's sort lists: while Display
// is set and the value is not empty it is filed in the name index of
// IndexKind (first name, last name, department or keyword) of each list the
// display object is filed in; a hit on it is a hit on the display object.
class TKeywordEntry : public TDirectoryEntry {
public:
    TCustomDisplayObject* HitDisplay() override;
    // Stores the value; an entry whose display object is being updated
    // moves within its name indexes (and leaves them for an empty value).
    void SetValue(std::string_view value);
    // Files the entry in one sort list's name index (nothing for an empty
    // value) or takes it out.
    void AddToIndex(TContactSortList& list);
    void RemoveFromIndex(TContactSortList& list);

    std::string Value;
    TCustomDisplayObject* Display = nullptr;
    int IndexKind = KindKeyword;
};

// One searchable value of a contact, with its item.
class TKeyword : public TKeywordEntry {
public:
    explicit TKeyword(TContactRepository* owner) { Details.Repository = owner; }
    ~TKeyword() override;

    // Stores the value in the keyword and its item.
    void SetValue(std::string_view value)
    {
        TKeywordEntry::SetValue(value);
        Details.Value = Value;
    }

    TContactItemDetails Details;
    TContactRepository* Owner = nullptr;
};

// A display object's copy of one of its contact's keywords: the value and
// its key in the display object's copies (item reference plus number
// reference) alone (a directory holds several per display object, so no
// item is kept). The key is a TListKey: two references together mostly
// fit inline, where a string would take a heap block for each copy.
class TKeywordCopy : public TKeywordEntry {
public:
    TListKey Key;
};

// Keywords by key; owns them.
template <class K>
class TOwningKeywordList : public TCustomSearchList<K> {
public:
    ~TOwningKeywordList() override { ClearAll(); }
    // Frees the keyword at the index and removes its pair.
    void Free(int index)
    {
        delete this->GetObject(index);
        this->Delete(index);
    }
    void ClearAll()
    {
        for (int i = this->Count() - 1; i >= 0; --i) Free(i);
    }
    K* Find(std::string_view key) const
    {
        const int i = this->IndexOf(key);
        return i < 0 ? nullptr : this->GetObject(i);
    }
};

// A contact's keywords by item reference (or number reference).
class TKeywordList : public TOwningKeywordList<TKeyword> {};
// A display object's keyword copies (owned), every kind in one vector: a
// directory holds a few per display object and many display objects, so a
// sorted list per kind would cost more than the copies. They stand grouped
// by IndexKind in rising order (first names, last names, departments,
// keywords); within a kind by Key, compared as a search list compares by
// default (AnsiCompareText), a copy with an equal key after those there.
// Positions count within a kind.
class TKeywordCopyList {
public:
    TKeywordCopyList() = default;
    ~TKeywordCopyList() { ClearAll(); }
    TKeywordCopyList(const TKeywordCopyList&) = delete;
    TKeywordCopyList& operator=(const TKeywordCopyList&) = delete;

    int Count(int kind) const;
    TKeywordCopy* GetObject(int kind, int index) const;
    // The first copy of the kind whose key compares equal, or -1.
    int IndexOf(int kind, std::string_view key) const;
    TKeywordCopy* Find(int kind, std::string_view key) const;
    // Takes the copy under its IndexKind and Key; returns its position.
    int Add(std::unique_ptr<TKeywordCopy> copy);
    // Room for this many copies in all.
    void Reserve(size_t count) { copies_.reserve(count); }
    // Frees the copy at the position of the kind.
    void Free(int kind, int index);
    void ClearAll();
    // Every copy, kind by kind.
    const std::vector<TKeywordCopy*>& All() const { return copies_; }

private:
    // The positions [first, last) of the kind's copies.
    std::pair<size_t, size_t> Range(int kind) const;
    std::vector<TKeywordCopy*> copies_;
};

// A contact's alternates in sequence order (owned): an entry goes after
// every entry of an equal or lower sequence.
class TAlternateContactList {
public:
    ~TAlternateContactList();
    // The index the entry went to, or -1 when it was appended.
    int Insert(int32_t sequence, TAlternateDisplayObject* display);
    // Removes the entry (the object is not freed).
    void DeleteAt(int index);
    // Frees every entry.
    void Clear();
    int Count() const { return static_cast<int>(entries_.size()); }
    TAlternateDisplayObject* At(int index) const { return entries_.at(static_cast<size_t>(index)).second; }
    int32_t SequenceAt(int index) const { return entries_.at(static_cast<size_t>(index)).first; }
    // The first entry standing for that contact, or -1.
    int IndexOfRef(std::string_view contactRef) const;
    // The first entry whose item holds that value (a contact reference), or -1.
    int IndexOfItemValue(std::string_view value) const;
    // The first entry whose item has that item reference, or -1.
    int IndexOfItemRef(std::string_view itemRef) const;
    int IndexOfObject(const TAlternateDisplayObject* display) const;

private:
    std::vector<std::pair<int32_t, TAlternateDisplayObject*>> entries_;
};

// A contact's information record: the absent message and the notes.
struct TInformationDetails {
    std::string InfoRef;
    std::string AbsentMessage;
    std::string Information;
};

// One contact: identity, names and its numbers.
class TContactRepository {
public:
    TContactRepository(TDirectory& directory, std::string contactRef);
    ~TContactRepository();
    TContactRepository(const TContactRepository&) = delete;
    TContactRepository& operator=(const TContactRepository&) = delete;

    // First and last name joined and trimmed; else the company name.
    std::string GetDisplayName() const;
    TCustomDisplayObject* GetNumberOfType(int32_t type) const;
    // Removes the display object from the phone list (by identity when the
    // index is -1) and frees it.
    void RemovePhone(int index, TCustomDisplayObject* display);

    TDirectory& Dir;
    std::string ContactRef;
    int32_t ContactType = 2;  // 1 internal, 2 external
    std::string FirstName;
    std::string LastName;
    std::string CompanyName;
    std::string EMail;
    std::string SourceRef;
    // The outside source the contact comes from (its source reference in
    // the directory's sources), or none; whether it marks the contact
    // read-only as a whole; whether it maps a property (by name) read-only
    // (without a source nothing is; a property it does not map is not).
    const TExternalSource* GetExternalSource() const;
    bool IsSourceReadOnly() const;
    bool IsPropertyReadOnly(std::string_view propertyName) const;
    TContactDetails* Details = nullptr;
    // The contact's numbers by number reference (freed through RemovePhone).
    TCustomSearchList<TCustomDisplayObject> PhoneList;
    // The directory-group numbers naming the contact (owned by the
    // directory; they forget the contact when it goes).
    std::vector<TDirectoryGroupNo*> DirGroupNumbers;
    bool HasBLFGroupNumber() const;
    // The call filters whose lists hold the contact (owned by the
    // directory; they forget the contact when it goes).
    std::vector<TCallFilter*> Filters;

    // The contact's assistant line (owned) or none, and its alternate lines.
    TAssistantDisplayObject* Assistant = nullptr;
    TAlternateContactList Alternates;
    // The contacts that name this one as assistant or alternate (not owned):
    // their lines for this contact go when it goes.
    TCustomSearchList<TContactRepository> AlternateOf;
    // A database contact whose row names an assistant or alternates has
    // them before their lines are read.
    bool NamesAlternates = false;
    bool HasAlternates() const;
    // The assistant's or an alternate's item with that item reference.
    TContactItemDetails* FindAlternateItem(std::string_view itemRef);
    // Whether any of this contact's lines stands for that contact.
    bool NamesContact(const TContactRepository* other) const;
    // Repaints the contact's rows in the panes.
    void RefreshOnScreen() const;

    // The contact's presence status (owned) or none. While it has one, its
    // numbers (digits) find it in the directory's status number index.
    std::unique_ptr<TOPRContactStatus> ContactStatus;
    void SetContactStatus(std::unique_ptr<TOPRContactStatus> status);
    // The contact's information record, or none.
    std::unique_ptr<TInformationDetails> Info;
    // The calendar profile whose mailbox is the contact's e-mail, or none
    // (the profile lists the contact).
    TProfile* Profile = nullptr;
};

// All items of one contact and its keyword lists.
class TContactDetails {
public:
    TContactDetails(TDirectory& directory, std::string contactRef);
    ~TContactDetails();
    TContactDetails(const TContactDetails&) = delete;
    TContactDetails& operator=(const TContactDetails&) = delete;

    // The item of a property name (the single and address items), or none;
    // made (empty) when first asked for.
    TContactItemDetails* ItemByName(std::string_view propertyName);
    TContactItemDetails* ItemOfKind(int kind);
    // The item of a column kind when it was made, else none; and its value
    // ("" for none).
    const TContactItemDetails* FindItemOfKind(int kind) const;
    const std::string& ItemValue(int kind) const;
    // The kinds whose item was made, one bit each.
    uint32_t ItemKinds() const
    {
        uint32_t kinds = 0;
        for (const auto& item : items_) kinds |= uint32_t{1} << item.first;
        return kinds;
    }
    // Finds or creates (for a non-empty value) the keyword of the item
    // reference and sets its value and sequence.
    void SetKeyword(TKeywordList& list, TContactProperty* property, int32_t sequence, std::string_view value,
                    std::string_view itemRef);
    // The item or keyword of that item reference, or none.
    TContactItemDetails* FindItemByItemRef(std::string_view itemRef);
    // The value of the region item.
    std::string GetRegionRef() const { return ItemValue(KindRegion); }

    TDirectory& Dir;
    std::string ContactRef;
    std::string UserRef;
    std::string Category;
    std::string SourceId;
    std::unique_ptr<TContactRepository> Repository;
    TKeywordList AlternateDepartments;
    TKeywordList FirstNames;
    TKeywordList LastNames;
    TKeywordList Keywords;
    // Contact-level keywords of keyword-searchable properties and numbers.
    TKeywordList NumberKeywords;

private:
    // Made when first asked for, in kind order: most contacts fill a few of
    // the kinds, and a directory holds many contacts.
    std::vector<std::pair<int, std::unique_ptr<TContactItemDetails>>> items_;
};

// The screen side of a contact sort list (the directory pane showing it).
class IDirectoryView {
public:
    virtual ~IDirectoryView() = default;
    // A row of the index of that kind moved from old to new (old -1: added).
    virtual void RowsMoved(int kind, int oldIndex, int newIndex) = 0;
    // A contact's texts changed: its rows are repainted.
    virtual void ContactChanged(const std::string& contactRef) = 0;
    // Rows went away: the shown list's count is taken again.
    virtual void CountChanged() = 0;
    // Rows were added to the index of that kind at these positions (rising,
    // each counting the ones before it), as RowsMoved tells them one by one.
    virtual void RowsAdded(int kind, const std::vector<int>& rows)
    {
        for (const int row : rows) RowsMoved(kind, -1, row);
    }
};

// A filter result: display objects by the text of the searched column.
class TFilterSearchList : public TCustomSearchList<TCustomDisplayObject> {
public:
    // A search's hits are appended in order and shown: collation keys would
    // cost more than they save.
    TFilterSearchList() { SetCollationKeys(false); }
    // Sorts the pairs first..last by the display objects' texts of the kind,
    // with the list's comparison; each moved pair takes that text as key.
    // A failure is written to `log` and ends that range's sort.
    void QuickSort(int kind, int first, int last, TConsoleLog* log = nullptr);
};

// The contacts of one directory pane and its ordered indexes.
class TContactSortList : public THeldFilings {
public:
    TContactSortList(TDirectory& directory, std::string_view searchType);
    ~TContactSortList();
    TContactSortList(const TContactSortList&) = delete;
    TContactSortList& operator=(const TContactSortList&) = delete;

    // Files the display object (once per number reference): main list,
    // number index, every column index under its sort key, and its keyword
    // copies in the name indexes. False when it was filed already. Under the
    // directory's write lock the name and column index filings wait, to go
    // into each index at once (see Settle); a column index a view shows
    // takes its entry at once, unless the directory holds the shown filings
    // (a download): then they wait for the writer itself to file them, a
    // share at a time, at the download's end, or before this thread uses
    // the index here, and the view is told their rows then; readers find
    // the index without them meanwhile. Held column filings are settled when the
    // writer lets go of the lock (a pane reads its column indexes without
    // it); held name filings wait for the next reader of the lock, or any
    // use of the list, or the end of the download job (see
    // TDirectoryLock::SettleBeforeRead), so that a download's names go into
    // each name index in a few merges rather than one per slice.
    bool AddDisplayObject(TCustomDisplayObject* display);
    // Files the shown column filings held (see AddDisplayObject) and tells
    // the view their rows; the writer's thread only.
    void FileShownHeld();
    // Takes the display object out of every list (nothing when not filed).
    void RemoveDisplayObject(TCustomDisplayObject* display);
    void ClearAll();

    // The display objects by their sort key for a column kind. A column's
    // index is built when first asked for here (a pane sorted or searched
    // by it), and from then on kept in step: a directory of many contacts
    // loads without sorting every entry into each of the columns no pane
    // shows. Equal keys of a freshly built index are in number reference
    // order; later additions go after the equal keys. The const form
    // answers as the index is (empty while not built).
    TDirectoryIndex& Index(int kind);
    const TDirectoryIndex& Index(int kind) const { return Settled(columns_, heldColumns_, kind); }
    bool IndexKept(int kind) const { return kept_[static_cast<size_t>(kind)]; }
    // The keyword copies searched for the first name, last name, department
    // (each with its alternates) and keyword kinds, by value.
    TDirectoryIndex& NameIndex(int kind) { return Settled(names_, heldNames_, kind); }
    const TDirectoryIndex& NameIndex(int kind) const { return Settled(names_, heldNames_, kind); }
    // Files the pairs held back (see AddDisplayObject): every way to an
    // index above does so for that index first, under the directory's write
    // lock (taken again by its writer, or waited for: a reader may be
    // settling the list at the same time).
    void Settle() const override
    {
        if (held_.load(std::memory_order_acquire)) SettleHeld();
    }
    // The list a search of that kind walks: the name index for the name and
    // keyword kinds, else the column index; none for the title.
    const TDirectoryIndex* SearchIndex(int kind) const;
    // As above, with a column index built first when it is not kept.
    const TDirectoryIndex* SearchIndex(int kind);

    TDirectory& Dir;
    TCustomSearchList<TCustomDisplayObject> Main;  // by number reference
    // By number: filed as the name indexes are (held under a download's
    // write, settled before the next reader or any use of it here).
    using TNumberList = TCustomSearchList<TCustomDisplayObject>;
    TNumberList& Numbers() { return Settled(numbers_, heldNumbers_); }
    const TNumberList& Numbers() const { return Settled(numbers_, heldNumbers_); }
    // Filter results: the first for the pane, the second for the alternate
    // picker.
    std::array<TFilterSearchList, 2> Filters;
    std::array<bool, 2> FilterInUse{};
    IDirectoryView* View = nullptr;

private:
    // An index filing while the writer holds the directory's lock is held
    // back, to be merged into its index with the others of the same write
    // (a download slice) at once.
    template <class TList>
    void File(std::vector<typename TList::TCustomSearchValue>& held, TList& index, std::string_view key,
              typename TList::TCustomSearchValue::TObject* entry, bool holding, bool column);
    void SettleHeld() const;
    using TIndexes = std::array<TDirectoryIndex, ColumnKindCount>;
    using THeld = std::array<std::vector<TDirectoryIndex::TCustomSearchValue>, ColumnKindCount>;
    TDirectoryIndex& Settled(TIndexes& indexes, THeld& held, int kind) const
    {
        const size_t k = static_cast<size_t>(kind);
        return Settled(indexes[k], held[k]);
    }
    template <class TList>
    TList& Settled(TList& list, std::vector<typename TList::TCustomSearchValue>& held) const
    {
        if (held_.load(std::memory_order_acquire)) SettleKind(list, held);
        return list;
    }
    template <class TList>
    void SettleKind(TList& list, std::vector<typename TList::TCustomSearchValue>& held) const;

    mutable TIndexes columns_;
    std::array<bool, ColumnKindCount> kept_{};
    mutable TIndexes names_;
    // The held-back pairs per index, in filing order, and whether any may
    // be (since the list was last settled whole): set by the writer, cleared
    // once every pair is filed, so that a thread that reads it clear finds
    // every index whole without the lock.
    mutable THeld heldColumns_;
    mutable THeld heldNames_;
    // The column filings a view's index holds back for the writer (only
    // its thread touches them: no reader merges into an index a pane reads
    // without the lock).
    THeld shownHeld_;
    bool shownHeldAny_ = false;
    void FileShownHeld(size_t kind);
    mutable TNumberList numbers_;
    mutable std::vector<TNumberList::TCustomSearchValue> heldNumbers_;
    mutable std::atomic<bool> held_{false};
    // Whether the lock was asked to settle the list at its release, and
    // before its next reader (since the list was last settled whole).
    mutable bool settleOnRelease_ = false;
    mutable bool settleBeforeRead_ = false;
};

// One line of a directory pane: one number of a contact, with the contact's
// texts copied in so that every column is drawn and sorted from it.
class TCustomDisplayObject : public TPhoneDisplayObject, public TDirectoryEntry {
public:
    TCustomDisplayObject(TDirectory& directory, TContactRepository* repository, int32_t numberType);
    ~TCustomDisplayObject() override;

    TCustomDisplayObject* HitDisplay() override { return this; }

    // The text of a column kind (the number for 5; empty for 7).
    const std::string& GetText(int kind) const;
    // The type caption, or the header text the operator gave its column.
    std::string GetNumberTypeText() const;
    // The number's kind, number and busy-lamp device (an alternate line
    // answers with its contact's main number).
    virtual int32_t GetNumberType() const { return NumberType; }
    virtual std::string GetNumber() const { return Number; }
    virtual TInternalDevice* GetDevice() const { return Device; }
    // The contact has an assistant or an alternate.
    bool HasAlternates() const;
    // The contact's calendar profile, or none.
    TProfile* GetProfile() const;
    // The meeting picture (the picture numbers of the call-state pictures):
    // a profile with meetings shows busy or free while the calendar is
    // shown (logged on, calendar service up); otherwise none.
    enum TMeetingPicture : int { mpNone = -1, mpFree = 28, mpBusy = 29 };
    TMeetingPicture GetMeetingBitmap() const;
    // The entry's presence picture: its contact's presence status picture,
    // else its device's busy-lamp picture; neither for an entry with no
    // status and no device.
    struct TPresenceBitmap {
        TPresencePicture Presence = TPresencePicture::None;
        TDevicePicture Device = TDevicePicture::None;
        bool operator==(const TPresenceBitmap&) const = default;
    };
    TPresenceBitmap GetPresenceBitmap() const;
    // The pictures of the paging, notes and alternates columns (the notes
    // and alternates ones by their numbers in the picture legend): the
    // device's paging picture, none without a device; the notes picture
    // when the contact's absent message or information holds more than
    // blanks, important when an important-notes keyword stands in them as a
    // word; the alternates picture when the contact has an assistant or an
    // alternate.
    enum TNotesPicture : int { npNone = 0, npNotes = 29, npImportantNotes = 30 };
    enum TAlternatesPicture : int { apNone = 0, apAlternates = 31 };
    TDevicePicture GetPageBitmap() const;
    TNotesPicture GetNotesBitmap() const;
    TAlternatesPicture GetAlternatesBitmap() const;
    // The contact's presence status, or none.
    const TOPRContactStatus* GetContactStatus() const;
    virtual std::string GetFullName() const;
    std::string GetContactName() const;
    // The text of a column named by its default header text.
    virtual std::string GetColumnText(std::string_view header) const;
    // The key of the object in the index of a column kind.
    std::string GetSortKey(int kind) const;
    // The same key made in `key` (its room kept from the last one made there),
    // for a filing that copies the key into its list at once.
    void MakeSortKey(int kind, std::string& key) const;
    std::string GetRegionRef() const;

    // Stores a text; while RefileOnChange is set the object moves within
    // the indexes of that kind in every sort list it is filed in.
    void SetText(int kind, std::string_view value);
    void SetNumber(std::string_view value) { SetText(KindNumber, value); }
    // Room for this many texts (the number apart).
    void ReserveTexts(size_t count) { texts_.reserve(count); }
    // The kinds that have a text (the number apart), one bit each.
    uint32_t TextKinds() const
    {
        uint32_t kinds = 0;
        for (const auto& text : texts_) kinds |= uint32_t{1} << text.first;
        return kinds;
    }

    TDirectory& Dir;
    TContactRepository* Repository = nullptr;
    TContactDetails* ContactDetails = nullptr;
    std::string ContactRef;
    std::string DataSourceType;
    bool BLF = false;
    bool RefileOnChange = false;
    // The sort lists the object is filed in.
    std::vector<TContactSortList*> SortLists;
    // The object's keyword copies of the first name, last name, department
    // and keyword kinds, by item reference plus number reference.
    TKeywordCopyList Copies;

private:
    void Refile(int kind, const std::array<std::string, ColumnKindCount>& oldKeys, const std::string& oldNumber);
    void StoreText(int kind, std::string_view value);
    // The texts that are not empty, by kind (the number apart): most of a
    // contact's columns are empty, and a directory holds many entries.
    std::vector<std::pair<int, std::string>> texts_;
};

class TDisplayObject : public TCustomDisplayObject {
public:
    using TCustomDisplayObject::TCustomDisplayObject;
};

// A line that stands for another contact (an assistant or an alternate of
// the contact holding it): it is never filed in a sort list, and its number,
// device and texts are those of that contact's main number (its internal
// extension, else its first number).
class TCustomAlternateDisplayObject : public TCustomDisplayObject {
public:
    TCustomAlternateDisplayObject(TDirectory& directory, TContactRepository* alternate);

    TCustomDisplayObject* MainNumber() const;
    int32_t GetNumberType() const override;
    std::string GetNumber() const override;
    TInternalDevice* GetDevice() const override;
    std::string GetFullName() const override;
    // The kind of line for the number-type column, else the main number's text.
    std::string GetColumnText(std::string_view header) const override;
    // The kind of line, or the header the operator gave its number column.
    virtual std::string GetAlternateTypeText() const = 0;

    TContactRepository* AlternateRepository = nullptr;

protected:
    std::string RenamedText(const std::string& standard) const;
};

class TAlternateDisplayObject : public TCustomAlternateDisplayObject {
public:
    TAlternateDisplayObject(TDirectory& directory, TContactRepository* alternate);
    std::string GetAlternateTypeText() const override;

    // The holder's contact item naming the alternate (ALTERNATE_CONTACT_REF,
    // or ASSISTANT_CONTACT_REF for an assistant).
    TContactItemDetails AlternateItemDetails;
};

class TAssistantDisplayObject : public TAlternateDisplayObject {
public:
    TAssistantDisplayObject(TDirectory& directory, TContactRepository* assistant);
    std::string GetAlternateTypeText() const override;
};

// A contact's presence forwarding number as a line: the number is its own,
// the rest is read from the contact it stands for (the number's owner in
// the directory, else the status's own contact). Never filed in a sort list.
class TPresenceAlternateDisplayObject : public TCustomAlternateDisplayObject {
public:
    TPresenceAlternateDisplayObject(TDirectory& directory, TContactRepository* repository, std::string number);
    std::string GetNumber() const override { return Number; }
    // The forwarding number for the number column, else as any alternate line.
    std::string GetColumnText(std::string_view header) const override;
    std::string GetAlternateTypeText() const override;
};

// The directory's reader-writer lock. Writers (the main loop, per slice)
// hold it exclusively and may take it again while holding it; each writer's
// release counts a change. A reader (the search) holds it shared, and stops
// early when WriterWaiting says a writer wants it. A writer's release first
// settles the lists holding filings back for it (see THeldFilings), and the
// first reader after it settles those holding filings back for readers
// (alone, as a writer would, before it reads), so a reader finds every index
// whole.
class TDirectoryLock {
public:
    TDirectoryLock() = default;
    TDirectoryLock(const TDirectoryLock&) = delete;
    TDirectoryLock& operator=(const TDirectoryLock&) = delete;

    void LockWrite();
    void UnlockWrite();
    void LockRead();
    // As LockRead, but gives up (false) once `abandon` holds; checked again
    // at every WakeReaders.
    bool LockReadUnless(const std::function<bool()>& abandon);
    void UnlockRead();
    void WakeReaders();

    // The list has filings held back: they are settled before the writer
    // lets go of the lock (a list named again settles once); a list that
    // goes is forgotten.
    void SettleOnRelease(const THeldFilings* list);
    // The list has filings held back that only readers of the lock need
    // (the writer's own thread files them when it uses the list): they are
    // settled before the next reader reads, by that reader, or by
    // SettleDeferred, whichever comes first.
    void SettleBeforeRead(const THeldFilings* list);
    // Settles the lists waiting for a reader now (a download job's end), as
    // the writer; nothing, and no change counted, when none waits.
    void SettleDeferred();
    void ForgetList(const THeldFilings* list);

    bool WriterWaiting() const { return waiting_.load(std::memory_order_acquire) > 0; }
    uint64_t ChangeCount() const { return changes_.load(std::memory_order_acquire); }
    bool HeldByThisThread() const;

private:
    mutable std::mutex mutex_;  // the lock's own state: never held while another lock is taken
    std::condition_variable cond_;
    int readers_ = 0;
    bool writer_ = false;
    // The writer's thread, set and cleared under mutex_ with writer_. A
    // thread reads it without the mutex only to learn whether it is the
    // writer itself: no other thread stores this thread's id, so that
    // answer is never stale. depth_ is the writer's own (handed over under
    // mutex_): a nested take or release touches nothing else.
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
    std::atomic<int> waiting_{0};
    std::atomic<uint64_t> changes_{0};
    std::vector<const THeldFilings*> settle_;
    std::vector<const THeldFilings*> deferred_;
    // A reader that found lists waiting for it settles them alone (no other
    // reader is in: each settled before it read, and no writer came since).
    void SettleForReader(std::unique_lock<std::mutex>& lock);
    // Settles the lists in turn, the mutex not held.
    void SettleAll(const std::vector<const THeldFilings*>& lists);
};

class TDirectoryWriteLock {
public:
    explicit TDirectoryWriteLock(TDirectoryLock& lock) : lock_(lock) { lock_.LockWrite(); }
    ~TDirectoryWriteLock() { lock_.UnlockWrite(); }
    TDirectoryWriteLock(const TDirectoryWriteLock&) = delete;
    TDirectoryWriteLock& operator=(const TDirectoryWriteLock&) = delete;

private:
    TDirectoryLock& lock_;
};

class TDirectoryReadLock {
public:
    explicit TDirectoryReadLock(TDirectoryLock& lock) : lock_(lock) { lock_.LockRead(); }
    ~TDirectoryReadLock() { lock_.UnlockRead(); }
    TDirectoryReadLock(const TDirectoryReadLock&) = delete;
    TDirectoryReadLock& operator=(const TDirectoryReadLock&) = delete;

private:
    TDirectoryLock& lock_;
};

}  // namespace console

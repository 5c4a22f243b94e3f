// TContactList: the contacts of the directory loaded from the server, and
// the only way their numbers and items change, so that the number index,
// the display objects' keyword copies, the sort lists' indexes and the
// internal devices stay in step. Every changing operation takes the
// directory's write lock for its whole run (re-entrant for the writer).
//
// TDirectory: the console-wide objects of that directory, created with the
// main window and handed to whoever works on it.
#pragma once

#include "common/SeamMembers.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TParkDevices.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class TInternalDevice;

// A contact number as the server sends it.
struct TContactNumberRecord {
    std::string NumberRef;
    std::string ContactRef;
    int32_t NumberType = 0;
    std::string Number;
    std::string DataSourceType;
};

class TContactList : public TCustomSearchList<TContactDetails> {
public:
    explicit TContactList(TDirectory& directory) : dir_(directory) {}
    ~TContactList() override;

    // Adds (and owns) the details under the contact reference.
    void AddContact(std::unique_ptr<TContactDetails> details);
    int IndexOfContact(std::string_view contactRef) const { return IndexOf(contactRef); }
    TContactDetails* FindContact(std::string_view contactRef) const;
    // As FindContact, for the directory's writer only: the contact found
    // last is remembered with the reference asked for (a download's numbers
    // of one contact come one after another) until a contact goes or the
    // collation changes. A contact added later goes after any equal one, so
    // it never changes what was found; a contact not found is not
    // remembered. A download names its contacts in the list's order (its
    // records are taken from the back: backwards): a reference written
    // exactly as that of a neighbour of the last found (or of that one) is
    // that contact when no reference before it compares equal, which the
    // list tells from the keys it keeps, without making a collation key for
    // the reference.
    TContactDetails* FindContactWriting(std::string_view contactRef);
    void Delete(int index) override;

    // A number record of the download: a new number becomes a display
    // object of the contact (texts and keyword copies from the contact, in
    // the number index); a known one is updated. None for an unknown contact.
    // `added` (optional) tells whether the number was new.
    TCustomDisplayObject* AddContactNumber(const TContactNumberRecord& record, bool* added = nullptr);
    // A new number of a contact: into the number index, its keyword made.
    void AddNumber(TCustomDisplayObject* display, int32_t sequence);
    // A number changed: re-filed under its new number, its device moved.
    void UpdateNumber(TCustomDisplayObject* display, const TContactNumberRecord& record);
    // A number deleted: out of the index, its device freed when unused, the
    // display object freed.
    void RemoveNumber(std::string_view numberRef);
    // A contact deleted with all its numbers.
    void RemoveContact(std::string_view contactRef);
    void DeleteContactItem(std::string_view itemRef, std::string_view contactRef);
    // A contact item set (an empty value clears it).
    void UpdateContactItem(TContactDetails* details, std::string_view propertyRef, int32_t sequence,
                           std::string_view value, std::string_view itemRef);
    void UpdateContactNumberKeyword(int32_t numberType, int32_t sequence, TContactDetails* details,
                                    std::string_view number, std::string_view numberRef);
    // Every contact removed, the panes' and call filters' lists emptied.
    void ClearAll();

    // An assistant or alternate item of a contact set or cleared: the
    // contact's line for the named contact is made, moved or freed.
    void UpdateAlternate(TContactRepository& repository, TContactProperty* property, int32_t sequence,
                         std::string_view otherRef, std::string_view itemRef);
    void RemoveAlternate(TContactRepository& repository, const TContactItemDetails& item);
    // The contact's e-mail changed: it leaves the calendar profile of its
    // old mailbox and, when internal, joins the profile of its new one.
    void RelinkProfile(TContactRepository& repository);

    // The contact's texts (its region by name) into one of its numbers.
    void CopyContactTexts(const TContactDetails& details, TCustomDisplayObject& display) const;
    // Makes the display object's keyword copies agree with the source list
    // (purge: frees the source's keywords with an empty value instead).
    // The copies are those of the index kind.
    static void SyncKeywords(bool purge, TKeywordList& source, TCustomDisplayObject* display, int indexKind);

private:
    // The contact at that place removed with all its numbers (under the lock).
    void RemoveContactAt(int at);
    // UpdateContactNumberKeyword with the property found: a failure is
    // logged and stops the update.
    void UpdateNumberKeyword(TContactProperty* property, int32_t sequence, TContactDetails* details,
                             std::string_view number, std::string_view numberRef);
    void SetNumberKeyword(TContactProperty* property, int32_t sequence, TContactDetails* details,
                          std::string_view number, std::string_view numberRef);

    TDirectory& dir_;
    // FindContactWriting's last answer, the reference it was asked for and
    // the collation it was found under.
    std::string lastRef_;
    TContactDetails* lastFound_ = nullptr;
    uint64_t lastGeneration_ = 0;
    // Where FindContactWriting found a contact last (or -1); only a hint.
    int lastIndex_ = -1;
};

struct TDirectoryGroup;

// A contact's membership of a directory group.
struct TDirectoryGroupNo {
    std::string Ref;
    std::string GroupRef;
    std::string ContactRef;
    bool BLF = false;
    TDirectoryGroup* Group = nullptr;
    TContactRepository* Repository = nullptr;  // none once the contact went
};

// A directory group given to an operator ("CNSLA") or to a call filter.
struct TDirectoryGroupAlloc {
    std::string Ref;
    std::string GroupRef;
    std::string Type;
    std::string AllocationRef;
    TDirectoryGroup* Group = nullptr;

    bool IsOperatorAllocation() const;
};

// A keyword that marks a contact's information as important.
struct TImportantNoteKeyword {
    std::string Ref;
    std::string Keyword;
    std::string Description;
};

// A call filter's own directory: the contacts of the groups allocated to
// it, in a pair of sort lists of its own (its numbers filed there as in the
// operator's panes), shown while a call of that filter is selected.
struct TCallFilter {
    TCallFilter(TDirectory& directory, std::string ref, std::string_view searchType)
        : Ref(std::move(ref)), Internal(directory, searchType), External(directory, searchType)
    {
    }
    std::string Ref;
    // The salutation the operator reads out for the filter's calls (its
    // queue filter item's), empty when it has none.
    std::string Salutation;
    TContactSortList Internal;
    TContactSortList External;
    std::vector<TContactRepository*> Contacts;       // not owned
    std::vector<TDirectoryGroupAlloc*> Allocations;  // not owned
};

struct TDirectoryGroup {
    std::string Ref;
    std::string Name;
    std::string Description;
    std::vector<TDirectoryGroupNo*> Numbers;
    std::vector<TDirectoryGroupAlloc*> Allocations;
};

class TDirectory {
public:
    TDirectory(const TStringConstants& texts, std::string_view searchType);
    ~TDirectory();
    TDirectory(const TDirectory&) = delete;
    TDirectory& operator=(const TDirectory&) = delete;

    // The settings and catalogues the display objects read (not owned).
    const TStringConstants& Texts;
    const TSecondarySortList* SecondarySorts = nullptr;
    const TDisplayColumnList* NumberColumns = nullptr;
    bool PadPrimarySort = true;
    bool PadSecondarySort = true;
    // The busy-lamp devices (not owned); none: numbers get no device.
    TInternalDeviceList* Devices = nullptr;
    // Where the failures the lists catch themselves are written (not
    // owned); none: they go unlogged.
    TConsoleLog* Log = nullptr;
    // An assistant or alternate line is about to go (the alternate-numbers
    // pop-up drops it), and a contact's assistant or alternates changed (the
    // pop-up showing it rebuilds). Optional: none while no pop-up can show.
    std::function<void(const TCustomDisplayObject*)> RemoveAlternateFromScreen;
    std::function<void(TContactRepository*)> AddAlternatesToScreen;
    // A contact is going (before any of its lines): an open contact editor
    // drops its own lines naming it. Optional.
    std::function<void(const TContactRepository*)> ContactGoing;
    // Whether the entries' meeting pictures show: logged on with the
    // calendar service up. Unbound: never.
    std::function<bool()> CalendarShown;
    // A directory entry was just given the busy lamp of the device with
    // this number: the device's status is refreshed on the main thread
    // (TInternalDevice::RefreshNewBLFDeviceStatus).
    std::function<void(const std::string& number)> NewBLFDevice;
    // The hooks the window binds (checked at start-up).
    common::TSeamMembers Seams() const
    {
        return {BRENVO_SEAM(RemoveAlternateFromScreen), BRENVO_SEAM(AddAlternatesToScreen), BRENVO_SEAM(ContactGoing),
                BRENVO_SEAM(CalendarShown), BRENVO_SEAM(NewBLFDevice)};
    }
    // The region names by region reference.
    std::map<std::string, std::string> RegionNames;
    // The paging regions (each with its page groups) and the page groups
    // (directory groups of type "PAGE"), by reference, and the page groups
    // given to this operator.
    std::map<std::string, std::unique_ptr<TPageLocation>> PageLocations;
    std::map<std::string, std::unique_ptr<TPageGroup>> PageGroups;
    std::vector<TPageGroup*> OperatorPageGroups;

    TDirectoryLock Lock;
    // The directory groups, their numbers and allocations, by reference;
    // the group named "Default"; this operator's allocations.
    std::map<std::string, std::unique_ptr<TDirectoryGroup>> Groups;
    TDirectoryGroup* DefaultGroup = nullptr;
    std::map<std::string, std::unique_ptr<TDirectoryGroupNo>> GroupNumbers;
    std::map<std::string, std::unique_ptr<TDirectoryGroupAlloc>> Allocations;
    std::vector<TDirectoryGroupAlloc*> OperatorAllocations;
    TContactPropertiesList Properties;
    // The presence statuses in display order (owned), and the numbers of the
    // contacts that have a presence status, by digits.
    std::vector<std::unique_ptr<TOPRPresenceStatus>> PresenceStatuses;
    TContactStatusNumberSearchList<TContactRepository> StatusNumbers;
    TOPRPresenceStatus* FindPresenceStatus(std::string_view ref) const;
    // The calendar profiles, meetings and profile meetings; declared before
    // the contacts, which leave their profiles when they go.
    TCalendar Calendar;
    // The important-notes keywords in download order, and whether one of
    // them stands as a whole word (between blanks, line breaks or the ends)
    // in the information's absent message or notes, ignoring case.
    std::vector<std::unique_ptr<TImportantNoteKeyword>> ImportantNotes;
    bool HasImportantNote(const TInformationDetails& info) const;
    // Files a new presence status after those of an equal or lower display
    // sequence, or moves a known one to its sequence's place.
    TOPRPresenceStatus* AddPresenceStatus(std::unique_ptr<TOPRPresenceStatus> status);
    void SortPresenceStatus(TOPRPresenceStatus* status);
    TContactNoSearchList NumberIndex;
    // The outside contact sources by reference (owned), each with its
    // property mappings: a source whose data access is "R" makes its
    // contacts read-only as a whole, a mapping marked "R" the property it
    // fills.
    std::map<std::string, std::unique_ptr<TExternalSource>> ExternalSources;
    // Every repository by contact reference (not owned).
    TCustomSearchList<TContactRepository> Repositories;
    TContactSortList Internal;
    TContactSortList External;
    // The call filters by their reference (the first nine characters of an
    // allocation's reference); their lists outlive the contacts.
    std::map<std::string, std::unique_ptr<TCallFilter>> CallFilters;
    TCallFilter* FindCallFilter(std::string_view ref) const;
    // While a download files contacts (on and off on the main loop, its
    // writer): the column indexes the panes show take the entries a share
    // at a time instead of one by one (see TContactSortList::AddDisplayObject);
    // off files every entry still held, the panes told of their rows.
    void HoldShownFilings(bool hold);
    bool ShownFilingsHeld() const { return holdShown_; }
    // The filter of a non-operator allocation, made when new.
    TCallFilter* GetOrCreateCallFilter(std::string_view allocationRef);
    std::string SearchType;
    // Freed first, with every display object.
    std::unique_ptr<TContactList> Contacts;

    // The device of a number (digits) found or made, with the display
    // object linked to it and the lamp named after its contact.
    TInternalDevice* LinkDevice(TCustomDisplayObject* display);
    // The display object leaves its device; a device left unused is freed.
    void UnlinkDevice(TCustomDisplayObject* display);
    // Files the contact's numbers in the operator's panes, or in the call
    // filter's lists (internal extensions in the internal one, the others in
    // the external one), with the group number's busy-lamp flag.
    void CreateDisplayObjects(TDirectoryGroupNo* number, TContactRepository* repository, bool blf,
                              TCallFilter* filter = nullptr);
    // Whether the group is given to this operator.
    bool AllocatedToOperator(const TDirectoryGroup& group) const;

private:
    bool holdShown_ = false;
};

// Every way the directory's lists disagree, one line each; empty when the
// number index, the keyword copies, the sort lists' indexes and the devices
// all agree with the contacts.
std::vector<std::string> CheckDirectory(const TDirectory& directory);

}  // namespace console

/*
 * Keeps a contact directory consistent while contacts, their numbers and their items are added,
 * changed and removed. A change goes first into the contact's details, then as texts and keyword
 * copies to the display object of each of its numbers, and from there into the number index, the
 * sort lists and the devices. A contact has to be added before its numbers, since a number naming
 * an unknown contact is dropped. Methods that hold the directory's write lock call others that
 * take it again, so one thread must be able to take it more than once. CheckDirectory walks the
 * finished structure and reports in words where its links, indexes and copies disagree.
 */
#include "console/model/TContactList.h"

#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <array>
#include <set>
#include <sstream>
#include <unordered_map>

namespace console {

namespace {

// Sets the display object's refile flag for the scope.
class TRefiling {
public:
    explicit TRefiling(TCustomDisplayObject* display) : display_(display), was_(display->RefileOnChange)
    {
        display_->RefileOnChange = true;
    }
    // Puts back the value found at the start instead of false, so that a scope inside another one
    // for the same display leaves the outer setting in force. The display must outlive the scope.
    ~TRefiling() { display_->RefileOnChange = was_; }

private:
    TCustomDisplayObject* display_;
    bool was_;
};

// A snapshot of the pointers, so that a walk over it is not disturbed when the phone list itself
// shifts. It owns nothing and does not keep a display alive.
std::vector<TCustomDisplayObject*> PhonesOf(const TContactRepository& repository)
{
    std::vector<TCustomDisplayObject*> phones;
    for (int i = 0; i < repository.PhoneList.Count(); ++i) phones.push_back(repository.PhoneList.GetObject(i));
    return phones;
}

}  // namespace

// ---- contact list -----------------------------------------------------------

TContactList::~TContactList() { ClearAll(); }

void TContactList::AddContact(std::unique_ptr<TContactDetails> details)
{
    TDirectoryWriteLock lock(dir_.Lock);
    // The list takes the details over as a plain pointer, which RemoveContactAt frees. The
    // remembered contact of FindContactWriting needs no reset here: a miss is not remembered, so a
    // contact added after a failed lookup is found by the next one.
    TContactDetails* raw = details.release();
    AddObject(raw->ContactRef, raw);
}

// Leaves the remembered last contact alone, unlike FindContactWriting, and so changes nothing in
// the list.
TContactDetails* TContactList::FindContact(std::string_view contactRef) const
{
    const int i = IndexOf(contactRef);
    return i < 0 ? nullptr : GetObject(i);
}

// Answers a run of lookups for the same contact from memory, as when its numbers arrive one after
// another, and otherwise searches near the last position before the whole list. It changes the
// remembered fields, so the caller must hold the write lock.
TContactDetails* TContactList::FindContactWriting(std::string_view contactRef)
{
    const uint64_t generation = common::CollationGeneration();
    // The remembered contact counts only under the collation generation it was found in; after a
    // change of collation the list is searched again even for the same reference.
    if (lastFound_ && generation == lastGeneration_ && contactRef == lastRef_) return lastFound_;
    lastFound_ = nullptr;
    // The keys' prefixes tell equal neighbours apart only while they agree
    // with the collation.
    TContactDetails* near = nullptr;
    // The last position is a starting point and nothing more: it is -1 after a miss and may be off
    // after a deletion. A negative result leads to the full search below.
    if (const int at = IndexOfNear(contactRef, lastIndex_, &near); at >= 0) {
        lastIndex_ = at;
        lastFound_ = near;
    }
    if (!lastFound_) {
        lastIndex_ = IndexOf(contactRef);
        lastFound_ = lastIndex_ < 0 ? nullptr : GetObject(lastIndex_);
    }
    if (lastFound_) {
        lastRef_.assign(contactRef);
        lastGeneration_ = generation;
    }
    return lastFound_;
}

void TContactList::Delete(int index)
{
    // RemoveContactAt frees the details right after this call, so the remembered pointer would
    // dangle and the next lookup of the same reference would return it.
    lastFound_ = nullptr;
    TCustomSearchList<TContactDetails>::Delete(index);
}

void TContactList::CopyContactTexts(const TContactDetails& details, TCustomDisplayObject& display) const
{
    // Each kind's value looked up once, and the texts' room made once (the
    // region always has a text). Only the kinds the contact has an item of
    // or the display a text of can change: the others are empty on both.
    const uint32_t kinds = (details.ItemKinds() | display.TextKinds() | (uint32_t{1} << KindRegion)) &
                           ~((uint32_t{1} << KindNumber) | (uint32_t{1} << KindKeyword));
    // A kind masked out above keeps a null pointer here, which the second pass skips. The pointers
    // refer to the details' own strings, so the details must not change between the two passes.
    std::array<const std::string*, ColumnKindCount> values{};
    // Starts at one for the region, which the count below leaves out. A contact with a first name,
    // a last name and no other value so reserves three.
    size_t texts = 1;
    for (int kind = 0; kind < ColumnKindCount; ++kind) {
        if (!(kinds & (uint32_t{1} << kind))) continue;
        const std::string& value = details.ItemValue(kind);
        values[static_cast<size_t>(kind)] = &value;
        if (kind != KindRegion && !value.empty()) ++texts;
    }
    display.ReserveTexts(texts);
    for (int kind = 0; kind < ColumnKindCount; ++kind) {
        const std::string* value = values[static_cast<size_t>(kind)];
        if (!value) continue;
        if (kind == KindRegion) {
            // A contact of no known region shows the text for none.
            const auto region = dir_.RegionNames.find(*value);
            display.SetText(kind, region == dir_.RegionNames.end() ? dir_.Texts.strNONE_TEXT : region->second);
        } else if (!value->empty() || !display.GetText(kind).empty()) {
            // An empty value is written only to clear a text the display still shows; with both
            // empty there is nothing to do.
            display.SetText(kind, *value);
        }
    }
}

// Adds a number to a contact, or updates the one already filed under the same number reference. It
// returns null for an unknown contact, and `added` is true only for a new display. The returned
// object stays in the contact's phone list, so the caller must not free it.
TCustomDisplayObject* TContactList::AddContactNumber(const TContactNumberRecord& record, bool* added)
{
    TDirectoryWriteLock lock(dir_.Lock);
    if (added) *added = false;
    TContactDetails* details = FindContactWriting(record.ContactRef);
    if (!details) return nullptr;
    TContactRepository& repository = *details->Repository;
    const int known = repository.PhoneList.IndexOf(record.NumberRef);
    if (known >= 0) {
        TCustomDisplayObject* display = repository.PhoneList.GetObject(known);
        UpdateNumber(display, record);
        return display;
    }
    if (added) *added = true;
    auto* display = new TDisplayObject(dir_, &repository, record.NumberType);
    display->SetNumber(record.Number);
    display->ContactRef = record.ContactRef;
    // Needed before the keyword copies are made, because SyncKeywords builds each copy's key from
    // this reference.
    display->NumberRef = record.NumberRef;
    display->DataSourceType = record.DataSourceType;
    CopyContactTexts(*details, *display);
    // The number's own keyword (its type searched by keyword) comes after
    // the copies made here: room for its copy too.
    TContactProperty* property = dir_.Properties.PropertyByName(NumberTypePropertyName(display->NumberType));
    const bool ownKeyword = property && property->IsKeywordSearch();
    // An upper bound, as blank keywords get no copy. Two first names, one last name, no
    // department, one number keyword, three keywords and an own keyword make room for 8 copies.
    display->Copies.Reserve(static_cast<size_t>(details->FirstNames.Count() + details->LastNames.Count() +
                                                details->AlternateDepartments.Count() +
                                                details->NumberKeywords.Count() + details->Keywords.Count() +
                                                (ownKeyword ? 1 : 0)));
    SyncKeywords(false, details->FirstNames, display, KindFirstName);
    SyncKeywords(false, details->LastNames, display, KindLastName);
    SyncKeywords(false, details->AlternateDepartments, display, KindDepartment);
    // With the number's property known, its keyword's update below copies
    // the contact's number keywords into every number of the contact, this
    // one among them: not twice.
    if (!property) SyncKeywords(false, details->NumberKeywords, display, KindKeyword);
    SyncKeywords(false, details->Keywords, display, KindKeyword);
    // Most contacts have two numbers or more: room for two at the first.
    if (repository.PhoneList.Count() == 0) repository.PhoneList.Reserve(2);
    // Has to come before the keyword update below, which reaches the new display only by walking
    // the phone list; listed later, it would miss the contact's number keywords.
    repository.PhoneList.AddObject(record.NumberRef, display);
    // As AddNumber, the property already found.
    dir_.NumberIndex.Add(display);
    UpdateNumberKeyword(property, -1, display->ContactDetails, display->Number, display->NumberRef);
    return display;
}

// Indexes a display that is already built, then refreshes the number keywords of its contact. That
// refresh walks the contact's phone list, so a display not yet listed there gets no copies from
// it. A display without contact details is indexed and nothing more.
void TContactList::AddNumber(TCustomDisplayObject* display, int32_t sequence)
{
    TDirectoryWriteLock lock(dir_.Lock);
    dir_.NumberIndex.Add(display);
    UpdateContactNumberKeyword(display->NumberType, sequence, display->ContactDetails, display->Number,
                               display->NumberRef);
}

// Finds the property by the number's type and passes the work on. Without details, or with a type
// that has no property, nothing changes.
void TContactList::UpdateContactNumberKeyword(int32_t numberType, int32_t sequence, TContactDetails* details,
                                              std::string_view number, std::string_view numberRef)
{
    if (!details) return;
    TDirectoryWriteLock lock(dir_.Lock);
    UpdateNumberKeyword(dir_.Properties.PropertyByName(NumberTypePropertyName(numberType)), sequence, details, number,
                        numberRef);
}

void TContactList::UpdateNumberKeyword(TContactProperty* property, int32_t sequence, TContactDetails* details,
                                       std::string_view number, std::string_view numberRef)
{
    if (!details || !property) return;
    // An error ends this one update and goes to the log if there is one, so the caller's remaining
    // steps still run. A display being refreshed gets its refile flag back, as TRefiling restores
    // it while the stack unwinds.
    try {
        SetNumberKeyword(property, sequence, details, number, numberRef);
    } catch (const std::exception& e) {
        // The update stops; what it changed so far stays.
        if (dir_.Log)
            dir_.Log->LogException(Quoted("TContactList.UpdateContactNumberKeyword") + "," + Quoted(e.what()));
    }
}

void TContactList::SetNumberKeyword(TContactProperty* property, int32_t sequence, TContactDetails* details,
                                    std::string_view number, std::string_view numberRef)
{
    if (property->IsKeywordSearch()) {
        // Number keywords are held under the number's reference, one for each number. A blank
        // number creates none, but it does overwrite the value of one that exists, which is how a
        // keyword gets emptied.
        TKeyword* keyword = details->NumberKeywords.Find(numberRef);
        if (!keyword && !IsBlankText(number)) {
            keyword = new TKeyword(details->Repository.get());
            keyword->Owner = details->Repository.get();
            keyword->Details.Property = property;
            keyword->Details.ItemRef = std::string(numberRef);
            if (sequence != -1) keyword->Details.Sequence = sequence;
            details->NumberKeywords.AddObject(numberRef, keyword);
        }
        if (keyword) {
            keyword->SetValue(number);
            // A sequence of -1 means that the caller gives no position, and the keyword keeps the
            // one it has.
            if (sequence != -1) keyword->Details.Sequence = sequence;
        }
    }
    // The phone list stays as it is here: walked in place.
    const auto& phones = details->Repository->PhoneList;
    // Each number of the contact takes copies of all the contact's number keywords, not just of
    // its own. Three numbers with a keyword each make three copies on each display, nine together.
    for (int i = 0; i < phones.Count(); ++i) {
        TCustomDisplayObject* display = phones.GetObject(i);
        TRefiling refiling(display);
        SyncKeywords(false, details->NumberKeywords, display, KindKeyword);
    }
    // Purged only after the walk above: SyncKeywords removes a display's copy when it meets the
    // emptied source keyword, so a keyword purged earlier would leave its copies behind.
    if (IsBlankText(number)) SyncKeywords(true, details->NumberKeywords, nullptr, KindKeyword);
}

// Works in one of two ways. With `purge` it frees the source's empty keywords and ignores the
// display and the kind. Otherwise it brings the display's copies of that kind in line with the
// source: it makes missing ones, rewrites changed ones and drops emptied ones. It goes by the
// source list, so a copy whose keyword has already left that list is not noticed.
void TContactList::SyncKeywords(bool purge, TKeywordList& source, TCustomDisplayObject* display, int indexKind)
{
    // One buffer for every copy's key (item plus number reference), kept
    // from call to call: a directory load makes several calls per number,
    // and a key rarely fits a string's own room.
    thread_local std::string key;
    int i = 0;
    while (i < source.Count()) {
        TKeyword* keyword = source.GetObject(i);
        if (purge) {
            if (keyword->Value.empty()) {
                // The following keyword moves into this position, so the index stays where it is;
                // stepping on would pass over it.
                source.Free(i);
                continue;
            }
        } else if (display) {
            TKeywordCopyList& copies = display->Copies;
            // The number's reference makes the key differ from display to display. Item "K7" on
            // number "N3" has the key "K7N3", and on number "N4" the key "K7N4".
            key.assign(keyword->Details.ItemRef).append(display->NumberRef);
            const int at = copies.IndexOf(indexKind, key);
            if (at < 0) {
                if (!IsBlankText(keyword->Value)) {
                    auto copy = std::make_unique<TKeywordCopy>();
                    copy->Display = display;
                    copy->IndexKind = indexKind;
                    copy->Key = key;
                    copy->SetValue(keyword->Value);
                    copies.Add(std::move(copy));
                }
            } else {
                TKeywordCopy* copy = copies.GetObject(indexKind, at);
                // Equal values are left alone. A change to one item brings every keyword list of
                // the contact through here, and this keeps the copies it does not concern
                // untouched.
                if (copy->Value != keyword->Value) copy->SetValue(keyword->Value);
                // Emptied (and so out of the name indexes): the copy goes.
                if (copy->Value.empty()) copies.Free(indexKind, at);
            }
        }
        ++i;
    }
}

// Stores one item of a contact and carries it to all the contact's numbers. The property's name,
// trimmed and in upper case, decides where the value goes. An empty value is how an item is
// removed, and DeleteContactItem relies on that. Missing details, an empty property reference or
// an unknown property leave everything as it was.
void TContactList::UpdateContactItem(TContactDetails* details, std::string_view propertyRef, int32_t sequence,
                                     std::string_view value, std::string_view itemRef)
{
    if (!details || propertyRef.empty()) return;
    TDirectoryWriteLock lock(dir_.Lock);
    TContactProperty* property = dir_.Properties.PropertyByRef(propertyRef);
    if (!property) return;
    TContactRepository& repository = *details->Repository;
    const std::string name = UpperCase(Trim(property->Name));
    // Here the value is the reference of another contact and not a text, so the item becomes a
    // line naming that contact and takes no part in the texts and keywords below.
    if (name == "ASSISTANT_CONTACT_REF" || name == "ALTERNATE_CONTACT_REF") {
        UpdateAlternate(repository, property, sequence, value, itemRef);
        return;
    }

    TKeywordList* used = nullptr;
    if (name == "FIRST_NAME" || name == "ALTERNATE_FIRST_NAME") {
        // Only the main first name is kept on the repository. The alternate one shares its keyword
        // list and is found by search without replacing the shown name; last names work the same
        // way.
        if (name == "FIRST_NAME") repository.FirstName = std::string(value);
        used = &details->FirstNames;
    } else if (name == "LAST_NAME" || name == "ALTERNATE_LAST_NAME") {
        if (name == "LAST_NAME") repository.LastName = std::string(value);
        used = &details->LastNames;
    } else if (name == "COMPANY_NAME") {
        repository.CompanyName = std::string(value);
    } else if (name == "DEPARTMENT" || name == "ALTERNATE_DEPARTMENT") {
        used = &details->AlternateDepartments;
    } else if (name == "KEYWORD") {
        used = &details->Keywords;
    } else if (name == "EMAIL") {
        // Compared before the old address is overwritten. Spaces around it do not count as a
        // change, so they cause no new profile lookup.
        const bool changed = !SameTextTrimmed(repository.EMail, value);
        repository.EMail = std::string(value);
        if (changed) RelinkProfile(repository);
    }
    if (used) details->SetKeyword(*used, property, sequence, value, itemRef);
    const bool searchable = property->IsKeywordSearch() || name == "KEYWORD";
    // KEYWORD items live in the keyword list already.
    if (searchable && name != "KEYWORD") details->SetKeyword(details->NumberKeywords, property, sequence, value, itemRef);

    // Has to be up to date before the loop below, since CopyContactTexts reads its values from the
    // details. An emptied item gives up its reference together with its value.
    if (TContactItemDetails* item = details->ItemByName(name)) {
        item->ItemRef = value.empty() ? std::string() : std::string(itemRef);
        item->Value = std::string(value);
        item->Sequence = sequence;
        item->Property = property;
    }

    for (TCustomDisplayObject* display : PhonesOf(repository)) {
        TRefiling refiling(display);
        CopyContactTexts(*details, *display);
        SyncKeywords(false, details->FirstNames, display, KindFirstName);
        SyncKeywords(false, details->LastNames, display, KindLastName);
        SyncKeywords(false, details->AlternateDepartments, display, KindDepartment);
        SyncKeywords(false, details->NumberKeywords, display, KindKeyword);
        SyncKeywords(false, details->Keywords, display, KindKeyword);
        if (display->Device) display->Device->DisplayName = display->GetContactName();
    }
    // As with number keywords, the emptied ones leave the contact's lists only after every display
    // has met them and dropped its copy.
    if (IsBlankText(value)) {
        if (searchable) SyncKeywords(true, details->NumberKeywords, nullptr, KindKeyword);
        if (used) SyncKeywords(true, *used, nullptr, KindKeyword);
    }
}

// Works from the address stored in the repository, so the new one must be set first. A blank
// address, another contact type or a mailbox without a profile all give no profile, which unlinks
// the old one.
void TContactList::RelinkProfile(TContactRepository& repository)
{
    TProfile* old = repository.Profile;
    // Only an internal contact is linked, to the profile of its mailbox.
    const std::string mail = Trim(repository.EMail);
    TProfile* now = repository.ContactType == 1 && !mail.empty() ? dir_.Calendar.FindByMailbox(mail) : nullptr;
    // Covers the same profile as before as well as none before and none now; neither needs a
    // refresh on the screen.
    if (now == old) return;
    if (old) old->RemoveContact(&repository);
    if (now) now->AddContact(&repository);
    repository.RefreshOnScreen();
}

// Makes, moves or drops the line by which a contact names another as its assistant or alternate.
// An empty reference only drops the line. A changed reference to a contact not in the list also
// drops the old line and makes no new one.
void TContactList::UpdateAlternate(TContactRepository& repository, TContactProperty* property, int32_t sequence,
                                   std::string_view otherRef, std::string_view itemRef)
{
    TDirectoryWriteLock lock(dir_.Lock);
    const bool assistant = UpperCase(Trim(property->Name)) == "ASSISTANT_CONTACT_REF";
    // Remembered so that the contact is refreshed at the end only when it went from no alternates
    // to some or the other way round. Adding a second alternate does not do that.
    const bool had = repository.HasAlternates();
    // An item emptied, or now naming another contact, first drops the line
    // it made (else the old line would stay under the same item reference).
    if (TContactItemDetails* existing = repository.FindAlternateItem(itemRef)) {
        if (otherRef.empty() || existing->Value != otherRef) RemoveAlternate(repository, *existing);
    }
    TContactDetails* other = otherRef.empty() ? nullptr : FindContact(otherRef);
    if (other) {
        TContactRepository* named = other->Repository.get();
        TAlternateDisplayObject* line = nullptr;
        bool redisplay = false;
        if (assistant) {
            // A contact has one assistant at most, so a line for somebody else goes first.
            // RemoveAlternate sets the pointer to null, which lets the next test build the new
            // line. If the assistant stays the same, its line is reused.
            if (repository.Assistant && repository.Assistant->AlternateRepository != named) {
                RemoveAlternate(repository, repository.Assistant->AlternateItemDetails);
            }
            if (!repository.Assistant) {
                repository.Assistant = new TAssistantDisplayObject(dir_, named);
                redisplay = true;
            }
            line = repository.Assistant;
        } else {
            // Looked up by the contact named and not by the item reference, so a second item
            // naming the same contact takes over the existing line instead of adding another.
            int at = repository.Alternates.IndexOfRef(named->ContactRef);
            if (at < 0) {
                line = new TAlternateDisplayObject(dir_, named);
                repository.Alternates.Insert(sequence, line);
                redisplay = true;
            } else {
                line = repository.Alternates.At(at);
                // The list is kept in order of sequence, so a changed one means taking the line
                // out and inserting it again. With lines at 1, 2 and 3, giving the third the
                // sequence 0 leaves 0, 1 and 2. The line object itself is kept.
                if (repository.Alternates.SequenceAt(at) != sequence) {
                    if (dir_.RemoveAlternateFromScreen) dir_.RemoveAlternateFromScreen(line);
                    repository.Alternates.DeleteAt(at);
                    repository.Alternates.Insert(sequence, line);
                    redisplay = true;
                }
            }
        }
        // Written for a reused line as well, because RemoveAlternate later finds an alternate by
        // the item reference held here.
        line->AlternateItemDetails.Repository = &repository;
        line->AlternateItemDetails.Property = property;
        line->AlternateItemDetails.ItemRef = std::string(itemRef);
        line->AlternateItemDetails.Value = std::string(otherRef);
        line->AlternateItemDetails.Sequence = sequence;
        // The named contact holds one back reference for each contact naming it, even when that
        // contact names it both as assistant and as alternate.
        if (named->AlternateOf.IndexOfKeyedObject(repository.ContactRef, &repository) < 0) {
            named->AlternateOf.AddObject(repository.ContactRef, &repository);
        }
        if (redisplay && dir_.AddAlternatesToScreen) dir_.AddAlternatesToScreen(&repository);
    }
    if (had != repository.HasAlternates()) repository.RefreshOnScreen();
}

// Takes a line off the contact and the screen and then frees it. `item` is usually a member of
// that same line, so it must not be read after the delete.
void TContactList::RemoveAlternate(TContactRepository& repository, const TContactItemDetails& item)
{
    TDirectoryWriteLock lock(dir_.Lock);
    TCustomAlternateDisplayObject* line = nullptr;
    // The assistant is recognised by the address of its item and alternates by their item
    // reference, so the caller has to pass the assistant's own AlternateItemDetails and not a
    // copy.
    if (repository.Assistant && &repository.Assistant->AlternateItemDetails == &item) {
        line = repository.Assistant;
        repository.Assistant = nullptr;
    } else {
        const int at = repository.Alternates.IndexOfItemRef(item.ItemRef);
        if (at < 0) return;
        line = repository.Alternates.At(at);
        repository.Alternates.DeleteAt(at);
    }
    if (dir_.RemoveAlternateFromScreen) dir_.RemoveAlternateFromScreen(line);
    // Read now because it is a member of the line, which the next step frees.
    TContactRepository* named = line->AlternateRepository;
    delete line;
    // The back reference stays while another line still names that contact.
    if (named && named != &repository && !repository.NamesContact(named)) {
        const int at = named->AlternateOf.IndexOfKeyedObject(repository.ContactRef, &repository);
        if (at >= 0) named->AlternateOf.Delete(at);
    }
}

// Removes an item by updating it to an empty value, so that texts, keywords and lines follow the
// same path as any other change. An unknown contact or item, or an item without a property, is
// ignored.
void TContactList::DeleteContactItem(std::string_view itemRef, std::string_view contactRef)
{
    TDirectoryWriteLock lock(dir_.Lock);
    TContactDetails* details = FindContact(contactRef);
    if (!details) return;
    TContactItemDetails* item = details->FindItemByItemRef(itemRef);
    if (!item || !item->Property) return;
    const std::string propertyRef = item->Property->Ref;
    // The reference is passed as a copy because the update clears the item's own ItemRef, and the
    // caller's view might refer to that very string.
    UpdateContactItem(details, propertyRef, -1, "", std::string(itemRef));
}

// Takes a number out of everything that points to it before the display goes: the index, then the
// device, then the screen. The device keeps plain pointers to its displays, so unlinking has to
// come before the display is disposed of. A number that is not in the index is left alone.
void TContactList::RemoveNumber(std::string_view numberRef)
{
    TDirectoryWriteLock lock(dir_.Lock);
    const int at = dir_.NumberIndex.IndexOf(numberRef);
    if (at < 0) return;
    auto* display = dynamic_cast<TCustomDisplayObject*>(dir_.NumberIndex.GetObject(at));
    dir_.NumberIndex.Delete(at);
    if (!display) return;
    dir_.UnlinkDevice(display);
    if (dir_.RemoveAlternateFromScreen) dir_.RemoveAlternateFromScreen(display);
    // A contact's number is handed to its repository for removal; a display that belongs to no
    // contact is freed here.
    if (display->Repository) {
        display->Repository->RemovePhone(-1, display);
    } else {
        delete display;
    }
}

void TContactList::UpdateNumber(TCustomDisplayObject* display, const TContactNumberRecord& record)
{
    TDirectoryWriteLock lock(dir_.Lock);
    // With the number unchanged, the index and the device link stay as they are, and only the
    // source type and the number keyword are brought up to date.
    if (display->Number != record.Number) {
        const int at = dir_.NumberIndex.IndexOf(record.NumberRef);
        // Taken out while the display still has its old number and added again after the change,
        // because the index also files it by its digits and would otherwise hold it in the wrong
        // place.
        if (at >= 0) dir_.NumberIndex.Delete(at);
        // UnlinkDevice clears the pointer, so the fact is kept here. A device stands for one
        // number, and the display must move to the device of the new number, but only if it was
        // linked at all.
        const bool hadDevice = display->Device != nullptr;
        if (hadDevice) dir_.UnlinkDevice(display);
        {
            TRefiling refiling(display);
            display->SetNumber(record.Number);
        }
        if (hadDevice) dir_.LinkDevice(display);
        dir_.NumberIndex.Add(display);
    }
    display->DataSourceType = record.DataSourceType;
    UpdateContactNumberKeyword(record.NumberType, -1, display->ContactDetails, record.Number, record.NumberRef);
}

void TContactList::RemoveContact(std::string_view contactRef)
{
    TDirectoryWriteLock lock(dir_.Lock);
    const int at = IndexOf(contactRef);
    if (at >= 0) RemoveContactAt(at);
}

void TContactList::RemoveContactAt(int at)
{
    TContactDetails* details = GetObject(at);
    TContactRepository& repository = *details->Repository;
    while (repository.PhoneList.Count() > 0) {
        const int before = repository.PhoneList.Count();
        // A copy of the reference, since RemoveNumber disposes of the display that holds the
        // original.
        const std::string ref = repository.PhoneList.GetObject(0)->NumberRef;
        RemoveNumber(ref);
        // A number missing from the index still goes.
        if (repository.PhoneList.Count() == before) repository.RemovePhone(0, repository.PhoneList.GetObject(0));
    }
    // Takes the entry off the list and forgets the remembered contact while the details still
    // exist; they are freed only after that.
    Delete(at);
    delete details;
}

void TContactList::ClearAll()
{
    TDirectoryWriteLock lock(dir_.Lock);
    // Every entry goes: the panes' lists and the repositories' list are
    // emptied at once first, so that no entry is then looked for in each of
    // them as it goes. The number index may hold numbers of no contact,
    // which stay: it gives up the contacts' numbers one by one.
    dir_.Repositories.Clear();
    const auto empty = [](TContactSortList& list) {
        // Asked before the list is emptied, so that only a view that was showing something is told
        // of the new count.
        const bool shown = list.Main.Count() > 0;
        list.ClearAll();
        if (shown && list.View) list.View->CountChanged();
    };
    empty(dir_.Internal);
    empty(dir_.External);
    for (auto& [ref, filter] : dir_.CallFilters) {
        empty(filter->Internal);
        empty(filter->External);
    }
    // From the end backwards, so that removing a contact does not shift the positions still to be
    // visited.
    for (int i = Count() - 1; i >= 0; --i) RemoveContactAt(i);
}

// ---- directory --------------------------------------------------------------

TDirectory::TDirectory(const TStringConstants& texts, std::string_view searchType)
    : Texts(texts), NumberIndex(&Lock), Internal(*this, searchType), External(*this, searchType), SearchType(searchType),
      Contacts(std::make_unique<TContactList>(*this))
{
}

// The contacts go while the other members still exist: their list clears itself on destruction,
// and that uses this directory's lock, number index, sort lists and call filters.
TDirectory::~TDirectory() { Contacts.reset(); }

// Links a number to the device of the same digits, making the device if there is none yet, so
// displays with equal digits share one. A display already linked to another device must be
// unlinked first, since the old device would go on listing it. Without a device list nothing is
// linked and the result is null.
TInternalDevice* TDirectory::LinkDevice(TCustomDisplayObject* display)
{
    if (!Devices) return nullptr;
    const std::string number = KeepNumericChars(display->Number, {});
    TInternalDevice* device = Devices->Find(number);
    if (!device) device = Devices->Add(std::make_unique<TInternalDevice>(number));
    auto& shown = device->DisplayObjects;
    if (std::find(shown.begin(), shown.end(), display) == shown.end()) shown.push_back(display);
    display->Device = device;
    // The device bears the contact name of the display linked to it first, so a later display with
    // the same number does not change it.
    device->DisplayName = static_cast<TCustomDisplayObject*>(shown.front())->GetContactName();
    if (NewBLFDevice) NewBLFDevice(number);
    return device;
}

void TDirectory::UnlinkDevice(TCustomDisplayObject* display)
{
    TInternalDevice* device = display->Device;
    if (!device) return;
    auto& shown = device->DisplayObjects;
    shown.erase(std::remove(shown.begin(), shown.end(), display), shown.end());
    display->Device = nullptr;
    // The device is not to be touched once it is handed to Remove, hence the return. One that is
    // still in use remains and takes the name of the display now first, or an empty name if it has
    // none left.
    if (device->IsUnused()) {
        if (Devices) Devices->Remove(device);
        return;
    }
    device->DisplayName = shown.empty() ? std::string()
                                        : static_cast<TCustomDisplayObject*>(shown.front())->GetContactName();
}

TOPRPresenceStatus* TDirectory::FindPresenceStatus(std::string_view ref) const
{
    for (const auto& status : PresenceStatuses) {
        if (status->Ref == ref) return status.get();
    }
    return nullptr;
}

// Tells whether the absence message or the information contains an important keyword as a word of
// its own, whatever the case. Take the keyword "ILL" and the message "Will be ill": the hit at
// position 1 follows a W and does not count, while the one at position 8 follows a space, ends at
// the space joining the two texts, and does.
bool TDirectory::HasImportantNote(const TInformationDetails& info) const
{
    const std::string text = UpperCase(Trim(info.AbsentMessage)) + " " + UpperCase(Trim(info.Information));
    // Only spaces and line ends separate words. A punctuation mark does not, so "ILL." is no match
    // for the keyword "ILL".
    const auto boundary = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    for (const auto& note : ImportantNotes) {
        const std::string keyword = UpperCase(note->Keyword);
        if (Trim(keyword).empty()) continue;
        // Every occurrence counts: a keyword first met inside a longer word
        // may still stand alone further on.
        for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + 1)) {
            const size_t end = at + keyword.size();
            const bool before = at == 0 || boundary(text[at - 1]);
            const bool after = end >= text.size() || boundary(text[end]);
            if (before && after) return true;
        }
    }
    return false;
}

// The list owns the status. The returned pointer stays good when statuses are sorted later, as
// that moves the owning pointers and not the objects.
TOPRPresenceStatus* TDirectory::AddPresenceStatus(std::unique_ptr<TOPRPresenceStatus> status)
{
    TOPRPresenceStatus* raw = status.get();
    PresenceStatuses.push_back(std::move(status));
    SortPresenceStatus(raw);
    return raw;
}

// Puts one status back in its place after its DisplaySeq was set, with the others expected to be
// in order already. A status that is not in the list is ignored.
void TDirectory::SortPresenceStatus(TOPRPresenceStatus* status)
{
    auto at = std::find_if(PresenceStatuses.begin(), PresenceStatuses.end(),
                           [status](const auto& s) { return s.get() == status; });
    if (at == PresenceStatuses.end()) return;
    // Held here while its slot is erased, which would otherwise destroy the status.
    std::unique_ptr<TOPRPresenceStatus> kept = std::move(*at);
    PresenceStatuses.erase(at);
    // The first greater sequence marks the place, so equal ones keep their order of arrival. Into
    // 1, 2, 2, 5 a new 2 goes just before the 5.
    const auto place = std::find_if(PresenceStatuses.begin(), PresenceStatuses.end(),
                                    [status](const auto& s) { return s->DisplaySeq > status->DisplaySeq; });
    PresenceStatuses.insert(place, std::move(kept));
}

bool TDirectoryGroupAlloc::IsOperatorAllocation() const { return UpperCase(Trim(Type)) == "CNSLA"; }

bool TDirectory::AllocatedToOperator(const TDirectoryGroup& group) const
{
    // Groups are compared by address, so the group asked about must be the same object that the
    // allocation points to.
    for (const TDirectoryGroupAlloc* allocation : OperatorAllocations) {
        if (allocation->Group == &group) return true;
    }
    return false;
}

// Takes the reference as given. GetOrCreateCallFilter files its filters under nine characters at
// most, so a longer allocation reference does not find them here.
TCallFilter* TDirectory::FindCallFilter(std::string_view ref) const
{
    const auto at = CallFilters.find(std::string(ref));
    return at == CallFilters.end() ? nullptr : at->second.get();
}

TCallFilter* TDirectory::GetOrCreateCallFilter(std::string_view allocationRef)
{
    // Allocation references with the same first nine characters share a filter: "ABCDEFGHI01" and
    // "ABCDEFGHI02" both lead to "ABCDEFGHI". A shorter reference is used whole.
    const std::string ref(allocationRef.substr(0, 9));
    auto& filter = CallFilters[ref];
    if (!filter) filter = std::make_unique<TCallFilter>(*this, ref, SearchType);
    return filter.get();
}

// Starting to hold only sets the flag; letting go files what was held back, in the directory's own
// lists and in those of every call filter. Calls are not counted, so a second hold has no effect
// and one release ends them all.
void TDirectory::HoldShownFilings(bool hold)
{
    if (hold == holdShown_) return;
    holdShown_ = hold;
    if (hold) return;
    TDirectoryWriteLock lock(Lock);
    Internal.FileShownHeld();
    External.FileShownHeld();
    for (auto& [ref, filter] : CallFilters) {
        filter->Internal.FileShownHeld();
        filter->External.FileShownHeld();
    }
}

// Files all of a contact's numbers in the panes of a call filter or, without one, in the
// directory's own, and links its internal numbers to devices when `blf` is set. Repeating a call
// adds no filter, contact or group number a second time.
void TDirectory::CreateDisplayObjects(TDirectoryGroupNo* number, TContactRepository* repository, bool blf,
                                      TCallFilter* filter)
{
    if (!repository) return;
    TDirectoryWriteLock lock(Lock);
    if (filter) {
        auto& contacts = filter->Contacts;
        if (std::find(contacts.begin(), contacts.end(), repository) == contacts.end()) contacts.push_back(repository);
        auto& filters = repository->Filters;
        if (std::find(filters.begin(), filters.end(), filter) == filters.end()) filters.push_back(filter);
    }
    auto& numbers = repository->DirGroupNumbers;
    // Recorded before the numbers are walked, so that HasBLFGroupNumber below takes this group
    // number into account as well.
    if (number && std::find(numbers.begin(), numbers.end(), number) == numbers.end()) numbers.push_back(number);
    for (int i = 0; i < repository->PhoneList.Count(); ++i) {
        TCustomDisplayObject* display = repository->PhoneList.GetObject(i);
        const bool internal = display->NumberType == 1;
        if (internal) display->BLF = blf;
        // Only an internal number without a device is linked. Without `blf` an existing link is
        // dropped only if none of the contact's group numbers still asks for it, so a contact in
        // two groups, one of them with BLF, keeps its device whichever group comes last.
        if (blf && internal && !display->Device) {
            LinkDevice(display);
        } else if (!blf && display->Device && !repository->HasBLFGroupNumber()) {
            UnlinkDevice(display);
        }
        TContactSortList& target = filter ? (internal ? filter->Internal : filter->External)
                                          : (internal ? Internal : External);
        // A line newly filed: an alternate-numbers pop-up showing its
        // contact shows it too.
        if (target.AddDisplayObject(display) && AddAlternatesToScreen) AddAlternatesToScreen(repository);
    }
}

// ---- consistency ------------------------------------------------------------

namespace {

void Fault(std::vector<std::string>& faults, const std::string& what, std::string_view ref)
{
    faults.push_back(what + " (" + std::string(ref) + ")");
}

// How often each entry is filed in an index, counted in one walk of the
// index the first time it is asked: the check asks it of every number and
// keyword copy of the directory, and a walk per question made checking a
// large directory take time quadratic in its size.
class TFilingCounts {
public:
    // Counts stay as first taken, so the indexes must not change while this object is in use. An
    // entry filed twice gives 2, which a lookup of its position would not show.
    int Of(const TDirectoryIndex& index, const TDirectoryEntry* entry)
    {
        auto [counts, fresh] = counts_.try_emplace(&index);
        if (fresh)
            for (int i = 0; i < index.Count(); ++i) ++counts->second[index.GetObject(i)];
        const auto found = counts->second.find(entry);
        return found == counts->second.end() ? 0 : found->second;
    }

private:
    std::unordered_map<const TDirectoryIndex*, std::unordered_map<const TDirectoryEntry*, int>> counts_;
};

bool IsSorted(const TDirectoryIndex& index)
{
    // Uses the index's own comparison, and equal neighbours are in order.
    for (int i = 1; i < index.Count(); ++i) {
        if (index.Compare()(index.GetKey(i - 1), index.GetKey(i)) > 0) return false;
    }
    return true;
}

// The display's copies must mirror the source keywords with a value.
void CheckCopies(std::vector<std::string>& faults, const std::vector<const TKeywordList*>& sources,
                 const TCustomDisplayObject* display, int indexKind, TFilingCounts& filings)
{
    const TKeywordCopyList& copies = display->Copies;
    size_t expected = 0;
    for (const TKeywordList* source : sources) {
        for (int i = 0; i < source->Count(); ++i) {
            const TKeyword* keyword = source->GetObject(i);
            // A keyword without a value should have no copy, just as SyncKeywords makes none for
            // it.
            if (Trim(keyword->Value).empty()) continue;
            ++expected;
            const TKeywordCopy* copy = copies.Find(indexKind, keyword->Details.ItemRef + display->NumberRef);
            if (copy && copy->Key != keyword->Details.ItemRef + display->NumberRef) {
                Fault(faults, "keyword copy key", copy->Value);
            }
            if (!copy || copy->Value != keyword->Value) Fault(faults, "keyword copy missing or stale", keyword->Value);
        }
    }
    // The loop above starts from the sources and does not meet a copy whose source is gone; only
    // the number shows it. Three keywords with a value and four copies are a fault.
    if (static_cast<size_t>(copies.Count(indexKind)) != expected) {
        Fault(faults, "extra keyword copies", display->NumberRef);
    }
    for (int i = 0; i < copies.Count(indexKind); ++i) {
        const TKeywordCopy* copy = copies.GetObject(indexKind, i);
        if (copy->Display != display || copy->IndexKind != indexKind) Fault(faults, "keyword copy links", copy->Value);
        for (const TContactSortList* list : display->SortLists) {
            const int filed = filings.Of(list->NameIndex(indexKind), copy);
            // In each sort list of the display, a copy with a value has to be filed exactly once
            // and an empty one not at all.
            if (filed != (copy->Value.empty() ? 0 : 1)) Fault(faults, "keyword copy filing", copy->Value);
        }
    }
}

// One listed number: its links, its indexes, its keyword copies and the sort
// lists and device that show it.
void CheckNumber(std::vector<std::string>& faults, const TDirectory& dir, const TContactDetails* details,
                 const TContactRepository* repository, int p, std::set<const TCustomDisplayObject*>& live,
                 TFilingCounts& filings)
{
    const TCustomDisplayObject* display = repository->PhoneList.GetObject(p);
    // Collects every number reached through a contact. The later checks call anything outside this
    // set stray, so all contacts have to be walked before them.
    live.insert(display);
    if (repository->PhoneList.GetKey(p) != display->NumberRef || display->Repository != repository ||
        display->ContactDetails != details) {
        Fault(faults, "number links", display->NumberRef);
    }
    const int at = dir.NumberIndex.IndexOfObject(display);
    if (at < 0 || dir.NumberIndex.GetKey(at) != display->NumberRef) {
        Fault(faults, "number index", display->NumberRef);
    }
    const int digits = dir.NumberIndex.DigitsIndex().IndexOfObject(display);
    if (digits < 0 || dir.NumberIndex.DigitsIndex().GetKey(digits) != KeepNumericChars(display->Number, {})) {
        Fault(faults, "digits index", display->NumberRef);
    }
    CheckCopies(faults, {&details->FirstNames}, display, KindFirstName, filings);
    CheckCopies(faults, {&details->LastNames}, display, KindLastName, filings);
    CheckCopies(faults, {&details->AlternateDepartments}, display, KindDepartment, filings);
    CheckCopies(faults, {&details->NumberKeywords, &details->Keywords}, display, KindKeyword, filings);
    // The calls above cover four kinds, so a copy of any other kind shows up only as a difference
    // in the total.
    if (static_cast<int>(display->Copies.All().size()) !=
        display->Copies.Count(KindFirstName) + display->Copies.Count(KindLastName) +
            display->Copies.Count(KindDepartment) + display->Copies.Count(KindKeyword)) {
        Fault(faults, "keyword copy of another kind", display->NumberRef);
    }
    for (const TContactSortList* list : display->SortLists) {
        const int main = list->Main.IndexOfObject(display);
        if (main < 0) continue;  // listed for a pane it is not filed in
        if (list->Numbers().IndexOfObject(display) < 0 ||
            list->Numbers().GetKey(list->Numbers().IndexOfObject(display)) != display->Number) {
            Fault(faults, "plain number index", display->NumberRef);
        }
        for (int kind = 0; kind < ColumnKindCount; ++kind) {
            if (kind == KindTitle || kind == KindKeyword || !list->IndexKept(kind)) continue;
            const TDirectoryIndex& index = list->Index(kind);
            const int row = index.IndexOfObject(display);
            // The count is tested first: one filing means that `row` is a real position, so the
            // key is read only then.
            if (filings.Of(index, display) != 1 || index.GetKey(row) != display->GetSortKey(kind)) {
                Fault(faults, "column index " + std::to_string(kind), display->NumberRef);
            }
        }
    }
    if (display->Device) {
        const auto& shown = display->Device->DisplayObjects;
        if (std::find(shown.begin(), shown.end(), display) == shown.end()) {
            Fault(faults, "device link", display->NumberRef);
        }
    }
}

// A contact's assistant, alternate and presence forwarding lines and the back
// references to it.
void CheckAlternateLines(std::vector<std::string>& faults, const TContactList& contacts,
                         const TContactDetails* details, const TContactRepository* repository)
{
    // Every assistant or alternate line names a listed contact that knows
    // it is named, and every back reference is named by its holder.
    std::vector<const TAlternateDisplayObject*> lines;
    if (repository->Assistant) lines.push_back(repository->Assistant);
    for (int a = 0; a < repository->Alternates.Count(); ++a) {
        lines.push_back(repository->Alternates.At(a));
        if (a > 0 && repository->Alternates.SequenceAt(a - 1) > repository->Alternates.SequenceAt(a)) {
            Fault(faults, "alternate order", details->ContactRef);
        }
    }
    for (const TAlternateDisplayObject* line : lines) {
        const TContactRepository* named = line->AlternateRepository;
        // The tests run in this order so that a missing contact is not looked into. A contact
        // naming itself needs no back reference, as the next test allows.
        if (!named || contacts.IndexOfObject(named->Details) < 0 || line->AlternateItemDetails.Value != named->ContactRef) {
            Fault(faults, "alternate line", details->ContactRef);
        } else if (named != repository && named->AlternateOf.IndexOfObject(repository) < 0) {
            Fault(faults, "alternate back reference missing", details->ContactRef + " in " + named->ContactRef);
        }
    }
    // A presence forwarding line standing for another contact is known
    // to it as well.
    if (const TOPRContactStatus* status = repository->ContactStatus.get(); status && status->AlternateLine) {
        const TContactRepository* named = status->AlternateLine->AlternateRepository;
        if (!named || contacts.IndexOfObject(named->Details) < 0) {
            Fault(faults, "presence alternate line", details->ContactRef);
        } else if (named != repository && named->AlternateOf.IndexOfObject(repository) < 0) {
            Fault(faults, "presence alternate back reference missing", details->ContactRef);
        }
    }
    // The opposite direction: whoever is recorded as naming this contact must be listed and must
    // still name it.
    for (int b = 0; b < repository->AlternateOf.Count(); ++b) {
        const TContactRepository* holder = repository->AlternateOf.GetObject(b);
        if (contacts.IndexOfObject(holder->Details) < 0 || !holder->NamesContact(repository)) {
            Fault(faults, "stale alternate back reference", details->ContactRef);
        }
    }
}

// One sort list: its objects, its column and name indexes and its filters.
void CheckSortList(std::vector<std::string>& faults, const TContactSortList* list,
                   const std::set<const TCustomDisplayObject*>& live)
{
    for (int i = 0; i < list->Main.Count(); ++i) {
        const TCustomDisplayObject* display = list->Main.GetObject(i);
        // The link must hold from both sides: the list has the display, and the display has the
        // list among its SortLists.
        if (!live.count(display) ||
            std::find(display->SortLists.begin(), display->SortLists.end(), list) == display->SortLists.end()) {
            Fault(faults, "sort list holds a stray object", list->Main.GetKey(i));
        }
    }
    for (int kind = 0; kind < ColumnKindCount; ++kind) {
        const TDirectoryIndex& index = list->Index(kind);
        if (!IsSorted(index)) Fault(faults, "index out of order", std::to_string(kind));
        for (int i = 0; i < index.Count(); ++i) {
            TDirectoryEntry* entry = index.GetObject(i);
            const TCustomDisplayObject* hit = entry->HitDisplay();
            if (!live.count(hit) || list->Main.IndexOfObject(hit) < 0) {
                Fault(faults, "index holds a stray entry", index.GetKey(i));
            }
        }
        const bool filed = kind != KindTitle && kind != KindKeyword && list->IndexKept(kind);
        int displays = 0;
        // Keyword entries belong in the name index and count as zero here, so a column index of
        // ten entries with one keyword among them gives nine and is reported. An index that is
        // kept must also have as many displays as the main list.
        for (int i = 0; i < index.Count(); ++i) displays += dynamic_cast<TKeywordEntry*>(index.GetObject(i)) ? 0 : 1;
        if (displays != index.Count() || (filed && displays != list->Main.Count())) {
            Fault(faults, "column index count", std::to_string(kind));
        }
        const TDirectoryIndex& names = list->NameIndex(kind);
        if (!IsSorted(names)) Fault(faults, "name index out of order", std::to_string(kind));
        for (int i = 0; i < names.Count(); ++i) {
            auto* keyword = dynamic_cast<TKeywordEntry*>(names.GetObject(i));
            // The reverse holds for the name index: only keyword entries of this kind, filed under
            // their own value, whose display is live and in this list.
            if (!keyword || keyword->IndexKind != kind || keyword->Value != names.GetKey(i) ||
                !live.count(keyword->Display) || list->Main.IndexOfObject(keyword->Display) < 0) {
                Fault(faults, "name index holds a stray entry", names.GetKey(i));
            }
        }
    }
    for (size_t f = 0; f < list->Filters.size(); ++f) {
        for (int i = 0; i < list->Filters[f].Count(); ++i) {
            if (!live.count(list->Filters[f].GetObject(i))) Fault(faults, "stale filter entry", list->Filters[f].GetKey(i));
        }
    }
}

// The devices list only the live numbers that name them.
void CheckDeviceLinks(std::vector<std::string>& faults, const TDirectory& dir,
                      const std::set<const TCustomDisplayObject*>& live)
{
    for (const TInternalDevice* device : dir.Devices->All()) {
        for (const TPhoneDisplayObject* display : device->DisplayObjects) {
            if (display->Device != device || !live.count(static_cast<const TCustomDisplayObject*>(display))) {
                Fault(faults, "device lists a stray entry", device->Number);
            }
        }
    }
}
}  // namespace

// Returns one text for each fault found, none for a directory that agrees with itself, and changes
// nothing. It takes no lock, so the directory must not change while it runs.
std::vector<std::string> CheckDirectory(const TDirectory& dir)
{
    std::vector<std::string> faults;
    std::set<const TCustomDisplayObject*> live;
    TFilingCounts filings;
    const TContactList& contacts = *dir.Contacts;
    for (int c = 0; c < contacts.Count(); ++c) {
        const TContactDetails* details = contacts.GetObject(c);
        const TContactRepository* repository = details->Repository.get();
        if (contacts.GetKey(c) != details->ContactRef || repository->Details != details) {
            Fault(faults, "contact links", details->ContactRef);
        }
        if (dir.Repositories.IndexOfObject(repository) < 0) Fault(faults, "repository not listed", details->ContactRef);
        for (int p = 0; p < repository->PhoneList.Count(); ++p) CheckNumber(faults, dir, details, repository, p, live, filings);
        for (int k = 0; k < details->NumberKeywords.Count(); ++k) {
            // Keywords held by a contact stand for the whole contact and name no display; it is
            // their copies that do.
            const TKeyword* keyword = details->NumberKeywords.GetObject(k);
            if (keyword->Display) Fault(faults, "contact keyword with a display", keyword->Value);
        }
        CheckAlternateLines(faults, contacts, details, repository);
    }
    // Both parts of the number index must hold as many entries as there are numbers of contacts,
    // so an indexed number that belongs to no contact shows up here as a difference.
    if (dir.NumberIndex.Count() != static_cast<int>(live.size()) ||
        dir.NumberIndex.DigitsIndex().Count() != static_cast<int>(live.size())) {
        Fault(faults, "number index count", std::to_string(dir.NumberIndex.Count()));
    }
    // Only the directory's own two lists are walked here. Those of the call filters are checked
    // just from the side of each display, through its SortLists.
    for (const TContactSortList* list : {&dir.Internal, &dir.External}) CheckSortList(faults, list, live);
    if (dir.Devices) CheckDeviceLinks(faults, dir, live);
    return faults;
}

}  // namespace console

namespace console {

// Null both for a contact without a source reference and for a reference that names no known
// source; the two methods below treat either case as not read-only.
const TExternalSource* TContactRepository::GetExternalSource() const
{
    const std::string ref = Trim(SourceRef);
    if (ref.empty()) return nullptr;
    const auto found = Dir.ExternalSources.find(ref);
    return found == Dir.ExternalSources.end() ? nullptr : found->second.get();
}

bool TContactRepository::IsSourceReadOnly() const
{
    const TExternalSource* source = GetExternalSource();
    return source && UpperCase(Trim(source->Source_Data_Access)) == "R";
}

// Answers for a single property by the direction of its mapping, read without regard to case or
// surrounding spaces. A property without a mapping is not read-only. The access of the source as a
// whole is not considered, so a caller needs IsSourceReadOnly for that.
bool TContactRepository::IsPropertyReadOnly(std::string_view propertyName) const
{
    const TExternalSource* source = GetExternalSource();
    if (!source) return false;
    const int at = source->IndexOfDestinationProperty(propertyName);
    return at >= 0 && UpperCase(Trim(source->Mappings.GetObject(at)->Direction_Type)) == "R";
}

}  // namespace console

/*
 * Keeps the database contacts in use, one counted repository per contact reference, and builds
 * their phone numbers, their assistant and alternate lines and the copies for the editor. A
 * summary row enters through Acquire, which makes or refreshes the entry and adds a use; Release
 * takes a use away and frees the entry with the last one, unless a presence status keeps it. Lines
 * hold uses of the contacts they name, so freeing one contact can free others in turn. Database
 * reads go through the search object, and exceptions caught here are logged and end only the step
 * they occur in.
 */
#include "console/model/direct/TDBContacts.h"

#include "console/model/TContactList.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TInternalDevice.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace console {

namespace {

// Display column kinds of the summary texts beyond the named ones.
constexpr int kKindEmail = 9;
constexpr int kKindJobTitle = 10;
// First of three consecutive kinds, 21 to 23. SetTexts adds 0 to 2 to it and to scUserField1, so
// both runs must stay contiguous and in the same order.
constexpr int kKindUserField1 = 21;

// Pairs a summary column with the type given to the number found in it. ContactForStatus walks the
// table below and makes one phone entry for each filled column; the row's own number is added
// separately.
struct TNumberColumn {
    int Column;
    int32_t Type;
};
// The summary's other numbers: business 1, business 2, home, mobile, fax,
// pager.
constexpr TNumberColumn kOtherNumbers[] = {{scBusiness1, 4}, {scBusiness2, 5}, {scHome, 2},
                                           {scMobile, 3},    {scFax, 6},       {scPager, 7}};

// Key of a number in the contact's phone list. A number without a reference gets the contact's
// reference, a hash sign and its type, so the home number (type 2) of contact C7 is keyed C7#2. A
// contact therefore has one such entry per type, and a later row with a different number of that
// type finds the same entry.
std::string NumberKey(const TDBSearchEntry& entry)
{
    return !entry.NumberRef.empty() ? entry.NumberRef : entry.ContactRef() + "#" + std::to_string(entry.NumberType);
}

// Used for new and already listed display objects alike, so a repeated row refreshes what is shown
// under its key.
void SetTexts(TCustomDisplayObject& display, const TDBSearchEntry& e)
{
    display.SetText(KindFirstName, e.Summary[scFirstName]);
    display.SetText(KindLastName, e.Summary[scLastName]);
    display.SetText(KindCompany, e.Summary[scCompanyName]);
    display.SetText(KindDepartment, e.Summary[scDepartment]);
    display.SetText(kKindEmail, e.Summary[scEmail]);
    display.SetText(kKindJobTitle, e.Summary[scFullJobTitle]);
    for (int i = 0; i < 3; ++i) display.SetText(kKindUserField1 + i, e.Summary[static_cast<size_t>(scUserField1 + i)]);
    display.SetNumber(e.Number);
}

// A failure inside one of the contact store's steps: logged under the
// step's name; the step gives up and its caller goes on.
void LogFailure(const TDirectory& dir, std::string_view tag, const std::exception& e)
{
    if (dir.Log) dir.Log->LogException(Quoted(tag) + "," + Quoted(e.what()));
}

// An assistant or alternate line goes: the contact it names no longer lists
// the holder among those naming it.
void FreeLine(TDirectory& dir, TContactRepository& holder, TCustomAlternateDisplayObject* line)
{
    if (!line) return;
    try {
        if (TContactRepository* named = line->AlternateRepository; named && named != &holder) {
            // Both the reference and the object have to match, because an editor copy made by
            // CreateContactObject carries the same reference as the stored contact and is listed
            // separately.
            const int at = named->AlternateOf.IndexOfKeyedObject(holder.ContactRef, &holder);
            if (at >= 0) named->AlternateOf.Delete(at);
        }
        // The screen has to let go of the line while it still exists; it is deleted just below.
        if (dir.RemoveAlternateFromScreen) dir.RemoveAlternateFromScreen(line);
    } catch (const std::exception& e) {
        LogFailure(dir, "TDBContactRepository.RemoveTmpObject", e);
    }
    // Outside the try block, so that the line is freed even when unlinking it failed.
    delete line;
}

// A new display object for the entry's number, in the contact's phone list;
// an extension shows the lamp of the internal device with its number when
// the console has one.
TCustomDisplayObject* MakeDisplayObject(TDirectory& directory, TContactRepository& repository,
                                        const TDBSearchEntry& entry, const std::string& key)
{
    try {
        auto made = std::make_unique<TDisplayObject>(directory, &repository, entry.NumberType);
        made->NumberRef = key;
        made->SetNumber(Trim(entry.Number));
        if (entry.NumberType == 1 && directory.Devices) {
            if (TInternalDevice* device = directory.Devices->Find(KeepNumericChars(made->Number, {}))) {
                auto& shown = device->DisplayObjects;
                // The link goes both ways, the device listing the object and the object naming the
                // device; the search keeps the object from being listed twice.
                if (std::find(shown.begin(), shown.end(), made.get()) == shown.end()) shown.push_back(made.get());
                made->Device = device;
            }
        }
        // The plain pointer is taken before release hands the object to the phone list, since the
        // unique_ptr is empty afterwards.
        TCustomDisplayObject* display = made.get();
        repository.PhoneList.AddObject(key, made.release());
        return display;
    } catch (const std::exception& e) {
        LogFailure(directory, "TDBDisplayObject.Create", e);
        return nullptr;
    }
}

}  // namespace

// Finds or makes the phone list entry under NumberKey and writes the row's texts onto it in both
// cases, so a second call for the same number updates the object and adds nothing. A blank number
// or a failure gives null. When the failure comes while the texts are set, an object already added
// stays in the list.
TCustomDisplayObject* CreateDBDisplayObject(TDirectory& directory, TContactRepository& repository,
                                            const TDBSearchEntry& entry)
{
    try {
        if (Trim(entry.Number).empty()) return nullptr;
        const std::string key = NumberKey(entry);
        const int at = repository.PhoneList.IndexOf(key);
        TCustomDisplayObject* display = at >= 0 ? repository.PhoneList.GetObject(at) : nullptr;
        if (!display) display = MakeDisplayObject(directory, repository, entry, key);
        if (!display) return nullptr;
        SetTexts(*display, entry);
        return display;
    } catch (const std::exception& e) {
        LogFailure(directory, "DBObjectsU.CreateDBDisplayObject", e);
        return nullptr;
    }
}

// The search is borrowed and may be null; the methods that need the database then return early.
TDBContacts::TDBContacts(TDirectory& directory, TDBSearchThread* search) : dir_(directory), search_(search) {}

TDBContacts::~TDBContacts()
{
    // One at a time: a contact going reads the contacts its lines name and
    // those whose lines name it.
    while (!contacts_.empty()) {
        // The entry leaves the map before its repository is destroyed, so a lookup made during the
        // destruction no longer finds it. Use counts play no part here: everything goes, in the
        // order of the references.
        auto node = contacts_.extract(contacts_.begin());
        node.mapped().Repository.reset();
    }
}

// Makes the entry on first use, refreshes its fields from the row in either case and counts the
// use as the last step, so a null result leaves no use to give back. Each result that is not null
// has to be matched by one Release.
TContactRepository* TDBContacts::Acquire(const TDBSearchEntry& summary)
{
    const std::string& ref = summary.ContactRef();
    try {
        TEntry& entry = contacts_[ref];
        if (!entry.Repository) entry.Repository = std::make_unique<TContactRepository>(dir_, ref);
        // Every row naming the contact brings its texts as the database has
        // them now.
        TContactRepository& r = *entry.Repository;
        r.ContactType = summary.Summary[scContactType] == "I" ? 1 : 2;
        r.FirstName = summary.Summary[scFirstName];
        r.LastName = summary.Summary[scLastName];
        r.CompanyName = summary.Summary[scCompanyName];
        r.EMail = summary.Summary[scEmail];
        r.SourceRef = summary.Summary[scSourceUniqueRef];
        // The row names the assistant; with the alternate items the search
        // read, that is a read of the contact's alternates.
        if (search_ && summary.AlternateItems)
            search_->TakeAlternateItems(search_->Links(ref), summary.Summary[scAssistantContactRef],
                                        *summary.AlternateItems);
        MarkAlternates(r, summary.Summary[scAssistantContactRef]);
        // The calendar profile of its mailbox, once there is one.
        if (!r.Profile && !Trim(r.EMail).empty()) {
            // Tried again with each later row as long as the contact has no profile, so one that
            // turns up later is still joined.
            if (TProfile* profile = dir_.Calendar.FindByMailbox(Trim(r.EMail))) profile->AddContact(&r);
        }
        ++entry.Users;
        return &r;
    } catch (const std::exception& e) {
        LogFailure(dir_, "TDBDisplayObject.AssignContactRepository", e);
        const auto made = contacts_.find(ref);
        // The lookup with operator[] may have inserted an entry that never got its repository. It
        // is removed so that Count covers only contacts that exist.
        if (made != contacts_.end() && !made->second.Repository) contacts_.erase(made);
        return nullptr;
    }
}

// One non-blank assistant reference or one alternate item known to the search is enough; without a
// search only the reference counts. The flag is worked out anew with each row and each successful
// load, so it can also go back to false.
void TDBContacts::MarkAlternates(TContactRepository& repository, const std::string& assistantRef) const
{
    const TDBContactLinks* links = search_ ? search_->FindLinks(repository.ContactRef) : nullptr;
    repository.NamesAlternates = !Trim(assistantRef).empty() || (links && !links->AlternateItems.empty());
}

// Lends the repository without adding a use, so the pointer is good only while another use or a
// presence status keeps the contact.
TContactRepository* TDBContacts::Find(const std::string& contactRef) const
{
    const auto found = contacts_.find(contactRef);
    return found == contacts_.end() ? nullptr : found->second.Repository.get();
}

TContactRepository* TDBContacts::AcquireContact(const std::string& contactRef)
{
    if (contactRef.empty()) return nullptr;
    const auto found = contacts_.find(contactRef);
    if (found != contacts_.end() && found->second.Repository) {
        // Counted here because this path does not go through Acquire, which adds the use for a
        // contact read now. The held contact's texts are not refreshed either.
        ++found->second.Users;
        return found->second.Repository.get();
    }
    if (!search_ || !search_->IsDBConnected()) return nullptr;
    const std::optional<TDBSearchEntry> summary = search_->ContactSummary(contactRef);
    return summary ? Acquire(*summary) : nullptr;
}

int TDBContacts::Users(const std::string& contactRef) const
{
    const auto found = contacts_.find(contactRef);
    return found == contacts_.end() ? 0 : found->second.Users;
}

void TDBContacts::Release(TContactRepository* repository)
{
    if (!repository) return;
    try {
        const auto found = contacts_.find(repository->ContactRef);
        // A repository other than the one stored under its reference, such as an editor copy, is
        // ignored, so it cannot take a use away from the stored contact.
        if (found == contacts_.end() || found->second.Repository.get() != repository) return;
        TEntry& entry = found->second;
        // With two rows listing a contact, the first Release takes Users from 2 to 1 and stops
        // here; the second reaches 0 and goes on to free it. A contact kept for a status loses the
        // use too but stays in the map.
        if (--entry.Users > 0 || entry.ForStatus) return;
        // The contact goes first (its lines leave the contacts they name),
        // then those contacts lose the use its lines made of them.
        std::vector<TContactRepository*> named = std::move(entry.Named);
        auto node = contacts_.extract(found);
        node.mapped().Repository.reset();
        // Recursive: a named contact whose last use this was is freed in the same way, and the
        // uses held by its own lines are given back in turn.
        for (TContactRepository* other : named) Release(other);
    } catch (const std::exception& e) {
        LogFailure(dir_, "TDBDisplayObject.Destroy", e);
    }
}

// Reads the row even when the contact is already held for a search result, since its phone list
// may then have only the numbers of the rows seen so far. Once ForStatus is set, later calls
// return at once. The use taken by Acquire is not given back here.
TContactRepository* TDBContacts::ContactForStatus(const std::string& contactRef)
{
    const auto found = contacts_.find(contactRef);
    if (found != contacts_.end() && found->second.ForStatus) return found->second.Repository.get();
    if (!search_ || contactRef.empty() || !search_->IsDBConnected()) return nullptr;
    std::optional<TDBSearchEntry> summary = search_->ContactSummary(contactRef);
    if (!summary) return nullptr;
    // Its alternate items with its row, as a search reads them.
    if (std::vector<TDBAlternateItem> items;
        search_->ReadAlternateItems("DBObjectsU.CreateDBDisplayObject", contactRef, items, false))
        summary->AlternateItems = std::move(items);
    // Acquire passes the alternate items set above on to the search's links, so they have to be in
    // the row before this call.
    TContactRepository* repository = Acquire(*summary);
    if (!repository) return nullptr;
    contacts_[contactRef].ForStatus = true;
    // Every number of the row, so that the status's numbers are indexed.
    if (!summary->Number.empty()) MakeEntry(*repository, *summary);
    for (const TNumberColumn& n : kOtherNumbers) {
        TDBSearchEntry other = *summary;
        other.Number = summary->Summary[static_cast<size_t>(n.Column)];
        if (other.Number.empty()) continue;
        other.NumberType = n.Type;
        // A reference left in the copy would make NumberKey give every number the same key, and
        // each would overwrite the one before. Once it is cleared, the mobile number (type 3) of
        // contact C7 gets C7#3.
        other.NumberRef.clear();
        MakeEntry(*repository, other);
    }
    return repository;
}

std::string TDBContacts::AlternateOwnerName(const std::string& number)
{
    if (!search_ || Trim(number).empty() || !search_->IsDBConnected()) return {};
    const std::optional<TDBSearchEntry> owner = search_->ExtensionOwner(number);
    if (!owner) return {};
    // The trim removes the blank left over when only one of the names is filled; with both empty
    // the company name is returned instead.
    const std::string name = Trim(owner->Summary[scFirstName] + " " + owner->Summary[scLastName]);
    return name.empty() ? owner->Summary[scCompanyName] : name;
}

void TDBContacts::MakeEntry(TContactRepository& repository, const TDBSearchEntry& entry)
{
    constexpr const char* tag = "DBObjects.CreateDBDisplayObject";
    if (search_) search_->Link().Trace(tag, {"Enter"});
    // The result is not needed: a failure is logged inside the call and only leaves the number out
    // of the phone list, and the exit is traced either way.
    CreateDBDisplayObject(dir_, repository, entry);
    if (search_) search_->Link().Trace(tag, {"Exit"});
}

// The use taken here belongs to the line. LoadAlternates records the contact in the holder's Named
// list, from which FreeLines or Release gives the use back.
TContactRepository* TDBContacts::AcquireLineContact(const TDBSearchEntry& line)
{
    TContactRepository* named = Acquire(line);
    if (named) MakeEntry(*named, line);
    return named;
}

// Takes the lines down first and gives back their uses afterwards, because FreeLine still reads
// the named contacts. Each pointer leaves the holder before its line is deleted, so the holder
// never refers to a deleted line.
void TDBContacts::FreeLines(TEntry& entry)
{
    TContactRepository& holder = *entry.Repository;
    if (TAssistantDisplayObject* line = holder.Assistant) {
        holder.Assistant = nullptr;
        FreeLine(dir_, holder, line);
    }
    // From last to first, so that DeleteAt does not shift the lines still to be visited.
    for (int a = holder.Alternates.Count() - 1; a >= 0; --a) {
        TAlternateDisplayObject* line = holder.Alternates.At(a);
        holder.Alternates.DeleteAt(a);
        FreeLine(dir_, holder, line);
    }
    std::vector<TContactRepository*> named = std::move(entry.Named);
    // A vector that has been moved from has no guaranteed content; clearing it gives the next
    // build an empty list.
    entry.Named.clear();
    for (TContactRepository* other : named) Release(other);
}

bool TDBContacts::LoadAlternates(TContactRepository* repository)
{
    if (!search_ || !repository) return false;
    const auto found = contacts_.find(repository->ContactRef);
    if (found == contacts_.end() || found->second.Repository.get() != repository) return false;
    TDBContactLinks& links = search_->Links(repository->ContactRef);
    // A failed read returns before the lines are touched, so those built earlier stay in place.
    if (!search_->LoadAlternates(links)) return false;
    MarkAlternates(*repository, links.AssistantRef);
    // Releasing the old lines may free other contacts, never this one (its
    // caller holds it), so the entry stays valid.
    TEntry& entry = found->second;
    // LinesVersion starts at 0, so the version alone could not tell a contact whose lines were
    // never built from one built at version 0.
    if (entry.LinesBuilt && entry.LinesVersion == links.Version) return true;
    FreeLines(entry);
    // Enters the holder in the named contact's list once, even when that contact is both its
    // assistant and an alternate, and makes the holder the repository of the line's item.
    const auto join = [&](TAlternateDisplayObject* line, TContactRepository* named) {
        if (named->AlternateOf.IndexOfKeyedObject(repository->ContactRef, repository) < 0)
            named->AlternateOf.AddObject(repository->ContactRef, repository);
        line->AlternateItemDetails.Repository = repository;
    };
    // The lines name contacts the database still has; the alternates keep
    // their items' sequence order.
    if (links.Assistant) {
        if (TContactRepository* named = AcquireLineContact(*links.Assistant)) {
            // One entry per line: a contact that is both assistant and alternate stands here twice
            // and is released twice, matching the two uses acquired.
            entry.Named.push_back(named);
            auto* line = new TAssistantDisplayObject(dir_, named);
            line->AlternateItemDetails.Value = links.AssistantRef;
            repository->Assistant = line;
            join(line, named);
        }
    }
    // Each loaded row serves one item. With items A, B, A and rows A, B, the first two items take
    // rows 0 and 1, and the third finds no unused row for A and gets no line.
    std::vector<bool> used(links.Alternates.size(), false);
    for (const TDBAlternateItem& item : links.AlternateItems) {
        size_t at = 0;
        while (at < links.Alternates.size() && (used[at] || links.Alternates[at].ContactRef() != item.ContactRef)) ++at;
        if (at == links.Alternates.size()) continue;
        used[at] = true;
        TContactRepository* named = AcquireLineContact(links.Alternates[at]);
        if (!named) continue;
        entry.Named.push_back(named);
        auto* line = new TAlternateDisplayObject(dir_, named);
        line->AlternateItemDetails.ItemRef = item.ItemRef;
        line->AlternateItemDetails.Value = item.ContactRef;
        line->AlternateItemDetails.Sequence = item.Sequence;
        repository->Alternates.Insert(item.Sequence, line);
        join(line, named);
    }
    // Marked only once all lines are in place. An exception on the way leaves the flag or the
    // version behind, so the next call builds the lines again.
    entry.LinesBuilt = true;
    entry.LinesVersion = links.Version;
    if (dir_.AddAlternatesToScreen) dir_.AddAlternatesToScreen(repository);
    repository->RefreshOnScreen();
    return true;
}

void TDBContacts::GetDirGroupNumbers(TContactRepository* repository)
{
    constexpr uint64_t kReloadAfterMs = 5 * 60 * 1000;
    if (!search_ || !repository) return;
    const auto found = contacts_.find(repository->ContactRef);
    if (found == contacts_.end() || found->second.Repository.get() != repository) return;
    TEntry& entry = found->second;
    // Taken before the read, so the five minutes count from its start. With a read at 1,000,000 ms
    // the numbers are due at 1,300,000: a call at 1,299,999 keeps them, and one at 1,300,000 reads
    // again.
    const uint64_t now = search_->NowMs();
    if (entry.GroupNumbersLoaded && now < entry.GroupNumbersDue) return;
    std::vector<TDBDirGroupNumber> read;
    // The due time is left as it was, so after a failed read the next call tries again at once.
    if (!search_->LoadDirGroupNumbers(repository->ContactRef, read)) return;
    // The repository's list holds plain pointers to objects owned by the entry, so it is emptied
    // before their owners are.
    repository->DirGroupNumbers.clear();
    entry.GroupNumbers.clear();
    for (const TDBDirGroupNumber& n : read) {
        auto number = std::make_unique<TDirectoryGroupNo>();
        number->Ref = n.NumberRef;
        number->GroupRef = n.GroupRef;
        number->ContactRef = repository->ContactRef;
        number->BLF = n.BLF;
        number->Repository = repository;
        repository->DirGroupNumbers.push_back(number.get());
        entry.GroupNumbers.push_back(std::move(number));
    }
    entry.GroupNumbersLoaded = true;
    entry.GroupNumbersDue = now + kReloadAfterMs;
}

// Works on a separate copy in a fixed order: the items are read, the stored contact's lines are
// brought up to date and copied, the items are applied, and the numbers come last. The stored
// contact gains no use from this. Either query failing, or a contact without items, gives null,
// and the exit is traced on those paths too.
std::unique_ptr<TContactDetails> TDBContacts::CreateContactObject(TContactRepository* repository)
{
    constexpr const char* tag = "TDBSearchThread.CreateContactObject";
    if (!search_) return nullptr;
    TDirectDBObject& link = search_->Link();
    link.Trace(tag, {"Enter"});
    if (!repository || Find(repository->ContactRef) != repository) {
        link.Trace(tag, {"No Repository"});
        return nullptr;
    }
    const auto exit = [&](std::unique_ptr<TContactDetails> made) {
        link.Trace(tag, {"Exit"});
        return made;
    };
    const std::string ref = repository->ContactRef;
    std::vector<TItemRow> items;
    const bool read = search_->Query(
        tag, "Select Contact_Item_Ref, Contact_Property_Ref, Property_Data, Property_Seq from Contact_Items where "
             "Contact_Unique_Ref = ?",
        "ContactRef", ref, [&](const common::TSQLQuery& q) {
            // The values follow the field order of TItemRow, with the sequence before the data, so
            // column 3 is read ahead of column 2.
            items.push_back({TDirectDBObject::GetStringValue(q.Fields(0)), TDirectDBObject::GetStringValue(q.Fields(1)),
                             link.GetIntegerValue(q.Fields(3)), TDirectDBObject::GetStringValue(q.Fields(2))});
            return true;
        });
    if (!read || items.empty()) return exit(nullptr);
    // The lines come from the contact as the store shows it.
    LoadAlternates(repository);

    auto details = std::make_unique<TContactDetails>(dir_, ref);
    TContactRepository& copy = *details->Repository;
    copy.ContactType = repository->ContactType;
    copy.FirstName = repository->FirstName;
    copy.LastName = repository->LastName;
    copy.CompanyName = repository->CompanyName;
    copy.EMail = repository->EMail;
    copy.SourceRef = repository->SourceRef;
    // The item details are copied whole and then pointed at the copy, which would otherwise still
    // name the stored contact. The copy is also entered in the named contact's list, beside the
    // stored contact with the same reference.
    const auto copyLine = [&](const TAlternateDisplayObject* from, TAlternateDisplayObject* line) {
        line->AlternateItemDetails = from->AlternateItemDetails;
        line->AlternateItemDetails.Repository = &copy;
        TContactRepository* named = line->AlternateRepository;
        if (named && named->AlternateOf.IndexOfKeyedObject(copy.ContactRef, &copy) < 0)
            named->AlternateOf.AddObject(copy.ContactRef, &copy);
    };
    if (const TAssistantDisplayObject* from = repository->Assistant) {
        copy.Assistant = new TAssistantDisplayObject(dir_, from->AlternateRepository);
        copyLine(from, copy.Assistant);
    }
    for (int i = 0; i < repository->Alternates.Count(); ++i) {
        const TAlternateDisplayObject* from = repository->Alternates.At(i);
        auto* line = new TAlternateDisplayObject(dir_, from->AlternateRepository);
        copyLine(from, line);
        copy.Alternates.Insert(repository->Alternates.SequenceAt(i), line);
    }
    // Has to follow the copying of the lines, since the assistant's and alternates' items are
    // written into lines that must already exist in the copy.
    for (const TItemRow& row : items) UpdateContactItemDetails(*details, row);

    // A number of several directory groups comes once per group: it is
    // listed once, with the busy lamp when any of its groups gives it.
    const bool numbersRead = search_->Query(
        tag,
        "Select distinct Numbers.Number_Unique_Ref, Numbers.Contact_Unique_Ref, Numbers.Device_Type, "
        "Numbers.Device_Number, Numbers.DataSourceType, DGNumbers.BLF\n"
        " from Contact_Numbers Numbers, Directory_Group_Numbers DGNumbers\n"
        " where Numbers.Contact_Unique_Ref = ? and Numbers.Contact_Unique_Ref = DGNumbers.Contact_Unique_Ref",
        "ContactRef", ref, [&](const common::TSQLQuery& q) {
            const std::string numberRef = TDirectDBObject::GetStringValue(q.Fields(0));
            if (numberRef.empty()) return true;
            const int32_t type = search_->GetDeviceType(TDirectDBObject::GetStringValue(q.Fields(2)));
            // Only an extension, type 1, can have the lamp flag; a lower-case y counts as well.
            const bool blf = type == 1 && UpperCase(TDirectDBObject::GetStringValue(q.Fields(5))) == "Y";
            if (const int at = copy.PhoneList.IndexOf(numberRef); at >= 0) {
                // An extension in two groups flagged N and Y comes as two rows: the first lists it
                // without the lamp, and the second finds it and turns the lamp on. An N coming
                // later does not turn it off again.
                if (blf) copy.PhoneList.GetObject(at)->BLF = true;
                return true;
            }
            auto display = std::make_unique<TDisplayObject>(dir_, &copy, type);
            display->NumberRef = numberRef;
            display->ContactRef = ref;
            // Stays valid after the details are moved to the caller, because moving a unique_ptr
            // does not move the object it owns.
            display->ContactDetails = details.get();
            display->DataSourceType = TDirectDBObject::GetStringValue(q.Fields(4));
            display->BLF = blf;
            display->SetNumber(TDirectDBObject::GetStringValue(q.Fields(3)));
            copy.PhoneList.AddObject(numberRef, display.release());
            return true;
        });
    // The copy made so far is dropped here, so the editor is not given details with some of the
    // numbers left out.
    if (!numbersRead) return exit(nullptr);
    return exit(std::move(details));
}

// Picks the target by the property's name, trimmed and in upper case, so its spelling in lower
// case makes no difference. Exceptions end here, which lets the caller's loop go on with the next
// item.
void TDBContacts::UpdateContactItemDetails(TContactDetails& details, const TItemRow& row)
{
    try {
        const TContactProperty* property = dir_.Properties.PropertyByRef(row.PropertyRef);
        // Thrown to reach the catch block below, so an unknown property is logged in the same way
        // as any other failure.
        if (!property) throw std::runtime_error("No contact property " + row.PropertyRef);
        TContactRepository& copy = *details.Repository;
        const std::string name = UpperCase(Trim(property->Name));
        if (name == "ASSISTANT_CONTACT_REF") {
            // The assistant line's item is this item.
            if (copy.Assistant) {
                // LoadAlternates gives the assistant line only its value; the item's reference and
                // sequence come from this row.
                copy.Assistant->AlternateItemDetails.ItemRef = row.ItemRef;
                copy.Assistant->AlternateItemDetails.Sequence = row.Sequence;
                copy.Assistant->AlternateItemDetails.Value = row.Value;
            }
        } else if (name == "ALTERNATE_CONTACT_REF") {
            // Taken by the alternate line of that item, at its sequence.
            const int at = copy.Alternates.IndexOfItemRef(row.ItemRef);
            // An item has no line when, for instance, its contact could not be acquired; it is
            // passed over without a log entry.
            if (at < 0) return;
            TAlternateDisplayObject* line = copy.Alternates.At(at);
            line->AlternateItemDetails.Value = row.Value;
            line->AlternateItemDetails.Sequence = row.Sequence;
            // The list keeps the sequence given at insertion, so a line moving from sequence 2 to
            // 5 has to be taken out and inserted again. DeleteAt removes only the list's entry;
            // the line itself lives on and is reused.
            if (copy.Alternates.SequenceAt(at) != row.Sequence) {
                copy.Alternates.DeleteAt(at);
                copy.Alternates.Insert(row.Sequence, line);
            }
        } else {
            dir_.Contacts->UpdateContactItem(&details, row.PropertyRef, row.Sequence, row.Value, row.ItemRef);
        }
    } catch (const std::exception& e) {
        search_->Link().LogError("TDBSearchThread.UpdateContactItemDetails", e.what());
    }
}

}  // namespace console

#include "console/model/direct/TDBContacts.h"

#include "console/model/TContactList.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/base/ConsoleText.h"

#include <algorithm>

namespace console {

namespace {

// Display column kinds of the summary texts beyond the named ones.
constexpr int kKindEmail = 9;
constexpr int kKindJobTitle = 10;
constexpr int kKindUserField1 = 21;

struct TNumberColumn {
    int Column;
    int32_t Type;
};
// The summary's other numbers: business 1, business 2, home, mobile, fax,
// pager.
constexpr TNumberColumn kOtherNumbers[] = {{scBusiness1, 4}, {scBusiness2, 5}, {scHome, 2},
                                           {scMobile, 3},    {scFax, 6},       {scPager, 7}};

std::string NumberKey(const TDBSearchEntry& entry)
{
    return !entry.NumberRef.empty() ? entry.NumberRef : entry.ContactRef() + "#" + std::to_string(entry.NumberType);
}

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

void FreeLine(TDirectory& dir, TContactRepository& holder, TCustomAlternateDisplayObject* line)
{
    if (!line) return;
    if (TContactRepository* named = line->AlternateRepository; named && named != &holder) {
        const int at = named->AlternateOf.IndexOfKeyedObject(holder.ContactRef, &holder);
        if (at >= 0) named->AlternateOf.Delete(at);
    }
    if (dir.RemoveAlternateFromScreen) dir.RemoveAlternateFromScreen(line);
    delete line;
}

}  // namespace

TCustomDisplayObject* CreateDBDisplayObject(TDirectory& directory, TContactRepository& repository,
                                            const TDBSearchEntry& entry)
{
    const std::string key = NumberKey(entry);
    const int at = repository.PhoneList.IndexOf(key);
    TCustomDisplayObject* display = at >= 0 ? repository.PhoneList.GetObject(at) : nullptr;
    if (!display) {
        auto made = std::make_unique<TDisplayObject>(directory, &repository, entry.NumberType);
        made->NumberRef = key;
        display = made.get();
        repository.PhoneList.AddObject(key, made.release());
    }
    SetTexts(*display, entry);
    return display;
}

TDBContacts::TDBContacts(TDirectory& directory, TDBSearchThread* search) : dir_(directory), search_(search) {}

TDBContacts::~TDBContacts()
{
    // One at a time: a contact going reads the contacts its lines name and
    // those whose lines name it.
    while (!contacts_.empty()) {
        auto node = contacts_.extract(contacts_.begin());
        node.mapped().Repository.reset();
    }
}

TContactRepository* TDBContacts::Acquire(const TDBSearchEntry& summary)
{
    const std::string& ref = summary.ContactRef();
    TEntry& entry = contacts_[ref];
    if (!entry.Repository) {
        entry.Repository = std::make_unique<TContactRepository>(dir_, ref);
        TContactRepository& r = *entry.Repository;
        r.ContactType = summary.Summary[scContactType] == "I" ? 1 : 2;
        r.FirstName = summary.Summary[scFirstName];
        r.LastName = summary.Summary[scLastName];
        r.CompanyName = summary.Summary[scCompanyName];
        r.EMail = summary.Summary[scEmail];
        r.SourceRef = summary.Summary[scSourceUniqueRef];
    }
    ++entry.Users;
    return entry.Repository.get();
}

TContactRepository* TDBContacts::Find(const std::string& contactRef) const
{
    const auto found = contacts_.find(contactRef);
    return found == contacts_.end() ? nullptr : found->second.Repository.get();
}

int TDBContacts::Users(const std::string& contactRef) const
{
    const auto found = contacts_.find(contactRef);
    return found == contacts_.end() ? 0 : found->second.Users;
}

void TDBContacts::Release(TContactRepository* repository)
{
    if (!repository) return;
    const auto found = contacts_.find(repository->ContactRef);
    if (found == contacts_.end() || found->second.Repository.get() != repository) return;
    TEntry& entry = found->second;
    if (--entry.Users > 0 || entry.ForStatus) return;
    // The contact goes first (its lines leave the contacts they name), then
    // those contacts lose the use its lines made of them.
    std::vector<TContactRepository*> named = std::move(entry.Named);
    auto node = contacts_.extract(found);
    node.mapped().Repository.reset();
    for (TContactRepository* other : named) Release(other);
}

TContactRepository* TDBContacts::ContactForStatus(const std::string& contactRef)
{
    const auto found = contacts_.find(contactRef);
    if (found != contacts_.end() && found->second.ForStatus) return found->second.Repository.get();
    if (!search_ || contactRef.empty() || !search_->IsDBConnected()) return nullptr;
    const std::optional<TDBSearchEntry> summary = search_->ContactSummary(contactRef);
    if (!summary) return nullptr;
    TContactRepository* repository = Acquire(*summary);
    contacts_[contactRef].ForStatus = true;
    // Every number of the row, so that the status's numbers are indexed.
    if (!summary->Number.empty()) CreateDBDisplayObject(dir_, *repository, *summary);
    for (const TNumberColumn& n : kOtherNumbers) {
        TDBSearchEntry other = *summary;
        other.Number = summary->Summary[static_cast<size_t>(n.Column)];
        if (other.Number.empty()) continue;
        other.NumberType = n.Type;
        other.NumberRef.clear();
        CreateDBDisplayObject(dir_, *repository, other);
    }
    return repository;
}

std::string TDBContacts::AlternateOwnerName(const std::string& number)
{
    if (!search_ || Trim(number).empty() || !search_->IsDBConnected()) return {};
    const std::optional<TDBSearchEntry> owner = search_->ExtensionOwner(number);
    if (!owner) return {};
    const std::string name = Trim(owner->Summary[scFirstName] + " " + owner->Summary[scLastName]);
    return name.empty() ? owner->Summary[scCompanyName] : name;
}

TContactRepository* TDBContacts::AcquireLineContact(const TDBSearchEntry& line)
{
    TContactRepository* named = Acquire(line);
    CreateDBDisplayObject(dir_, *named, line);
    return named;
}

void TDBContacts::FreeLines(TEntry& entry)
{
    TContactRepository& holder = *entry.Repository;
    if (TAssistantDisplayObject* line = holder.Assistant) {
        holder.Assistant = nullptr;
        FreeLine(dir_, holder, line);
    }
    for (int a = holder.Alternates.Count() - 1; a >= 0; --a) {
        TAlternateDisplayObject* line = holder.Alternates.At(a);
        holder.Alternates.DeleteAt(a);
        FreeLine(dir_, holder, line);
    }
    std::vector<TContactRepository*> named = std::move(entry.Named);
    entry.Named.clear();
    for (TContactRepository* other : named) Release(other);
}

bool TDBContacts::LoadAlternates(TContactRepository* repository)
{
    if (!search_ || !repository) return false;
    const auto found = contacts_.find(repository->ContactRef);
    if (found == contacts_.end() || found->second.Repository.get() != repository) return false;
    TDBContactLinks& links = search_->Links(repository->ContactRef);
    if (!search_->LoadAlternates(links)) return false;
    // Releasing the old lines may free other contacts, never this one (its
    // caller holds it), so the entry stays valid.
    TEntry& entry = found->second;
    if (entry.LinesBuilt && entry.LinesVersion == links.Version) return true;
    FreeLines(entry);
    const auto join = [&](TAlternateDisplayObject* line, TContactRepository* named) {
        if (named->AlternateOf.IndexOfKeyedObject(repository->ContactRef, repository) < 0)
            named->AlternateOf.AddObject(repository->ContactRef, repository);
        line->AlternateItemDetails.Repository = repository;
    };
    // The lines name contacts the database still has; the alternates keep
    // their items' sequence order.
    if (links.Assistant) {
        TContactRepository* named = AcquireLineContact(*links.Assistant);
        entry.Named.push_back(named);
        auto* line = new TAssistantDisplayObject(dir_, named);
        line->AlternateItemDetails.Value = links.AssistantRef;
        repository->Assistant = line;
        join(line, named);
    }
    std::vector<bool> used(links.Alternates.size(), false);
    for (const TDBAlternateItem& item : links.AlternateItems) {
        size_t at = 0;
        while (at < links.Alternates.size() && (used[at] || links.Alternates[at].ContactRef() != item.ContactRef)) ++at;
        if (at == links.Alternates.size()) continue;
        used[at] = true;
        TContactRepository* named = AcquireLineContact(links.Alternates[at]);
        entry.Named.push_back(named);
        auto* line = new TAlternateDisplayObject(dir_, named);
        line->AlternateItemDetails.ItemRef = item.ItemRef;
        line->AlternateItemDetails.Value = item.ContactRef;
        line->AlternateItemDetails.Sequence = item.Sequence;
        repository->Alternates.Insert(item.Sequence, line);
        join(line, named);
    }
    entry.LinesBuilt = true;
    entry.LinesVersion = links.Version;
    if (dir_.AddAlternatesToScreen) dir_.AddAlternatesToScreen(repository);
    repository->RefreshOnScreen();
    return true;
}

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
    const std::string ref = repository->ContactRef;
    struct TItemRow {
        std::string ItemRef, PropertyRef, Value;
        int32_t Sequence = 0;
    };
    std::vector<TItemRow> items;
    const bool read = link.Run(
        tag, "Select Contact_Item_Ref, Contact_Property_Ref, Property_Data, Property_Seq from Contact_Items where "
             "Contact_Unique_Ref = ?",
        {ref}, [&](const common::TSQLQuery& q) {
            items.push_back({TDirectDBObject::GetStringValue(q.Fields(0)), TDirectDBObject::GetStringValue(q.Fields(1)),
                             TDirectDBObject::GetStringValue(q.Fields(2)), link.GetIntegerValue(q.Fields(3))});
            return true;
        });
    if (!read || items.empty()) {
        link.Trace(tag, {"Exit"});
        return nullptr;
    }
    struct TNumberRow {
        std::string NumberRef, DeviceType, Number, DataSourceType;
    };
    std::vector<TNumberRow> numbers;
    std::vector<TDBDirGroupNumber> groupNumbers;
    if (!link.Run(tag,
                  "Select Number_Unique_Ref, Device_Type, Device_Number, DataSourceType from Contact_Numbers where "
                  "Contact_Unique_Ref = ?",
                  {ref},
                  [&](const common::TSQLQuery& q) {
                      numbers.push_back({TDirectDBObject::GetStringValue(q.Fields(0)),
                                         TDirectDBObject::GetStringValue(q.Fields(1)),
                                         TDirectDBObject::GetStringValue(q.Fields(2)),
                                         TDirectDBObject::GetStringValue(q.Fields(3))});
                      return true;
                  }) ||
        !search_->LoadDirGroupNumbers(ref, groupNumbers)) {
        link.Trace(tag, {"Exit"});
        return nullptr;
    }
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
    for (const TItemRow& row : items) {
        const TContactProperty* property = dir_.Properties.PropertyByRef(row.PropertyRef);
        if (!property) continue;
        const std::string name = UpperCase(Trim(property->Name));
        if (name == "ASSISTANT_CONTACT_REF") {
            // The assistant line's item is this item.
            if (copy.Assistant) {
                copy.Assistant->AlternateItemDetails.ItemRef = row.ItemRef;
                copy.Assistant->AlternateItemDetails.Sequence = row.Sequence;
                copy.Assistant->AlternateItemDetails.Value = row.Value;
            }
        } else if (name == "ALTERNATE_CONTACT_REF") {
            // Taken by the alternate line of that item, at its sequence.
            const int at = copy.Alternates.IndexOfItemRef(row.ItemRef);
            if (at < 0) continue;
            TAlternateDisplayObject* line = copy.Alternates.At(at);
            line->AlternateItemDetails.Value = row.Value;
            line->AlternateItemDetails.Sequence = row.Sequence;
            if (copy.Alternates.SequenceAt(at) != row.Sequence) {
                copy.Alternates.DeleteAt(at);
                copy.Alternates.Insert(row.Sequence, line);
            }
        } else {
            dir_.Contacts->UpdateContactItem(details.get(), row.PropertyRef, row.Sequence, row.Value, row.ItemRef);
        }
    }
    const bool blf = std::any_of(groupNumbers.begin(), groupNumbers.end(), [](const auto& n) { return n.BLF; });
    for (const TNumberRow& row : numbers) {
        // One entry per number reference.
        if (row.NumberRef.empty() || copy.PhoneList.IndexOf(row.NumberRef) >= 0) continue;
        const int32_t type = GetDeviceType(row.DeviceType);
        auto display = std::make_unique<TDisplayObject>(dir_, &copy, type);
        display->NumberRef = row.NumberRef;
        display->ContactRef = ref;
        display->ContactDetails = details.get();
        display->DataSourceType = row.DataSourceType;
        display->BLF = type == 1 && blf;
        display->SetNumber(row.Number);
        copy.PhoneList.AddObject(row.NumberRef, display.release());
    }
    link.Trace(tag, {"Exit"});
    return details;
}

}  // namespace console

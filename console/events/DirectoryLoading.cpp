/*
 * Fills the console's directory from the server's downloads. Bind gives the events thread a
 * handler for each download type, and a handler works through its item in slices, returning true
 * while records are left. Most handlers go through Slice, which puts the write lock and the
 * bulk-change hook around the records and calls EndJob after the last one. Group numbers and
 * allocations may come in either order: FileGroupNumber files a late number, and the filing_ queue
 * files the numbers a new allocation brings. Information waits in waitingInfo_ for its contact,
 * and statuses wait in pendingStatuses_ for the contact database.
 */
#include "console/events/DirectoryLoading.h"

#include "console/events/DownloadSlices.h"
#include "console/events/GeneralProcedures.h"
#include "console/link/TICDAgent.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include "common/protocol/CalendarRecords.h"
#include "common/protocol/ConfigDataRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <typeinfo>
#include <variant>

namespace console {

namespace {

// Reads the text first and the number only when the text is empty, so a number of 12 gives "12"
// and a number of 0 gives an empty field. A text of blanks trims to nothing and does not fall back
// to the number.
template <class Row>
std::string RowField(const Row& row, std::string_view column)
{
    std::string text = row.Text(column);
    if (!text.empty()) return Trim(text);
    const int64_t number = row.Number(column);
    return number != 0 ? std::to_string(number) : std::string();
}

// Empty text or text that does not begin with a number gives 0, and "12ab" gives 12, so a missing
// field cannot be told from a real 0.
int32_t ToInt(const std::string& text) { return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)); }

}  // namespace

namespace {

// The record's row when it is a copy of one of type T.
template <class T>
const T* RowOf(const TDownloadRecord& record)
{
    // The types must match exactly, which is what makes the static_cast valid; a class derived
    // from TDownloadCopy<T> would not be recognised here.
    return typeid(record) == typeid(TDownloadCopy<T>) ? &static_cast<const TDownloadCopy<T>&>(record).Value : nullptr;
}

}  // namespace

namespace {

// A set or item row's column as RowField reads it, from one look-up and no
// copy of the text before it is trimmed: a text that is not empty trimmed,
// else a number other than 0 in decimal.
std::string ValueField(const common::TSetValue* value)
{
    // A column the row does not have reads as an empty field, the same as a blank one.
    if (!value) return {};
    // A text decides the result even when it trims to nothing. Whatever is not a text must hold an
    // int64_t, or std::get throws.
    if (const auto* text = std::get_if<std::string>(value)) return TrimmedCopy(*text);
    const int64_t number = std::get<int64_t>(*value);
    return number != 0 ? std::to_string(number) : std::string();
}

}  // namespace

namespace {

// A column of whichever row the record copies, `find` taking the row.
template <class TFind>
std::string RecordField(const TDownloadRecord& record, std::string_view column, const TFind& find)
{
    // The set and item rows carry the directory's downloads: each of their
    // fields is read once, straight from the row.
    if (const auto* r = RowOf<TConfigSetRow>(record)) return ValueField(find(*r));
    if (const auto* r = RowOf<TConfigItemRow>(record)) return ValueField(find(*r));
    if (const auto* r = RowOf<TConfigFixedRow>(record)) {
        // For a fixed row `find` gives the text itself, so there is no number to fall back on.
        const std::string* text = find(*r);
        return text ? TrimmedCopy(*text) : std::string();
    }
    // Data rows are read by column name and do not use `find`, so a column place has no effect on
    // them.
    if (const auto* r = RowOf<TConfigDataRow>(record)) return RowField(*r, column);
    // Any other record type gives an empty string, which the handlers treat as a missing field.
    return {};
}

}  // namespace

std::string DownloadField(const TDownloadRecord& record, std::string_view column)
{
    return RecordField(record, column, [column](const auto& row) { return row.Find(column); });
}

// Differs from the overload above for the set, item and fixed rows, whose Find is given the place
// along with the column name.
std::string DownloadField(const TDownloadRecord& record, std::string_view column, TColumnPlace& place)
{
    return RecordField(record, column, [column, &place](const auto& row) { return row.Find(column, place); });
}

namespace {

// The map's entry of the key, made when missing, as operator[] gives it. A
// download's records come in the order of their references (taken from the
// back, so falling): a new key before the first or after the last goes
// there at once, without a search from the root.
template <class TMap>
typename TMap::mapped_type& EntryOf(TMap& map, const typename TMap::key_type& key)
{
    // With keys "7" to "9" held, "6" goes in here with begin() as the hint. An empty map comes
    // here too, which keeps begin() and rbegin() from being read when there is no entry.
    if (map.empty() || map.key_comp()(key, map.begin()->first)) {
        return map.emplace_hint(map.begin(), key, typename TMap::mapped_type())->second;
    }
    // Both comparisons are strict, so a key equal to the first or the last one is not handled here
    // but found by operator[] below. A new entry holds a default value, a null pointer in a map of
    // unique_ptr, and ProcessDirGroupNo tells a new number by that.
    if (map.key_comp()(map.rbegin()->first, key)) return map.emplace_hint(map.end(), key, typename TMap::mapped_type())->second;
    return map[key];
}

}  // namespace

common::TDateTime DownloadDateTime(const TDownloadRecord& record, std::string_view column)
{
    // The wire carries the date-time's eight bytes as they are.
    const auto* r = dynamic_cast<const TDownloadCopy<TConfigItemRow>*>(&record);
    // A record that is not a copy of an item row has no date-time to give and yields the default
    // one.
    if (!r) return {};
    const int64_t bits = r->Value.Number(column);
    double value = 0.0;
    static_assert(sizeof value == sizeof bits);
    // Copying the bytes keeps the bit pattern, where a conversion would turn the integer into a
    // number of that size. The bits 0x3FF0000000000000 become 1.0, and bits of 0 become 0.0.
    std::memcpy(&value, &bits, sizeof value);
    // Some bit patterns are infinities or not a number; they become the default date-time and so
    // stay out of later comparisons.
    return std::isfinite(value) ? common::TDateTime(value) : common::TDateTime();
}

TDirectoryLoader::TDirectoryLoader(TConsoleContext& ctx, TDirectory& directory) : ctx_(ctx), dir_(directory) {}

// The handlers capture `this` and events_ keeps the thread's address, so the loader must stay in
// place for as long as the handlers can be called, and the thread for as long as the loader
// reports progress.
void TDirectoryLoader::Bind(TRuntimeEventsThread& events)
{
    events_ = &events;
    events.SetHandler(retContactPropertyDetails, [this](TRuntimeEventItem& i) { return ProcessContactProperties(i); });
    events.SetHandler(retContactDetails, [this](TRuntimeEventItem& i) { return ProcessContactDetails(i); });
    events.SetHandler(retContactNumbers, [this](TRuntimeEventItem& i) { return ProcessContactNumbers(i); });
    events.SetHandler(retContactItemDetails, [this](TRuntimeEventItem& i) { return ProcessContactItems(i); });
    events.SetHandler(retDirGroup, [this](TRuntimeEventItem& i) { return ProcessDirGroup(i); });
    events.SetHandler(retDirGroupNo, [this](TRuntimeEventItem& i) { return ProcessDirGroupNo(i); });
    events.SetHandler(retDirGroupAlloc, [this](TRuntimeEventItem& i) { return ProcessDirGroupAlloc(i); });
    events.SetHandler(retDirRegionDetails, [this](TRuntimeEventItem& i) { return ProcessDirRegions(i); });
    events.SetHandler(retContactInfo, [this](TRuntimeEventItem& i) { return ProcessContactInfo(i); });
    events.SetHandler(retImportantNotes, [this](TRuntimeEventItem& i) { return ProcessImportantNotes(i); });
    events.SetHandler(retExtSourceDetails, [this](TRuntimeEventItem& i) { return ProcessExtSourceDetails(i); });
    events.SetHandler(retExtSourceMapping, [this](TRuntimeEventItem& i) { return ProcessExtSourceMapping(i); });
    events.SetHandler(retPresenceStatus, [this](TRuntimeEventItem& i) { return ProcessPresenceStatus(i); });
    events.SetHandler(retContactStatus, [this](TRuntimeEventItem& i) { return ProcessContactStatus(i); });
    events.SetHandler(retExchangeProfiles, [this](TRuntimeEventItem& i) { return ProcessExchangeProfiles(i); });
    events.SetHandler(retExchangeMeetings, [this](TRuntimeEventItem& i) { return ProcessExchangeMeetings(i); });
    events.SetHandler(retExchangeProfileMeetings,
                      [this](TRuntimeEventItem& i) { return ProcessExchangeProfileMeetings(i); });
}

bool TDirectoryLoader::Native() const
{
    // Without a registry the directory counts as server-loaded. ProcessContactInfo relies on this
    // to decide whether information of an unknown contact is kept or dropped.
    return !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE";
}

std::string TDirectoryLoader::Operator() const
{
    // The OperatorRef hook goes before the session. With neither the result is empty, and an
    // allocation that names an operator does not match it.
    if (OperatorRef) return OperatorRef();
    return ctx_.Session ? ctx_.Session->ClientReference() : std::string();
}

namespace {

// Calls the bulk-change hook on and, at the end of the scope, off.
class TBulk {
public:
    explicit TBulk(const std::function<void(bool)>& hook) : hook_(hook)
    {
        if (hook_) hook_(true);
    }
    // Runs when an exception leaves the scope as well, so the hook does not stay switched on after
    // a failed slice.
    ~TBulk()
    {
        if (hook_) hook_(false);
    }
    // A copy would switch the hook off a second time, while the first guard may still be at work.
    TBulk(const TBulk&) = delete;
    TBulk& operator=(const TBulk&) = delete;

private:
    // Held by reference: the function must outlive the guard and should not be replaced while the
    // guard lives, or on and off would go to different listeners.
    const std::function<void(bool)>& hook_;
};

}  // namespace

// Runs one slice of a download and returns whether records are left. `apply` is called with the
// write lock held, so what it calls must not expect the lock to be free.
template <class Apply>
bool TDirectoryLoader::Slice(TRuntimeEventItem& item, const char* name, const Apply& apply)
{
    bool more = false;
    {
        // Made before the lock and therefore destroyed after it: the hook hears the end of the
        // change when the write lock has been released.
        TBulk bulk(BulkChange);
        TDirectoryWriteLock lock(dir_.Lock);
        // Set again at each slice and let go with the last one, so between the slices of a long
        // job the rows stay held.
        dir_.HoldShownFilings(true);
        more = ApplyDownloadSlice(ctx_, item, name, SliceRecords, apply);
        // The job's last slice: the rows held go into the panes with it.
        if (!more) dir_.HoldShownFilings(false);
    }
    // Outside the block, so the lock is released and the bulk change is over before the job's end
    // is announced.
    if (!more) EndJob();
    return more;
}

void TDirectoryLoader::EndJob()
{
    // The names a job filed go into the name indexes now, not at the first
    // search.
    dir_.Lock.SettleDeferred();
    // Comes after the names are settled, so a listener that searches at once finds the indexes up
    // to date.
    if (JobEnded) JobEnded();
}

bool TDirectoryLoader::ProcessContactProperties(TRuntimeEventItem& item)
{
    const bool more = Slice(item, "ProcessContactProperties", [this](const TDownloadRecord& record) {
        // Properties come as their own entry type and not as a row of columns, so the fields are
        // read directly and another record type is skipped.
        const auto* entry = dynamic_cast<const TDownloadCopy<common::TContactPropertyEntry>*>(&record);
        if (!entry) return;
        auto property = std::make_unique<TContactProperty>();
        property->Ref = entry->Value.Reference;
        // Kept in upper case because other code compares it that way; ProcessExtSourceMapping
        // upper-cases its destination property to match.
        property->Name = UpperCase(entry->Value.Name);
        property->Size = entry->Value.Size;
        // The indicator is a single character and is kept as a text of length one.
        property->KeywordSearchInd = std::string(1, entry->Value.KeywordSearch);
        property->PermanentInd = std::string(1, entry->Value.Permanent);
        dir_.Properties.Add(std::move(property));
    });
    // The hook waits for the last slice because it needs the full list of properties, and it runs
    // without the write lock.
    if (!more && PropertiesLoaded) {
        try {
            PropertiesLoaded();
        } catch (const std::exception& e) {
            // This try is separate because the call is made after Slice has returned. A failure is
            // logged and the download still counts as finished.
            GP_LogException(ctx_, std::string("\"TRuntimeEventsThread.CreateSearchThread\",\"") + e.what() + "\"");
        }
    }
    return more;
}

bool TDirectoryLoader::ProcessContactDetails(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessContactDetails", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField<"Contact_Unique_Ref">(record);
        if (ref.empty()) return;
        TContactDetails* details = dir_.Contacts->FindContact(ref);
        // The type, user, category and source id are set when the contact is made. A repeated
        // record for a known contact changes its source reference alone.
        if (!details) {
            auto created = std::make_unique<TContactDetails>(dir_, ref);
            // Upper-casing lets "i" count as "I". Every other value, an empty field included,
            // gives type 2. ProcessExchangeProfiles links calendar profiles to contacts of type 1
            // only, so a wrong type here also costs the contact its calendar.
            const std::string type = UpperCase(DownloadField<"Contact_Type">(record));
            // The type comes as the letter, its code, or the number 1.
            created->Repository->ContactType = (type == "I" || type == "73" || type == "1") ? 1 : 2;
            created->UserRef = DownloadField<"User_Unique_Ref">(record);
            created->Category = DownloadField<"Contact_Category">(record);
            created->SourceId = DownloadField<"Source_Unique_ID">(record);
            // Its information, when that came first. The contact has no
            // lines yet: they show it as they are filed.
            if (const auto waiting = waitingInfo_.find(ref); waiting != waitingInfo_.end()) {
                // The information is moved out before its entry is erased, so the contact owns it
                // and nothing is left waiting under this reference.
                created->Repository->Info = std::move(waiting->second);
                waitingInfo_.erase(waiting);
            }
            // The plain pointer is taken before the move, since `created` is null afterwards and
            // the source reference below is set for new and known contacts alike.
            details = created.get();
            dir_.Contacts->AddContact(std::move(created));
        }
        details->Repository->SourceRef = DownloadField<"Source_Unique_Ref">(record);
    });
}

bool TDirectoryLoader::ProcessContactNumbers(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessContactNumbers", [this](const TDownloadRecord& record) {
        TContactNumberRecord number;
        number.NumberRef = DownloadField<"Number_Unique_Ref">(record);
        number.ContactRef = DownloadField<"Contact_Unique_Ref">(record);
        // A missing device type becomes 0.
        number.NumberType = ToInt(DownloadField<"Device_Type">(record));
        number.Number = DownloadField<"Device_Number">(record);
        number.DataSourceType = DownloadField<"DataSourceType">(record);
        if (number.NumberRef.empty()) return;
        bool added = false;
        // `added` tells a new number from one the directory holds already; the result is null when
        // there is no display object to work with.
        TCustomDisplayObject* display = dir_.Contacts->AddContactNumber(number, &added);
        if (!display || !added) return;
        // A number arriving after its groups' allocations reaches every
        // pane that shows the contact.
        TContactRepository* repository = display->Repository;
        // The loop runs over a copy, so it stays valid if filing changes the contact's own list.
        // When the allocations have not come yet FileGroupNumber finds none, and the numbers are
        // filed when the allocations arrive.
        for (TDirectoryGroupNo* groupNumber : std::vector<TDirectoryGroupNo*>(repository->DirGroupNumbers)) {
            FileGroupNumber(groupNumber, repository);
        }
    });
}

bool TDirectoryLoader::ProcessContactItems(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessContactProperties", [this](const TDownloadRecord& record) {
        const std::string contactRef = DownloadField<"Contact_Unique_Ref">(record);
        if (contactRef.empty()) return;
        TContactDetails* details = dir_.Contacts->FindContactWriting(contactRef);
        // Items must follow their contact: unlike information, an item of an unknown contact is
        // dropped and does not wait.
        if (!details) return;
        // The property is named by its reference, and a missing sequence is passed on as 0.
        dir_.Contacts->UpdateContactItem(details, DownloadField<"Contact_Property_Ref">(record),
                                         ToInt(DownloadField<"Property_Seq">(record)),
                                         DownloadField<"Property_Data">(record),
                                         DownloadField<"Contact_Item_Ref">(record));
    });
}

bool TDirectoryLoader::ProcessExtSourceDetails(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessExtSourceDetails", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField<"Source_Unique_Ref">(record);
        if (ref.empty()) return;
        // Gives a null entry for a new reference, which is filled at once. A repeated source keeps
        // its object, and with it the mappings already filed there.
        auto& source = dir_.ExternalSources[ref];
        if (!source) {
            source = std::make_unique<TExternalSource>();
            source->Source_Unique_Ref = ref;
        }
        source->Source_Description = DownloadField<"Source_Description">(record);
        source->Source_Data_Access = DownloadField<"Source_Data_Access">(record);
        source->Source_Active = DownloadField<"Source_Active">(record);
        source->Source_Type = DownloadField<"Source_Type">(record);
    });
}

bool TDirectoryLoader::ProcessExtSourceMapping(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessExtSourceMapping", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField<"Source_Mapping_Unique_Ref">(record);
        const auto source = dir_.ExternalSources.find(DownloadField<"Source_Unique_Ref">(record));
        // The source has to be loaded first, because its mappings live inside it. A mapping that
        // comes before its source is dropped.
        if (ref.empty() || source == dir_.ExternalSources.end()) return;
        TCustomSearchList<TExtSourceMapping>& mappings = source->second->Mappings;
        const int at = mappings.IndexOf(ref);
        TExtSourceMapping* mapping = at >= 0 ? mappings.GetObject(at) : nullptr;
        if (!mapping) {
            mapping = new TExtSourceMapping;
            mapping->Source_Unique_Ref = source->first;
            mapping->Source_Mapping_Unique_Ref = ref;
            // Filed under its own reference, so that a repeat is found by IndexOf above and
            // updated in place.
            mappings.AddObject(ref, mapping);
        }
        mapping->Source_Mapping_Description = DownloadField<"Source_Mapping_Description">(record);
        mapping->Source_Table = DownloadField<"Source_Table">(record);
        mapping->Source_Property = DownloadField<"Source_Property">(record);
        mapping->Destination_Table = DownloadField<"Destination_Table">(record);
        // Compared with property names, which are upper case.
        mapping->Destination_Property = UpperCase(DownloadField<"Destination_Property">(record));
        mapping->Default_Value = DownloadField<"Default_Value">(record);
        mapping->Direction_Type = DownloadField<"Direction_Type">(record);
    });
}

bool TDirectoryLoader::ProcessDirRegions(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessDirRegions", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField<"Dir_Region_Ref">(record);
        if (ref.empty()) return;
        const std::string name = DownloadField<"Region_Name">(record);
        // The name is kept here and in the page location, and both are written so that a renamed
        // region changes in the two places together.
        dir_.RegionNames[ref] = name;
        auto& location = dir_.PageLocations[ref];
        // The object is kept on a repeat, because page groups point to their location directly.
        if (!location) location = std::make_unique<TPageLocation>(ref, name);
        location->Name = name;
    });
}

// Files a group of type "PAGE" for ProcessDirGroup, which calls it with the write lock held. The
// regions should be loaded before, as they make the locations looked up here.
void TDirectoryLoader::ProcessPageGroup(const TDownloadRecord& record)
{
    const std::string ref = DownloadField<"Directory_Group_Unique_Ref">(record);
    if (ref.empty()) return;
    const auto place = dir_.PageLocations.find(DownloadField<"Directory_Group_Location">(record));
    // A group whose location is unknown is still kept, with no location.
    TPageLocation* location = place == dir_.PageLocations.end() ? nullptr : place->second.get();
    auto& group = dir_.PageGroups[ref];
    if (!group) group = std::make_unique<TPageGroup>(ref, std::string(), std::string(), nullptr);
    // Read before the location is replaced below; afterwards nothing would tell which list still
    // holds the group.
    TPageLocation* old = group->Location;
    group->Name = DownloadField<"Directory_Group_Name">(record);
    group->Description = DownloadField<"Directory_Group_Description">(record);
    group->Location = location;
    // The check keeps a repeated record from listing the group twice in the same location.
    if (location && location->Groups.IndexOfKeyedObject(ref, group.get()) < 0) location->Groups.AddObject(ref, group.get());
    // A group that goes from location 1 to location 2 has just been added to 2 and is now taken
    // out of 1. One that stays where it is skips this, and one whose new location is unknown ends
    // up in no list.
    if (old && old != location) {
        const int at = old->Groups.IndexOfKeyedObject(ref, group.get());
        if (at >= 0) old->Groups.Delete(at);
    }
}

bool TDirectoryLoader::ProcessContactInfo(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessContactInfo", [this](const TDownloadRecord& record) {
        const std::string contactRef = DownloadField<"Contact_Unique_Ref">(record);
        if (contactRef.empty()) return;
        // The index is -1 when the directory has no such contact.
        const int at = dir_.Repositories.IndexOf(contactRef);
        TContactRepository* repository = at >= 0 ? dir_.Repositories.GetObject(at) : nullptr;
        // The logon download brings the information before the contacts:
        // information of a contact the server-loaded directory does not hold
        // yet waits for it. The contact database's contacts are read per
        // search, so there nothing would ever take it.
        std::unique_ptr<TInformationDetails>* held = nullptr;
        // `held` points at the place that owns the information, the contact's own or the waiting
        // entry, so the lines below fill both in the same way. ProcessContactDetails takes a
        // waiting entry when the contact is made.
        if (repository)
            held = &repository->Info;
        else if (Native())
            held = &waitingInfo_[contactRef];
        else
            return;
        // Remembered before the object is made: the reference is set only then, and new
        // information calls for a redraw even when the important-note state stays the same.
        const bool created = *held == nullptr;
        if (created) {
            *held = std::make_unique<TInformationDetails>();
            (*held)->InfoRef = DownloadField<"Info_Unique_Ref">(record);
        }
        TInformationDetails& info = **held;
        // Taken before the texts are replaced, to be compared with the state after them. If the
        // old text held an important keyword and the new one does not, the two differ and the
        // contact is redrawn.
        const bool important = dir_.HasImportantNote(info);
        info.AbsentMessage = DownloadField<"Absent_Message">(record);
        info.Information = DownloadField<"Information">(record);
        // Waiting information has no repository and so nothing on screen to redraw.
        if (repository && (created || important != dir_.HasImportantNote(info))) repository->RefreshOnScreen();
    });
}

bool TDirectoryLoader::ProcessImportantNotes(TRuntimeEventItem& item)
{
    // The result is kept so that NotesChanged is called once, after the last slice and without the
    // write lock, and not for each keyword.
    const bool more = Slice(item, "ProcessImportantNotes", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField<"Notes_Unique_Ref">(record);
        if (ref.empty()) return;
        auto& notes = dir_.ImportantNotes;
        // Looked up by reference, so a repeated keyword record changes the existing note and does
        // not add another.
        auto at = std::find_if(notes.begin(), notes.end(), [&](const auto& note) { return note->Ref == ref; });
        if (at == notes.end()) {
            notes.push_back(std::make_unique<TImportantNoteKeyword>());
            notes.back()->Ref = ref;
            // Taken anew after push_back, which may move the vector's storage and leave the old
            // iterator invalid.
            at = notes.end() - 1;
        }
        std::string keyword = DownloadField<"Notes_keyword">(record);
        // The second spelling of the column is read when the first gives nothing.
        if (keyword.empty()) keyword = DownloadField<"Notes_Keyword">(record);
        (*at)->Keyword = keyword;
        (*at)->Description = DownloadField<"Notes_Description">(record);
    });
    // Every contact's notes picture may have changed.
    if (!more && NotesChanged) NotesChanged();
    return more;
}

bool TDirectoryLoader::ProcessPresenceStatus(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessPresenceStatus", [this](const TDownloadRecord& record) {
        const std::string ref = DownloadField<"Presence_Status_Ref">(record);
        if (ref.empty()) return;
        TOPRPresenceStatus* status = dir_.FindPresenceStatus(ref);
        const bool created = status == nullptr;
        if (created) {
            auto made = std::make_unique<TOPRPresenceStatus>();
            made->Ref = ref;
            // The plain pointer stays valid after the move below, because moving the unique_ptr
            // does not move the status itself.
            status = made.get();
            dir_.PresenceStatuses.push_back(std::move(made));
        }
        status->Type = DownloadField<"Presence_Status_Type">(record);
        const int32_t sequence = ToInt(DownloadField<"Display_Seq">(record));
        // Compared before the sequence is overwritten. `created` is needed as well: a new status
        // whose sequence equals the initial value would otherwise not be sorted into its place.
        const bool moved = created || sequence != status->DisplaySeq;
        status->DisplaySeq = sequence;
        status->Priority = ToInt(DownloadField<"Presence_Priority">(record));
        status->DisplayName = DownloadField<"Display_Name">(record);
        status->DND = DownloadField<"DND">(record);
        status->Notes = DownloadField<"Allow_FFT">(record);
        status->ExpiryDate = DownloadField<"Expiry_Date">(record);
        status->ExpiryTime = DownloadField<"Expiry_Time">(record);
        status->DefaultContactNo = DownloadField<"Default_Contact_No">(record);
        // Called after the fields are filled, so the sort works with the new sequence. A status
        // whose place is unchanged is left where it is.
        if (moved) dir_.SortPresenceStatus(status);
    });
}

bool TDirectoryLoader::ProcessContactStatus(TRuntimeEventItem& item)
{
    // The work is in a method of its own because RetryDatabaseStatuses applies kept records the
    // same way.
    return Slice(item, "ProcessContactStatus", [this](const TDownloadRecord& record) { ApplyContactStatus(record); });
}

// Applies the statuses that ApplyContactStatus kept while the contact database could not be read.
// It does nothing when none are waiting or the database is still not ready.
void TDirectoryLoader::RetryDatabaseStatuses()
{
    if (pendingStatuses_.empty() || !DatabaseReady || !DatabaseReady()) return;
    // Taken into a local list first, because ApplyContactStatus puts a record back into
    // pendingStatuses_ if the database stops being ready meanwhile. Looping over the member itself
    // would then run on a list that is growing.
    std::vector<std::unique_ptr<TDownloadRecord>> pending = std::move(pendingStatuses_);
    pendingStatuses_.clear();
    try {
        // ApplyContactStatus takes no lock of its own; here it is held for the whole list.
        TDirectoryWriteLock lock(dir_.Lock);
        for (const auto& record : pending) ApplyContactStatus(*record);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TDirectoryLoader.RetryDatabaseStatuses") + "," + Quoted(e.what()));
    }
}

// Takes a status away from the contact that holds it and from the records still waiting. The
// contact reference is a hint for a quick look-up and may be empty.
void TDirectoryLoader::RemoveContactStatus(const std::string& reference, const std::string& contactRef)
{
    if (reference.empty()) return;
    try {
        TDirectoryWriteLock lock(dir_.Lock);
        // Remembered so that a download or a waiting record that arrives late does not bring the
        // status back: ApplyContactStatus skips the references held here.
        removedStatuses_.insert(reference);
        std::erase_if(pendingStatuses_, [&](const std::unique_ptr<TDownloadRecord>& record) {
            return DownloadField<"Contact_Status_Ref">(*record) == reference;
        });
        const auto holds = [&](const TContactRepository* repository) {
            return repository && repository->ContactStatus && repository->ContactStatus->Ref == reference;
        };
        // The named contact is tried first, since its look-up is by reference.
        const int at = contactRef.empty() ? -1 : dir_.Repositories.IndexOf(contactRef);
        TContactRepository* repository = at >= 0 ? dir_.Repositories.GetObject(at) : nullptr;
        // When the reference is empty or unknown, or that contact holds another status, all the
        // contacts are searched for the one that holds this status.
        if (!holds(repository)) {
            repository = nullptr;
            for (int i = 0; i < dir_.Repositories.Count() && !repository; ++i)
                if (holds(dir_.Repositories.GetObject(i))) repository = dir_.Repositories.GetObject(i);
        }
        if (!repository) return;
        // Cleared before the redraw and the hook, so that both find the contact without a status.
        repository->SetContactStatus(nullptr);
        repository->RefreshOnScreen();
        // A null status tells the listener that the status is gone; ApplyContactStatus passes the
        // status itself.
        if (ContactStatusChanged) ContactStatusChanged(reference, nullptr);
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("TDirectoryLoader.RemoveContactStatus") + "," + Quoted(e.what()));
    }
}

// Gives one status record to its contact. The caller must hold the directory's write lock, as
// Slice and RetryDatabaseStatuses do.
void TDirectoryLoader::ApplyContactStatus(const TDownloadRecord& record)
{
    {
        const std::string ref = DownloadField<"Contact_Status_Ref">(record);
        const std::string contactRef = DownloadField<"Contact_Unique_Ref">(record);
        // A status removed before its record was applied stays removed.
        if (removedStatuses_.count(ref) != 0) return;
        const int at = contactRef.empty() ? -1 : dir_.Repositories.IndexOf(contactRef);
        // The server-loaded directory holds every contact it sends a status
        // for; the contact database's contacts are read as their statuses
        // come. A status of an unknown contact has nowhere to go.
        TContactRepository* repository = at >= 0 ? dir_.Repositories.GetObject(at) : nullptr;
        // Without a DatabaseContact hook there is no second place to look, and the record of an
        // unknown contact ends at the check below.
        if (!repository && !ref.empty() && !contactRef.empty() && DatabaseContact) {
            // With no DatabaseReady hook the database counts as ready. The record is copied
            // because the one passed in belongs to the caller, and only item rows are kept this
            // way.
            if (DatabaseReady && !DatabaseReady()) {
                // Kept until the contact database can be read.
                if (const auto* row = dynamic_cast<const TDownloadCopy<TConfigItemRow>*>(&record))
                    pendingStatuses_.push_back(std::make_unique<TDownloadCopy<TConfigItemRow>>(row->Value));
                return;
            }
            // May still give null, which the next check covers.
            repository = DatabaseContact(contactRef);
        }
        if (ref.empty() || !repository) return;
        // A contact keeps the status it has.
        if (repository->ContactStatus && repository->ContactStatus->Ref != ref) return;
        // Owns a new status until it is complete. If a step below throws, the half-filled status
        // is freed and the contact stays without one.
        std::unique_ptr<TOPRContactStatus> created;
        TOPRContactStatus* status = repository->ContactStatus.get();
        if (!status) {
            created = std::make_unique<TOPRContactStatus>();
            created->Ref = ref;
            status = created.get();
        }
        // From here on a new status and the one the contact already holds are filled alike, so a
        // repeated record updates it in place.
        status->Repository = repository;
        status->SetPresenceStatus(dir_.FindPresenceStatus(DownloadField<"Presence_Status_Ref">(record)));
        status->Created = DownloadDateTime(record, "Event_TDS");
        status->PresenceStatusType = DownloadField<"Presence_Status_Type">(record);
        status->Information = DownloadField<"Status_Information">(record);
        // Anything but "Y" in either case, an empty field included, means no do-not-disturb.
        status->DND = UpperCase(DownloadField<"DND">(record)) == "Y";
        status->Expiry = DownloadDateTime(record, "Expiry_TDS");
        status->DefaultContactNo = DownloadField<"Default_Contact_No">(record);
        // The contact whose number the alternate is names it.
        status->AlternateOwnerName.clear();
        // The number index is asked with the numeric characters alone. When none are left there is
        // no owner to look for and the name stays empty.
        const std::string digits = KeepNumericChars(status->DefaultContactNo, {});
        if (!digits.empty()) {
            // The loaded directory is asked first; the contact database is asked when it gives no
            // owner, and gets the number as it was received. The cast gives null when the index
            // finds nothing or finds an object of another kind.
            const auto* owner = dynamic_cast<const TCustomDisplayObject*>(dir_.NumberIndex.FindByNumber(digits));
            if (owner && owner->Repository)
                status->AlternateOwnerName = owner->Repository->GetDisplayName();
            else if (DatabaseNumberOwner)
                status->AlternateOwnerName = DatabaseNumberOwner(status->DefaultContactNo);
        }
        status->AssignAlternate(status->DefaultContactNo);
        // `status` stays valid after the move, because the object itself does not move. The
        // contact has it before the redraw below.
        if (created) repository->SetContactStatus(std::move(created));
        repository->RefreshOnScreen();
        if (ContactStatusChanged) ContactStatusChanged(ref, status);
    }
}

// Files directory groups and passes page groups on. It has to run before the group numbers and
// allocations, which look their group up by reference.
bool TDirectoryLoader::ProcessDirGroup(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessDirGroup", [this](const TDownloadRecord& record) {
        // Page groups belong to the paging lists, not to the directory.
        if (UpperCase(DownloadField<"Directory_Group_Type">(record)) == "PAGE") {
            ProcessPageGroup(record);
            return;
        }
        const std::string ref = DownloadField<"Directory_Group_Unique_Ref">(record);
        if (ref.empty()) return;
        auto& group = dir_.Groups[ref];
        // The object is kept on a repeat, since group numbers and allocations hold plain pointers
        // to it.
        if (!group) {
            group = std::make_unique<TDirectoryGroup>();
            group->Ref = ref;
        }
        group->Name = DownloadField<"Directory_Group_Name">(record);
        group->Description = DownloadField<"Directory_Group_Description">(record);
        // The name is matched in any case, and if more than one group bears it the last one
        // processed becomes the default.
        if (UpperCase(group->Name) == "DEFAULT") dir_.DefaultGroup = group.get();
    });
}

// Makes the link between a contact and a directory group. It is listed on both sides, in the
// group's members and in the contact's own numbers, and then filed in the panes.
bool TDirectoryLoader::ProcessDirGroupNo(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessDirGroupNo", [this](const TDownloadRecord& record) {
        const auto group = dir_.Groups.find(DownloadField<"Directory_Group_Unique_Ref">(record));
        TContactDetails* details = dir_.Contacts->FindContactWriting(DownloadField<"Contact_Unique_Ref">(record));
        const std::string ref = DownloadField<"Directory_Group_Number_Ref">(record);
        // The group, the contact and the reference must all be there. Checked before EntryOf,
        // which would otherwise leave a null entry in the map.
        if (group == dir_.Groups.end() || !details || ref.empty()) return;
        TContactRepository* repository = details->Repository.get();
        auto& number = EntryOf(dir_.GroupNumbers, ref);
        // Read before the object is made, because the member check below relies on it.
        const bool known = number != nullptr;
        if (!known) {
            number = std::make_unique<TDirectoryGroupNo>();
            number->Ref = ref;
        }
        number->GroupRef = group->first;
        number->ContactRef = details->ContactRef;
        number->Group = group->second.get();
        number->Repository = repository;
        // FileGroupNumber passes this flag on to the display objects, so it is set before the
        // filing at the end.
        number->BLF = UpperCase(DownloadField<"BLF">(record)) == "Y";
        // A new group number is in no group yet: a group of many members is
        // not searched for it.
        auto& members = group->second->Numbers;
        if (!known || std::find(members.begin(), members.end(), number.get()) == members.end())
            members.push_back(number.get());
        auto& own = repository->DirGroupNumbers;
        // The contact's own list is searched even for a new number, so that a number is not listed
        // twice.
        if (std::find(own.begin(), own.end(), number.get()) == own.end()) own.push_back(number.get());
        // Covers allocations that came before this number. When the group has none yet nothing is
        // filed here, and DoDirGroupAllocProcessing queues the number later.
        FileGroupNumber(number.get(), repository);
    });
}

// Does not use Slice, because one allocation can bring the numbers of a whole group: the work is
// limited by filings as well as by records, and it can stop in the middle of an allocation and go
// on in the next slice.
bool TDirectoryLoader::ProcessDirGroupAlloc(TRuntimeEventItem& item)
{
    auto* list = dynamic_cast<TDownloadList*>(item.EventObject.get());
    // Any other event object has no records, so the job is over at once.
    if (!list) return false;
    // This operator's allocations go first: taken from the last record, so
    // they are moved to the end (each side keeps its order).
    std::stable_partition(list->Records.begin(), list->Records.end(), [&](const auto& record) {
        // Records for which this is true stay in front. With F for call filter and O for operator,
        // F1, O1, F2, O2 becomes F1, F2, O1, O2, and they are taken as O2, O1, F2, F1. A later
        // slice repeats this on a list already in order and changes nothing.
        return !record || UpperCase(DownloadField<"Group_Allocation_Type">(*record)) != "CNSLA";
    });
    // A slice files a share of the group numbers an allocation brings, or
    // takes the next allocation.
    std::optional<TBulk> bulk(std::in_place, BulkChange);
    bool failed = false;
    try {
        // Held inside the try, so it is released before the catch block and before EndJob.
        TDirectoryWriteLock lock(dir_.Lock);
        dir_.HoldShownFilings(true);
        // `n` counts rounds and `filed` counts filings. With limits of 100 and 20, say, a slice
        // ends after 20 filings even if only 21 rounds have run.
        for (size_t n = 0, filed = 0; n < SliceRecords && filed < SliceFilings; ++n) {
            // The queue is emptied before the next record is taken, so the filings of two
            // allocations do not mix. It is a member and so carries over from one slice to the
            // next.
            if (!filing_.empty()) {
                ++filed;
                // The pair is copied out first, since pop_front destroys the element. A null
                // filter means the operator's own panes.
                const auto [number, filter] = filing_.front();
                filing_.pop_front();
                if (number->Repository) dir_.CreateDisplayObjects(number, number->Repository, number->BLF, filter);
                // The allocation's last filing ends its progress display.
                if (filing_.empty()) AllocationDone();
                continue;
            }
            if (list->Records.empty()) break;
            std::unique_ptr<TDownloadRecord> record = std::move(list->Records.back());
            // The record was moved out first, so this removes an empty slot and `record` owns it
            // for the rest of the round.
            list->Records.pop_back();
            if (!record) continue;
            AllocationProgress(*record);
            AllocationRecord(*record);
            // An allocation that queued nothing, such as a repeat, a page group or a group without
            // numbers, has no filing to end its progress, so it ends here.
            if (filing_.empty()) AllocationDone();
        }
    } catch (const std::exception& e) {
        // The queue is dropped, so that a later job does not go on with filings of the one that
        // failed.
        filing_.clear();
        GP_LogException(ctx_, std::string("\"TRuntimeEventsThread.ProcessDirGroupAlloc\",\"") + e.what() + "\"");
        failed = true;
    }
    // Filings left over from the last record keep the job going even when the list is empty.
    const bool more = !failed && (!filing_.empty() || !list->Records.empty());
    // Done after a failure as well, or the rows held so far would stay back.
    if (!more) dir_.HoldShownFilings(false);
    // Ends the bulk change before EndJob, as Slice does; the optional is there so that it can end
    // before the method does.
    bulk.reset();
    if (!more) EndJob();
    return more;
}

// Starts the progress display of one allocation, which AllocationDone ends. Both do nothing until
// Bind has set events_.
void TDirectoryLoader::AllocationProgress(const TDownloadRecord& record)
{
    if (!events_) return;
    const bool own = UpperCase(Trim(DownloadField<"Group_Allocation_Type">(record))) == "CNSLA";
    events_->ProgressText = own ? ctx_.Texts.strCREATING_OPERATOR_CONTACTS : ctx_.Texts.strCREATING_CALLFILTER_CONTACTS;
    events_->ProgressStep = 1;
    events_->SetupProgressBar();
}

void TDirectoryLoader::AllocationDone()
{
    if (!events_) return;
    events_->ProgressStep = -1;
    events_->StepProgressBar();
}

// Takes one allocation record. A new allocation that concerns this console is stored and its
// group's numbers are queued; the filing itself is done by the loop in ProcessDirGroupAlloc.
void TDirectoryLoader::AllocationRecord(const TDownloadRecord& record)
{
    const std::string ref = DownloadField<"Allocation_Unique_Ref">(record);
    const std::string groupRef = DownloadField<"Directory_Group_Unique_Ref">(record);
    const auto group = dir_.Groups.find(groupRef);
    const std::string type = DownloadField<"Group_Allocation_Type">(record);
    const std::string allocationRef = DownloadField<"Allocation_Ref">(record);
    // A page group given to this operator joins the operator's page groups.
    if (group == dir_.Groups.end()) {
        const auto page = dir_.PageGroups.find(groupRef);
        // The type and the operator's reference must both match; a page group given to anyone else
        // is left out.
        if (page != dir_.PageGroups.end() && UpperCase(Trim(type)) == "CNSLA" && allocationRef == Operator()) {
            auto& mine = dir_.OperatorPageGroups;
            if (std::find(mine.begin(), mine.end(), page->second.get()) == mine.end()) mine.push_back(page->second.get());
        }
        return;
    }
    // Checked after the page groups, which do not need the allocation's own reference.
    if (ref.empty()) return;
    auto known = dir_.Allocations.find(ref);
    // A repeat updates the stored allocation and queues nothing, since the numbers were queued
    // when it first came.
    if (known != dir_.Allocations.end()) {
        known->second->Group = group->second.get();
        known->second->GroupRef = group->first;
        known->second->Type = type;
        known->second->AllocationRef = allocationRef;
        return;
    }
    auto allocation = std::make_unique<TDirectoryGroupAlloc>();
    allocation->Ref = ref;
    allocation->Group = group->second.get();
    allocation->GroupRef = group->first;
    allocation->Type = type;
    allocation->AllocationRef = allocationRef;
    // Another operator's group is not kept.
    if (allocation->IsOperatorAllocation() && allocationRef != Operator()) return;
    // The map takes ownership on the next line, while the group, the operator's list and the call
    // filter keep plain pointers. The allocation must therefore leave those lists before it leaves
    // the map.
    TDirectoryGroupAlloc* raw = allocation.get();
    dir_.Allocations[ref] = std::move(allocation);
    DoDirGroupAllocProcessing(raw);
}

// Files one group number wherever its group is allocated at this moment. ProcessDirGroupNo uses it
// for the number itself and ProcessContactNumbers for a contact's new telephone number.
void TDirectoryLoader::FileGroupNumber(TDirectoryGroupNo* number, TContactRepository* repository)
{
    if (!number->Group) return;
    // Without a filter the display objects go into the operator's own panes, and this is done once
    // however many operator allocations the group has.
    if (dir_.AllocatedToOperator(*number->Group)) dir_.CreateDisplayObjects(number, repository, number->BLF);
    // And in the lists of every call filter the group is allocated to.
    for (const TDirectoryGroupAlloc* allocation : number->Group->Allocations) {
        if (allocation->IsOperatorAllocation()) continue;
        // The filter is looked up by the first nine characters, so "000000012AB" looks for
        // "000000012"; a shorter reference is used whole. A filter that is not found is passed
        // over and not created here.
        if (TCallFilter* filter = dir_.FindCallFilter(allocation->AllocationRef.substr(0, 9))) {
            dir_.CreateDisplayObjects(number, repository, number->BLF, filter);
        }
    }
}

// Enters a new allocation in its group and in the operator's or the call filter's list, then
// queues the group's numbers.
void TDirectoryLoader::DoDirGroupAllocProcessing(TDirectoryGroupAlloc* allocation)
{
    auto& allocations = allocation->Group->Allocations;
    // FileGroupNumber reads this list for numbers that come later; listed twice, an allocation
    // would file them twice.
    if (std::find(allocations.begin(), allocations.end(), allocation) == allocations.end()) {
        allocations.push_back(allocation);
    }
    // Stays null for an operator allocation, which sends the queued numbers to the operator's
    // panes.
    TCallFilter* filter = nullptr;
    if (allocation->IsOperatorAllocation()) {
        auto& mine = dir_.OperatorAllocations;
        if (std::find(mine.begin(), mine.end(), allocation) == mine.end()) mine.push_back(allocation);
    } else {
        filter = dir_.GetOrCreateCallFilter(allocation->AllocationRef);
        auto& own = filter->Allocations;
        if (std::find(own.begin(), own.end(), allocation) == own.end()) own.push_back(allocation);
    }
    // Queues plain pointers to numbers that dir_.GroupNumbers owns, so a number must not be
    // deleted while it waits here. Numbers that arrive later are not in the queue; FileGroupNumber
    // takes care of those.
    for (TDirectoryGroupNo* number : allocation->Group->Numbers) filing_.emplace_back(number, filter);
}

namespace {

// A date-time carried as its eight bytes; zero when they are no number.
common::TDateTime CalendarTime(double value) { return std::isfinite(value) ? common::TDateTime(value) : common::TDateTime(); }

}  // namespace

// Brings the calendar profiles and links each to the internal contacts that share its mailbox
// address. It should follow the contacts, because the link is made by going through those present
// now.
bool TDirectoryLoader::ProcessExchangeProfiles(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessExchangeProfiles", [this](const TDownloadRecord& record) {
        const auto* copy = dynamic_cast<const TDownloadCopy<common::TCalendarProfileItem>*>(&record);
        if (!copy || copy->Value.ProfileRef.empty()) return;
        const common::TCalendarProfileItem& r = copy->Value;
        TCalendar& calendar = dir_.Calendar;
        TProfile* profile = calendar.FindProfile(r.ProfileRef);
        const bool busy = r.BusyStatus != 0;
        bool busyChanged = false;
        if (!profile) {
            auto made = std::make_unique<TProfile>();
            made->Ref = r.ProfileRef;
            made->Mailbox = r.EmailAddress;
            profile = calendar.AddProfile(std::move(made));
        } else {
            // Compared before the busy state is overwritten below; it decides whether contacts
            // that are already linked need a redraw.
            busyChanged = profile->Busy != busy;
            if (!SameTextTrimmed(profile->Mailbox, r.EmailAddress)) {
                // Another mailbox: the contacts of the old one let go.
                calendar.ChangeMailbox(profile, r.EmailAddress);
                // The old contacts are redrawn in the loop below, and contacts of the new mailbox
                // are redrawn because they are newly linked, so the busy change needs no redraw of
                // its own.
                busyChanged = false;
                // Ends only because RemoveContact takes the contact out of this list; a change
                // there must keep that.
                while (!profile->Contacts.empty()) {
                    TContactRepository* contact = profile->Contacts.back();
                    profile->RemoveContact(contact);
                    contact->RefreshOnScreen();
                }
            }
        }
        profile->Name = r.ProfileName;
        // Written in every case, so the address is kept exactly as it came even when the
        // comparison above found the two alike.
        profile->Mailbox = r.EmailAddress;
        profile->Domain = r.ProfileDomain;
        profile->DomainID = r.DomainID;
        profile->AliasName = r.AliasName;
        profile->Busy = busy;
        // Without this a profile with a blank address would be linked to all the internal contacts
        // that have no e-mail address.
        if (Trim(r.EmailAddress).empty()) return;
        // The internal contacts with that e-mail address.
        for (int i = 0; i < dir_.Repositories.Count(); ++i) {
            TContactRepository* contact = dir_.Repositories.GetObject(i);
            if (contact->ContactType != 1 || !SameTextTrimmed(contact->EMail, r.EmailAddress)) continue;
            // Read before AddContact makes the link. A contact already linked to a profile whose
            // busy state is unchanged is not redrawn.
            const bool linked = contact->Profile == profile;
            profile->AddContact(contact);
            if (!linked || busyChanged) contact->RefreshOnScreen();
        }
    });
}

// Brings the meetings themselves; who takes part follows in ProcessExchangeProfileMeetings, which
// needs the meeting to be here already.
bool TDirectoryLoader::ProcessExchangeMeetings(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessExchangeMeetings", [this](const TDownloadRecord& record) {
        const auto* copy = dynamic_cast<const TDownloadCopy<common::TCalendarMeetingItem>*>(&record);
        if (!copy || copy->Value.MeetingRef.empty()) return;
        const common::TCalendarMeetingItem& r = copy->Value;
        TMeeting* meeting = dir_.Calendar.FindMeeting(r.MeetingRef);
        const bool known = meeting != nullptr;
        if (!meeting) {
            auto made = std::make_unique<TMeeting>();
            made->Ref = r.MeetingRef;
            meeting = dir_.Calendar.AddMeeting(std::move(made));
        }
        const common::TDateTime start = CalendarTime(r.StartTime);
        // Compared before the start is replaced. A new meeting may count as moved too, but it has
        // no profile meetings yet, so the loop below has nothing to do.
        const bool moved = meeting->Start != start;
        meeting->Location = r.Location;
        meeting->Subject = r.Subject;
        meeting->RecurrencePattern = r.RecurrencePattern;
        meeting->Status = r.BusyType;
        meeting->Start = start;
        meeting->End = CalendarTime(r.EndTime);
        meeting->AllDay = r.AllDayEvent != 0;
        meeting->Recurring = r.IsRecurring != 0;
        meeting->ExtraValue = r.ExtraValue;
        // A meeting moved to another start moves in its profiles' lists,
        // which are kept by start.
        for (TProfileMeeting* pm : moved ? meeting->ProfileMeetings : std::vector<TProfileMeeting*>{}) {
            if (!pm->Profile) continue;
            auto& list = pm->Profile->Meetings;
            // Taken out and put back with the new start already set. In a list of 9:00, 10:00 and
            // 11:00, a first meeting moved to 10:30 ends up between the other two.
            list.erase(std::remove(list.begin(), list.end(), pm), list.end());
            AddOrdered(list, pm);
        }
        // Reports updates alone; a new meeting is announced through ProfileMeetingAdded once a
        // profile is linked to it.
        if (known && MeetingUpdated) MeetingUpdated(meeting);
    });
}

// Links a profile to a meeting and keeps the link in the ordered lists of both.
bool TDirectoryLoader::ProcessExchangeProfileMeetings(TRuntimeEventItem& item)
{
    return Slice(item, "ProcessExchangeProfileMeetings", [this](const TDownloadRecord& record) {
        const auto* copy = dynamic_cast<const TDownloadCopy<common::TCalendarProfileMeetingItem>*>(&record);
        if (!copy) return;
        const common::TCalendarProfileMeetingItem& r = copy->Value;
        TProfile* profile = dir_.Calendar.FindProfile(r.ProfileRef);
        TMeeting* meeting = dir_.Calendar.FindMeeting(r.MeetingRef);
        // Both ends must have been loaded before; a link with one end missing is dropped and does
        // not wait.
        if (!profile || !meeting) return;
        // The key is the meeting's reference followed by the profile's, so "M1" and "P2" are
        // looked up as "M1P2"; the other order would not find the link.
        TProfileMeeting* pm = dir_.Calendar.FindProfileMeeting(r.MeetingRef + r.ProfileRef);
        const bool created = pm == nullptr;
        if (!pm) {
            auto made = std::make_unique<TProfileMeeting>();
            made->MeetingRef = r.MeetingRef;
            made->ProfileRef = r.ProfileRef;
            pm = dir_.Calendar.AddProfileMeeting(std::move(made));
        }
        pm->Profile = profile;
        // Set before the link is put into the lists, because they are kept by start and the start
        // is reached through the meeting.
        pm->Meeting = meeting;
        // The value is a character code: 82 gives "R", and 0 gives an empty text and not a text
        // holding a null character.
        pm->AttendeeType = r.RequiredInd != 0 ? std::string(1, static_cast<char>(r.RequiredInd)) : std::string();
        pm->Response = r.ForwardType;
        pm->Text = r.ForwardInfo;
        pm->Active = r.ExtraFlag != 0;
        // Read before the link is added, since afterwards the list would not be empty and a first
        // meeting could not be told from a later one.
        const bool hadMeetings = !profile->Meetings.empty();
        AddOrdered(meeting->ProfileMeetings, pm);
        AddOrdered(profile->Meetings, pm);
        // The contacts' meeting pictures come with the first meeting.
        if (!hadMeetings)
            for (const TContactRepository* contact : profile->Contacts) contact->RefreshOnScreen();
        // Called last, when the link is complete and in both lists; a repeated record updates the
        // link without a call.
        if (created && ProfileMeetingAdded) ProfileMeetingAdded(pm);
    });
}

}  // namespace console

/*
 * Keeps the devices associated with one PBX user in step with the synchronised contacts, as a
 * chain of timer event steps that each queue the next. The chain validates the import partition,
 * fetches the user's present lines into current_, then moves the lines of configured system
 * devices into new_. For a contact record, one method derives the old and new extension and
 * another finds the line for the new one and puts it in new_. The tidy-up runs last: what is left
 * in current_ is unclaimed and gets removed, or new_ is sent as the complete list, depending on
 * KindFour(). The lists carry state from step to step, so the order matters. Failed client calls
 * are retried or end the run.
 */
#include "dirsync/engine/sources/DeviceAssociation.h"

#include "dirsync/engine/sources/SourceCommon.h"

#include <algorithm>
#include <set>


namespace dirsync {

namespace {

// Import partition value that stands for no restriction. An empty setting is treated the same way.
constexpr const char* kNone = "<None>";
// Import partition value that asks for a line without a partition first. Like kNone it is not an
// id, so it must never be sent to the client for validation.
constexpr const char* kNonePartition = "Dorvan <None> partition";
// The one error code that leads to a retry. Any other nonzero code ends the run at the first
// failure.
constexpr int32_t kReadTimeout = 9600;

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A missing field and an empty one both come back as an empty string, so callers cannot tell them
// apart.
std::string FieldOf(const TZelkRecord& row, const char* name)
{
    const TZelkField* f = row.Fields.FieldByName(name);
    return f != nullptr ? f->Value : std::string();
}

// Hands the record an event carries over to the next event.
void MoveRecord(TTimerEventItem& from, TTimerEventItem& to)
{
    // The raw pointer is copied and then cleared in the source event, so that one event at a time
    // refers to the record. After this the source event must not be used to reach it.
    to.SynchRecord = from.SynchRecord;
    to.Transaction = std::move(from.Transaction);
    to.HeldRecord = std::move(from.HeldRecord);
    from.SynchRecord = nullptr;
}

}  // namespace

// Strips braces and lowers the case so that ids from different places compare equal: "{AB-12}" and
// "ab-12" both give "ab-12". The lists compare ids as plain strings, so an id has to pass through
// here before it is looked up.
std::string NormalisedPkid(const std::string& id)
{
    std::string out;
    for (char c : id)
        if (c != '{' && c != '}') out += c;
    return Lower(out);
}

// Both ids are normalised here, which is what lets the lists and partitions match them by simple
// equality. The other fields are kept as read.
TDVNDeviceSnapshot SnapshotOfRow(const TZelkRecord& row)
{
    TDVNDeviceSnapshot s;
    s.Pkid = NormalisedPkid(FieldOf(row, "pkid"));
    s.Name = FieldOf(row, "name");
    s.Description = FieldOf(row, "description");
    s.Number = FieldOf(row, "dnorpattern");
    s.PartitionId = NormalisedPkid(FieldOf(row, "fkroutepartition"));
    s.PartitionName = FieldOf(row, "routepartitionname");
    s.LineIndex = FieldOf(row, "numplanindex");
    return s;
}

// ---- selection

void TDVNDeviceSelection::LoadLines(const TZelkRecordList& rows)
{
    for (size_t i = 0; i < rows.Count(); ++i) {
        TDVNDeviceSnapshot s = SnapshotOfRow(rows[i]);
        // Rows without an id are skipped, and of several rows with the same id the first one wins.
        if (s.Pkid.empty() || byPkid_.count(s.Pkid) != 0) continue;
        auto owned = std::make_unique<TDVNDeviceSnapshot>(std::move(s));
        // The raw pointer stays valid after the move into byPkid_, because the map takes over the
        // heap object rather than copying it. all_, the partitions and withoutPartition_ merely
        // refer to it and depend on byPkid_ keeping it.
        const TDVNDeviceSnapshot* line = owned.get();
        byPkid_.emplace(line->Pkid, std::move(owned));
        all_.push_back(line);
        // Lines without a partition never enter partitions_, so no entry there has an empty id.
        if (line->PartitionId.empty()) {
            withoutPartition_.emplace(line->LineKey(), line);
            continue;
        }
        // A linear search keeps the partitions in the order in which the rows first named them;
        // the fallback to the first partition relies on that order.
        auto p = std::find_if(partitions_.begin(), partitions_.end(),
                              [&](const TPartition& x) { return x.Id == line->PartitionId; });
        if (p == partitions_.end()) {
            partitions_.push_back({line->PartitionId, line->PartitionName, {}});
            p = partitions_.end() - 1;
        }
        p->Lines.push_back(line);
    }
}

// Gives the first line of the named partition, or of the first partition loaded when the name
// matches none. Null therefore means that no line had a partition, not that the requested one was
// missing.
const TDVNDeviceSnapshot* TDVNDeviceSelection::FindDVNDeviceByPartition(const std::string& partitionId) const
{
    if (partitions_.empty()) return nullptr;
    for (const TPartition& p : partitions_)
        if (p.Id == partitionId && !p.Lines.empty()) return p.Lines.front();
    return partitions_.front().Lines.empty() ? nullptr : partitions_.front().Lines.front();
}

// Picks one line from those loaded. Take rows A in partition p2, B without a partition and C in
// p1: an empty setting or "<None>" gives A, the first row; kNonePartition gives B; "{P1}" gives C;
// an unknown "p9" gives A again, through the fallback to the first partition. The line without a
// partition is the last resort for a named partition. The result belongs to the selection and must
// not outlive it.
const TDVNDeviceSnapshot* TDVNDeviceSelection::SelectLine(const std::string& importPartition) const
{
    const TDVNDeviceSnapshot* firstWithout = withoutPartition_.empty() ? nullptr : withoutPartition_.begin()->second;
    if (importPartition.empty() || importPartition == kNone) return all_.empty() ? nullptr : all_.front();
    // The empty id matches no partition, so when there is no line without a partition this call
    // yields the first line of the first partition.
    if (importPartition == kNonePartition)
        return firstWithout != nullptr ? firstWithout : FindDVNDeviceByPartition(std::string());
    const TDVNDeviceSnapshot* line = FindDVNDeviceByPartition(NormalisedPkid(importPartition));
    return line != nullptr ? line : firstWithout;
}

// ---- device lists

void TDVNDevicesList::AddLine(const TDVNDeviceSnapshot& line)
{
    // Stores a copy, so the caller's line may go away afterwards. A line already held under the
    // same id is left as it is.
    if (lines_.count(line.Pkid) == 0) lines_.emplace(line.Pkid, std::make_unique<TDVNDeviceSnapshot>(line));
}

// Moves over the lines whose id is not yet held. The others stay in work, still owned by the
// caller, so work is empty afterwards only if nothing clashed.
void TDVNDevicesList::TakeLines(TWorkList& work)
{
    TWorkList left;
    for (auto& line : work) {
        if (lines_.count(line->Pkid) == 0)
            lines_.emplace(line->Pkid, std::move(line));
        else
            left.push_back(std::move(line));
    }
    work.swap(left);
}

// The id must already be normalised. The pointer belongs to the list and stops being the list's
// once the line is extracted or the list is cleared.
const TDVNDeviceSnapshot* TDVNDevicesList::FindLineByPkid(const std::string& pkid) const
{
    auto it = lines_.find(pkid);
    return it != lines_.end() ? it->second.get() : nullptr;
}

bool TDVNDevicesList::ExtractLineByPkid(const std::string& pkid, TWorkList& work)
{
    // Clearing first destroys whatever lines an earlier call left in work, so the result reflects
    // this search alone.
    work.clear();
    auto it = lines_.find(pkid);
    if (it != lines_.end()) {
        work.push_back(std::move(it->second));
        lines_.erase(it);
    }
    return !work.empty();
}

// Takes out all lines with this number, since one number can belong to several lines with
// different ids. The match is exact.
bool TDVNDevicesList::ExtractLinesByNumber(const std::string& number, TWorkList& work)
{
    work.clear();
    // Without this check an empty number would pull out all the lines that have no number.
    if (number.empty()) return false;
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (it->second->Number == number) {
            work.push_back(std::move(it->second));
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = lines_.erase(it);
        } else {
            ++it;
        }
    }
    return !work.empty();
}

void TDVNDevicesList::LoadAssociatedLines(const TZelkRecordList& rows)
{
    for (size_t i = 0; i < rows.Count(); ++i) {
        TDVNDeviceSnapshot s = SnapshotOfRow(rows[i]);
        if (!s.Pkid.empty()) AddLine(s);
    }
}

// Counts lines, not distinct numbers: two lines sharing a number count as two.
size_t TDVNDevicesList::NumberedCount() const
{
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(),
                                             [](const auto& l) { return !l.second->Number.empty(); }));
}

// ---- steps

TDeviceAssociation::TDeviceAssociation(TExternalSource& source, TQuarnZelk& client,
                                       std::function<std::string()> pbxUser)
    : source_(source), client_(client), pbxUser_(std::move(pbxUser))
{
}

void TDeviceAssociation::Clear()
{
    // Both lists go together. A line left in new_ from an earlier run would count as claimed in
    // this one.
    current_.ClearLines();
    new_.ClearLines();
}

void TDeviceAssociation::TraceLine(const std::string& step, std::vector<std::string> fields)
{
    // The level is tested before the fields are assembled, and the fields are taken by value so
    // that the step name can be put in front.
    if (!source_.Traced(1)) return;
    fields.insert(fields.begin(), step);
    source_.TraceLine(fields);
}

std::vector<std::string> TDeviceAssociation::LineFields(const TDVNDeviceSnapshot& l)
{
    return {"DevPkId:" + l.Pkid,         "DevName:" + l.Name,        "DevDesc:" + l.Description,
            "DevNumber:" + l.Number,     "DevPId:" + l.PartitionId, "DevPName:" + l.PartitionName,
            "DevLineIndex:" + l.LineIndex};
}

// Guards the steps that are valid only during a running synchronisation. On false the caller
// returns without queueing anything, so a late event ends its chain here.
bool TDeviceAssociation::Synchronising(const TTimerEventItem& event, const char* step)
{
    if (source_.ESSt == essSynchState) return true;
    TraceLine(std::string(step) + ".Failed", {"Invalid Synch State", Name(event.REventSubType)});
    return false;
}

// Queues a fresh event of the same type, due now. Only the type is taken from the old event, so
// its Tag, the retry count, is not passed on to the next step.
void TDeviceAssociation::Post(TTimerEventItem& event, TTimerEventSubType subType)
{
    auto e = source_.NewEvent(event.REventType);
    e->REventSubType = subType;
    source_.AddTimerEvent(e->REventType, std::move(e), source_.Now());
}

// Common end of the steps that call the client. Code 0 queues the next step; a read timeout
// repeats the same step after a delay until the retries are used up; anything else queues the end
// of the run with a source failure. Callers pass their own event unchanged, because the retry is
// built from its type, subtype and Tag.
void TDeviceAssociation::FollowUp(TTimerEventItem& event, const std::string& step, int32_t code,
                                  const std::string& text, TTimerEventSubType next)
{
    if (code == 0) {
        Post(event, next);
        return;
    }
    auto report = [&](const std::string& message) {
        if (source_.OnSourceException)
            source_.OnSourceException(&source_, step + ".Error", "ErrorCode:" + std::to_string(code), message,
                                      source_.ReturnSourceLog());
    };
    report("ErrorDesc:" + text);
    const TExtConfigDetails* d = source_.ExtConfigDetails.get();
    // Missing details give a limit of 0, which a Tag starting at 0 never falls below, so the retry
    // branch that reads d is not entered.
    const int32_t maxRetries = d != nullptr ? d->SearchMaxRetries : 0;
    auto again = [&](TTimerEventType type, TTimerEventSubType sub, int32_t delay, int32_t scs) {
        auto e = source_.NewEvent(type);
        e->REventSubType = sub;
        e->Reason = code;
        e->EventData1 = event.EventData1;
        e->EventData2 = event.EventData2;
        e->SynchCompletionStatus = scs;
        e->Tag = event.Tag;
        e->REventTDS = common::IncMilliSeconds(source_.Now(), delay);
        source_.AddTimerEvent(type, std::move(e), e->REventTDS);
    };
    // Tag holds the retries already made. With a limit of 3, timeouts at Tag 0, 1 and 2 are
    // repeated and the one at Tag 3 falls through to the end of the run.
    if (code == kReadTimeout && event.Tag < maxRetries) {
        report("Search Retry:" + std::to_string(event.Tag));
        // Raised before the new event is built, since again() copies Tag; otherwise the count
        // would never grow and the retries would not stop.
        ++event.Tag;
        again(event.REventType, event.REventSubType, d->SearchRetryDelay, event.SynchCompletionStatus);
        return;
    }
    if (code == kReadTimeout)
        report("The Limit of Search Max Retries is exceded, QuarnUlmetra is going to rebuild the session with "
               "Directory Server.");
    again(mteEndSynch, tesServerDown, 0, scsSourceFailure);
}

void TDeviceAssociation::DVNPartitionValidationDP(TTimerEventItem& event)
{
    try {
        TExtConfigDetails* d = source_.ExtConfigDetails.get();
        if (d == nullptr) {
            if (source_.Traced(2)) source_.TraceLine({"DVNPartitionValidationDP.Failed", "ExtCfgDetails is Nil"});
            return;
        }
        const std::string partition = d->ImportPartition;
        TraceLine("DVNPartitionValidationDP", {"ImportPartition:" + partition});
        int32_t code = 0;
        std::string text;
        // The two placeholder values and an empty setting need no lookup. Code stays 0, so the
        // step moves straight on to fetching the devices.
        if (!partition.empty() && partition != kNone && partition != kNonePartition) {
            std::unique_ptr<TZelkRecordList> rows;
            {
                source_.Lock();
                rows = client_.ValidatePartition(KindFour() ? "{" + partition + "}" : partition, code, text);
                source_.Unlock();
            }
            // The setting is judged only on a successful lookup. A failed call says nothing about
            // whether the partition exists, so it leaves the setting alone.
            if (code == 0) {
                if (!rows || rows->Count() == 0) {
                    TraceLine("DVNPartitionValidationDP",
                              {"ImportPartition:" + partition, "Partition does not exist", "Set Default:<None>"});
                    // Changes the shared configuration details, not a local copy, so the later
                    // extension lookups and SelectLine run without a partition restriction.
                    d->ImportPartition = kNone;
                } else {
                    TraceLine("DVNPartitionValidationDP", {"ImportPartition:" + partition, "Partition exist"});
                }
            }
        }
        FollowUp(event, "DVNPartitionValidationDP", code, text, tesFetchDVNProfileDevices);
    } catch (const std::exception& e) {
        source_.ReportException("DVNPartitionValidationDP.Base", "", e);
    }
}

void TDeviceAssociation::FetchDVNProfileDevices(TTimerEventItem& event)
{
    try {
        if (!Synchronising(event, "FetchDVNProfileDevices")) return;
        // Runs again on a retry, so each attempt builds the lists from nothing.
        Clear();
        int32_t code = 0;
        std::string text;
        std::unique_ptr<TZelkRecordList> rows;
        const std::string user = pbxUser_();
        {
            source_.Lock();
            rows = KindFour() ? client_.FetchDeviceNamesAssociatedToUserEx(user, code, text)
                              : client_.FetchDeviceNamesAssociatedToUser(user, code, text);
            source_.Unlock();
        }
        if (code == 0) {
            // Loads the user's present lines as not yet claimed. Later steps move claimed ones to
            // new_, and what remains is what the tidy-up regards as surplus.
            if (rows) current_.LoadAssociatedLines(*rows);
            TraceLine("FetchDVNProfileDevices", {"DevicesByIdCount:" + std::to_string(current_.Count()),
                                                 "DevicesByDNCount:" + std::to_string(current_.NumberedCount()),
                                                 "ZelkRecordCount:" + std::to_string(rows ? rows->Count() : 0)});
            // The full listing needs all of the low 16 bits of the level set: 0x1FFFF passes,
            // 0xFFFE does not.
            if (source_.Owner != nullptr && (source_.Owner->ExternalSourceLevel() & 0xFFFFu) == 0xFFFFu)
                for (const auto& [pkid, line] : current_.Lines()) TraceLine("FetchDVNProfileDevices", LineFields(*line));
        }
        FollowUp(event, "FetchDVNProfileDevices", code, text, tesMoveSystemDevices);
    } catch (const std::exception& e) {
        source_.ReportException("FetchDVNProfileDevices.Base", "", e);
    }
}

// Claims the lines of configured system devices before contacts are looked at, so that the tidy-up
// does not treat them as surplus. Only lines the user already has are moved; a system device that
// is not in current_ is not added. With no configuration the step just passes on to the contacts.
void TDeviceAssociation::MoveSystemDevices(TTimerEventItem& event)
{
    try {
        if (!Synchronising(event, "MoveSystemDevices")) return;
        TSourceConfiguration* config = source_.Owner != nullptr ? source_.Owner->StaticConfig() : nullptr;
        if (config != nullptr) {
            const THuntDeviceList& devices = config->HuntDevices;
            // The server link's thread amends the list.
            devices.Lock();
            try {
                TraceLine("MoveSystemDevices", {"SystemDevCount:" + std::to_string(devices.ByRef().Count())});
                TDVNDevicesList::TWorkList work;
                for (const auto& entry : devices.ByRef()) {
                    const THuntDeviceDetails& dev = *entry.Object();
                    const std::vector<std::string> ids{"DUR:" + dev.DeviceUniqueRef, "DI:" + dev.DeviceIdentifier,
                                                       "DT:" + std::to_string(dev.DeviceType), "SI:" + dev.SyncID};
                    std::vector<std::string> f;
                    // A device with a SyncID is matched by id alone and does not fall back to its
                    // number. Matching by number may claim several lines at once.
                    if (!dev.SyncID.empty()) {
                        current_.ExtractLineByPkid(NormalisedPkid(dev.SyncID), work);
                        f = {"Match Found by ID"};
                    } else {
                        current_.ExtractLinesByNumber(dev.DeviceIdentifier, work);
                        f = {"Match Found by DN"};
                    }
                    f.insert(f.end(), ids.begin(), ids.end());
                    f.push_back("DVNDeviceCount:" + std::to_string(work.size()));
                    TraceLine("MoveSystemDevices", f);
                    if (!work.empty()) new_.TakeLines(work);
                }
            } catch (...) {
                // Released by hand on the way out, then rethrown so that the outer handler reports
                // the error with the list already unlocked.
                devices.Unlock();
                throw;
            }
            devices.Unlock();
        }
        Post(event, tesFetchQuarnContacts);
    } catch (const std::exception& e) {
        source_.ReportException("MoveSystemDevices.Base", "", e);
    }
}

// Works out which extension the contact had and which it should have now, for ExtAssToDVNProfileDP
// to read. An update from 4700 to 4711 gives old 4700 and new 4711 if a directory group of the
// contact has BLF "Y"; without one the new extension is empty and no device is looked up. A new
// contact is not put to the BLF test, and a delete leaves the new extension empty.
void TDeviceAssociation::ValidPrimaryExtensionDP(TSynchRecord& record)
{
    try {
        // DC marks how far the method got. The handler writes it into the error text: 30, for
        // example, places the failure in reading the old number, and 1000 means the end was
        // reached.
        record.DC = 10;
        record.OldExtension.clear();
        record.NewExtension.clear();
        record.DC = 20;
        if ((record.SynchMode == srmNew || record.SynchMode == srmUpdate) && record.SourceRecord) {
            if (const TSourceField* f = record.SourceRecord->FindField("telephonenumber"))
                record.NewExtension = f->Value;
        }
        record.DC = 30;
        if ((record.SynchMode == srmUpdate || record.SynchMode == srmDelete) && record.Dest) {
            const TICDContactNumberList& numbers = record.Dest->InternalNumbers;
            for (int i = 0; i < numbers.Count(); ++i)
                if (numbers.Items(i)->Device_Type.str() == "INTNL") {
                    record.OldExtension = numbers.Items(i)->Device_Number.str();
                    break;
                }
            record.DC = 40;
            bool blf = false;
            const TICDDirectoryGroupNumberList& groups = record.Dest->DirectoryGroupNumbers;
            // One group with BLF "Y" is enough, and later groups cannot reset it.
            for (int i = 0; i < groups.Count(); ++i) blf = blf || groups.Items(i)->BLF.str() == "Y";
            record.DC = 50;
            if (!blf || record.SynchMode == srmDelete) record.NewExtension.clear();
        }
        record.DC = 1000;
    } catch (const std::exception& e) {
        record.AddSynchException("\"ValidPrimaryExtensionDP\",\"DC:" + std::to_string(record.DC) + "\",\"Exception:" +
                                 e.what() + "\"");
    }
}

// Finds the line for the record's new extension and makes sure it is in new_, associating it at
// the PBX if the user lacks it. On all the paths that queue an event, the record travels on with
// that event: to its destruction after success or final failure, or back to this step for a retry.
void TDeviceAssociation::ExtAssToDVNProfileDP(TTimerEventItem& event)
{
    try {
        TraceLine("ExtAssToDVNProfileDP",
                  {"REventType:" + Name(event.REventType), "REventPSubType:" + Name(event.REventPSubType)});
        TExtConfigDetails* d = source_.ExtConfigDetails.get();
        if (d == nullptr) {
            if (source_.Traced(2)) source_.TraceLine({"ExtAssToDVNProfileDP.Failed", "ExtCfgDetails is Nil"});
            return;
        }
        TSynchRecord* record = event.SynchRecord;
        if (record == nullptr) {
            TraceLine("ExtAssToDVNProfileDP", {"Exception", "SynchRecord=nil"});
            return;
        }
        TraceLine("ExtAssToDVNProfileDP",
                  {"OldExtension:" + record->OldExtension, "NewExtension:" + record->NewExtension});
        int32_t code = 0;
        std::string text;
        // With no new extension there is nothing to claim. Code stays 0 and the record goes on to
        // be destroyed. The old line, if the user has it, stays in current_ unless something else
        // claims it.
        if (!record->NewExtension.empty()) {
            std::unique_ptr<TZelkRecordList> rows;
            {
                source_.Lock();
                rows = client_.FindRecordsByDNMatch(d->ImportPartition, record->NewExtension, code, text);
                source_.Unlock();
            }
            if (code == 0) {
                // Owns the line chosen below, so it has to live until AddLine has made its copy.
                TDVNDeviceSelection selection;
                if (rows) selection.LoadLines(*rows);
                const TDVNDeviceSnapshot* line = selection.SelectLine(d->ImportPartition);
                if (line == nullptr) {
                    TraceLine("ExtAssToDVNProfileDP", {"No Line Selected", "NewExtension:" + record->NewExtension});
                } else {
                    std::vector<std::string> f{"Selected Line"};
                    for (auto& x : LineFields(*line)) f.push_back(x);
                    TraceLine("ExtAssToDVNProfileDP", f);
                    TDVNDevicesList::TWorkList work;
                    // A line the user already has needs no call to the PBX; moving it to new_ is
                    // enough to spare it from the tidy-up.
                    if (current_.FindLineByPkid(line->Pkid) != nullptr) {
                        TraceLine("ExtAssToDVNProfileDP", {"Match Found in Current List", "DevPkId:" + line->Pkid});
                        current_.ExtractLineByPkid(line->Pkid, work);
                        new_.TakeLines(work);
                        TraceLine("ExtAssToDVNProfileDP", {"Device Moved to New List", "DevPkId:" + line->Pkid});
                    } else if (new_.FindLineByPkid(line->Pkid) != nullptr) {
                        TraceLine("ExtAssToDVNProfileDP", {"Match Found in New List", "DevPkId:" + line->Pkid});
                    } else if (!KindFour() && client_.DVNProfileId().empty()) {
                        // Without the user's PBX id the row would name no user.
                        TraceLine("ExtAssToDVNProfileDP", {"PBX User Profile is not known", "DevPkId:" + line->Pkid});
                    } else if (!KindFour()) {
                        source_.Lock();
                        client_.UpdateSingleDeviceToUserEx(line->Pkid, 1, code, text);
                        source_.Unlock();
                        // Recorded only after the PBX accepted it. After a timeout the line is in
                        // neither list, so the retry comes back to this call.
                        if (code == 0) {
                            new_.AddLine(*line);
                            TraceLine("ExtAssToDVNProfileDP", {"New Device Associated", "DevPkId:" + line->Pkid});
                        }
                    } else {
                        // No call is made here, because the tidy-up sends the whole of new_ in
                        // this case.
                        new_.AddLine(*line);
                        TraceLine("ExtAssToDVNProfileDP", {"Device Added in New List", "DevPkId:" + line->Pkid});
                    }
                }
            }
        }
        // Builds the next event and hands it the record. The old event loses the record in doing
        // so, which is why each path below calls this once and then returns.
        auto follow = [&](TTimerEventSubType sub, int32_t delay) {
            auto e = source_.NewEvent(event.REventType);
            e->REventSubType = sub;
            e->REventPSubType = event.REventPSubType;
            e->EventData1 = event.EventData1;
            e->EventData2 = event.EventData2;
            e->SynchCompletionStatus = event.SynchCompletionStatus;
            e->Tag = event.Tag;
            MoveRecord(event, *e);
            return std::pair{std::move(e), delay};
        };
        if (code == 0) {
            auto [e, delay] = follow(tesDestroySynchRecord, 0);
            source_.AddTimerEvent(e->REventType, std::move(e), source_.Now());
            return;
        }
        const std::string context = "ErrorCode:" + std::to_string(code);
        auto report = [&](const std::string& message) {
            if (source_.OnSourceException)
                source_.OnSourceException(&source_, "ExtAssToDVNProfileDP.Error", context, message,
                                          source_.ReturnSourceLog());
        };
        const int32_t maxRetries = d->SearchMaxRetries;
        // Same counting as in FollowUp, repeated here because the retry must also carry the
        // record, which FollowUp does not pass on.
        if (code == kReadTimeout && event.Tag < maxRetries) {
            report("Search Retry:" + std::to_string(event.Tag));
            ++event.Tag;
            auto [e, delay] = follow(event.REventSubType, d->SearchRetryDelay);
            e->Reason = code;
            e->REventTDS = common::IncMilliSeconds(source_.Now(), delay);
            source_.AddTimerEvent(e->REventType, std::move(e), e->REventTDS);
            return;
        }
        report(code == kReadTimeout ? "The Limit of Search Max Retries is exceded, QuarnUlmetra is going to rebuild "
                                      "the session with Directory Server."
                                    : "Synch Operation is stopped due to error in communication");
        // The record is closed first; closing it ends the run.
        auto [e, delay] = follow(tesDestroySynchRecord, 0);
        // Overrides the parent subtype that follow() copied, so the event names the end of the run
        // with the server down as what comes after the record.
        e->REventPType = mteEndSynch;
        e->REventPSubType = tesServerDown;
        e->Reason = code;
        e->SynchCompletionStatus = scsSourceFailure;
        source_.AddTimerEvent(e->REventType, std::move(e), source_.Now());
    } catch (const std::exception& e) {
        source_.ReportException("ExtAssToDVNProfileDP", "", e);
    }
}

// Settles the user's devices once the contacts are done. Suppose the user had a, b and c, a was
// claimed by a system device and b by a contact: current_ holds c and new_ holds a and b. Without
// KindFour() c is removed by id; with it the names of a and b are sent as the list.
void TDeviceAssociation::DVNUPTidyupZod(TTimerEventItem& event)
{
    try {
        if (!Synchronising(event, "DVNUPTidyupZod")) return;
        if (!source_.ExtConfigDetails) {
            if (source_.Traced(2)) source_.TraceLine({"DVNUPTidyupZod.Failed", "ExtCfgDetails is Nil"});
            return;
        }
        TraceLine("DVNUPTidyupZod", {"CurrentListCount:" + std::to_string(current_.Count()),
                                     "NewListCount:" + std::to_string(new_.Count())});
        int32_t code = 0;
        std::string text;
        if (new_.Count() == 0) {
            // Nothing claimed any device: removing the rest (or sending an
            // empty list) would strip the PBX user of every device, which a
            // failed lookup or an emptied source can cause as easily as a
            // real change.
            TraceLine("DVNUPTidyupZod", {"New Device List is empty", "No Devices Changed"});
            source_.RaiseSourceWarning("MEDIUM", {"DVNUPTidyupZod.Reject", "New Device List is empty",
                                                  "CurrentListCount:" + std::to_string(current_.Count()),
                                                  "SUR:" + SourceUniqueRef(source_)});
        } else if (!KindFour() && client_.DVNProfileId().empty()) {
            // The removal names the user by its PBX id: without it nothing
            // is removed.
            TraceLine("DVNUPTidyupZod", {"PBX User Profile is not known", "No Devices Changed"});
            source_.RaiseSourceWarning("MEDIUM", {"DVNUPTidyupZod.Reject", "PBX User Profile is not known",
                                                  "SUR:" + SourceUniqueRef(source_)});
        } else if (!KindFour()) {
            std::vector<std::string> ids;
            for (const auto& [pkid, line] : current_.Lines()) {
                std::vector<std::string> f{"DVNUserProfileRemoveDevices"};
                for (auto& x : LineFields(*line)) f.push_back(x);
                TraceLine("DVNUPTidyupZod", f);
                ids.push_back(pkid);
            }
            // Nothing left over means no call; code stays 0 and the run ends normally.
            if (!ids.empty()) {
                source_.Lock();
                client_.RemoveDevicesFromUserEx(ids, code, text);
                source_.Unlock();
            }
        } else {
            std::vector<std::string> names;
            std::set<std::string> seen;
            for (const auto& [pkid, line] : new_.Lines()) {
                std::vector<std::string> f{"DVNUserProfileAssociateDevices"};
                for (auto& x : LineFields(*line)) f.push_back(x);
                TraceLine("DVNUPTidyupZod", f);
                // Lines of one device have different ids but can share its name, so the name is
                // sent once.
                if (seen.insert(line->Name).second) names.push_back(line->Name);
            }
            source_.Lock();
            client_.UpdateDevicestoUserEx(pbxUser_(), names, code, text);
            source_.Unlock();
        }
        // Success ends the run through mteEndSynch instead of queueing another step of this type,
        // so FollowUp below sees nonzero codes only. A retry from there finds both lists as they
        // were, since this step does not alter them.
        if (code == 0) {
            auto e = source_.NewEvent(mteEndSynch);
            e->REventSubType = tesReschedule;
            e->Reason = 0;
            e->SynchCompletionStatus = 0;
            source_.AddTimerEvent(mteEndSynch, std::move(e), source_.Now());
            return;
        }
        FollowUp(event, "DVNUPTidyupZod", code, text, tesReschedule);
    } catch (const std::exception& e) {
        source_.ReportException("DVNUPTidyupZod.Base", "", e);
    }
}

}  // namespace dirsync

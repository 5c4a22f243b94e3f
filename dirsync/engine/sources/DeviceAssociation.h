// The PBX user's device list kept in step with the contacts of a PBX-backed
// source: the devices associated with the source's PBX user when a run
// starts (the current list), the devices that must stay or become
// associated (the new list: the system's hunt devices and the line of each
// synchronised contact's primary extension), and the tidy-up at the end of
// the run. Each operation is one step of the run on the event thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dirsync/engine/pbx/TQuarnZelk.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

// One PBX device line.
struct TDVNDeviceSnapshot {
    std::string Pkid, Name, Description, Number, PartitionId, PartitionName, LineIndex;
    // Line index + description + name: the order of lines on one number.
    std::string LineKey() const { return LineIndex + Description + Name; }
};

// A PBX identifier as the lists compare it: lower case, without braces.
std::string NormalisedPkid(const std::string& id);
// The snapshot of a row (fields by name, ignoring case; others ignored).
TDVNDeviceSnapshot SnapshotOfRow(const TZelkRecord& row);

// The lines found on the PBX for one directory number, and the choice of one
// of them by the import partition.
class TDVNDeviceSelection {
public:
    void LoadLines(const TZelkRecordList& rows);
    // "<None>" or empty: the first line found; "Dorvan <None> partition":
    // the first line without a partition by line key, else the first line of
    // the first partition; a partition id: that partition's first line,
    // else (no line has a partition) the first line without one by line key.
    const TDVNDeviceSnapshot* SelectLine(const std::string& importPartition) const;
    // Null without partitions; the first line of the partition with that id,
    // else the first line of the partition seen first.
    const TDVNDeviceSnapshot* FindDVNDeviceByPartition(const std::string& partitionId) const;

private:
    struct TPartition {
        std::string Id, Name;
        std::vector<const TDVNDeviceSnapshot*> Lines;
    };
    std::map<std::string, std::unique_ptr<TDVNDeviceSnapshot>> byPkid_;
    std::vector<TPartition> partitions_;  // in the order first seen
    std::multimap<std::string, const TDVNDeviceSnapshot*> withoutPartition_;
    std::vector<const TDVNDeviceSnapshot*> all_;
};

// A set of device lines by pkid; lines move between lists.
class TDVNDevicesList {
public:
    using TWorkList = std::vector<std::unique_ptr<TDVNDeviceSnapshot>>;

    void AddLine(const TDVNDeviceSnapshot& line);
    // Moves in every line whose pkid is not yet here; the others stay in `work`.
    void TakeLines(TWorkList& work);
    const TDVNDeviceSnapshot* FindLineByPkid(const std::string& pkid) const;
    bool ExtractLineByPkid(const std::string& pkid, TWorkList& work);
    bool ExtractLinesByNumber(const std::string& number, TWorkList& work);
    void LoadAssociatedLines(const TZelkRecordList& rows);
    void ClearLines() { lines_.clear(); }
    size_t Count() const { return lines_.size(); }
    size_t NumberedCount() const;
    const std::map<std::string, std::unique_ptr<TDVNDeviceSnapshot>>& Lines() const { return lines_; }

private:
    std::map<std::string, std::unique_ptr<TDVNDeviceSnapshot>> lines_;
};

class TDeviceAssociation {
public:
    // `client`: the source's PBX client; `pbxUser`: the PBX user whose
    // devices are kept (read when used, it may change with the settings).
    TDeviceAssociation(TExternalSource& source, TQuarnZelk& client, std::function<std::string()> pbxUser);

    void DVNPartitionValidationDP(TTimerEventItem& event);
    void FetchDVNProfileDevices(TTimerEventItem& event);
    void MoveSystemDevices(TTimerEventItem& event);
    void ExtAssToDVNProfileDP(TTimerEventItem& event);
    void DVNUPTidyupZod(TTimerEventItem& event);
    // The record's old and new primary extension, once it is compared.
    static void ValidPrimaryExtensionDP(TSynchRecord& record);

    // Emptied when a run ends.
    void Clear();
    TDVNDevicesList& Current() { return current_; }
    TDVNDevicesList& New() { return new_; }

private:
    bool Synchronising(const TTimerEventItem& event, const char* step);
    // The next step, or the retry or end of the run after a PBX error.
    void FollowUp(TTimerEventItem& event, const std::string& step, int32_t code, const std::string& text,
                  TTimerEventSubType next);
    void Post(TTimerEventItem& event, TTimerEventSubType subType);
    void TraceLine(const std::string& step, std::vector<std::string> fields);
    static std::vector<std::string> LineFields(const TDVNDeviceSnapshot& line);
    bool KindFour() const { return source_.SourceKind == skDVNH; }

    TExternalSource& source_;
    TQuarnZelk& client_;
    std::function<std::string()> pbxUser_;
    TDVNDevicesList current_;
    TDVNDevicesList new_;
};

}  // namespace dirsync

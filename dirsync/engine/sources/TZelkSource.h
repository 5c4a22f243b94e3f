// The source kind that reads the PBX's users (kind 2): each rule becomes one
// SQL query against the PBX's enduser table, sent through the PBX's SOAP
// interface; the rows of a page are walked one per timer event and the next
// page is asked for by key. A run opens with the PBX partition check and the
// device steps, validates the contacts already taken from the source,
// imports the users and closes with the device tidy-up.
//
// Threads: everything runs on the external server's event thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "dirsync/engine/pbx/TQuarnZelk.h"
#include "dirsync/engine/server/SourceSteps.h"
#include "dirsync/engine/server/TExternalServer.h"
#include "dirsync/engine/source/TExternalSource.h"
#include "dirsync/engine/sources/DeviceAssociation.h"

namespace dirsync {

class TDirectoryValidation;

// The outcome of turning a rule into an SQL query.
struct TZelkQuery {
    std::string Query;   // empty: the rule is disabled
    std::string Reason;  // why it was disabled because of a bad name or operator; empty otherwise
};

// A name that may stand in SQL text as it is: letters, digits and "_", not
// starting with a digit.
bool IsPlainColumnName(const std::string& name);

// A rule's query (see TZelkRule). `header` null: the default rule. The
// limit word is TOP for the PBX's Windows build ("dvn.exe"), else FIRST.
// Values are single-quoted literals with their apostrophes doubled; the
// unique property, the mapped columns and the item names must be plain
// column names and the operators one of =, <>, !=, <, >, <=, >=, LIKE,
// NOT LIKE, else the rule is disabled.
TZelkQuery BuildZelkRuleQuery(const std::string& osType, int32_t pageSize, const std::string& uniqueProperty,
                              const std::string& mappingString, uint8_t ruleClass, const TSourceRuleHeader* header);

// The text sent for a rule's query: in the import phase ordered by the
// unique property and continued after the last key by that same column.
std::string ZelkPageQuery(const std::string& query, bool importPhase, const std::string& lastKey,
                          const std::string& uniqueProperty);

// The query that looks one existing contact up: the rule's query with the
// unique property equal to the contact's ID. Empty for an empty query.
std::string ZelkValidationQuery(const std::string& basicQuery, const std::string& uniqueProperty,
                                const std::string& sourceUniqueID);

// A row as a source record: names and values trimmed; the identity from the
// field named exactly as the unique property, else the row's key.
std::unique_ptr<TSourceRecord> ZelkRowToRecord(const TZelkRecord& row, const std::string& uniqueProperty);

class TZelkRule : public TSourceRule {
public:
    TZelkRule(TSourceRuleList& list, uint8_t ruleClass, TSourceRuleHeader* header);
    void ApplyRule() override;
};

class TZelkSource : public TExternalSource, public IDeviceAssociationSteps {
public:
    // The PBX's certificates are checked against the owner's PbxCAFile.
    TZelkSource(ISourceOwner& owner, TSourceHeader& header);
    ~TZelkSource() override;

    void InitializeSource() override;
    std::string ReturnSourceLog() override;
    bool StartSynchProcess() override;
    void ProcessSynchMode(TTimerEventItem& event) override;
    bool EndSynchProcess(TTimerEventItem& event) override;
    void ProcessSynchResponse(std::unique_ptr<TSynchRecordResponse> response) override;
    void ProcessPendingNotificaitons() override {}
    bool Initialize(TTimerEventItem& event) override;
    bool Login(TTimerEventItem& event) override;
    bool Logout(TTimerEventItem& event) override;
    void ValidPrimaryExtensionDP(TSynchRecord& record) override;

    // The device association.
    void FetchDVNProfileDevices(TTimerEventItem& event) override { devices_->FetchDVNProfileDevices(event); }
    void MoveSystemDevices(TTimerEventItem& event) override { devices_->MoveSystemDevices(event); }
    void DVNUPTidyupZod(TTimerEventItem& event) override { devices_->DVNUPTidyupZod(event); }
    void ExtAssToDVNProfileDP(TTimerEventItem& event) override { devices_->ExtAssToDVNProfileDP(event); }
    void DVNPartitionValidationDP(TTimerEventItem& event) override { devices_->DVNPartitionValidationDP(event); }

    std::string PrepareRule(const std::string& basicQuery, const TICDContactHeader& contact);

    TZelkConfigDetails& ZelkDetails() const { return static_cast<TZelkConfigDetails&>(*ExtConfigDetails); }
    TQuarnZelk& Client() { return *client_; }
    TDeviceAssociation& Devices() { return *devices_; }

private:
    void ProcessZelkResult(TTimerEventType type, TTimerEventItem* event, const std::string& text, int32_t code);
    void ApplyZelkRule(TTimerEventItem& event, const std::string& query, std::string& text, int32_t& code);
    bool FindZelkRecord(TTimerEventItem& event, std::string& text, int32_t& code);
    std::unique_ptr<TSourceRecord> ProcessZelkRecord(const std::optional<TZelkRecord>& row);
    void ClearRows();
    void Queue(TTimerEventSubType subType, void* data1 = nullptr);
    void NextRule();
    void NotFound(TTimerEventItem& event);
    void Failed(TTimerEventItem& event, int32_t code);
    std::string RuleRef(const TTimerEventItem& event) const;
    std::string SourceRef() const;

    std::unique_ptr<TQuarnZelk> client_;
    std::unique_ptr<TDirectoryValidation> validation_;
    std::unique_ptr<TDeviceAssociation> devices_;
    // A copy of the row last taken: nothing refers into the client's rows.
    std::optional<TZelkRecord> currentRow_;
    int32_t recordCount_ = 0;
    // Rows taken from the client since its last query (its row index).
    int32_t rowIndex_ = 0;
    std::string lastKey_;
    // A login succeeded since the last logout: the session event of the
    // logout is raised only then.
    bool loggedIn_ = false;
};

}  // namespace dirsync

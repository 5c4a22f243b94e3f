// The synch record of a registered service (record 629): one contact's
// requests applied as one change. Each request runs its own handler with its
// checks, but while the record is applied the handlers' writes, answers and
// effects are held in the batch: the statements go to the configuration
// database in one transaction, and the answers, notices, in-memory views and
// busy-lamp rows follow only once it has committed. A refusal, or a
// transaction that does not commit, leaves both databases and the views as
// they were, so a contact never stands without the rows of its record.
#include "Server/Source/clients/TRequestRights.h"
#include "Server/Source/configadmin/TConfigAdministrationContacts.h"
#include "Server/Source/configadmin/TConfigAdministrationDirGroups.h"
#include "Server/Source/configadmin/TConfigAdministrationSynchRecords.h"
#include "Server/Source/database/TICDDatabases.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/ContactTableStatements.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"
#include "common/SQLText.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ContactWriteRequests.h"
#include "common/protocol/ICDErrorCodes.h"

#include <algorithm>
#include <utility>

namespace server {

struct TContactBatch {
    // The statements in the order the handlers wrote them; Mirrored[i]: the
    // logging database takes statement i too.
    std::vector<std::unique_ptr<TICDDatabaseUpdateItem>> Statements;
    std::vector<bool> Mirrored;
    // What follows the commit, in the order the handlers asked for it.
    std::vector<std::function<void()>> Effects;
    // The contacts whose busy-lamp rows were released, once each, and the one
    // whose monitored device is posted when they come back.
    TContactChangeFrame::TBusyLampHold Held;
    std::string Posted;
    // Each request's answer: the reference of its row.
    std::vector<std::string> References;
    bool Refused = false;
    uint16_t Code = 0;
};

namespace {

// Where a row request keeps the reference of its contact.
size_t ContactFieldOffset(uint16_t type)
{
    switch (type) {
    case common::cwrAmendContactNumber:
    case common::cwrAmendContactInfo:
    case common::cwrAmendContactItem: return 18;
    case common::cwrAmendDirGroupNumber: return 29;
    default: return 0;
    }
}

}  // namespace

void TConfigAdministrationFrame::Later(std::function<void()> effect)
{
    if (batch_ != nullptr) {
        batch_->Effects.push_back(std::move(effect));
        return;
    }
    effect();
}

bool TConfigAdministrationFrame::StageStatement(std::unique_ptr<TICDDatabaseUpdateItem> statement, bool mirrored)
{
    if (!statement) return false;
    batch_->Statements.push_back(std::move(statement));
    batch_->Mirrored.push_back(mirrored);
    return true;
}

bool TConfigAdministrationFrame::StageStatements(TICDDatabaseUpdateList& list, bool mirrored)
{
    if (list.Count() == 0) return false;
    for (auto& statement : list.TakeAll()) StageStatement(std::move(statement), mirrored);
    return true;
}

void TConfigAdministrationFrame::BatchRefused(uint16_t code)
{
    if (batch_->Refused) return;
    batch_->Refused = true;
    batch_->Code = code;
}

void TConfigAdministrationFrame::BatchAnswered(const std::string& reference) { batch_->References.push_back(reference); }

void TContactChangeFrame::BatchReleaseContacts(const std::vector<std::string>& contacts)
{
    std::vector<std::string> fresh;
    for (const std::string& contact : contacts)
        if (!contact.empty() && std::none_of(batch_->Held.begin(), batch_->Held.end(),
                                             [&](const auto& held) { return held.first == contact; }))
            fresh.push_back(contact);
    TContactBatch* batch = std::exchange(batch_, nullptr);
    TBusyLampHold released = ReleaseContacts(fresh);
    batch_ = batch;
    for (auto& held : released) batch_->Held.push_back(std::move(held));
}

void TContactChangeFrame::BatchPosted(const std::string& contact)
{
    if (!contact.empty()) batch_->Posted = contact;
}

bool TContactChangeFrame::BatchContact(const std::string& reference, std::string& record)
{
    if (batch_ == nullptr || reference.empty()) return false;
    // The last header statement of the contact decides (a deletion: none).
    for (auto it = batch_->Statements.rbegin(); it != batch_->Statements.rend(); ++it) {
        const auto* header = dynamic_cast<const TICDContactHeaderUpdates*>(it->get());
        if (header == nullptr || header->Contact_Unique_Ref.str() != reference) continue;
        if (header->UpdateType == dbDelete) return false;
        record.clear();
        common::AppendContactDetailsRequest(
            record, {{common::cwrAmendContactDetails, 0, 0}, header->Contact_Unique_Ref.str(),
                     CodeToContactType(header->Contact_Type.str()), header->User_Unique_Ref.str(),
                     header->Source_Unique_Ref.str(), header->Source_Unique_ID.str(), header->Contact_Category.str(),
                     header->Rule_Unique_Ref.str()});
        return true;
    }
    return false;
}

void TContactSynchAdministration::SynchContactRecord(TICDClientConn* connection, int32_t invokeId, std::string_view record)
{
    const char* const tag = "SynchContactRecord";
    RunHandler(tag, "1098", connection, invokeId, [&] {
        common::TRecordHeader header;
        std::vector<std::string_view> requests;
        if (!common::DecodeSynchContactRecord(record, header, requests)) {
            ContactTrace(tag, "Fail(ICDEC_UNKNOWN)", connection, {"Size:" + std::to_string(record.size())});
            return Fail(connection, invokeId, common::ICDEC_UNKNOWN);
        }
        ContactTrace(tag, "Request", connection, {"Requests:" + std::to_string(requests.size())});
        TICDDatabases* databases = databases_ ? databases_() : nullptr;
        if (databases == nullptr)
            return ContactTrace(tag, "Fail(ICDEC_DATABASEUPDATEERROR)", connection, {}),
                   Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);

        TContactBatch batch;
        // Rows restored and the batch let go however the requests end.
        const auto refuse = [&] {
            batch_ = nullptr;
            AddBackContacts(batch.Held, false, std::string());
            batch.Held.clear();
            batch.Effects.clear();
        };
        batch_ = &batch;
        try {
            std::string contact;  // the contact a header request of the record wrote
            for (const std::string_view request : requests) {
                const uint16_t type = common::GetUInt16(request, 0);
                // Each request needs the right its own record has.
                if (const uint16_t refusal = RequestRefusal(type, connection).Refusal; refusal != 0) {
                    BatchRefused(refusal);
                    break;
                }
                std::string local(request);
                if (const size_t at = ContactFieldOffset(type);
                    at != 0 && !contact.empty() && common::GetFixedText(local, at, 10).empty())
                    common::PutFixedText(local, at, 10, contact);
                const size_t answers = batch.References.size();
                RunRequest(type, connection, static_cast<int32_t>(common::GetUInt32(local, 4)), local);
                if (batch.Refused) break;
                // A handler that neither wrote nor refused (it cannot happen:
                // each answers) refuses the record all the same.
                if (batch.References.size() == answers) {
                    BatchRefused(common::ICDEC_UNKNOWN);
                    break;
                }
                if (type == common::cwrAmendContactDetails) contact = batch.References.back();
            }
        } catch (...) {
            refuse();
            answered_ = false;
            throw;
        }
        if (batch.Refused) {
            refuse();
            ContactTrace(tag, "Fail(Refused)", connection, {"Code:" + std::to_string(batch.Code)});
            return Fail(connection, invokeId, batch.Code);
        }
        batch_ = nullptr;

        // One transaction of the configuration database (the contact
        // summaries in it), then the logging database's copy as one.
        TICDDatabaseUpdateList all;
        for (auto& statement : batch.Statements) all.AddUpdate(std::move(statement));
        if (all.Count() > 0 && !databases->OnlineStaticUpdates(all)) {
            refuse();
            ContactTrace(tag, "Fail(ICDEC_DATABASEUPDATEERROR)", connection, {});
            return Fail(connection, invokeId, common::ICDEC_DATABASEUPDATEERROR);
        }
        TICDDatabaseUpdateList mirrored;
        auto written = all.TakeAll();
        for (size_t i = 0; i < written.size(); ++i)
            if (batch.Mirrored[i]) mirrored.AddUpdate(std::move(written[i]));
        if (mirrored.Count() > 0) {
            const TICDDatabases::TMirrorWrite mirror = databases->MirrorDynamicUpdates(mirrored);
            if (mirror.Refused) databases->DoLog(common::QuotedFields({tag, "OnlineDynamicUpdates", "Refused", "Journal"}));
            if (!mirror.Done) databases->DoLog(common::QuotedFields({tag, "QueueDynamicUpdates", "Refused"}));
        }
        ContactTrace(tag, "SUCCESS", connection, {"Requests:" + std::to_string(requests.size())});
        Online(connection, invokeId, batch.References.empty() ? std::string() : batch.References.front());
        TDeviceQueueItem* monitored = AddBackContacts(batch.Held, true, batch.Posted);
        if (monitored != nullptr && Seams.PostDeviceFeatureInformation)
            Seams.PostDeviceFeatureInformation(connection, monitored);
        for (const auto& effect : batch.Effects) effect();
    });
}

void TContactSynchAdministration::RunRequest(uint16_t type, TICDClientConn* connection, int32_t invokeId,
                                             std::string_view request)
{
    switch (type) {
    case common::cwrAmendContactDetails: return contacts_.AmendContactDetails(connection, invokeId, request);
    case common::cwrDeleteContactDetails: return contacts_.DeleteContactDetails(connection, invokeId, request);
    case common::cwrAmendContactNumber: return contacts_.AmendContactNumber(connection, invokeId, request);
    case common::cwrDeleteContactNumber: return contacts_.DeleteContactNumber(connection, invokeId, request);
    case common::cwrAmendContactInfo: return contacts_.AmendContactInfo(connection, invokeId, request);
    case common::cwrDeleteContactInfo: return contacts_.DeleteContactInfo(connection, invokeId, request);
    case common::cwrAmendDirGroupNumber: return dirGroups_.AmendDirGroupNumber(connection, invokeId, request);
    case common::cwrDeleteDirGroupNumber:
        return dirGroups_.SupervisedDeleteDirGroupNumber(connection, invokeId, request);
    case common::cwrAmendContactItem: return contacts_.AmendContactItem(connection, invokeId, request);
    case common::cwrDeleteContactItem: return contacts_.DeleteContactItem(connection, invokeId, request);
    default: return;
    }
}

void TContactSynchAdministration::Install(TRequestDispatcher& dispatcher)
{
    Bind(dispatcher, 629, this, &TContactSynchAdministration::SynchContactRecord);
}

}  // namespace server

/*
 * Turns the link client's requests into single records, sends them and reports the outcome as a
 * result code plus an id. The contact writes share SendContactWrite, which sends a record under a
 * fresh invoke id or, between GatherContactWrites and ICDSynchContactRecord, keeps it so that the
 * batch leaves as one record under one id. A std::exception from building or sending a contact
 * write or keep-alive becomes an Error line and the result 1. The gathering state is used without
 * a lock, so one thread has to gather and send a batch; the connection values are guarded by
 * lock_.
 */
#include "dirsync/engine/link/TQuarnMSIServer.h"

#include "dirsync/engine/link/LinkHelpers.h"
#include "common/protocol/CommunityRequests.h"
#include "common/protocol/ContactWriteRequests.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace dirsync {

using namespace linkhelpers;

// ---- link client

TQuarnMSIClientEx::TQuarnMSIClientEx() = default;

// Returns 0 once the record is sent, 2 without a connection and 1 when sending fails or throws.
// keepAliveId is written only on success, so a failed call leaves the caller's value as it was.
int32_t TQuarnMSIClientEx::ICDKeepAlive(int32_t& keepAliveId)
{
    try {
        if (!Props().Connected) return 2;
        // The number comes from keepAliveCounter_ and not from GetNextInvokeID, so it must not be
        // matched against the invoke ids of other requests. It is used up even when the send
        // fails.
        const int32_t id = ++keepAliveCounter_;
        std::string record;
        common::AppendKeepAlive(record, common::rscRequest, id);
        if (!SendRecord(record)) return 1;
        keepAliveId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(std::string("\"ICDKeepAlive:\",\"E:") + e.what() + '"');
        return 1;
    }
}

int32_t TQuarnMSIClientEx::ICDRegisterClientService(int32_t& invokeId, bool registerIt)
{
    // The session's own logon and logoff send the registration with the
    // account the link set, and enable events once the server accepted it.
    return registerIt ? ICDLogon(invokeId) : ICDLogoff(invokeId);
}

// A gathered write returns 0 with invokeId still 0, since it has no id of its own; a sent one
// returns 0 together with the id that its record carries.
int32_t TQuarnMSIClientEx::SendContactWrite(const char* name, int32_t& invokeId,
                                            const std::function<std::string(uint32_t)>& build)
{
    invokeId = 0;
    try {
        if (!Props().Connected || !Props().LoggedIn) return 1;
        if (gathering_) {
            // Built with id 0 because ICDSynchContactRecord takes one id for the whole batch:
            // three gathered writes give three records with id 0 inside one record with a fresh
            // id. A write refused by the check above is missing from the batch, which its caller
            // sees only from the result 1.
            gathered_.push_back(build(0));
            return 0;
        }
        const int32_t id = GetNextInvokeID();
        // invokeId stays 0 until the send has worked, so an id in the caller's hands stands for a
        // record that was sent.
        if (!SendRecord(build(static_cast<uint32_t>(id)))) return 1;
        invokeId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(std::string("\"") + name + ":\",\"E:" + e.what() + '"');
        return 1;
    }
}

// The lambda holds the arguments by reference. That works because SendContactWrite runs it before
// returning; it must not be stored for later.
int32_t TQuarnMSIClientEx::ICDAmendContactDetails(int32_t& invokeId, const std::string& contact, int32_t contactType,
                                                  const std::string& user, const std::string& source,
                                                  const std::string& sourceId, const std::string& category,
                                                  const std::string& rule)
{
    return SendContactWrite("ICDAmendContactDetails", invokeId, [&](uint32_t id) {
        std::string record;
        // The inner braces fill the request header, with the id last, and the fields after them go
        // by position. Most are strings, so two swapped ones would still compile.
        common::AppendContactDetailsRequest(
            record, {{common::cwrAmendContactDetails, 0, id}, contact, contactType, user, source, sourceId, category, rule});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendContactNumber(int32_t& invokeId, const std::string& number,
                                                 const std::string& contact, int32_t deviceType,
                                                 const std::string& deviceNumber, const std::string& dataSourceType)
{
    return SendContactWrite("ICDAmendContactNumber", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactNumberRequest(
            record, {{common::cwrAmendContactNumber, 0, id}, number, contact, deviceType, deviceNumber, dataSourceType});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendContactInfo(int32_t& invokeId, const std::string& info, const std::string& contact,
                                               const std::string& absentMessage, const std::string& information)
{
    return SendContactWrite("ICDAmendContactInfo", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactInfoRequest(record,
                                         {{common::cwrAmendContactInfo, 0, id}, info, contact, absentMessage, information});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendContactItem(int32_t& invokeId, const std::string& item, const std::string& contact,
                                               const std::string& property, const std::string& data, int32_t sequence)
{
    return SendContactWrite("ICDAmendContactItem", invokeId, [&](uint32_t id) {
        std::string record;
        common::AppendContactItemRequest(record,
                                         {{common::cwrAmendContactItem, 0, id}, item, contact, property, data, sequence});
        return record;
    });
}

int32_t TQuarnMSIClientEx::ICDAmendDirectoryGroupNumber(int32_t& invokeId, const std::string& groupNumber,
                                                        const std::string& group, const std::string& contact, char blf)
{
    return SendContactWrite("ICDAmendDirectoryGroupNumber", invokeId, [&](uint32_t id) {
        std::string record;
        // The record takes blf before contact, the reverse of the parameter order.
        common::AppendDirGroupNumberRequest(record, {{common::cwrAmendDirGroupNumber, 0, id}, groupNumber, group, blf, contact});
        return record;
    });
}

namespace {

// Builds the complete record for the five deletes, which differ only in the type they pass. The id
// is a parameter so that SendContactWrite can still choose between a fresh one and 0.
std::string ReferenceRecord(uint16_t type, uint32_t id, const std::string& reference)
{
    std::string record;
    common::AppendContactReferenceRequest(record, {{type, 0, id}, reference});
    return record;
}

}  // namespace

int32_t TQuarnMSIClientEx::ICDDeleteContactDetails(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactDetails", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactDetails, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteContactNumber(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactNumber", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactNumber, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteContactInfo(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactInfo", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactInfo, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteContactItem(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteContactItem", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteContactItem, id, reference); });
}

int32_t TQuarnMSIClientEx::ICDDeleteDirectoryGroupNumber(int32_t& invokeId, const std::string& reference)
{
    return SendContactWrite("ICDDeleteDirectoryGroupNumber", invokeId,
                            [&](uint32_t id) { return ReferenceRecord(common::cwrDeleteDirGroupNumber, id, reference); });
}

// Opens a batch. Writes left from an earlier batch that was not sent are dropped, so they cannot
// slip into this one.
void TQuarnMSIClientEx::GatherContactWrites()
{
    gathering_ = true;
    gathered_.clear();
}

int32_t TQuarnMSIClientEx::ICDSynchContactRecord(int32_t& invokeId)
{
    invokeId = 0;
    gathering_ = false;
    // Gathering ends and the list is emptied before any check, so a failed call neither leaves
    // later writes piling up nor sends these again. To retry, the caller has to gather the batch
    // anew.
    const std::vector<std::string> requests = std::exchange(gathered_, {});
    try {
        // An empty batch counts as a failure, not as nothing to do.
        if (requests.empty() || !Props().Connected || !Props().LoggedIn) return 1;
        const int32_t id = GetNextInvokeID();
        std::string record;
        common::AppendSynchContactRecord(record, {common::cwrSynchContactRecord, 0, static_cast<uint32_t>(id)}, requests);
        if (!SendRecord(record)) return 1;
        invokeId = id;
        return 0;
    } catch (const std::exception& e) {
        Error(std::string("\"ICDSynchContactRecord:\",\"E:") + e.what() + '"');
        return 1;
    }
}

// Returns a copy made under the lock, so server name and port belong together even while another
// thread sets new values.
TLinkConnectionValues TQuarnMSIClientEx::ConnectionValues() const
{
    std::scoped_lock lock(lock_);
    return values_;
}

void TQuarnMSIClientEx::SetConnectionValues(const TLinkConnectionValues& values)
{
    std::scoped_lock lock(lock_);
    values_ = values;
}

}  // namespace dirsync

/*
 * Replaces the field mappings stored for one external contact source with the set that belongs to
 * the target PBX version. UpgradeActions leads to CreateExtSourceMappings, which deletes the
 * source's stored mappings, lets the version class fill in the new ones and sends them as an amend
 * request. The base class holds this sequence and the common checks, while the version classes add
 * defaults, checks of their own and the tables of rows. The delete and the amend travel in the
 * same request object, ExtSourceMapping, so each fill clears it first. SourceUniqueRef has no
 * default and must be set before validation.
 */
#include "admin/upgrade/ExtSrcMappingUpgMgr.h"

#include "admin/framework/ExceptionLog.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace admin {

namespace {

// Reads one text property through a pointer to its getter, so that a single helper serves the
// different properties. A null item is not called and gives the text of a fresh BSTR.
std::string Text(IExtSourceMapping* item, HRESULT (IExtSourceMapping::*get)(BSTR*))
{
    BSTR value;
    if (item) (item->*get)(&value);
    return value;
}

// Returns the item at the request's current position as a mapping. Callers move the enumerator
// with Next beforehand, and treat a null result as an error.
com::ComPtr<IExtSourceMapping> CurrentMapping(IExtSourceMappingRequest* request)
{
    com::ComPtr<IDataItem> item;
    com::ComPtr<IExtSourceMappingRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
    return item.As<IExtSourceMapping>();
}

}  // namespace

void TDorvanExtSrcMappingUpgMgr::Initialize()
{
    // Initialize has no return value, so an exception is handed to RecordException instead of
    // being reported through a code.
    try {
        TUpgradeMgr::Initialize();
        // With "NO", BuildMappings adds just the required rows. "YES" adds the optional ones as
        // well.
        ExternalLDAPInt = "NO";
        // Left empty on purpose: ValidateUpgrade refuses to go on until a reference has been
        // assigned.
        SourceUniqueRef.clear();
        // Drops the request object too, so Initialize has to come before InitializeObject and not
        // after it.
        ExtSourceMapping.Reset();
        DirectionType = "R";
        // The table and the platform stay blank here. The version classes set the one they need
        // after calling this method, and would lose it if they set it earlier.
        SourceTable.clear();
        DirectoryPlatform.clear();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TDorvanExtSrcMappingUpgMgr::InitializeObject(ReturnCodes* RetVal)
{
    // ExtSourceMapping is passed in to receive the request object. Validation stops at step 150 as
    // long as it is null.
    return InitializeWithRequest<CoExtSourceMappingRequest>(
        "TDorvanExtSrcMappingUpgMgr.InitializeObject", 10060, RetVal, ExtSourceMapping);
}

HRESULT TDorvanExtSrcMappingUpgMgr::FinalizeObject(ReturnCodes* RetVal)
{
    // Releases this object's reference before the base finalizes. Validation fails from here on
    // unless InitializeObject runs again.
    ExtSourceMapping.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

// Generates the getter and setter of a text property, whose member must have exactly the
// property's name. The setter accepts any text, as the values are judged later in ValidateUpgrade.
// The getter ignores a null Value and still returns S_OK, whereas Get_ExtSourceMapping answers
// E_POINTER.
#define IZ_MAPPING_TEXT(Name)                                              \
    HRESULT TDorvanExtSrcMappingUpgMgr::Get_##Name(BSTR* Value)            \
    {                                                                      \
        if (Value) *Value = Name;                                          \
        return com::S_OK;                                                  \
    }                                                                      \
    HRESULT TDorvanExtSrcMappingUpgMgr::Set_##Name(const BSTR& Value)      \
    {                                                                      \
        Name = Value;                                                      \
        return com::S_OK;                                                  \
    }
IZ_MAPPING_TEXT(ExternalLDAPInt)
IZ_MAPPING_TEXT(SourceUniqueRef)
IZ_MAPPING_TEXT(DirectionType)
IZ_MAPPING_TEXT(SourceTable)
IZ_MAPPING_TEXT(DirectoryPlatform)
#undef IZ_MAPPING_TEXT

HRESULT TDorvanExtSrcMappingUpgMgr::Get_ExtSourceMapping(IExtSourceMappingRequest** Value)
{
    // The temporary pointer below takes its own reference and Detach passes that on, so the caller
    // must release what it receives, while this object keeps its own.
    if (!Value) return com::E_POINTER;
    *Value = com::ComPtr<IExtSourceMappingRequest>(ExtSourceMapping).Detach();
    return com::S_OK;
}

HRESULT TDorvanExtSrcMappingUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcMappingUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // A failure in the base checks is returned with its own code, before rc
                         // is overwritten below.
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         // Assumes failure in advance, so that each early return below carries
                         // this code. It goes back to SUCCESS after the last of these checks.
                         rc = INITIALIZATION_ERROR;
                         step = 150;
                         if (!ExtSourceMapping) {
                             Fail(nullptr, rc, step, fn,
                                  "External Source Mapping Request Not available. ExtSourceMappingRequest: 0");
                             return;
                         }
                         step = 200;
                         // "R" is the default from Initialize and the one value accepted.
                         // BuildMappings copies it into each new mapping.
                         if (DirectionType != "R") {
                             Fail(nullptr, rc, step, fn, "DirectionType not correct. DirectionType: " + DirectionType);
                             return;
                         }
                         step = 250;
                         // The delete step selects stored mappings by this reference and
                         // BuildMappings writes it into the new ones, so without it neither could
                         // be tied to the source.
                         if (SourceUniqueRef.empty()) {
                             Fail(nullptr, rc, step, fn, "SourceUniqueRef not assigned. SourceUniqueRef: ");
                             return;
                         }
                         rc = SUCCESS;
                         // While the tree loads, the checks above are enough. ExternalLDAPInt is
                         // examined in later validations.
                         if (IsLoading) return;
                         step = 300;
                         // The spelling must match exactly. BuildMappings compares with "YES"
                         // alone, so a value such as "yes" would leave out the optional rows
                         // without a word if it were let through here.
                         InitializationFailed(ExternalLDAPInt != "YES" && ExternalLDAPInt != "NO", rc, step, fn,
                                              "ExternalLDAPInt not correct. ExternalLDAPInt: " + ExternalLDAPInt);
                     });
}

HRESULT TDorvanExtSrcMappingUpgMgr::UpgradeActions(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcMappingUpgMgr.UpgradeActions", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // The base's actions come first, and a failure there leaves the stored
                         // mappings untouched.
                         TUpgradeMgr::UpgradeActions(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         CreateExtSourceMappings(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to create external cource mappings.");
                     });
}

HRESULT TDorvanExtSrcMappingUpgMgr::CreateExtSourceMappings(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcMappingUpgMgr.CreateExtSourceMappings", 10300, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Both objects are checked before anything is sent, so a missing one
                         // cannot interrupt the sequence after the delete.
                         if (!ExtSourceMapping) throw std::runtime_error("No mapping request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         step = 150;
                         // Must come before the new rows are built: the delete clears
                         // ExtSourceMapping and uses it to carry the old keys, which would wipe
                         // out rows already prepared.
                         DeleteExtSourceMappings(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Delete request failed,");
                             return;
                         }
                         step = 200;
                         // Virtual call that reaches the version class and leaves the new rows in
                         // ExtSourceMapping. In the base class it answers NOT_IMPLEMENTED, which
                         // ends the sequence before the amend.
                         GetExtSourceMappings(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Get request failed,");
                             return;
                         }
                         step = 250;
                         auto request = ExtSourceMapping.As<IRequest>();
                         // Type and subtype are set again because the delete may have used the
                         // same object, which would then still be marked as a delete request.
                         request->Set_RequestType(RequestTypes::DBConfigRequest);
                         request->Set_RequestSubType(RequestSubTypes::AmendExtSourceMappingRequest);
                         rc = ExecuteChecked(request.Get());
                         if (rc != SUCCESS) Fail(request.Get(), rc, step, fn, "Amend request failed.");
                     });
}

HRESULT TDorvanExtSrcMappingUpgMgr::DeleteExtSourceMappings(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcMappingUpgMgr.DeleteExtSourceMappings", 10300, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Repeats the caller's checks, so that the method can also be called by
                         // itself.
                         if (!ExtSourceMapping) throw std::runtime_error("No mapping request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         step = 150;
                         // Only the PBX source's mappings are deleted: other
                         // sources keep theirs. The server sends the mappings of
                         // every source in the order of their own keys, a page of
                         // at most kPage records from the key asked for (that
                         // record included): the pages are read from the start
                         // until one comes back short, so that mappings of this
                         // source beyond the first page are deleted too.
                         constexpr int32_t kPage = 1000;
                         std::vector<std::string> keys;
                         // Each further page begins with the last key of the page before, so that
                         // record arrives twice. The set keeps its key from being listed twice for
                         // deletion.
                         std::set<std::string> seen;
                         std::string from;  // the first page starts at the first key
                         // With 2500 stored mappings, the first page brings records 1 to 1000, the
                         // second 1000 to 1999 and the third 1999 to 2500. The third has 502 rows,
                         // fewer than kPage, and ends the loop. With exactly 1000, a second page
                         // brings the last record alone and the loop ends there.
                         for (bool more = true; more;) {
                             com::ComPtr<IRequest> request;
                             auto cfg = NewConfigurationFetch(ICDConfigurationType::ExtSourceMappingConfiguration,
                                                              kPage, request);
                             cfg->Set_CfgPReference(from);
                             step = 200;
                             RequestExecutor->ExecuteRequest(request.Get(), &rc);
                             if (rc != SUCCESS) {
                                 Fail(request.Get(), rc, step, fn, "Config request failed.");
                                 return;
                             }
                             step = 250;
                             int32_t rows = 0;
                             bool fresh = false;  // the page brought a key not read yet
                             std::string last;
                             ForEachResponseRow(request.Get(), [&](IUnknown* row) {
                                 // Counted before any row is skipped, because the test for a short
                                 // page concerns what the server sent and not what was kept.
                                 ++rows;
                                 auto mapping = com::ComPtr<IUnknown>(row).As<IExtSourceMapping>();
                                 if (!mapping) return true;
                                 // Taken from mappings of any source, since the paging runs over
                                 // all of them. Noting just this source's keys would ask for the
                                 // wrong next page.
                                 last = Text(mapping.Get(), &IExtSourceMapping::Get_SourceMappingUniqueRef);
                                 if (!seen.insert(last).second) return true;
                                 fresh = true;
                                 if (Text(mapping.Get(), &IExtSourceMapping::Get_SourceUniqueRef) == SourceUniqueRef)
                                     keys.push_back(last);
                                 return true;
                             });
                             // A full page alone is not enough to continue. Without a new key the
                             // same page would be requested for ever, and an empty last key would
                             // start again from the beginning.
                             more = rows >= kPage && fresh && !last.empty();
                             from = last;
                         }
                         rc = SUCCESS;
                         if (keys.empty()) return;  // nothing stored: no delete request
                         step = 300;
                         ReturnCodes done = FAILURE;
                         // Removes mappings left from earlier use of the request, which would
                         // otherwise go out with the delete.
                         ExtSourceMapping.As<ICollection>()->Clear(&done);
                         auto mappings = ExtSourceMapping.As<IRequest>();
                         mappings->Set_RequestType(RequestTypes::DBConfigRequest);
                         mappings->Set_RequestSubType(RequestSubTypes::DeleteExtSourceMappingRequest);
                         // Creates one blank item per key in a single call. The loop below then
                         // steps onto each item and fills it, so three keys mean three items and
                         // three calls of Next.
                         ExtSourceMapping.As<IInfoObject>()->AddInfoItems(int32_t(keys.size()), &done);
                         auto walk = ExtSourceMapping.As<IEnumerator>();
                         walk->Reset(&done);
                         step = 350;
                         for (const std::string& key : keys) {
                             // Next comes before the first access, because after Reset the
                             // enumerator stands ahead of the first item.
                             walk->Next(&done);
                             auto item = CurrentMapping(ExtSourceMapping.Get());
                             if (!item) throw std::runtime_error("No mapping item");
                             // The key is the one property filled in for a delete.
                             item->Set_SourceMappingUniqueRef(key);
                         }
                         step = 400;
                         rc = ExecuteChecked(mappings.Get());
                         if (rc != SUCCESS) Fail(mappings.Get(), rc, step, fn, "Delete request failed.");
                     });
}

HRESULT TDorvanExtSrcMappingUpgMgr::GetExtSourceMappings(ReturnCodes* RetVal)
{
    // The base class has no rows of its own. The outcome goes into RetVal, while the HRESULT just
    // says that the call was carried out.
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

// Turns a version's table into mapping items in ExtSourceMapping, required rows first and optional
// ones after them. Nothing is sent here: CreateExtSourceMappings does that once this has returned
// SUCCESS.
ReturnCodes TDorvanExtSrcMappingUpgMgr::BuildMappings(const TMappingRow* rows, size_t count, int32_t& step)
{
    ReturnCodes done = FAILURE;
    ExtSourceMapping.As<ICollection>()->Clear(&done);
    auto walk = ExtSourceMapping.As<IEnumerator>();
    // Reset happens once, before both passes. The enumerator keeps its position in between, so the
    // optional rows continue behind the required ones.
    walk->Reset(&done);
    const bool optional = ExternalLDAPInt == "YES";
    // The first pass takes rows with Optional false, the second those with true. The "DCD" table
    // has four required and five optional rows, so "NO" gives four mappings and "YES" gives nine.
    for (bool pass : {false, true}) {
        if (pass && !optional) break;
        int32_t wanted = 0;
        // The count uses the same condition as the filling loop. If the two differed, blank items
        // would remain or Next would run past the end.
        for (size_t i = 0; i < count; ++i)
            if (rows[i].Optional == pass) ++wanted;
        ExtSourceMapping.As<IInfoObject>()->AddInfoItems(wanted, &done);
        for (size_t i = 0; i < count; ++i) {
            if (rows[i].Optional != pass) continue;
            // step belongs to the calling operation, so an error while filling an item is reported
            // with the number of the row concerned.
            step = rows[i].Step;
            walk->Next(&done);
            auto item = CurrentMapping(ExtSourceMapping.Get());
            if (!item) throw std::runtime_error("No mapping item");
            // Reference, direction and source table are the same for the whole set. The property
            // names and the destination come from the row.
            item->Set_SourceUniqueRef(SourceUniqueRef);
            item->Set_SourceProperty(rows[i].SourceProperty);
            item->Set_DestinationTable(rows[i].DestinationTable);
            item->Set_DestinationProperty(rows[i].DestinationProperty);
            item->Set_DirectionType(DirectionType);
            item->Set_SourceTable(SourceTable);
        }
    }
    return SUCCESS;
}

// ---- version 4

void TDorvan4ExtSrcMappingUpgMgr::Initialize()
{
    TDorvanExtSrcMappingUpgMgr::Initialize();
    // Default platform, which the setter can replace with "AD" or "IP" before the upgrade runs. It
    // has to follow the base call, which clears the field.
    DirectoryPlatform = "DCD";
}

HRESULT TDorvan4ExtSrcMappingUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvan4ExtSrcMappingUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcMappingUpgMgr::ValidateUpgrade(&rc);
                         // During loading the platform is not checked yet, just as the base skips
                         // ExternalLDAPInt.
                         if (rc != SUCCESS || IsLoading) return;
                         step = 150;
                         InitializationFailed(DirectoryPlatform != "DCD" && DirectoryPlatform != "AD" &&
                                                  DirectoryPlatform != "IP",
                                              rc, step, fn,
                                              "DirectoryPlatform not correct. DirectoryPlatform: " + DirectoryPlatform);
                     });
}

HRESULT TDorvan4ExtSrcMappingUpgMgr::GetExtSourceMappings(ReturnCodes* RetVal)
{
    return Operation("TDorvan4ExtSrcMappingUpgMgr.GetExtSourceMappings", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // A row holds its step number, source property, destination table,
                         // destination property and the optional flag. Steps run on through the
                         // three tables, 150 to 550 here, 600 to 1100 for "AD" and 1150 to 1450
                         // for "IP", so a step in a report identifies both platform and row. New
                         // rows should keep the numbers distinct.
                         static const TMappingRow dcd[] = {
                             {150, "departmentNumber", "Contact_Items", "DEPARTMENT", false},
                             {200, "givenName", "Contact_Items", "FIRST_NAME", false},
                             {250, "Sn", "Contact_Items", "LAST_NAME", false},
                             {300, "telephoneNumber", "Contact_Numbers", "INTNL", false},
                             {350, "Mail", "Contact_Items", "EMAIL", true},
                             {400, "facsimileTelephoneNumber", "Contact_Numbers", "FAX", true},
                             {450, "mobile", "Contact_Numbers", "MOBLE", true},
                             {500, "title", "Contact_Items", "TITLE", true},
                             {550, "initials", "Contact_Items", "INITIALS", true},
                         };
                         // Property names are passed on exactly as written, and their capitals
                         // differ between the tables, for example "Mail" above and "mail" here.
                         static const TMappingRow ad[] = {
                             {600, "Department", "Contact_Items", "DEPARTMENT", false},
                             {650, "givenName", "Contact_Items", "FIRST_NAME", false},
                             {700, "Sn", "Contact_Items", "LAST_NAME", false},
                             {750, "telephoneNumber", "Contact_Numbers", "INTNL", false},
                             {800, "mail", "Contact_Items", "EMAIL", true},
                             {850, "title", "Contact_Items", "TITLE", true},
                             {900, "company", "Contact_Items", "COMPANY", true},
                             {950, "homePhone", "Contact_Numbers", "HOME", true},
                             {1000, "Mobile", "Contact_Numbers", "MOBLE", true},
                             {1050, "Initials", "Contact_Items", "INITIALS", true},
                             {1100, "facsimileTelephoneNumber", "Contact_Numbers", "FAX", true},
                         };
                         static const TMappingRow ip[] = {
                             {1150, "departmentNumber", "Contact_Items", "DEPARTMENT", false},
                             {1200, "givenName", "Contact_Items", "FIRST_NAME", false},
                             {1250, "sn", "Contact_Items", "LAST_NAME", false},
                             {1300, "telephoneNumber", "Contact_Numbers", "INTNL", false},
                             {1350, "mail", "Contact_Items", "EMAIL", true},
                             {1400, "Initials", "Contact_Items", "INITIALS", true},
                             {1450, "facsimiletelephonenumber", "Contact_Numbers", "FAX", true},
                         };
                         // std::size takes the row count from the array itself, so a table can
                         // grow without a change here.
                         if (DirectoryPlatform == "DCD")
                             rc = BuildMappings(dcd, std::size(dcd), step);
                         else if (DirectoryPlatform == "AD")
                             rc = BuildMappings(ad, std::size(ad), step);
                         else if (DirectoryPlatform == "IP")
                             rc = BuildMappings(ip, std::size(ip), step);
                         else {
                             // No defined set: refused, and the request keeps no mapping to write.
                             ReturnCodes done = FAILURE;
                             ExtSourceMapping.As<ICollection>()->Clear(&done);
                             // Any code other than SUCCESS makes CreateExtSourceMappings stop
                             // before the amend request.
                             rc = INVALID_PARAMS;
                             Fail(nullptr, rc, step, fn,
                                  "DirectoryPlatform not correct. DirectoryPlatform: " + DirectoryPlatform);
                         }
                     });
}

// ---- versions 5 and 6

void TDorvan5And6ExtSrcMappingUpgMgr::Initialize()
{
    TDorvanExtSrcMappingUpgMgr::Initialize();
    // Set after the base call, which clears the field. BuildMappings copies it into each mapping.
    SourceTable = "enduser";
}

HRESULT TDorvan5And6ExtSrcMappingUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvan5And6ExtSrcMappingUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // The base also returns SUCCESS early while the tree loads, and there is
                         // no test of IsLoading here, so the table name is checked during loading
                         // as well.
                         TDorvanExtSrcMappingUpgMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         InitializationFailed(SourceTable != "enduser", rc, step, fn,
                                              "SourceTable not correct. SourceTable: " + SourceTable);
                     });
}

HRESULT TDorvan5And6ExtSrcMappingUpgMgr::GetExtSourceMappings(ReturnCodes* RetVal)
{
    return Operation("TDorvan5And6ExtSrcMappingUpgMgr.GetExtSourceMappings", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string&) {
                         // One table serves both versions. Unlike in version 4, the e-mail row is
                         // required here, so it is written with ExternalLDAPInt at "NO" too: that
                         // gives six mappings, and "YES" gives ten.
                         static const TMappingRow rows[] = {
                             {150, "department", "Contact_Items", "DEPARTMENT", false},
                             {200, "firstname", "Contact_Items", "FIRST_NAME", false},
                             {250, "lastname", "Contact_Items", "LAST_NAME", false},
                             {300, "mailid", "Contact_Items", "EMAIL", false},
                             {350, "middlename", "Contact_Items", "MIDDLE_NAME", false},
                             {400, "telephonenumber", "Contact_Numbers", "INTNL", false},
                             {450, "homephone", "Contact_Numbers", "HOME", true},
                             {500, "mobile", "Contact_Numbers", "MOBLE", true},
                             {550, "pager", "Contact_Numbers", "PAGER", true},
                             {600, "title", "Contact_Items", "TITLE", true},
                         };
                         rc = BuildMappings(rows, std::size(rows), step);
                     });
}

namespace {

// Gives each manager class a plain function of the same signature, whose address can stand in the
// class table. The new object is returned as a raw pointer, for the caller to take over.
template <class T>
TBaseAutoObject* NewMappingMgr()
{
    return new T();
}

// Builds one class table entry from a single name, used as text, behind CLSID_ and behind T. A new
// manager must therefore follow that naming. The interface list is shared, so an interface added
// for one manager appears in the entries of the others.
#define IZ_MAPPING_ROW(Name)                                                                                  \
    {#Name,                                                                                                   \
     CLSID_##Name,                                                                                            \
     "",                                                                                                      \
     {IDorvanExtSrcMappingUpgMgr::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,       \
      IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},                                       \
     &NewMappingMgr<T##Name>}

// Constructed during static initialization, so its constructor must not depend on objects of other
// source files being ready. The base manager is listed beside the version classes and can be
// created too, although its GetExtSourceMappings supplies no rows.
const TCoclassRows extSrcMappingUpgMgrRows({IZ_MAPPING_ROW(DorvanExtSrcMappingUpgMgr), IZ_MAPPING_ROW(Dorvan4ExtSrcMappingUpgMgr),
                         IZ_MAPPING_ROW(Dorvan5And6ExtSrcMappingUpgMgr)});

}  // namespace

}  // namespace admin

/*
 * Brings the stored properties of one external source up to the set a PBX version needs. Loading
 * fetches the rows of SourceUniqueRef into ExtSourcePropRequest, indexed by property name, and the
 * version 4 class then derives its platform-dependent fields from them. The update looks up each
 * row of a fixed table by name, adds the missing ones and corrects the others by rule; after an
 * index refresh the request is sent back as an amendment. InitializeObject and SourceUniqueRef
 * must therefore come before the load, and the load before UpgradeActions. The request and the
 * text fields are the state the steps share.
 */
#include "admin/upgrade/ExtSrcPropsUpgMgr.h"

#include "admin/framework/ExceptionLog.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"
#include "admin/items/SourceItems.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace admin {

namespace {

// Reads one text through a getter given as a member pointer, so the same helper serves the source
// name, the property name and the data. A null item gives a default-constructed text instead of a
// call.
std::string Text(IExtSourceProp* item, HRESULT (IExtSourceProp::*get)(BSTR*))
{
    BSTR value;
    if (item) (item->*get)(&value);
    return value;
}

// The request's current item.
com::ComPtr<IExtSourceProp> Current(IExtSourcePropRequest* request)
{
    // Get_InfoItem hands out the item the request is positioned on, so a caller moves the request
    // first, as the update does with Last. The result is null when that item has no
    // IExtSourceProp, and callers test for it.
    com::ComPtr<IDataItem> item;
    com::ComPtr<IExtSourcePropRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
    return item.As<IExtSourceProp>();
}

}  // namespace

// ---- TExtSrcPropsUpgMgr

void TExtSrcPropsCore::Initialize()
{
    // Initialize returns void and has no result code, so a failure is handed to RecordException
    // instead.
    try {
        TUpgradeMgr::Initialize();
        // No request exists after this; InitializeObject supplies it. An empty SourceUniqueRef is
        // what ValidateUpgrade recognises as not assigned.
        ExtSourcePropRequest.Reset();
        SourceUniqueRef.clear();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

HRESULT TExtSrcPropsCore::InitializeObject(ReturnCodes* RetVal)
{
    // The later steps depend on the request filled in here. Load and validation report a missing
    // one as an initialization failure, while update and save throw.
    return InitializeWithRequest<CoExtSourcePropRequest>(
        "TExtSrcPropsUpgMgr.InitializeObject", 10060, RetVal, ExtSourcePropRequest);
}

HRESULT TExtSrcPropsCore::FinalizeObject(ReturnCodes* RetVal)
{
    // The request is released before the base class finalizes, so nothing of it is held when the
    // base part runs.
    ExtSourcePropRequest.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

HRESULT TExtSrcPropsCore::LoadUpgradeData(ReturnCodes* RetVal)
{
    // A failure of the base load leaves at once with the base's code in rc. A failure of the
    // property load gets an entry of its own at step 150, on top of the one made where it
    // happened.
    return Operation("TExtSrcPropsUpgMgr.LoadUpgradeData", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         DoLoadExtSourceProps(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to load ext source properties.");
                     });
}

HRESULT TExtSrcPropsCore::DoLoadExtSourceProps(ReturnCodes* RetVal)
{
    // Refills the request in a fixed order: empty it, rebuild the name index, then fetch page by
    // page and copy the rows of SourceUniqueRef. step is moved on before each action, so Fail and
    // Log report where the load stood.
    return Operation("TExtSrcPropsUpgMgr.LoadExtSourceProps", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                                  "RequestExecutor not assigned. RequestExecutor: 0"))
                             return;
                         step = 150;
                         if (InitializationFailed(!ExtSourcePropRequest, rc, step, fn,
                                                  "ExtSourcePropRequest not assigned. ExtSourcePropRequest: 0"))
                             return;
                         step = 200;
                         ReturnCodes done = FAILURE;
                         // Emptying comes first so that a repeated load does not put the same
                         // properties beside those of the load before.
                         ExtSourcePropRequest.As<ICollection>()->Clear(&done);
                         auto indexes = ExtSourcePropRequest.As<IMultiIndexInfoObject>();
                         if (!indexes) throw com::EIntfCastError("Interface not supported");
                         step = 250;
                         // Existing indexes go before the name index is added, so that a repeated
                         // load does not add kPropertyNameIndex to a request that already has it.
                         indexes->RemoveAllIndices(&rc);
                         if (rc != SUCCESS) {
                             Fail(ExtSourcePropRequest.Get(), rc, step, fn,
                                  "Failed to remove indices. SourceUniqueRef: " + SourceUniqueRef);
                             return;
                         }
                         step = 300;
                         // The index has to be there before the rows come in: FindProperty looks
                         // names up only through it, and the update takes a name it cannot find
                         // for a missing property.
                         indexes->AddIndex(kPropertyNameIndex, &rc);
                         if (rc != SUCCESS) {
                             Fail(ExtSourcePropRequest.Get(), rc, step, fn,
                                  "Failed to add index. IndexKey: PropertyName, SourceUniqueRef: " + SourceUniqueRef);
                             return;
                         }
                         step = 350;
                         // The server pages the properties by their key (source,
                         // then name) and takes the source name only together
                         // with a property name: each fetch starts at the
                         // source's first name not read yet, and the next page
                         // is asked for while a full page ended inside the
                         // source. Other sources' rows are left out, so that
                         // rows of this source beyond the first page are never
                         // taken for missing ones. The first page starts at the
                         // source's first row, so StartIndex, its position in
                         // what was fetched, is 0 when the source has any.
                         constexpr int32_t kPage = 1000;
                         // Names already copied. The next page is asked for from the last name
                         // read, so that name can come back; insert then answers false and the row
                         // is not added twice.
                         std::set<std::string> seen;
                         std::string from = " ";  // before every name
                         int32_t itemCount = 0;
                         // -1 stands for no row of this source so far. The first accepted row sets
                         // it once, and later pages leave it alone.
                         int32_t startIndex = -1;
                         int32_t position = 0;  // of the row in what was fetched
                         const auto counts = [&](int32_t counter) {
                             return "ItemCount: " + std::to_string(itemCount) + ", StartIndex: " +
                                    std::to_string(startIndex) + ", Counter: " + std::to_string(counter) +
                                    ", SourceUniqueRef: " + SourceUniqueRef + ", Items added: " +
                                    std::to_string(CountOfItems());
                         };
                         // Example: 2500 properties, no other source behind them, and pages that
                         // begin with the name asked for. Page one adds 1000 names. Page two
                         // begins with the 1000th and adds 999. Page three brings 502 rows, the
                         // first a repeat, and adds 501. 502 is below kPage, so the loop ends with
                         // 2500.
                         for (bool more = true; more;) {
                             com::ComPtr<IRequest> request;
                             // A new request is made for each page: cfg takes the two keys, and
                             // request is what is executed and read.
                             auto cfg = NewConfigurationFetch(ICDConfigurationType::ExtSourcePropConfiguration, kPage,
                                                              request);
                             cfg->Set_CfgPReference(SourceUniqueRef);
                             cfg->Set_CfgSReference(from);
                             step = 400;
                             RequestExecutor->ExecuteRequest(request.Get(), &rc);
                             if (rc != SUCCESS) {
                                 Fail(request.Get(), rc, step, fn,
                                      "Failed to load config. SourceUniqueRef: " + SourceUniqueRef);
                                 return;
                             }
                             step = 450;
                             // These four describe a single page and start afresh with it, while
                             // itemCount, startIndex, position and seen run on over the pages.
                             int32_t rows = 0;
                             bool inside = false;  // the page's last row is of this source
                             bool fresh = false;   // the page brought a name not read yet
                             std::string last;
                             const bool walked = ForEachResponseRow(request.Get(), [&](IUnknown* row) {
                                 ++rows;
                                 // Taken before the filter, so rows of other sources and repeated
                                 // names count as well. Counter in the messages is thus a place in
                                 // the fetched rows, not a number of properties.
                                 const int32_t counter = position++;
                                 // Cleared on each row, so that after the walk it speaks for the
                                 // last row alone.
                                 inside = false;
                                 auto property = com::ComPtr<IUnknown>(row).As<IExtSourceProp>();
                                 // Returning true goes on to the next row; returning false ends
                                 // the walk and with it the load. A row of another source is
                                 // skipped, not treated as an error.
                                 if (!property ||
                                     Text(property.Get(), &IExtSourceProp::Get_SourceUniqueRef) != SourceUniqueRef)
                                     return true;
                                 inside = true;
                                 last = Text(property.Get(), &IExtSourceProp::Get_PropertyName);
                                 // A repeated name has already set inside and last, but it does
                                 // not set fresh, so a page made up of repeats cannot keep the
                                 // loop running.
                                 if (!seen.insert(last).second) return true;
                                 fresh = true;
                                 if (startIndex < 0) startIndex = counter;
                                 // Counted before the copy is made, so in a failure message
                                 // ItemCount includes the row that failed while Items added does
                                 // not.
                                 ++itemCount;
                                 step = 550;
                                 uint32_t source = 0;
                                 if (auto item = com::ComPtr<IUnknown>(row).As<IDataItem>())
                                     item->Get_APIObject(&source);
                                 // source stays 0 both when the row has no IDataItem and when the
                                 // item yields no API object. There is nothing to copy then, and
                                 // the load stops instead of leaving a property out.
                                 if (source == 0) {
                                     rc = FAILURE;
                                     Fail(nullptr, rc, step, fn, "Failed to get prop. " + counts(counter));
                                     return false;
                                 }
                                 // A copy as a new item, entered in the "PropertyName" index.
                                 step = 600;
                                 ExtSourcePropRequest.As<IInfoObject>()->ProcessNewInfo(
                                     source, DataSourceTypes::ExtSourcePropData, &rc);
                                 if (rc != SUCCESS) {
                                     Fail(ExtSourcePropRequest.Get(), rc, step, fn,
                                          "Failed to add prop. " + counts(counter));
                                     return false;
                                 }
                                 return true;
                             });
                             // Both places that stop the walk have set rc and reported the
                             // failure, so only the return is left.
                             if (!walked) return;
                             // All three conditions are needed. A short page is the last one, a
                             // full page ending in another source has passed the end of this one,
                             // and a full page without a new name would lead to the same fetch
                             // again without end.
                             more = rows >= kPage && inside && fresh;
                             // last is empty if the page had no row of this source, but then
                             // inside is false and no further fetch uses it.
                             from = last;
                         }
                         rc = SUCCESS;
                         // A source without properties does not fail the load: rc stays SUCCESS
                         // although the log line shows FAILURE, and LastError is cleared. The
                         // update then finds none of its names and adds its whole table.
                         if (itemCount < 1) {
                             Log(LogLevels::CriticalLog, step, fn,
                                 "No properties found. ItemCount: " + std::to_string(itemCount) + ", StartIndex: " +
                                     std::to_string(startIndex) + ", SourceUniqueRef: " + SourceUniqueRef +
                                     ", Result: " + std::to_string(FAILURE));
                             LastError = 0;
                             return;
                         }
                         Log(LogLevels::NormalLog, step, fn,
                             "Loaded. ItemCount: " + std::to_string(itemCount) + ", StartIndex: " +
                                 std::to_string(startIndex) + ", Items added: " + std::to_string(CountOfItems()) +
                                 ", SourceUniqueRef: " + SourceUniqueRef + ", Result: 0");
                     });
}

int32_t TExtSrcPropsCore::CountOfItems()
{
    // Answers 0 without a request, so the log messages can call it in any state.
    int32_t count = 0;
    if (ExtSourcePropRequest) ExtSourcePropRequest.As<ICollection>()->Get_Count(&count);
    return count;
}

com::ComPtr<IExtSourceProp> TExtSrcPropsCore::FindProperty(const std::string& name, ReturnCodes* result)
{
    // The code starts as FAILURE and is replaced only by the index lookup, so a request without
    // index support also reads as not found. Callers that need the reason pass result; the others
    // test the returned pointer.
    ReturnCodes rc = FAILURE;
    com::ComPtr<IDataItem> item;
    if (auto indexes = ExtSourcePropRequest.As<IMultiIndexInfoObject>())
        indexes->GetItemFromIndex(kPropertyNameIndex, name, item.Put(), &rc);
    if (result) *result = rc;
    return rc == SUCCESS && item ? item.As<IExtSourceProp>() : com::ComPtr<IExtSourceProp>();
}

HRESULT TExtSrcPropsCore::DoSaveExtSourceProps(ReturnCodes* RetVal)
{
    // Sends the whole request, with changed, added and untouched properties together. A missing
    // request or executor is thrown here, where the load reports it through InitializationFailed.
    return Operation("TExtSrcPropsUpgMgr.SaveExtSourceProps", 10060, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourcePropRequest) throw std::runtime_error("No property request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         step = 110;
                         auto request = ExtSourcePropRequest.As<IRequest>();
                         // The type and subtype turn the request that collected the rows into the
                         // amendment, so they must be set before it is executed.
                         request->Set_RequestType(RequestTypes::DBConfigRequest);
                         request->Set_RequestSubType(RequestSubTypes::AmendExtSourcePropRequest);
                         step = 120;
                         rc = ExecuteChecked(request.Get());
                         if (rc != SUCCESS) Fail(request.Get(), rc, step, fn, "SaveExtSourceProps function failed.");
                     });
}

HRESULT TExtSrcPropsCore::DoUpdateExtSourceProps(ReturnCodes* RetVal)
{
    // The common class has no property table. The call itself returns S_OK, but UpgradeActions
    // takes any code other than SUCCESS as a failure, so a derived class has to supply the update.
    if (RetVal) *RetVal = NOT_IMPLEMENTED;
    return com::S_OK;
}

HRESULT TExtSrcPropsCore::UpgradeActions(ReturnCodes* RetVal)
{
    // The order matters: update the properties in memory, refresh the indexes, then save. Each
    // stage runs only if the one before gave SUCCESS, so a failed update or refresh sends nothing
    // to the server.
    return Operation("TExtSrcPropsUpgMgr.UpgradeActions", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::UpgradeActions(&rc);
                         if (rc != SUCCESS) return;
                         step = 200;
                         DoUpdateExtSourceProps(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to update ext source props.");
                             return;
                         }
                         step = 250;
                         // The update adds empty items and fills in their names afterwards, so the
                         // name index is brought up to date here before the request is used again.
                         ExtSourcePropRequest.As<IMultiIndexInfoObject>()->RefreshAll(&rc);
                         if (rc != SUCCESS) {
                             Fail(ExtSourcePropRequest.Get(), rc, step, fn,
                                  "Failed to update ext source props indices.");
                             return;
                         }
                         step = 300;
                         DoSaveExtSourceProps(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to save ext source props.");
                     });
}

HRESULT TExtSrcPropsCore::ValidateUpgrade(ReturnCodes* RetVal)
{
    // Checks what each later step relies on: the request that holds the properties and the source
    // name that keys both the fetch and the added rows.
    return Operation("TExtSrcPropsUpgMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         if (InitializationFailed(!ExtSourcePropRequest, rc, step, fn,
                                                  "ExtSourcePropRequest not assigned. ExtSourcePropRequest: 0"))
                             return;
                         step = 200;
                         // As the last check it needs no return of its own; its outcome leaves
                         // through rc.
                         InitializationFailed(SourceUniqueRef.empty(), rc, step, fn,
                                              "SourceUniqueRef not assigned. SourceUniqueRef: ");
                     });
}

// ---- TDorvanExtSrcPropsUpgMgr

void TDorvanExtSrcPropsUpgMgr::Initialize()
{
    try {
        TExtSrcPropsCore::Initialize();
        // Empty means not assigned: ValidateUpgrade rejects an empty UniqueProperty or PageSize.
        // The version classes set their values after this call, since it would wipe them.
        UniqueProperty.clear();
        DirectoryPlatform.clear();
        PageSize.clear();
        ObjectClass.clear();
        PassthroughSSL.clear();
        BaseDN.clear();
        PassthroughHostPort.clear();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

// Generates the getter and setter of one text field. The getter accepts a null Value. The setter
// stores any text unchecked; wrong values are found later by ValidateUpgrade.
#define IZ_TEXT_FIELD(Name)                                                \
    HRESULT TDorvanExtSrcPropsUpgMgr::Get_##Name(BSTR* Value)              \
    {                                                                      \
        if (Value) *Value = Name;                                          \
        return com::S_OK;                                                  \
    }                                                                      \
    HRESULT TDorvanExtSrcPropsUpgMgr::Set_##Name(const BSTR& Value)        \
    {                                                                      \
        Name = Value;                                                      \
        return com::S_OK;                                                  \
    }
// Each name must be both a data member and a Get_/Set_ pair declared in the class, because the
// macro builds the method names from it.
IZ_TEXT_FIELD(UniqueProperty)
IZ_TEXT_FIELD(DirectoryPlatform)
IZ_TEXT_FIELD(PageSize)
IZ_TEXT_FIELD(ObjectClass)
IZ_TEXT_FIELD(PassthroughSSL)
IZ_TEXT_FIELD(BaseDN)
IZ_TEXT_FIELD(PassthroughHostPort)
#undef IZ_TEXT_FIELD

HRESULT TDorvanExtSrcPropsUpgMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    // Continues the common load: once the properties are in the request, SetVariableProps may
    // derive fields from them. It must not run earlier, as the lookups would find nothing.
    return Operation("TDorvanExtSrcPropsUpgMgr.LoadUpgradeData", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TExtSrcPropsCore::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         SetVariableProps(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to set variable properties.");
                     });
}

HRESULT TDorvanExtSrcPropsUpgMgr::SetVariableProps(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcPropsUpgMgr.SetVariableProps", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Nothing is derived at this level, since UniqueProperty and PageSize do
                         // not depend on stored properties here. The version 4 class calls this
                         // first for the request check and then sets its own fields.
                         if (InitializationFailed(!ExtSourcePropRequest, rc, step, fn,
                                                  "ExtSourcePropRequest not assigned. ExtSourcePropRequest: 0"))
                             return;
                         rc = SUCCESS;
                     });
}

HRESULT TDorvanExtSrcPropsUpgMgr::GetPropertyData(const BSTR& PropertyName, BSTR* PropertyData, ReturnCodes* RetVal)
{
    // Emptied before anything can fail, so the caller never reads an old text beside a failure
    // code.
    if (PropertyData) *PropertyData = BSTR();
    return Operation("TDorvanExtSrcPropsUpgMgr.GetPropertyData", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourcePropRequest) {
                             rc = INITIALIZATION_ERROR;
                             Log(LogLevels::CriticalLog, step, fn,
                                 "ExtSourcePropRequest not assigned. ExtSourcePropRequest: 0");
                             return;
                         }
                         step = 150;
                         // The lookup writes its own code to rc, which lets a caller tell a
                         // property that was not found from a missing request, reported as
                         // INITIALIZATION_ERROR.
                         auto item = FindProperty(PropertyName, &rc);
                         if (!item) return;  // the lookup's code: not loaded
                         step = 200;
                         // PropertyData may be null when the caller only wants to know whether the
                         // property exists.
                         if (PropertyData) *PropertyData = Text(item.Get(), &IExtSourceProp::Get_PropertyData);
                         rc = SUCCESS;
                     });
}

HRESULT TDorvanExtSrcPropsUpgMgr::DoUpdateExtSourceProps(ReturnCodes* RetVal)
{
    // Works through the properties common to the Dorvan versions. A missing one is added with the
    // table's value; a present one is handled by its rule. Nothing reaches the server until the
    // save.
    return Operation("TDorvanExtSrcPropsUpgMgr.UpdateExtSourceProps", 10060, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourcePropRequest) throw std::runtime_error("No property request");
                         // The rule applies only to a property that is already present. YesNo and
                         // NoYes make the same test and differ only in the default their rows
                         // carry.
                         enum Rule { Keep, Always, IfEmpty, YesNo, NoYes };
                         struct Row {
                             int32_t Step;
                             const char* Name;
                             std::string Added;
                             Rule When;
                         };
                         // Added is both the value of a new property and the replacement for a
                         // rejected one. Example: SEARCH_TIMEOUT stored empty becomes "15000",
                         // while a stored "20000" stays. PAGE_SIZE becomes the class's PageSize
                         // whatever was stored.
                         const Row rows[] = {
                             {150, "AUTO_SYNCH_RECONNECT", "YES", YesNo},
                             {200, "AUTO_SYNCH_STARTUP", "YES", YesNo},
                             {250, "HOST_NAME", "", Keep},
                             {300, "HOST_PORT", "", Keep},
                             {350, "INTERNAL_SOURCE_NUMBER_FORMAT", "", Keep},
                             {400, "PAGE_SIZE", PageSize, Always},
                             {450, "PASSWORD", "", Keep},
                             {500, "SCHEDULE_DURATION", "", Keep},
                             {550, "SCHEDULE_START", "", Keep},
                             {600, "SCHEDULE_TYPE", "", Keep},
                             {650, "SEARCH_MAX_RETRIES", "25", IfEmpty},
                             {700, "SEARCH_RETRY_DELAY", "5000", IfEmpty},
                             {750, "SEARCH_TIMEOUT", "15000", IfEmpty},
                             {800, "SYNCH_TYPE_CREATE", "YES", YesNo},
                             {850, "SYNCH_TYPE_DELETE", "YES", YesNo},
                             {900, "SYNCH_TYPE_MODIFY", "YES", YesNo},
                             {950, "UNIQUE_PROPERTY", UniqueProperty, Always},
                             {1000, "USER_DN", "", Keep},
                             {1050, "DEFAULT_IMPORT_PARTITION", "<None>", IfEmpty},
                             {1100, "LDAP_SYS_CONFIG", "NO", NoYes},
                         };
                         for (const Row& row : rows) {
                             step = row.Step;
                             // No name occurs twice in this table, nor again in the version 4
                             // additions, so no lookup depends on a property added earlier in the
                             // same pass, before the indexes are refreshed.
                             auto item = FindProperty(row.Name);
                             if (!item) {
                                 ReturnCodes added = FAILURE;
                                 // AddInfoItems gives back no item, so the request is moved to its
                                 // last one and that is taken as the new property. It is still
                                 // blank and gets its source, name and data below.
                                 ExtSourcePropRequest.As<IInfoObject>()->AddInfoItems(1, &added);
                                 ReturnCodes moved = FAILURE;
                                 ExtSourcePropRequest.As<IEnumerator>()->Last(&moved);
                                 auto fresh = Current(ExtSourcePropRequest.Get());
                                 if (added != SUCCESS || !fresh) throw std::runtime_error("Property not added");
                                 fresh->Set_SourceUniqueRef(SourceUniqueRef);
                                 fresh->Set_PropertyName(row.Name);
                                 fresh->Set_PropertyData(row.Added);
                                 continue;
                             }
                             const std::string old = Text(item.Get(), &IExtSourceProp::Get_PropertyData);
                             bool replace = false;
                             switch (row.When) {
                             // Connection data, credentials and schedules are left as stored, even
                             // if empty.
                             case Keep:
                                 break;
                             // Written without comparison and without a log entry; replace stays
                             // false, so the block below is passed over.
                             case Always:
                                 item->Set_PropertyData(row.Added);
                                 break;
                             case IfEmpty:
                                 replace = old.empty();
                                 break;
                             // The comparison is exact: "yes" in small letters or an empty text
                             // counts as invalid and gives way to the row's default, while a
                             // stored "NO" is kept even where the default is "YES".
                             case YesNo:
                             case NoYes:
                                 replace = old != "YES" && old != "NO";
                                 break;
                             }
                             // The old text goes into the log from here, so a row that holds a
                             // credential must keep the rule Keep.
                             if (replace) {
                                 item->Set_PropertyData(row.Added);
                                 // Only rows of flags, counts and the import partition are
                                 // replaced, so the old value shown is never a secret.
                                 Log(LogLevels::CriticalLog, step, fn,
                                     std::string("Updating ") + row.Name + " with default. " + row.Name + ": " + old +
                                         ", Default: " + row.Added);
                             }
                         }
                         rc = SUCCESS;
                     });
}

HRESULT TDorvanExtSrcPropsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    // Adds the two fields that the update writes into the properties without looking at the old
    // value; left empty, they would blank UNIQUE_PROPERTY and PAGE_SIZE.
    return Operation("TDorvanExtSrcPropsUpgMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TExtSrcPropsCore::ValidateUpgrade(&rc);
                         // While IsLoading is set the check ends here with SUCCESS, so empty
                         // fields are no obstacle to a load.
                         if (rc != SUCCESS || IsLoading) return;
                         step = 150;
                         if (InitializationFailed(UniqueProperty.empty(), rc, step, fn,
                                                  "UniqueProperty not assigned. UniqueProperty: "))
                             return;
                         step = 200;
                         InitializationFailed(PageSize.empty(), rc, step, fn, "PageSize not assigned. PageSize: ");
                     });
}

// ---- TDorvan5And6ExtSrcPropsUpgMgr

void TDorvan5And6ExtSrcPropsUpgMgr::Initialize()
{
    // The inherited Initialize clears these fields, so the fixed values must be set after it.
    TDorvanExtSrcPropsUpgMgr::Initialize();
    UniqueProperty = "pkid";
    PageSize = "5000";
}

HRESULT TDorvan5And6ExtSrcPropsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    // The field setters take any text, so the two values fixed for these versions are compared
    // here before they can be written over the stored ones.
    return Operation("TDorvan5And6ExtSrcPropsUpgMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcPropsUpgMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         // The inherited check returns SUCCESS early while loading, so this
                         // comparison and the next also apply during a load, unlike the inherited
                         // tests for empty fields.
                         if (InitializationFailed(UniqueProperty != "pkid", rc, step, fn,
                                                  "UniqueProperty not correct. UniqueProperty: " + UniqueProperty + ", Correct UniqueProperty: pkid"))
                             return;
                         step = 200;
                         InitializationFailed(PageSize != "5000", rc, step, fn,
                                              "PageSize not correct. PageSize: " + PageSize + ", Correct PageSize: 5000");
                     });
}

// ---- TDorvan4ExtSrcPropsUpgMgr

void TDorvan4ExtSrcPropsUpgMgr::Initialize()
{
    // As the inherited call clears the fields, the defaults follow it. They equal what
    // SetVariableProps derives for "DCD" without SSL, so the fields agree with each other even
    // before anything is loaded.
    TDorvanExtSrcPropsUpgMgr::Initialize();
    UniqueProperty = "tavikatGUID";
    DirectoryPlatform = "DCD";
    ObjectClass = "inetOrgPerson";
    PageSize = "100";
    PassthroughSSL = "NO";
    BaseDN = kDcdUsersBaseDN;
    PassthroughHostPort = "8404";
}

HRESULT TDorvan4ExtSrcPropsUpgMgr::SetVariableProps(ReturnCodes* RetVal)
{
    // Takes platform and SSL from the stored properties where they are valid, then derives the
    // unique property, object class, port and base DN from the pair. Example: "AD" with "YES"
    // gives "distinguishedName", "contact", port "636" and an empty base DN.
    return Operation("TDorvan4ExtSrcPropsUpgMgr.SetVariableProps", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcPropsUpgMgr::SetVariableProps(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed.");
                             return;
                         }
                         step = 150;
                         // The lookups have result variables of their own, so a property that is
                         // not found shows up in the log without turning rc into a failure.
                         ReturnCodes sslFound = FAILURE;
                         step = 200;
                         if (auto ssl = FindProperty("PASSTHROUGH_SSL", &sslFound)) {
                             step = 250;
                             const std::string value = Text(ssl.Get(), &IExtSourceProp::Get_PropertyData);
                             // Any other stored text leaves the field as it was, "NO" after
                             // Initialize. The update later writes that value over the invalid
                             // one.
                             if (value == "YES" || value == "NO") PassthroughSSL = value;
                         } else {
                             Log(LogLevels::CriticalLog, step, fn,
                                 "Prop not found. PASSTHROUGH_SSL. Result: " + std::to_string(sslFound));
                         }
                         step = 300;
                         ReturnCodes platformFound = FAILURE;
                         if (auto platform = FindProperty("PLATFORM", &platformFound)) {
                             step = 350;
                             const std::string value = Text(platform.Get(), &IExtSourceProp::Get_PropertyData);
                             // An unknown platform is ignored here, so the derivation below uses
                             // the current one, "DCD" after Initialize. The update replaces the
                             // stored text and resets the values bound to the platform.
                             if (value == "DCD" || value == "AD" || value == "IP") DirectoryPlatform = value;
                         } else {
                             Log(LogLevels::CriticalLog, step, fn,
                                 "Prop not found. PLATFORM. Result: " + std::to_string(platformFound));
                         }
                         // Read only now, after the stored setting has had its chance to replace
                         // the default, because it picks the port in each branch.
                         const bool ssl = PassthroughSSL == "YES";
                         // Each branch sets all four fields, so nothing remains of a platform
                         // handled earlier. A platform outside the three leaves them unchanged;
                         // ValidateUpgrade rejects it when not loading.
                         if (DirectoryPlatform == "DCD") {
                             step = 400;
                             UniqueProperty = "tavikatGUID";
                             ObjectClass = "inetOrgPerson";
                             PassthroughHostPort = ssl ? "8405" : "8404";
                             BaseDN = kDcdUsersBaseDN;
                         } else if (DirectoryPlatform == "AD") {
                             step = 450;
                             UniqueProperty = "distinguishedName";
                             ObjectClass = "contact";
                             PassthroughHostPort = ssl ? "636" : "389";
                             // An empty base DN is a regular value for this platform and the next,
                             // which is why ValidateUpgrade does not test BaseDN.
                             BaseDN.clear();
                         } else if (DirectoryPlatform == "IP") {
                             step = 500;
                             UniqueProperty = "entrydn";
                             ObjectClass = "inetOrgPerson";
                             PassthroughHostPort = ssl ? "636" : "10271";
                             BaseDN.clear();
                         }
                         Log(LogLevels::NormalLog, step, fn,
                             "Variable props set. DirectoryPlatform: " + DirectoryPlatform + ", UniqueProperty: " +
                                 UniqueProperty + ", ObjectClass: " + ObjectClass + ", PassthroughHostPort: " +
                                 PassthroughHostPort + ", PassthroughSSL: " + PassthroughSSL + ", BaseDN: " + BaseDN +
                                 ", Result: " + std::to_string(platformFound));
                         rc = SUCCESS;
                     });
}

HRESULT TDorvan4ExtSrcPropsUpgMgr::DoUpdateExtSourceProps(ReturnCodes* RetVal)
{
    // Runs the common table first, then settles PLATFORM, then the version 4 table. PLATFORM must
    // precede the table because a corrected platform makes stored values of the old one unusable.
    return Operation("TDorvan4ExtSrcPropsUpgMgr.UpdateExtSourceProps", 10060, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         // Starts false and is set at most once, by the PLATFORM step. The rules
                         // below refer to it and read it when they are called, not when they are
                         // built.
                         bool platformChanged = false;
                         TDorvanExtSrcPropsUpgMgr::DoUpdateExtSourceProps(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Inherited call failed.");
                             return;
                         }
                         // Makes a new property as in the common update: append, move to the last
                         // item, fill in source, name and data. The exception keeps a failed
                         // append from overwriting the property the request stood on.
                         const auto add = [&](const char* name, const std::string& data) {
                             ReturnCodes added = FAILURE;
                             ExtSourcePropRequest.As<IInfoObject>()->AddInfoItems(1, &added);
                             ReturnCodes moved = FAILURE;
                             ExtSourcePropRequest.As<IEnumerator>()->Last(&moved);
                             auto fresh = Current(ExtSourcePropRequest.Get());
                             if (added != SUCCESS || !fresh) throw std::runtime_error("Property not added");
                             fresh->Set_SourceUniqueRef(SourceUniqueRef);
                             fresh->Set_PropertyName(name);
                             fresh->Set_PropertyData(data);
                         };
                         // A replacement is logged with the old value and the new one: the
                         // field the new value came from and the platform state, or the
                         // fixed default. The password row is never replaced, so no secret
                         // reaches the log.
                         const auto replace = [&](IExtSourceProp* item, const char* name, const char* field,
                                                  const std::string& old, const std::string& data) {
                             // The caller read old before this, so the log can still show the text
                             // that is overwritten here.
                             item->Set_PropertyData(data);
                             const std::string pieces =
                                 field ? std::string(", ") + field + ": " + data + ", DirectoryPlatform: " +
                                             DirectoryPlatform + ", PlatformChanged: " + B(platformChanged)
                                       : ", Default: " + data;
                             Log(LogLevels::CriticalLog, step, fn,
                                 std::string("Updating ") + name + " with default. " + name + ": " + old + pieces);
                         };
                         const auto oneOf = [](const std::string& v, std::initializer_list<const char*> allowed) {
                             for (const char* a : allowed)
                                 if (v == a) return true;
                             return false;
                         };
                         struct Row {
                             int32_t Step;
                             const char* Name;
                             const char* Field;  // the field a new value comes from; none: a fixed default
                             std::function<std::string()> Added;
                             // Answers the new value, or nothing to keep the stored one.
                             std::function<std::optional<std::string>(const std::string&)> Present;
                         };
                         // An answer without a value leaves the property and the log untouched;
                         // only a missing property is then added, with the row's Added text.
                         const auto keep = [](const std::string&) { return std::optional<std::string>(); };
                         // Rule for a value that depends on the platform: a stored text survives
                         // only if it is not empty and the platform was valid. With PLATFORM
                         // stored as "XX" and "DCD" current, an OBJECT_CLASS of "contact" is reset
                         // to "inetOrgPerson".
                         const auto platformBound = [&](const std::string* field) {
                             // field is captured by copy because it is a parameter and ends with
                             // the outer call. platformChanged is captured by reference, as it may
                             // still change before the rule runs.
                             return [&, field](const std::string& old) {
                                 return old.empty() || platformChanged ? std::optional<std::string>(*field)
                                                                        : std::optional<std::string>();
                             };
                         };
                         // Rule for a value that must be in a fixed list; anything else is
                         // replaced by the fallback. A list of one text, such as "2" for
                         // SEARCH_SCOPE, forces that value but logs only when the stored one
                         // differed.
                         const auto choice = [](std::initializer_list<const char*> list, std::string fallback) {
                             // Copied: the list's array does not outlive the rows' initialisation.
                             std::vector<std::string> allowed(list.begin(), list.end());
                             // Both are copied into the rule, since it is called from the table
                             // long after choice has returned.
                             return [allowed, fallback](const std::string& old) {
                                 return std::find(allowed.begin(), allowed.end(), old) != allowed.end()
                                            ? std::optional<std::string>()
                                            : std::optional<std::string>(fallback);
                             };
                         };
                         // Each row pairs the value for a missing property with the rule for a
                         // present one. The PASSTHROUGH_PASSWORD row must stay on keep, because a
                         // replacement would write the old text to the log.
                         const std::vector<Row> rows = {
                             {300, "BASE_DN", "BaseDN", [&] { return BaseDN; }, platformBound(&BaseDN)},
                             {400, "MONITOR_NOTIFICATIONS", nullptr, [] { return std::string("NO"); },
                              choice({"YES", "NO"}, "NO")},
                             {500, "OBJECT_CLASS", "ObjectClass", [&] { return ObjectClass; },
                              platformBound(&ObjectClass)},
                             {600, "PROTOCOL_VERSION", nullptr, [] { return std::string("3"); },
                              choice({"1", "2", "3"}, "3")},
                             {700, "REFERRAL_CHASING", nullptr, [] { return std::string("NO"); },
                              choice({"YES", "NO"}, "NO")},
                             {800, "SEARCH_SCOPE", nullptr, [] { return std::string("2"); }, choice({"2"}, "2")},
                             {900, "PASSTHROUGH_USER_DN", nullptr, [] { return std::string(kDcdBindDN); },
                              [](const std::string& old) {
                                  // Only an empty name is filled in. A stored one stays even when
                                  // the platform was corrected, as this row does not look at
                                  // platformChanged.
                                  return old.empty() ? std::optional<std::string>(kDcdBindDN)
                                                     : std::optional<std::string>();
                              }},
                             {1000, "PASSTHROUGH_PASSWORD", nullptr, [] { return std::string(); }, keep},
                             {1100, "PASSTHROUGH_HOST_PORT", "PassthroughHostPort", [&] { return PassthroughHostPort; },
                              platformBound(&PassthroughHostPort)},
                             {1200, "PASSTHROUGH_HOST_NAME", nullptr, [] { return std::string(); }, keep},
                             {1300, "PASSTHROUGH_SSL", "PassthroughSSL", [&] { return PassthroughSSL; },
                              choice({"YES", "NO"}, PassthroughSSL)},
                             {1400, "PASSTHROUGH_SEARCH_TIMEOUT", nullptr, [] { return std::string("0"); },
                              choice({"0"}, "0")},
                         };
                         // The platform first: it decides whether the platform-bound values are reset.
                         step = 200;
                         // A valid stored platform is already in DirectoryPlatform from the load,
                         // so nothing is written then and platformChanged stays false.
                         if (auto platform = FindProperty("PLATFORM")) {
                             const std::string old = Text(platform.Get(), &IExtSourceProp::Get_PropertyData);
                             if (!oneOf(old, {"DCD", "AD", "IP"})) {
                                 platformChanged = true;
                                 platform->Set_PropertyData(DirectoryPlatform);
                                 Log(LogLevels::CriticalLog, step, fn,
                                     "Invalid platform property. Updating with default. PLATFORM: " + old +
                                         ", DirectoryPlatform: " + DirectoryPlatform + ", PlatformChanged: 1");
                             }
                         } else {
                             // A missing PLATFORM counts as a change: the other stored values
                             // cannot be tied to a known platform, so base DN, object class and
                             // port are reset to those of DirectoryPlatform.
                             platformChanged = true;
                             add("PLATFORM", DirectoryPlatform);
                             Log(LogLevels::CriticalLog, step, fn,
                                 "No platform property. Adding new. DirectoryPlatform: " + DirectoryPlatform +
                                     ", PlatformChanged: 1");
                         }
                         for (const Row& row : rows) {
                             step = row.Step;
                             auto item = FindProperty(row.Name);
                             if (!item) {
                                 // Added is a function, so the row takes the field as it stands
                                 // now.
                                 add(row.Name, row.Added());
                                 continue;
                             }
                             const std::string old = Text(item.Get(), &IExtSourceProp::Get_PropertyData);
                             // No value and an empty value differ. For "AD" with BASE_DN stored
                             // empty the rule answers an empty text, which is written and logged;
                             // for a stored text with an unchanged platform it answers nothing and
                             // the row is left alone.
                             if (const auto value = row.Present(old))
                                 replace(item.Get(), row.Name, row.Field, old, *value);
                         }
                         rc = SUCCESS;
                     });
}

HRESULT TDorvan4ExtSrcPropsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    // Adds the checks for fields that only this version uses. The first one that fails ends the
    // method, so a single problem is reported per call.
    return Operation("TDorvan4ExtSrcPropsUpgMgr.ValidateUpgrade", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcPropsUpgMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         // Set in advance so that each Fail below reports the same code. Every
                         // early return leaves it in place, and only the last line restores
                         // SUCCESS.
                         rc = INITIALIZATION_ERROR;
                         // Before a load these two may still be replaced from the stored
                         // properties, so their values are tested only outside loading. The checks
                         // further down apply in both cases.
                         if (!IsLoading) {
                             step = 150;
                             if (DirectoryPlatform != "DCD" && DirectoryPlatform != "AD" && DirectoryPlatform != "IP") {
                                 Fail(nullptr, rc, step, fn,
                                      "DirectoryPlatform not correct. DirectoryPlatform: " + DirectoryPlatform);
                                 return;
                             }
                             step = 200;
                             if (PassthroughSSL != "YES" && PassthroughSSL != "NO") {
                                 Fail(nullptr, rc, step, fn, "PassthroughSSL not correct. PassthroughSSL: " + PassthroughSSL);
                                 return;
                             }
                         }
                         step = 250;
                         if (ObjectClass.empty()) {
                             Fail(nullptr, rc, step, fn, "ObjectClass not assigned. ObjectClass: ");
                             return;
                         }
                         step = 300;
                         if (PassthroughHostPort.empty()) {
                             Fail(nullptr, rc, step, fn, "PassthroughHostPort not assigned. PassthroughHostPort: ");
                             return;
                         }
                         step = 400;
                         // SetVariableProps does not touch PageSize, so a different value can only
                         // have come through the setter.
                         if (PageSize != "100") {
                             Fail(nullptr, rc, step, fn,
                                  "PageSize not correct. PageSize: " + PageSize + ", Correct PageSize: 100");
                             return;
                         }
                         rc = SUCCESS;
                     });
}

namespace {

// One factory per class, with the plain function signature that the table rows take by address.
template <class T>
TBaseAutoObject* NewPropsMgr()
{
    return new T();
}

// Builds a row from the bare name: the class is T plus the name and the class id is CLSID_ plus
// the name, so both must exist under exactly these spellings. Apart from Itf, the rows offer the
// same list of interfaces.
#define IZ_PROPS_ROW(Name, Itf)                                                                               \
    {#Name,                                                                                                   \
     CLSID_##Name,                                                                                            \
     "",                                                                                                      \
     {Itf::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,                              \
      IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},                                       \
     &NewPropsMgr<T##Name>}

// The three Dorvan rows share one interface, so it is the class id that selects the version's
// defaults, rules and checks. A further version needs its own class, class id and row here.
const TCoclassRows extSrcPropsUpgMgrRows({IZ_PROPS_ROW(ExtSrcPropsUpgMgr, IExtSrcPropsUpgMgr),
                         IZ_PROPS_ROW(DorvanExtSrcPropsUpgMgr, IDorvanExtSrcPropsUpgMgr),
                         IZ_PROPS_ROW(Dorvan4ExtSrcPropsUpgMgr, IDorvanExtSrcPropsUpgMgr),
                         IZ_PROPS_ROW(Dorvan5And6ExtSrcPropsUpgMgr, IDorvanExtSrcPropsUpgMgr)});

}  // namespace

}  // namespace admin

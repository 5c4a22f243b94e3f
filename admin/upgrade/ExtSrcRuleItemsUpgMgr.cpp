/*
 * Loads the rule items of one external source, rewrites their operator, property name and
 * wildcards for the target PBX version, and saves them back with one amend request. Loading copies
 * the source's rows into ExtSourceRuleItemRequest, which the update then edits in place and the
 * save sends, so the order is initialise, load, update, save. The shared core does the loading and
 * saving; the version classes supply the fixed texts, the checks on them and the direction of the
 * wildcard conversion. SourceUniqueRef has to be set before loading, and for version 4
 * DirectoryPlatform as well, because loading derives the property name from it.
 */
#include "admin/upgrade/ExtSrcRuleItemsUpgMgr.h"

#include "admin/framework/ExceptionLog.h"
#include "admin/items/AgentItems.h"
#include "admin/items/RecordRequests.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

namespace admin {

namespace {

// Reads one text field through a pointer to its getter, so the copy and compare code needs no
// local variable per field. The getter's HRESULT is dropped, and a null item reads as empty text.
std::string Text(IExtSourceRuleItem* item, HRESULT (IExtSourceRuleItem::*get)(BSTR*))
{
    BSTR value;
    if (item) (item->*get)(&value);
    return value;
}

// Returns the item the request's cursor stands on, so callers must place the cursor first, with
// Last after adding or with Next while walking. The result is null when there is no current item
// or it is not a rule item, and callers test for that.
com::ComPtr<IExtSourceRuleItem> CurrentRuleItem(IExtSourceRuleItemRequest* request)
{
    com::ComPtr<IDataItem> item;
    com::ComPtr<IExtSourceRuleItemRequest>(request).As<IInfoObject>()->Get_InfoItem(item.Put());
    return item.As<IExtSourceRuleItem>();
}

// Used for log and failure texts. The count starts at 0, so a getter that writes nothing gives 0
// rather than an undefined number.
int32_t CountOf(IExtSourceRuleItemRequest* request)
{
    int32_t count = 0;
    com::ComPtr<IExtSourceRuleItemRequest>(request).As<ICollection>()->Get_Count(&count);
    return count;
}

}  // namespace

// ---- TExtSrcRuleItemsUpgMgr

void TExtSrcRuleItemsCore::Initialize()
{
    // The base is initialised first, then this level's own state is emptied. Exceptions are
    // recorded here and go no further, since the method has no return code to carry them.
    try {
        TUpgradeMgr::Initialize();
        SourceUniqueRef.clear();
        ExtSourceRuleItemRequest.Reset();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

// Fills ExtSourceRuleItemRequest, which Initialize left empty. Validation and loading both report
// an initialization failure if the request is still missing when they run.
HRESULT TExtSrcRuleItemsCore::InitializeObject(ReturnCodes* RetVal)
{
    return InitializeWithRequest<CoExtSourceRuleItemRequest>(
        "TExtSrcRuleItemsUpgMgr.InitializeObject", 10060, RetVal, ExtSourceRuleItemRequest);
}

HRESULT TExtSrcRuleItemsCore::FinalizeObject(ReturnCodes* RetVal)
{
    // The request is released before the base finalises, so this object no longer holds the loaded
    // items while the base shuts down.
    ExtSourceRuleItemRequest.Reset();
    return TUpgradeMgr::FinalizeObject(RetVal);
}

// Checks in order: the base's own conditions, the request, then the source key. The step number
// moves on before each check so that a failure message tells which one stopped the operation.
HRESULT TExtSrcRuleItemsCore::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TExtSrcRuleItemsUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         if (InitializationFailed(!ExtSourceRuleItemRequest, rc, step, fn,
                                                  "ExtSourceRuleItemRequest not assigned. ExtSourceRuleItemRequest: 0"))
                             return;
                         step = 200;
                         // The returned flag can be ignored because this is the last check; the
                         // outcome travels in rc, which the helper receives by reference.
                         InitializationFailed(SourceUniqueRef.empty(), rc, step, fn,
                                              "SourceUniqueRef not assigned. SourceUniqueRef: ");
                     });
}

// Runs the base load, then fetches the source's rules. A source without rules is a normal case: it
// ends in SUCCESS with SkipUpgradeAction set, while other load failures are passed on to the
// caller.
HRESULT TExtSrcRuleItemsCore::LoadUpgradeData(ReturnCodes* RetVal)
{
    return Operation("TExtSrcRuleItemsUpgMgr.LoadUpgradeData", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TUpgradeMgr::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         DoLoadExtSrcRuleItems(&rc);
                         // This test has to come before the general failure test below, which
                         // would otherwise report a source without rules as a failed load.
                         // LastError is reset together with rc, so the empty result leaves no
                         // error behind.
                         if (rc == NO_RECORDS_FOUND) {
                             SkipUpgradeAction = true;
                             Log(LogLevels::CriticalLog, step, fn,
                                 "No rule items found. Skip rule items upgrade. Result: 19, SkipUpgradeAction: 1");
                             rc = SUCCESS;
                             LastError = 0;
                             return;
                         }
                         step = 200;
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to load external source rule Items.");
                     });
}

// Fetches rule item rows through a separate request, picks out those of SourceUniqueRef and copies
// them into ExtSourceRuleItemRequest. Returns NO_RECORDS_FOUND when no row matches, which
// LoadUpgradeData turns into a skipped upgrade.
HRESULT TExtSrcRuleItemsCore::DoLoadExtSrcRuleItems(ReturnCodes* RetVal)
{
    return Operation("TExtSrcRuleItemsUpgMgr.LoadExtSrcRuleItems", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (InitializationFailed(!RequestExecutor, rc, step, fn,
                                                  "RequestExecutor not assigned. RequestExecutor: 0"))
                             return;
                         step = 150;
                         if (InitializationFailed(!ExtSourceRuleItemRequest, rc, step, fn,
                                                  "ExtSourceRuleItemRequest not assigned. ExtSourceRuleItemRequest: 0"))
                             return;
                         step = 200;
                         // Takes the results of Clear and of the cursor moves, keeping them apart
                         // from rc so that they can't overwrite the code the operation returns.
                         ReturnCodes done = FAILURE;
                         // Emptying the request first makes the load repeatable: without it a
                         // second load would append the same rules again, and the amend would
                         // carry them twice.
                         ExtSourceRuleItemRequest.As<ICollection>()->Clear(&done);
                         step = 250;
                         com::ComPtr<IRequest> request;
                         NewConfigurationFetch(ICDConfigurationType::ExtSourceRuleItemConfiguration, 1000, request);
                         step = 400;
                         RequestExecutor->ExecuteRequest(request.Get(), &rc);
                         if (rc != SUCCESS) {
                             Fail(request.Get(), rc, step, fn, "Failed to load config. SourceUniqueRef: " + SourceUniqueRef);
                             return;
                         }
                         // The source's rows among the fetched ones, with their positions
                         // in the fetch: the key is compared exactly, letter case included.
                         step = 450;
                         // Matches are gathered before copying starts, so the item count and start
                         // index are already known for the failure messages of the copy loop.
                         std::vector<std::pair<int32_t, com::ComPtr<IExtSourceRuleItem>>> found;
                         int32_t position = 0;
                         ForEachResponseRow(request.Get(), [&](IUnknown* row) {
                             auto rule = com::ComPtr<IUnknown>(row).As<IExtSourceRuleItem>();
                             if (rule && Text(rule.Get(), &IExtSourceRuleItem::Get_SourceUniqueRef) == SourceUniqueRef)
                                 found.emplace_back(position, rule);
                             // Counts rows of other sources and rows that aren't rule items too,
                             // so the position refers to the whole fetch. With rows of sources A,
                             // B, B and B wanted, found holds positions 1 and 2, giving StartIndex
                             // 1 and ItemCount 2.
                             ++position;
                             // Returning true keeps the walk going after a match, because a
                             // source's rows need not lie next to each other.
                             return true;
                         });
                         const int32_t itemCount = static_cast<int32_t>(found.size());
                         // The -1 stands for no match and keeps front() from being called on an
                         // empty vector, which would be undefined behaviour.
                         const int32_t startIndex = found.empty() ? -1 : found.front().first;
                         if (itemCount < 1) {
                             rc = NO_RECORDS_FOUND;
                             Fail(nullptr, rc, step, fn,
                                  "No rule items found. ItemCount: " + std::to_string(itemCount) + ", StartIndex: " +
                                      std::to_string(startIndex) + ", SourceUniqueRef: " + SourceUniqueRef);
                             return;
                         }
                         step = 500;
                         // The name counter holds the row's position in the fetch, not a running
                         // number of copied items; the failure text below reports it as such.
                         for (const auto& [counter, rule] : found) {
                             step = 600;
                             // Adding, moving to the last item and reading the current one belong
                             // together in this order: the new item is reached only through the
                             // cursor, and without Last the fields could be written over an item
                             // copied earlier.
                             ExtSourceRuleItemRequest.As<IInfoObject>()->AddInfoItems(1, &rc);
                             ExtSourceRuleItemRequest.As<IEnumerator>()->Last(&done);
                             auto copy = CurrentRuleItem(ExtSourceRuleItemRequest.Get());
                             if (rc != SUCCESS || !copy) {
                                 // Covers the case where adding reported SUCCESS but no rule item
                                 // could be obtained; without this the method would return early
                                 // with a success code and a partly filled request.
                                 if (rc == SUCCESS) rc = FAILURE;
                                 Fail(ExtSourceRuleItemRequest.Get(), rc, step, fn,
                                      "Failed to add rule item. ItemCount: " + std::to_string(itemCount) +
                                          ", StartIndex: " + std::to_string(startIndex) + ", Counter: " +
                                          std::to_string(counter) + ", Items added: " +
                                          std::to_string(CountOf(ExtSourceRuleItemRequest.Get())) +
                                          ", SourceUniqueRef: " + SourceUniqueRef);
                                 return;
                             }
                             // Starts at 0 so that the copy gets a defined sequence number even if
                             // the getter writes nothing.
                             int32_t seq = 0;
                             rule->Get_RuleSeq(&seq);
                             // The fields are copied one by one into the new item, so later edits
                             // change the request's own items and leave the fetched rows alone.
                             // The manager's key can be used here because the row was matched on
                             // exactly that text.
                             copy->Set_SourceUniqueRef(SourceUniqueRef);
                             copy->Set_SourceRuleUniqueRef(
                                 Text(rule.Get(), &IExtSourceRuleItem::Get_SourceRuleUniqueRef));
                             copy->Set_RuleSeq(seq);
                             copy->Set_PropertyName(Text(rule.Get(), &IExtSourceRuleItem::Get_PropertyName));
                             copy->Set_PropertyValue(Text(rule.Get(), &IExtSourceRuleItem::Get_PropertyValue));
                             copy->Set_RuleOperator(Text(rule.Get(), &IExtSourceRuleItem::Get_RuleOperator));
                         }
                         rc = SUCCESS;
                         Log(LogLevels::NormalLog, step, fn,
                             "Loaded. ItemCount: " + std::to_string(itemCount) + ", StartIndex: " +
                                 std::to_string(startIndex) + ", Items added: " +
                                 std::to_string(CountOf(ExtSourceRuleItemRequest.Get())) +
                                 ", Result: 0, SourceUniqueRef: " + SourceUniqueRef);
                     });
}

// Sends the collection itself as the amend: the object filled by the load and edited by the update
// is also the request that gets executed. Its type and subtype must therefore be set before
// execution. A missing request or executor is raised as an exception here, unlike in the load,
// which reports it through InitializationFailed.
HRESULT TExtSrcRuleItemsCore::DoSaveExtSrcRuleItems(ReturnCodes* RetVal)
{
    return Operation("TExtSrcRuleItemsUpgMgr.SaveExtSrcRuleItems", 10060, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourceRuleItemRequest) throw std::runtime_error("No rule item request");
                         if (!RequestExecutor) throw std::runtime_error("No request executor");
                         auto request = ExtSourceRuleItemRequest.As<IRequest>();
                         request->Set_RequestType(RequestTypes::DBConfigRequest);
                         request->Set_RequestSubType(RequestSubTypes::AmendExtSourceRuleItemRequest);
                         step = 150;
                         rc = ExecuteChecked(request.Get());
                         if (rc != SUCCESS)
                             Fail(request.Get(), rc, step, fn,
                                  "Failed. Count: " + std::to_string(CountOf(ExtSourceRuleItemRequest.Get())));
                     });
}

// ---- TDorvanExtSrcRuleItemsUpgMgr

void TDorvanExtSrcRuleItemsUpgMgr::Initialize()
{
    // The base empties the source key and the request, then the three texts are cleared. Version
    // classes call this first and set their values afterwards; the other way round their values
    // would be wiped.
    try {
        TExtSrcRuleItemsCore::Initialize();
        RuleOperator.clear();
        PropertyName.clear();
        DirectoryPlatform.clear();
    } catch (...) {
        RecordException(kErrInitialize, 101, Fn("Initialize"));
    }
}

// Generates a getter and setter for a text member of the same name. The getter writes nothing for
// a null pointer and still returns S_OK. The setter takes any text without checking it; wrong
// values come to light in ValidateUpgrade.
#define IZ_RULE_TEXT(Name)                                                 \
    HRESULT TDorvanExtSrcRuleItemsUpgMgr::Get_##Name(BSTR* Value)          \
    {                                                                      \
        if (Value) *Value = Name;                                          \
        return com::S_OK;                                                  \
    }                                                                      \
    HRESULT TDorvanExtSrcRuleItemsUpgMgr::Set_##Name(const BSTR& Value)    \
    {                                                                      \
        Name = Value;                                                      \
        return com::S_OK;                                                  \
    }
IZ_RULE_TEXT(RuleOperator)
IZ_RULE_TEXT(PropertyName)
IZ_RULE_TEXT(DirectoryPlatform)
#undef IZ_RULE_TEXT

HRESULT TDorvanExtSrcRuleItemsUpgMgr::LoadUpgradeData(ReturnCodes* RetVal)
{
    // SetVariableProps runs after the base load, also when no rules were found, because the base
    // has turned that case into SUCCESS. A DirectoryPlatform set after this point doesn't change
    // PropertyName until SetVariableProps is called again.
    return Operation("TDorvanExtSrcRuleItemsUpgMgr.LoadUpgradeData", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TExtSrcRuleItemsCore::LoadUpgradeData(&rc);
                         if (rc != SUCCESS) return;
                         step = 150;
                         SetVariableProps(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to set variable props.");
                     });
}

HRESULT TDorvanExtSrcRuleItemsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcRuleItemsUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TExtSrcRuleItemsCore::ValidateUpgrade(&rc);
                         // While IsLoading is set, the operator and property name may still be
                         // empty and the method ends with SUCCESS. The version classes carry on
                         // with their own checks after that, which their defaults from Initialize
                         // satisfy.
                         if (rc != SUCCESS || IsLoading) return;
                         step = 150;
                         if (InitializationFailed(RuleOperator.empty(), rc, step, fn,
                                                  "Rule Operator Not available. RuleOperator: "))
                             return;
                         Log(LogLevels::NormalLog, step, fn,
                             "Validate Rule Operator Succeeded. RuleOperator: " + RuleOperator + ", Result: " +
                                 std::to_string(rc));
                         step = 200;
                         if (InitializationFailed(PropertyName.empty(), rc, step, fn,
                                                  "Property Name Not available. PropertyName: "))
                             return;
                         Log(LogLevels::NormalLog, step, fn,
                             "Validate Property Name Succeeded. PropertyName: " + PropertyName + ", Result: " +
                                 std::to_string(rc));
                     });
}

// Updates the items in memory, then saves them. Saving is reached only when the whole update
// succeeded, so a failure halfway through the items sends no amend, though the items already
// walked keep their new values in the request.
HRESULT TDorvanExtSrcRuleItemsUpgMgr::UpgradeActions(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcRuleItemsUpgMgr.UpgradeActions", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TExtSrcRuleItemsCore::UpgradeActions(&rc);
                         if (rc != SUCCESS) return;
                         step = 200;
                         UpdateExtSrcRuleItems(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed to update external source rule items.");
                             return;
                         }
                         step = 250;
                         DoSaveExtSrcRuleItems(&rc);
                         if (rc != SUCCESS) Fail(nullptr, rc, step, fn, "Failed to save external eource rule items.");
                     });
}

// Walks the loaded items and gives them all the same operator and property name, whatever was
// stored; only the value is converted from its old content. The value step goes through
// SetRuleItemPropertyValue, which the version classes override.
HRESULT TDorvanExtSrcRuleItemsUpgMgr::UpdateExtSrcRuleItems(ReturnCodes* RetVal)
{
    return Operation("TDorvanExtSrcRuleItemsUpgMgr.UpdateExtSrcRuleItems", 10060, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         if (!ExtSourceRuleItemRequest) throw std::runtime_error("No rule item request");
                         step = 150;
                         auto walk = ExtSourceRuleItemRequest.As<IEnumerator>();
                         // Holds the cursor's result separately, since running off the end is how
                         // the loop finishes and must not count as a failure of the update.
                         ReturnCodes moved = FAILURE;
                         // Loading leaves the cursor on the last item added, so it has to be put
                         // back before the first one; otherwise Next would find nothing left and
                         // the items would stay unchanged.
                         walk->Reset(&moved);
                         for (;;) {
                             step = 200;
                             walk->Next(&moved);
                             if (moved != SUCCESS) break;
                             auto item = CurrentRuleItem(ExtSourceRuleItemRequest.Get());
                             if (!item) break;
                             step = 250;
                             item->Set_RuleOperator(RuleOperator);
                             item->Set_PropertyName(PropertyName);
                             step = 300;
                             SetRuleItemPropertyValue(item.Get(), &rc);
                             if (rc != SUCCESS) {
                                 Fail(nullptr, rc, step, fn, "SetRuleItemPropertyValue Function failed.");
                                 return;
                             }
                         }
                         // Reached when the walk ends, including when the request holds no items,
                         // which counts as success.
                         rc = SUCCESS;
                     });
}

// The version-neutral answer: SUCCESS for an empty value, which needs no conversion, and FAILURE
// for any other, since this level knows no conversion. ConvertWildcards uses it as its test for
// empty, so the two results must keep this meaning.
HRESULT TDorvanExtSrcRuleItemsUpgMgr::SetRuleItemPropertyValue(IExtSourceRuleItem* ExtSrcRuleItem, ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = Text(ExtSrcRuleItem, &IExtSourceRuleItem::Get_PropertyValue).empty() ? SUCCESS : FAILURE;
    return com::S_OK;
}

// Replaces one wildcard character with the other throughout the item's value. Once converted, a
// value holds no more of the old character, so a second run leaves it as it is.
HRESULT TDorvanExtSrcRuleItemsUpgMgr::ConvertWildcards(IExtSourceRuleItem* item, char from, char to, const char* fn,
                                                       ReturnCodes* RetVal)
{
    return Operation(fn, 10010, RetVal, [&](ReturnCodes& rc, int32_t& step, const std::string&) {
        // The qualified call picks this class's version on purpose. An unqualified one would reach
        // the override in the version class, which calls ConvertWildcards again and would recurse
        // without end. FAILURE here only means that there is text to convert.
        TDorvanExtSrcRuleItemsUpgMgr::SetRuleItemPropertyValue(item, &rc);
        if (rc == SUCCESS) return;
        step = 150;
        std::string value = Text(item, &IExtSourceRuleItem::Get_PropertyValue);
        // Changes each occurrence, wherever it stands, and keeps the length: from '%' to '*',
        // "12%" becomes "12*" and "1%2%" becomes "1*2*".
        std::replace(value.begin(), value.end(), from, to);
        item->Set_PropertyValue(value);
        rc = SUCCESS;
    });
}

// At this level no property depends on other settings, so it just succeeds. Versions 5 and 6 keep
// this behaviour and with it the property name set in Initialize.
HRESULT TDorvanExtSrcRuleItemsUpgMgr::SetVariableProps(ReturnCodes* RetVal)
{
    if (RetVal) *RetVal = SUCCESS;
    return com::S_OK;
}

// ---- version 4

void TDorvan4ExtSrcRuleItemsUpgMgr::Initialize()
{
    TDorvanExtSrcRuleItemsUpgMgr::Initialize();
    // These defaults follow the base call, which clears the same members. "departmentNumber" and
    // "DCD" belong together as SetVariableProps pairs them, so the object is consistent even
    // before that method runs.
    RuleOperator = "=";
    PropertyName = "departmentNumber";
    DirectoryPlatform = "DCD";
}

HRESULT TDorvan4ExtSrcRuleItemsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvan4ExtSrcRuleItemsUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcRuleItemsUpgMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         // The failure code is set in advance, so each early return below reports
                         // it; only passing all checks changes it back to SUCCESS at the end.
                         rc = INITIALIZATION_ERROR;
                         step = 150;
                         if (RuleOperator != "=") {
                             Fail(nullptr, rc, step, fn, "RuleOperator not correct. RuleOperator: " + RuleOperator);
                             return;
                         }
                         step = 200;
                         // Both names are accepted because the platform decides between them. Each
                         // value is checked on its own here; the pairing of name and platform is
                         // made in SetVariableProps.
                         if (PropertyName != "departmentNumber" && PropertyName != "department") {
                             Fail(nullptr, rc, step, fn, "PropertyName not correct. PropertyName: " + PropertyName);
                             return;
                         }
                         step = 250;
                         if (DirectoryPlatform != "DCD" && DirectoryPlatform != "AD" && DirectoryPlatform != "IP") {
                             Fail(nullptr, rc, step, fn,
                                  "DirectoryPlatform not correct. DirectoryPlatform: " + DirectoryPlatform);
                             return;
                         }
                         rc = SUCCESS;
                     });
}

// An LDAP filter uses '*' as its wildcard where SQL's LIKE uses '%'. The conversion therefore has
// to go along with the change of operator to "=".
HRESULT TDorvan4ExtSrcRuleItemsUpgMgr::SetRuleItemPropertyValue(IExtSourceRuleItem* ExtSrcRuleItem, ReturnCodes* RetVal)
{
    return ConvertWildcards(ExtSrcRuleItem, '%', '*', "TDorvan4ExtSrcRuleItemsUpgMgr.SetRuleItemPropertyValue", RetVal);
}

// Derives PropertyName from DirectoryPlatform, overwriting a name set earlier: "DCD" and "IP" give
// "departmentNumber", "AD" gives "department".
HRESULT TDorvan4ExtSrcRuleItemsUpgMgr::SetVariableProps(ReturnCodes* RetVal)
{
    return Operation("TDorvan4ExtSrcRuleItemsUpgMgr.SetVariableProps", 10400, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcRuleItemsUpgMgr::SetVariableProps(&rc);
                         if (rc != SUCCESS) {
                             Fail(nullptr, rc, step, fn, "Failed.");
                             return;
                         }
                         step = 150;
                         // The comparison is exact, so "ad" counts as unsupported. In that case
                         // the property name stays as it was, a critical log entry is written and
                         // the result is still SUCCESS; the platform is then turned down by
                         // ValidateUpgrade.
                         if (DirectoryPlatform == "DCD" || DirectoryPlatform == "IP")
                             PropertyName = "departmentNumber";
                         else if (DirectoryPlatform == "AD")
                             PropertyName = "department";
                         else
                             Log(LogLevels::CriticalLog, step, fn,
                                 "Unsupported platform value. DirectoryPlatform: " + DirectoryPlatform + ", Result: 0");
                         Log(LogLevels::NormalLog, step, fn,
                             "Variable props set. DirectoryPlatform: " + DirectoryPlatform + ", PropertyName: " +
                                 PropertyName + ", Result: 0");
                         rc = SUCCESS;
                     });
}

// ---- versions 5 and 6

void TDorvan5And6ExtSrcRuleItemsUpgMgr::Initialize()
{
    // The base call comes first because it clears the texts set below. DirectoryPlatform stays
    // empty, as these versions neither use nor check it.
    TDorvanExtSrcRuleItemsUpgMgr::Initialize();
    RuleOperator = "like";
    PropertyName = "enduser.department";
}

HRESULT TDorvan5And6ExtSrcRuleItemsUpgMgr::ValidateUpgrade(ReturnCodes* RetVal)
{
    return Operation("TDorvan5And6ExtSrcRuleItemsUpgMgr.ValidateUpgrade", 10100, RetVal,
                     [&](ReturnCodes& rc, int32_t& step, const std::string& fn) {
                         TDorvanExtSrcRuleItemsUpgMgr::ValidateUpgrade(&rc);
                         if (rc != SUCCESS) return;
                         // Set ahead of the checks so that an early return carries the error. Both
                         // texts have a single accepted value here, so a caller that sets another
                         // one through the setters makes validation fail.
                         rc = INITIALIZATION_ERROR;
                         step = 150;
                         if (RuleOperator != "like") {
                             Fail(nullptr, rc, step, fn, "RuleOperator not correct. RuleOperator: " + RuleOperator);
                             return;
                         }
                         step = 200;
                         if (PropertyName != "enduser.department") {
                             Fail(nullptr, rc, step, fn, "PropertyName not correct. PropertyName: " + PropertyName);
                             return;
                         }
                         rc = SUCCESS;
                     });
}

// The reverse of version 4: the "like" operator expects '%', so "12*" becomes "12%". Empty values
// are left untouched.
HRESULT TDorvan5And6ExtSrcRuleItemsUpgMgr::SetRuleItemPropertyValue(IExtSourceRuleItem* ExtSrcRuleItem,
                                                                    ReturnCodes* RetVal)
{
    return ConvertWildcards(ExtSrcRuleItem, '*', '%', "TDorvan5And6ExtSrcRuleItemsUpgMgr.SetRuleItemPropertyValue",
                            RetVal);
}

namespace {

// Gives the table below one plain function per class, with a common signature, through which an
// object can be made without knowing its type. The caller receives a raw pointer to a new object.
template <class T>
TBaseAutoObject* NewRuleItemsMgr()
{
    return new T();
}

// Builds one table row from a single name, which must exist in two further forms:
// ExtSrcRuleItemsUpgMgr also needs CLSID_ExtSrcRuleItemsUpgMgr and the class
// TExtSrcRuleItemsUpgMgr. The interface list starts with the class's own interface, followed by
// those shared by all rows.
#define IZ_RULES_ROW(Name, Itf)                                                                               \
    {#Name,                                                                                                   \
     CLSID_##Name,                                                                                            \
     "",                                                                                                      \
     {Itf::IID_, IBaseAutoObject::IID_, IAPIError::IID_, IUpgradeMgrEvent::IID_,                              \
      IUpgradeMgrEventProcessor::IID_, IUpgMgrsCollEvtProcessor::IID_},                                       \
     &NewRuleItemsMgr<T##Name>}

// A namespace-scope object, so the rows are set up by its constructor and nothing else in the file
// refers to it. The three Dorvan rows name the same interface, so it is the CLSID that selects the
// version's behaviour. A new version needs its own row here.
const TCoclassRows extSrcRuleItemsUpgMgrRows({IZ_RULES_ROW(ExtSrcRuleItemsUpgMgr, IExtSrcRuleItemsUpgMgr),
                         IZ_RULES_ROW(DorvanExtSrcRuleItemsUpgMgr, IDorvanExtSrcRuleItemsUpgMgr),
                         IZ_RULES_ROW(Dorvan4ExtSrcRuleItemsUpgMgr, IDorvanExtSrcRuleItemsUpgMgr),
                         IZ_RULES_ROW(Dorvan5And6ExtSrcRuleItemsUpgMgr, IDorvanExtSrcRuleItemsUpgMgr)});

}  // namespace

}  // namespace admin

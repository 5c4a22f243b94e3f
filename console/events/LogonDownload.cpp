/*
 * Runs the configuration download after logon as a chain of requests whose answers start the next
 * ones. The link's events arrive as ConfigurationStart, Configuration per record and
 * ConfigurationEnd, and CodeOf maps their invoke id back to a kind. Records gather in a block per
 * kind; the end of a block hands its list to the events thread, then asks for the next block or
 * calls Completed, which starts the kinds that depend on this one. RequestEnvironment comes first,
 * and the Flags hold back a kind that needs two others until both are in. Re-requests of single
 * records share the blocks but never page or call Completed.
 */
#include "console/events/LogonDownload.h"

#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/TConsoleLog.h"

#include <algorithm>
#include <stdexcept>

namespace console {

std::string GetConfigRequestName(int32_t code)
{
    // Built once, on the first call. Send uses these names in its log lines, so a new request code
    // needs an entry here as well as in Kinds and MatchOrder.
    static const TCodeNames names = {
        {ICDCTR_QUEUE, "ICDCTR_QUEUE"},
        {ICDCTR_FILTERITEM, "ICDCTR_FILTERITEM"},
        {ICDCTR_HUNTDEVICE, "ICDCTR_HUNTDEVICE"},
        {ICDCTR_CONTACTDETAILS, "ICDCTR_CONTACTDETAILS"},
        {ICDCTR_CONTACTNUMBERS, "ICDCTR_CONTACTNUMBERS"},
        {ICDCTR_CONTACTINFO, "ICDCTR_CONTACTINFO"},
        {ICDCTR_DIRECTORYGROUP_DETAILS, "ICDCTR_DIRECTORYGROUP_DETAILS"},
        {ICDCTR_DIRECTORYGROUP_NUMBERS, "ICDCTR_DIRECTORYGROUP_NUMBERS"},
        {ICDCTR_DIRECTORYGROUP_ALLOCATIONS, "ICDCTR_DIRECTORYGROUP_ALLOCATIONS"},
        {ICDCTR_CONTACTNUMBERSINT, "ICDCTR_CONTACTNUMBERSINT"},
        {ICDCTR_CONTACTNUMBERSEXT, "ICDCTR_CONTACTNUMBERSEXT"},
        {ICDCTR_ENVIRONMENTPROPERTY, "ICDCTR_ENVIRONMENTPROPERTY"},
        {ICDCTR_CONTACTPROPERTY, "ICDCTR_CONTACTPROPERTY"},
        {ICDCTR_CONTACTITEM, "ICDCTR_CONTACTITEM"},
        {ICDCTR_DIRECTORYREGION, "ICDCTR_DIRECTORYREGION"},
        {ICDCTR_EXTSOURCEDETAILS, "ICDCTR_EXTSOURCEDETAILS"},
        {ICDCTR_EXTSOURCEMAPPING, "ICDCTR_EXTSOURCEMAPPING"},
        {ICDCTR_NOTESKEYWORD, "ICDCTR_NOTESKEYWORD"},
        {ICDCTR_SPEEDDIALS, "ICDCTR_SPEEDDIALS"},
        {ICDCTR_MESSAGEGROUPS, "ICDCTR_MESSAGEGROUPS"},
        {ICDCTR_EXCHMEETINGS, "ICDCTR_EXCHMEETINGS"},
        {ICDCTR_EXCHPROFILE_MEETINGS, "ICDCTR_EXCHPROFILE_MEETINGS"},
        {ICDCTR_EXCHPROFILE_DETAILS, "ICDCTR_EXCHPROFILE_DETAILS"},
        {ICDCTR_PRESENCESTATUS, "ICDCTR_PRESENCESTATUS"},
        {ICDCTR_CONTACTSTATUS, "ICDCTR_CONTACTSTATUS"},
        {ICDCTR_DATABASE_DETAILS, "ICDCTR_DATABASE_DETAILS"},
    };
    return CodeName(names, code);
}

namespace {

// Ties a request code to the job that takes its records and to the text shown when it fails. The
// text is a pointer to member, so it is looked up in the context's Texts at the moment of use and
// the table itself can stay constant.
struct TKindInfo {
    int32_t Code;
    TRuntimeEventType Event;
    std::string TStringConstants::*Message;
};

// The three contact number codes share one job type and one text. Environment and database details
// have no text, so a failed send of them shows no box, and ConfigurationEnd deals with both before
// it reaches the usual hand-over.
const TKindInfo Kinds[] = {
    {ICDCTR_QUEUE, retQOverflowDetails, &TStringConstants::strQUEUE_DETAILS_DOWNLOAD_ERROR},
    {ICDCTR_FILTERITEM, retQFilterItemDetails, &TStringConstants::strQFILTER_ITEMS_DOWNLOAD_ERROR},
    {ICDCTR_HUNTDEVICE, retParkDevices, &TStringConstants::strHUNT_DEVICES_DOWNLOAD_ERROR},
    {ICDCTR_CONTACTDETAILS, retContactDetails, &TStringConstants::strERROR_RETRIEVING_CONTACT_DETAILS},
    {ICDCTR_CONTACTINFO, retContactInfo, &TStringConstants::strERROR_RETRIEVING_CONTACT_INFORMATION},
    {ICDCTR_DIRECTORYGROUP_DETAILS, retDirGroup, &TStringConstants::strMSG_FAILED_DIR_GROUP_SEND},
    {ICDCTR_DIRECTORYGROUP_NUMBERS, retDirGroupNo, &TStringConstants::strERROR_RETRIEVING_DIR_GROUP_NO_DETAILS},
    {ICDCTR_DIRECTORYGROUP_ALLOCATIONS, retDirGroupAlloc,
     &TStringConstants::strERROR_RETRIEVING_DIR_GROUP_ALLOC_DETAILS},
    {ICDCTR_CONTACTNUMBERS, retContactNumbers, &TStringConstants::strERROR_RETRIEVING_NUMBER_DETAILS},
    {ICDCTR_CONTACTNUMBERSINT, retContactNumbers, &TStringConstants::strERROR_RETRIEVING_NUMBER_DETAILS},
    {ICDCTR_CONTACTNUMBERSEXT, retContactNumbers, &TStringConstants::strERROR_RETRIEVING_NUMBER_DETAILS},
    {ICDCTR_CONTACTPROPERTY, retContactPropertyDetails, &TStringConstants::strCONTACT_PROPERTIES_DOWNLOAD_ERROR},
    {ICDCTR_CONTACTITEM, retContactItemDetails, &TStringConstants::strCONTACT_ITEMS_DOWNLOAD_ERROR},
    {ICDCTR_DIRECTORYREGION, retDirRegionDetails, &TStringConstants::strDIR_REGIONS_DOWNLOAD_ERROR},
    {ICDCTR_EXTSOURCEDETAILS, retExtSourceDetails, &TStringConstants::strEXT_SOURCE_DETAILS_DOWNLOAD_ERROR},
    {ICDCTR_EXTSOURCEMAPPING, retExtSourceMapping, &TStringConstants::strEXT_SOURCE_MAPPING_DOWNLOAD_ERROR},
    {ICDCTR_NOTESKEYWORD, retImportantNotes, &TStringConstants::strIMPORTANT_NOTES_DOWNLOAD_ERROR},
    {ICDCTR_SPEEDDIALS, retSpeedDials, &TStringConstants::strSPEED_DIAL_DOWNLOAD_ERROR},
    {ICDCTR_MESSAGEGROUPS, retPageMessageHdrDetails, &TStringConstants::strPAGE_MESSAGES_DOWNLOAD_ERROR},
    {ICDCTR_EXCHMEETINGS, retExchangeMeetings, &TStringConstants::strEXCHANGE_MEETINGS_DOWNLOAD_ERROR},
    {ICDCTR_EXCHPROFILE_MEETINGS, retExchangeProfileMeetings,
     &TStringConstants::strEXCHANGE_PROFILE_MEETINGS_DOWNLOAD_ERROR},
    {ICDCTR_EXCHPROFILE_DETAILS, retExchangeProfiles, &TStringConstants::strEXCHANGE_PROFILES_DOWNLOAD_ERROR},
    {ICDCTR_PRESENCESTATUS, retPresenceStatus, &TStringConstants::strPRESENCE_STATUS_DOWNLOAD_ERROR},
    {ICDCTR_CONTACTSTATUS, retContactStatus, &TStringConstants::strCONTACT_STATUS_DOWNLOAD_ERROR},
    {ICDCTR_ENVIRONMENTPROPERTY, retReserved16, nullptr},
    {ICDCTR_DATABASE_DETAILS, retReserved16, nullptr},
};

// Null for a code that is not in the table. Callers test the result, and where they want a text
// they test Message too, since it can be null for a code that was found.
const TKindInfo* InfoOf(int32_t code)
{
    for (const auto& k : Kinds)
        if (k.Code == code) return &k;
    return nullptr;
}

// Whether a record kind belongs to the request code.
bool Belongs(int32_t code, int32_t kind)
{
    // Guards Configuration against records that do not fit the request their invoke id points to.
    // Two requests bring two kinds of record each: the queues (3 with the overflows, 21) and the
    // message groups (47 with their items, 48).
    switch (code) {
    case ICDCTR_QUEUE: return kind == 3 || kind == 21;
    case ICDCTR_FILTERITEM: return kind == 6;
    case ICDCTR_HUNTDEVICE: return kind == 12;
    case ICDCTR_CONTACTDETAILS: return kind == 14;
    case ICDCTR_CONTACTINFO: return kind == 16;
    case ICDCTR_DIRECTORYGROUP_DETAILS: return kind == 18;
    case ICDCTR_DIRECTORYGROUP_NUMBERS: return kind == 19;
    case ICDCTR_DIRECTORYGROUP_ALLOCATIONS: return kind == 20;
    case ICDCTR_CONTACTNUMBERSINT:
    case ICDCTR_CONTACTNUMBERSEXT: return kind == 15;
    case ICDCTR_MESSAGEGROUPS: return kind == 47 || kind == 48;
    case ICDCTR_EXCHPROFILE_DETAILS: return kind == 51;
    default: return kind == code;  // 34 to 56: the kind is the code
    }
}

// The order in which a start record is matched against the kinds.
constexpr int32_t MatchOrder[] = {
    ICDCTR_CONTACTDETAILS,         ICDCTR_SPEEDDIALS,       ICDCTR_NOTESKEYWORD,
    ICDCTR_FILTERITEM,             ICDCTR_DIRECTORYREGION,  ICDCTR_QUEUE,
    ICDCTR_EXTSOURCEDETAILS,       ICDCTR_EXTSOURCEMAPPING, ICDCTR_MESSAGEGROUPS,
    ICDCTR_CONTACTPROPERTY,        ICDCTR_CONTACTINFO,      ICDCTR_DIRECTORYGROUP_DETAILS,
    ICDCTR_HUNTDEVICE,             ICDCTR_PRESENCESTATUS,   ICDCTR_CONTACTSTATUS,
    ICDCTR_DIRECTORYGROUP_NUMBERS, ICDCTR_DIRECTORYGROUP_ALLOCATIONS, ICDCTR_CONTACTNUMBERSEXT,
    ICDCTR_CONTACTITEM,            ICDCTR_EXCHPROFILE_DETAILS, ICDCTR_EXCHMEETINGS,
    ICDCTR_EXCHPROFILE_MEETINGS,   ICDCTR_CONTACTNUMBERSINT, ICDCTR_ENVIRONMENTPROPERTY,
    ICDCTR_DATABASE_DETAILS,
};

// The panel whose text tells ProgressStep whether the download still owns the progress bar.
constexpr int32_t StatusPanel = 2;
constexpr int32_t DownloadSteps = 36;  // 32, plus 2 for the regions and 2 for the message groups

}  // namespace

// The events thread may be null: HandOver then frees the lists, and the status panel jobs are
// skipped.
TLogonDownload::TLogonDownload(TConsoleContext& context, IDownloadLink& link, TRuntimeEventsThread* events,
                               TDownloadServices services)
    : ctx_(context), link_(link), events_(events), services_(std::move(services))
{
}

TLogonDownload::~TLogonDownload() = default;

// Drops the lists not handed over yet and forgets the re-requests. The invoke id slots live in the
// context and are not touched here; a slot that is still non-zero keeps counting as outstanding,
// and Send will not ask for that kind again until it is 0.
void TLogonDownload::Reset()
{
    Flags = {};
    DirGroupNumberTotal = 0;
    ExternalNumberTotal = 0;
    blocks_.clear();
    reRequests_.clear();
}

// The same number is the count asked for with a following block and the mark at which
// ConfigurationEnd takes a block as full, so both have to come from here. Without an operator
// registry it is 1000.
int32_t TLogonDownload::RecordsPerRequest() const
{
    // Below 1 the paging would never end: one record per block then.
    const int32_t n = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->NoOfRecordsPerConfigRequest : 1000;
    return n < 1 ? 1 : n;
}

// No registry counts as native. The source is read afresh on each call, because ConfigurationEnd
// can switch it to NATIVE just before the download starts.
bool TLogonDownload::Native() const
{
    return !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->GetContactSourceType() == "NATIVE";
}

// Creates the entry when the kind has none yet; it starts at 0, which means that no request is
// running.
uint32_t& TLogonDownload::Slot(int32_t code)
{
    return ctx_.G_InvokeIDs.Configuration[code];
}

// Looks the slot up with find, so that asking about a kind does not add an entry for it.
bool TLogonDownload::Outstanding(int32_t code) const
{
    const auto it = ctx_.G_InvokeIDs.Configuration.find(code);
    return it != ctx_.G_InvokeIDs.Configuration.end() && it->second != 0;
}

void TLogonDownload::Exception(const char* routine, const std::exception& e)
{
    GP_LogException(ctx_, Quoted(routine) + "," + Quoted(e.what()));
}

// True means that a request for the kind is running, whether sent now or earlier; false means that
// the link refused it and, where the kind has a text, the operator has been told. The slot doubles
// as the lock against asking twice, so it must be back at 0 before the next block of the same kind
// can go out.
bool TLogonDownload::Send(int32_t code, int32_t count, const std::string& reference, const char* routine)
{
    if (Outstanding(code)) return true;
    int32_t invoke = 0;
    GP_WriteLog(ctx_, Quoted(routine) + "," +
                          Quoted("ICDGetConfigurationInfo(" + GetConfigRequestName(code) + "," + reference + "," +
                                 std::to_string(count) + ")"));
    const int32_t result = link_.ICDGetConfigurationInfo(code, count, reference, invoke);
    GP_WriteLog(ctx_, Quoted(routine) + "," + Quoted("ICDGetConfigurationInfo - " + GP_GetICDReturnCode(result)) +
                          "," + Quoted("Invoke: " + std::to_string(invoke)));
    // The slot keeps its 0, so the kind can be asked for again. Nothing is completed here: a
    // caller that must go on without the answer has to see to that itself, as RequestEnvironment
    // does.
    if (result != 0) {
        const TKindInfo* info = InfoOf(code);
        if (info && info->Message) GP_DisplayMsgBox(ctx_, ctx_.Texts.*(info->Message), mbOK, mtPlain);
        return false;
    }
    // From here on CodeOf recognises the answer. The reference is kept beside it so that
    // ConfigurationEnd can tell when the next block would start where this one did.
    Slot(code) = static_cast<uint32_t>(invoke);
    blocks_[code].Requested = reference;
    return true;
}

// Steps only while the panel still shows the downloading text. DownloadDirGroupAllocs changes that
// text and gives the bar a new length, so later steps of the download cannot disturb the new
// count. With a direct contact source the text is not set by StartLogonDownload.
void TLogonDownload::ProgressStep()
{
    if (IStatusBarView* bar = ctx_.StatusBar(); bar && bar->StatusText(StatusPanel) == ctx_.Texts.strDOWNLOADING_DATA)
        bar->StepProgressBar(1);
}

// Finds the kind an invoke id was sent for: the running downloads first, then the re-requests. 0
// means that the id belongs to neither, and the event is then left alone.
int32_t TLogonDownload::CodeOf(uint32_t invokeId, bool& reRequest) const
{
    reRequest = false;
    // Idle slots hold 0, so without this test an id of 0 would match the first idle kind.
    if (invokeId == 0) return 0;
    // ICDCTR_CONTACTNUMBERS is not in the order, so its ids are found only among the re-requests
    // below.
    for (int32_t code : MatchOrder) {
        const auto it = ctx_.G_InvokeIDs.Configuration.find(code);
        if (it != ctx_.G_InvokeIDs.Configuration.end() && it->second == invokeId) return code;
    }
    for (const auto& [code, ids] : reRequests_) {
        if (std::find(ids.begin(), ids.end(), invokeId) != ids.end()) {
            reRequest = true;
            return code;
        }
    }
    return 0;
}

// Registers a request that was sent elsewhere, so that its events are recognised here. The id
// stays until ConfigurationEnd or ProcessFailure removes it, and several can be open for one kind.
void TLogonDownload::AddReRequest(int32_t code, uint32_t invokeId)
{
    if (invokeId != 0) reRequests_[code].push_back(invokeId);
}

// False when the id is not one of the download's. True means handled, even when message stays
// empty because there is nothing to show.
bool TLogonDownload::ProcessFailure(uint32_t invokeId, std::string& message)
{
    message.clear();
    bool reRequest = false;
    const int32_t code = CodeOf(invokeId, reRequest);
    if (code == 0) return false;
    const TStringConstants& t = ctx_.Texts;
    if (reRequest) {
        auto& ids = reRequests_[code];
        // CodeOf has just found the id in this very list, so find cannot return end(), which erase
        // would not accept.
        ids.erase(std::find(ids.begin(), ids.end(), invokeId));
        switch (code) {
        case ICDCTR_CONTACTDETAILS: message = t.strERROR_RETRIEVING_CONTACT_DETAILS; break;
        case ICDCTR_CONTACTINFO: message = t.strERROR_RETRIEVING_CONTACT_INFORMATION; break;
        case ICDCTR_CONTACTITEM: message = t.strMSG_FAILED_AMEND_CONTACT_HDR; break;
        case ICDCTR_CONTACTNUMBERS: message = t.strMSG_FAILED_AMEND_CONTACT_NUM; break;
        case ICDCTR_DIRECTORYGROUP_NUMBERS: message = t.strERROR_RETRIEVING_DIR_GROUP_NO_DETAILS; break;
        case ICDCTR_FILTERITEM:
        case ICDCTR_NOTESKEYWORD:
        case ICDCTR_SPEEDDIALS:
            // These share their download's answer.
            if (const TKindInfo* info = InfoOf(code); info && info->Message) message = t.*(info->Message);
            break;
        default: break;  // queues, hunt devices, external sources: nothing shown
        }
        return true;
    }
    // Frees the slot and drops what the block had collected. The kind does not count as completed,
    // so the kinds that Completed would start after it are not asked for.
    Slot(code) = 0;
    blocks_.erase(code);
    // A refusal of these two does not hold up the logon: the download starts without their
    // details. The flag goes first, because DownloadPresenceDetails, called at the end of
    // StartLogonDownload, returns while it is false.
    if (code == ICDCTR_ENVIRONMENTPROPERTY || code == ICDCTR_DATABASE_DETAILS) {
        Flags.LogonDownloadStarted = true;
        StartLogonDownload();
        return true;
    }
    // The table's text says a request could not be sent; a refused group
    // download says so in its own words.
    if (code == ICDCTR_DIRECTORYGROUP_DETAILS)
        message = t.strERROR_RETRIEVING_DIR_GROUP_DETAILS;
    else if (code == ICDCTR_EXTSOURCEMAPPING)
        message = t.strEXT_SOURCE_DETAILS_DOWNLOAD_ERROR;  // the sources and their mappings fail alike
    else if (const TKindInfo* info = InfoOf(code); info && info->Message)
        message = t.*(info->Message);
    return true;
}

// Either way the block is left without its list, so the next ConfigurationStart makes a fresh one.
// A kind whose list was never made is passed over.
void TLogonDownload::HandOver(std::unique_ptr<TDownloadList>& list, TRuntimeEventType type)
{
    if (!list) return;
    // From here the list is its job's; without a scheduler it is freed.
    if (events_)
        events_->AddOfflineEvent(std::move(list), type, 0);
    else
        list.reset();
}

// When the request goes out, ConfigurationEnd or ProcessFailure carries on from its answer. When
// it cannot be sent no answer will come, so the download is started at once.
void TLogonDownload::RequestEnvironment()
{
    try {
        if (!Send(ICDCTR_ENVIRONMENTPROPERTY, 1, "CONTACTDB", "EVT_Process_Login")) {
            Flags.LogonDownloadStarted = true;
            StartLogonDownload();
        }
    } catch (const std::exception& e) {
        Exception("RequestEnvironment", e);
    }
}

void TLogonDownload::ConfigurationStart(uint32_t invokeId)
{
    try {
        // The logon's own answer frames the duplicate devices: cleared here, added one at a time
        // as kind 76 in Configuration, and shown at its end.
        if (invokeId != 0 && invokeId == ctx_.G_InvokeIDs.Logon) {
            if (services_.ClearDuplicateDevices) services_.ClearDuplicateDevices();
            return;
        }
        bool reRequest = false;
        const int32_t code = CodeOf(invokeId, reRequest);
        if (code == 0) return;
        TBlock& block = blocks_[code];
        // Lists are made only where missing. The second one takes the items of the message groups,
        // or the queue records of a re-request; a queue download at logon gets none, and so its
        // queue records are counted but not kept.
        if (!block.List) block.List = std::make_unique<TDownloadList>();
        if (code == ICDCTR_MESSAGEGROUPS && !block.Second) block.Second = std::make_unique<TDownloadList>();
        if (code == ICDCTR_QUEUE && reRequest && !block.Second) block.Second = std::make_unique<TDownloadList>();
        if (!reRequest) block.Received = 0;
    } catch (const std::exception& e) {
        Exception("EVT_Process_ConfigurationStart", e);
    }
}

void TLogonDownload::Configuration(uint32_t invokeId, TDownloadItem item)
{
    try {
        GP_WriteLog(ctx_, Quoted("EVT_Process_Configuration") + "," + Quoted("Kind: " + std::to_string(item.Kind)) +
                              "," + Quoted("Invoke: " + std::to_string(invokeId)));
        // These three kinds go straight to their service, before the login and the invoke id are
        // looked at, and do not enter a block.
        switch (item.Kind) {
        case 29:
            if (services_.EnvironmentProperty) services_.EnvironmentProperty(item);
            return;
        case 62:
            if (services_.DatabaseDetails) services_.DatabaseDetails(item);
            return;
        case 76:
            if (services_.AddDuplicateDevice) services_.AddDuplicateDevice(item);
            return;
        default: break;
        }
        if (!link_.LoggedIn()) return;
        bool reRequest = false;
        const int32_t code = CodeOf(invokeId, reRequest);
        if (code == 0 || !Belongs(code, item.Kind)) return;
        TBlock& block = blocks_[code];
        // Moves the copy into the list if there is one and the record is to be kept. The item's
        // key stays usable afterwards, and a record that is not kept still counts towards the
        // block and moves the next reference on.
        auto keep = [&](std::unique_ptr<TDownloadList>& list) {
            if (list && item.Keep && item.Copy) list->Records.push_back(std::move(item.Copy));
        };
        // Only the records that the server pages by may count. With 1000 per request, 400 message
        // groups and 600 of their items would otherwise look like a full block and cause a
        // needless further request.
        bool counted = true;
        if (code == ICDCTR_QUEUE) {
            // The block pages by its queue records; the overflows are
            // collected, the queues only for a re-request.
            if (item.Kind == 21) {
                keep(block.List);
                counted = false;
            } else {
                keep(block.Second);
            }
        } else if (code == ICDCTR_MESSAGEGROUPS && item.Kind == 48) {
            keep(block.Second);
            counted = false;
        } else {
            keep(block.List);
        }
        if (!counted) return;
        ++block.Received;
        if (item.Kind == 15 && events_) ++events_->ContactNumbersDownloaded;
        try {
            // Overwritten by each counted record, so the last one of the block decides where the
            // next block starts.
            block.NextRef = GP_GetNextUniqueRef(item.Key);
        } catch (const std::exception& e) {
            // No later reference: the kind ends with this block.
            GP_LogException(ctx_, Quoted("GP_GetNextUniqueRef") + "," + Quoted(e.what()));
            block.NextRef.clear();
        }
    } catch (const std::exception& e) {
        Exception("EVT_Process_Configuration", e);
    }
}

void TLogonDownload::ConfigurationEnd(uint32_t invokeId)
{
    try {
        GP_WriteLog(ctx_, Quoted("EVT_Process_ConfigurationEnd") + "," + Quoted("Invoke: " + std::to_string(invokeId)));
        if (invokeId != 0 && invokeId == ctx_.G_InvokeIDs.Logon) {
            ctx_.G_InvokeIDs.Logon = 0;
            if (services_.ShowDuplicateDevices) services_.ShowDuplicateDevices();
            return;
        }
        bool reRequest = false;
        const int32_t code = CodeOf(invokeId, reRequest);
        if (code == 0) return;
        TBlock& block = blocks_[code];
        const TKindInfo* info = InfoOf(code);
        // The lists are handed over in a fixed order: queues before their overflows, message group
        // headers before their items.
        if (reRequest) {
            auto& ids = reRequests_[code];
            ids.erase(std::find(ids.begin(), ids.end(), invokeId));
            // Single records never page.
            if (code == ICDCTR_QUEUE) HandOver(block.Second, retQueueDetails);
            if (info) HandOver(block.List, info->Event);
            if (code == ICDCTR_MESSAGEGROUPS) HandOver(block.Second, retPageMessageItmDetails);
            return;
        }
        // Must come before any further Send of this kind, which would take the old id for a
        // running request, return true and send nothing.
        Slot(code) = 0;
        if (code == ICDCTR_ENVIRONMENTPROPERTY) {
            block = {};
            if (ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->GetContactSourceType() == "DIRECT") {
                // When this goes out, the end of the database details starts the download instead.
                if (Send(ICDCTR_DATABASE_DETAILS, 1, "STATICDB")) return;
                // Without the database's details the contacts come from
                // the server.
                ctx_.G_Operator_Registry->ContactSourceType = "NATIVE";
            }
            Flags.LogonDownloadStarted = true;
            StartLogonDownload();
            return;
        }
        if (code == ICDCTR_DATABASE_DETAILS) {
            block = {};
            Flags.LogonDownloadStarted = true;
            StartLogonDownload();
            return;
        }
        // Counted before HandOver takes the list away. The total adds up over the blocks: 1000,
        // 1000 and 240 numbers give 2240, which DownloadDirGroupAllocs uses as the length of the
        // progress bar.
        if (code == ICDCTR_DIRECTORYGROUP_NUMBERS && block.List)
            DirGroupNumberTotal += static_cast<int32_t>(block.List->Records.size());
        if (code == ICDCTR_CONTACTNUMBERSEXT && block.List)
            ExternalNumberTotal += static_cast<int32_t>(block.List->Records.size());
        if (info) HandOver(block.List, info->Event);
        if (code == ICDCTR_MESSAGEGROUPS) HandOver(block.Second, retPageMessageItmDetails);
        block.Second.reset();

        const int32_t n = RecordsPerRequest();
        // The filter items keep no key: their first block completes them.
        const bool pages = code != ICDCTR_FILTERITEM;
        // A full block may have more behind it; a short one is the last. With n = 1000, 999
        // records complete the kind, while exactly 2000 take a third request, whose empty block (0
        // < 1000) completes it.
        if (pages && block.Received >= n) {
            block.Received = 0;
            // Without a reference that moves on, the same block would be fetched for ever, so the
            // kind is logged and taken as complete.
            if (block.NextRef.empty() || block.NextRef == block.Requested) {
                GP_LogException(ctx_, Quoted("EVT_Process_ConfigurationEnd") +
                                          "," + Quoted("no later reference for kind " + std::to_string(code)));
                Completed(code);
                return;
            }
            // After a logoff neither the next block nor Completed follows, and the chain stops
            // here.
            if (link_.LoggedIn()) Send(code, n, block.NextRef);
            return;
        }
        Completed(code);
    } catch (const std::exception& e) {
        Exception("EVT_Process_ConfigurationEnd", e);
    }
}

// Decides what follows a kind whose last block is in. With a native source the main chain runs
// from the external sources and contact properties to the contact headers, items and internal
// numbers, then the group details, numbers and allocations, and last the external numbers. The
// kinds in the first group have nothing waiting for them and only move the bar.
void TLogonDownload::Completed(int32_t code)
{
    switch (code) {
    case ICDCTR_HUNTDEVICE:
    case ICDCTR_CONTACTSTATUS:
    case ICDCTR_DIRECTORYREGION:
    case ICDCTR_MESSAGEGROUPS:
    case ICDCTR_SPEEDDIALS:
    case ICDCTR_NOTESKEYWORD:
    case ICDCTR_QUEUE:
    case ICDCTR_CONTACTINFO:
    case ICDCTR_EXCHPROFILE_MEETINGS: ProgressStep(); break;
    case ICDCTR_FILTERITEM:
        Flags.FilterItemsLoaded = true;
        if (!Native()) {
            // With a direct source the filters need the filter items and the directory groups.
            // Either can finish last, so the allocations case makes the same test from its side.
            Flags.FilterContactsReady = Flags.FilterItemsLoaded && Flags.DirGroupsLoaded;
            if (services_.SetFilterButtonStates) services_.SetFilterButtonStates();
        }
        ProgressStep();
        break;
    case ICDCTR_EXTSOURCEDETAILS:
        ProgressStep();
        if (!Outstanding(ICDCTR_EXTSOURCEMAPPING) && link_.LoggedIn()) {
            ProgressStep();
            SendFirst(ICDCTR_EXTSOURCEMAPPING);
        }
        break;
    case ICDCTR_EXTSOURCEMAPPING:
        ProgressStep();
        // The headers wait for this flag and ContactPropertiesLoaded. Both cases call
        // DownloadContactHeaders, and whichever comes second gets through.
        Flags.ExtSourcesLoaded = true;
        DownloadContactHeaders();
        break;
    case ICDCTR_CONTACTPROPERTY:
        ProgressStep();
        Flags.ContactPropertiesLoaded = true;
        Flags.ContactPropertiesApplied = false;
        if (services_.CreateSearchThread) services_.CreateSearchThread();
        DownloadContactHeaders();
        break;
    case ICDCTR_CONTACTDETAILS:
        // Set by DownloadContactHeaders just before its request, so only the headers it asked for
        // lead on to the items.
        if (!Flags.ContactHeadersPending) break;
        Flags.ContactHeadersLoaded = true;
        Flags.ContactHeadersPending = false;
        if (!Outstanding(ICDCTR_CONTACTITEM)) {
            ProgressStep();
            SendFirst(ICDCTR_CONTACTITEM);
        }
        ProgressStep();
        break;
    case ICDCTR_CONTACTITEM:
        if (!Outstanding(ICDCTR_CONTACTNUMBERSINT)) {
            if (!link_.LoggedIn()) break;
            ProgressStep();
            // Remembered until the group allocations are complete, which is when the external
            // numbers are asked for. The contact chain does not run with a direct source, so it
            // does not set this flag.
            Flags.ContactNumbersRequested = true;
            SendFirst(ICDCTR_CONTACTNUMBERSINT);
        }
        ProgressStep();
        break;
    case ICDCTR_CONTACTNUMBERSINT:
        // DownloadDirGroups clears the flag again, so one download of the headers starts the
        // groups once.
        if (Flags.ContactHeadersLoaded) DownloadDirGroups();
        break;
    case ICDCTR_DIRECTORYGROUP_DETAILS: DownloadDirGroupNos(); break;
    case ICDCTR_DIRECTORYGROUP_NUMBERS:
        if (Flags.DirGroupsRequested) DownloadDirGroupAllocs();
        break;
    case ICDCTR_DIRECTORYGROUP_ALLOCATIONS:
        if (Flags.ContactNumbersRequested) {
            ProgressStep();
            Flags.ContactNumbersRequested = false;
            // A job without records: the null list leaves just the type, here to change the status
            // panel.
            if (events_) events_->AddOfflineEvent(nullptr, retExtStatusPanel, 0);
            SendFirst(ICDCTR_CONTACTNUMBERSEXT);
        }
        ProgressStep();
        // Has to be set before the next call, which returns while it is false.
        Flags.DirGroupAllocsLoaded = true;
        DownloadExchangeDetails();
        if (!Native()) {
            Flags.DirGroupsLoaded = true;
            Flags.FilterContactsReady = Flags.FilterItemsLoaded;
            if (services_.SetFilterButtonStates) services_.SetFilterButtonStates();
        }
        break;
    case ICDCTR_CONTACTNUMBERSEXT:
        ProgressStep();
        if (events_) events_->AddOfflineEvent(nullptr, retDownLoadCompleteStatusPanel, 0);
        // The contact statuses wait for this and for PresenceStatusesLoaded; each case sets its
        // own flag before it tries.
        Flags.ExternalNumbersLoaded = true;
        DownloadContactStatusDetails();
        break;
    case ICDCTR_EXCHPROFILE_DETAILS:
        ProgressStep();
        if (!Outstanding(ICDCTR_EXCHMEETINGS)) {
            if (!link_.LoggedIn()) break;
            SendFirst(ICDCTR_EXCHMEETINGS);
        }
        ProgressStep();
        break;
    case ICDCTR_EXCHMEETINGS:
        ProgressStep();
        if (!Outstanding(ICDCTR_EXCHPROFILE_MEETINGS)) {
            if (!link_.LoggedIn()) break;
            SendFirst(ICDCTR_EXCHPROFILE_MEETINGS);
        }
        ProgressStep();
        break;
    case ICDCTR_PRESENCESTATUS:
        ProgressStep();
        Flags.PresenceStatusesLoaded = true;
        DownloadContactStatusDetails();
        break;
    default: break;
    }
}

// Sends the kinds that depend on nothing, one after the other without waiting for answers; the
// rest follow from Completed. Callers set LogonDownloadStarted first.
void TLogonDownload::StartLogonDownload()
{
    try {
        if (services_.CreateSearchThread) services_.CreateSearchThread();
        if (Native()) {
            if (IStatusBarView* bar = ctx_.StatusBar()) {
                bar->UpdateStatusBar(ctx_.Texts.strDOWNLOADING_DATA, StatusPanel);
                bar->SetStatusPanelBevelLowered(false);
                bar->SetProgressBar(0, 0, DownloadSteps, 1);
                bar->ShowProgressBar(true);
            }
            ProgressStep();
        }
        const int32_t first[] = {ICDCTR_FILTERITEM,      ICDCTR_QUEUE,         ICDCTR_HUNTDEVICE,
                                 ICDCTR_SPEEDDIALS,      ICDCTR_CONTACTPROPERTY, ICDCTR_DIRECTORYREGION,
                                 ICDCTR_MESSAGEGROUPS,   ICDCTR_NOTESKEYWORD,  ICDCTR_EXTSOURCEDETAILS,
                                 ICDCTR_CONTACTINFO};
        for (int32_t code : first) {
            // The login is tested before each kind but the hunt devices. Once it is lost, the
            // remaining kinds, the groups and the presence request are not sent.
            if (code != ICDCTR_HUNTDEVICE && !link_.LoggedIn()) return;
            if (!Outstanding(code)) SendFirst(code);
            ProgressStep();
        }
        // No contact headers are downloaded from the server in this case, so the groups cannot
        // wait for the internal numbers and start here.
        if (!Native()) DownloadDirGroups();
        DownloadPresenceDetails();
    } catch (const std::exception& e) {
        Exception("EVT_StartLogonDownload", e);
    }
}

// Called when the external sources or the contact properties are complete, and does nothing until
// both are. With a direct source it sends nothing.
void TLogonDownload::DownloadContactHeaders()
{
    try {
        if (!Flags.ExtSourcesLoaded || !Flags.ContactPropertiesLoaded || !Native() ||
            Outstanding(ICDCTR_CONTACTDETAILS))
            return;
        if (IStatusBarView* bar = ctx_.StatusBar()) bar->StepProgressBar(1);
        if (!link_.LoggedIn()) return;
        Flags.ContactHeadersPending = true;
        SendFirst(ICDCTR_CONTACTDETAILS);
    } catch (const std::exception& e) {
        Exception("EVT_DownloadContactHeaders", e);
    }
}

void TLogonDownload::DownloadDirGroups()
{
    try {
        // Opens the way for one pass through the group numbers and allocations;
        // DownloadDirGroupAllocs closes it again.
        Flags.DirGroupsRequested = true;
        Flags.ContactHeadersLoaded = false;
        ProgressStep();
        if (!Outstanding(ICDCTR_DIRECTORYGROUP_DETAILS)) {
            if (!link_.LoggedIn()) return;
            SendFirst(ICDCTR_DIRECTORYGROUP_DETAILS);
        }
        ProgressStep();
    } catch (const std::exception& e) {
        Exception("EVT_DownloadDirGroups", e);
    }
}

void TLogonDownload::DownloadDirGroupNos()
{
    try {
        if (!Native()) {
            // The numbers are read from the database.
            DownloadDirGroupAllocs();
            return;
        }
        ProgressStep();
        if (!Outstanding(ICDCTR_DIRECTORYGROUP_NUMBERS)) {
            if (!link_.LoggedIn()) return;
            SendFirst(ICDCTR_DIRECTORYGROUP_NUMBERS);
        }
        ProgressStep();
    } catch (const std::exception& e) {
        Exception("EVT_DownloadDirGroupNos", e);
    }
}

void TLogonDownload::DownloadDirGroupAllocs()
{
    try {
        // Tested and cleared here so that one request for the groups leads to one for the
        // allocations, even if the numbers complete again.
        if (!Flags.DirGroupsRequested) return;
        Flags.DirGroupsRequested = false;
        if (Native()) {
            if (IStatusBarView* bar = ctx_.StatusBar()) {
                // Fills the download's bar to its end, then sets it up anew with one step per
                // directory group number received. The new panel text also stops ProgressStep from
                // moving it.
                bar->FillProgressBar();
                bar->UpdateStatusBar(ctx_.Texts.strCREATING_OPERATOR_CONTACTS, StatusPanel);
                bar->SetProgressBar(0, 0, DirGroupNumberTotal, 1);
            }
            // Each allocation's stage sets the bar up again to this length.
            if (events_) events_->ProgressMax = DirGroupNumberTotal;
        }
        if (!Outstanding(ICDCTR_DIRECTORYGROUP_ALLOCATIONS)) {
            if (!link_.LoggedIn()) return;
            SendFirst(ICDCTR_DIRECTORYGROUP_ALLOCATIONS);
        }
        ProgressStep();
    } catch (const std::exception& e) {
        Exception("EVT_DownloadDirGroupAllocs", e);
    }
}

void TLogonDownload::DownloadExchangeDetails()
{
    try {
        // An unbound service counts as not available, and the Exchange kinds are then not asked
        // for.
        const bool available = services_.CalendarServiceAvailable && services_.CalendarServiceAvailable();
        if (!available || !Flags.DirGroupAllocsLoaded || Outstanding(ICDCTR_EXCHPROFILE_DETAILS) ||
            !link_.LoggedIn())
            return;
        if (IStatusBarView* bar = ctx_.StatusBar(); bar && bar->StatusText(StatusPanel) == ctx_.Texts.strDOWNLOADING_DATA) {
            // Six more steps for this branch: one here, two when the profiles are complete, two
            // for the meetings and one for the profile meetings.
            bar->GrowProgressMaximum(6);
            bar->StepProgressBar(1);
        }
        SendFirst(ICDCTR_EXCHPROFILE_DETAILS);
    } catch (const std::exception& e) {
        Exception("EVT_DownloadExchangeDetails", e);
    }
}

void TLogonDownload::DownloadPresenceDetails()
{
    try {
        const bool available = services_.PresenceServiceAvailable && services_.PresenceServiceAvailable();
        if (!link_.LoggedIn() || !available || Outstanding(ICDCTR_PRESENCESTATUS) || !Flags.LogonDownloadStarted)
            return;
        if (IStatusBarView* bar = ctx_.StatusBar(); bar && bar->StatusText(StatusPanel) == ctx_.Texts.strDOWNLOADING_DATA) {
            // Four more steps: one here, one when the presence statuses are complete, one when the
            // contact statuses are asked for and one when they are in.
            bar->GrowProgressMaximum(4);
            bar->StepProgressBar(1);
        }
        SendFirst(ICDCTR_PRESENCESTATUS);
    } catch (const std::exception& e) {
        Exception("EVT_DownloadPresenceDetails", e);
    }
}

// Tried after the presence statuses and again after the external numbers; the call that finds both
// ready sends the request, and the slot keeps it from going out twice at the same time.
void TLogonDownload::DownloadContactStatusDetails()
{
    try {
        const bool available = services_.PresenceServiceAvailable && services_.PresenceServiceAvailable();
        if (!link_.LoggedIn() || !available || Outstanding(ICDCTR_CONTACTSTATUS) || !Flags.PresenceStatusesLoaded)
            return;
        // With a direct source the external numbers are not asked for in the contact chain, so
        // waiting for their flag would hold the statuses back for good.
        const bool direct =
            ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->GetContactSourceType() == "DIRECT";
        if (!Flags.ExternalNumbersLoaded && !direct) return;
        ProgressStep();
        SendFirst(ICDCTR_CONTACTSTATUS);
    } catch (const std::exception& e) {
        Exception("EVT_DownloadContactStatusDetails", e);
    }
}

}  // namespace console

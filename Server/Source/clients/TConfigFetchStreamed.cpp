// The fetch routines of the streamed records: environment properties,
// message groups and items, presence and contact statuses, contact
// properties, skill templates and items, database details, and the records
// of the external directory sources.
#include "Server/Source/clients/TConfigFetch.h"

#include "Server/Source/clients/TICDServer.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TContactPropertiesList.h"
#include "Server/Source/model/TContactStatus.h"
#include "Server/Source/model/TEnvironmentProperty.h"
#include "Server/Source/model/TExtSourceHeader.h"
#include "Server/Source/model/TExtSourceMapping.h"
#include "Server/Source/model/TExtSourceProperty.h"
#include "Server/Source/model/TExtSourceRuleHeader.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDSkillTemplate.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TMessageGroup.h"
#include "Server/Source/model/TPresenceStatus.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace server {

using common::TSetValue;
using namespace fetchvalues;

namespace {

// The fields must come in the order and kinds that the layout of the record type expects. When
// AppendItemRecord returns false the method throws, so a wrong field list surfaces as a
// logic_error instead of going out in the reply.
void PutItem(std::string& out, uint16_t type, int32_t invokeId, int32_t firstWord, std::vector<TSetValue> fields)
{
    const common::TItemRecord record{{type, common::rscData, static_cast<uint32_t>(invokeId)}, firstWord,
                                     std::move(fields)};
    if (!common::AppendItemRecord(out, record)) throw std::logic_error("a record does not match its layout");
}

// Counterpart of PutItem for the external directory source records. It goes through the source
// record encoder and fixes the first word at 0, so callers pass only the type and the fields.
void PutSource(std::string& out, uint16_t type, int32_t invokeId, std::vector<TSetValue> fields)
{
    const common::TItemRecord record{{type, common::rscData, static_cast<uint32_t>(invokeId)}, 0, std::move(fields)};
    if (!common::AppendSourceItemRecord(out, record)) throw std::logic_error("a record does not match its layout");
}

// Reinterprets the eight bytes of a double as an integer without any numeric conversion: 1.0 gives
// 0x3FF0000000000000, not 1. The memcpy is needed because reading a double through an integer
// pointer is undefined behaviour.
int64_t RawBits(double value)
{
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Used for comparing names whatever their case and outer blanks: " Password " becomes "PASSWORD".
// Text of blanks only gives an empty string, since b runs up to e and the second loop then stops
// at once. The casts to unsigned char matter because the character functions are undefined for
// negative char values.
std::string TrimUpper(std::string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string out(text.substr(b, e - b));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Source property values that hold a password (scrambled, so readable).
bool SecretSourceProperty(std::string_view name)
{
    // Normalising first means that a name stored as "password" or with stray blanks still counts
    // as a password property.
    const std::string n = TrimUpper(name);
    return n == "PASSWORD" || n == "PASSTHROUGH_PASSWORD";
}

}  // namespace

// ---- environment properties, skill templates and their items ----

void TConfigFetch::FetchEnvironmentProperties()
{
    const auto& list = *config_.EnvironmentPropertyList;
    // The callbacks all take a list index: the first gives the key text, the second says whether a
    // group may read the entry, the third appends its record. The fetches for skill templates
    // below use the same shape.
    GroupPage(
        ObjectListOf(list), pRef_, [&](int i) { return list.GetObjectAt(i)->Property_Unique.str(); },
        [&](const std::string& group, int i) {
            // Only properties of type "JOB" depend on a read right. For other types the test
            // short-circuits to true, so Readable is not asked and they pass for every group.
            const TEnvironmentProperty& p = *list.GetObjectAt(i);
            return p.Property_Type != "JOB" || Readable(group, "JOB", p.Property_Unique);
        },
        [&](int i, std::string& out) {
            const TEnvironmentProperty& p = *list.GetObjectAt(i);
            PutItem(out, common::sirEnvironmentProperty, invokeId_, 0,
                    {T(p.Property_Unique), T(p.Property_Name), T(p.Property_Data), I(p.Property_Value),
                     T(p.Property_Description), T(p.Property_Type)});
        },
        "Fetch.EnvironmentProperties", true);
}

// One method serves two lists: items selects the template items (record type 196), otherwise the
// templates themselves go out (193). Both use the template reference as key and check the "SKT"
// right on it, so an item follows the read right of its template.
void TConfigFetch::PostSkillTemplates(bool items)
{
    if (items) {
        const auto& list = *config_.SkillTemplateItemList;
        GroupPage(
            ObjectListOf(list), pRef_, [&](int i) { return list.GetObjectAt(i)->Skill_Template_Ref.str(); },
            [&](const std::string& group, int i) {
                return Readable(group, "SKT", list.GetObjectAt(i)->Skill_Template_Ref);
            },
            [&](int i, std::string& out) {
                const TICDSkillTemplateItem& t = *list.GetObjectAt(i);
                PutItem(out, 196, invokeId_, 0, {T(t.Skill_Template_Ref), T(t.Skill_Unique_Ref), I(t.Skill_Level)});
            },
            "PostSkillTemplatesItems", false);
        return;
    }
    const auto& list = *config_.SkillTemplateList;
    GroupPage(
        ObjectListOf(list), pRef_, [&](int i) { return list.GetObjectAt(i)->Skill_Template_Ref.str(); },
        [&](const std::string& group, int i) { return Readable(group, "SKT", list.GetObjectAt(i)->Skill_Template_Ref); },
        [&](int i, std::string& out) {
            const TICDSkillTemplate& t = *list.GetObjectAt(i);
            // The low-order half of the stored date-time's eight bytes.
            const auto low = static_cast<int32_t>(static_cast<uint32_t>(RawBits(t.Date_Time.Value)));
            // The 32 bits sent are a slice of the floating-point pattern, not a date or a time on
            // their own. A value of 45000.5, for example, has all its set bits in the upper half
            // and travels as 0.
            PutItem(out, 193, invokeId_, 0,
                    {T(t.Skill_Template_Ref), T(t.Skill_Template_Desc), T(t.Skill_Template_Type),
                     T(t.Skill_Default_Template), I(low)});
        },
        "PostSkillTemplates", false);
}

// ---- message groups, presence and contact statuses ----

void TConfigFetch::FetchMessageGroups(bool items, bool all)
{
    // items takes precedence: when it is set, all has no effect on either the trace tag or the
    // records.
    const char* tag = items ? "Fetch.MessageGroupItems" : all ? "Fetch.MessageGroups.All" : "Fetch.MessageGroups";
    // The two writers are kept apart from the paging so that an item has the same layout whether
    // it is listed alone or sent beneath its group.
    const auto putGroup = [&](const TMessageGroup& g, std::string& out) {
        PutItem(out, common::sirMessageGroup, invokeId_, 0,
                {T(g.Message_Group_Unique), T(g.Message_Description), T(g.Message_Category), T(g.Message_Type),
                 I(g.Display_Seq), I(g.Message_Timeout), T(g.Display_Name), T(g.Display_Auto_Open)});
    };
    const auto putItem = [&](const TMessageGroupItem& m, std::string& out) {
        PutItem(out, common::sirMessageGroupItem, invokeId_, 0,
                {T(m.Message_Group_Unique), T(m.Message_Item_Unique), I(m.Display_Seq), I(m.Message_Priority),
                 T(m.Display_Name), T(m.Default_Content), T(m.Allow_FFT)});
    };
    if (items) {
        const auto& list = *config_.MessageGroupItemList;
        // The nullptr stands where other fetches pass their read check, so message items, and the
        // groups below, are paged without a test of group rights.
        Page(TKeyRule::Nearest, ObjectListOf(list), pRef_, nullptr,
             [&](int i, std::string& out) { putItem(*list.GetObjectAt(i), out); }, false, tag, true,
             "Records.Error(ICDEC_INVALIDREFERENCE)", TSuccessTrace::WhenFound);
        return;
    }
    const auto& list = *config_.MessageGroupList;
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_, nullptr,
        [&](int i, std::string& out) {
            const TMessageGroup& g = *list.GetObjectAt(i);
            putGroup(g, out);
            // With all set, one list index can give several records: a group with three items
            // yields four, the group first and its items directly after it. The order tells a
            // reader which group has just begun, though each item also carries the group's
            // identifier. Empty slots in the item list are skipped.
            if (!all) return;
            for (int k = 0; k < g.Items.Count(); ++k)
                if (const TMessageGroupItem* m = g.Items.GetObjectAt(k)) putItem(*m, out);
        },
        false, tag, true, "Records.Error(ICDEC_INVALIDREFERENCE)", TSuccessTrace::WhenFound);
}

void TConfigFetch::FetchPresenceStatus()
{
    const auto& list = *config_.PresenceStatusList;
    // This lookup serves only to pick the trace tag before paging. It uses the same rule, list and
    // reference as the Page call below, so keep the two in step, or the tag will no longer reflect
    // the search that was made.
    const bool found = FindStart(TKeyRule::Nearest, ObjectListOf(list), pRef_, number_) >= 0;
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_, nullptr,
        [&](int i, std::string& out) {
            const TPresenceStatus& p = *list.GetObjectAt(i);
            PutItem(out, common::sirPresenceStatus, invokeId_, 0,
                    {T(p.Presence_Status_Ref), T(p.Presence_Status_Type), I(p.Display_Seq), I(p.Presence_Priority),
                     T(p.Display_Name), T(p.DND), T(p.Allow_FFT), T(p.Expiry_Date), T(p.Expiry_Time),
                     T(p.Default_Contact_No), T(p.Auto_Redirect)});
        },
        false, found ? "Fetch.PresenceStatusStates" : "Fetch.PresenceStatus", true,
        "Records.Error(ICDEC_INVALIDREFERENCE)", TSuccessTrace::WhenFound);
}

void TConfigFetch::FetchContactStatus()
{
    const auto& list = *config_.ContactStatusList;
    // As for the presence statuses, a start index of 0 or more selects the "States" tag; the
    // paging itself does not depend on it.
    const bool found = FindStart(TKeyRule::Nearest, ObjectListOf(list), pRef_, number_) >= 0;
    Page(
        TKeyRule::Nearest, ObjectListOf(list), pRef_, nullptr,
        [&](int i, std::string& out) {
            const TContactStatus& c = *list.GetObjectAt(i);
            // Both date-times travel as their full 64-bit pattern, unlike the skill template's
            // date, which is cut to 32 bits. Swapping RawBits for a numeric conversion would
            // change the bytes that clients receive.
            PutItem(out, common::sirContactStatus, invokeId_, 0,
                    {T(c.Contact_Status_Ref), T(c.Contact_Unique_Ref), T(c.Presence_Status_Ref),
                     RawBits(c.Event_TDS.Value), T(c.Presence_Status_Type), T(c.Status_Information), T(c.DND),
                     RawBits(c.Expiry_TDS.Value), T(c.Default_Contact_No)});
        },
        false, found ? "Fetch.ContactStatusStates" : "Fetch.ContactStatus", true,
        "Records.Error(ICDEC_INVALIDREFERENCE)", TSuccessTrace::WhenFound);
}

// ---- contact properties ----

void TConfigFetch::FetchContactProperties()
{
    // The reference is not const because the walk below writes missing indicators back into the
    // stored entries.
    TContactPropertiesList& list = *config_.ContactPropertyList;
    const char* tag = "Fetch.ContactProperties";
    int start = -1;
    // A false result ends the fetch before the lock is taken, so there is nothing to release on
    // this path.
    if (!Start(TKeyRule::ExactOrNearest, ObjectListOf(list), pRef_, tag, start)) return;
    // Values are collected here under the list's lock and encoded only after it is released, which
    // keeps the building and sending of the reply outside the locked stretch.
    std::vector<common::TContactPropertyEntry> entries;
    // Lock and Unlock are paired by hand, with no guard object. The catch-all below must therefore
    // swallow whatever the walk throws, and a return added inside the try block would leave the
    // list locked.
    list.Lock();
    try {
        WalkWindow(start, number_, list.Count(), nullptr, [&](int i) {
            TContactProperty* p = list.GetObjectAt(i);
            if (p == nullptr) return;
            // An empty indicator travels, and is kept from now on, as "N".
            if (p->Keyword_Search_Ind.empty()) p->Keyword_Search_Ind = "N";
            // Filling both indicators first guarantees that taking their first character below
            // finds a real one.
            if (p->Permanent_Ind.empty()) p->Permanent_Ind = "N";
            // Only the first character of each indicator is sent, so a stored "Yes" would travel
            // as "Y".
            entries.push_back({p->Contact_Property_Ref, p->Property_Name, p->Property_Size,
                               p->Keyword_Search_Ind[0], p->Permanent_Ind[0]});
        });
    } catch (...) {
        // After an exception the method carries on: the entries gathered up to that point are
        // still encoded and sent, and the trace is the only sign that the walk stopped early.
        TraceFields({tag, "Exception", InvokeField(), "Reference:" + pRef_, "Records:" + std::to_string(number_)});
    }
    list.Unlock();
    std::string body;
    // This runs for an empty collection as well, so a client gets a reply even when the walk found
    // no entry.
    common::AppendContactProperties(body, static_cast<uint32_t>(invokeId_), entries);
    SendReply(body);
}

// ---- database details ----

void TConfigFetch::FetchDatabaseDetails()
{
    const char* tag = "Fetch.FetchDatabaseDetails";
    // The reference must match one of the two names exactly, so "staticdb" in lower case is
    // refused with ICDEC_INVALIDTYPE.
    const bool statik = pRef_ == "STATICDB";
    if (!statik && pRef_ != "DYNAMICDB") {
        TraceFields({tag, "Records.Error(ICDEC_INVALIDTYPE)", InvokeField(), "DBType:" + pRef_,
                     "Records:" + std::to_string(number_)});
        Fail(common::ICDEC_INVALIDTYPE);
        return;
    }
    TraceFields({tag, InvokeField(), "DBType:" + pRef_, "Records:" + std::to_string(number_)});
    // Stands in when no configuration details are loaded, so that c can be bound and read without
    // further null tests. It is static because c may refer to it until the reply is built.
    static const TICDCfgDetails defaults;
    const TICDCfgDetails& c = config_.CfgDetails ? *config_.CfgDetails : defaults;
    // The database's credentials stay with the server. The one client that
    // connects to a database itself is an operator console reading contacts
    // through its direct link (the configuration database, in direct contact
    // mode): it gets the login of its own that "Direct Link Login" names,
    // with its password (kept in the clear in memory, scrambled on the wire
    // as the registry keeps it). Without that setting it gets the server's
    // login, as before (the start-up warns). Every other client, and every
    // client for the logging database, gets the password empty.
    const bool console = connection_ != nullptr && connection_->ClientType == common::ctOperator;
    // All three conditions must hold: the configuration database, an operator client and direct
    // contact mode. ownLogin narrows this further, so it can never be true when directLink is
    // false.
    const bool directLink = statik && console && DirectContactSource(config_);
    const bool ownLogin = directLink && !c.DirectLinkLogin.empty();
    std::string body;
    if (statik) {
        // Without ownLogin this refers to the server's own password, even for clients that must
        // not get it. The directLink test at the password field below is what keeps it out of
        // their replies, so the two belong together.
        const std::string& password = ownLogin ? c.DirectLinkPassword : c.ConfigDatabasePassword;
        // Only a status of 1 is reported as "dbsOpen"; every other value reads as "dbsClosed". The
        // first word is 1 here, whereas the other records of these fetches send 0.
        PutItem(body, 212, invokeId_, 1,
                {std::string("STATICDB"), std::string(c.ConfigDatabaseStatus == 1 ? "dbsOpen" : "dbsClosed"),
                 c.ConfigDatabaseServer, c.ConfigDatabaseDriver, c.ConfigDatabaseDatabase,
                 ownLogin ? c.DirectLinkLogin : c.ConfigDatabaseLogin,
                 directLink ? common::EncodeText(password, common::kPasswordScrambleKey) : std::string(),
                 c.ConfigDatabaseDSN});
    } else {
        // The same eight fields in the same order as for "STATICDB". The empty string holds the
        // place of the password, so the DSN stays the eighth field.
        PutItem(body, 212, invokeId_, 1,
                {std::string("DYNAMICDB"), std::string(c.LoggingDatabaseStatus == 1 ? "dbsOpen" : "dbsClosed"),
                 c.LoggingDatabaseServer, c.LoggingDatabaseDriver, c.LoggingDatabaseDatabase, c.LoggingDatabaseLogin,
                 std::string(), c.LoggingDatabaseDSN});
    }
    SendReply(body);
}

// ---- external directory sources ----

void TConfigFetch::FetchExtSources(int32_t kind)
{
    // The right is held on the source. Mappings, properties and rules have no read check of their
    // own, but are tested through the source reference they carry.
    const auto readableSource = [&](const std::string& group, const std::string& source) {
        return Readable(group, "EXS", source);
    };
    const auto putHeader = [&](const TExtSourceHeader& h, std::string& out) {
        PutSource(out, 606, invokeId_,
                  {T(h.Source_Unique_Ref), T(h.Source_Description), T(h.Source_Data_Access), T(h.Source_Active),
                   T(h.Source_Type)});
    };
    const auto putMapping = [&](const TExtSourceMapping& m, std::string& out) {
        PutSource(out, 607, invokeId_,
                  {T(m.Source_Unique_Ref), T(m.Source_Mapping_Unique_Ref), T(m.Source_Mapping_Description),
                   T(m.Source_Table), T(m.Source_Property), T(m.Destination_Table), T(m.Destination_Property),
                   T(m.Default_Value), T(m.Direction_Type)});
    };
    // Used by both the property list and the full source details, so the masking of passwords
    // applies equally to the two.
    const auto putProperty = [&](const TExtSourceProperty& p, std::string& out) {
        // Password values are scrambled only: they go to clients that may
        // change the source (the administration tools), others get them empty.
        const bool hide = SecretSourceProperty(p.Property_Name) && !MayWrite(group_, "EXS", p.Source_Unique_Ref);
        PutSource(out, 623, invokeId_,
                  {T(p.Source_Unique_Ref), T(p.Property_Name), hide ? std::string() : T(p.Property_Data)});
    };
    const auto putRuleHeader = [&](const TExtSourceRuleHeader& r, std::string& out) {
        PutSource(out, 624, invokeId_,
                  {T(r.Source_Unique_Ref), T(r.Source_Rule_Unique_Ref), T(r.Rule_Name), T(r.Contact_Type),
                   T(r.BLF_Ind)});
    };
    const auto putRuleGroup = [&](const TExtSourceRuleGroup& g, std::string& out) {
        PutSource(out, 625, invokeId_,
                  {T(g.Source_Unique_Ref), T(g.Source_Rule_Unique_Ref), T(g.Directory_Group_Unique_Ref),
                   I(g.Max_Records)});
    };
    const auto putRuleItem = [&](const TExtSourceRuleItem& r, std::string& out) {
        PutSource(out, 626, invokeId_,
                  {T(r.Source_Unique_Ref), T(r.Source_Rule_Unique_Ref), I(r.Rule_Seq), T(r.Property_Name),
                   T(r.Property_Value), T(r.Rule_Operator)});
    };

    // The kinds pick the record set: 40 sends headers, 76 headers with everything beneath them, 41
    // mappings, 72 properties, 73 rule headers, 74 rule groups and 75 rule items.
    switch (kind) {
    case 40:
    case 76: {
        const auto& list = *config_.ExtSourceHeaderList;
        const char* tag = kind == 40 ? "Fetch.ExtSourceList" : "Fetch.AllExtSourceDetails";
        Page(
            TKeyRule::Exact, SearchListOf(list), pRef_,
            [&](const std::string& group, int i) { return readableSource(group, list.Items(i)->Source_Unique_Ref); },
            [&](int i, std::string& out) {
                const TExtSourceHeader& h = *list.Items(i);
                putHeader(h, out);
                // Kind 76 goes on depth first: mappings, properties, then each rule header
                // followed by its items and its groups. A source with one mapping, two properties
                // and one rule of three items and one group gives nine records. These are written
                // without another read check, since the header's check covers the source.
                if (kind == 40) return;
                for (int k = 0; k < h.Mappings.Count(); ++k)
                    if (const TExtSourceMapping* m = h.Mappings.Items(k)) putMapping(*m, out);
                for (int k = 0; k < h.Properties.Count(); ++k)
                    if (const TExtSourceProperty* p = h.Properties.GetObjectAt(k)) putProperty(*p, out);
                for (int k = 0; k < h.RuleHeaders.Count(); ++k) {
                    const TExtSourceRuleHeader* r = h.RuleHeaders.GetObjectAt(k);
                    // Skipping an empty slot also skips the items and groups, which are reached
                    // only through the rule header.
                    if (r == nullptr) continue;
                    putRuleHeader(*r, out);
                    for (int n = 0; n < r->RuleItems.Count(); ++n)
                        if (const TExtSourceRuleItem* item = r->RuleItems.GetObjectAt(n)) putRuleItem(*item, out);
                    for (int n = 0; n < r->RuleGroups.Count(); ++n)
                        if (const TExtSourceRuleGroup* g = r->RuleGroups.GetObjectAt(n)) putRuleGroup(*g, out);
                }
            },
            true, tag, false);
        return;
    }
    case 41: {
        const auto& list = *config_.ExtSourceMappingList;
        Page(
            TKeyRule::Exact, SearchListOf(list), pRef_,
            [&](const std::string& group, int i) { return readableSource(group, list.Items(i)->Source_Unique_Ref); },
            [&](int i, std::string& out) { putMapping(*list.Items(i), out); }, true, "Fetch.ExtSourceMappingList",
            false);
        return;
    }
    case 72: {
        const auto& list = *config_.ExtSourcePropertyList;
        // The key needs both references. If either is missing the key is left empty, and the one
        // that was given is not used as a partial key.
        const std::string key = !pRef_.empty() && !sRef_.empty() ? ExtSourcePropertyKey(pRef_, sRef_) : std::string();
        Page(
            TKeyRule::Nearest, ObjectListOf(list), key,
            [&](const std::string& group, int i) {
                return readableSource(group, list.GetObjectAt(i)->Source_Unique_Ref);
            },
            [&](int i, std::string& out) { putProperty(*list.GetObjectAt(i), out); }, true);
        return;
    }
    case 73: {
        const auto& list = *config_.ExtSourceRuleHeaderList;
        Page(
            TKeyRule::Nearest, ObjectListOf(list), pRef_,
            [&](const std::string& group, int i) {
                return readableSource(group, list.GetObjectAt(i)->Source_Unique_Ref);
            },
            [&](int i, std::string& out) { putRuleHeader(*list.GetObjectAt(i), out); }, true);
        return;
    }
    case 74: {
        const auto& list = *config_.ExtSourceRuleGroupList;
        const bool all = !pRef_.empty() && !sRef_.empty() && !tRef_.empty();
        // Each part is padded to nine characters so that the boundaries stay fixed: "AB" with "C"
        // cannot form the same key as "A" with "BC". With all three parts short, the key is 27
        // characters long.
        const std::string key =
            all ? PadRight(pRef_, 9, ' ') + PadRight(sRef_, 9, ' ') + PadRight(tRef_, 9, ' ') : std::string();
        Page(
            TKeyRule::Nearest, ObjectListOf(list), key,
            [&](const std::string& group, int i) {
                return readableSource(group, list.GetObjectAt(i)->Source_Unique_Ref);
            },
            [&](int i, std::string& out) { putRuleGroup(*list.GetObjectAt(i), out); }, true);
        return;
    }
    case 75: {
        const auto& list = *config_.ExtSourceRuleItemList;
        const bool all = !pRef_.empty() && !sRef_.empty() && !tRef_.empty();
        // Here the third part is appended without padding, unlike the rule group key: "A1", "B"
        // and "3" give 19 characters, two fields of nine and the "3".
        const std::string key = all ? PadRight(pRef_, 9, ' ') + PadRight(sRef_, 9, ' ') + tRef_ : std::string();
        Page(
            TKeyRule::Nearest, ObjectListOf(list), key,
            [&](const std::string& group, int i) {
                return readableSource(group, list.GetObjectAt(i)->Source_Unique_Ref);
            },
            [&](int i, std::string& out) { putRuleItem(*list.GetObjectAt(i), out); }, true);
        return;
    }
    // An unknown kind is answered with an error and sends no records.
    default: Fail(common::ICDEC_INVALIDTYPE); return;
    }
}

}  // namespace server

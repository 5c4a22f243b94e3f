// The typed settings of a source from its property rows, the PBX source's
// column list from its mappings, and the rules rebuilt from the rule headers.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/model/FormatHelpers.h"
#include "dirsync/engine/source/TExternalSource.h"

namespace dirsync {

namespace {

// The names are matched exactly, and the caller replaces the data of a match with asterisks before
// tracing. A new property that carries a secret has to be added here, or its value goes to the
// trace in plain text.
bool IsSecretProperty(std::string_view name) { return name == "PASSWORD" || name == "PASSTHROUGH_PASSWORD"; }

std::string Upper(std::string_view text)
{
    std::string out(text);
    // toupper is undefined for negative values, so the character goes through unsigned char first;
    // a byte above 127 may be negative as a plain char.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A decimal integer filling the whole text; false for anything else.
bool ParseNumber(std::string_view text, int32_t& out)
{
    text = common::TrimBlanks(text);
    if (text.empty()) return false;
    // from_chars accepts a leading minus but not a plus, so the plus is dropped by hand.
    if (text.front() == '+') text.remove_prefix(1);
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    // Both tests are needed: "12x" converts without an error but stops at the x, and a number too
    // large for 32 bits sets the error code. On the "12x" path out already holds 12, so callers
    // must not use it after a false result.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Blank, malformed and overflowing text all end in the fallback, so a caller cannot tell them from
// a row that really holds that number.
int32_t NumberOr(std::string_view text, int32_t fallback)
{
    int32_t v = 0;
    return ParseNumber(text, v) ? v : fallback;
}

// Sets `field` by the update type; whether the change is reported.
template <class T>
bool Apply(T& field, const T& value, const T& deleteValue, TUpdateType type, bool reports)
{
    switch (type) {
        // An insert is reported even when the field already held the same value; only an update
        // compares.
        case utInsert: field = value; return reports;
        case utUpdate: {
            // The comparison has to come before the assignment, or no update would ever count as a
            // change. With reports false the field is still written but the result is false.
            const bool changed = reports && !(field == value);
            field = value;
            return changed;
        }
        case utDelete: field = deleteValue; return reports;
        // Any other type, such as utNone, leaves the field untouched.
        default: return false;
    }
}

bool Kinds(uint8_t kind, std::initializer_list<uint8_t> kinds)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

// Writes out only on success, so on false the caller's value is as it was.
bool ParseScheduleStart(std::string_view text, common::TDateTime& out)
{
    // m/d/yyyy h:nn[:ss] [AM|PM]
    std::string t(common::TrimBlanks(text));
    int mo = 0, d = 0, y = 0, h = 0, mi = 0, s = 0, used = 0;
    char ampm[3] = {0, 0, 0};
    // %n stores how many characters were consumed and is not counted in n, so a full match with
    // seconds gives 6. For "3/5/2024 2:30 PM" the scan stops after the minutes with n at 5 and
    // used still 0, and the shorter format below has to run to find where the rest begins.
    const int n = std::sscanf(t.c_str(), "%d/%d/%d %d:%d:%d%n", &mo, &d, &y, &h, &mi, &s, &used);
    if (n < 6) {
        s = 0;
        used = 0;
        if (std::sscanf(t.c_str(), "%d/%d/%d %d:%d%n", &mo, &d, &y, &h, &mi, &used) < 5 || used == 0) return false;
    }
    // What follows the time must be empty or a two-letter marker; "2:30 PM" leaves "PM" here, and
    // anything longer or shorter is refused.
    std::string rest(common::TrimBlanks(std::string_view(t).substr(static_cast<size_t>(used))));
    if (!rest.empty()) {
        if (rest.size() != 2) return false;
        ampm[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        ampm[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[1])));
        if (std::string_view(ampm) == "PM") {
            if (h < 1 || h > 12) return false;
            // With a marker the hour must be 1 to 12 and is turned into a 24-hour one: 2 PM
            // becomes 14 and 12 PM stays 12, while 12 AM becomes 0 below. Without a marker the
            // hour is passed on as written.
            if (h != 12) h += 12;
        } else if (std::string_view(ampm) == "AM") {
            if (h < 1 || h > 12) return false;
            if (h == 12) h = 0;
        } else {
            return false;
        }
    }
    // A short year is taken as this century, so 24 becomes 2024 and 99 becomes 2099.
    if (y < 100) y += 2000;
    common::TDateTime date, time;
    if (!common::TryEncodeDate(y, mo, d, date) || !common::TryEncodeTime(h, mi, s, 0, time)) return false;
    out = common::TDateTime(date.Value + time.Value);
    return true;
}

// One property row being applied, with what its kind allows.
struct TExternalSource::TPropertyChange {
    // The members are unpacked by position in the Apply methods and filled by position in
    // UpdateRTExtSourceProperty, so a change in their order or number must be made in all those
    // places. The references point at locals of that caller and must not outlive its call.
    const std::string& name;
    const std::string& data;
    TUpdateType ut;
    uint8_t k;
    TExtConfigDetails& d;
    // The same object as d seen as its derived type, or null when the details are of another type.
    TLDAPConfigDetails* ldap;
    // yes means the data is exactly "YES". ldapKinds and four both imply that ldap is not null,
    // which is why the branches under them dereference it without a test; a branch that tests k
    // alone has to check ldap itself.
    bool yes, all, ldapKinds, four;
};

// A name not handled here leaves changed alone, which lets the three Apply methods run one after
// another on the same row.
void TExternalSource::ApplyDirectoryProperty(const TPropertyChange& c, bool& changed)
{
    const auto& [name, data, ut, k, d, ldap, yes, all, ldapKinds, four] = c;
    const std::string none;
    if (name == "BASE_DN") {
        if (ldapKinds) changed = Apply(ldap->BaseDN, data, none, ut, true);
    } else if (name == "PLATFORM") {
        if (ldapKinds) {
            // The values are compared exactly, as the source's creation
            // compares them.
            const std::string& u = data;
            if (ut == utInsert) {
                // An insert has to end with some platform, so an unknown text falls back to 1 and
                // is reported.
                ldap->Platform = u == "IP" ? 2 : u == "DCD" ? 3 : 1;
                changed = true;
            } else if (ut == utUpdate) {
                // An update with an unknown text gives 0 here and is ignored, so the platform
                // already set survives; on an insert the same text would have stored 1.
                const int32_t v = u == "IP" ? 2 : u == "DCD" ? 3 : u == "AD" ? 1 : 0;
                if (v != 0) changed = Apply(ldap->Platform, v, 1, ut, true);
            } else if (ut == utDelete) {
                changed = Apply(ldap->Platform, 0, 1, ut, true);
            }
        }
    } else if (name == "OBJECT_CLASS") {
        if (ldapKinds) changed = Apply(ldap->ObjectClass, data, none, ut, true);
    } else if (name == "PROTOCOL_VERSION") {
        // Unreadable data gives 3, while a delete stores -1, so the two cases stay
        // distinguishable.
        if (ldapKinds) changed = Apply(ldap->ProtocolVersion, NumberOr(data, 3), -1, ut, true);
    } else if (name == "UNIQUE_PROPERTY") {
        if (all && ut != utNone) {
            // Unlike Apply, this compares on an insert too, so inserting the value already held is
            // not reported.
            changed = d.UniqueProperty != data;
            d.UniqueProperty = data;
        }
    } else if (name == "SYNCH_TYPE_CREATE") {
        // The three SYNCH_TYPE flags are stored without being reported, so the caller gets false
        // even when one flips.
        if (all) Apply(d.SynchCreate, yes, false, ut, false);
    } else if (name == "SYNCH_TYPE_MODIFY") {
        if (all) Apply(d.SynchModify, yes, false, ut, false);
    } else if (name == "SYNCH_TYPE_DELETE") {
        if (all) Apply(d.SynchDelete, yes, false, ut, false);
    } else if (name == "SEARCH_SCOPE") {
        if (ldapKinds) changed = Apply(ldap->SearchScope, NumberOr(data, 2), -1, ut, true);
    } else if (name == "INTERNAL_SOURCE_NUMBER_FORMAT") {
        if (k == skLDAP && ldap != nullptr && ut != utNone) ldap->InternalNumberFormat = Upper(data) == "A";
    } else if (name == "MONITOR_NOTIFICATIONS") {
        if (ldapKinds) changed = Apply(d.MonitorNotifications, yes, false, ut, true);
    } else if (name == "REFERRAL_CHASING") {
        if (k == skLDAP && ldap != nullptr) changed = Apply(ldap->ReferralChasing, yes, false, ut, true);
    }
}

// For the kind behind four, the plain names fill the Pbx fields of ldap and the PASSTHROUGH_ names
// fill the base fields of d. The other kinds fill those same base fields from the plain names.
// HOST_PORT with "8443" therefore sets PbxPort for four and d.HostPort for the others.
void TExternalSource::ApplyConnectionProperty(const TPropertyChange& c, bool& changed)
{
    const auto& [name, data, ut, k, d, ldap, yes, all, ldapKinds, four] = c;
    const std::string none;
    if (name == "HOST_NAME") {
        if (four) changed = Apply(ldap->PbxHost, data, none, ut, true);
        else if (all) changed = Apply(d.HostName, data, none, ut, true);
    } else if (name == "HOST_PORT") {
        // The fallback stands in for unreadable data on an insert or update; a delete stores 0
        // instead.
        const int32_t v = NumberOr(data, k == skLDAP ? 389 : 443);
        if (four) changed = Apply(ldap->PbxPort, v, 0, ut, true);
        else if (all) changed = Apply(d.HostPort, v, 0, ut, true);
    } else if (name == "USER_DN") {
        if (four) changed = Apply(ldap->PbxUser, data, none, ut, true);
        else if (all) changed = Apply(d.UserDN, data, none, ut, true);
    } else if (name == "PASSWORD") {
        if (four) changed = Apply(ldap->PbxPassword, data, none, ut, true);
        else if (all) changed = Apply(d.Password, data, none, ut, true);
    } else if (name == "SSL") {
        if (four) changed = Apply(ldap->PbxSSL, yes, false, ut, true);
        else if (all) changed = Apply(d.SSL, yes, false, ut, true);
    } else if (name == "PASSTHROUGH_HOST_NAME") {
        if (four) changed = Apply(d.HostName, data, none, ut, true);
    } else if (name == "PASSTHROUGH_HOST_PORT") {
        if (four) changed = Apply(d.HostPort, NumberOr(data, 8404), 0, ut, true);
    } else if (name == "PASSTHROUGH_USER_DN") {
        if (four) changed = Apply(d.UserDN, data, none, ut, true);
    } else if (name == "PASSTHROUGH_PASSWORD") {
        if (four) changed = Apply(d.Password, data, none, ut, true);
    } else if (name == "PASSTHROUGH_SSL") {
        if (four) changed = Apply(d.SSL, yes, false, ut, true);
    } else if (name == "PASSTHROUGH_SEARCH_TIMEOUT") {
        if (four) changed = Apply(d.SearchTimeout, NumberOr(data, 0), 0, ut, true);
    }
}

void TExternalSource::ApplySynchProperty(const TPropertyChange& c, bool& changed)
{
    const auto& [name, data, ut, k, d, ldap, yes, all, ldapKinds, four] = c;
    const std::string none;
    if (name == "AUTO_SYNCH_RECONNECT") {
        if (all) Apply(d.AutoSynchReconnect, yes, false, ut, false);
    } else if (name == "AUTO_SYNCH_STARTUP") {
        if (all) Apply(d.AutoSynchStartup, yes, false, ut, false);
    } else if (name == "SCHEDULE_TYPE") {
        // An unknown letter gives 0, the same value a delete leaves.
        const uint8_t v = data == "H" ? 1 : data == "D" ? 2 : data == "W" ? 3 : data == "M" ? 4 : 0;
        if (all) changed = Apply(d.ScheduleType, v, uint8_t{0}, ut, true);
    } else if (name == "SCHEDULE_DURATION") {
        const int32_t v = NumberOr(data, 1);
        // The delete value is v too, so a delete stores the row's own number, or 1 when it has
        // none, rather than 0.
        if (all) changed = Apply(d.ScheduleDuration, v, v, ut, true);
    } else if (name == "SCHEDULE_START") {
        if (all) {
            common::TDateTime v;
            // Blank text is not an error: v keeps its default value and is stored as such.
            if (!common::TrimBlanks(data).empty() && !ParseScheduleStart(data, v)) {
                Trace(2, {"UpdateRTExtSourceProperty.Base", "Exception",
                          "ScheduleStart Old:" + TraceDateTime(d.ScheduleStart), "ScheduleStart New:" + data});
                // Text that cannot be parsed keeps the current start, so an update reports no
                // change; an insert is still reported.
                v = d.ScheduleStart;
            }
            changed = Apply(d.ScheduleStart, v, common::TDateTime(), ut, true);
        }
    } else if (name == "SEARCH_TIMEOUT") {
        const int32_t v = NumberOr(data, k == skLDAP ? 0 : 15000);
        if (four) changed = Apply(ldap->PbxSearchTimeout, v, 0, ut, true);
        else if (all) changed = Apply(d.SearchTimeout, v, 0, ut, true);
    } else if (name == "SEARCH_MAX_RETRIES") {
        if (all) changed = Apply(d.SearchMaxRetries, NumberOr(data, 25), 0, ut, true);
    } else if (name == "SEARCH_RETRY_DELAY") {
        if (all) changed = Apply(d.SearchRetryDelay, NumberOr(data, 5000), 0, ut, true);
    } else if (name == "PAGE_SIZE") {
        int32_t v = 0;
        // A page size below 1 is treated like unreadable text, so "0" gives 5000 for skZelk and
        // 100 otherwise. Only a delete can store 0.
        if (!ParseNumber(data, v) || v < 1) v = k == skZelk ? 5000 : 100;
        if (all) changed = Apply(d.PageSize, v, 0, ut, true);
    } else if (name == "DEFAULT_IMPORT_PARTITION") {
        if (all) {
            // Empty data is replaced on an insert only; an update with empty data stores the empty
            // text.
            const std::string v = (ut == utInsert && data.empty()) ? std::string("<None>") : data;
            changed = Apply(d.ImportPartition, v, none, ut, true);
        }
    }
}

// Has no access to the changed flag, so filling in a default is not reported to the caller.
void TExternalSource::ApplyUniqueKeyDefaults(const TPropertyChange& c)
{
    const auto& [name, data, ut, k, d, ldap, yes, all, ldapKinds, four] = c;
    // The unique key's defaults follow every property.
    const std::string up = Upper(d.UniqueProperty);
    // Both an empty key and "[native]" in any case ask for the source's own key. For skLDAP the
    // text stays and a flag records the choice, while skZelk has the text itself replaced by
    // "pkid".
    const bool native = d.UniqueProperty.empty() || up == "[NATIVE]";
    if (k == skLDAP && ldap != nullptr) {
        ldap->NativeUniqueKey = native;
    } else if (k == skZelk) {
        if (native) d.UniqueProperty = "pkid";
    } else if (four) {
        if (native) d.UniqueProperty = "TavikatGUID";
        ldap->NativeUniqueKey = native;
    }
}

// True means a reported setting changed. False covers an unchanged or silently stored value as
// well as a null row, missing details and an exception, so it is no proof of success or failure.
bool TExternalSource::UpdateRTExtSourceProperty(const TSourceProperty* property, TUpdateType updateType)
{
    try {
        if (property == nullptr) {
            Trace(1, {"UpdateRTExtSourceProperty", "Exception", "ExtSourceProperty=nil",
                      "UpdateType:" + Name(updateType)});
            return false;
        }
        const std::string name = property->Property_Name.str();
        const std::string data = property->Property_Data.str();
        Trace(1, {"UpdateRTExtSourceProperty", "PN:" + name, "PD:" + (IsSecretProperty(name) ? "****" : data),
                  "UpdateType:" + Name(updateType)});
        if (!ExtConfigDetails) {
            Trace(2, {"UpdateRTExtSourceProperty.Failed", "ExtConfigDetails is Nil"});
            return false;
        }
        const uint8_t k = SourceKind;
        const bool passthrough = name.rfind("PASSTHROUGH_", 0) == 0;
        // These rows leave before any field or unique key default is touched.
        if (passthrough && (k == skLDAP || k == skZelk)) return false;
        TExtConfigDetails& d = *ExtConfigDetails;
        auto* ldap = dynamic_cast<TLDAPConfigDetails*>(&d);
        const bool yes = data == "YES";
        const bool all = Kinds(k, {skLDAP, skZelk, skDVNH});
        const bool ldapKinds = Kinds(k, {skLDAP, skDVNH}) && ldap != nullptr;
        const bool four = k == skDVNH && ldap != nullptr;
        bool changed = false;
        const TUpdateType ut = updateType;

        const TPropertyChange c{name, data, ut, k, d, ldap, yes, all, ldapKinds, four};
        // The names handled by the three methods do not overlap, so at most one of them sets
        // changed and their order does not matter.
        ApplyDirectoryProperty(c, changed);
        ApplyConnectionProperty(c, changed);
        ApplySynchProperty(c, changed);
        // Has to come last, because a UNIQUE_PROPERTY row has just stored its raw text and the
        // default is worked out from that.
        ApplyUniqueKeyDefaults(c);
        return changed;
    } catch (const std::exception& e) {
        ReportException("UpdateRTExtSourceProperty.Base", "", e);
        return false;
    }
}

// The list starts with the unique property, followed by the mappings in their order: "pkid" with
// mappings a and b gives "pkid , a , b". The result is true only if that text differs from the
// stored one. The update type is traced but has no influence.
bool TExternalSource::UpdateRTExtSourceMapping(TUpdateType updateType)
{
    try {
        const int count = FExtSourceHeader != nullptr ? FExtSourceHeader->Mappings.Count() : 0;
        Trace(1, {"UpdateRTExtSourceMapping", "MappingsCount:" + std::to_string(count),
                  "UpdateType:" + Name(updateType)});
        auto* zelk = dynamic_cast<TZelkConfigDetails*>(ExtConfigDetails.get());
        if (SourceKind != skZelk || zelk == nullptr) return false;
        // Read as it stands now, so the unique property and its default must be applied before
        // this call, or the column list starts with the old key.
        std::string next = zelk->UniqueProperty;
        if (FExtSourceHeader != nullptr) {
            // The guard lives until the loop ends, so the mappings stay held while they are
            // walked.
            THeldList g(FExtSourceHeader->Mappings);
            for (const auto& entry : FExtSourceHeader->Mappings) next += " , " + entry.Object()->Source_Property.str();
        }
        Trace(1, {"UpdateRTExtSourceMapping", "CurrMappingString:" + zelk->MappingString, "NewMappingString:" + next});
        if (next == zelk->MappingString) return false;
        zelk->MappingString = next;
        return true;
    } catch (const std::exception& e) {
        ReportException("UpdateRTExtSourceMapping.Base", "", e);
        return false;
    }
}

// User rules are found by their unique reference and added when absent, and then existing and new
// ones alike are applied again. Nothing is removed here: a rule whose header is gone stays in
// UserRules. Without a source header the default rule is not rebuilt either.
void TExternalSource::RecompileSourceRules()
{
    try {
        if (FExtSourceHeader == nullptr) {
            Trace(2, {"RecompileSourceRules.Failed", "FExtSourceHeader is Nil"});
            return;
        }
        {
            // The extra block ends the hold on the rule headers before the default rule is
            // handled.
            THeldList g(FExtSourceHeader->RuleHeaders);
            for (const auto& entry : FExtSourceHeader->RuleHeaders) {
                TSourceRuleHeader* h = entry.Object();
                TSourceRule* rule = UserRules.FindRule(h->Source_Rule_Unique_Ref.str());
                if (rule == nullptr) {
                    rule = UserRules.AddRule(h, 1);
                    Trace(2, {"RecompileSourceRules", "srtUser", "SourceRule", "Added",
                              "RUR:" + h->Source_Rule_Unique_Ref.str(), "RN:" + h->Rule_Name.str(),
                              "CT:" + h->Contact_Type.str(), "BLFInd:" + h->BLF_Ind.str(),
                              "RICount:" + std::to_string(h->RuleItems.Count()),
                              "RDGCount:" + std::to_string(h->RuleGroups.Count())});
                }
                // A header that yields no rule is skipped without stopping the others.
                if (rule == nullptr) continue;
                rule->ApplyRule();
                Trace(2, {"RecompileSourceRules", "srtUser", "RUR:" + h->Source_Rule_Unique_Ref.str(),
                          "RuleQuery:" + rule->Text});
            }
        }
        // The default rule has no header, so it is created once with a null one and reused on
        // later calls.
        TSourceRule* def = DefaultRules.First();
        if (def == nullptr) {
            def = DefaultRules.AddRule(nullptr, 0);
            Trace(2, {"RecompileSourceRules", "srtDefault", "SourceRule", "Added", "RUR:DEFRULE??"});
        }
        if (def != nullptr) {
            def->ApplyRule();
            Trace(2, {"RecompileSourceRules", "srtDefault", "RUR:DEFRULE??", "RuleQuery:" + def->Text});
        }
    } catch (const std::exception& e) {
        // One try surrounds the whole pass, so an exception from one rule also skips the rules
        // after it and the default rule, while those already applied keep their new text.
        ReportException("RecompileSourceRules.Base", "", e);
    }
}

}  // namespace dirsync

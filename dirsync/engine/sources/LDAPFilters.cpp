/*
 * Turns a source's rules into LDAP search filters and the entries found into source records.
 * BuildLDAPRuleFilter makes the basic filter from a rule's items, and BuildLDAPValidationFilter
 * narrows a filter to the entry behind one stored contact by adding a term on its unique key.
 * LDAPEntryToRecord takes UniqueID according to the same key settings, so an ID taken from an
 * entry can be searched for later. The functions keep no state between calls.
 */
#include <cctype>
#include <stdexcept>

#include "dirsync/engine/sources/TLDAPSource.h"

namespace dirsync {

namespace {

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which bytes of non-ASCII text can be.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// An attribute description: a name (letter, then letters, digits and "-")
// or a numeric OID, then options, each ";" and one or more of those characters.
bool IsAttributeDescription(const std::string& text)
{
    if (text.empty()) return false;
    const auto semi = text.find(';');
    const std::string type = text.substr(0, semi);
    if (type.empty()) return false;
    if (IsAlpha(type[0])) {
        for (char c : type)
            if (!IsAlpha(c) && !IsDigit(c) && c != '-') return false;
    } else {
        // numericoid: number *( "." number ), no leading zeros beyond "0".
        size_t i = 0;
        while (i < type.size()) {
            const size_t start = i;
            while (i < type.size() && IsDigit(type[i])) ++i;
            if (i == start || (type[start] == '0' && i - start > 1)) return false;
            if (i == type.size()) break;
            if (type[i] != '.' || i + 1 == type.size()) return false;
            ++i;
        }
    }
    if (semi == std::string::npos) return true;
    size_t i = semi;
    // "cn;lang-en" passes with one option, while "cn;" and "cn;;x" fail because an option is
    // empty.
    while (i < text.size()) {
        ++i;  // past ";"
        const size_t start = i;
        while (i < text.size() && text[i] != ';') {
            if (!IsAlpha(text[i]) && !IsDigit(text[i]) && text[i] != '-') return false;
            ++i;
        }
        if (i == start) return false;
    }
    return true;
}

// A value as an assertion value: "(", ")", "\" and NUL escaped, "*" kept.
std::string EscapeKeepingWildcard(const std::string& value)
{
    // A backslash is taken literally, so a value cannot bring its own escapes: "a\2a" becomes
    // "a\5c2a". "Lee (B*)" becomes "Lee \28B*\29".
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '(': out += "\\28"; break;
            case ')': out += "\\29"; break;
            case '\\': out += "\\5c"; break;
            case '\0': out += "\\00"; break;
            default: out += c; break;
        }
    }
    return out;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Joins the usable items with AND. A bad name or operator gives a Reason and no Query; both empty
// means there is nothing to search for. Class "person" with the items sn = Le* and ou ! Sales
// gives "(&(objectclass=person)(sn=Le*)(!(ou=Sales)))" for a kind other than skDVNH.
TLDAPFilter BuildLDAPRuleFilter(uint8_t kind, const std::string& objectClass, const TSourceRuleHeader* header)
{
    TLDAPFilter out;
    if (objectClass.empty()) return out;
    const std::string oc = "(objectclass=" + EscapeKeepingWildcard(objectClass) + ")";
    if (header == nullptr) {
        out.Query = kind == skDVNH ? "(&" + oc + "(telephoneNumber=*))" : oc;
        return out;
    }
    std::string p;
    for (const auto& entry : header->RuleItems) {
        const TSourceRuleItem* item = entry.Object();
        const std::string name = item->Property_Name.str();
        const std::string op = item->Rule_Operator.str();
        const std::string value = item->Property_Value.str();
        // An incomplete item is passed over and does not reject the rule; the other items still
        // apply.
        if (name.empty() || op.empty() || value.empty()) continue;
        if (!IsAttributeDescription(name)) {
            out.Reason = "Invalid Property_Name:" + name;
            return out;
        }
        if (op != "=" && op != ">=" && op != "<=" && op != "~=" && op != "!") {
            out.Reason = "Invalid Rule_Operator:" + op;
            return out;
        }
        const std::string v = EscapeKeepingWildcard(value);
        // LDAP has no "not equal" comparison, so "!" becomes a negated equality.
        p += op == "!" ? "(!(" + name + "=" + v + "))" : "(" + name + op + v + ")";
    }
    auto wrap = [&](const std::string& terms) {
        // A rule that names objectclass itself, in any letter case, replaces the source's own
        // class. The whole text of the terms is searched, values included.
        if (Upper(terms).find("OBJECTCLASS") != std::string::npos) return "(&" + terms + ")";
        return "(&" + oc + terms + ")";
    };
    if (kind == skDVNH) {
        // Items that were all incomplete must not widen the search to every entry with a telephone
        // number, so Query stays empty. A rule with no items at all does get a filter.
        if (p.empty() && header->RuleItems.Count() > 0) return out;
        out.Query = wrap(p + "(telephoneNumber=*)");
        return out;
    }
    out.Query = p.empty() ? oc : wrap(p);
    return out;
}

// badKey is set only when a GUID key is empty, of odd length or not hexadecimal. The other empty
// results leave it false, so the caller can tell a bad key from a search that is not to run.
std::string BuildLDAPValidationFilter(const std::string& basicFilter, const TLDAPConfigDetails& details,
                                      const std::string& suid, bool& badKey)
{
    badKey = false;
    // A disabled rule checks no contact: its contacts are left as they are.
    if (basicFilter.empty()) return std::string();
    std::string term;
    if (details.NativeUniqueKey) {
        switch (details.Platform) {
            case 1: {
                // The hexadecimal GUID text, each byte as "\hh".
                if (suid.empty() || suid.size() % 2 != 0) {
                    badKey = true;
                    return std::string();
                }
                for (char c : suid)
                    if (!IsHex(c)) {
                        badKey = true;
                        return std::string();
                    }
                term = "(objectGUID=";
                // Takes two digits at a time, so "0a1b" gives "(objectGUID=\0a\1b)".
                for (size_t i = 0; i + 1 < suid.size(); i += 2) term += "\\" + suid.substr(i, 2);
                term += ")";
                break;
            }
            case 3: term = "(distinguishedName=" + common::TQuarnLDAP::EscapeFilterValue(suid) + ")"; break;
            case 2: term = "(entrydn=" + common::TQuarnLDAP::EscapeFilterValue(suid) + ")"; break;
            default: return std::string();
        }
    } else {
        // A unique property that is no attribute name would change the filter.
        if (!IsAttributeDescription(details.UniqueProperty)) return std::string();
        term = "(" + details.UniqueProperty + "=" + common::TQuarnLDAP::EscapeFilterValue(suid) + ")";
    }
    // A filter that starts with "(&" takes the term inside its last bracket: "(&(a=1)(b=2))"
    // becomes "(&(a=1)(b=2)(uid=7))". Another filter is wrapped, so "(a=1)" becomes
    // "(&(a=1)(uid=7))".
    if (basicFilter.size() >= 2 && basicFilter.find('&') == 1)
        return basicFilter.substr(0, basicFilter.size() - 1) + term + ")";
    return "(&" + basicFilter + term + ")";
}

// Several values of one attribute are trimmed and joined, so " A" and "B " give "A,B". The unique
// property is matched without regard to case.
std::unique_ptr<TSourceRecord> LDAPEntryToRecord(const common::TQDLRecord& entry, const TLDAPConfigDetails& details)
{
    auto record = std::make_unique<TSourceRecord>();
    const std::string unique = Upper(details.UniqueProperty);
    for (const auto& field : entry.FFields) {
        std::string text;
        for (size_t i = 0; i < field.FValues.size(); ++i) {
            if (i > 0) text += ",";
            text += Trimmed(field.FValues[i]);
        }
        if (!details.NativeUniqueKey && !unique.empty() && Upper(field.FName) == unique) record->UniqueID = text;
        record->AddField(field.FName, text);
    }
    if (!details.NativeUniqueKey) {
        // The entry's own DN replaces a value that the loop may have taken from a field of that
        // name.
        if (unique == "ENTRYDN") record->UniqueID = entry.FDN;
    } else {
        // This choice must match BuildLDAPValidationFilter, which searches by GUID for platform 1
        // and by DN for 2 and 3.
        record->UniqueID = details.Platform == 1 ? entry.FGUID : entry.FDN;
    }
    return record;
}

// A code without a name here comes back as its decimal text, so 32 gives "32".
std::string LDAPResultName(int32_t code)
{
    switch (code) {
        case 0: return "LDAP_SUCCESS";
        case 81: return "LDAP_SERVER_DOWN";
        case 85: return "LDAP_TIMEOUT";
        case 86: return "LDAP_AUTH_UNKNOWN";
        case 87: return "LDAP_FILTER_ERROR";
        case 90: return "LDAP_NO_MEMORY";
        case 91: return "LDAP_CONNECT_ERROR";
        default: return std::to_string(code);
    }
}

}  // namespace dirsync

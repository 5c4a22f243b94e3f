/*
 * Gathers the settings of a test directory from the environment or an env file, and keeps one
 * throwaway subtree per object in that directory. Both ways of reading settings end in Complete,
 * which loads the password, splits the URIs and puts a failure into Error instead of throwing.
 * TLdifSubtree throws on such an Error; otherwise it binds as the administrator, creates its unit
 * and sends the LDIF through Add. Entries are added one by one in text order, so a parent must
 * stand before its children. One library handle serves all operations until Cleanup unbinds it.
 */
#include "common/ldap/testing/TLdapTestDirectory.h"

#include <ldap.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace common::testing {

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "ldap://127.0.0.1:389" -> host, port.
bool SplitUri(const std::string& uri, std::string& host, int32_t& port)
{
    const auto scheme = uri.find("://");
    if (scheme == std::string::npos) return false;
    std::string rest = uri.substr(scheme + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) return false;
    host = rest.substr(0, colon);
    // Text without leading digits converts to 0, which the check below refuses.
    port = std::atoi(rest.substr(colon + 1).c_str());
    return !host.empty() && port > 0;
}

TLdapTestServer Complete(TLdapTestServer s, const std::string& passwordFile, const std::string& origin)
{
    // Every setting is required, the TLS ones too. The early return leaves the password, host and
    // ports unset.
    if (s.Uri.empty() || s.TlsUri.empty() || s.BaseDN.empty() || s.AdminDN.empty() || passwordFile.empty() ||
        s.CAFile.empty()) {
        s.Error = origin + ": the BRENVO_TEST_LDAP_* variables are not set: run the tests through scripts/test.sh "
                           "(or source scripts/test-services.sh and run brenvo_start_services)";
        return s;
    }
    // Taken byte for byte: a newline at the end of the file would become part of the password.
    s.Password = ReadFile(passwordFile);
    std::string tlsHost;
    if (!SplitUri(s.Uri, s.Host, s.Port) || !SplitUri(s.TlsUri, tlsHost, s.TlsPort)) {
        s.Error = origin + ": unreadable LDAP URIs " + s.Uri + " " + s.TlsUri;
    } else if (s.Password.empty()) {
        s.Error = origin + ": the password file " + passwordFile + " is empty or missing";
    }
    return s;
}

void Throw(const std::string& what, int rc)
{
    throw std::runtime_error(what + ": " + ldap_err2string(rc) + " (" + std::to_string(rc) + ")");
}

std::string Base64Decode(const std::string& in)
{
    std::string out;
    // bits starts at -8, so a byte comes out once eight bits are gathered. For "YQ==", Y (24) and
    // Q (16) give 24 * 64 + 16 = 1552 with bits at 4, and 1552 >> 4 is 97, the letter a. Padding
    // and spaces add no bits.
    int val = 0, bits = -8;
    for (const unsigned char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else if (c == '=' || c == ' ') continue;
        else throw std::runtime_error("LDIF: bad base64");
        val = (val << 6) + d;
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

std::string Replace(std::string text, const std::string& root)
{
    // The search resumes behind the inserted text, so a root that itself held the marker could not
    // make the loop endless.
    for (size_t p = text.find("{root}"); p != std::string::npos; p = text.find("{root}", p + root.size()))
        text.replace(p, 6, root);
    return text;
}

}  // namespace

TLdapTestServer TLdapTestServer::FromEnvironment(const std::string& prefix)
{
    auto get = [&](const char* name) {
        const char* v = std::getenv((prefix + name).c_str());
        // An unset variable becomes an empty string, which Complete reports.
        return std::string(v ? v : "");
    };
    TLdapTestServer s;
    s.Uri = get("URI");
    s.TlsUri = get("TLS_URI");
    s.BaseDN = get("BASE_DN");
    s.AdminDN = get("ADMIN_DN");
    s.CAFile = get("CA_FILE");
    return Complete(s, get("PASSWORD_FILE"), "environment");
}

TLdapTestServer TLdapTestServer::FromEnvFile(const std::string& path)
{
    // An unreadable file yields no lines; all settings stay empty and Complete reports that with
    // the path.
    std::istringstream in(ReadFile(path));
    std::string line, passwordFile;
    TLdapTestServer s;
    while (std::getline(in, line)) {
        const std::string prefix = "export BRENVO_TEST_LDAP_";
        if (line.rfind(prefix, 0) != 0) continue;
        // The first '=' ends the name, so a DN value such as "cn=admin,dc=test" keeps its own
        // equal signs.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(prefix.size(), eq - prefix.size());
        const std::string value = line.substr(eq + 1);
        if (name == "URI") s.Uri = value;
        else if (name == "TLS_URI") s.TlsUri = value;
        else if (name == "BASE_DN") s.BaseDN = value;
        else if (name == "ADMIN_DN") s.AdminDN = value;
        else if (name == "CA_FILE") s.CAFile = value;
        else if (name == "PASSWORD_FILE") passwordFile = value;
    }
    return Complete(s, passwordFile, path);
}

std::vector<TLdifEntry> ParseLdif(const std::string& text)
{
    // Unfold continuation lines first.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the one leading space is removed. After an empty line nothing is joined, because
        // that line ends the record. Unfolding before the comment check below lets a folded
        // comment vanish whole.
        if (!line.empty() && line[0] == ' ' && !lines.empty() && !lines.back().empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    std::vector<TLdifEntry> entries;
    TLdifEntry current;
    auto flush = [&] {
        // Without a DN there is nothing to keep, so several empty lines in a row make no empty
        // entries.
        if (!current.DN.empty()) entries.push_back(std::move(current));
        current = TLdifEntry();
    };
    for (const auto& l : lines) {
        if (l.empty()) {
            flush();
            continue;
        }
        if (l[0] == '#') continue;
        const auto colon = l.find(':');
        if (colon == std::string::npos || colon == 0) throw std::runtime_error("LDIF: bad line: " + l);
        const std::string name = l.substr(0, colon);
        std::string value;
        // A second colon marks base64: "cn:: YQBi" gives the three bytes a, NUL, b. A lone "cn:"
        // gives an empty value.
        if (colon + 1 < l.size() && l[colon + 1] == ':') {
            value = Base64Decode(l.substr(colon + 2));
        } else {
            size_t v = colon + 1;
            while (v < l.size() && l[v] == ' ') ++v;
            value = l.substr(v);
        }
        if (name == "dn") {
            if (!current.DN.empty()) throw std::runtime_error("LDIF: two dn lines in one record");
            current.DN = value;
        } else if (current.DN.empty()) {
            if (name == "version") continue;
            throw std::runtime_error("LDIF: attribute before dn: " + l);
        } else {
            current.Attributes.emplace_back(name, value);
        }
    }
    // The last record need not be followed by an empty line.
    flush();
    return entries;
}

TLdifSubtree::TLdifSubtree(const TLdapTestServer& server, const std::string& ldif)
{
    if (!server.Valid()) throw std::runtime_error(server.Error);
    LDAP* ld = nullptr;
    int rc = ldap_initialize(&ld, server.Uri.c_str());
    if (rc != LDAP_SUCCESS) Throw("ldap_initialize " + server.Uri, rc);
    ld_ = ld;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // The length travels with the pointer, and the berval only borrows the password's bytes.
    berval cred{server.Password.size(), const_cast<char*>(server.Password.data())};
    rc = ldap_sasl_bind_s(ld, server.AdminDN.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    // The destructor does not run for an object whose constructor throws, so the handle is
    // released here.
    if (rc != LDAP_SUCCESS) {
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        ld_ = nullptr;
        Throw("bind as " + server.AdminDN, rc);
    }
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The process id separates test processes running side by side, the counter separates objects
    // within one process, and the random number makes a clash with a leftover unit unlikely.
    const std::string ou = "t" + std::to_string(getpid()) + "x" + std::to_string(++counter) + "x" +
                           std::to_string(rd() % 100000);
    // Set before the first Add, which puts it in place of {root}, and before Cleanup can need it.
    root_ = "ou=" + ou + "," + server.BaseDN;
    try {
        Add("dn: {root}\nobjectClass: organizationalUnit\nou: " + ou + "\n");
        if (!ldif.empty()) Add(ldif);
    } catch (...) {
        Cleanup();
        throw;
    }
}

void TLdifSubtree::Add(const std::string& ldif)
{
    LDAP* ld = static_cast<LDAP*>(ld_);
    // The whole text is parsed before the first add, so malformed LDIF adds nothing. A refused
    // add, however, leaves the entries before it in place until Cleanup.
    for (const auto& e : ParseLdif(Replace(ldif, root_))) {
        // Group the values by attribute, in first-seen order.
        std::vector<std::string> names;
        std::vector<std::vector<berval>> values;
        // Two objectClass lines become one modification with two values. Names are compared
        // exactly, letter case included.
        for (const auto& [n, v] : e.Attributes) {
            auto it = std::find(names.begin(), names.end(), n);
            size_t i = static_cast<size_t>(it - names.begin());
            if (it == names.end()) {
                names.push_back(n);
                values.emplace_back();
            }
            values[i].push_back(berval{v.size(), const_cast<char*>(v.data())});
        }
        // Sized up front, because mods and modPtrs hold addresses into these vectors and a
        // reallocation would leave them dangling.
        std::vector<std::vector<berval*>> valuePtrs(names.size());
        std::vector<LDAPMod> mods(names.size());
        std::vector<LDAPMod*> modPtrs;
        for (size_t i = 0; i < names.size(); ++i) {
            for (auto& b : values[i]) valuePtrs[i].push_back(&b);
            valuePtrs[i].push_back(nullptr);
            // LDAP_MOD_BVALUES announces values with lengths, so a NUL inside a value survives.
            mods[i].mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
            mods[i].mod_type = const_cast<char*>(names[i].c_str());
            mods[i].mod_bvalues = valuePtrs[i].data();
            modPtrs.push_back(&mods[i]);
        }
        modPtrs.push_back(nullptr);
        const int rc = ldap_add_ext_s(ld, e.DN.c_str(), modPtrs.data(), nullptr, nullptr);
        if (rc != LDAP_SUCCESS) Throw("add " + e.DN, rc);
    }
}

// The DN is used as given, without replacing {root}. A server refuses to delete an entry that
// still has children.
void TLdifSubtree::Delete(const std::string& dn)
{
    const int rc = ldap_delete_ext_s(static_cast<LDAP*>(ld_), dn.c_str(), nullptr, nullptr);
    if (rc != LDAP_SUCCESS) Throw("delete " + dn, rc);
}

TLdifSubtree::~TLdifSubtree() { Cleanup(); }

void TLdifSubtree::Cleanup()
{
    LDAP* ld = static_cast<LDAP*>(ld_);
    // A null handle means there is nothing left to do, so a second call is harmless.
    if (!ld) return;
    if (!root_.empty()) {
        // Every DN of the subtree, deepest (longest) first.
        std::vector<std::string> dns;
        char* noAttributes[] = {const_cast<char*>(LDAP_NO_ATTRS), nullptr};
        LDAPMessage* res = nullptr;
        if (ldap_search_ext_s(ld, root_.c_str(), LDAP_SCOPE_SUBTREE, "(objectClass=*)", noAttributes, 0, nullptr,
                              nullptr, nullptr, LDAP_NO_LIMIT, &res) == LDAP_SUCCESS) {
            for (LDAPMessage* e = ldap_first_entry(ld, res); e; e = ldap_next_entry(ld, e)) {
                if (char* dn = ldap_get_dn(ld, e)) {
                    dns.emplace_back(dn);
                    ldap_memfree(dn);
                }
            }
        }
        // A failed search can still hand back a message, so it is freed outside the success
        // branch.
        if (res) ldap_msgfree(res);
        // A child's DN is its parent's DN with more in front, hence longer: "cn=a,ou=t" goes
        // before "ou=t".
        std::sort(dns.begin(), dns.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        // Results are ignored, since this runs in the destructor and while a constructor's
        // exception is being passed on.
        for (const auto& dn : dns) ldap_delete_ext_s(ld, dn.c_str(), nullptr, nullptr);
    }
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    ld_ = nullptr;
}

}  // namespace common::testing

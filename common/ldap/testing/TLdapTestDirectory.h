// Test support for code that talks to a directory: where the slapd of
// scripts/test-services.sh (or of tools/ldapsim/slapd-fixture.sh) is, from the
// BRENVO_TEST_LDAP_* variables, and a subtree per test loaded from LDIF and
// removed again with the object. A test that needs slapd fails, never skips,
// when the variables are missing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace common::testing {

struct TLdapTestServer {
    std::string Uri;     // ldap://127.0.0.1:PORT
    std::string TlsUri;  // ldaps://127.0.0.1:PORT
    std::string Host;
    int32_t Port = 0;
    int32_t TlsPort = 0;
    std::string BaseDN;
    std::string AdminDN;
    std::string Password;
    std::string CAFile;
    std::string Error;  // why the server cannot be used; empty when it can

    bool Valid() const { return Error.empty(); }
    // Reads the variables (and the password file) of the given prefix.
    static TLdapTestServer FromEnvironment(const std::string& prefix = "BRENVO_TEST_LDAP_");
    // Reads the lines "export NAME=value" that slapd-fixture.sh writes to FOLDER/env.
    static TLdapTestServer FromEnvFile(const std::string& path);
};

// One LDIF record: its DN and its attributes in order (values as bytes).
struct TLdifEntry {
    std::string DN;
    std::vector<std::pair<std::string, std::string>> Attributes;
};

// Parses LDIF content records ("dn:", "attr: value", "attr:: base64",
// continuation lines, comments). Throws std::runtime_error on bad input.
std::vector<TLdifEntry> ParseLdif(const std::string& text);

// A subtree for one test: a fresh organizational unit under the base DN
// (Root()), the LDIF's entries added beneath it in order (the text may write
// "{root}" for the unit's DN), and everything removed by the destructor.
class TLdifSubtree {
public:
    TLdifSubtree(const TLdapTestServer& server, const std::string& ldif = std::string());
    ~TLdifSubtree();
    TLdifSubtree(const TLdifSubtree&) = delete;
    TLdifSubtree& operator=(const TLdifSubtree&) = delete;

    const std::string& Root() const { return root_; }
    // Adds more entries ("{root}" is replaced as above). Throws on failure.
    void Add(const std::string& ldif);
    // Deletes one entry. Throws on failure.
    void Delete(const std::string& dn);

private:
    void Cleanup();

    void* ld_ = nullptr;
    std::string root_;
};

}  // namespace common::testing

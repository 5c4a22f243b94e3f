// TConfiguration: the service's own copy of the server's registry settings
// (the fields of the configuration record), read from and written to the
// registry under the product root. Read when the service starts and before
// every configuration reply; written after a configuration write.
//
// Used on the service event thread (and by the shell before that thread
// runs); no lock, fires no events.
#pragma once

#include "Server/Source/core/RegistryConfiguration.h"
#include "common/protocol/ServicePortRecords.h"

#include <string>

namespace server {

// Keys below HKEY_LOCAL_MACHINE that the service reads and writes.
inline constexpr const char* kProductRootKey = "\\Software\\Quarn Solutions\\Brenvo";
inline constexpr const char* kProductDefaultsKey = "\\Software\\Quarn Solutions\\Brenvo\\Defaults";
inline constexpr const char* kServerDefaultsKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults";
// kRuntimeLoggingKey: the server's own (RegistryConfiguration.h).
inline constexpr const char* kHostPBXKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration";
inline constexpr const char* kCalendarKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Calendar Settings";

inline constexpr uint16_t kDefaultServicePort = 11859;
// The address the service port listens on when "Service Port Address" is
// missing: the port is for this host's administrators.
inline constexpr const char* kDefaultServicePortAddress = "127.0.0.1";

class TConfiguration : public common::TServiceConfigurationFields {
public:
    using Fields = common::TServiceConfigurationFields;

    // Reads every value; a missing key is skipped and a value that cannot be
    // read keeps its field (see the .cpp for the defaults).
    void ReadRegistryConfiguration();
    // Writes every value into the keys that exist. An empty CT user password
    // is not written, so the stored one stays: the password never travels to
    // a client, which therefore sends it back empty.
    void WriteRegistryConfiguration() const;
};

// "Service Port Address" under Server\Defaults, kDefaultServicePortAddress
// when missing or empty.
std::string ReadServicePortAddress();

}  // namespace server

// TICDServerInformation: what a client needs to know about the server,
// carried as a component image in record 20: one property,
// "ServerInformation", holding 53 values in a fixed order (the reserved ones
// included, written empty, false or 0). The server copies its registry
// values into it just before each image is written; clients read it. The
// server leaves the version-settings names and the development-component
// flag unset, so they travel empty and false from it; a reader keeps what
// the image holds.
//
// The CT user password travels in the scrambled form in which the registry
// holds it; this class never unscrambles it.
//
// No lock, no thread of its own (used by one thread at a time); no events.
#pragma once

#include <cstdint>
#include <string>

#include "common/protocol/TStreamComponent.h"

namespace common {

// Device configuration (value 10).
enum TDeviceConfiguration : int32_t {
    dcDeviceNumbers = 1,
    dcDeviceNames = 2,
};

class TICDServerInformation : public TStreamComponent {
public:
    static constexpr int ValueCount = 53;

    TICDServerInformation() = default;

    const char* ClassName() const override { return "TICDServerInformation"; }

    std::string CompanyName;               // at most 50 characters
    std::string UserName;                  // at most 50 characters
    std::string ProductName;               // at most 50 characters
    std::string ServerVersion;             // at most 10 characters
    int32_t MajorVersion = 0;
    int32_t MinorVersion = 0;
    std::string VoiceServerName;           // at most 50 characters
    int32_t VoiceServerPort = 0;
    bool ServerDevelopmentComponent = false;
    int32_t DeviceConfiguration = dcDeviceNames;
    std::string LoggingDatabase;           // the logging database's "Database" value
    int64_t LoggingDatabaseSize = 0;       // bytes
    std::string CTDriverName;
    std::string CTUserName;
    std::string CTUserPassword;            // scrambled, as stored

protected:
    void DefineProperties(TComponentFiler& filer) override;

private:
    bool ReadValues(TComponentReader& reader);
    void WriteValues(TComponentWriter& writer) const;
};

}  // namespace common

#include "common/protocol/TICDServerInformation.h"

#include "common/protocol/Utf8Text.h"

namespace common {

void TICDServerInformation::DefineProperties(TComponentFiler& filer)
{
    TStreamComponent::DefineProperties(filer);
    filer.DefineProperty(
        "ServerInformation", [this](TComponentReader& r) { return ReadValues(r); },
        [this](TComponentWriter& w) { WriteValues(w); }, true);
}

namespace {

// Reserved values 16 to 53: integers, booleans 23 to 25 and 27, 28.
bool ReservedIsBoolean(int index) { return (index >= 23 && index <= 25) || index == 27 || index == 28; }

}  // namespace

void TICDServerInformation::WriteValues(TComponentWriter& w) const
{
    for (int i = 1; i <= 3; ++i) w.WriteString("");
    w.WriteString(CutUtf8(ServerVersion, 10));
    w.WriteInteger(MajorVersion);
    w.WriteInteger(MinorVersion);
    w.WriteString(CutUtf8(VoiceServerName, 50));
    w.WriteInteger(VoiceServerPort);
    w.WriteBoolean(false);
    w.WriteInteger(DeviceConfiguration);
    w.WriteString(LoggingDatabase);
    w.WriteInt64(LoggingDatabaseSize);
    w.WriteString(CTDriverName);
    w.WriteString(CTUserName);
    w.WriteString(CTUserPassword);
    for (int i = 16; i <= ValueCount; ++i) {
        if (ReservedIsBoolean(i)) {
            w.WriteBoolean(false);
        } else {
            w.WriteInteger(0);
        }
    }
}

bool TICDServerInformation::ReadValues(TComponentReader& r)
{
    std::string reserved;
    for (int i = 1; i <= 3; ++i) r.ReadString(reserved);
    r.ReadString(ServerVersion);
    ServerVersion = std::string(CutUtf8(ServerVersion, 10));
    r.ReadInteger(MajorVersion);
    r.ReadInteger(MinorVersion);
    r.ReadString(VoiceServerName);
    VoiceServerName = std::string(CutUtf8(VoiceServerName, 50));
    r.ReadInteger(VoiceServerPort);
    bool flag = false;
    r.ReadBoolean(flag);
    r.ReadInteger(DeviceConfiguration);
    r.ReadString(LoggingDatabase);
    r.ReadInt64(LoggingDatabaseSize);
    r.ReadString(CTDriverName);
    r.ReadString(CTUserName);
    r.ReadString(CTUserPassword);
    int32_t number = 0;
    for (int i = 16; i <= ValueCount; ++i) {
        if (ReservedIsBoolean(i)) {
            r.ReadBoolean(flag);
        } else {
            r.ReadInteger(number);
        }
    }
    return r.Ok();
}

}  // namespace common

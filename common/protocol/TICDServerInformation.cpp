/*
 * Streams the server details as one property made of 15 stored fields followed by 38 reserved
 * places, 16 to 53. The values carry no names, so the writer and the reader must walk the same
 * sequence, and both ask ReservedIsBoolean which type a reserved place has.
 */
#include "common/protocol/TICDServerInformation.h"

#include "common/protocol/Utf8Text.h"

#include <initializer_list>
#include <string>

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
    // The cut applies only to the image; the field itself keeps its full text.
    w.WriteString(CutUtf8(CompanyName, 50));
    w.WriteString(CutUtf8(UserName, 50));
    w.WriteString(CutUtf8(ProductName, 50));
    w.WriteString(CutUtf8(ServerVersion, 10));
    w.WriteInteger(MajorVersion);
    w.WriteInteger(MinorVersion);
    w.WriteString(CutUtf8(VoiceServerName, 50));
    w.WriteInteger(VoiceServerPort);
    w.WriteBoolean(ServerDevelopmentComponent);
    w.WriteInteger(DeviceConfiguration);
    w.WriteString(LoggingDatabase);
    // A size within 32 bits goes out as a smaller integer type, which ReadInt64 accepts as well.
    w.WriteInt64(LoggingDatabaseSize);
    w.WriteString(CTDriverName);
    w.WriteString(CTUserName);
    w.WriteString(CTUserPassword);
    // Five of these places are Booleans and 33 are integers; a wrong type in one makes ReadValues
    // fail there.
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
    // The limits are applied again on reading, because an image may hold longer texts than
    // WriteValues would produce.
    for (std::string* name : {&CompanyName, &UserName, &ProductName}) {
        r.ReadString(*name);
        *name = std::string(CutUtf8(*name, 50));
    }
    r.ReadString(ServerVersion);
    ServerVersion = std::string(CutUtf8(ServerVersion, 10));
    r.ReadInteger(MajorVersion);
    r.ReadInteger(MinorVersion);
    r.ReadString(VoiceServerName);
    VoiceServerName = std::string(CutUtf8(VoiceServerName, 50));
    r.ReadInteger(VoiceServerPort);
    r.ReadBoolean(ServerDevelopmentComponent);
    r.ReadInteger(DeviceConfiguration);
    r.ReadString(LoggingDatabase);
    r.ReadInt64(LoggingDatabaseSize);
    r.ReadString(CTDriverName);
    r.ReadString(CTUserName);
    r.ReadString(CTUserPassword);
    // Reserved values are read only to check their type and move past them; what they hold is
    // dropped.
    bool flag = false;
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

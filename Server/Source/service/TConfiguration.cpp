#include "Server/Source/service/TConfiguration.h"

#include "common/platform/TRegistry.h"

#include <cstdint>

namespace server {

namespace {

// Readers for one open key. A missing text reads as empty and a missing flag
// as false; a value of another registry type leaves its field as it was.
class TKeyReader {
public:
    explicit TKeyReader(common::TRegistry& reg) : reg_(reg) {}

    bool Integer(const char* name, int32_t& field)
    {
        int32_t v = 0;
        if (!reg_.ReadInteger(name, v)) return false;
        field = v;
        return true;
    }
    bool Port(const char* name, uint16_t& field)
    {
        int32_t v = 0;
        if (!reg_.ReadInteger(name, v)) return false;
        field = static_cast<uint16_t>(v);
        return true;
    }
    bool Text(const char* name, std::string& field)
    {
        if (!reg_.ValueExists(name)) {
            field.clear();
            return true;
        }
        return reg_.ReadString(name, field);
    }
    bool Flag(const char* name, bool& field)
    {
        std::string text;
        if (!Text(name, text)) return false;
        field = text == "YES";
        return true;
    }

private:
    common::TRegistry& reg_;
};

const char* YesNo(bool b) { return b ? "YES" : "NO"; }

}  // namespace

void TConfiguration::ReadRegistryConfiguration()
{
    common::TRegistry reg;
    if (!reg.OpenKey(kProductRootKey, false)) return;
    TKeyReader r(reg);

    if (reg.OpenKey(kProductDefaultsKey, false)) {
        r.Integer("CT Link Properties", CTLinkProperties);
        r.Text("CT Driver Name", CTDriverName);
        r.Text("CT User Name", CTUserName);
        r.Text("CT User Password", CTUserPassword);
        r.Text("Server Name", ServerName);
        r.Integer("Server Port No.", ServerPortNo);
        r.Text("Voice Server Name", VoiceServerName);
        r.Port("Voice Server Port No.", VoiceServerPortNo);
        if (!r.Port("Service Port No.", ServicePortNo)) ServicePortNo = kDefaultServicePort;
        if (!r.Text("Client Installation Path", ClientInstallationPath)) ClientInstallationPath.clear();
    }
    if (reg.OpenKey(kServerDefaultsKey, false)) {
        r.Flag("Automatic Server Start", AutomaticServerStart);
        r.Flag("Automatic Server Restart", AutomaticServerRestart);
        r.Integer("Automatic Server Start Delay", AutomaticServerStartDelay);
        r.Integer("Automatic Server Restart Delay", AutomaticServerRestartDelay);
        r.Integer("Internal Call Arrival Delay", InternalCallArrivalDelay);
        r.Integer("External Call Arrival Delay", ExternalCallArrivalDelay);
    }
    if (reg.OpenKey(kRuntimeLoggingKey, false)) {
        r.Text("Logging File Name", LoggingFileName);
        r.Flag("Main Process", MainProcess);
        r.Flag("Router Process", RouterProcess);
        r.Flag("Database Process", DatabaseProcess);
        r.Flag("Communications Process", CommunicationsProcess);
        r.Flag("CTI Feed", CTIFeed);
        r.Flag("Recording Process", RecordingProcess);
        r.Flag("Messaging Process", MessagingProcess);
        r.Flag("Presence Management", PresenceManagement);
        r.Flag("Calendar Process", CalendarProcess);
        r.Integer("Logging No Of Files", LoggingNoOfFiles);
        r.Integer("Logging Lines Per File", LoggingLinesPerFile);
        r.Text("Service Logging File Name", ServiceLoggingFileName);
    }
    if (reg.OpenKey(kHostPBXKey, false)) {
        std::string mode;
        if (r.Text("Call Arrival Mode", mode)) CallArrivalMode = mode == "Held" ? 2 : 1;
        // The four values after it are read as one: a value of another
        // registry type among them ends the reading here.
        std::string transfer;
        if (!r.Text("Reallocation Transfer Mode", transfer)) return;
        ReallocationTransferMode = transfer == "Blind" ? 0 : 1;
        if (!r.Flag("Enable Park Hold", EnableParkHold) || !r.Flag("Gateway Voice Enable", GatewayVoiceEnable) ||
            !r.Flag("Voice Device Overflow", VoiceDeviceOverflow))
            return;
    }
    if (reg.OpenKey(kCalendarKey, false)) {
        r.Text("Server Name", CalendarServerName);
        r.Integer("Server Port No.", CalendarServerPortNo);
        r.Integer("Keep Alive Retries", CalendarKeepAliveRetries);
        r.Integer("Keep Alive Interval", CalendarKeepAliveInterval);
        r.Integer("Connection Retries", CalendarConnectionRetries);
        r.Integer("Connection Interval", CalendarConnectionInterval);
    }
}

void TConfiguration::WriteRegistryConfiguration() const
{
    common::TRegistry reg;
    if (!reg.OpenKey(kProductRootKey, false)) return;

    if (reg.OpenKey(kProductDefaultsKey, false)) {
        reg.WriteInteger("CT Link Properties", CTLinkProperties);
        reg.WriteString("CT Driver Name", CTDriverName);
        reg.WriteString("CT User Name", CTUserName);
        if (!CTUserPassword.empty()) reg.WriteString("CT User Password", CTUserPassword);
        reg.WriteString("Server Name", ServerName);
        reg.WriteInteger("Server Port No.", ServerPortNo);
        reg.WriteString("Voice Server Name", VoiceServerName);
        reg.WriteInteger("Voice Server Port No.", VoiceServerPortNo);
        reg.WriteInteger("Service Port No.", ServicePortNo);
        reg.WriteString("Client Installation Path", ClientInstallationPath);
    }
    if (reg.OpenKey(kServerDefaultsKey, false)) {
        reg.WriteString("Automatic Server Start", YesNo(AutomaticServerStart));
        reg.WriteString("Automatic Server Restart", YesNo(AutomaticServerRestart));
        reg.WriteInteger("Automatic Server Start Delay", AutomaticServerStartDelay);
        reg.WriteInteger("Automatic Server Restart Delay", AutomaticServerRestartDelay);
        reg.WriteInteger("Internal Call Arrival Delay", InternalCallArrivalDelay);
        reg.WriteInteger("External Call Arrival Delay", ExternalCallArrivalDelay);
    }
    if (reg.OpenKey(kRuntimeLoggingKey, false)) {
        reg.WriteString("Logging File Name", LoggingFileName);
        reg.WriteString("Main Process", YesNo(MainProcess));
        reg.WriteString("Router Process", YesNo(RouterProcess));
        reg.WriteString("Database Process", YesNo(DatabaseProcess));
        reg.WriteString("Communications Process", YesNo(CommunicationsProcess));
        reg.WriteString("CTI Feed", YesNo(CTIFeed));
        reg.WriteString("Recording Process", YesNo(RecordingProcess));
        reg.WriteString("Messaging Process", YesNo(MessagingProcess));
        reg.WriteString("Presence Management", YesNo(PresenceManagement));
        reg.WriteString("Calendar Process", YesNo(CalendarProcess));
        reg.WriteInteger("Logging No Of Files", LoggingNoOfFiles);
        reg.WriteInteger("Logging Lines Per File", LoggingLinesPerFile);
        reg.WriteString("Service Logging File Name", ServiceLoggingFileName);
    }
    if (reg.OpenKey(kHostPBXKey, false)) {
        if (CallArrivalMode == 1) reg.WriteString("Call Arrival Mode", "Alerting");
        if (CallArrivalMode == 2) reg.WriteString("Call Arrival Mode", "Held");
        // A failure after the arrival mode ends the writing.
        if (!reg.WriteString("Reallocation Transfer Mode", ReallocationTransferMode ? "Consultation" : "Blind") ||
            !reg.WriteString("Enable Park Hold", YesNo(EnableParkHold)) ||
            !reg.WriteString("Gateway Voice Enable", YesNo(GatewayVoiceEnable)) ||
            !reg.WriteString("Voice Device Overflow", YesNo(VoiceDeviceOverflow)))
            return;
    }
    if (reg.OpenKey(kCalendarKey, false)) {
        reg.WriteString("Server Name", CalendarServerName);
        reg.WriteInteger("Server Port No.", CalendarServerPortNo);
        reg.WriteInteger("Keep Alive Retries", CalendarKeepAliveRetries);
        reg.WriteInteger("Keep Alive Interval", CalendarKeepAliveInterval);
        reg.WriteInteger("Connection Retries", CalendarConnectionRetries);
        reg.WriteInteger("Connection Interval", CalendarConnectionInterval);
    }
}

std::string ReadServicePortAddress()
{
    common::TRegistry reg;
    std::string address;
    if (reg.OpenKey(kServerDefaultsKey, false)) reg.ReadString("Service Port Address", address);
    return address.empty() ? std::string(kDefaultServicePortAddress) : address;
}

}  // namespace server

// Registry value requests and the configuration read and write through the
// service port, on a temporary registry file.
#include "Server/Source/service/tests/ServiceTestSupport.h"
#include "common/platform/RegistryValues.h"
#include "common/platform/TRegistry.h"

namespace server::testing {
namespace {

using namespace common;

// Sends encoded registry requests to the service over its port and checks both the replies and the
// registry itself. A test builds a record, passes it to Ask, looks at the reply through
// FailureCode or a decoder, and then reads the stored values back with Stored or TRegistry.
// Single-value requests are held to the product tree, while whole configuration records go either
// to a stopped service or to one with a running fake server thread. The last test leaves the port
// out and calls TConfiguration directly.
class RegistryRequestTest : public TServiceFixture {
protected:
    // Sends one request and returns the one reply (or none).
    std::vector<TServicePortBytes> Ask(const TServicePortBytes& request)
    {
        // Connected on first use and then kept, so the requests of one test share a connection.
        // GoogleTest builds a new fixture object for each test, so the pointer starts out null
        // there.
        if (!client_) {
            client_ = Connect();
        }
        // Replies left over from an earlier request are dropped first; otherwise they would be
        // counted among the answers to this one.
        Take(client_);
        Send(client_, request);
        EXPECT_TRUE(Pass());
        return Take(client_);
    }
    // Gives 0 unless there is exactly one reply and it decodes as a failure, so comparing with a
    // nonzero code also checks the number of replies.
    static uint16_t FailureCode(const std::vector<TServicePortBytes>& replies)
    {
        uint16_t code = 0;
        if (replies.size() != 1 || !DecodeFailure(replies[0].data(), replies[0].size(), code)) return 0;
        return code;
    }
    // Bypasses the service and reads the registry directly. A missing key and an empty text both
    // come back as "", so the tests compare with texts that are not empty.
    static std::string Stored(const std::string& key, const std::string& name)
    {
        TRegistry reg;
        std::string text;
        if (reg.OpenKey(key, false)) reg.ReadString(name, text);
        return text;
    }
    TServiceConnection* client_ = nullptr;
};

const char* const kDefaults = "\\Software\\Quarn Solutions\\Brenvo\\Defaults";

TEST_F(RegistryRequestTest, ReadsInsideTheProductTreeOnly)
{
    struct Case {
        const char* Key;
        const char* Name;
        uint16_t Kind;
        uint16_t Failure;  // 0: a confirmation with value
        const char* Text;
        int32_t Integer;
    };
    // The second row shows that case and the leading backslash do not matter. The refused rows
    // cover a foreign key, the parent of the tree, dot segments, a doubled backslash, a forward
    // slash, and "Brenvolution", which merely begins with the product key's name. A missing value
    // inside the tree is confirmed with "" and 0, not refused.
    const Case cases[] = {
        {kDefaults, "Voice Server Name", rvkText, 0, "voice", 0},
        {"software\\QUARN SOLUTIONS\\brenvo\\defaults", "voice server name", rvkText, 0, "voice", 0},
        {"\\Software\\Quarn Solutions\\Brenvo\\Defaults", "Service Port No.", rvkInteger, 0, "", 11859},
        {kDefaults, "Missing Value", rvkText, 0, "", 0},
        // Secrets read as missing.
        {kDefaults, "CT User Password", rvkText, 0, "", 0},
        {kDefaults, "Some password", rvkInteger, 0, "", 0},
        {"\\Software\\Other", "Value", rvkText, efcNotAvailable, "", 0},
        {"\\Software\\Quarn Solutions", "Value", rvkText, efcNotAvailable, "", 0},
        {"\\Software\\Quarn Solutions\\Brenvo\\..\\..\\Other", "Value", rvkText, efcNotAvailable, "", 0},
        {"\\Software\\Quarn Solutions\\Brenvo\\.", "Value", rvkText, efcNotAvailable, "", 0},
        {"\\Software\\Quarn Solutions\\Brenvo\\\\Defaults", "Value", rvkText, efcNotAvailable, "", 0},
        {"\\Software\\Quarn Solutions\\Brenvo/Defaults", "Value", rvkText, efcNotAvailable, "", 0},
        {"\\Software\\Quarn Solutions\\Brenvolution", "Value", rvkText, efcNotAvailable, "", 0},
        {kDefaults, "Voice Server Name", 3, efcInvalidValueType, "", 0},
    };
    for (const auto& c : cases) {
        // A read uses just the kind of the value argument; the text, integer and flag are
        // placeholders.
        const auto replies = Ask(EncodeRegistryRequest(rskRead, 5, c.Key, c.Name, {c.Kind, "", 0, false}));
        ASSERT_EQ(replies.size(), 1u) << c.Key << " " << c.Name;
        if (c.Failure) {
            EXPECT_EQ(FailureCode(replies), c.Failure) << c.Key << " " << c.Name;
            continue;
        }
        TRegistryValue value;
        ASSERT_TRUE(DecodeConfirmationValue(replies[0].data(), replies[0].size(), value)) << c.Key;
        EXPECT_EQ(value.Text, c.Text) << c.Name;
        EXPECT_EQ(value.Integer, c.Integer) << c.Name;
    }
    // Reading a missing key of the tree creates it empty; outside, nothing is created.
    Ask(EncodeRegistryRequest(rskRead, 6, "\\Software\\Quarn Solutions\\Brenvo\\New Key", "V", {}));
    Ask(EncodeRegistryRequest(rskRead, 7, "\\Software\\Elsewhere", "V", {}));
    TRegistry reg;
    // The two replies above are ignored, because the side effect on the registry is what counts
    // here.
    EXPECT_TRUE(reg.KeyExists("\\Software\\Quarn Solutions\\Brenvo\\New Key"));
    EXPECT_FALSE(reg.KeyExists("\\Software\\Elsewhere"));
}

TEST_F(RegistryRequestTest, WritesOfEachKindAndRefusals)
{
    const std::string key = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults";
    EXPECT_EQ(Ask(EncodeRegistryRequest(rskWrite, 1, key, "Flag", {rvkYesNo, "", 0, false}))[0][4], etConfirmation);
    // A yes/no value is stored as the text "NO" or "YES", so it can be read back as a string.
    EXPECT_EQ(Stored(key, "Flag"), "NO");
    Ask(EncodeRegistryRequest(rskWrite, 2, key, "Flag", {rvkYesNo, "", 0, true}));
    EXPECT_EQ(Stored(key, "Flag"), "YES");
    Ask(EncodeRegistryRequest(rskWrite, 3, key, "Text", {rvkText, "a value", 0, false}));
    EXPECT_EQ(Stored(key, "Text"), "a value");
    // A negative number shows that the sign survives the record and the registry. It is read back
    // as an integer, since this kind is not stored as text.
    Ask(EncodeRegistryRequest(rskWrite, 4, key, "Number", {rvkInteger, "", -12, false}));
    int32_t number = 0;
    EXPECT_TRUE(GetRegistryInteger(key, "Number", number));
    EXPECT_EQ(number, -12);

    // A write outside the tree is answered with efcRegistryWriteFailed, whereas a read there gives
    // efcNotAvailable.
    EXPECT_EQ(FailureCode(Ask(EncodeRegistryRequest(rskWrite, 5, "\\Software\\Other", "Value",
                                                    {rvkText, "changed", 0, false}))),
              efcRegistryWriteFailed);
    // The value held "outside" before the request, so the refused write must not have reached it.
    EXPECT_EQ(Stored("\\Software\\Other", "Value"), "outside");
    EXPECT_EQ(FailureCode(Ask(EncodeRegistryRequest(rskWrite, 6, "\\Software\\Quarn Solutions\\Brenvo\\..\\X", "V",
                                                    {rvkText, "x", 0, false}))),
              efcRegistryWriteFailed);
    auto badKind = EncodeRegistryRequest(rskWrite, 7, key, "V", {rvkText, "x", 0, false});
    // Puts an unknown kind into the encoded record; the service must refuse it by kind although
    // the key is allowed.
    badKind[126] = 9;
    EXPECT_EQ(FailureCode(Ask(badKind)), efcInvalidValueType);
    // A request shorter than its fields is not answered.
    auto shortRecord = EncodeRegistryRequest(rskWrite, 8, key, "V", {rvkInteger, "", 1, false});
    // The length in the first byte is lowered along with the data, so the record is complete by
    // its own count yet too short for its fields.
    shortRecord.resize(130);
    shortRecord[0] = 130;
    EXPECT_TRUE(Ask(shortRecord).empty());
}

TEST_F(RegistryRequestTest, ConfigurationReadSendsConfirmationThenTheRecordWithoutThePassword)
{
    // A value changed by hand is what the next configuration read returns.
    SetRegistryString(kDefaults, "Server Name", "changed-by-hand");
    const auto replies = Ask(EncodeHeaderOnly(etRegistry, rskConfigurationRead, 42));
    // The confirmation must come first and the record second; the checks below rely on that order.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].size(), 16u);
    EXPECT_EQ(HeaderOf(replies[0]).EventType, etConfirmation);
    // The record carries the invoke id of the request, which lets a client match it to its
    // question.
    EXPECT_EQ(HeaderOf(replies[1]).InvokeId, 42u);
    TServiceConfigurationFields f;
    ASSERT_TRUE(DecodeConfigurationRecord(replies[1].data(), replies[1].size(), f));
    EXPECT_EQ(f.ServerName, "changed-by-hand");
    EXPECT_EQ(f.CTUserPassword, "");
    // 2 is the code for "Held" and 0 below is the code for "Blind", as the table in
    // ConfigurationReadsTheTextModesAndDefaults shows.
    EXPECT_EQ(f.CallArrivalMode, 2);
    EXPECT_EQ(f.ReallocationTransferMode, 0);
    EXPECT_EQ(f.ServicePortNo, 11859);
}

TEST_F(RegistryRequestTest, ConfigurationWriteWhileStoppedStoresEveryValueAndKeepsThePassword)
{
    // Starting from the service's present values means that fields not changed below are written
    // back as they were.
    TServiceConfigurationFields f = object_->Configuration();
    // An empty password in the record means "unchanged": the registry must still hold
    // "stored-secret" after the write.
    f.CTUserPassword.clear();
    f.CallArrivalMode = 1;
    f.ReallocationTransferMode = 1;
    f.ClientInstallationPath = "C:\\Clients";
    f.AutomaticServerStart = true;
    f.CalendarServerName = "cal";
    const auto replies = Ask(EncodeConfigurationRecord(rskConfigurationWrite, 3, f));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(HeaderOf(replies[0]).EventType, etConfirmation);
    EXPECT_EQ(Stored(kDefaults, "CT User Password"), "stored-secret");
    const std::string pbx = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration";
    EXPECT_EQ(Stored(pbx, "Call Arrival Mode"), "Alerting");
    EXPECT_EQ(Stored(pbx, "Reallocation Transfer Mode"), "Consultation");
    // With no server running the path is stored as sent. The running case below expects a closing
    // separator to be added.
    EXPECT_EQ(Stored(kDefaults, "Client Installation Path"), "C:\\Clients");
    EXPECT_EQ(Stored("\\Software\\Quarn Solutions\\Brenvo\\Server\\Defaults", "Automatic Server Start"), "YES");
    EXPECT_EQ(Stored("\\Software\\Quarn Solutions\\Brenvo\\Server\\Calendar Settings", "Server Name"), "cal");

    // A record that ends early changes nothing stored and is not answered.
    auto cut = EncodeConfigurationRecord(rskConfigurationWrite, 4, f);
    cut.resize(40);
    // The length is stored low byte first, so 40 becomes the bytes 40 and 0.
    cut[0] = 40;
    cut[1] = 0;
    EXPECT_TRUE(Ask(cut).empty());
    EXPECT_EQ(Stored(pbx, "Call Arrival Mode"), "Alerting");
}

TEST_F(RegistryRequestTest, ConfigurationWriteWhileRunningAppliesTheOnlineValues)
{
    // The start is only queued here; the Pass that follows carries it out and creates the fake
    // main thread.
    object_->QueueStartEvent(Now());
    ASSERT_TRUE(Pass());
    TFakeMainThread& server = *Threads.at(0);
    // Known starting values, different from those in the record, so that the checks below prove a
    // change: mode 0 to 1 and "voice" to "voice2".
    server.Settings.ReallocationTransferMode = 0;
    server.Settings.VoiceServerName = "voice";
    TServiceConfigurationFields f = object_->Configuration();
    f.ReallocationTransferMode = 1;
    f.VoiceServerName = "voice2";
    f.CalendarServerName = "cal";
    f.CalendarServerPortNo = 9000;
    f.RouterProcess = true;
    f.LoggingFileName = "trace.log";
    f.LoggingNoOfFiles = 5;
    f.ClientInstallationPath = "C:\\Clients";
    f.EnableParkHold = true;
    const auto replies = Ask(EncodeConfigurationRecord(rskConfigurationWrite, 3, f));
    ASSERT_EQ(replies.size(), 1u);
    // The running server and the registry both take the transfer mode.
    EXPECT_EQ(server.Settings.ReallocationTransferMode, 1);
    EXPECT_EQ(Stored("\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration",
                     "Reallocation Transfer Mode"),
              "Consultation");
    EXPECT_EQ(server.VoiceRestarts, 1);
    // Blind is the settings' 2, as the registry reader codes it.
    f.ReallocationTransferMode = 0;
    // Only the transfer mode differs from the first record. The record's 0 must arrive in the
    // running settings as 2, while 1 is the same in both.
    ASSERT_EQ(Ask(EncodeConfigurationRecord(rskConfigurationWrite, 4, f)).size(), 1u);
    EXPECT_EQ(server.Settings.ReallocationTransferMode, 2);
    EXPECT_EQ(server.Settings.VoiceServerName, "voice2");
    // Still 1 after two writes, because the second record repeats the calendar values. The log
    // counters below stay at 1 for the same reason.
    EXPECT_EQ(server.CalendarChanges, 1);
    EXPECT_EQ(server.Settings.CalendarServerPortNo, 9000);
    EXPECT_TRUE(server.Settings.RouterProcess);
    EXPECT_TRUE(server.Settings.EnableParkHold);
    EXPECT_EQ(server.NoOfFiles, 5);
    EXPECT_EQ(server.LogStops, 1);
    EXPECT_EQ(server.LogStarts, 1);
    EXPECT_EQ(server.SwitchesApplied, 1);
    EXPECT_EQ(server.RuntimeLog, (std::vector<std::string>{"\"Runtime Logging Terminated\""}));
    // A path with backslashes gets a closing backslash, both in the running settings and in the
    // registry.
    EXPECT_EQ(server.Settings.ClientInstallationPath, "C:\\Clients\\");
    EXPECT_EQ(Stored(kDefaults, "Client Installation Path"), "C:\\Clients\\");
    // Each write hands the values to the client protocol server again.
    EXPECT_EQ(server.SettingsChanges, 2);
    // A Linux folder keeps its own separator.
    f.ClientInstallationPath = "/srv/clients";
    ASSERT_EQ(Ask(EncodeConfigurationRecord(rskConfigurationWrite, 5, f)).size(), 1u);
    EXPECT_EQ(server.Settings.ClientInstallationPath, "/srv/clients/");
}

TEST_F(RegistryRequestTest, ConfigurationReadsTheTextModesAndDefaults)
{
    struct Case {
        const char* Arrival;
        const char* Transfer;
        int32_t ArrivalMode;
        uint8_t TransferMode;
    };
    // Only the exact words "Held" and "Blind" give 2 and 0; another text or a missing value
    // (nullptr) gives 1 for both modes.
    const Case cases[] = {{"Held", "Blind", 2, 0}, {"Alerting", "Consultation", 1, 1}, {"Other", "Other", 1, 1},
                          {nullptr, nullptr, 1, 1}};
    const std::string pbx = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Host PBX Configuration";
    for (const auto& c : cases) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(pbx, false));
        // The round before wrote both values back, so they are deleted first; otherwise the
        // nullptr row would find old texts.
        reg.DeleteValue("Call Arrival Mode");
        reg.DeleteValue("Reallocation Transfer Mode");
        if (c.Arrival) reg.WriteString("Call Arrival Mode", c.Arrival);
        if (c.Transfer) reg.WriteString("Reallocation Transfer Mode", c.Transfer);
        TConfiguration cfg;
        // 7 is no expected result, so a read that leaves the field untouched fails the check.
        cfg.CallArrivalMode = 7;
        cfg.ReallocationTransferMode = 7;
        cfg.ReadRegistryConfiguration();
        EXPECT_EQ(cfg.CallArrivalMode, c.ArrivalMode) << (c.Arrival ? c.Arrival : "missing");
        EXPECT_EQ(cfg.ReallocationTransferMode, c.TransferMode);
        // Writing back normalises the texts: "Other" is read as 1 and comes out as "Alerting" and
        // "Consultation".
        cfg.WriteRegistryConfiguration();
        EXPECT_EQ(Stored(pbx, "Call Arrival Mode"), c.ArrivalMode == 2 ? "Held" : "Alerting");
        EXPECT_EQ(Stored(pbx, "Reallocation Transfer Mode"), c.TransferMode ? "Consultation" : "Blind");
    }
    // A missing "Service Port No." gives the default port; a missing
    // "Defaults" key leaves the port at 0.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kDefaults, false));
    reg.DeleteValue("Service Port No.");
    TConfiguration cfg;
    cfg.ReadRegistryConfiguration();
    EXPECT_EQ(cfg.ServicePortNo, kDefaultServicePort);
    reg.DeleteKey(kDefaults);
    TConfiguration noDefaults;
    noDefaults.ReadRegistryConfiguration();
    EXPECT_EQ(noDefaults.ServicePortNo, 0);
    // The address falls back to the local host while the "Defaults" key is gone.
    EXPECT_EQ(ReadServicePortAddress(), "127.0.0.1");
}

}  // namespace
}  // namespace server::testing

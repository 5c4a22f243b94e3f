/*
 * Runs one scripted session against a server's client port and turns each record that comes back
 * into a printed line. ParseArguments fills the options that Run works from. Run then connects,
 * logs on, pages and logs out in that order, going on only after a good logon and while the
 * connection stands. Its local read loop takes each message through SplitMessage and each record
 * through DescribeRecord, and matches answers to requests by invoke id. Printing and judging are
 * separate: the loop decodes an answer again to decide success, so a change to the printed lines
 * leaves the exit code alone.
 */
#include "tools/clientsim/TClientSim.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "Server/Source/clients/testing/TTestClient.h"
#include "common/model/ClientTypes.h"
#include "common/protocol/ClientRecords.h"
#include "common/protocol/ICDErrorCodes.h"
#include "common/protocol/Security.h"
#include "common/protocol/ServerItemRecords.h"
#include "common/protocol/ServerRecordCatalogue.h"
#include "common/protocol/XMLMessageRecords.h"
#include "tools/ctisim/protocol/TCtiSimLine.h"

namespace clientsim {

namespace {

using Clock = std::chrono::steady_clock;

// Each request has its own id, which ties an answer to its request: Run compares it with the
// record's InvokeId, and InvokeName turns it into the printed word.
constexpr int32_t kLogonInvoke = 1;
constexpr int32_t kPageInvoke = 2;
constexpr int32_t kLogoutInvoke = 3;
// Limits the connect and the waits for the logon and logout answers. The page's wait comes from
// options.WaitSeconds instead.
constexpr auto kAnswerWait = std::chrono::seconds(10);
constexpr size_t kMaxLines = 4;
// The longest single wait for a message, so a close by the server is noticed after about 200 ms
// even when the deadline is far off.
constexpr std::chrono::milliseconds kSlice(200);

// The line's word for an answer to one of the tool's own requests.
std::string InvokeName(int32_t invoke)
{
    switch (invoke) {
    case kLogonInvoke: return "logon";
    case kPageInvoke: return "page";
    case kLogoutInvoke: return "logout";
    default: return "answer";
    }
}

// Adds to a line whose word and invoke the caller has already written. A code without a known name
// still shows as its number, just without the error field.
void FailureFields(ctisim::TCtiSimLineWriter& line, int32_t code)
{
    line.Field("result", "fail").Field("code", code);
    if (const char* name = common::ICDErrorCodeName(code)) line.Field("error", name);
}

// One answer record (1, 2, 122, 33, 256) as a line.
std::string DescribeAnswer(const common::TAnswerRecord& a, const std::function<std::string(int32_t)>& names)
{
    // Signed, to match the k...Invoke constants and the argument of names.
    const int32_t invoke = static_cast<int32_t>(a.Header.InvokeId);
    ctisim::TCtiSimLineWriter line;
    switch (a.Header.RecordType) {
    case common::crtConfirmation:
        line.Word(names(invoke)).Field("invoke", invoke).Field("result", "ok");
        break;
    case common::crtFailure:
        line.Word(names(invoke)).Field("invoke", invoke);
        FailureFields(line, a.Code);
        break;
    case common::crtTextConfirmation:
        // A page's confirmation carries its reference as the text.
        line.Word(names(invoke)).Field("invoke", invoke);
        // This record says success by Code 1 and keeps its reason in ErrorCode, while a plain
        // failure has the reason in Code itself. Run's read loop repeats the same test for 1, so
        // the two must change together.
        if (a.Code == 1)
            line.Field("result", "ok").Field(invoke == kPageInvoke ? "reference" : "text", a.Text);
        else
            FailureFields(line, a.ErrorCode);
        break;
    case common::crtOnlineConfirmation:
        line.Word(names(invoke)).Field("invoke", invoke).Field("result", "ok").Field("reference", a.Reference);
        break;
    default:  // keep-alive
        line.Word("keepalive").Field("invoke", invoke).Field("sub", static_cast<int32_t>(a.Header.SubCode));
        break;
    }
    return line.Body();
}

// Takes the first line of the file only. An empty path succeeds with an empty password; a file
// that cannot be opened fails.
bool ReadPassword(const std::string& path, std::string& password)
{
    password.clear();
    if (path.empty()) return true;
    std::ifstream file(path);
    if (!file) return false;
    std::getline(file, password);
    // getline leaves the carriage return of a file with CRLF line ends, which would otherwise
    // become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // Tests bad() and not fail(), because getline also sets the fail bit on an empty file, and
    // that counts as an empty password here.
    return !file.bad();
}

}  // namespace

// Writes straight into options, so after a false return some fields may already be changed. A
// repeated key overwrites the earlier value, except text, where each one adds a line in the order
// given.
bool ParseArguments(const std::vector<std::string>& args, TOptions& options, std::string& error)
{
    if (args.empty() || args[0] != "page") {
        error = "the command is missing or unknown (only \"page\")";
        return false;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const size_t eq = arg.find('=');
        // The split is at the first equals sign, so text=a=b gives the key "text" and the value
        // "a=b". A word such as "=x" has no key and is refused.
        if (eq == std::string::npos || eq == 0) {
            error = "a key=value word expected after the command: " + arg.substr(0, arg.find('='));
            return false;
        }
        const std::string key = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        int32_t number = 0;
        if (key == "host") {
            options.Host = value;
        } else if (key == "port") {
            // The range check comes before the cast to uint16_t, which would wrap a larger number:
            // 65537 would become port 1.
            if (!ctisim::ParseInt32(value, number) || number < 1 || number > 65535) {
                error = "port must be a number from 1 to 65535";
                return false;
            }
            options.Port = static_cast<uint16_t>(number);
        } else if (key == "user") {
            options.User = value;
        } else if (key == "extension") {
            options.Extension = value;
        } else if (key == "password-file") {
            options.PasswordFile = value;
        } else if (key == "to") {
            options.To = value;
        } else if (key == "group") {
            options.Group = value;
        } else if (key == "text") {
            if (options.Lines.size() == kMaxLines) {
                error = "at most four text lines";
                return false;
            }
            options.Lines.push_back(value);
        } else if (key == "wait") {
            // Zero is accepted. Run then reads nothing between the page and the logout, and
            // reports that no answer came.
            if (!ctisim::ParseInt32(value, number) || number < 0) {
                error = "wait must be a number of seconds";
                return false;
            }
            options.WaitSeconds = number;
        } else {
            error = "unknown key: " + key;
            return false;
        }
    }
    if (options.User.empty() || options.Extension.empty()) {
        error = "user and extension are needed";
        return false;
    }
    // The two are equal when both are empty or both are set, so this one test refuses both cases:
    // to=2002 alone passes, to=2002 with group=5 does not.
    if (options.To.empty() == options.Group.empty()) {
        error = "the page needs either to (an extension) or group (a paging group reference)";
        return false;
    }
    if (options.Lines.empty()) {
        error = "the page needs a text";
        return false;
    }
    return true;
}

// The views point into the caller's message, which must outlive them. Joined in order they give
// back the whole message, and an empty message gives no records.
std::vector<std::string_view> SplitMessage(std::string_view message)
{
    std::vector<std::string_view> records;
    while (!message.empty()) {
        size_t step = message.size();  // a short or unknown record: the rest
        common::TRecordHeader header;
        // The step is set back to the whole rest when measuring fails, since the call may have
        // written to it. A step of zero must not pass either: remove_prefix would then take
        // nothing and the loop would never end.
        if (common::DecodeRecordHeader(message, header))
            if (const common::TServerRecordInfo* info = common::FindServerRecord(header.RecordType))
                if (common::MeasureServerRecord(message, *info, step) != common::TRecordDecode::Ok || step == 0)
                    step = message.size();
        records.push_back(message.substr(0, step));
        message.remove_prefix(step);
    }
    return records;
}

// The name of a record type the server sends a client, for the printed
// lines; nullptr for one without a name here (printed by its number).
const char* RecordName(uint16_t type)
{
    // These names serve the printed line only. SplitMessage measures by the catalogue and not by
    // this table, so a new case here changes no decoding.
    switch (type) {
    case 3: return "agent-logon";
    case 4: return "agent-logoff";
    case 7: return "queue-membership";
    case 8: return "queue";
    case 9: return "agent-details";
    case 10: return "agent-session";
    case 11: return "colleague-queue";
    case 14: return "agent-state";
    case 18: return "not-ready-reason";
    case 20: return "server-information";
    case 24: return "agent-forward";
    case 26: return "user-message";
    case 61: return "configuration-start";
    case 62: return "configuration-end";
    case 68: return "filter-item";
    case 72: return "cli-number";
    case 73: return "ddi-number";
    case 74: return "hunt-device";
    case 75: return "default-details";
    case 76: return "contact-header-set";
    case 77: return "contact-number-set";
    case 78: return "contact-info-set";
    case 90: return "wallboard-queue";
    case 93: return "device-snapshot";
    case 101: return "page-group";
    case 107: return "agent-location";
    case 108: return "directory-group-allocation";
    case 116: return "directory-group";
    case 117: return "directory-group-number";
    case 150: return "resource-group";
    case 151: return "resource-group-allocation";
    case 152: return "resource-access-group";
    case 153: return "resource-access-internal";
    case 154: return "environment-property";
    case 170: return "contact-item-set";
    case 175: return "directory-region";
    case 213: return "community-set";
    case 214: return "community-element-set";
    case 215: return "community-item-set";
    case 216: return "permission-property-set";
    case 217: return "permission-group-set";
    case 218: return "permission-group-item-set";
    case 241: return "module-version";
    case 250: return "permission-information";
    case 310: return "message-group";
    case 311: return "message-group-item";
    case 316: return "presence-status";
    case 320: return "contact-status";
    case 323: return "service-status";
    case 324: return "contact-summary-set";
    case 325: return "contact-summary-alternate-set";
    case 326: return "directory-group-contact-number";
    case 628: return "mac-address-info";
    default: return nullptr;
    }
}

// "name=<name>" for a named record type, else "type=<number>".
void TypeField(ctisim::TCtiSimLineWriter& line, uint16_t type)
{
    if (const char* name = RecordName(type))
        line.Field("name", std::string(name));
    else
        line.Field("type", static_cast<int32_t>(type));
}

// Tries the most specific reading first: an answer, then an item with a known layout, then the
// header alone. A record that fails one reading falls through to the next, so each record gives
// exactly one line.
std::string DescribeRecord(std::string_view record, const std::function<std::string(int32_t)>& names)
{
    common::TRecordHeader header;
    // Too short for a header, so there is no type to name and only the size can be shown.
    if (!common::DecodeRecordHeader(record, header))
        return ctisim::TCtiSimLineWriter().Word("short").Field("bytes", static_cast<int64_t>(record.size())).Body();
    common::TAnswerRecord answer;
    size_t consumed = 0;
    if (common::DecodeAnswerRecord(record, answer, consumed)) return DescribeAnswer(answer, names);
    common::TItemRecord item;
    const common::TItemRecordLayout* layout = common::ItemRecordLayout(header.RecordType);
    // The equal field counts are what allow one index for both lists in the loop below. An item
    // with more or fewer fields than its layout is printed by its header instead.
    if (layout != nullptr && common::ReadItemRecord(record, item) && item.Fields.size() == layout->Fields.size()) {
        // One item (a service's status, a contact's presence ...): its fields by name.
        ctisim::TCtiSimLineWriter line;
        line.Word("item");
        TypeField(line, header.RecordType);
        line.Field("sub", static_cast<int32_t>(header.SubCode))
            .Field("invoke", static_cast<int32_t>(header.InvokeId))
            .Field("value", item.Value);
        for (size_t i = 0; i < item.Fields.size(); ++i) {
            // A field holds either text or an int64_t. std::get throws on anything else, so a
            // further field type would need its own branch here.
            if (const auto* text = std::get_if<std::string>(&item.Fields[i]))
                line.Field(layout->Fields[i].Name, *text);
            else
                line.Field(layout->Fields[i].Name, std::get<int64_t>(item.Fields[i]));
        }
        return line.Body();
    }
    ctisim::TCtiSimLineWriter line;
    line.Word("record");
    TypeField(line, header.RecordType);
    return line.Field("sub", static_cast<int32_t>(header.SubCode))
        .Field("invoke", static_cast<int32_t>(header.InvokeId))
        .Field("bytes", static_cast<int64_t>(record.size()))
        .Body();
}

// Reports each problem as a line through print and returns a TRunResult. A refused or unanswered
// page does not end the session early: the logout is still sent as long as the connection stands.
int Run(const TOptions& options, const std::function<void(const std::string&)>& print)
{
    const auto error = [&](const std::string& why) { print(ctisim::TCtiSimLineWriter().Word("error").Field("why", why).Body()); };
    std::string password;
    // Read before connecting, so that a wrong path ends the run as a usage error without the
    // server seeing a connection.
    if (!ReadPassword(options.PasswordFile, password)) {
        error("the password file cannot be read");
        return rrUsage;
    }

    server::testing::TTestClient client;
    if (!client.Connect(options.Host, options.Port, kAnswerWait)) {
        error("no connection to " + options.Host + ":" + std::to_string(options.Port));
        return rrRefused;
    }
    print(ctisim::TCtiSimLineWriter().Word("connected").Field("host", options.Host).Field("port", options.Port).Body());

    // Prints what comes until the deadline, or until the answer to `invoke`
    // came (any answer with stopAtAnswer, else a failure): what it said.
    struct TAnswer {
        bool Came = false;
        bool Ok = false;
    };
    // Shared by the read loop and the steps below. Once set it stays set, and the steps use it to
    // tell a lost connection from mere silence.
    bool closed = false;
    // For the logon and the logout stopAtAnswer is true and the first matching answer ends the
    // wait. For the page it is false: with wait=20 and a confirmation after one second, printing
    // goes on for the other 19 seconds, while a failure ends the wait at once.
    const auto read = [&](int32_t invoke, Clock::time_point deadline, bool stopAtAnswer) {
        TAnswer answer;
        while (!closed && Clock::now() < deadline) {
            // In slices, so that a connection the server closes ends the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const std::optional<std::string> message = client.NextMessage(std::min(left, kSlice));
            // No message means either a quiet slice or a closed connection. The zero wait asks
            // which it is without adding delay.
            if (!message) {
                closed = client.WaitClosed(std::chrono::milliseconds(0));
                continue;
            }
            for (const std::string_view record : SplitMessage(*message)) {
                print(DescribeRecord(record, InvokeName));
                common::TAnswerRecord a;
                size_t consumed = 0;
                // A keep-alive decodes as an answer record too, and its invoke id could equal that
                // of a request, so it must not count as the answer. It has already been printed
                // above.
                if (!common::DecodeAnswerRecord(record, a, consumed) ||
                    static_cast<int32_t>(a.Header.InvokeId) != invoke || a.Header.RecordType == common::crtKeepAlive)
                    continue;
                answer.Came = true;
                answer.Ok = a.Header.RecordType == common::crtConfirmation ||
                            a.Header.RecordType == common::crtOnlineConfirmation ||
                            (a.Header.RecordType == common::crtTextConfirmation && a.Code == 1);
            }
            // Tested only after the whole message, so records that follow the answer in the same
            // message are still printed.
            if (answer.Came && (stopAtAnswer || !answer.Ok)) break;
        }
        if (closed) print(ctisim::TCtiSimLineWriter().Word("closed").Body());
        return answer;
    };

    common::TClientLogonRecord logon;
    logon.InvokeId = kLogonInvoke;
    logon.ClientType = common::ctAgent;
    logon.LoginName = options.User;
    logon.Password = common::EncodeText(password, common::kPasswordScrambleKey);
    logon.Extension = options.Extension;
    logon.ExtensionPhoneType = 1;
    std::string message;
    common::AppendClientLogon(message, logon);
    if (!client.Send(message)) {
        error("the logon could not be sent");
        return rrRefused;
    }
    const TAnswer logged = read(kLogonInvoke, Clock::now() + kAnswerWait, true);
    // A refusal or a close has already produced its own line. Only silence until the deadline
    // needs an error line here.
    if (!logged.Ok) {
        if (!logged.Came && !closed) error("no answer to the logon");
        return rrRefused;
    }

    common::TXMLMessageRequest page;
    page.RecordType = common::xrtSendMessage;
    page.InvokeId = kPageInvoke;
    page.CallIndex = 0;  // about no call
    // Bounded by both sizes, as the record has a fixed number of lines. Lines that were not given
    // keep the record's defaults.
    for (size_t i = 0; i < options.Lines.size() && i < page.Lines.size(); ++i) page.Lines[i] = options.Lines[i];
    // ParseArguments lets just one of the two be set, so the other goes out empty.
    page.DestinationExtension = options.To;
    page.DestinationGroup = options.Group;
    // The Append functions add to the end of the string. Without the clear, the logon would be
    // sent again in front of the page.
    message.clear();
    common::AppendXMLMessageRequest(message, page);
    if (!client.Send(message)) {
        error("the page could not be sent");
        return rrRefused;
    }
    const TAnswer paged = read(kPageInvoke, Clock::now() + std::chrono::seconds(options.WaitSeconds), false);
    // Not a reason to stop: the logout still follows, but paged.Ok stays false and so the run ends
    // with rrRefused.
    if (!paged.Came && !closed) error("no answer to the page within the wait");
    // A close during the wait counts as a failed run even if the page was confirmed before it,
    // since no logout can follow.
    if (closed) return rrRefused;

    message.clear();
    // The logout is a header with no body.
    common::AppendRecordHeader(message, {common::crtClientLogout, common::rscRequest, kLogoutInvoke});
    if (!client.Send(message)) {
        error("the logout could not be sent");
        return rrRefused;
    }
    const TAnswer out = read(kLogoutInvoke, Clock::now() + kAnswerWait, true);
    client.Disconnect();
    return paged.Ok && out.Ok ? rrDone : rrRefused;
}

}  // namespace clientsim

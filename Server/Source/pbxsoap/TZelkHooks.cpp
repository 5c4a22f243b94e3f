/*
 * Keeps one SOAP client for the service thread: built from the external-source properties, changed
 * while it runs, asked for device lines, and dropped on a stop. Callers take their own shared
 * pointer through Client() under the mutex and then work without the lock, so a stop or restart in
 * the middle of a look-up frees the client only when that look-up lets go. Exceptions while
 * starting, changing a property or looking up end in a trace, and a failed start also makes an
 * error record.
 */
#include "Server/Source/pbxsoap/TZelkHooks.h"

#include <charconv>
#include <stdexcept>

#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "common/ExceptionText.h"
#include "common/SQLText.h"
#include "common/protocol/Security.h"

namespace server {

namespace {

// Names are matched exactly, case included. A name added here also needs a branch in
// SetZelkConnectionProperty if its changes are to reach a running client.
constexpr const char* kProperties[] = {"HOST_NAME", "HOST_PORT", "USER_DN", "PASSWORD", "SEARCH_TIMEOUT", "PAGE_SIZE"};

bool IsConnectionProperty(const std::string& name)
{
    for (const char* p : kProperties)
        if (name == p) return true;
    return false;
}

int32_t Number(const std::string& name, const std::string& text)
{
    // from_chars accepts no leading blank or plus sign and stops at the first character it cannot
    // use: "44x" gives 44 with `at` on the x, so the comparison with `end` refuses it. A number
    // beyond 32 bits sets `error`.
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        throw std::invalid_argument(name + " '" + text + "' is not a valid integer value");
    return value;
}

std::string Trimmed(std::string text)
{
    // Cuts blanks only, not tabs. A text of nothing but blanks becomes empty, which Number then
    // refuses.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

TZelkHooks::TZelkHooks(TICDMainServiceThread& thread) : thread_(thread) {}

TZelkHooks::~TZelkHooks()
{
    // The client's last debug line must not reach a thread that may be gone.
    std::scoped_lock lock(mutex_);
    if (zelk_) zelk_->OnZelkDebug = nullptr;
}

void TZelkHooks::Trace(std::initializer_list<std::string_view> fields)
{
    if (OnTrace) common::FireEvent(OnTrace, common::QuotedFields(fields));
    else thread_.TraceFields(fields);
}

std::shared_ptr<soap::TZelk> TZelkHooks::Client() const
{
    std::scoped_lock lock(mutex_);
    return zelk_;
}

bool TZelkHooks::Running() const { return Client() != nullptr; }

void TZelkHooks::StartZelk()
{
    try {
        Trace({"StartZelk", "Request"});
        const TICDStaticDetails& config = *thread_.StaticDetails;
        // A missing property throws, so the start ends at the first one absent and the catch block
        // below reports its name.
        auto property = [&](const char* name) {
            const TExtSourceProperty* p = config.ExtSourcePropertyList->FindSourcePropertyByName(name);
            if (p == nullptr) throw std::runtime_error(std::string("Connection property ") + name + " missing");
            return Trimmed(p->Property_Data.str());
        };
        // Every value is read and converted before the old client is stopped, so a missing or
        // malformed property leaves a running client in place.
        const std::string host = property("HOST_NAME");
        const int32_t port = Number("HOST_PORT", property("HOST_PORT"));
        const std::string user = property("USER_DN");
        const std::string password = common::DecodeText(property("PASSWORD"), common::kPasswordScrambleKey);
        const int32_t timeOut = Number("SEARCH_TIMEOUT", property("SEARCH_TIMEOUT"));
        const int32_t pageSize = Number("PAGE_SIZE", property("PAGE_SIZE"));
        // The old client says goodbye through the trace: it goes after the
        // lock is let go.
        StopZelk();
        Trace({"StartZelk", "Request", "Info", "HOST_NAME:" + host, "HOST_PORT:" + std::to_string(port),
               "USER_DN:" + user, "SEARCH_TIMEOUT:" + std::to_string(timeOut), "PAGE_SIZE:" + std::to_string(pageSize)});
        const std::string caFile = config.CfgDetails ? config.CfgDetails->PbxSoapCAFile : std::string();
        auto zelk = std::make_shared<soap::TZelk>(host, port, user, password, timeOut, pageSize, "", caFile);
        // The handler captures `this`, which is why the destructor clears it on the client still
        // held.
        zelk->OnZelkDebug = [this](const std::string& text) { ZelkDebugEvent(text); };
        {
            // The client is built before the lock is taken; only the pointer changes under it, so
            // Client() never waits for a construction.
            std::scoped_lock lock(mutex_);
            zelk_ = std::move(zelk);
        }
        Trace({"StartZelk", "Success"});
    } catch (...) {
        const std::string message = common::CurrentExceptionText();
        if (OnRunError) common::FireEvent(OnRunError, std::string("StartZelk"), std::string(), message, std::string());
        else WriteRunErrorLog("StartZelk", "", message, "");
        Trace({"StartZelk", "Exception", message});
    }
}

void TZelkHooks::StopZelk()
{
    // Declared before the lock and therefore destroyed after it: the client's last trace runs with
    // the mutex free. On a second stop the swap just exchanges two empty pointers.
    std::shared_ptr<soap::TZelk> gone;
    std::scoped_lock lock(mutex_);
    gone.swap(zelk_);
}

void TZelkHooks::SetZelkConnectionProperty(const std::string& name, const std::string& data)
{
    try {
        // The password is shown as "****" only.
        const std::string shown = name == "PASSWORD" ? "****" : data;
        Trace({"SetZelkConnectionProperty", "Info", "PropertyName:" + name, "PropertyData:" + shown});
        if (!IsConnectionProperty(name)) {
            Trace({"SetZelkConnectionProperty", "Invalid", "PropertyName:" + name, "PropertyData:" + shown});
            return;
        }
        // Without a client there is nothing to change; StartZelk reads the property list anew.
        const std::shared_ptr<soap::TZelk> zelk = Client();
        if (!zelk) return;
        // A malformed HOST_PORT throws in Number before SetPort is reached, so the client keeps
        // its old port.
        if (name == "HOST_NAME") zelk->SetServer(data);
        else if (name == "USER_DN") zelk->SetUserName(data);
        else if (name == "PASSWORD") zelk->SetPassword(common::DecodeText(data, common::kPasswordScrambleKey));
        else if (name == "HOST_PORT") zelk->SetPort(Number(name, data));
        // SEARCH_TIMEOUT and PAGE_SIZE take effect at the next start.
    } catch (...) {
        Trace({"SetZelkConnectionProperty", "Exception", common::CurrentExceptionText()});
    }
}

std::vector<soap::TDeviceLinesProps> TZelkHooks::GetMacAddressByDN(const std::string& directoryNumber,
                                                                    bool primaryOnly)
{
    try {
        Trace({"GetMacAddressByDN", "Request"});
        const std::shared_ptr<soap::TZelk> zelk = Client();
        if (!zelk) {
            Trace({"GetMacAddressByDN", "Failure", "ObjZelk-Nil"});
            return {};
        }
        // A number without devices gives an empty list, the same answer as a missing client or an
        // exception; only the trace tells them apart.
        std::vector<soap::TDeviceLinesProps> lines = zelk->GetLinesByDN(directoryNumber, primaryOnly);
        if (!lines.empty()) Trace({"GetMacAddressByDN", "Success", "Count:" + std::to_string(lines.size())});
        return lines;
    } catch (...) {
        Trace({"GetMacAddressByDN", "Exception", common::CurrentExceptionText()});
        return {};
    }
}

void TZelkHooks::ZelkDebugEvent(const std::string& text)
{
    // Debug lines pass only in the main process. Without configuration details that cannot be
    // known, and the line is dropped.
    const auto* cfg = thread_.StaticDetails ? thread_.StaticDetails->CfgDetails.get() : nullptr;
    if (cfg == nullptr || !cfg->MainProcess) return;
    if (OnTrace) common::FireEvent(OnTrace, "|Zelk|" + text);
    else thread_.WriteRuntimeLine("|Zelk|" + text);
}

}  // namespace server

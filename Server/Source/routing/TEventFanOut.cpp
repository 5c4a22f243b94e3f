// The event fan-out: the trace sinks, the error reports, the client answers
// and a device's call report, each raised through common::FireEvent.
#include "Server/Source/routing/TEventFanOut.h"

#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/routing/RouterTrace.h"
#include "Server/Source/routing/TEventObject.h"
#include "Server/Source/routing/TICDEnvironment.h"
#include "common/ExceptionText.h"
#include "common/platform/FireEvent.h"

namespace server {

TEventFanOut::TEventFanOut(TICDEnvironment& env) : env_(env) {}

// ---- traces

void TEventFanOut::SetRouterTrace(TTraceSink sink, bool on)
{
    // The sink goes in before its switch, and the lock keeps two callers from pairing one's sink
    // with the other's switch. The switch itself is read without the lock, so TraceTo must still
    // cope with an empty sink.
    std::scoped_lock guard(traceLock_);
    routerSink_ = std::move(sink);
    routerTraceOn_.store(on);
}

void TEventFanOut::SetLinkTrace(TTraceSink sink, bool on)
{
    std::scoped_lock guard(traceLock_);
    linkSink_ = std::move(sink);
    linkTraceOn_.store(on);
}

void TEventFanOut::CloseTraces()
{
    {
        // A caller that has already passed the switch test finds an empty sink in TraceTo and
        // drops its line, so the switches can follow outside the lock.
        std::scoped_lock guard(traceLock_);
        linkSink_ = nullptr;
        routerSink_ = nullptr;
    }
    linkTraceOn_.store(false);
    routerTraceOn_.store(false);
}

// The sink parameter refers to the member itself, not to a copy, so it may be read only under
// traceLock_. A text "x" for the router sink goes out as "|R|x".
void TEventFanOut::TraceTo(const TTraceSink& sink, const char* prefix, const std::string& text) noexcept
{
    // Copying the sink and building the line can throw, and an exception leaving a noexcept
    // function would end the process; a lost trace line is the lesser harm.
    try {
        TTraceSink copy;
        {
            // The sink runs from the copy after the lock is released, so a sink that traces or
            // replaces a sink itself does not block on this non-recursive mutex.
            std::scoped_lock guard(traceLock_);
            copy = sink;
        }
        if (!copy) return;
        std::string line = prefix + text;
        if (!common::FireEvent(copy, line)) common::FireEvent(copy, line);
    } catch (...) {
    }
}

void TEventFanOut::TraceRouter(const std::string& text) noexcept
{
    if (RouterTraceOn()) TraceTo(routerSink_, "|R|", text);
}

void TEventFanOut::TraceLink(const std::string& text) noexcept
{
    if (LinkTraceOn()) TraceTo(linkSink_, "|L|", text);
}

// ---- error reports

void TEventFanOut::FireError(const std::string& code, const std::string& subCode, const std::string& description,
                             const std::string& information) noexcept
{
    try {
        // A false result leads to one more try, with the code replaced by "6001" and the other
        // texts kept; the outcome of that second try is ignored.
        if (common::FireEvent(OnErrorEvent, &env_, code, subCode, description, information)) return;
        common::FireEvent(OnErrorEvent, &env_, std::string("6001"), subCode, description, information);
    } catch (...) {
    }
}

void TEventFanOut::ReportException(const std::string& subCode, const std::string& information) noexcept
{
    std::string description;
    try {
        description = common::CurrentExceptionText();
    } catch (...) {
        // With no description to pass on, the report goes out with an empty one, so the handler
        // still learns subCode and information.
        common::FireEvent(OnErrorEvent, &env_, std::string("6001"), subCode, std::string(), information);
        return;
    }
    FireError("6000", subCode, description, information);
}

void TEventFanOut::ReportError(const std::string& subCode, const std::string& description,
                               const std::string& information) noexcept
{
    FireError("6000", subCode, description, information);
}

// ---- client answers and a device's calls

namespace {
// Gives two fields already quoted and separated by a comma, which is why callers join them between
// two TraceFields results. Port 80 ends the text with "IPP:80"; a nil client keeps both fields,
// with empty values.
std::string ClientAddressFields(TICDClientConn* client)
{
    if (!client) return "\"IPA:\",\"IPP:\"";
    return "\"IPA:" + client->IPAddress.str() + "\",\"IPP:" + std::to_string(client->Port) + "\"";
}
}  // namespace

void TEventFanOut::PostClientResponse(TICDClientConn* client, int32_t resultCode, int32_t transactionNumber,
                                      common::TDateTime time)
{
    // TraceRouter tests the switch again; testing it here saves building the fields while the
    // trace is off.
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "PCR"}) + "," + ClientAddressFields(client) + "," +
                    TraceFields({"TN:" + std::to_string(transactionNumber), std::to_string(resultCode)}));
    common::FireEvent(OnClientResponseEvent, client, resultCode, transactionNumber, static_cast<const std::string*>(nullptr), time);
}

void TEventFanOut::PostClientDataResponse(TICDClientConn* client, int32_t resultCode, const std::string& data,
                                          int32_t transactionNumber, common::TDateTime time)
{
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "PCR"}) + "," + ClientAddressFields(client) + "," +
                    TraceFields({"TN:" + std::to_string(transactionNumber), std::to_string(resultCode), data}));
    // The handler gets a pointer to the caller's string and must copy it to keep it. Empty data
    // still arrives as a non-null pointer, unlike a plain answer.
    common::FireEvent(OnClientResponseEvent, client, resultCode, transactionNumber, &data, time);
}

void TEventFanOut::ProcessClientCallResponse(TICDCallItem* call, int32_t resultCode, common::TDateTime time)
{
    if (!call) return;
    if (RouterTraceOn())
        TraceRouter(TraceFields({"TIEnv", "ProcessClientCallResponse", "C:" + std::to_string(call->CallID),
                                 "CI:" + std::to_string(call->CallIndex())}));
    // Client and transaction are copied and cleared before the event, so a handler that comes back
    // here with the same call cannot answer that client again. A call holding no client still
    // raises the event, with a nil client.
    TICDClientConn* client = call->RequestClient;
    int32_t transaction = call->RequestTransaction;
    call->RequestClient = nullptr;
    call->RequestTransaction = 0;
    common::FireEvent(OnClientResponseEvent, client, resultCode, transaction, static_cast<const std::string*>(nullptr), time);
}

void TEventFanOut::AnswerRequest(TClientRequest& request, int32_t resultCode)
{
    TICDClientConn* client = request.Client;
    if (!client) return;
    // Cleared before the response is raised: a handler that answers the same request again stops
    // at the test above.
    request.Client = nullptr;
    PostClientResponse(client, resultCode, request.TransactionNumber, env_.Now());
}

void TEventFanOut::ReportDeviceCalls(TDeviceQueueItem* device)
{
    if (!device || !OnDeviceCallEvent || !device->LogonClient) return;
    for (TICDConnectionItem* c : *device->Connections) {
        TICDCallItem* call = c->Call;
        if (!call) continue;
        // A record remembered on the connection wins. Otherwise the side is chosen by whether this
        // device is the call's outbound device, and the choice is kept unless it is an agent call,
        // for which it is made afresh at each report. The pointer is borrowed from the call, which
        // owns both records.
        TICDCallInformation* info = c->ReportedInformation;
        if (!info) {
            info = call->OutboundDevice == device ? call->OutboundInfo.get() : call->InboundInfo.get();
            if (call->CallType != rctAgentCall) c->ReportedInformation = info;
        }
        // Purged calls are not reported, though their record may just have been remembered above.
        if (!call->Purge)
            common::FireEvent(OnDeviceCallEvent, device, info, static_cast<int32_t>(call->CallMedia), c->Cause, c->State,
                              env_.Now());
    }
}

}  // namespace server

// The frame every diagnostic report shares: dispatch by event type, the
// running-server check under the report gate, and the line records.
#include "Server/Source/service/TMainServiceObject.h"
#include "Server/Source/service/reports/TProcThreadInformation.h"

namespace server {

void TMainServiceObject::SendReportLine(TServiceEventItem& Event, const std::string& Text)
{
    // The result of the send is not looked at: a connection that went
    // offline queues the record.
    SendRecord(Event.Connection, common::EncodeTextRecord(common::etInformationText, Event.InvokeId, Text));
}

// Sends the lines in list order, one record each, and leaves the list empty so that the caller can
// fill it again without repeating lines.
void TMainServiceObject::SendReportLines(TServiceEventItem& Event, std::vector<std::string>& Lines)
{
    for (const std::string& line : Lines) SendReportLine(Event, line);
    Lines.clear();
}

void TMainServiceObject::SetThreadInformation(std::unique_ptr<IThreadInformation> Information)
{
    // A null argument selects the default provider, so the member holds an object after this call
    // whatever was passed.
    threadInformation_ = Information ? std::move(Information) : std::make_unique<TProcThreadInformation>();
}

// Returns the server with the gate held in the caller's lock, or null with the failure already
// posted. Callers must keep Gate alive while they use the pointer and must not post a second
// failure.
IMainServiceThread* TMainServiceObject::EnterReport(TServiceEventItem& Event, TReportGateLock& Gate)
{
    IMainServiceThread* server = mainThread_.get();
    if (server != nullptr) {
        Gate = std::shared_lock(server->ReportGate());
        // The status is read only once the gate is held, so a report's decision to go on and its
        // walk fall under one unbroken hold.
        if (server->SystemStatus() == ssRunning) return server;
        // Releases the gate before the failure is posted, so the caller's lock owns nothing when
        // null comes back.
        Gate.unlock();
    }
    PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
    return nullptr;
}

IMainServiceThread* TMainServiceObject::EnterSubCodeReport(TServiceEventItem& Event,
                                                          TReportGateLock& Gate, bool ValidSubCode)
{
    // The running check comes first, so a bad sub-code sent while the server is not running is
    // answered with efcNotAvailable, not efcInvalidSubType.
    IMainServiceThread* server = EnterReport(Event, Gate);
    if (server == nullptr) return nullptr;
    if (!ValidSubCode) {
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcInvalidSubType);
        return nullptr;
    }
    // Unlike EnterReport, this posts the confirmation itself; a caller that posted its own would
    // confirm twice.
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    return server;
}

void TMainServiceObject::SendBuiltLines(TServiceEventItem& Event,
                                        const std::function<void(std::vector<std::string>&)>& Build, bool Rethrow)
{
    std::vector<std::string> lines;
    std::exception_ptr failure;
    try {
        Build(lines);
    } catch (...) {
        // The exception is kept, not passed on at once, so that the lines built before it still
        // reach the client. A builder that throws after three lines has those three sent, and only
        // then is the exception rethrown or, when Rethrow is false, dropped.
        failure = std::current_exception();
    }
    SendReportLines(Event, lines);
    if (failure && Rethrow) std::rethrow_exception(failure);
}

void TMainServiceObject::RuntimeListReport(
    TServiceEventItem& Event, const std::function<void(IMainServiceThread&, std::vector<std::string>&)>& Build)
{
    TReportGateLock gate;
    IMainServiceThread* server = EnterReport(Event, gate);
    if (server == nullptr) return;
    PostTransactionConfirmation(Event.Connection, Event.InvokeId);
    // These reports let an exception reach the event thread, which logs it.
    SendBuiltLines(Event, [&](std::vector<std::string>& lines) { Build(*server, lines); }, true);
}

void TMainServiceObject::StaticSection(
    TServiceEventItem& Event,
    const std::function<void(IMainServiceThread&, TICDStaticDetails&, std::vector<std::string>&)>& Build)
{
    // Called by StaticConfigurationReport with the gate held.
    IMainServiceThread* server = mainThread_.get();
    TICDStaticDetails* details = server ? server->StaticDetails() : nullptr;
    // The request was answered before the sections run, so a section without details is just left
    // out.
    if (details == nullptr) return;
    SendBuiltLines(Event, [&](std::vector<std::string>& lines) { Build(*server, *details, lines); });
}

void TMainServiceObject::ProcessReportEvent(TServiceEventItem& Event)
{
    // Without a connection there is nobody to answer, so the event is dropped without a failure
    // record.
    if (Event.Connection == nullptr) return;
    switch (Event.EventType) {
    case 20: ServerStatusReport(Event); break;
    case 21: RegistrySettingsReport(Event); break;
    case 22: StaticConfigurationReport(Event); break;
    case 23: QueueListReport(Event); break;
    case 24: RealtimeStatisticsReport(Event); break;
    case 25: FilterReport(Event); break;
    case 26: CallListReport(Event); break;
    case 27: DeviceReport(Event); break;
    case 28: ConnectionReport(Event); break;
    case 29: OutOfHoursReport(Event); break;
    case 30: OfflineReport(Event); break;
    case 31: TappingReport(Event); break;
    case 32: CalendarClientReport(Event); break;
    case 33: CommunityDetailsReport(Event); break;
    case 34: CommunityElementsReport(Event); break;
    case 35: CommunityItemsReport(Event); break;
    case 36: PermissionPropertiesReport(Event); break;
    case 37: PermissionGroupsReport(Event); break;
    case 38: PermissionGroupItemsReport(Event); break;
    case 39: PermissionGroupInstancesReport(Event); break;
    default:
        // An unknown event type gets the same code as a server that is not running, so the client
        // cannot tell the two apart by it.
        PostTransactionFailure(Event.Connection, Event.InvokeId, common::efcNotAvailable);
        break;
    }
}

}  // namespace server

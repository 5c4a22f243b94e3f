// The main service thread's side of the call recording link: the start-up
// step that creates the recording environment, its connect and shutdown
// steps, the "|T|" log switch, and the interface event that answers clients
// and reports the link's state as the "RECORD" service.
#include <exception>

#include "Server/Source/core/ExceptionMessage.h"
#include "Server/Source/core/TICDMainServiceThread.h"
#include "Server/Source/model/RunErrorLog.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/telephony/recording/RecordingCodec.h"
#include "Server/Source/telephony/recording/TRecordEnvironment.h"
#include "Server/Source/telephony/recording/TRecordThread.h"
#include "common/platform/FireEvent.h"

namespace server {

namespace {

constexpr const char* kRecordingKey = "\\Software\\Quarn Solutions\\Brenvo\\Server\\Call Recording";

}  // namespace

// Only crstEyretel creates an environment. For the other types recordEnvironment_ is not set here,
// and without one StartRecord returns false and the connect, shutdown and log switch steps do
// nothing. This has to run before ApplyLogSwitches, since SwitchRecordingLog has nothing to attach
// its handler to otherwise.
void TICDMainServiceThread::InitialiseRecordingInterface()
{
    const uint8_t type = StaticDetails->CfgDetails->RecordingType;
    if (type == recording::crstEyretel) {
        TraceFields({"InitialiseRecordingInterface", "crstEyretel"});
        auto environment =
            std::make_shared<recording::TRecordEnvironment>(recording::crstEyretel, kRecordingKey, registryFile_);
        // Set before the environment is published below, so no other thread can connect it or
        // start a request while it has no event handler. The handler captures this, so the thread
        // object must outlive the environment's events.
        environment->SetInterfaceEvent([this](TICDClientConn* connection, int32_t code,
                                              const recording::TDataAttachment* attachment,
                                              const recording::TEventData& data, int32_t invokeId,
                                              int32_t status) {
            RecordInterfaceEvent(connection, code, attachment, data, invokeId, status);
        });
        std::scoped_lock guard(recordLock_);
        recordEnvironment_ = std::move(environment);
    } else if (type == recording::crstDataVoice) {
        TraceFields({"InitialiseRecordingInterface", "crstDataVoice"});
    } else {
        TraceFields({"InitialiseRecordingInterface", "crstNone", "CRST:" + std::to_string(type)});
    }
}

// Copies the shared pointer under recordLock_ and connects after releasing it. The copy keeps the
// environment alive if a shutdown runs at the same time, and other threads need not wait for
// Connect() to get the lock.
void TICDMainServiceThread::ConnectRecordingInterface()
{
    std::shared_ptr<recording::TRecordEnvironment> environment;
    {
        std::scoped_lock guard(recordLock_);
        environment = recordEnvironment_;
    }
    if (!environment) return;
    TraceFields({"InitializeICDSystem", "Initialise", "Call Record Interface", "Connect"});
    environment->Connect();
}

void TICDMainServiceThread::ShutdownRecordingInterface()
{
    std::shared_ptr<recording::TRecordEnvironment> environment;
    {
        std::scoped_lock guard(recordLock_);
        // Moving the pointer out empties the member under the lock: from here on StartRecord
        // returns false, and a second shutdown finds nothing to do.
        environment = std::move(recordEnvironment_);
    }
    if (!environment) return;
    // Detached explicitly, because another holder of the pointer may keep the environment alive
    // after the reset below.
    environment->SetDebugEvent(nullptr);
    // Last owner unless a request is being handed over right now; either way
    // the environment is freed outside the lock.
    environment.reset();
    TraceFields({"RecordInterface", "Shutdown", "Success"});
}

// False means there is no environment: the attachment is dropped and no use of the client is
// taken. True means only that the request was handed over; its result comes later through
// RecordInterfaceEvent with the same invokeId.
bool TICDMainServiceThread::StartRecord(int32_t invokeId, TICDClientConn* connection,
                                        std::unique_ptr<recording::TDataAttachment> attachment, int32_t appCallId,
                                        int32_t callId, const std::string& device)
{
    std::shared_ptr<recording::TRecordEnvironment> environment;
    {
        std::scoped_lock guard(recordLock_);
        environment = recordEnvironment_;
    }
    if (!environment) return false;
    // The request holds a use of its client until the recorder's answer has
    // been handled (or the request is dropped), as the router's requests do.
    std::shared_ptr<void> use;
    if (connection != nullptr) {
        connection->AddRef();
        // The deleter calls Release once, when the last copy of the pointer goes, which balances
        // the AddRef above. It also runs if creating the shared pointer throws. Without a
        // connection, use stays empty.
        use = std::shared_ptr<TICDClientConn>(connection, [](TICDClientConn* c) { c->Release(); });
    }
    environment->StartRecord(invokeId, connection, std::move(attachment), appCallId, callId, device, std::move(use));
    return true;
}

bool TICDMainServiceThread::RecordingConnected() const
{
    std::scoped_lock guard(recordLock_);
    return recordEnvironment_ && recordEnvironment_->IsConnected();
}

std::string TICDMainServiceThread::RecordingServerStatusLine() const
{
    return RecordingConnected() ? "  Call Recording Server: Active" : "  Call Recording Server: Inactive";
}

// The lock covers only the lookup. Nothing here keeps the environment alive for the caller once
// the pointer has been returned.
recording::TRecordThread* TICDMainServiceThread::RecordingThread() const
{
    std::scoped_lock guard(recordLock_);
    return recordEnvironment_ ? recordEnvironment_->GetThread() : nullptr;
}

// Reads the values under the lock rather than handing out the thread pointer. False means no
// environment, with both outputs left unchanged; true with two zeros means an environment that has
// no thread.
bool TICDMainServiceThread::RecordingThreadIdentity(uint64_t& Handle, uint32_t& ThreadId) const
{
    std::scoped_lock guard(recordLock_);
    if (!recordEnvironment_) return false;
    const recording::TRecordThread* thread = recordEnvironment_->GetThread();
    Handle = thread ? thread->NativeHandle() : 0;
    ThreadId = thread ? thread->KernelThreadId() : 0;
    return true;
}

void TICDMainServiceThread::SwitchRecordingLog(bool on)
{
    std::shared_ptr<recording::TRecordEnvironment> environment;
    {
        std::scoped_lock guard(recordLock_);
        environment = recordEnvironment_;
    }
    if (!environment) return;
    if (!on) {
        environment->SetDebugEvent(nullptr);
        return;
    }
    // The handler runs later, outside this call, so it tests logOpen_ for each line:
    // UninitializeRuntimeLogging clears that flag without detaching this handler.
    environment->SetDebugEvent([this](const std::string& text) {
        // The recorder's and the clients' texts may hold control characters.
        if (logOpen_) WriteRuntimeLine("|T|" + recording::EscapeControlCharacters(text));
    });
}

// Handles a link event by broadcasting it, and other events by tracing them and, for a call
// record, answering the client that asked.
void TICDMainServiceThread::RecordInterfaceEvent(TICDClientConn* connection, int32_t code,
                                                 const recording::TDataAttachment* attachment,
                                                 const recording::TEventData& data, int32_t invokeId, int32_t status)
{
    try {
        if (code == recording::IE_CONNECTION) {
            // Only IES_SUCCESS is reported as 1; any other status counts as 0. The event ends
            // here, so link changes are neither traced as "RIE" nor answered to a client.
            common::FireEvent(Hooks.BroadcastServiceStatus, std::string("RECORD"),
                              static_cast<int32_t>(status == recording::IES_SUCCESS ? 1 : 0));
            return;
        }
        if (MainTrace) {
            // Stays "nil" for data that is neither text nor integer; an integer 7 is shown as
            // "ED:7".
            std::string shown = "nil";
            if (data.Kind == recording::EDT_TEXT) shown = recording::EscapeControlCharacters(data.Text);
            if (data.Kind == recording::EDT_INTEGER) shown = std::to_string(data.Integer);
            TraceFields({"RIE", std::string("ET:") + recording::InterfaceEventName(code),
                         std::string("ES:") + recording::InterfaceStatusName(status),
                         "EI:" + std::to_string(invokeId), "EDT:" + std::to_string(data.Kind), "ED:" + shown,
                         attachment ? "DA:[Ptr]" : "DA:nil"});
            if (attachment) {
                std::string texts;
                for (size_t i = 0; i < attachment->Texts.size(); ++i) {
                    // The separator goes before every text but the first, so the texts a and b
                    // give a:b.
                    if (i) texts += ':';
                    texts += recording::EscapeControlCharacters(attachment->Texts[i]);
                }
                TraceFields({"RIE", "Data", texts});
            }
        }
        if (code != recording::IE_CALLRECORD || !connection) return;
        // An unset hook counts as not logged on, so the client then gets neither a confirmation
        // nor a failure.
        bool loggedOn = false;
        if (Hooks.ClientLoggedOn) loggedOn = Hooks.ClientLoggedOn(connection);
        if (!loggedOn) return;
        // Turns the recorder's status into the client's error code. Zero confirms the request; any
        // other value is sent as the failure, in both cases under the client's own invokeId.
        const int32_t error = recording::ClientErrorOfStatus(status);
        if (error == 0) {
            if (Hooks.ConfirmRequest) Hooks.ConfirmRequest(connection, invokeId);
        } else if (Hooks.FailRequest) {
            Hooks.FailRequest(connection, invokeId, error);
        }
    } catch (...) {
        TraceFields({"RecordInterfaceEvent", std::string("ET:") + recording::InterfaceEventName(code),
                     std::string("ES:") + recording::InterfaceStatusName(status),
                     "Trans:" + std::to_string(invokeId), CurrentExceptionMessage()});
    }
}

}  // namespace server

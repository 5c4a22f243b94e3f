/*
 * Feeds single device events into the routing engine for tests. Event finds or creates the call
 * and its connection, updates their state, and then either runs the queue rules at once or posts
 * an event for the engine to handle. A hang-up finally takes the connection apart through
 * EndConnection. The whole sequence runs under the routing lock, so the routing state does not
 * change between its steps.
 */
#include "Server/Source/routing/testing/TCallProcessingDriver.h"

#include <cstring>

#include "Server/Source/routing/TBaseQueue.h"

namespace server::testing {

namespace {

template <size_t N>
void Put(char (&field)[N], const std::string& text)
{
    // Zeroing first and copying at most N - 1 bytes keeps the field terminated: "12345" in a
    // four-byte field becomes "123".
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

void EndConnection(TICDConnectionItem* connection)
{
    TDeviceQueueItem* device = connection->Device;
    TICDCallItem* call = connection->Call;
    // This entry must leave the device's list before First is asked below, or it could be picked
    // as the next system call.
    if (connection->SystemCallObject) {
        device->SystemCalls->RemoveItem(connection->SystemCallObject);
        connection->SystemCallObject = nullptr;
    }
    if (device->SystemCall == call) {
        TSystemCallObjectItem* next = device->SystemCalls->First();
        device->SystemCall = next && next->Connection ? next->Connection->Call : nullptr;
    }
    // Both lists drop their pointer before the delete, or they would be left pointing at freed
    // memory.
    call->Connections->RemoveConnection(connection);
    device->Connections->RemoveConnection(connection);
    delete connection;
}

}  // namespace

TICDCallItem* TCallProcessingDriver::Event(const std::string& deviceNumber, int32_t callId, int32_t code,
                                           const TPartyNumbers& parties)
{
    TICDEnvironment& env = *fixture_.Env;
    std::scoped_lock guard(fixture_.Thread().RoutingLock());
    TDeviceQueueItem* device = fixture_.Device(deviceNumber);
    TICDCallItem* call = env.CallList().FindCall(callId);
    constexpr int32_t kOnHook = 1;
    if (!call) {
        // Leaving here keeps a late hang-up from creating a call just to end it.
        if (code == kOnHook) return nullptr;
        call = fixture_.Call(callId);
        call->InboundInfo->CallOrigin = parties.Internal;
        call->InboundInfo->CallCLI = parties.CLI;
        call->InboundInfo->CallDDI = parties.DDI;
    }
    TICDConnectionItem* connection = device->Connections->FindByCall(call);
    if (!connection) connection = fixture_.Connect(call, device, code);
    connection->State = code;
    // A hang-up does not overwrite EventType, which keeps the last code before it.
    if (code != kOnHook) call->EventType = code;

    if (call->CallType == rctUnknownCall && code != kOnHook) {
        TTAPILineEvent event{};
        event.Event = code;
        Put(event.Device, deviceNumber);
        event.CallID = callId;
        Put(event.CLI, parties.CLI);
        Put(event.DDI, parties.DDI);
        Put(event.OriginalDDI, parties.OriginalDDI);
        Put(event.IDevice, parties.IDevice);
        Put(event.Caller, parties.Caller);
        event.CallerKind = parties.CallerKind;
        event.Cause = parties.Cause;
        env.CTEventContext = {&event, device, call, connection};
        env.ProcessQueueRules();
        // The context points at the local event, so it is emptied before that goes out of scope.
        env.CTEventContext = {};
    } else if (call->CallType == rctQueueCall || call->CallType == rctHeldCall) {
        auto event = env.NewEvent(teCallEvent);
        event->Call = call;
        event->Queue = call->Queue;
        event->Device = device;
        event->Data.Number = code;
        env.PostEvent(std::move(event));
    }
    if (code == kOnHook) {
        EndConnection(connection);
        // Other devices may still be on the call; it goes only with its last connection.
        if (call->Connections->IsEmpty()) {
            env.CallList().RemoveCall(call);
            call->DeleteCallOffline();
        }
    }
    return call;
}

}  // namespace server::testing

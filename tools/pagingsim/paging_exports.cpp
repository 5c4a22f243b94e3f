// The 21 exports of the simulated paging library (paging.h), each handing
// on to TPagingSim. Built twice: libXMLMessageService.so, and a variant that
// lacks "ForwardXMLPageMessage" for the tests of the binding.
#include "common/platform/paging/PagingEventRecord.h"
#include "common/platform/paging/paging.h"
#include "tools/pagingsim/TPagingSim.h"

// C linkage keeps the plain, unmangled names, so a loader can find each function by its name;
// default visibility exports them even when the build hides symbols.
#define PAGING_EXPORT extern "C" __attribute__((visibility("default")))

using pagingsim::TPagingSim;

namespace {

// Copies into a std::string, so a TSend owns its texts and does not depend on the caller's buffers
// once the export has returned. 4096 is the limit given to BoundedText for each text.
std::string Text(const char* text) { return common::BoundedText(text, 4096); }

}  // namespace

PAGING_EXPORT int32_t Startup(void* reserved, const char* configuration)
{
    (void)reserved;
    return TPagingSim::Instance().Startup(configuration);
}

PAGING_EXPORT int32_t Shutdown(void) { return TPagingSim::Instance().Shutdown(); }

// The first eight parameters share one type, so two swapped by mistake would still compile; their
// order has to stay as callers pass them. The result of Send goes back unchanged, and the caller's
// reference pointer is handed on without being touched here.
PAGING_EXPORT int32_t SendXMLPageMessage(const char* senderName, const char* senderExtension, const char* message,
                                         const char* callIndex, const char* destinationExtension,
                                         const char* destinationGroup, const char* queueName, const char* summary,
                                         int32_t urgent, int32_t priority, int32_t timeout, char** reference)
{
    TPagingSim::TSend s;
    s.Kind = TPagingSim::skPage;
    s.SenderName = Text(senderName);
    s.SenderExtension = Text(senderExtension);
    s.Message = Text(message);
    s.CallIndex = Text(callIndex);
    s.Destination = Text(destinationExtension);
    s.Group = Text(destinationGroup);
    s.QueueName = Text(queueName);
    s.Summary = Text(summary);
    s.Urgent = urgent;
    s.Priority = priority;
    s.Timeout = timeout;
    // The export's name goes along as a string, since the three send exports share Send. s is
    // moved from here and must not be read afterwards.
    return TPagingSim::Instance().Send("SendXMLPageMessage", std::move(s), reference);
}

// The unused parameter stands between group and summary and must stay there, or the summary and
// all the numbers after it would shift. CallIndex and QueueName are not set and keep their empty
// defaults.
PAGING_EXPORT int32_t SendXMLStandardMessage(const char* senderName, const char* senderExtension, const char* message,
                                             const char* destinationExtension, const char* destinationGroup,
                                             const char* empty, const char* summary, int32_t urgent,
                                             int32_t priority, int32_t timeout, char** reference)
{
    (void)empty;
    TPagingSim::TSend s;
    s.Kind = TPagingSim::skStandard;
    s.SenderName = Text(senderName);
    s.SenderExtension = Text(senderExtension);
    s.Message = Text(message);
    s.Destination = Text(destinationExtension);
    s.Group = Text(destinationGroup);
    s.Summary = Text(summary);
    s.Urgent = urgent;
    s.Priority = priority;
    s.Timeout = timeout;
    return TPagingSim::Instance().Send("SendXMLStandardMessage", std::move(s), reference);
}

// The order differs from the other sends: the summary comes first, and the device number becomes
// Destination. Sender, message, group and queue name stay empty, and Urgent and Timeout stay 0
// from TSend's defaults.
PAGING_EXPORT int32_t SendXMLQueuedCallMessage(const char* summary, const char* callIndex, const char* deviceNumber,
                                               const char* empty1, const char* empty2, int32_t priority,
                                               char** reference)
{
    (void)empty1;
    (void)empty2;
    TPagingSim::TSend s;
    s.Kind = TPagingSim::skQueued;
    s.Summary = Text(summary);
    s.CallIndex = Text(callIndex);
    s.Destination = Text(deviceNumber);
    s.Priority = priority;
    return TPagingSim::Instance().Send("SendXMLQueuedCallMessage", std::move(s), reference);
}

// Only the reference selects what to clear; the second argument has no influence.
PAGING_EXPORT int32_t ClearXMLPageMessage(const char* reference, int32_t value)
{
    (void)value;
    return TPagingSim::Instance().Clear(reference);
}

// Unused gets just the export's name, so the reference given here cannot affect the simulator's
// state.
PAGING_EXPORT int32_t HideXMLPageMessage(const char* reference)
{
    (void)reference;
    return TPagingSim::Instance().Unused("HideXMLPageMessage");
}

PAGING_EXPORT int32_t RefreshXMLPageMessage(const char* deviceNumber, int32_t kind)
{
    return TPagingSim::Instance().Refresh(deviceNumber, kind);
}

#ifndef PAGINGSIM_LACKS_FORWARD
// Building with PAGINGSIM_LACKS_FORWARD leaves the symbol out altogether, so a lookup of this name
// fails while the other exports still resolve.
PAGING_EXPORT int32_t ForwardXMLPageMessage(const char* reference, const char* deviceNumber)
{
    (void)reference;
    (void)deviceNumber;
    return TPagingSim::Instance().Unused("ForwardXMLPageMessage");
}
#endif

// The document is dropped here; a configuration takes effect through Startup, not through this
// call.
PAGING_EXPORT int32_t UpdateServiceConfiguration(const char* configuration)
{
    (void)configuration;
    return TPagingSim::Instance().Unused("UpdateServiceConfiguration");
}

PAGING_EXPORT int32_t UpdatePhoneDeviceConfiguration(const char* deviceNumber, const char* mac,
                                                     const char* displayName, const char* location)
{
    return TPagingSim::Instance().UpdatePhone(deviceNumber, mac, displayName, location);
}

PAGING_EXPORT int32_t CancelPhoneDeviceConfiguration(const char* deviceNumber)
{
    return TPagingSim::Instance().CancelPhone(deviceNumber);
}

PAGING_EXPORT int32_t AddPageGroup(const char* group, const char* name, const char* location)
{
    return TPagingSim::Instance().AddGroup(group, name, location);
}

PAGING_EXPORT int32_t DeletePageGroup(const char* group) { return TPagingSim::Instance().DeleteGroup(group); }

// Adding and deleting share GroupDevice. The flag gives the direction and the string names the
// export, so the two must be changed together.
PAGING_EXPORT int32_t AddPageGroupDevice(const char* group, const char* deviceNumber)
{
    return TPagingSim::Instance().GroupDevice("AddPageGroupDevice", group, deviceNumber, true);
}

PAGING_EXPORT int32_t DeletePageGroupDevice(const char* group, const char* deviceNumber)
{
    return TPagingSim::Instance().GroupDevice("DeletePageGroupDevice", group, deviceNumber, false);
}

// The argument order changes on the way to nothing else: sequence, display name, reply.
// DeletePageReplyMessage passes a display name alone, so the sequence is not what identifies a
// reply for deletion.
PAGING_EXPORT int32_t AddPageReplyMessage(int32_t sequence, const char* displayName, const char* reply)
{
    return TPagingSim::Instance().AddReply(sequence, displayName, reply);
}

PAGING_EXPORT int32_t DeletePageReplyMessage(const char* displayName)
{
    return TPagingSim::Instance().DeleteReply(displayName);
}

// The first argument of SetCallback picks the slot: 1 is logging here, 2 exceptions and 0 events
// below. SetCallback returns nothing, so these three exports report 0 for every pointer.
PAGING_EXPORT int32_t SetLoggingCallbackProc(TPagingCallback callback)
{
    TPagingSim::Instance().SetCallback(1, callback);
    return 0;
}

PAGING_EXPORT int32_t SetExceptionCallbackProc(TPagingCallback callback)
{
    TPagingSim::Instance().SetCallback(2, callback);
    return 0;
}

PAGING_EXPORT int32_t SetEventCallbackProc(TPagingCallback callback)
{
    TPagingSim::Instance().SetCallback(0, callback);
    return 0;
}

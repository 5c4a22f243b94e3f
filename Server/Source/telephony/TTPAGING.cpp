/*
 * Binds a shared library at run time and forwards paging calls to functions looked up in it by
 * name. Startup loads the library, registers the callbacks and then starts it; the wrappers cast a
 * stored address to its function type and pass C strings on; shutdown stops the library, closes
 * the way to the handlers and unloads it. Traffic from the library goes the other way, through a
 * process-wide pointer under one lock and then a handler of that binding under a second, taken in
 * that order.
 */
#include "Server/Source/telephony/TTPAGING.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/platform/ProgramFolder.h"
#include "common/platform/paging/PagingEventRecord.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

namespace {

// The exports in resolving order.
constexpr std::array<const char*, TTPAGING::kExportCount> kExports{
    "Startup",
    "Shutdown",
    "SendXMLPageMessage",
    "SendXMLStandardMessage",
    "SendXMLQueuedCallMessage",
    "ClearXMLPageMessage",
    "HideXMLPageMessage",
    "RefreshXMLPageMessage",
    "ForwardXMLPageMessage",
    "UpdateServiceConfiguration",
    "UpdatePhoneDeviceConfiguration",
    "CancelPhoneDeviceConfiguration",
    "AddPageGroup",
    "DeletePageGroup",
    "AddPageGroupDevice",
    "DeletePageGroupDevice",
    "AddPageReplyMessage",
    "DeletePageReplyMessage",
    "SetLoggingCallbackProc",
    "SetExceptionCallbackProc",
    "SetEventCallbackProc",
};
// Indexes into both kExports and exports_, so the order must match the names above: xClear is 5,
// and exports_[5] is filled from "ClearXMLPageMessage". A mismatch would still compile and call
// the wrong function through a cast.
enum : size_t {
    xStartup, xShutdown, xSendPage, xSendStandard, xSendQueued, xClear, xHide, xRefresh, xForward, xUpdateService,
    xUpdatePhone, xCancelPhone, xAddGroup, xDeleteGroup, xAddGroupDevice, xDeleteGroupDevice, xAddReply,
    xDeleteReply, xSetLogging, xSetException, xSetEvent
};

// The current binding; its lock is held while a callback reaches a handler.
TRankedMutex<TLockRank::PagingBinding> gCurrentLock;
// Not owned. Null means that no binding exists to take a callback, and Deliver then drops it.
TTPAGING* gCurrent = nullptr;

bool FileExists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Upper(std::string text)
{
    // The parameter is unsigned char because toupper is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// dlsym yields an untyped address, so the caller must name the type that fits the export; nothing
// checks the match.
template <class F>
F As(void* address)
{
    return reinterpret_cast<F>(address);
}

}  // namespace

// Loading waits for TPGStartUP, so a library that cannot be found shows up there and not here.
TTPAGING::TTPAGING(std::string library) : library_(std::move(library))
{
    std::scoped_lock guard(gCurrentLock);
    gCurrent = this;
}

TTPAGING::~TTPAGING()
{
    Unload();
    std::scoped_lock guard(gCurrentLock);
    // A newer instance may have taken over in the meantime, and its registration must survive this
    // one's end.
    if (gCurrent == this) gCurrent = nullptr;
}

// Binds all exports or none: a missing name throws to the handler below, which unloads again.
// After a successful return every entry of exports_ is therefore set, and the wrappers need to
// test only Loaded().
bool TTPAGING::LoadPagingLibrary(bool raise)
{
    loadError_.clear();
    try {
        Unload();
        std::string path = library_;
        // A given path wins. Otherwise the program folder's file is taken if it exists, and else
        // the bare name, which has no slash and so makes dlopen search the system's library path.
        if (path.empty()) {
            const std::string local = common::ProgramFolder() + kLibraryFile;
            path = FileExists(local) ? local : kLibraryFile;
        }
        // RTLD_NOW resolves undefined symbols at once, so an unmet dependency fails here rather
        // than in a later call; RTLD_LOCAL keeps the library's symbols from serving libraries
        // loaded afterwards.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error("Unable to load DLL " + Upper(path));
        // Stored before the exports are looked up, so that Unload can close the library if one is
        // missing.
        handle_ = handle;
        for (size_t i = 0; i < kExportCount; ++i) {
            exports_[i] = ::dlsym(handle, kExports[i]);
            if (!exports_[i]) throw std::runtime_error(std::string("Cannot find DLL function ") + kExports[i]);
        }
        return true;
    } catch (const std::exception& e) {
        loadError_ = e.what();
        Unload();
        if (raise) throw;
        return false;
    }
}

void TTPAGING::Unload()
{
    // The addresses point into the library and are worthless once it is closed. With no handle the
    // method ends after this, so repeated calls do no harm.
    exports_.fill(nullptr);
    if (!handle_) return;
    ::dlclose(handle_);
    handle_ = nullptr;
}

// Notes under the lock which handlers are set, then calls the library without it, since a callback
// arriving during registration needs the same lock in Deliver.
void TTPAGING::RegisterCallbacks()
{
    bool logging, exception, event;
    {
        std::scoped_lock guard(handlerLock_);
        logging = static_cast<bool>(loggingHandler_);
        exception = static_cast<bool>(exceptionHandler_);
        event = static_cast<bool>(eventHandler_);
    }
    if (logging) As<TPagingSetCallback>(Export(xSetLogging))(&LoggingCallback);
    if (exception) As<TPagingSetCallback>(Export(xSetException))(&ExceptionCallback);
    if (event) As<TPagingSetCallback>(Export(xSetEvent))(&EventCallback);
}

// With a library bound, the callback is registered at once; otherwise RegisterCallbacks does it at
// start-up. An empty handler does not unregister anything: the library keeps calling, and Deliver
// drops the record. The other two setters work alike.
void TTPAGING::SetEventHandler(TEventHandler handler)
{
    if (Loaded()) As<TPagingSetCallback>(Export(xSetEvent))(&EventCallback);
    std::scoped_lock guard(handlerLock_);
    eventHandler_ = std::move(handler);
}

void TTPAGING::SetLoggingHandler(TTextHandler handler)
{
    if (Loaded()) As<TPagingSetCallback>(Export(xSetLogging))(&LoggingCallback);
    std::scoped_lock guard(handlerLock_);
    loggingHandler_ = std::move(handler);
}

void TTPAGING::SetExceptionHandler(TTextHandler handler)
{
    if (Loaded()) As<TPagingSetCallback>(Export(xSetException))(&ExceptionCallback);
    std::scoped_lock guard(handlerLock_);
    exceptionHandler_ = std::move(handler);
}

// Answers -1 if the binding fails, with the reason in LoadError(), and otherwise the library's own
// result. A Startup that reports failure leaves the library loaded.
int32_t TTPAGING::TPGStartUP(const std::string& configuration)
{
    if (!LoadPagingLibrary(false)) return -1;
    {
        std::scoped_lock guard(handlerLock_);
        // Undoes an earlier TPGShutDown before the library can call back; without it a restarted
        // binding would stay silent.
        closed_ = false;
    }
    // Comes before Startup so that what the library reports while starting already finds its way
    // to the handlers.
    RegisterCallbacks();
    return As<TPagingStartup>(Export(xStartup))(nullptr, configuration.c_str());
}

int32_t TTPAGING::TPGShutDown()
{
    if (!Loaded()) return -1;
    const int32_t result = As<TPagingShutdown>(Export(xShutdown))();
    {
        std::scoped_lock guard(handlerLock_);
        // Set after the library's Shutdown, so its last messages still get through, and before the
        // unloading. Taking the lock also waits for a handler that is still running.
        closed_ = true;
    }
    Unload();
    return result;
}

std::string TTPAGING::ReadReference(const char* buffer, const char* pointer)
{
    // An unchanged or null pointer means that the text, if any, is in the caller's buffer. The
    // result is cut afterwards: "123456789012" becomes "123456789".
    std::string text = pointer == buffer || !pointer ? common::BoundedText(buffer, PAGING_REFERENCE_BUFFER)
                                                     : common::BoundedText(pointer, 256);
    if (text.size() > 9) text.resize(9);
    return text;
}

int32_t TTPAGING::TPGSendXMLMessage(const std::string& senderName, const std::string& senderExtension,
                                    const std::string& message, const std::string& callIndex,
                                    const std::string& destinationExtension, const std::string& destinationGroup,
                                    const std::string& queueName, const std::string& summary, bool urgent,
                                    int32_t priority, int32_t timeout, std::string& reference)
{
    // Cleared first, so that a -1 for an unbound library cannot leave an older reference with the
    // caller.
    reference.clear();
    if (!Loaded()) return -1;
    // Zero-filled, so a library that writes nothing leaves a terminated string behind.
    char buffer[PAGING_REFERENCE_BUFFER] = {};
    char* pointer = buffer;
    // The library gets the address of the pointer and can either write to the buffer or redirect
    // the pointer. Urgent travels as -1, not 1.
    const int32_t result = As<TPagingSendPage>(Export(xSendPage))(
        senderName.c_str(), senderExtension.c_str(), message.c_str(), callIndex.c_str(), destinationExtension.c_str(),
        destinationGroup.c_str(), queueName.c_str(), summary.c_str(), urgent ? -1 : 0, priority, timeout, &pointer);
    reference = ReadReference(buffer, pointer);
    return result;
}

int32_t TTPAGING::TPGSendXMLStandardMessage(const std::string& senderName, const std::string& senderExtension,
                                            const std::string& message, const std::string& destinationExtension,
                                            const std::string& destinationGroup, const std::string& empty,
                                            const std::string& summary, bool urgent, int32_t priority,
                                            int32_t timeout, std::string& reference)
{
    reference.clear();
    if (!Loaded()) return -1;
    char buffer[PAGING_REFERENCE_BUFFER] = {};
    char* pointer = buffer;
    const int32_t result = As<TPagingSendStandard>(Export(xSendStandard))(
        senderName.c_str(), senderExtension.c_str(), message.c_str(), destinationExtension.c_str(),
        destinationGroup.c_str(), empty.c_str(), summary.c_str(), urgent ? -1 : 0, priority, timeout, &pointer);
    reference = ReadReference(buffer, pointer);
    return result;
}

int32_t TTPAGING::TPGSendXMLQueuedCallMessage(const std::string& summary, const std::string& callIndex,
                                              const std::string& deviceNumber, int32_t priority,
                                              std::string& reference)
{
    reference.clear();
    if (!Loaded()) return -1;
    char buffer[PAGING_REFERENCE_BUFFER] = {};
    char* pointer = buffer;
    const int32_t result = As<TPagingSendQueuedCall>(Export(xSendQueued))(
        summary.c_str(), callIndex.c_str(), deviceNumber.c_str(), "", "", priority, &pointer);
    reference = ReadReference(buffer, pointer);
    return result;
}

int32_t TTPAGING::TPGClearXMLPageMessage(const std::string& reference, int32_t value)
{
    // The library's result is passed on unchanged, here and in the wrappers below, so a -1 from
    // the library would look the same as an unbound one; Loaded() tells them apart.
    return Loaded() ? As<TPagingClear>(Export(xClear))(reference.c_str(), value) : -1;
}

int32_t TTPAGING::TPGRefreshXMLPageMessage(const std::string& deviceNumber, int32_t kind)
{
    return Loaded() ? As<TPagingRefresh>(Export(xRefresh))(deviceNumber.c_str(), kind) : -1;
}

int32_t TTPAGING::TPGUpdateDeviceConfiguration(const std::string& deviceNumber, const std::string& mac,
                                               const std::string& displayName, const std::string& location)
{
    return Loaded() ? As<TPagingUpdatePhone>(Export(xUpdatePhone))(deviceNumber.c_str(), mac.c_str(),
                                                                    displayName.c_str(), location.c_str())
                    : -1;
}

int32_t TTPAGING::TPGCancelDeviceConfiguration(const std::string& deviceNumber)
{
    return Loaded() ? As<TPagingCancelPhone>(Export(xCancelPhone))(deviceNumber.c_str()) : -1;
}

int32_t TTPAGING::TPGAddGroup(const std::string& group, const std::string& name, const std::string& location)
{
    return Loaded() ? As<TPagingAddGroup>(Export(xAddGroup))(group.c_str(), name.c_str(), location.c_str()) : -1;
}

int32_t TTPAGING::TPGDeleteGroup(const std::string& group)
{
    return Loaded() ? As<TPagingDeleteGroup>(Export(xDeleteGroup))(group.c_str()) : -1;
}

int32_t TTPAGING::TPGAddGroupDevice(const std::string& group, const std::string& deviceNumber)
{
    return Loaded() ? As<TPagingGroupDevice>(Export(xAddGroupDevice))(group.c_str(), deviceNumber.c_str()) : -1;
}

int32_t TTPAGING::TPGDeleteGroupDevice(const std::string& group, const std::string& deviceNumber)
{
    return Loaded() ? As<TPagingGroupDevice>(Export(xDeleteGroupDevice))(group.c_str(), deviceNumber.c_str()) : -1;
}

int32_t TTPAGING::TPGAddReplyMessage(int32_t sequence, const std::string& displayName, const std::string& reply)
{
    return Loaded() ? As<TPagingAddReply>(Export(xAddReply))(sequence, displayName.c_str(), reply.c_str()) : -1;
}

int32_t TTPAGING::TPGDeleteReplyMessage(const std::string& displayName)
{
    return Loaded() ? As<TPagingDeleteReply>(Export(xDeleteReply))(displayName.c_str()) : -1;
}

// ---- callbacks (the library's threads)

template <class Handler, class Arg>
void TTPAGING::Deliver(Handler TTPAGING::*handler, const Arg& arg) noexcept
{
    // An exception must not unwind into the library, which called through a plain function
    // pointer.
    try {
        // Both locks stay held while the handler runs, so the destructor cannot finish under it. A
        // slow handler therefore holds up other callbacks, the setters and shutdown.
        std::scoped_lock current(gCurrentLock);
        if (!gCurrent) return;
        std::scoped_lock guard(gCurrent->handlerLock_);
        const Handler& h = gCurrent->*handler;
        if (gCurrent->closed_ || !h) return;
        h(arg);
    } catch (...) {
    }
}

// The record is not copied, so a handler should not count on the memory after it returns.
void TTPAGING::EventCallback(const char* record) { Deliver(&TTPAGING::eventHandler_, record); }

void TTPAGING::LoggingCallback(const char* text)
{
    // The copy is made before Deliver takes its locks.
    Deliver(&TTPAGING::loggingHandler_, common::BoundedText(text, 65536));
}

void TTPAGING::ExceptionCallback(const char* text)
{
    Deliver(&TTPAGING::exceptionHandler_, common::BoundedText(text, 65536));
}

}  // namespace server

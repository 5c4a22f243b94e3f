// TTPAGING: the binding of the paging library ("libXMLMessageService.so",
// from the program folder, else from the library path). TPGStartUP loads the
// library, resolves its 21 exports by name, registers the callbacks whose
// handlers are set and starts it; every wrapper answers -1 while no library
// is bound, without calling anything.
//
// One instance per process: the newest one is the current one, and the three
// callbacks the library calls (plain functions, no context) reach the
// handlers only through it. The callbacks run on the library's threads; the
// event callback hands the raw record on, the logging and exception
// callbacks a copy of their text; each swallows whatever its handler throws.
// Handlers are set and called under a lock of their own, so destroying the
// binding waits for a callback in progress. After TPGShutDown returns, no
// callback reaches a handler any more.
//
// The wrappers, TPGStartUP and TPGShutDown run on one thread (the routing
// thread).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/platform/paging/paging.h"
#include "Server/Source/model/TRankedMutex.h"

namespace server {

class TTPAGING {
public:
    using TEventHandler = std::function<void(const char* record)>;
    using TTextHandler = std::function<void(const std::string& text)>;

    static constexpr const char* kLibraryFile = "libXMLMessageService.so";
    static constexpr size_t kExportCount = 21;

    // library: a file to load in place of the usual one (tests); empty for
    // the program folder's, else the library path's.
    explicit TTPAGING(std::string library = {});
    ~TTPAGING();
    TTPAGING(const TTPAGING&) = delete;
    TTPAGING& operator=(const TTPAGING&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // Why the last load failed ("Unable to load DLL ...", "Cannot find DLL
    // function ...").
    const std::string& LoadError() const { return loadError_; }

    void SetEventHandler(TEventHandler handler);
    void SetLoggingHandler(TTextHandler handler);
    void SetExceptionHandler(TTextHandler handler);

    int32_t TPGStartUP(const std::string& configuration);
    int32_t TPGShutDown();
    // The sends: reference gets the library's transaction reference (at most
    // 9 characters).
    int32_t TPGSendXMLMessage(const std::string& senderName, const std::string& senderExtension,
                              const std::string& message, const std::string& callIndex,
                              const std::string& destinationExtension, const std::string& destinationGroup,
                              const std::string& queueName, const std::string& summary, bool urgent,
                              int32_t priority, int32_t timeout, std::string& reference);
    int32_t TPGSendXMLStandardMessage(const std::string& senderName, const std::string& senderExtension,
                                      const std::string& message, const std::string& destinationExtension,
                                      const std::string& destinationGroup, const std::string& empty,
                                      const std::string& summary, bool urgent, int32_t priority, int32_t timeout,
                                      std::string& reference);
    int32_t TPGSendXMLQueuedCallMessage(const std::string& summary, const std::string& callIndex,
                                        const std::string& deviceNumber, int32_t priority, std::string& reference);
    int32_t TPGClearXMLPageMessage(const std::string& reference, int32_t value);
    int32_t TPGRefreshXMLPageMessage(const std::string& deviceNumber, int32_t kind);
    int32_t TPGUpdateDeviceConfiguration(const std::string& deviceNumber, const std::string& mac,
                                         const std::string& displayName, const std::string& location);
    int32_t TPGCancelDeviceConfiguration(const std::string& deviceNumber);
    int32_t TPGAddGroup(const std::string& group, const std::string& name, const std::string& location);
    int32_t TPGDeleteGroup(const std::string& group);
    int32_t TPGAddGroupDevice(const std::string& group, const std::string& deviceNumber);
    int32_t TPGDeleteGroupDevice(const std::string& group, const std::string& deviceNumber);
    int32_t TPGAddReplyMessage(int32_t sequence, const std::string& displayName, const std::string& reply);
    int32_t TPGDeleteReplyMessage(const std::string& displayName);

    // The reference a send left behind: the caller's buffer, or at most 256
    // bytes behind a pointer the library redirected; kept to 9 characters.
    static std::string ReadReference(const char* buffer, const char* pointer);

private:
    // Frees a loaded library, loads the file and resolves the exports;
    // false (LoadError set) on a failure, thrown instead with `raise`.
    bool LoadPagingLibrary(bool raise);
    void Unload();
    void* Export(size_t index) const { return exports_[index]; }
    void RegisterCallbacks();

    // Hands the argument to the current binding's handler, if one is set
    // and the binding is not shut down; swallows what the handler throws.
    template <class Handler, class Arg>
    static void Deliver(Handler TTPAGING::*handler, const Arg& arg) noexcept;
    static void EventCallback(const char* record);
    static void LoggingCallback(const char* text);
    static void ExceptionCallback(const char* text);

    std::string library_;
    void* handle_ = nullptr;
    std::array<void*, kExportCount> exports_{};
    std::string loadError_;
    TRankedMutex<TLockRank::PagingHandler> handlerLock_;
    TEventHandler eventHandler_;
    TTextHandler loggingHandler_;
    TTextHandler exceptionHandler_;
    bool closed_ = false;  // under handlerLock_: TPGShutDown returned
};

}  // namespace server

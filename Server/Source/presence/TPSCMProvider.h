// TPSCMProvider: the binding of the presence status manager library
// ("libPSCMProvider.so", from the program folder, else from the library
// path; interface common/platform/presence/pscm.h). Load opens the library
// and resolves its ten entries by name; SetProviderState with
// PSCM_CONNECT_STATE makes the manager's object (none: not connected) and
// attaches the events. The object is freed and the library closed when the
// binding is destroyed.
//
// Threads: one thread (the main service thread) calls every method; the
// library raises its events only inside Dispatch, on that thread. No
// exception crosses into the library: an event handler that throws answers
// -100.
#pragma once

#include <memory>
#include <string>

#include "Server/Source/presence/IPresenceProvider.h"

namespace server {

class TPSCMProvider final : public IPresenceProvider {
public:
    static constexpr const char* kLibraryFile = "libPSCMProvider.so";

    // library: a file to load in place of the usual one (tests); empty for
    // the program folder's, else the library path's. Null when the library
    // cannot be loaded or lacks an entry; the reason in `error`.
    static std::unique_ptr<TPSCMProvider> Load(const std::string& library, std::string& error);
    ~TPSCMProvider() override;
    TPSCMProvider(const TPSCMProvider&) = delete;
    TPSCMProvider& operator=(const TPSCMProvider&) = delete;

    int32_t UpdateStatusReason(const TPresenceStatusReason& reason) override;
    int32_t RemoveStatusReason(const std::string& presenceStatusRef) override;
    int32_t UpdateContactStatus(const TPresenceContactStatus& status) override;
    int32_t RemoveContactStatus(const std::string& contactRef) override;
    int32_t SetProviderState(int32_t state, bool& connected) override;
    int32_t SetConfigurationProperty(int32_t property, const std::string& value) override;
    void Dispatch() override;

private:
    struct TEntries;
    TPSCMProvider(void* handle, std::unique_ptr<TEntries> entries);

    static void SetContactStatusEvent(void* context, const char* contactRef, double eventTDS, const char* statusRef,
                                      const char* statusInformation, double expiryTDS, const char* defaultContactNo,
                                      int32_t* returnCode);
    static void GetContactStatusEvent(void* context, const char* contactRef, PSCMContactResult* result);
    static void LogEvent(void* context, int32_t logLevel, const char* logString);

    void* handle_;
    std::unique_ptr<TEntries> entries_;
    PSCMObject* object_ = nullptr;
    TPresenceContactStatus answer_;  // the last OnGetContactStatus answer
};

}  // namespace server

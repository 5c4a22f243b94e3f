/*
 * Joins the server's presence interface to a C library opened at run time. Load either resolves
 * the whole entry table or returns null, so the methods call through the table without testing its
 * pointers. They do test the library's object, which exists only after SetProviderState has been
 * called with PSCM_CONNECT_STATE; before that they answer -1. In the other direction the library
 * calls the static event functions with this object as context, and these turn C texts into
 * strings and exceptions into return codes.
 */
#include "Server/Source/presence/TPSCMProvider.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "common/platform/ProgramFolder.h"

namespace server {

// An entry added here needs its own Resolve line in Load, or it stays null and the first call
// through it crashes.
struct TPSCMProvider::TEntries {
    PSCMCreateEntry Create = nullptr;
    PSCMFreeEntry Free = nullptr;
    PSCMSetEventsEntry SetEvents = nullptr;
    PSCMDispatchEntry Dispatch = nullptr;
    PSCMUpdateStatusReasonEntry UpdateStatusReason = nullptr;
    PSCMRemoveStatusReasonEntry RemoveStatusReason = nullptr;
    PSCMUpdateContactStatusEntry UpdateContactStatus = nullptr;
    PSCMRemoveContactStatusEntry RemoveContactStatus = nullptr;
    PSCMSetProviderStateEntry SetProviderState = nullptr;
    PSCMSetConfigurationPropertyEntry SetConfigurationProperty = nullptr;
};

namespace {

bool FileExists(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file counts as one; a directory of that
    // name does not.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

template <class Entry>
void Resolve(void* handle, const char* name, Entry& entry)
{
    // The cast takes its type from the member passed in, so nothing checks that type against the
    // library's real function.
    entry = reinterpret_cast<Entry>(::dlsym(handle, name));
    if (!entry) throw std::runtime_error(std::string("Cannot find DLL function ") + name);
}

// Building a std::string from a null pointer is undefined, and the library may pass null for a
// text.
const char* Text(const char* text) { return text ? text : ""; }

constexpr int32_t kNoObject = -1;

}  // namespace

std::unique_ptr<TPSCMProvider> TPSCMProvider::Load(const std::string& library, std::string& error)
{
    error.clear();
    std::string path = library;
    if (path.empty()) {
        // The folder and the file name are joined without a separator, so the folder text has to
        // end in one.
        const std::string local = common::ProgramFolder() + kLibraryFile;
        // A bare file name without a slash makes dlopen search the library path.
        path = FileExists(local) ? local : kLibraryFile;
    }
    // RTLD_NOW binds the library's undefined functions here, so one that cannot be satisfied fails
    // the load and not a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::string upper = path;
        // The path is shown in capitals: "libPSCMProvider.so" is reported as "LIBPSCMPROVIDER.SO".
        // The unsigned parameter matters, since toupper is undefined for negative characters.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        error = "Unable to load DLL " + upper;
        return nullptr;
    }
    auto entries = std::make_unique<TEntries>();
    try {
        Resolve(handle, "PSCMCreate", entries->Create);
        Resolve(handle, "PSCMFree", entries->Free);
        Resolve(handle, "PSCMSetEvents", entries->SetEvents);
        Resolve(handle, "PSCMDispatch", entries->Dispatch);
        Resolve(handle, "PSCMUpdateStatusReason", entries->UpdateStatusReason);
        Resolve(handle, "PSCMRemoveStatusReason", entries->RemoveStatusReason);
        Resolve(handle, "PSCMUpdateContactStatus", entries->UpdateContactStatus);
        Resolve(handle, "PSCMRemoveContactStatus", entries->RemoveContactStatus);
        Resolve(handle, "PSCMSetProviderState", entries->SetProviderState);
        Resolve(handle, "PSCMSetConfigurationProperty", entries->SetConfigurationProperty);
    } catch (const std::exception& e) {
        // The message names the first entry that was not found; those after it have not been
        // tried.
        error = e.what();
        ::dlclose(handle);
        return nullptr;
    }
    // The constructor is private, which make_unique could not call. From here the binding owns the
    // handle and closes it.
    return std::unique_ptr<TPSCMProvider>(new TPSCMProvider(handle, std::move(entries)));
}

TPSCMProvider::TPSCMProvider(void* handle, std::unique_ptr<TEntries> entries)
    : handle_(handle), entries_(std::move(entries))
{
}

TPSCMProvider::~TPSCMProvider()
{
    // The object may run threads inside the library: it ends before the code
    // is unmapped.
    if (object_) entries_->Free(object_);
    object_ = nullptr;
    ::dlclose(handle_);
}

int32_t TPSCMProvider::UpdateStatusReason(const TPresenceStatusReason& r)
{
    if (!object_) return kNoObject;
    // The arguments are positional and mostly of one type, so the compiler does not notice two
    // swapped texts. The pointers are good only while the caller's structure lives.
    return entries_->UpdateStatusReason(object_, r.Presence_Status_Ref.c_str(), r.Presence_Status_Type.c_str(),
                                        r.Display_Seq, r.Presence_Priority, r.Display_Name.c_str(), r.DND.c_str(),
                                        r.Allow_FFT.c_str(), r.Expiry_Date.c_str(), r.Expiry_Time.c_str(),
                                        r.Default_Contact_No.c_str());
}

int32_t TPSCMProvider::RemoveStatusReason(const std::string& presenceStatusRef)
{
    if (!object_) return kNoObject;
    return entries_->RemoveStatusReason(object_, presenceStatusRef.c_str());
}

int32_t TPSCMProvider::UpdateContactStatus(const TPresenceContactStatus& s)
{
    if (!object_) return kNoObject;
    return entries_->UpdateContactStatus(object_, s.ContactRef.c_str(), s.ContactDN.c_str(),
                                         s.ContactDomainUser.c_str(), s.ContactFirstName.c_str(),
                                         s.ContactLastName.c_str(), s.ContactLocationRef.c_str(), s.EventTDS,
                                         s.StatusRef.c_str(), s.StatusInformation.c_str(), s.ExpiryTDS,
                                         s.DefaultContactNo.c_str());
}

int32_t TPSCMProvider::RemoveContactStatus(const std::string& contactRef)
{
    if (!object_) return kNoObject;
    return entries_->RemoveContactStatus(object_, contactRef.c_str());
}

int32_t TPSCMProvider::SetProviderState(int32_t state, bool& connected)
{
    // A second connect keeps the object already made and only passes the state on.
    if (state == PSCM_CONNECT_STATE && !object_) {
        object_ = entries_->Create();
        if (object_) {
            PSCMEvents events{};
            // A handler that is unset at this moment is given to the library as null. Attaching
            // one after the connect therefore has no effect on the library, so callers set theirs
            // first.
            events.OnSetContactStatus = OnSetContactStatus ? &SetContactStatusEvent : nullptr;
            events.OnGetContactStatus = OnGetContactStatus ? &GetContactStatusEvent : nullptr;
            events.OnLogEvent = OnLogEvent ? &LogEvent : nullptr;
            // The table is a local and its address ends with this call. `this` becomes the context
            // of every event, so the binding must stay at its address.
            entries_->SetEvents(object_, &events, this);
        }
    }
    connected = object_ != nullptr;
    if (!object_) return kNoObject;
    return entries_->SetProviderState(object_, state);
}

int32_t TPSCMProvider::SetConfigurationProperty(int32_t property, const std::string& value)
{
    if (!object_) return kNoObject;
    return entries_->SetConfigurationProperty(object_, property, value.c_str());
}

void TPSCMProvider::Dispatch()
{
    if (object_) entries_->Dispatch(object_);
}

void TPSCMProvider::SetContactStatusEvent(void* context, const char* contactRef, double eventTDS,
                                          const char* statusRef, const char* statusInformation, double expiryTDS,
                                          const char* defaultContactNo, int32_t* returnCode)
{
    // Stays -100 when no handler is attached, so the library gets an error and not a false
    // success.
    int32_t rc = -100;
    try {
        auto* self = static_cast<TPSCMProvider*>(context);
        TSetContactStatusEvent event;
        event.ContactRef = Text(contactRef);
        event.EventTDS = eventTDS;
        event.StatusRef = Text(statusRef);
        event.StatusInformation = Text(statusInformation);
        event.ExpiryTDS = expiryTDS;
        event.DefaultContactNo = Text(defaultContactNo);
        if (self->OnSetContactStatus) rc = self->OnSetContactStatus(event);
    } catch (...) {
        rc = -100;
    }
    if (returnCode) *returnCode = rc;
}

void TPSCMProvider::GetContactStatusEvent(void* context, const char* contactRef, PSCMContactResult* result)
{
    if (!result) return;
    try {
        auto* self = static_cast<TPSCMProvider*>(context);
        // The library reads the answer's texts after this returns: they are
        // kept until the next event.
        TPresenceContactStatus& answer = self->answer_;
        // Cleared first, so that no text of the contact asked for before can reach this answer.
        answer = TPresenceContactStatus{};
        answer.ContactRef = Text(contactRef);
        // The library's own times go in as starting values, so a handler that leaves them alone
        // hands them back unchanged.
        answer.EventTDS = result->EventTDS;
        answer.ExpiryTDS = result->ExpiryTDS;
        const int32_t rc = self->OnGetContactStatus ? self->OnGetContactStatus(answer) : result->ReturnCode;
        // These point into answer_, and the next event overwrites it. They are set for error codes
        // too, then as empty texts where the handler filled nothing in.
        result->ContactDN = answer.ContactDN.c_str();
        result->ContactDomainUser = answer.ContactDomainUser.c_str();
        result->ContactFirstName = answer.ContactFirstName.c_str();
        result->ContactLastName = answer.ContactLastName.c_str();
        result->ContactLocationRef = answer.ContactLocationRef.c_str();
        result->EventTDS = answer.EventTDS;
        result->StatusRef = answer.StatusRef.c_str();
        result->StatusInformation = answer.StatusInformation.c_str();
        result->ExpiryTDS = answer.ExpiryTDS;
        result->DefaultContactNo = answer.DefaultContactNo.c_str();
        result->ReturnCode = rc;
    } catch (...) {
        // Only the code is written here; the result's texts and times stay as the library passed
        // them.
        result->ReturnCode = -100;
    }
}

void TPSCMProvider::LogEvent(void* context, int32_t logLevel, const char* logString)
{
    try {
        auto* self = static_cast<TPSCMProvider*>(context);
        if (self->OnLogEvent) self->OnLogEvent(logLevel, Text(logString));
    } catch (...) {
        // A log line that cannot be written is lost; the library goes on.
    }
}

}  // namespace server

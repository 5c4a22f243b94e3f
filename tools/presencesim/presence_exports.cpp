// The ten exports of the simulated presence status manager (pscm.h), each
// handing on to TPresenceSim.
#include "common/platform/presence/pscm.h"
#include "tools/presencesim/TPresenceSim.h"

// extern "C" keeps the names unmangled, so a caller can look them up as plain C symbols; default
// visibility exports them even from a library built with hidden symbols.
#define PSCM_EXPORT extern "C" __attribute__((visibility("default")))

using presencesim::TPresenceSim;

namespace {

// Turns a null pointer into an empty string, because constructing std::string from null is
// undefined. TPresenceSim therefore cannot tell a null argument from an empty one.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

PSCM_EXPORT PSCMObject* PSCMCreate(void) { return TPresenceSim::Instance().Create(); }

// The object pointer goes on unchecked, here and in the other exports; whatever is to be decided
// about it is decided in TPresenceSim.
PSCM_EXPORT void PSCMFree(PSCMObject* object) { TPresenceSim::Instance().Free(object); }

PSCM_EXPORT void PSCMSetEvents(PSCMObject* object, const PSCMEvents* events, void* context)
{
    TPresenceSim::Instance().SetEvents(object, events, context);
}

PSCM_EXPORT void PSCMDispatch(PSCMObject* object) { TPresenceSim::Instance().Dispatch(object); }

// The reference is not a member of TReason and travels beside it. The fields are set by name
// because the parameter order differs from the struct's: the display name comes fifth among the
// values here but second in TReason.
PSCM_EXPORT int32_t PSCMUpdateStatusReason(PSCMObject* object, const char* presenceStatusRef,
                                           const char* presenceStatusType, int32_t displaySeq,
                                           int32_t presencePriority, const char* displayName, const char* dnd,
                                           const char* allowFFT, const char* expiryDate, const char* expiryTime,
                                           const char* defaultContactNo)
{
    TPresenceSim::TReason r;
    r.Type = Text(presenceStatusType);
    r.DisplaySeq = displaySeq;
    r.Priority = presencePriority;
    r.Name = Text(displayName);
    r.DND = Text(dnd);
    r.AllowFFT = Text(allowFFT);
    r.ExpiryDate = Text(expiryDate);
    r.ExpiryTime = Text(expiryTime);
    r.DefaultContactNo = Text(defaultContactNo);
    return TPresenceSim::Instance().UpdateStatusReason(object, Text(presenceStatusRef), std::move(r));
}

PSCM_EXPORT int32_t PSCMRemoveStatusReason(PSCMObject* object, const char* presenceStatusRef)
{
    return TPresenceSim::Instance().RemoveStatusReason(object, Text(presenceStatusRef));
}

// Copies the C strings into a TContact before the call, so nothing in it points into the caller's
// memory. The two TDS values pass through as doubles, without conversion or a range check.
PSCM_EXPORT int32_t PSCMUpdateContactStatus(PSCMObject* object, const char* contactRef, const char* contactDN,
                                            const char* contactDomainUser, const char* contactFirstName,
                                            const char* contactLastName, const char* contactLocationRef,
                                            double eventTDS, const char* statusRef, const char* statusInformation,
                                            double expiryTDS, const char* defaultContactNo)
{
    TPresenceSim::TContact c;
    c.DN = Text(contactDN);
    c.DomainUser = Text(contactDomainUser);
    c.FirstName = Text(contactFirstName);
    c.LastName = Text(contactLastName);
    c.LocationRef = Text(contactLocationRef);
    c.EventTDS = eventTDS;
    c.StatusRef = Text(statusRef);
    c.StatusInformation = Text(statusInformation);
    c.ExpiryTDS = expiryTDS;
    c.DefaultContactNo = Text(defaultContactNo);
    return TPresenceSim::Instance().UpdateContactStatus(object, Text(contactRef), std::move(c));
}

PSCM_EXPORT int32_t PSCMRemoveContactStatus(PSCMObject* object, const char* contactRef)
{
    return TPresenceSim::Instance().RemoveContactStatus(object, Text(contactRef));
}

PSCM_EXPORT int32_t PSCMSetProviderState(PSCMObject* object, int32_t state)
{
    return TPresenceSim::Instance().SetProviderState(object, state);
}

// A null value arrives as an empty string, so it sets the property to empty text rather than being
// refused here.
PSCM_EXPORT int32_t PSCMSetConfigurationProperty(PSCMObject* object, int32_t property, const char* value)
{
    return TPresenceSim::Instance().SetConfigurationProperty(object, property, Text(value));
}

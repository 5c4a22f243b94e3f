// The presence statuses the server offers (configured per site, each with
// its rules for the fields of a contact's status) and a contact's presence
// status, as the logon download and the server's changes give them. A
// contact's status belongs to its repository; a presence status lists the
// contact statuses that use it (not owned), and each forgets the other when
// it goes. Main thread only.
#pragma once

#include "common/platform/TDateTime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace console {

class TContactRepository;
class TPresenceAlternateDisplayObject;
struct TOPRContactStatus;

// The presence pictures among the console's shared pictures (their numbers
// in the picture legend).
enum class TPresencePicture : int {
    None = 0,
    StatusSet = 19,
    DoNotDisturb = 21,
    AlternateNumbers = 22,
    AlternateNumbersDoNotDisturb = 23,
};

// One configured presence status. Each field rule is one letter: "N" the
// field is not used, "R" it is required, anything else optional; DND "Y"
// means do-not-disturb. Letters count in either case. Notes is the rule of
// the free-form text (the record's Allow_FFT).
struct TOPRPresenceStatus {
    ~TOPRPresenceStatus();

    std::string Ref;
    std::string DisplayName;
    std::string DND;
    std::string Notes;
    std::string ExpiryDate;
    std::string ExpiryTime;
    std::string DefaultContactNo;
    std::string Type;
    int32_t DisplaySeq = 0;
    int32_t Priority = 0;
    // The contact statuses of this presence status (not owned).
    mutable std::vector<TOPRContactStatus*> Members;
};

// A contact's presence status. An expiry whose date part is 0 has no expiry
// date; one whose time part is 0 has no expiry time.
struct TOPRContactStatus {
    ~TOPRContactStatus();

    std::string Ref;
    const TOPRPresenceStatus* Status = nullptr;
    common::TDateTime Created;
    std::string Information;
    bool DND = false;
    common::TDateTime Expiry;
    std::string DefaultContactNo;
    // The name of the contact owning the alternate number, when one does.
    std::string AlternateOwnerName;
    TContactRepository* Repository = nullptr;
    std::string PresenceStatusType;

    std::string GetStatusText() const { return Status ? Status->DisplayName : std::string(); }
    std::string GetAlternateText() const;
    // The status's own picture: do-not-disturb and an alternate number
    // each mark it.
    TPresencePicture GetStatusBitmap() const;
    // Sets Status and joins that presence status's members (leaving the
    // one it joined before).
    void SetPresenceStatus(const TOPRPresenceStatus* status);

    // The alternate number as a line (owned; none without a number): it
    // stands for the directory contact whose number it is, which then lists
    // this status's contact among those naming it, else for this status's
    // own contact. The number trimmed; the same number keeps the line, an
    // empty one frees it. Needs Repository.
    void AssignAlternate(const std::string& number);
    std::unique_ptr<TPresenceAlternateDisplayObject> AlternateLine;

private:
    friend struct TOPRPresenceStatus;
    void FreeAlternateLine();
    const TOPRPresenceStatus* listedIn_ = nullptr;
};

}  // namespace console

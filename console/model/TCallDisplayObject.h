// The lines of the call lists on screen. TBaseCallDisplayObject refers to its
// call (not owned) and holds the page-reply pictures; TCallDisplayObject is a
// queued or current call's line, THeldCallDisplayObject a held, parked or
// camped-on call's line. A line and its call point at each other; freeing
// either clears the other's reference. Pictures are identifiers of the main
// window's picture set (NoPicture for none). Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace console {

class TCallObject;
class TInternalDevice;

using TPictureId = int32_t;
inline constexpr TPictureId NoPicture = -1;
// Text colour for "no colour".
inline constexpr int32_t NoColour = -1;

class TBaseCallDisplayObject {
public:
    virtual ~TBaseCallDisplayObject();
    // Binds the line and the call to each other (none unbinds).
    void SetCall(TCallObject* call);

    TCallObject* Call = nullptr;
    TPictureId PageAvailablePicture = NoPicture;
    TPictureId PagePendingPicture = NoPicture;
    TPictureId PageUnavailablePicture = NoPicture;
};

class TCallDisplayObject : public TBaseCallDisplayObject {
public:
    TCallDisplayObject(TPictureId notesPicture, TPictureId voicePicture)
        : notesPicture_(notesPicture), voicePicture_(voicePicture)
    {
    }

    TPictureId GetNotesBitmap() const;
    TPictureId GetVoiceBitmap() const { return Voice ? voicePicture_ : NoPicture; }
    // -1 without a call; teal for a conference controller, blue for an
    // internal call, red for a queued or inbound call, else green (0xBBGGRR).
    int32_t GetTextColour() const;

    std::string NotesText;
    bool Voice = false;
    int32_t CallID = -1;
    // The call's time in its queue when the line was made, then as the time
    // thread counts it.
    int32_t Minutes = 0;
    int32_t Seconds = 0;
    std::string NumberText;
    std::string DialledText;
    std::string ContactID;
    std::string ContactName;
    std::string Company;
    std::string RouteTag;
    std::string StatusText;
    std::string PartyText;
    std::string StateText;
    // The server confirmed that the call is being recorded.
    bool Recording = false;

private:
    TPictureId notesPicture_;
    TPictureId voicePicture_;
};

class THeldCallDisplayObject : public TBaseCallDisplayObject {
public:
    THeldCallDisplayObject(TPictureId notesPicture, TPictureId otherOperatorPicture)
        : notesPicture_(notesPicture), otherOperatorPicture_(otherOperatorPicture)
    {
    }

    // "First Last", else the last name, else the company (all trimmed).
    std::string GetCallerText() const;
    // Minutes ":" seconds, the seconds with a leading "0" below 10.
    std::string GetHeldTimeText() const;
    TPictureId GetNotesBitmap() const;
    // None without a call or for the operator's own call; else the
    // other-operator picture.
    TPictureId GetOwnerBitmap(const std::string& ownClientReference) const;

    std::string FirstName;
    std::string LastName;
    std::string Company;
    int32_t HeldMinutes = 0;
    int32_t HeldSeconds = 0;
    // The number the held call is for, such as "4001" or "4001 - Reception".
    std::string TargetNumber;
    // Auto answer takes the recalled line with the smallest priority below 100.
    int32_t RecallPriority = 0;
    int32_t CallID = -1;
    std::string CLI;
    std::string CallForName;
    std::string Notes;
    std::string RouteTag;
    std::string StatusText;
    // The internal device of TargetNumber, or none (not owned).
    TInternalDevice* TargetDevice = nullptr;

private:
    TPictureId notesPicture_;
    TPictureId otherOperatorPicture_;
};

}  // namespace console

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

private:
    TPictureId notesPicture_;
    TPictureId otherOperatorPicture_;
};

}  // namespace console

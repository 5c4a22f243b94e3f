// TDialKeys: the one place where the console turns a number into a call.
// ProcessDialKey collects typed digits in the dialling box, makes a new call,
// sends DTMF digits on a connected outgoing call, and transfers the selected
// connected call by consultation or blind transfer (a second Enter within
// the consult-transfer wait), with automatic camp-on and the detour of the
// call through the operator's service queue.
//
// Requests go to the server. Call control through the CTI driver is not part
// of this console yet: with "Server Based Call Control" off, a request that
// would go to the driver is logged and not sent.
//
// The wait for a move through the service queue pumps the main loop, so the
// call may be freed meanwhile: the wait ends when the move and blind-transfer
// slots clear, the link drops or "Server Requests Time Out MS" passes, and
// the call is then found again by its id.
// Main thread only.
#pragma once

#include "console/events/CallControl.h"
#include "console/link/TICDAgent.h"
#include "console/model/TConsoleContext.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

class TCallListBox;
class TCallObject;
class TCallLists;
class TContactRepository;
class TCustomDisplayObject;
class TIPCallEvents;
class TICDQueue;
class TParkDevice;

// Shift state bits of the key routines.
enum TShiftBits : uint32_t {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssMiddle = 32,
    ssDouble = 64,
};

inline constexpr int kKeyEnter = 13;

// True when the number is not blank and it has no more digits, "#" and "*"
// than the server's internal device digit count (blanks, dashes and other
// characters are not counted).
bool GP_IsInternalNumber(TConsoleContext& ctx, std::string_view number);

// What the dial processing needs of the main window and of the directory.
class IDialScreen {
public:
    virtual ~IDialScreen() = default;
    virtual std::string DialingBoxText() const = 0;
    virtual void SetDialingBoxText(const std::string& text) = 0;
    // The action states for the directory entry (none: the window's
    // selected entry).
    virtual void SetupToolButtonState(TCustomDisplayObject* selected) = 0;
    // The contact the presence number index gives for the digits, or none.
    virtual TContactRepository* ContactOfNumber(const std::string& digits) = 0;
    virtual void AssignContactRefToCallObject(TCallObject* call, TContactRepository* contact,
                                              const std::string& number) = 0;
    // Shows the presence warning for the call and contact; true when it is
    // shown (the warning then carries on with the operation).
    virtual bool DisplayPresenceWarning(TCallObject* call, TContactRepository* contact) = 0;
};

class TDialKeys {
public:
    // `lists`: the call lines on screen (the current-call list, the park
    // devices and the last dialled number the call events read).
    TDialKeys(TConsoleContext& ctx, TICDAgent& agent, TIPCallEvents& events, TCallControl& commands,
              TCallLists& lists, IDialScreen& screen, TCallControl::TPump pump);

    // Key: the character typed, kKeyEnter, or 0 with a number from a caller.
    void ProcessDialKey(TCustomDisplayObject* selected, int key, uint32_t shift, bool reEstablish, bool campon,
                        bool consultation, const std::string& number);
    // The call of the first current line that controls a conference, else
    // the selected line's call, else none.
    TCallObject* GetConfController();

    // The server's answer to a request of the dial processing (blind and
    // consultation transfer, make call, generate digit): the slot is freed
    // and a failure shown as the console shows it. False for any other id
    // (a failed move also ends the blind transfer it was for, and gives
    // false: the call commands handle the rest).
    bool ProcessConfirmation(uint32_t invoke);
    bool ProcessFailure(uint32_t invoke, int32_t reasonCode);

    // The internal device the last internal number dialled reached (by
    // number: the device may go), and the id of a call to it that failed on
    // do-not-disturb (-1 none).
    std::string G_DialledDevice;
    int32_t DialledDeviceCallID = -1;

private:
    struct TTarget {
        bool DeviceBusy = false;
        bool DeviceMonitored = false;
        TICDQueue* QueueLocation = nullptr;
        TParkDevice* Park = nullptr;
        std::string CallForName;
        std::string CallForEMail;
        std::string Suffix;
    };

    void Log(const std::string& fields);
    bool ServerMode() const;
    std::string Device() const;
    bool StatusCaption(const std::string& text) const;
    void StopDialTimer();
    std::string Request(const std::string& name, int32_t result, int32_t invoke) const;
    // Resolves the number; false when the presence warning took over.
    bool Resolve(TCustomDisplayObject* selected, TCallObject* call, TTarget& target, const std::string& box,
                 const std::string& numberText);
    void Transfer(TCallObject* call, const TTarget& target, bool reEstablish, bool campon, bool consultation,
                  const std::string& box, const std::string& numberText, const std::string& dialled);
    void BlindTransferNow(TCallObject* call, const std::string& dialled);
    void MakeNewCall(const TTarget& target, const std::string& dialled);
    // Pumps until the move and blind-transfer slots clear, the link drops or
    // the time-out passes.
    void WaitForMove();
    void Attach(int32_t ipcid, const std::string& label, const std::string& data);

    TConsoleContext& ctx_;
    TICDAgent& agent_;
    TIPCallEvents& events_;
    TCallControl& commands_;
    TCallLists& lists_;
    IDialScreen& screen_;
    TCallControl::TPump pump_;
};

}  // namespace console

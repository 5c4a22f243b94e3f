// The lines of the call lists on screen: what a queued, current or held
// call's line says, where it goes (by the call's sort key), and what a line
// coming or going sets off (selection, auto answer, auto minimise, the
// ring/beep switch, the directory and park views). The queued and current
// lists change under the current-call list lock, the held list under the
// held-call list lock. A line is made and freed here; the list box only
// holds it. Main thread only.
#pragma once

#include "console/model/TCallListBox.h"
#include "console/model/TConsoleContext.h"
#include "console/model/TParkDevices.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace console {

// CallData of a hold time-out (a recall is EC_RECALL, 27).
inline constexpr int32_t HOLD_TIMEOUT_DATA = 999888777;

// What the line routines need of the main window and their neighbours.
class TDeviceLists;

class ICallListScreen {
public:
    virtual ~ICallListScreen() = default;
    // The queue selection of the queues list box.
    virtual bool AllQueuesSelected() const = 0;
    virtual std::string SelectedQueueRef() const = 0;
    virtual bool UnavailableFormShowing() const = 0;
    virtual void Beep() = 0;
    virtual void MinimizeApp() = 0;
    virtual void StopSound() = 0;
    // The phone-in-service picture on, the out-of-service picture off.
    virtual void ShowPhoneInService() = 0;
    // The held list's click handler.
    virtual void HeldListClick() = 0;
    // The directory filter, park view, search and action states.
    virtual void ProcessCallFilterDisplay(TCallObject* call) = 0;
    virtual void ProcessCallParkDisplay(TCallObject* call) = 0;
    virtual void ResetDirGroupDisplay(TCallObject* call) = 0;
    virtual void ResetCallParkDisplay(TCallObject* call) = 0;
    virtual void ResetSearch() = 0;
    virtual void SetupToolButtonState() = 0;
    // The name of the summary contact of a number, empty when none.
    virtual std::string SummaryContactName(const std::string& number) = 0;
    // The name of a page group, empty when there is none of that reference.
    virtual std::string PageGroupName(const std::string& groupRef) = 0;
    // The dialled device is in do-not-disturb and remembers this call.
    virtual bool DialledDeviceDoNotDisturb(int32_t callKey) = 0;
    // The park devices on screen: the parked call's text for editing, the
    // "All" park view, and the park device list box refilled with the
    // current park view.
    virtual void SetLastCallParkedForEdit(const std::string& text) = 0;
    virtual void ShowAllParkDevices() = 0;
    virtual void RefillParkDeviceList() = 0;
};

class TCallLists {
public:
    TCallLists(TConsoleContext& ctx, ICallListScreen& screen, TCallListBox& callList, TCallListBox& currentCallList,
               TCallListBox& holdQueueList);

    enum TMode : int { modeAdd = 0, modeRemove = 1, modeUpdate = 2 };

    int GP_UpdateCallDisplay(TCallObject* call, int mode, TCallListBox& list);
    void GP_UpdateHeldCallDisplay(TCallObject* call, int mode);
    int GP_CLAddNewCall(TCallListBox& list, TCallDisplayObject* line);
    // Where a line of this call goes by the calls' sort keys, or -1 (append).
    int InsertPosition(const TCallObject& call, const TCallListBox& list) const;
    // With `call`: the call's own line when it is in the list.
    bool GP_CLDeleteCall(TCallListBox& list, int32_t callId, const TCallObject* call = nullptr);
    // The index of the call's own line in the list, else of the first line
    // with the call's server id (-1 none). Calls only the driver knows all
    // have the id -1, so their own line is the one that counts.
    static int CLIndexOfCall(const TCallListBox& list, const TCallObject* call);
    static int CLIndexOfCallID(const TCallListBox& list, int32_t callId);
    static int HLIndexOfCallID(const TCallListBox& list, int32_t callId);
    void GP_CLClearList(TCallListBox& list);
    void GP_HLClearList(TCallListBox& list);
    int GP_HLAddCall(TCallListBox& list, THeldCallDisplayObject* line);
    void GP_HLDeleteCall(TCallListBox& list, int32_t callId);
    void GP_RemoveCallFromScreen(int32_t callId);
    // The trimmed number is one of the call park devices.
    bool GP_IsParkDevice(const std::string& number) const;
    // Puts the call on the park device of the port (state 1 free, 2 parked
    // by this operator, 3 by another), making the device when the port has
    // none yet.
    void GP_AddorUpdateParkDevice(int32_t state, const std::string* parkedBy, TCallObject* call,
                                  const std::string& callPort);

    // A call about to be freed leaves the park device it is on.
    void ForgetParkedCall(const TCallObject* call);
    // A new park device for the number, owned here, listed under the number
    // and linked both ways with the given internal device (which is never
    // made here: the download parks only on devices the console knows).
    // Removing one unlinks and frees it; the clear-down frees them all.
    TParkDevice* AddParkDevice(const std::string& number, TInternalDevice* device);
    void RemoveParkDevice(TParkDevice* park);
    // Frees every call park device, the last first (the session's end).
    void ClearParkDevices();

    // The call park devices by device number, and the devices made here.
    TCallParkDeviceList CallParkDevices;
    // The downloaded resource groups, where a park device a call event
    // makes is filed by its internal device's group (none: not filed).
    TDeviceLists* Devices = nullptr;

    ICallListScreen& Screen() { return screen_; }

    // The number last dialled by the operator (cleared when the last
    // current call goes).
    std::string G_LastDialledNumber;

    TCallListBox& CallList;
    TCallListBox& CurrentCallList;
    TCallListBox& HoldQueueList;

    // Pictures the new lines take.
    TPictureId NotesPicture = NoPicture;
    TPictureId VoicePicture = NoPicture;
    TPictureId OtherOperatorPicture = NoPicture;

private:
    void Log(const std::string& tag, const std::string& text);
    bool Recalled(const TCallObject& call) const;
    // The name of an internal device's number, looked up once and kept.
    std::string DeviceName(const std::string& number);
    std::string QueuedRecallText(TCallObject& call);
    std::string HeldRecallText(TCallObject& call);
    void LineTexts(TCallObject& call, TCallDisplayObject& line, bool queued, bool& hidden);
    void AfterRemove(TCallListBox& list, TCallObject* call, bool moveRequested);
    void AutoMinimize(bool moveRequested);
    void ShowFilterOrReset(TCallListBox& list, TCallObject* call);
    bool AutoAnswerTimerOn() const;
    void StartAutoAnswer();
    std::string UrgentText() const { return ctx_.Texts.strURGENT_TEXT; }

    TConsoleContext& ctx_;
    ICallListScreen& screen_;
    std::map<std::string, std::string> deviceNames_;
    std::vector<std::unique_ptr<TParkDevice>> parkDevices_;
};

}  // namespace console

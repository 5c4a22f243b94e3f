/*
 * Turns dialling keys and numbers into new calls, transfers and tones, and handles the answers to
 * those requests. ProcessDialKey picks the call concerned, collects typed digits or resolves the
 * number into a target, then hands over to Transfer or MakeNewCall. Commands go through the agent
 * in server mode and otherwise through the telephony interface. Agent requests leave their invoke
 * id in the shared context, where ProcessConfirmation and ProcessFailure match it and set it back
 * to 0. Flags for a key in progress, a transfer waiting for its second Enter and a pending blind
 * transfer keep these steps from overlapping.
 */
#include "console/events/DialKeys.h"

#include "console/events/CTCallEvents.h"
#include "console/events/CallLists.h"
#include "console/events/CodeConverters.h"
#include "console/events/CodeNames.h"
#include "console/events/GeneralProcedures.h"
#include "console/events/IPCallEvents.h"
#include "console/model/TAppTimer.h"
#include "console/model/TCallDisplayObject.h"
#include "console/model/TCallObject.h"
#include "console/model/TDirectoryModel.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TParkDevices.h"
#include "console/model/TQueuesList.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"
#include "console/model/base/TConsoleLog.h"

#include <chrono>
#include <utility>

namespace console {

namespace {

constexpr int32_t kStatusConnected = 2;    // ICDAC_STATUS_CONNECTED
constexpr int32_t kCategoryOutbound = 4;   // ICDAC_CATEGORY_OUTBOUND
constexpr int32_t kDigitModeDTMF = 2;
constexpr int32_t kParkStateFree = 1;
constexpr int32_t kParkStateMine = 2;

// Text of blanks only gives an empty string. For " 201 " the first kept position is 1 and the last
// is 3, so three characters are copied.
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool DialChar(char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

// Keeps 0 to 9, # and * and drops the rest, so "+44 (0)20" becomes "44020".
std::string Digits(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (DialChar(c)) out += c;
    return out;
}

std::string YesNo(bool value) { return value ? "Yes" : "No"; }

// Resets a flag when the scope ends, on every path.
class TFlagReset {
public:
    explicit TFlagReset(std::atomic<bool>& flag) : flag_(flag) {}
    ~TFlagReset() { flag_ = false; }
    // A copy would clear the flag when it ended, while the first object's scope was still running.
    TFlagReset(const TFlagReset&) = delete;
    TFlagReset& operator=(const TFlagReset&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

// Decides by length alone: a number is internal when its dialable characters do not exceed the
// session's digit count. With a count of 4, "20 01" is internal and "01234" is external. Blank
// text is never internal, and neither is a failed check. Without a session the limit is 0, so a
// number with at least one digit is external.
bool GP_IsInternalNumber(TConsoleContext& ctx, std::string_view number)
{
    try {
        if (Trimmed(std::string(number)).empty()) return false;
        const int32_t digits = ctx.Session ? ctx.Session->InternalDeviceDigits() : 0;
        // The size is made signed before the comparison; compared as unsigned, a negative digit
        // count would become a huge limit.
        return static_cast<int64_t>(Digits(number).size()) <= digits;
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("GP_IsInternalNumber") + "," + Quoted(e.what()));
        return false;
    }
}

TDialKeys::TDialKeys(TConsoleContext& ctx, TICDAgent& agent, TIPCallEvents& events, TCallControl& commands,
                     TCallLists& lists, IDialScreen& screen, TCallControl::TPump pump)
    : ctx_(ctx), agent_(agent), events_(events), commands_(commands), lists_(lists), screen_(screen),
      pump_(std::move(pump))
{
    // Tests the member, because the parameter has already been moved from. An empty function would
    // otherwise show up only in WaitForMove, after a move had been requested.
    if (!pump_) throw std::invalid_argument("TDialKeys needs a way to run the main loop");
}

void TDialKeys::Log(const std::string& fields)
{
    GP_WriteLog(ctx_, Quoted("ProcessDialKey") + "," + fields);
}

// Without operator settings the console works in server mode, so the commands go through the
// agent.
bool TDialKeys::ServerMode() const
{
    return !ctx_.G_Operator_Registry || ctx_.G_Operator_Registry->ServerBasedCallControl;
}

// Empty when there are no operator settings; the commands are then sent with an empty device.
std::string TDialKeys::Device() const
{
    return ctx_.G_Operator_Registry ? Trimmed(ctx_.G_Operator_Registry->UserExt) : std::string();
}

// Tells a status shown in the dialling box from a number. ProcessDialKey uses it to leave such a
// status standing when it clears the box.
bool TDialKeys::StatusCaption(const std::string& text) const
{
    const TStringConstants& t = ctx_.Texts;
    return text == t.strBUSY_CAPTION || text == t.strFAIL_CAPTION || text == t.strINVALID_CAPTION;
}

void TDialKeys::StopDialTimer()
{
    if (ctx_.G_AppTimer) ctx_.G_AppTimer->DialTimerOn(false);
}

std::string TDialKeys::Request(const std::string& name, int32_t result, int32_t invoke) const
{
    return Quoted(name + " - " + GP_GetICDReturnCode(result)) + "," + Quoted("Invoke: " + std::to_string(invoke));
}

namespace {

// Gives one log field for a missing call and the full set otherwise. A call without a linked call
// shows -1 for both link ids.
std::string CallFields(const std::string& name, const TCallObject* call)
{
    if (!call) return Quoted(name + " = nil");
    const TCallObject* link = call->LinkCall;
    return Quoted(name) + "," + Quoted("CTCID:" + std::to_string(call->CTCID)) + "," +
           Quoted("IPCID:" + std::to_string(call->IPCID)) + "," +
           Quoted("CTLinkCID:" + std::to_string(link ? link->CTCID : -1)) + "," +
           Quoted("IPLinkCID:" + std::to_string(link ? link->IPCID : -1)) + "," +
           Quoted("CallStatus:" + GP_GetCallStatus(call->CallStatus)) + "," +
           Quoted("CallCategory:" + GP_GetCallCategory(call->CallCategory)) + "," +
           Quoted("OverridePresence:" + YesNo(call->OverridePresence));
}

}  // namespace

// The first line whose call is the conference controller wins, whichever line is selected. Without
// one, the selected line's call is used, and the result is null when nothing valid is selected.
TCallObject* TDialKeys::GetConfController()
{
    TCallListBox& list = lists_.CurrentCallList;
    for (int i = 0; i < list.Count(); ++i) {
        TBaseCallDisplayObject* line = list.Line(i);
        if (line && line->Call && line->Call->ConferenceController) return line->Call;
    }
    const int selected = list.Selected();
    if (selected < 0 || selected >= list.Count()) return nullptr;
    TBaseCallDisplayObject* line = list.Line(selected);
    return line ? line->Call : nullptr;
}

// Handles a single typed key as well as a complete number. An empty number with a key adds to the
// dialling box; a given number replaces the box text and is dialled or transferred to. The early
// returns rely on the guard object to clear the processing flag, and exceptions end here in the
// log.
void TDialKeys::ProcessDialKey(TCustomDisplayObject* selected, int key, uint32_t shift, bool reEstablish,
                               bool campon, bool consultation, const std::string& number)
{
    // WaitForMove runs the main loop from inside this method, so another key event can arrive
    // before the first is finished. It is turned away here, before it can change the box or act on
    // the same call.
    if (ctx_.G_ProcessingDialKey) {
        Log(Quoted("Already Processing - exiting"));
        return;
    }
    // The flag outlasts the call that set it: after an accepted blind transfer it stays set when
    // this method returns, so a further key cannot start a second transfer meanwhile.
    if (events_.G_BlindXFerPending) {
        Log(Quoted("Already performing blind transfer - exiting"));
        return;
    }
    ctx_.G_ProcessingDialKey = true;
    TFlagReset reset(ctx_.G_ProcessingDialKey);
    try {
        // Enter is logged by name and key 0 as nothing, since neither is a printable character.
        const std::string keyText = key == kKeyEnter ? "KEY_MULTI_FUNCTION" : key == 0 ? "" : std::string(1, char(key));
        Log(Quoted("Key:" + keyText) + "," + Quoted("InNo:" + number) + "," +
            Quoted("DialingText:" + screen_.DialingBoxText()) + "," + Quoted("Consultation:" + YesNo(consultation)) +
            "," + Quoted("Campon:" + YesNo(campon)) + "," + Quoted("ReEstablish:" + YesNo(reEstablish)) + "," +
            Quoted("G_ProcessingDialKey:Yes") + "," + Quoted("G_WaitForBlindXFer:" + YesNo(ctx_.G_WaitForBlindXFer)) +
            "," + CallFields("G_TransferObj", events_.G_TransferObj));

        // Enter with no number has nothing to dial. A number of blanks gets past this test, but
        // counts as not given and ends at the key check further down.
        if (number.empty() && key == kKeyEnter) return;
        const bool numberGiven = !Trimmed(number).empty();
        if (numberGiven) screen_.SetDialingBoxText(number);

        // The call: the selected current line's, or the conference
        // controller's when there are several lines.
        TCallObject* call = nullptr;
        TCallListBox& list = lists_.CurrentCallList;
        const int line = list.Selected();
        if (line >= 0 && line < list.Count()) {
            // With one line the selected call is used as it is. With two or more, the conference
            // controller takes precedence over the selection. If no line is selected, call stays
            // null and the number leads to a new call.
            if (list.Count() < 2) {
                TBaseCallDisplayObject* shown = list.Line(line);
                call = shown ? shown->Call : nullptr;
            } else {
                Log(Quoted("Find conference controller"));
                call = GetConfController();
            }
            if (!call) {
                Log(Quoted("CallMatchingObj = nil"));
                return;
            }
            Log(CallFields("CallMatchingObj", call));
        }

        if (call) {
            // Only a connected call can be transferred or take tones; for any other status the key
            // is ignored rather than dialled as a new call.
            if (call->CallStatus != kStatusConnected) return;
            if (TCallObject* transfer = events_.G_TransferObj) {
                // The call that is already the transfer object is left alone. The comparison uses
                // the id that belongs to the active mode, the same one its commands are sent with.
                if (ServerMode() ? transfer->IPCID == call->IPCID : transfer->CTCID == call->CTCID) return;
            }
            // Ctrl with 0 to 9, # or * on a connected outbound call sends a tone into that call
            // instead of adding to the dialling box. The range check comes before the cast, so
            // that a larger key code cannot be cut down to a digit.
            if (call->CallCategory == kCategoryOutbound && (shift & ssCtrl) && key > 0 && key < 128 &&
                DialChar(static_cast<char>(key))) {
                const std::string digit(1, static_cast<char>(key));
                const std::string device = Device();
                if (ServerMode()) {
                    Log(Quoted("G_OperatorOBJ.GenerateDigit(" + device + "," + std::to_string(call->IPCID) + "," +
                               digit + ",DM_DTMF)"));
                    int32_t invoke = 0;
                    const int32_t result = agent_.GenerateDigit(device, call->IPCID, digit, kDigitModeDTMF, invoke);
                    // An id of 0 means that no request is pending. A refused request therefore
                    // stores 0, and no later answer can be matched to it.
                    ctx_.G_InvokeIDs.GenerateDigit = result == 0 ? static_cast<uint32_t>(invoke) : 0;
                    Log(Request("G_OperatorOBJ.GenerateDigit", result, invoke));
                } else {
                    const int32_t ct = call->CTCID;
                    GP_CTRequest(
                        ctx_, [this](const std::string& fields) { Log(fields); },
                        "TMediaGenerateDigit(" + std::to_string(ct) + "," + device + "," + digit + ",DM_DTMF)",
                        [&](common::ITTSAPI& d) { return d.LineGenerateDigit(ct, device, digit[0], TTAPI_DIGITS_DTMF); });
                }
                return;
            }
        }

        if (!numberGiven) {
            // A typed digit.
            if (key <= 0 || key >= 128 || key == kKeyEnter) return;
            screen_.SetDialingBoxText(screen_.DialingBoxText() + static_cast<char>(key));
            screen_.SetupToolButtonState(selected);
            // Stopping the timer before starting it again makes the wait count from the latest
            // key, so automatic dialling does not begin between two digits.
            StopDialTimer();
            if (ctx_.G_Operator_Registry && ctx_.G_Operator_Registry->AutoDial) {
                if (ctx_.G_AppTimer) ctx_.G_AppTimer->DialTimerOn(true);
                Log(Quoted("G_AppTimer.DialTimerOn:Yes"));
            } else {
                Log(Quoted("Not set. G_AppTimer.DialTimerOn:No"));
            }
            return;
        }

        // Only a transfer without an explicit consultation waits here. When the flag is already
        // set, as on a second Enter, control passes on and Transfer takes the blind path.
        if (call && !consultation && !ctx_.G_WaitForBlindXFer) {
            // The first Enter of a transfer: a second one within the wait
            // makes it blind, the end of the wait a consultation.
            ctx_.G_WaitForBlindXFer = true;
            StopDialTimer();
            if (ctx_.G_AppTimer) {
                ctx_.G_AppTimer->SetBlindXFerDestination(number);
                ctx_.G_AppTimer->BlindXFerTimerOn(true);
            }
            Log(Quoted("G_AppTimer.BlindXFerTimerOn:Yes"));
            return;
        }

        const std::string box = screen_.DialingBoxText();
        // This form serves the lookups and the data attached to the call; the formatted one below
        // is the number sent out.
        const std::string numberText = ReturnNumericOnlyString(ctx_, box, false, "");
        TTarget target;
        if (!Resolve(selected, call, target, box, numberText)) return;
        // Stored only after Resolve has accepted the number, so a presence warning leaves the
        // previous number in place.
        lists_.G_LastDialledNumber = Digits(box);
        const std::string formatted = ReturnNumericOnlyString(ctx_, box, true, "");

        if (call) {
            Transfer(call, target, reEstablish, campon, consultation, box, numberText, formatted);
        } else {
            // The suffix is empty unless Resolve found an external number. With the suffix "#", a
            // formatted 0123456 is dialled as 0123456#.
            MakeNewCall(target, formatted + target.Suffix);
        }
        // A failure handled while the main loop ran may have put a busy or invalid caption in the
        // box. Clearing it would hide the only notice the operator gets of that failure.
        if (!StatusCaption(screen_.DialingBoxText())) screen_.SetDialingBoxText("");
        StopDialTimer();
        Log(Quoted("G_AppTimer.DialTimerOn:No"));
    } catch (const std::exception& e) {
        GP_LogException(ctx_, Quoted("ProcessDialKey") + "," + Quoted(e.what()));
    }
}

// Fills the target with what the number stands for, tried in the order park device, internal
// device, queue location. An internal number that matches none of them remains unmonitored. False
// means that the operator was warned and nothing may be dialled.
bool TDialKeys::Resolve(TCustomDisplayObject* selected, TCallObject* call, TTarget& target, const std::string& box,
                        const std::string& numberText)
{
    TContactRepository* contact = selected ? selected->Repository : nullptr;
    // The contact of the selected entry comes first; the number is looked up only when there is
    // none.
    if (!contact) contact = screen_.ContactOfNumber(Digits(box));
    screen_.AssignContactRefToCallObject(call, contact, numberText);
    if (screen_.DisplayPresenceWarning(call, contact)) {
        Log(Quoted("Presence Warning"));
        // Stopping the timer and clearing the flag ends the transfer wait, so the next Enter
        // counts as a first one again.
        if (ctx_.G_AppTimer) ctx_.G_AppTimer->BlindXFerTimerOn(false);
        ctx_.G_WaitForBlindXFer = false;
        return false;
    }
    if (contact) {
        target.CallForName = contact->GetDisplayName();
        target.CallForEMail = contact->EMail;
    }
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    if (GP_IsInternalNumber(ctx_, box)) {
        Log(Quoted("Internal"));
        const int parkIndex = lists_.CallParkDevices.IndexOf(numberText);
        TParkDevice* park = parkIndex >= 0 ? lists_.CallParkDevices.GetObject(parkIndex) : nullptr;
        // A free park device is not taken as a park target; its number goes on to the internal
        // device lookup. An occupied one drops the contact's name and e-mail, so they are not
        // taken for those of the parked call.
        if (park && park->State != kParkStateFree) {
            target.Park = park;
            target.DeviceMonitored = true;
            target.CallForName.clear();
            target.CallForEMail.clear();
        } else if (TInternalDevice* device = ctx_.InternalDevices ? ctx_.InternalDevices->Find(numberText) : nullptr) {
            // The console knows only the devices the server monitors.
            G_DialledDevice = device->Number;
            // Reset together with the number, so that no call id of an earlier device stays beside
            // the new one.
            DialledDeviceCallID = -1;
            target.DeviceMonitored = true;
            target.DeviceBusy = !device->CallSnapShots.empty();
            if (target.DeviceBusy && s && !s->VoicemailPrefix.empty()) {
                // A number dialled with the voice-mail prefix is treated as not busy. The box's
                // first VoicemailPrefixLength characters have to equal the whole prefix: with
                // prefix "*7" and length 2, "*7201" matches. A length of 0 or less compares an
                // empty string and never matches.
                const size_t length = s->VoicemailPrefixLength > 0 ? static_cast<size_t>(s->VoicemailPrefixLength) : 0;
                if (box.substr(0, length) == s->VoicemailPrefix) target.DeviceBusy = false;
            }
        } else {
            const int index = ctx_.QueueLocations ? ctx_.QueueLocations->IndexOfLocation(numberText) : -1;
            if (index >= 0) {
                target.QueueLocation = ctx_.QueueLocations->GetObject(index);
                target.DeviceMonitored = true;
                // Only a transfer has a call to mark; a new call to the queue gets here with a
                // null call.
                if (call) call->TransferQueueLocation = target.QueueLocation;
                target.CallForName = target.QueueLocation->Name;
                target.CallForEMail.clear();
            }
        }
    } else {
        Log(Quoted("External"));
        if (s) target.Suffix = s->ExternalSuffix;
    }
    return true;
}

void TDialKeys::Attach(int32_t ipcid, const std::string& label, const std::string& data)
{
    commands_.GP_AddDataToCall(ipcid, PACKET_TYPE_SYSTEM, label, false, data);
}

// Sends a consultation transfer, or chooses between three blind routes: a move to the service
// queue, a transfer that can come back to the operator, or a blind transfer by the server. Resolve
// has to have filled the target first, since the choice rests on its busy, monitored, park and
// queue fields.
void TDialKeys::Transfer(TCallObject* call, const TTarget& target, bool reEstablish, bool campon, bool consultation,
                         const std::string& box, const std::string& numberText, const std::string& formatted)
{
    Log(Quoted("Transfer"));
    const TRegistryObject* s = ctx_.G_Operator_Registry.get();
    const std::string clientRef = ctx_.Session ? ctx_.Session->ClientReference() : std::string();
    const std::string device = Device();
    const std::string dialled = formatted + target.Suffix;
    call->XFerToDialledNo = Trimmed(box);
    if (!call->CallForHdrRef.empty()) {
        Log(Quoted("Adding contact header ref data"));
        Attach(call->IPCID, "Console_DataAddedBy", clientRef);
        Attach(call->IPCID, "ECO_ContactID", call->CallForHdrRef);
    }

    // The consultation path returns before the pending flag is set, so it does not block further
    // keys.
    if (consultation || !ctx_.G_WaitForBlindXFer) {
        if (ServerMode()) {
            Log(Quoted("G_OperatorOBJ.ConsultationTransfer(" + device + "," + std::to_string(call->IPCID) + "," +
                       dialled + ")"));
            int32_t invoke = 0;
            const int32_t result = agent_.ConsultationTransfer(device, call->IPCID, dialled, invoke);
            ctx_.G_InvokeIDs.ConsultationTransfer = result == 0 ? static_cast<uint32_t>(invoke) : 0;
            Log(Request("G_OperatorOBJ.ConsultationTransfer", result, invoke));
        } else {
            const int32_t ct = call->CTCID;
            GP_CTRequest(
                ctx_, [this](const std::string& fields) { Log(fields); },
                "TConsultationTransfer(" + std::to_string(ct) + "," + device + "," + dialled + ")",
                [&](common::ITTSAPI& d) { return d.ConsultationTransfer(ct, device, dialled); });
        }
        return;
    }

    // Blind transfer.
    events_.G_BlindXFerPending = true;
    if (ctx_.G_AppTimer) ctx_.G_AppTimer->BlindXFerTimerOn(false);
    Log(Quoted("(not ConsultationTransfer) and (G_WaitForBlindXFer)"));
    call->MoveRequested = true;
    bool camponNow = campon;
    std::string reason = campon ? "Campon" : "Transfer";
    if (target.QueueLocation) {
        Log(Quoted("Transfering call to queue") + "," + Quoted("QueueRef:" + target.QueueLocation->Reference) + "," +
            Quoted("QueueName:" + target.QueueLocation->Name) + "," +
            Quoted("Location:" + target.QueueLocation->Location));
    } else if (target.Park) {
        Log(Quoted("Transfering call to park device") + "," + Quoted("Device:" + target.Park->DeviceRef));
    } else {
        call->XFerToDialledNo = box;
        Log(Quoted("Add data to call"));
        Attach(call->IPCID, "Console_DataAddedBy", clientRef);
        // The reEstablish argument selects which setting counts. With only AutoCampon on, a
        // re-established transfer does not camp on automatically.
        const bool autoCampon = s && ((reEstablish && s->AutoCamponReEstablish) || (!reEstablish && s->AutoCampon));
        if ((target.DeviceBusy || !target.DeviceMonitored) && autoCampon) {
            Log(Quoted(reEstablish ? "Re-Establish Auto Campon" : "Auto Campon"));
            // Only a device known to be busy turns the transfer into a camp-on. For an unmonitored
            // number the state is unknown, so the call is marked but the reason stays as it was.
            if (target.DeviceBusy) {
                camponNow = true;
                reason = "Campon";
            }
            Attach(call->IPCID, "Console_AutoCampon", "");
        }
        Attach(call->IPCID, "Console_TransferToDisplayExt", box);
        Attach(call->IPCID, "Console_TransferToDialledNumber", box);
        Attach(call->IPCID, "Console_CallForExt", numberText);
        Attach(call->IPCID, "Console_CallForName", target.CallForName);
        Attach(call->IPCID, "Console_CallForEMail", target.CallForEMail);
        Attach(call->IPCID, "Console_CallReason", reason);
    }
    const bool toServiceQ = s && s->SendBLFCallsToServiceQueue;
    const bool callWaiting = s && s->BLFDevicesHaveCallWaiting;
    Log(Quoted("DeviceBusy:" + YesNo(target.DeviceBusy)) + "," + Quoted("DeviceMonitored:" + YesNo(target.DeviceMonitored)) +
        "," + Quoted("CampOn:" + YesNo(camponNow)) + "," +
        Quoted("G_Operator_Registry.BLFCallsToSrvceQ:" + YesNo(toServiceQ)) + "," +
        Quoted("G_Operator_Registry.BLFCallWaitingEnabled:" + YesNo(callWaiting)));

    const std::string serviceQueue = commands_.ServiceQueueRef();
    // Without a service queue this is false, and queue locations and occupied park devices skip it
    // as well. An unmonitored number goes through the queue, as does any camp-on. A monitored idle
    // device does so only with SendBLFCallsToServiceQueue, and a busy one needs call waiting too.
    // So a busy device with no camp-on and no call waiting takes the direct route below.
    const bool viaServiceQueue =
        !serviceQueue.empty() && !target.QueueLocation && !target.Park &&
        (!target.DeviceMonitored || camponNow || (!target.DeviceBusy && toServiceQ) ||
         (target.DeviceBusy && toServiceQ && callWaiting));
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (viaServiceQueue) {
        ids.PendingMoveReason = reason;
        ids.PendingMoveCall = call;
        Log(Quoted("RequestMoveCall(" + std::to_string(call->IPCID) + "," + serviceQueue + ",)"));
        int32_t invoke = 0;
        const int32_t result = agent_.ICDRequestMoveCall(call->IPCID, serviceQueue, "", invoke);
        ids.MoveCall = result == 0 ? static_cast<uint32_t>(invoke) : 0;
        Log(Request("ICDRequestMoveCall", result, invoke));
        // A refused move gets no answer, so the stored call and reason are dropped before the call
        // is transferred directly to the dialled number.
        if (result != 0) {
            ids.PendingMoveCall = nullptr;
            ids.PendingMoveReason.clear();
            BlindTransferNow(call, Trimmed(dialled));
        } else {
            // The id is copied before the wait because the call may be gone once the main loop has
            // run. After WaitForMove the pointer is not used again; the call is looked up by this
            // id.
            const int32_t id = call->IPCID;
            WaitForMove();
            if (!commands_.FindCall(id)) Log(Quoted("Call gone while it was moved") + "," + Quoted("IPCID:" + std::to_string(id)));
        }
        // Ends the wait for a second Enter, so the next transfer starts again with a first one.
        ctx_.G_WaitForBlindXFer = false;
        return;
    }

    const bool serverBlind = s && s->ServerBasedBlindTransfer;
    Log(Quoted("DeviceBusy:" + YesNo(target.DeviceBusy)) + "," +
        Quoted("G_Operator_Registry.ServerBasedBlindXFer:" + YesNo(serverBlind)) + "," +
        Quoted("G_Operator_Registry.ServerCallControl:" + YesNo(ServerMode())) + "," +
        Quoted("G_Operator_Registry.BLFCallWaitingEnabled:" + YesNo(callWaiting)));
    // Taken when neither server setting is on, or when the device is busy without call waiting. In
    // server mode a busy device gets a consultation transfer, while an idle one goes to the
    // server's blind transfer in the other branch. A server-based blind transfer outside server
    // mode also takes the other branch unless the device is busy without call waiting.
    if ((!serverBlind && !ServerMode()) || (target.DeviceBusy && !callWaiting)) {
        call->AutoRetrieve = true;
        if (ServerMode()) {
            Log(Quoted("G_OperatorOBJ.ConsultationTransfer(" + device + "," + std::to_string(call->IPCID) + "," +
                       formatted + ")"));
            int32_t invoke = 0;
            const int32_t result = agent_.ConsultationTransfer(device, call->IPCID, formatted, invoke);
            ids.ConsultationTransfer = result == 0 ? static_cast<uint32_t>(invoke) : 0;
            Log(Request("G_OperatorOBJ.ConsultationTransfer", result, invoke));
            // The request was a consultation, whose answers do not touch the pending flag, so it
            // is cleared here whatever the result.
            events_.G_BlindXFerPending = false;
        } else {
            const int32_t ct = call->CTCID;
            const int32_t result = GP_CTRequest(
                ctx_, [this](const std::string& fields) { Log(fields); },
                "TBlindTransfer(" + std::to_string(ct) + "," + device + "," + formatted + ")",
                [&](common::ITTSAPI& d) { return d.BlindTransfer(ct, device, formatted); });
            if (result < 0) events_.G_BlindXFerPending = false;
        }
    } else {
        // ProcessFailure compares this exact text to show the failure in the dialling box instead
        // of a message, and it takes the busy call from PendingMoveCall. Both are therefore set
        // before the request and undone if it is refused.
        ids.BlindTransferReason = "BLF Transfer";
        ids.PendingMoveCall = call;
        Log(Quoted("G_OperatorOBJ.BlindTransfer(" + device + "," + std::to_string(call->IPCID) + "," + formatted + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.BlindTransfer(device, call->IPCID, formatted, invoke);
        ids.BlindTransfer = result == 0 ? static_cast<uint32_t>(invoke) : 0;
        Log(Request("BlindTransfer", result, invoke));
        if (result != 0) {
            ids.PendingMoveCall = nullptr;
            ids.BlindTransferReason.clear();
            events_.G_BlindXFerPending = false;
        }
    }
    ctx_.G_WaitForBlindXFer = false;
}

// The fallback when the move to the service queue is refused. A refused transfer clears the
// pending flag so that the operator can dial again; an accepted one leaves it set.
void TDialKeys::BlindTransferNow(TCallObject* call, const std::string& dialled)
{
    const std::string device = Device();
    if (ServerMode()) {
        Log(Quoted("G_OperatorOBJ.BlindTransfer(" + device + "," + std::to_string(call->IPCID) + "," + dialled + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.BlindTransfer(device, call->IPCID, dialled, invoke);
        ctx_.G_InvokeIDs.BlindTransfer = result == 0 ? static_cast<uint32_t>(invoke) : 0;
        Log(Request("G_OperatorOBJ.BlindTransfer", result, invoke));
        if (result != 0) events_.G_BlindXFerPending = false;
    } else {
        const int32_t ct = call->CTCID;
        const int32_t result = GP_CTRequest(
            ctx_, [this](const std::string& fields) { Log(fields); },
            "TBlindTransfer(" + std::to_string(ct) + "," + device + "," + dialled + ")",
            [&](common::ITTSAPI& d) { return d.BlindTransfer(ct, device, dialled); });
        if (result < 0) events_.G_BlindXFerPending = false;
    }
}

// Holds the caller until neither a move nor a blind transfer is outstanding, the link is lost or
// the time runs out. It leaves the ids as they are, so a late answer can still be matched.
void TDialKeys::WaitForMove()
{
    const int32_t timeoutMs = ctx_.G_Operator_Registry ? ctx_.G_Operator_Registry->ServerRequestsTimeOutMS : 15000;
    // A limit of 0 or less puts the deadline at the present moment. The loop tests it before
    // running the main loop, so an outstanding request is then given up at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    while (ids.MoveCall != 0 || ids.BlindTransfer != 0) {
        if (!agent_.Properties().Connected) {
            Log(Quoted("Link lost while the call was moved"));
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Log(Quoted("No answer to the move of the call") + "," + Quoted("TimeOut:" + std::to_string(timeoutMs)));
            return;
        }
        // The answers that clear the ids are handled on the main loop; without this call the wait
        // would last until the deadline.
        pump_(10);
    }
}

// Dials the target as a new call. For an occupied park device in the operator's own state, the
// parked call first gets its revert data, so that this is attached before the call that picks it
// up is requested.
void TDialKeys::MakeNewCall(const TTarget& target, const std::string& dialled)
{
    TParkDevice* park = target.Park;
    const std::string serviceQueue = commands_.ServiceQueueRef();
    if (park && park->State == kParkStateMine && park->Device && park->ParkedCall && !serviceQueue.empty()) {
        Log(Quoted("Add queue data to call"));
        commands_.GP_AddQueueDataToCall(park->ParkedCall->IPCID, PACKET_TYPE_SYSTEM, "Revert Status", false,
                                        serviceQueue, ctx_.Texts.strFROM_PARK);
    }
    const std::string device = Device();
    if (ServerMode()) {
        Log(Quoted("G_OperatorOBJ.MakeCall(" + device + "," + dialled + ")"));
        int32_t invoke = 0;
        const int32_t result = agent_.MakeCall(device, dialled, invoke);
        ctx_.G_InvokeIDs.MakeCall = result == 0 ? static_cast<uint32_t>(invoke) : 0;
        Log(Request("G_OperatorOBJ.MakeCall", result, invoke));
    } else {
        GP_CTRequest(
            ctx_, [this](const std::string& fields) { Log(fields); }, "TMakeCall(" + device + "," + dialled + ")",
            [&](common::ITTSAPI& d) { return d.MakeCall(device, dialled); });
    }
}

// Clears the request that the id belongs to and returns true. With MakeCall at 17, an answer for
// 17 sets it to 0, while 18 matches nothing and gives false. Moves are not tested here, so their
// confirmation also gives false and is left to another handler.
bool TDialKeys::ProcessConfirmation(uint32_t invoke)
{
    // Idle requests hold 0, so an id of 0 would otherwise match the first idle one.
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    if (invoke == ids.BlindTransfer) {
        ids.BlindTransfer = 0;
        ids.PendingMoveCall = nullptr;
    } else if (invoke == ids.ConsultationTransfer) {
        ids.ConsultationTransfer = 0;
    } else if (invoke == ids.DirectTransfer) {
        ids.DirectTransfer = 0;
    } else if (invoke == ids.Conference) {
        ids.Conference = 0;
    } else if (invoke == ids.ConferenceTransfer) {
        ids.ConferenceTransfer = 0;
    } else if (invoke == ids.Alternate) {
        ids.Alternate = 0;
    } else if (invoke == ids.GenerateDigit) {
        ids.GenerateDigit = 0;
    } else if (invoke == ids.MakeCall) {
        ids.MakeCall = 0;
    } else {
        return false;
    }
    return true;
}

// Clears the failed request and tells the operator why, as a message or in the dialling box. True
// means that the failure was dealt with here; false leaves it to another handler.
bool TDialKeys::ProcessFailure(uint32_t invoke, int32_t reasonCode)
{
    if (invoke == 0) return false;
    TInvokeIDs& ids = ctx_.G_InvokeIDs;
    const TStringConstants& t = ctx_.Texts;
    // Counted once at the start, so the choice to show a message does not depend on what the
    // handling below changes.
    const bool withCalls = ctx_.CallLists() && ctx_.CallLists()->CurrentCallCount() > 0;
    auto show = [&](const std::string& text, bool onlyWithCalls) {
        // An empty text shows nothing, which is how the dialling box case avoids a message.
        // Otherwise the failure reason is added to the text when there is one.
        if (text.empty()) return;
        if (onlyWithCalls && !withCalls) {
            GP_WriteLog(ctx_, Quoted("EVT_Process_Failure") + "," + Quoted("No call. Not displaying error message."));
            return;
        }
        const std::string reason = EVT_GetFailReason(reasonCode, t);
        GP_DisplayMsgBox(ctx_, reason.empty() ? text : text + t.strDUE_TO_REASON + reason, mbOK, mtPlain);
    };
    if (invoke == ids.MoveCall) {
        // A move that failed ends the blind transfer it was for; the call
        // commands show why.
        events_.G_BlindXFerPending = false;
        return false;
    }
    if (invoke == ids.BlindTransfer) {
        const std::string purpose = ids.BlindTransferReason;
        std::string text;
        if (purpose == "Held") {
            text = t.strUNABLE_TO_PLACE_CALL_ON_HOLD;
        } else if (purpose == "Transfer") {
            text = t.strUNABLE_TO_TRANSFER_CALL;
        } else if (purpose == "Campon") {
            text = t.strUNABLE_TO_CAMPON_CALL;
        } else if (purpose == "BLF Transfer") {
            // A busy-lamp number: the dialling box says why, no box.
            if (reasonCode == 11) {
                screen_.SetDialingBoxText(t.strBUSY_CAPTION);
                // An earlier busy call is kept. The call has to be taken here, because
                // PendingMoveCall is cleared a few lines below.
                if (!events_.G_BusyTransferObj) events_.G_BusyTransferObj = ids.PendingMoveCall;
                // The busy call may now be camped on.
                screen_.SetupToolButtonState(nullptr);
            } else {
                screen_.SetDialingBoxText(t.strINVALID_CAPTION);
            }
            if (ctx_.G_AppTimer) ctx_.G_AppTimer->SetDialBoxClearTimerOn(true);
        } else {
            text = t.strUNABLE_TO_TRANSFER_CALL;
        }
        // The request state is reset before the message is shown, so whatever runs after that
        // point finds no transfer pending.
        ids.BlindTransfer = 0;
        ids.PendingMoveCall = nullptr;
        ids.BlindTransferReason.clear();
        GP_MouseOn(ctx_);
        events_.G_BlindXFerPending = false;
        show(text, true);
    } else if (invoke == ids.ConsultationTransfer) {
        ids.ConsultationTransfer = 0;
        show(t.strUNABLE_TO_CONSULT_CALL, true);
    } else if (invoke == ids.DirectTransfer) {
        ids.DirectTransfer = 0;
        show(t.strUNABLE_TO_COMPLETE_CALL, true);
    } else if (invoke == ids.Conference) {
        ids.Conference = 0;
        show(t.strUNABLE_TO_CONFERENCE_CALL, true);
    } else if (invoke == ids.ConferenceTransfer) {
        ids.ConferenceTransfer = 0;
        show(t.strUNABLE_TO_START_CONFERENCE, true);
    } else if (invoke == ids.Alternate) {
        ids.Alternate = 0;
        // Only while both calls of the swap are still listed.
        if (ctx_.CallLists() && ctx_.CallLists()->CurrentCallCount() > 1) show(t.strUNABLE_TO_ALTERNATE_CALL, false);
    } else if (invoke == ids.GenerateDigit) {
        ids.GenerateDigit = 0;
        show(t.strUNABLE_TO_GENERATE_DIGIT, false);
    } else if (invoke == ids.MakeCall) {
        ids.MakeCall = 0;
        if (withCalls) {
            GP_WriteLog(ctx_, Quoted("EVT_Process_Failure") + "," + Quoted("No call. Not displaying error message."));
        } else {
            show(t.strUNABLE_TO_MAKE_CALL, false);
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace console

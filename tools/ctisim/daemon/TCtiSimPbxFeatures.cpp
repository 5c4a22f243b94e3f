// The switching model's call features: codes, consultation, transfers,
// conference, alternate, reconnect, redirections (deflection, forwarding on
// no answer, pickup, park), camp-on, digits, tones and host requests. The
// event sequences are those of tools/ctisim/README.md.
#include "tools/ctisim/daemon/TCtiSimPbx.h"

#include <algorithm>

namespace ctisim {

namespace {

// Accepts the sixteen DTMF characters; lower-case a to d are refused. Digits and GenerateDigit
// both check with it before they raise anything.
bool IsDigitChar(char c)
{
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D');
}

// The most digits one "digits" command delivers.
constexpr size_t MaxDigits = 64;

// The text of a code without its closing "#".
std::string CodeBody(const std::string& code) { return code.substr(0, code.size() - 1); }

// Comes before each use of CodeBody, which drops the last character without looking at it. A lone
// "#" passes and leaves an empty body, which ValidCode then refuses as a client matter code.
bool EndsInHash(const std::string& code) { return !code.empty() && code.back() == '#'; }

}  // namespace

// ---- Codes -----------------------------------------------------------------

bool TCtiSimPbx::ValidCode(int32_t kind, const std::string& body) const
{
    // An authorization code must match an entry of fFacs exactly; the body comes here without its
    // "#", so "12#" is looked up as "12".
    if (kind == EC_FAC) return std::find(fFacs.begin(), fFacs.end(), body) != fFacs.end();
    // Any client matter code of digits is taken: it only labels the call.
    return !body.empty() && body.size() <= MaxDeviceText &&
           std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tells a malformed code from a missing or wrong one. A non-empty code without "#" is
// ACTE_INVALIDPARAM even when the destination wants none; a code that the destination wants but
// that is absent or not valid is ACTE_INVALIDDEST.
int32_t TCtiSimPbx::CheckCodes(const std::string& to, const TSimCodes& codes) const
{
    // An empty string passes here as if no code had been sent; it still fails below when the
    // destination wants that code.
    for (const auto* code : {&codes.Fac, &codes.Cmc})
        if (*code && !(*code)->empty() && !EndsInHash(**code)) return ACTE_INVALIDPARAM;
    const TSimDevice* d = FindDevice(to);
    // An unknown destination wants no codes here, so a caller that needs the device to exist must
    // check that itself, as BlindTransfer does.
    const int32_t need = d ? d->Spec.Codes : 0;
    auto given = [&](const std::optional<std::string>& code, int32_t kind) {
        return code && EndsInHash(*code) && ValidCode(kind, CodeBody(*code));
    };
    if ((need & CodeFac) && !given(codes.Fac, EC_FAC)) return ACTE_INVALIDDEST;
    if ((need & CodeCmc) && !given(codes.Cmc, EC_CMC)) return ACTE_INVALIDDEST;
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::DialCall(int32_t id, const std::string& device, const std::string& to, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    // Only a connection that is off-hook and has not dialled yet may dial, which is how Consult
    // leaves the device when it gets no destination.
    if (party->State != DEVT_OFFHOOK) return ACTE_INVALIDCALLSTATE;
    // Whether the number exists is not asked here: the request succeeds, and what comes of the
    // number shows on the call.
    if (to.empty() || to == device || to.size() > MaxDeviceText) return ACTE_INVALIDDEST;
    if (!perform) return ACTE_SUCCESS;
    // With 0 as the codes already keyed, a destination that wants codes leaves the caller waiting
    // for DialCode.
    Dial(id, device, to, 0);
    return ACTE_SUCCESS;
}

// Takes one code at a time, the authorization code first. For a destination that wants both, the
// first code clears CodeFac and raises a new prompt; the second clears CodeCmc, and the call is
// dialled.
int32_t TCtiSimPbx::DialCode(int32_t id, const std::string& device, const std::string& code, int32_t kind,
                             bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_CALLTONE_CHANGE || call->Dialled.empty()) return ACTE_INVALIDCALLSTATE;
    const int32_t bit = kind == EC_FAC ? CodeFac : CodeCmc;
    // While CodeFac is still wanted a client matter code is out of turn, and gets
    // ACTE_INVALIDCALLSTATE rather than being kept for later.
    const int32_t next = (call->CodesWanted & CodeFac) ? CodeFac : CodeCmc;
    if (bit != next) return ACTE_INVALIDCALLSTATE;
    if (!EndsInHash(code)) return ACTE_INVALIDPARAM;
    if (!perform) return ACTE_SUCCESS;

    // A wrong code is no error of the request: it answers success, and the call fails with the
    // kind of code as its cause. Clearing Dialled keeps further codes out, and with FailedAt empty
    // CampOn refuses the call.
    if (!ValidCode(kind, CodeBody(code))) {
        party->State = DEVT_FAIL;
        call->FailCause = kind;
        call->FailedAt.clear();
        call->Dialled.clear();
        call->CodesWanted = 0;
        Raise(*call, device, DEVT_FAIL, kind);
        return ACTE_SUCCESS;
    }
    call->CodesWanted &= ~bit;
    if (call->CodesWanted != 0) {
        // The authorization code is always taken first, so what is left to ask for here can only
        // be the client matter code.
        Raise(*call, device, DEVT_CALLTONE_CHANGE, EC_CMC);
        return ACTE_SUCCESS;
    }
    // Both bits are passed so that the dial does not ask for codes again. Dial takes its strings
    // by value, so Dialled may change while it runs.
    Dial(id, device, call->Dialled, CodeFac | CodeCmc);
    return ACTE_SUCCESS;
}

// ---- Consultation and transfers --------------------------------------------

int32_t TCtiSimPbx::CheckConsult(int32_t id, const std::string& device, const std::string& to, bool needDestination)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    // The dereference relies on Locate having refused an unknown device above.
    const TSimDevice& d = *FindDevice(device);
    if (d.Spec.Kind == TDeviceKind::Trunk) return ACTE_INVALIDDEVICE;
    if (party->State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    // The call itself is left out of the test because it is about to be held; another active call
    // would leave a one-call device no room for the consultation.
    if (SingleLine(d.Spec.Kind) && HasActiveCall(d, id)) return ACTE_INVALIDDEVICESTATE;
    // Consult passes needDestination as false, so an empty number is allowed there and means that
    // the device dials later through DialCall.
    if ((needDestination && to.empty()) || to.size() > MaxDeviceText || to == device) return ACTE_INVALIDDEST;
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Consult(int32_t id, const std::string& device, const std::string& to, bool perform,
                            int32_t* consultation)
{
    if (const int32_t rc = CheckConsult(id, device, to, false)) return rc;
    if (!perform) return ACTE_SUCCESS;

    TSimCall& held = fCalls.at(id);
    // The first call is held before the consultation exists, so a one-call device never has two
    // active calls, and monitors see the hold before the new call.
    PartyAt(held, device)->State = DEVT_ONHOLD;
    Raise(held, device, DEVT_ONHOLD, EC_NONE);
    TSimCall& call = NewCall();
    // The PCID ties the consultation to the held call until CompleteTransfer sets it back to 0.
    call.Pcid = id;
    call.Caller = device;
    call.CallerKind = TTAPI_PARTY_DEVICE;
    call.Cli = device;
    Attach(call, device, DEVT_OFFHOOK);
    Raise(call, device, DEVT_OFFHOOK, EC_NEW_CALL);
    // Handed out before the dial, so the caller has the identifier whatever the dial leads to.
    if (consultation) *consultation = call.Id;
    if (!to.empty()) Dial(call.Id, device, to, 0);
    return ACTE_SUCCESS;
}

// Holds, dials and completes in one request, without waiting for an answer. The destination, its
// route and its codes are checked first, so that a refusal leaves the call connected and not on
// hold.
int32_t TCtiSimPbx::BlindTransfer(int32_t id, const std::string& device, const std::string& to, bool perform,
                                  const TSimCodes& codes)
{
    if (const int32_t rc = CheckConsult(id, device, to, true)) return rc;
    TSimCall& held = fCalls.at(id);
    if (!FindDevice(to) || PartyAt(held, to)) return ACTE_INVALIDDEST;
    // The device that would ring may not be busy with this very call.
    TSimCall consulting;
    consulting.Parties.push_back({device, DEVT_OFFHOOK});
    // Route follows forwarding, so the refusal is about the device that would ring in the end, not
    // only the number given. Handing it both calls keeps their parties from being chosen.
    if (Route(to, {&held, &consulting}).Refusal != 0) return ACTE_INVALIDDEVICESTATE;
    if (const int32_t rc = CheckCodes(to, codes)) return rc;
    if (!perform) return ACTE_SUCCESS;

    int32_t consultation = 0;
    // Consults without a destination because Consult would dial with no codes given; the dial
    // below can then say that they are already there.
    Consult(id, device, {}, true, &consultation);
    Dial(consultation, device, to, CodeFac | CodeCmc);
    // The dry run asks whether the dial left a consultation that can be joined, ringing or already
    // answered by a voice port. If not, nothing is joined: the first call stays on hold and the
    // consultation keeps the state that the dial gave it.
    if (DirectTransfer(id, consultation, device, false) == ACTE_SUCCESS) CompleteTransfer(id, consultation, device);
    return ACTE_SUCCESS;
}

// Only holds the call and dials; the joining waits for the answer. Unlike BlindTransfer it checks
// neither route nor codes beforehand, so a busy destination or a wanted code shows on the
// consultation after the request has succeeded.
int32_t TCtiSimPbx::ConferenceTransfer(int32_t id, const std::string& device, const std::string& to, bool perform)
{
    if (const int32_t rc = CheckConsult(id, device, to, true)) return rc;
    if (!perform) return ACTE_SUCCESS;

    int32_t consultation = 0;
    Consult(id, device, {}, true, &consultation);
    // Marked before the dial: a voice port answers during it.
    TSimCall& call = fCalls.at(consultation);
    // These two fields are all that links the consultation to the pending transfer: the device
    // that completes it and the held call to join.
    call.TransferOnAnswer = device;
    call.TransferHeld = id;
    Dial(consultation, device, to, 0);
    return ACTE_SUCCESS;
}

// Lets callers name the two calls in either order and finds the roles from the device's own
// connections. With call 1 held and call 2 active, both (1, 2) and (2, 1) give Held 1 and Other 2.
int32_t TCtiSimPbx::LocatePair(int32_t a, int32_t b, const std::string& device, TPair& pair)
{
    TSimCall* first = nullptr;
    TSimCall* second = nullptr;
    TSimParty* atFirst = nullptr;
    TSimParty* atSecond = nullptr;
    if (const int32_t rc = Locate(a, device, ACTE_INVALIDACTIVECALL, first, atFirst)) return rc;
    if (const int32_t rc = Locate(b, device, ACTE_INVALIDACTIVECALL, second, atSecond)) return rc;
    if (a == b) return ACTE_INVALIDACTIVECALL;
    // When both calls are on hold the first one named becomes Held and the other passes as Other,
    // so each caller must check the state of Other itself; DirectTransfer, Conference and
    // Reconnect all do.
    if (atFirst->State == DEVT_ONHOLD)
        pair = {first, second};
    else if (atSecond->State == DEVT_ONHOLD)
        pair = {second, first};
    else
        return ACTE_INVALIDHELDCALL;
    return ACTE_SUCCESS;
}

namespace {

// Whether a party of the other call (besides the device) is in the held call
// already: joining them would give a device two connections in one call.
bool Overlap(const TSimCall& held, const TSimCall& other, const std::string& device)
{
    // The device is skipped because it is in both calls by design. For device A, held {A, B} and
    // other {A, C} do not overlap; held {A, B} and other {A, B} do.
    for (const TSimParty& p : other.Parties)
        if (p.Device != device &&
            std::any_of(held.Parties.begin(), held.Parties.end(),
                        [&](const TSimParty& h) { return h.Device == p.Device; }))
            return true;
    return false;
}

}  // namespace

int32_t TCtiSimPbx::DirectTransfer(int32_t a, int32_t b, const std::string& device, bool perform)
{
    TPair pair;
    if (const int32_t rc = LocatePair(a, b, device, pair)) return rc;
    const int32_t state = PartyAt(*pair.Other, device)->State;
    // A destination that still rings is enough, which is what lets BlindTransfer complete before
    // the answer.
    if (state != DEVT_CONNECTED && state != DEVT_RINGINGOUT) return ACTE_INVALIDCALLSTATE;
    // Each call needs a party besides the device. CompleteTransfer takes the first one left in the
    // held call as the partner and would find none.
    if (pair.Held->Parties.size() < 2 || pair.Other->Parties.size() < 2) return ACTE_INVALIDCALLSTATE;
    if (Overlap(*pair.Held, *pair.Other, device)) return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;
    CompleteTransfer(pair.Held->Id, pair.Other->Id, device);
    return ACTE_SUCCESS;
}

// Expects what DirectTransfer checks. Example: B holds call 1 with A and has called C on call 2.
// Call 1 ends, call 2 goes on with C and A, and its caller changes from B to A.
void TCtiSimPbx::CompleteTransfer(int32_t heldId, int32_t otherId, const std::string& device)
{
    // The transferring device goes on-hook twice: the active connection,
    // then, after the gap, the held one.
    Raise(fCalls.at(otherId), device, DEVT_ONHOOK, EC_TRANSFER);
    // The pause sits between the two on-hook events, so the second and all that follow it wait; a
    // gap of 0 sends them without a break.
    if (fSettings.TransferGapMs > 0) fListener.PbxPause(fSettings.TransferGapMs);
    Raise(fCalls.at(heldId), device, DEVT_ONHOOK, EC_TRANSFER);
    Detach(heldId, device);
    Detach(otherId, device);
    // Copied after the device has left, so it lists just the parties to move, and before the call
    // ends, because the events below still need its identifiers and numbers.
    const TSimCall gone = fCalls.at(heldId);
    EndCall(heldId);

    // The other call (the consultation, when there was one) goes on with its
    // own identifiers and takes in the held call's parties: the held call
    // ends. The transferring device's place in its numbers goes to the held
    // call's party. It is no consultation any more.
    TSimCall& call = fCalls.at(otherId);
    call.Pcid = 0;
    // Parties are kept in joining order, so from a held conference the longest-standing party
    // takes the device's place in the numbers.
    const std::string& partner = gone.Parties.front().Device;
    const TSimDevice* p = FindDevice(partner);
    const int32_t kind = p && p->Spec.Kind == TDeviceKind::Trunk ? TTAPI_PARTY_TRUNK : TTAPI_PARTY_DEVICE;
    int32_t changed = 0;
    // Collects which numbers changed as TTAPI_INFO_ bits. If the device had made the consultation,
    // the result is the caller and CLI bits together; if it is neither caller nor callee, it stays
    // 0 and no information event is raised.
    if (call.Callee == device) {
        call.Callee = partner;
        call.CalleeKind = kind;
        changed |= TTAPI_INFO_CALLEE;
    }
    if (call.Caller == device) {
        call.Caller = partner;
        call.CallerKind = kind;
        // Behind a trunk the outside caller's number is the useful one, so it comes from the held
        // call; an inside partner shows its own number.
        call.Cli = kind == TTAPI_PARTY_TRUNK ? gone.Cli : partner;
        changed |= TTAPI_INFO_CALLER | TTAPI_INFO_CLI;
    }
    // Worked out before the held call's parties join, so only a destination still ringing in the
    // other call counts, not one that rings in the held call.
    const bool ringing = std::any_of(call.Parties.begin(), call.Parties.end(),
                                     [](const TSimParty& m) { return m.State == DEVT_RINGINGIN; });
    // Passing heldId as the PCID in place of the 0 set above lets a monitor match the merged call
    // with the one that ended.
    for (const TSimParty& stays : call.Parties) Raise(call, stays.Device, stays.State, EC_TRANSFER, device, heldId);
    // Taken by value because the state may be changed for the move. The loop runs over the copy,
    // so attaching to the live call does not disturb it.
    for (TSimParty moved : gone.Parties) {
        // A connected party whose new partner still rings hears it ring.
        if (ringing && moved.State == DEVT_CONNECTED) moved.State = DEVT_RINGINGOUT;
        Attach(call, moved.Device, moved.State);
        // Relies on Attach having put the new connection last; digit detection would otherwise be
        // lost with the old connection.
        call.Parties.back().DigitsOn = moved.DigitsOn;
        Raise(gone, moved.Device, DEVT_ONHOOK, EC_TRANSFER, device);
        Raise(call, moved.Device, moved.State, EC_TRANSFER, device, heldId);
        // Its forwarding on no answer is timed again for the merged call.
        if (moved.State == DEVT_RINGINGIN) StartRinging(call, moved.Device);
    }
    // A second round, once all parties are in: each is told the result as a transferred state,
    // then the changed numbers if there are any.
    for (const TSimParty& party : call.Parties) {
        Raise(call, party.Device, party.State, EC_TRANSFER, device, heldId, PEVT_TRANSFERRED_STATE);
        if (changed) Raise(call, party.Device, changed, EC_TRANSFER, device, heldId, PEVT_INFORMATION_CHANGE);
    }
}

// The reverse of a transfer: the held call survives and the other one ends. If B holds call 1 with
// A and talks to C on call 2, call 1 ends up with A, B and C, and call 2 is gone.
int32_t TCtiSimPbx::Conference(int32_t a, int32_t b, const std::string& device, bool perform)
{
    TPair pair;
    if (const int32_t rc = LocatePair(a, b, device, pair)) return rc;
    if (pair.Held->Parties.size() < 2 || pair.Other->Parties.size() < 2) return ACTE_INVALIDCALLSTATE;
    // Every party of the other call must have answered; a consultation that still rings can be
    // transferred but not conferenced.
    for (const TSimParty& p : pair.Other->Parties)
        if (p.State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    if (Overlap(*pair.Held, *pair.Other, device)) return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;

    const int32_t heldId = pair.Held->Id;
    const int32_t otherId = pair.Other->Id;
    Raise(*pair.Other, device, DEVT_ONHOOK, EC_KEY_CONFERENCE);
    Detach(otherId, device);
    // As in CompleteTransfer, the copy lists the parties to move and supplies the old identifiers
    // for their on-hook events.
    const TSimCall gone = fCalls.at(otherId);
    EndCall(otherId);

    TSimCall& call = fCalls.at(heldId);
    // The controlling device never leaves the held call, so its connection is taken off hold
    // rather than attached anew.
    PartyAt(call, device)->State = DEVT_CONNECTED;
    Raise(call, device, DEVT_CONNECTED, EC_KEY_CONFERENCE, {}, otherId);
    for (const TSimParty& stays : call.Parties)
        if (stays.Device != device) Raise(call, stays.Device, stays.State, EC_CONFERENCE_PARTY, device, otherId);
    for (const TSimParty& moved : gone.Parties) {
        Attach(call, moved.Device, moved.State);
        call.Parties.back().DigitsOn = moved.DigitsOn;
        Raise(gone, moved.Device, DEVT_ONHOOK, EC_KEY_CONFERENCE, device);
        Raise(call, moved.Device, moved.State, EC_CONFERENCE_PARTY, device, otherId);
    }
    for (const TSimParty& party : call.Parties) {
        // The device that made the conference gets the key cause and no instigator; the others get
        // the party cause with that device as instigator.
        const bool controller = party.Device == device;
        Raise(call, party.Device, party.State, controller ? EC_KEY_CONFERENCE : EC_CONFERENCE_PARTY,
              controller ? std::string() : device, otherId, PEVT_CONFERENCED_STATE);
    }
    return ACTE_SUCCESS;
}

// Here the order of the arguments matters, unlike with LocatePair: naming the active call first
// gives ACTE_INVALIDHELDCALL.
int32_t TCtiSimPbx::Alternate(int32_t heldId, int32_t activeId, const std::string& device, bool perform)
{
    TSimCall* held = nullptr;
    TSimParty* atHeld = nullptr;
    if (const int32_t rc = Locate(heldId, device, ACTE_INVALIDHELDCALL, held, atHeld)) return rc;
    if (atHeld->State != DEVT_ONHOLD) return ACTE_INVALIDHELDCALL;
    TSimCall* active = nullptr;
    TSimParty* atActive = nullptr;
    if (const int32_t rc = Locate(activeId, device, ACTE_INVALIDACTIVECALL, active, atActive)) return rc;
    if (atActive->State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;

    // Hold comes before retrieve, in the model and in the events, so the device never shows two
    // connected calls.
    atActive->State = DEVT_ONHOLD;
    Raise(*active, device, DEVT_ONHOLD, EC_ALTERNATE);
    atHeld->State = DEVT_CONNECTED;
    Raise(*held, device, DEVT_CONNECTED, EC_ALTERNATE);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Reconnect(int32_t a, int32_t b, const std::string& device, bool perform)
{
    TPair pair;
    if (const int32_t rc = LocatePair(a, b, device, pair)) return rc;
    // Refuses the case where LocatePair found both calls on hold: there would be no active call to
    // drop.
    if (PartyAt(*pair.Other, device)->State == DEVT_ONHOLD) return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;

    // The identifier is kept and the call looked up again after Clear, which may end the other
    // call and leave the pointers in the pair stale.
    const int32_t heldId = pair.Held->Id;
    Clear(pair.Other->Id, device, true);
    TSimCall& held = fCalls.at(heldId);
    PartyAt(held, device)->State = DEVT_CONNECTED;
    Raise(held, device, DEVT_CONNECTED, EC_NONE);
    return ACTE_SUCCESS;
}

// ---- Redirections ----------------------------------------------------------

void TCtiSimPbx::Redirect(int32_t id, std::string from, std::string to, int32_t cause,
                          int32_t newState, bool informOthers, bool diverted)
{
    const TSimCall before = fCalls.at(id);  // identifiers and numbers before the move
    // The device names come by value for this step: Pickup passes the name stored in the very
    // connection that is removed here.
    Detach(id, from);
    TSimCall* call = &fCalls.at(id);
    int32_t changed = 0;
    // A device that is neither callee nor caller, such as a later conference party, changes no
    // numbers, so no information event follows.
    if (call->Callee == from) {
        call->Callee = to;
        call->CalleeKind = TTAPI_PARTY_DEVICE;
        changed |= TTAPI_INFO_CALLEE;
    } else if (call->Caller == from) {
        call->Caller = to;
        call->CallerKind = TTAPI_PARTY_DEVICE;
        call->Cli = to;
        changed |= TTAPI_INFO_CALLER | TTAPI_INFO_CLI;
    }
    // The others follow the new connection: when it rings they go from connected to hearing it
    // ring, when it is connected they go the other way. Other states, such as on hold, stay. This
    // runs before the attach, so the new connection is not touched.
    for (TSimParty& p : call->Parties) {
        if (newState == DEVT_RINGINGIN && p.State == DEVT_CONNECTED) p.State = DEVT_RINGINGOUT;
        if (newState == DEVT_CONNECTED && p.State == DEVT_RINGINGOUT) p.State = DEVT_CONNECTED;
    }
    Attach(*call, to, newState);
    // Last of the model changes, so the renumbered call has all its parties. From here on id may
    // be the old number, and only call leads to the live one.
    if (fSettings.RenewIds) call = &Renumber(id);

    auto oldOnHook = [&] { Raise(before, from, DEVT_ONHOOK, cause); };
    auto arrival = [&] { Raise(*call, to, newState, cause, from); };
    // The setting changes only the order of these two events; the model has already moved.
    if (fSettings.NewFirst) {
        arrival();
        oldOnHook();
    } else {
        oldOnHook();
        arrival();
    }
    for (const TSimParty& p : call->Parties) {
        if (p.Device == to) continue;
        // With renewed identifiers the others must see the old call end before the new one
        // appears; otherwise they just get their state on the same call.
        if (fSettings.RenewIds) Raise(before, p.Device, DEVT_ONHOOK, cause, from);
        Raise(*call, p.Device, p.State, cause, from);
    }
    if (informOthers && changed)
        for (const TSimParty& p : call->Parties)
            if (p.Device != to) Raise(*call, p.Device, changed, cause, from, -1, PEVT_INFORMATION_CHANGE);
    if (diverted) Raise(*call, to, newState, cause, from, -1, PEVT_DIVERTED_STATE);
    if (newState == DEVT_RINGINGIN) {
        // The current identifier, not id, because Renumber may have replaced it.
        const int32_t now = call->Id;
        StartRinging(*call, to);
        AutoAnswer(now, to);
    }
}

int32_t TCtiSimPbx::Park(int32_t id, const std::string& device, const std::string& parkDevice, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    const TSimDevice* park = FindDevice(parkDevice);
    if (!park || park->Spec.Kind != TDeviceKind::Park || PartyAt(*call, parkDevice)) return ACTE_INVALIDDEST;
    if (!park->Spec.InService || IsBusy(*park)) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;
    // The call arrives at the park device ringing, and the AutoAnswer at the end of Redirect makes
    // it a parked call, which Unpark looks for as a connected one.
    Redirect(id, device, parkDevice, EC_PARK, DEVT_RINGINGIN, true);
    return ACTE_SUCCESS;
}

namespace {

// The connection that a pickup takes the call from, and the pickup's cause.
const TSimParty* PickupSource(const TSimCall& call, const std::map<std::string, TSimDevice>& devices, bool parkOnly,
                              int32_t& cause)
{
    // The first match in joining order wins. The result points into the call's parties and lasts
    // only until they change; when nothing matches, cause is left as it was.
    for (const TSimParty& p : call.Parties) {
        const bool atPark = devices.at(p.Device).Spec.Kind == TDeviceKind::Park;
        if (atPark && p.State == DEVT_CONNECTED) return cause = EC_PARK, &p;
        if (!parkOnly && p.State == DEVT_RINGINGIN) return cause = EC_CALL_PICKUP, &p;
    }
    return nullptr;
}

}  // namespace

int32_t TCtiSimPbx::Pickup(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = FindCall(id);
    if (!call) return ACTE_INVALIDACTIVECALL;
    const TSimDevice* d = FindDevice(device);
    if (!d) return ACTE_INVALIDDEVICE;
    if (PartyAt(*call, device)) return ACTE_INVALIDDEST;
    int32_t cause = 0;
    const TSimParty* source = PickupSource(*call, fDevices, false, cause);
    if (!source) return ACTE_INVALIDCALLSTATE;
    if (!d->Spec.InService || d->Spec.Kind == TDeviceKind::Trunk || IsBusy(*d)) return ACTE_INVALIDDEVICESTATE;
    if (!perform) return ACTE_SUCCESS;
    // Arriving connected also turns a caller that hears ringing into a connected party, through
    // the state loop in Redirect.
    Redirect(id, source->Device, device, cause, DEVT_CONNECTED, true);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Unpark(int32_t id, const std::string& device, bool perform)
{
    TSimCall* call = FindCall(id);
    if (!call) return ACTE_INVALIDACTIVECALL;
    int32_t cause = 0;
    // Adds only the check that the call is parked. An unknown device or one already in the call
    // skips it, so that Pickup answers with its own code for those.
    if (FindDevice(device) && !PartyAt(*call, device) && !PickupSource(*call, fDevices, true, cause))
        return ACTE_INVALIDCALLSTATE;
    return Pickup(id, device, perform);
}

// ---- Camp-on ---------------------------------------------------------------

int32_t TCtiSimPbx::CampOn(int32_t id, const std::string& device, int32_t completion, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (completion != 0) return ACTE_NOSERVICE;
    // Only a caller left alone by a busy destination can wait; FailedAt names the device to wait
    // for. A call that failed on a wrong code has another cause and no such device.
    if (party->State != DEVT_FAIL || call->FailCause != EC_BUSY || call->FailedAt.empty() ||
        call->Parties.size() != 1)
        return ACTE_INVALIDCALLSTATE;
    if (!perform) return ACTE_SUCCESS;
    // Leaving DEVT_FAIL also keeps a second request from queueing the same call twice.
    party->State = DEVT_PROCEEDING;
    call->CampedOn = call->FailedAt;
    fCampOns.push_back(id);
    Raise(*call, device, DEVT_PROCEEDING, EC_CAMP_ON);
    return ACTE_SUCCESS;
}

void TCtiSimPbx::Settle()
{
    // A copy: ringing may end calls (a conference transfer answered by a
    // voice port), which leave the list.
    const std::deque<int32_t> waiting = fCampOns;
    for (int32_t id : waiting) {
        // The loop runs over the copy, so a call that left the live list during an earlier round
        // is skipped here.
        if (std::find(fCampOns.begin(), fCampOns.end(), id) == fCampOns.end()) continue;
        TSimCall* call = FindCall(id);
        if (!call || call->CampedOn.empty() || call->Parties.size() != 1) {
            std::erase(fCampOns, id);
            continue;
        }
        // Copied because CampedOn is cleared before the name is used for the last time.
        const std::string target = call->CampedOn;
        const std::string from = call->Parties.front().Device;
        const TSimDevice* t = FindDevice(target);
        const bool gone = !t || !t->Spec.InService || t->Spec.Kind == TDeviceKind::Trunk;
        // The call keeps its place in the list. The test is made afresh for each one, so it takes
        // account of calls that rang earlier in the same run.
        if (!gone && IsBusy(*t)) continue;
        std::erase(fCampOns, id);
        call->CampedOn.clear();
        if (gone) {
            call->Parties.front().State = DEVT_FAIL;
            // With this cause CampOn will not take the call again, since it accepts only a busy
            // failure.
            call->FailCause = EC_DEST_NOT_OBTAINABLE;
            Raise(*call, from, DEVT_FAIL, EC_DEST_NOT_OBTAINABLE);
            continue;
        }
        call->Callee = target;
        call->Parties.front().State = DEVT_RINGINGOUT;
        Attach(*call, target, DEVT_RINGINGIN);
        Raise(*call, target, DEVT_RINGINGIN, EC_CAMP_ON);
        Raise(*call, from, DEVT_RINGINGOUT, EC_CAMP_ON);
        // AutoAnswer comes last because an answer may end the call; nothing after it uses the call
        // pointer.
        StartRinging(*call, target);
        AutoAnswer(id, target);
    }
}

// ---- Digits, tones, host requests ------------------------------------------

int32_t TCtiSimPbx::MonitorDigits(int32_t id, const std::string& device, int32_t mode, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    // Any mode but 0 arms detection, and a repeated request just sets the flag again. The flag
    // belongs to this one connection, not to the whole call.
    if (perform) party->DigitsOn = mode != 0;
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Digits(int32_t id, const std::string& device, const std::string& digits, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (!party->DigitsOn) return ACTE_INVALIDCALLSTATE;
    if (digits.empty() || digits.size() > MaxDigits || !std::all_of(digits.begin(), digits.end(), IsDigitChar))
        return ACTE_INVALIDPARAM;
    if (!perform) return ACTE_SUCCESS;
    // The events are numbered from 1 in each command: "12#" raises 1, 2 and 3, and the next
    // command starts at 1 again.
    for (size_t i = 0; i < digits.size(); ++i)
        RaiseMedia(id, device, MEVT_DIGIT_MON, static_cast<uint32_t>(i + 1), 0, digits[i]);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::GenerateDigit(int32_t id, const std::string& device, char digit, int32_t mode, bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (party->State != DEVT_CONNECTED) return ACTE_INVALIDCALLSTATE;
    if (!IsDigitChar(digit) || (mode != TTAPI_DIGITS_PULSE && mode != TTAPI_DIGITS_DTMF)) return ACTE_INVALIDPARAM;
    // Confirms the digit at the generating device; it is not passed on to other parties that have
    // detection armed.
    if (perform) RaiseMedia(id, device, MEVT_DIGIT_GEN, static_cast<uint32_t>(mode), 0, digit);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::Tone(int32_t id, const std::string& device, int32_t media, int32_t tone, int32_t setting,
                         bool perform)
{
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    // Neither the connection's state nor the tone and setting are checked; both are passed on as
    // given, with no digit.
    if (perform) RaiseMedia(id, device, media, static_cast<uint32_t>(tone), setting, 0);
    return ACTE_SUCCESS;
}

int32_t TCtiSimPbx::HostRequestCall(int32_t id, const std::string& device, const std::string& request, int32_t code,
                                    bool perform)
{
    // The one host request the PBX offers: drop the call at the device.
    if (request != "CTS_CR:" || code != 7) return ACTE_NOSERVICE;
    TSimCall* call = nullptr;
    TSimParty* party = nullptr;
    if (const int32_t rc = Locate(id, device, ACTE_INVALIDACTIVECALL, call, party)) return rc;
    if (!perform) return ACTE_SUCCESS;
    // Raised before the detach, while the device still has its connection in the call.
    Raise(*call, device, DEVT_ONHOOK, EC_NONE);
    Detach(id, device);
    // Parties that remain keep the call and get no event from here; it ends only when the last one
    // has left.
    if (call->Parties.empty()) EndCall(id);
    return ACTE_SUCCESS;
}

// Accepts any non-empty request for an existing device and changes nothing, which is why perform
// has no name here.
int32_t TCtiSimPbx::HostRequestDevice(const std::string& device, const std::string& request, bool)
{
    if (!FindDevice(device)) return ACTE_INVALIDDEVICE;
    if (request.empty()) return ACTE_INVALIDPARAM;
    return ACTE_SUCCESS;
}

}  // namespace ctisim

/*
 * Gathers the helpers for logging, the window caption, the pointer, message boxes and dialling. A
 * box takes two steps: GP_DisplayMsgBox queues it on the main loop, and GP_AutoMsgBox later shows
 * it there and acts on the answer by swapping servers, opening the login form or logging out. The
 * helpers keep no state of their own but work on the context, and most do nothing while the part
 * of it they need is absent. The dialling helpers take their access digits from the registry
 * settings.
 */
#include "console/events/GeneralProcedures.h"

#include <stdexcept>

#include "console/model/TCallDisplayObject.h"
#include "console/model/TMsgBoxThread.h"
#include "console/model/TRegistryObject.h"
#include "console/model/base/ConsoleText.h"

namespace console {

namespace {

constexpr int BringForward = 2;

// Swaps to the primary server unless it is the one of the last connection.
void ChangeToOtherServer(TConsoleContext& ctx)
{
    if (!ctx.Actions || !ctx.G_Operator_Registry) return;
    const TRegistryObject& s = *ctx.G_Operator_Registry;
    ctx.Actions->SwapServers(s.ServerName != s.LastConnectedServer);
}

void BringConsoleForward(TConsoleContext& ctx)
{
    if (ctx.Actions) ctx.Actions->MaximizeApp(BringForward);
}

// The question whether to change server (boxes 2 and 4); No without one.
int AskServerChange(TConsoleContext& ctx, const std::string& text, unsigned buttons)
{
    const bool offer = ctx.G_Operator_Registry && ctx.G_Operator_Registry->GetShowAlternateServer();
    // With the alternate server not offered, or no text, no box appears and the answer counts as
    // No. Prompts is used unchecked below, so a caller must have tested it first, as GP_AutoMsgBox
    // does.
    if (!offer || text.empty()) return mrNo;
    BringConsoleForward(ctx);
    return ctx.Prompts->Ask(text, buttons);
}

}  // namespace

void GP_OpenLogs(TConsoleContext& ctx)
{
    // Settings go in before the logs open; without a registry object the log opens with the
    // configuration it already has.
    if (ctx.G_Operator_Registry) ctx.Log.Configure(ctx.G_Operator_Registry->LogSettings());
    ctx.Log.OpenLogs();
}

void GP_WriteLog(TConsoleContext& ctx, std::string_view text) { ctx.Log.WriteLog(text); }

void GP_CloseLogs(TConsoleContext& ctx) { ctx.Log.CloseLogs(); }

void GP_LogException(TConsoleContext& ctx, std::string_view text) { ctx.Log.LogException(text); }

std::string ApplicationCaption(TConsoleContext& ctx)
{
    std::string caption = Trim("Vodevorir Console");
    const TRegistryObject* s = ctx.G_Operator_Registry.get();
    // FullLoggingOn alone shows nothing: it only chooses between the two texts while LoggingOn is
    // set.
    if (s && s->LoggingOn) {
        caption += " " + Trim(s->FullLoggingOn ? ctx.Texts.strFULL_LOGGING_MODE : ctx.Texts.strLOGGING_MODE);
    }
    return caption;
}

void GP_SetupApplicationCaption(TConsoleContext& ctx)
{
    if (ctx.Window) ctx.Window->SetCaption(ApplicationCaption(ctx));
}

std::string GP_GetNextUniqueRef(std::string_view reference)
{
    std::string letters, digits;
    // Digits are collected from the whole reference, not just its end: "A1B2" splits into "AB" and
    // "12" and comes back as "AB13".
    for (char c : reference) (c >= '0' && c <= '9' ? digits : letters).push_back(c);
    if (digits.empty()) throw std::invalid_argument("'" + std::string(reference) + "' has no digits");
    // Decimal increment of the digit string, carrying to the left.
    std::string next = digits;
    // Working on characters avoids integer overflow however long the number is. Each 9 becomes 0
    // and carries on; a carry past the first digit puts a 1 in front, so "99" gives "100".
    size_t i = next.size();
    for (;;) {
        if (i == 0) {
            next.insert(next.begin(), '1');
            break;
        }
        --i;
        if (next[i] == '9') {
            next[i] = '0';
            continue;
        }
        ++next[i];
        break;
    }
    return letters + next;
}

void GP_DisplayMsgBox(TConsoleContext& ctx, const std::string& text, unsigned buttons, int boxType)
{
    if (!ctx.MainLoop) return;
    // The lambda runs after this call has returned and holds only a pointer, so the context must
    // still exist when the box comes up.
    TConsoleContext* context = &ctx;
    TMsgBoxThread::Create(*ctx.MainLoop, text, buttons, boxType,
                          [context](const std::string& t, unsigned b, int type) { GP_AutoMsgBox(*context, t, b, type); });
}

void GP_AutoMsgBox(TConsoleContext& ctx, const std::string& text, unsigned buttons, int boxType)
{
    if (!ctx.Prompts) return;
    try {
        switch (boxType) {
        case mtPlain:
            BringConsoleForward(ctx);
            ctx.Prompts->ShowInformation(text, buttons);
            break;
        case mtLostConnection: {
            int answer = AskServerChange(ctx, text, buttons);
            // No means that the operator declined the other server or that none was offered; both
            // lead to a plain retry question naming the last connected server.
            if (answer == mrNo) {
                const std::string server = ctx.G_Operator_Registry ? ctx.G_Operator_Registry->LastConnectedServer : "";
                answer = ctx.Prompts->Ask(FormatText(ctx.Texts.strLOST_CONNECTION, {server}), mbRetry | mbCancel);
            }
            // Yes swaps the servers before the login form opens, Retry opens the form without a
            // swap, and Cancel does neither.
            if (answer == mrYes) ChangeToOtherServer(ctx);
            if (answer == mrYes || answer == mrRetry) {
                GP_MouseOn(ctx);
                if (ctx.Actions) ctx.Actions->ShowLoginForm();
            }
            break;
        }
        case mtPhoneOutOfService:
            // The box may have waited in the main loop, so it is shown only if the window still
            // has the out-of-service picture.
            if (!ctx.Window || !ctx.Window->ShowsOutOfServicePicture()) break;
            BringConsoleForward(ctx);
            ctx.Prompts->ShowOutOfService(text, buttons);
            break;
        case mtReconnect:
            // Unlike the lost connection, No asks nothing further here, and Yes swaps the servers
            // without opening the login form.
            if (AskServerChange(ctx, text, buttons) == mrYes) {
                ChangeToOtherServer(ctx);
                GP_MouseOn(ctx);
            }
            break;
        case mtPhoneSettingsChanged:
            // A further notice is dropped while one is open, so these boxes do not pile up.
            if (ctx.Prompts->ChangedPhoneSettingsShowing()) break;
            BringConsoleForward(ctx);
            if (ctx.Prompts->ShowChangedPhoneSettings(text) == mrOk && ctx.Actions) ctx.Actions->Logout();
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        GP_LogException(ctx, Quoted("GP_AutoMsgBox") + "," + Quoted(e.what()));
    }
}

void GP_MouseOn(TConsoleContext& ctx)
{
    if (ctx.Window) ctx.Window->SetBusyCursor(false);
}

void GP_MouseOff(TConsoleContext& ctx)
{
    if (ctx.Window) ctx.Window->SetBusyCursor(true);
}

void GP_UpdateStatusBar(TConsoleContext& ctx, const std::string& text, int panel)
{
    if (IStatusBarView* bar = ctx.StatusBar()) bar->UpdateStatusBar(text, panel);
}

std::string ReturnNumericOnlyString(TConsoleContext& ctx, std::string_view number, bool rules, std::string_view extra)
{
    if (number.empty()) return {};
    const TRegistryObject* s = ctx.G_Operator_Registry.get();
    // Without a session the internal length is 0, so a number with at least one kept character
    // counts as external.
    const int32_t digits = ctx.Session ? ctx.Session->InternalDeviceDigits() : 0;
    // The international rules replace the simple prefixing below, and `extra` has no effect on
    // this path.
    if (rules && s && s->UseInternationalAccessDigit) {
        return GP_FormatToDialableNumber(number, s->AreaCode, s->UseExternalAccessDigit ? s->ExternalAccessNo : "",
                                         digits, s->InternationalAccessNo);
    }
    std::string kept = KeepNumericChars(number, extra);
    // Only a number longer than an internal one gets the prefix: with 4 internal digits "2015"
    // stays as it is and "20155" is prefixed. The cast keeps the comparison signed.
    if (rules && s && s->UseExternalAccessDigit && static_cast<int64_t>(kept.size()) > digits) {
        kept = s->ExternalAccessNo + kept;
    }
    return kept;
}

std::string GP_FormatToDialableNumber(std::string_view number, std::string_view areaCode,
                                      std::string_view externalAccess, int32_t internalDigits,
                                      std::string_view internationalAccess)
{
    std::string result = ReturnDialableCharsOnly(number);
    // The length is tested after stripping, so punctuation cannot make an internal number look
    // external.
    if (static_cast<int64_t>(result.size()) <= internalDigits) return result;
    const auto plus = number.find('+');
    if (plus == std::string_view::npos) return ReturnDialableCharsOnly(externalAccess) + result;
    size_t end = plus + 1;
    // The country code ends at the first character other than a digit, "#" or "*", so "+44 (0)20
    // 123" gives "44". With area code "44" and external access "9" the result is "9020123".
    auto isCodeChar = [](char c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; };
    while (end < number.size() && isCodeChar(number[end])) ++end;
    const std::string_view country = number.substr(plus + 1, end - plus - 1);
    if (country == Trim(areaCode)) {
        // A national number: "+" and the country code go, a bracketed trunk
        // digit such as "(0)" stays.
        return ReturnDialableCharsOnly(externalAccess) + ReturnDialableCharsOnly(number.substr(0, plus)) +
               ReturnDialableCharsOnly(number.substr(end));
    }
    std::string withoutPlus(number);
    withoutPlus.erase(plus, 1);
    const std::string international = Trim(internationalAccess);
    // The international access takes the place of the plus, and the external access is not added
    // on this path. When none is set, the number is passed on with its plus.
    if (!international.empty()) return ReturnDialableCharsOnly(international) + RemoveBracketedParts(withoutPlus);
    return RemoveBracketedParts(number);
}

std::string GP_HLIndexOfExt(TConsoleContext& ctx, std::string_view extension)
{
    std::string result;
    const ICallListView* lists = ctx.CallLists();
    if (!lists) return result;
    const std::string wanted = Trim(extension);
    const auto lines = lists->HeldCallLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        // A null line is skipped but still counted, so the indexes remain positions in the
        // held-call list.
        if (!lines[i]) continue;
        std::string target = Trim(lines[i]->TargetNumber);
        // Only the part before the first dash is compared, so "201 - Sales" matches extension
        // "201".
        const auto dash = target.find('-');
        if (dash != std::string::npos) target = Trim(target.substr(0, dash));
        if (target == wanted) result += std::to_string(i) + ",";
    }
    return result;
}

}  // namespace console

// A recording fake of what the call-line routines need of the main window:
// every call is one text in `calls`; the queue selection, the unavailable
// form, contacts, page groups and do-not-disturb are set by the test.
#pragma once

#include "console/events/CallLists.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace console::testing {

// Actions that would change the main window append a text to calls, while the flag, queue
// reference, page group and do-not-disturb queries answer from the public fields and leave no
// text. A test can therefore change those answers between events without disturbing the record it
// checks.
class TFakeScreen : public ICallListScreen {
public:
    std::vector<std::string> calls;
    bool allQueues = false;
    std::string selectedQueue = "Q1";
    bool unavailable = false;
    bool dnd = false;
    std::map<std::string, std::string> contacts;
    std::map<std::string, std::string> groups;

    // A null call is written as "none", so a routine handed no call still leaves a text such as
    // "Filter none", and call 12 leaves "Filter 12".
    static std::string Id(TCallObject* call) { return call ? std::to_string(call->IPCID) : "none"; }
    bool AllQueuesSelected() const override { return allQueues; }
    std::string SelectedQueueRef() const override { return selectedQueue; }
    bool UnavailableFormShowing() const override { return unavailable; }
    void Beep() override { calls.push_back("Beep"); }
    void MinimizeApp() override { calls.push_back("Minimize"); }
    void StopSound() override { calls.push_back("StopSound"); }
    void ShowPhoneInService() override { calls.push_back("InService"); }
    void HeldListClick() override { calls.push_back("HeldClick"); }
    void ProcessCallFilterDisplay(TCallObject* call) override { calls.push_back("Filter " + Id(call)); }
    void ProcessCallParkDisplay(TCallObject* call) override { calls.push_back("Park " + Id(call)); }
    void ResetDirGroupDisplay(TCallObject* call) override { calls.push_back("ResetDir " + Id(call)); }
    void ResetCallParkDisplay(TCallObject* call) override { calls.push_back("ResetPark " + Id(call)); }
    void ResetSearch() override { calls.push_back("ResetSearch"); }
    void SetupToolButtonState() override { calls.push_back("ToolButtons"); }
    std::string SummaryContactName(const std::string& number) override
    {
        // The text is added before the lookup, so a number missing from contacts is recorded too,
        // though its name comes back empty.
        calls.push_back("Contact " + number);
        auto it = contacts.find(number);
        return it == contacts.end() ? "" : it->second;
    }
    std::string PageGroupName(const std::string& ref) override
    {
        // The lookup uses find, so asking for an unknown group does not add an empty entry to the
        // map, and unlike the contact lookup it is not recorded.
        auto it = groups.find(ref);
        return it == groups.end() ? "" : it->second;
    }
    bool DialledDeviceDoNotDisturb(int32_t) override { return dnd; }
    void SetLastCallParkedForEdit(const std::string& text) override { calls.push_back("ParkedForEdit " + text); }
    void ShowAllParkDevices() override { calls.push_back("AllParkDevices"); }
    void RefillParkDeviceList() override { calls.push_back("RefillParkDevices"); }
    // The whole text must match, so "Filter 1" is not found in "Filter 12". Neither position nor
    // number of occurrences is checked.
    bool Has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

}  // namespace console::testing

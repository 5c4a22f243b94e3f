// Feeds arbitrary messages to the session's receive walk with every decoder
// and a handler that reads what each event carries: no crash, no read past
// the message, no allocation from a claimed length, no exception out of the
// walk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/platform/TMessageLoop.h"
#include "console/link/TICDAgent.h"

namespace {

// Grants every right, so that the broadcasts pass, and takes every row.
class TAllRights : public console::IPermissions {
public:
    explicit TAllRights(size_t& touched) : touched_(touched) {}
    void GetCommunityInstancePermissions(std::string_view, std::string_view, bool& read, bool& write) const override
    {
        read = write = true;
    }
    void KeepRecord(const common::TRecordSetLayout&, const common::TSetRow& row) override { touched_ += row.size(); }

private:
    size_t& touched_;
};

struct TFixture {
    common::TMessageLoop loop;
    console::TICDAgent agent;
    size_t touched = 0;
    TFixture()
    {
        agent.OnICDAgentEvent = [this](const void*, int32_t) {
            const auto& p = agent.Properties();
            touched += p.EventName.size() + p.EventAgentReference.size() + static_cast<size_t>(p.EventType);
            touched += agent.DataRow().Text("Password").size() + agent.ItemRow().Text("Password").size() +
                       agent.ContactProperty().Name.size() + agent.CalendarProfile().AliasName.size() +
                       agent.CalendarMeeting().RecurrencePattern.size() +
                       agent.CalendarProfileMeeting().ForwardInfo.size();
            int32_t kind = 0;
            std::string label, data;
            while (agent.GetDataPacket(kind, label, data) == 0) touched += label.size() + data.size();
        };
        // A permission information record starts a fresh object.
        agent.SetPermissionsFactory(
            [this](const std::string&, const std::string&) { return std::make_unique<TAllRights>(touched); });
        agent.SetPermissions(std::make_unique<TAllRights>(touched));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TFixture* fixture = new TFixture();
    fixture->agent.ClientReceiveEvent(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

// The external server as the manager's component: its sources get their
// statistics blocks, their warnings reach the warnings log, and a removed
// source's block forgets it at the end.
#include "dirsync/service/ExternalServerComponent.h"

#include "common/model/FormatHelpers.h"
#include "common/tests/TempProgramFolder.h"
#include "dirsync/service/TRealtimeDetails.h"
#include "dirsync/service/TStaticConfigDetails.h"

#include <gtest/gtest.h>

namespace dirsync {
namespace {

using common::testsupport::ReadFile;
using common::testsupport::TTempProgramFolder;

// A directory kind that only warns when it is bound.
class TWarningKind : public TExternalSource {
public:
    TWarningKind(ISourceOwner& owner, uint8_t kind, TSourceHeader& header) : TExternalSource(&owner, kind, &header) {}
    void InitializeSource() override
    {
        if (OnSourceWarning) OnSourceWarning(this, "MEDIUM", "No Modify Contact Privilages");
    }
    std::string ReturnSourceLog() override { return "Warning kind"; }
    void ProcessSynchMode(TTimerEventItem&) override {}
};

TEST(ExternalServerComponent, SourcesGetStatisticsAndTheirWarningsReachTheLog)
{
    TTempProgramFolder home;
    TStaticConfigDetails config;
    auto h = std::make_unique<TSourceHeader>();
    h->Source_Unique_Ref = "SRC000001";
    h->Source_Type = "LDAP";
    h->Source_Active = "Y";
    auto p = std::make_unique<TSourceProperty>();
    p->Property_Name = "PLATFORM";
    p->Property_Data = "AD";
    h->Properties.AddOrReplaceObject("SRC000001PLATFORM", std::move(p));
    config.SourceHeaders.AddOrReplaceObject("SRC000001", std::move(h));
    TRealtimeDetails realtime;

    auto component = MakeExternalServerComponent([](ISourceOwner& owner, uint8_t kind, TSourceHeader& header) {
        return std::make_unique<TWarningKind>(owner, kind, header);
    });
    std::vector<std::string> errors;
    component->Events.OnError = [&](const std::string& c, const std::string& s, const std::string&, const std::string&) {
        errors.push_back(c + "|" + s);
    };
    component->SetContext(&config, &realtime, nullptr, nullptr);
    component->Start();
    TRealtimeSourceStats* directory = realtime.SourceStats.FindObject("SRC000001");
    TRealtimeSourceStats* admin = realtime.SourceStats.FindObject("ADMSOURCE");
    ASSERT_NE(directory, nullptr);
    ASSERT_NE(admin, nullptr);
    EXPECT_NE(directory->Source, nullptr);
    EXPECT_NE(admin->Source, nullptr);
    const std::string warnings = ReadFile(home.Path() / "Log" / "LDAPWarnings.log");
    EXPECT_NE(warnings.find("No Modify Contact Privilages\",\"Warning kind\""), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("MEDIUM"), std::string::npos) << warnings;

    component->ShutDown();
    EXPECT_EQ(directory->Source, nullptr);
    EXPECT_EQ(admin->Source, nullptr);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace dirsync

// The demo set-up fills the contact tables the console reads directly: a
// console with the contact source "DIRECT" finds a demo contact by a
// misspelt name on the demo's own configuration database.
#include "console/model/direct/TDBSearchThread.h"

#include "console/model/TRegistryObject.h"

#include "common/platform/TMessageLoop.h"
#include "common/sql/tests/SQLTestSupport.h"
#include "common/tests/ProcessFixture.h"

#include "BrenvoTestPaths.h"

#include <sys/wait.h>

namespace console {
namespace {

class DemoContacts : public common::testsupport::TProcessFixture {};

TEST_F(DemoContacts, AMisspeltNameFindsTheDemoContact)
{
    pid_t setup = -1;
    ASSERT_EQ(Spawn(OBRANTIS_DEMO_SETUP, setup), 0);
    int status = -1;
    ASSERT_EQ(::waitpid(setup, &status, 0), setup);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    TConsoleContext ctx;
    ctx.Texts.UpdateStrings();
    ctx.G_Operator_Registry =
        std::make_unique<TRegistryObject>(ctx.Texts, nullptr, &ctx.Log, (folder_.Path() / "console.reg").string());
    ctx.G_Operator_Registry->ContactSourceType = "DIRECT";
    ctx.G_Operator_Registry->UsePhoneticSearching = true;
    common::TMessageLoop loop;
    TDirectDBDetails details;
    details.DriverName = common::testing::kSQLiteDriver;
    details.DatabaseName = (folder_.Path() / "config.db").string();
    TDBSearchThread search(ctx, nullptr, details, loop, false);
    ASSERT_TRUE(search.IsDBConnected());

    TDBSearchCriteria criteria;
    criteria.Kind = 0;
    criteria.Groups = {"DGP000901"};
    TDBSearchTerm first;
    first.Text = "Ajent Two";
    first.PropertyName = "FIRST_NAME";
    first.AlternateName = "ALTERNATE_FIRST_NAME";
    first.PhoneticLetter = 'F';
    first.SummaryColumn = true;
    criteria.Terms = {first};
    const auto results = search.PerformSearch(criteria);
    ASSERT_TRUE(results.has_value());
    ASSERT_FALSE(results->empty());
    // Both agents' names sound alike within four code characters (equal
    // scores, then sorted by first name); the operator does not.
    std::vector<std::string> listed;
    for (const auto& e : *results) listed.push_back(e.Summary[scFirstName] + ":" + e.Number);
    EXPECT_EQ(listed, (std::vector<std::string>{"Agent One:2001", "Agent Two:2002"}));
    // Without phonetic searching the misspelling finds nobody.
    ctx.G_Operator_Registry->UsePhoneticSearching = false;
    const auto plain = search.PerformSearch(criteria);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->empty());
}

}  // namespace
}  // namespace console

// The environment property search shared by the web configuration and the
// presence look-ups.
#include <gtest/gtest.h>

#include <memory>

#include "Server/Source/model/EnvironmentPropertyLookup.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server {
namespace {

// Files the property under the key made from the same three values as its fields, so that key and
// record agree. The list takes over the record.
void Add(TICDStaticDetails& config, const char* section, const char* name, const char* type, const char* data)
{
    auto p = std::make_unique<TEnvironmentProperty>();
    p->Property_Unique = section;
    p->Property_Name = name;
    p->Property_Type = type;
    p->Property_Data = data;
    config.EnvironmentPropertyList->AddOrReplaceObject(EnvironmentPropertyKey(section, name, type), std::move(p));
}

TEST(EnvironmentPropertyLookup, TakesOnlyTheExactSectionAndName)
{
    TICDStaticDetails config;
    Add(config, "PSTATUSRV", "DATE_FORMAT", "TEXT", "yyyy-mm-dd");
    // The key leaves the name unpadded and puts the type straight after it. In byte order
    // NS_WD_D10 therefore comes before NS_WD_D1 with BOOL, since '0' sorts below 'B'.
    Add(config, "WEBCONFIG", "NS_WD_D10", "TEXT", "N");
    Add(config, "WEBCONFIG", "NS_WD_D1", "BOOL", "N");
    const struct {
        const char* Section;
        const char* Name;
        const char* Expected;
    } cases[] = {
        {"PSTATUSRV", "DATE_FORMAT", "yyyy-mm-dd"},
        {"WEBCONFIG", "NS_WD_D1", "N"},
        {"WEBCONFIG", "NS_WD_D2", "fallback"},
        {"WEBCONFIG", "NS_WD_D", "fallback"},       // nearest entry is another name
        {"pstatusrv", "DATE_FORMAT", "fallback"},   // case-sensitive
        {"PSTATUSRV", "DEFAULT_DOMAIN", "fallback"},
        {"ZZZ", "X", "fallback"},                   // after every key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + "/" + c.Name);
        // The look-up is given no type, so it has to find DATE_FORMAT stored as TEXT and NS_WD_D1
        // stored as BOOL alike.
        EXPECT_EQ(c.Expected, EnvironmentPropertyData(config, c.Section, c.Name, "fallback"));
    }
}

}  // namespace
}  // namespace server

// The clear-down's step runner: every step runs in order even when one
// throws, a clear-down asked for from inside a step returns at once without
// running anything, and the running mark is cleared on every path.
#include "console/events/ClearDown.h"
#include "console/model/testing/ModelFixture.h"

#include <stdexcept>

namespace console {
namespace {

class ClearDownTest : public testing::ModelFixture {};

TEST_F(ClearDownTest, AThrowingStepEndsOnlyItselfAndANestedClearDownReturnsAtOnce)
{
    TClearDown clearDown;
    std::vector<std::string> ran;
    bool nestedRan = false;
    bool nestedAnswer = true;
    const std::vector<TClearDownStep> nested = {{"nested", [&] { nestedRan = true; }}};
    const std::vector<TClearDownStep> steps = {
        {"first", [&] { ran.push_back("first"); }},
        {"throws",
         [&] {
             ran.push_back("throws");
             throw std::runtime_error("broken list");
         }},
        {"nests",
         [&] {
             ran.push_back("nests");
             EXPECT_TRUE(clearDown.Running());
             nestedAnswer = clearDown.Run(ctx_, nested);
         }},
        {"empty", nullptr},
        {"last", [&] { ran.push_back("last"); }},
    };
    EXPECT_TRUE(clearDown.Run(ctx_, steps));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "throws", "nests", "last"}));
    EXPECT_FALSE(nestedAnswer);
    EXPECT_FALSE(nestedRan);
    EXPECT_FALSE(clearDown.Running());

    // Cleared after the throw: the next clear-down runs.
    EXPECT_TRUE(clearDown.Run(ctx_, nested));
    EXPECT_TRUE(nestedRan);
}

}  // namespace
}  // namespace console

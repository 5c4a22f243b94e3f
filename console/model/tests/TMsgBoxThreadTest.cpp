/*
 * Checks that a box or form asked for through a TMessageLoop is shown later, when that loop
 * handles its pending work. Each test creates its requests, confirms that nothing has been shown
 * yet, then calls ProcessPending(0) until it returns false and looks at what was shown.
 */
#include "console/model/TMsgBoxThread.h"

#include "common/platform/TMessageLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace console {
namespace {

class TFakeForm : public IModalForm {
public:
    explicit TFakeForm(bool plain) : plain_(plain) {}
    bool IsPlainForm() const override { return plain_; }
    int ShowModal() override
    {
        ++shown;
        return 1;
    }
    int shown = 0;

private:
    bool plain_;
};

TEST(TMsgBoxThread, ShowsTheBoxLaterOnTheMainLoopFromAnyThread)
{
    common::TMessageLoop loop;
    std::vector<std::string> shown;
    std::thread worker([&] {
        EXPECT_TRUE(TMsgBoxThread::Create(loop, "Hello", 1, 3, [&](const std::string& text, unsigned buttons, int type) {
            EXPECT_TRUE(loop.IsOwnerThread());
            shown.push_back(text + "/" + std::to_string(buttons) + "/" + std::to_string(type));
        }));
    });
    // Joining before the check proves that the request outlives the thread that made it, and keeps
    // the read of shown from racing with the worker.
    worker.join();
    EXPECT_TRUE(shown.empty());
    while (loop.ProcessPending(0)) {
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Hello/1/3"}));
}

TEST(TShowFormThread, ShowsPlainFormsOnlyAndOnlyOnTheMainLoop)
{
    common::TMessageLoop loop;
    TFakeForm plain(true);
    TFakeForm derived(false);
    EXPECT_TRUE(TShowFormThread::Create(loop, &plain));
    // A refused form, whether not plain or null, is reported by false.
    EXPECT_FALSE(TShowFormThread::Create(loop, &derived));
    EXPECT_FALSE(TShowFormThread::Create(loop, nullptr));
    EXPECT_EQ(plain.shown, 0);
    while (loop.ProcessPending(0)) {
    }
    EXPECT_EQ(plain.shown, 1);
    EXPECT_EQ(derived.shown, 0);
}

}  // namespace
}  // namespace console

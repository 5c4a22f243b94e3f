// The log-file writer: one record is one line whatever its values hold, and
// threads writing two files at once lose no line and tear none.
#include "common/LogFileWriter.h"

#include "common/tests/TempProgramFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace common {
namespace {

TEST(LogFileWriter, FieldsAreQuotedAndControlCharactersEscaped)
{
    // Quotes inside a value pass through unescaped, while CR, LF and byte 1 become visible
    // escapes; an empty value still yields its quoted name.
    EXPECT_EQ(FormatLogFields({{"A:", "plain"}, {"B:", "say \"hi\", then\r\nleave\x01"}, {"C:", ""}}),
              "\"A:plain\",\"B:say \"hi\", then\\r\\nleave\\x01\",\"C:\"");
}

TEST(LogFileWriter, ThreadsWritingTwoFilesLoseNoLine)
{
    testsupport::TTempProgramFolder folder;
    const std::string files[] = {(folder.Path() / "a.log").string(), (folder.Path() / "b.log").string()};
    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    // Even-numbered threads share a.log and odd ones b.log, so three writers compete for each
    // file.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                EXPECT_TRUE(AppendLogLine(files[t % 2], "<" + std::string(500, static_cast<char>('a' + t)) + ">"));
        });
    for (auto& th : threads) th.join();
    for (const auto& file : files) {
        std::istringstream in(testsupport::ReadFile(file));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            ++count;
            // 500 letters plus the two brackets make 502, and the line's own ending brings 503
            // only if getline leaves one character of it.
            ASSERT_EQ(line.size(), 503u);
            // Every letter must match the one at index 1 up to the closing bracket at 501, so a
            // second thread's letter in the run stops the search early. The size check above makes
            // index 1 valid.
            ASSERT_EQ(line.find_first_not_of(line[1], 1), 501u) << "a torn line";
        }
        // 6 / 2 * 150 gives 450 lines for each file.
        EXPECT_EQ(count, kThreads / 2 * kLines);
    }
    // The test never creates the "missing" folder, so the append must report failure through its
    // result.
    EXPECT_FALSE(AppendLogLine((folder.Path() / "missing" / "x.log").string(), "lost"));
}

}  // namespace
}  // namespace common

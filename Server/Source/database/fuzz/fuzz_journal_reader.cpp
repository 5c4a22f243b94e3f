// Feeds fuzzer-chosen journal files to the update journal reader, two ways:
// raw text, where the transactions must be numbered 1, 2, ... one for each
// "#S" line and only the last may end with the file; and statements of any
// bytes written as the writer writes them (one transaction each run of
// statements), which must come back complete and exactly as written.
#include "Server/Source/database/TUpdateJournalReader.h"
#include "Server/Source/database/UpdateJournalFormat.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool Condition)
{
    if (!Condition) std::abort();
}

// Lines equal to "#S", with the reader's line ends (CR LF, LF or a lone CR).
size_t StartLines(std::string_view text)
{
    size_t count = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        const std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (line == server::JournalStartToken) ++count;
        if (end == std::string_view::npos) break;
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    return count;
}

void CheckRawText(const std::string& text)
{
    server::TUpdateJournalReader reader;
    reader.OpenText(text);
    server::TJournalTransaction t;
    std::vector<server::TJournalTransactionEnd> ends;
    while (reader.Next(t)) {
        ends.push_back(t.End);
        Check(t.Ordinal == static_cast<int32_t>(ends.size()));
    }
    Check(!reader.Next(t));
    Check(ends.size() == StartLines(text));
    for (size_t i = 0; i + 1 < ends.size(); ++i) Check(ends[i] != server::TJournalTransactionEnd::EndOfFile);
    if (!ends.empty()) Check(ends.back() != server::TJournalTransactionEnd::NextStart);
}

void CheckWrittenStatements(FuzzedDataProvider& input)
{
    std::vector<std::vector<std::string>> written;
    std::string text;
    while (input.remaining_bytes() > 0 && written.size() < 64) {
        std::vector<std::string> statements;
        const size_t count = input.ConsumeIntegralInRange<size_t>(0, 8);
        for (size_t i = 0; i < count; ++i) statements.push_back(input.ConsumeRandomLengthString(512));
        text += server::JournalStartToken;
        text += server::JournalLineEnd;
        for (const std::string& sql : statements) server::AppendStatementLine(text, sql);
        text += server::JournalCommitToken;
        text += server::JournalLineEnd;
        written.push_back(std::move(statements));
    }
    server::TUpdateJournalReader reader;
    reader.OpenText(text);
    server::TJournalTransaction t;
    for (const auto& statements : written) {
        Check(reader.Next(t));
        Check(t.End == server::TJournalTransactionEnd::Complete);
        Check(t.Statements == statements);
    }
    Check(!reader.Next(t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    FuzzedDataProvider input(Data, Size);
    if (input.ConsumeBool()) {
        CheckWrittenStatements(input);
    } else {
        CheckRawText(input.ConsumeRemainingBytesAsString());
    }
    return 0;
}

// TUpdateJournalReader: cuts one journal file (see UpdateJournalFormat.h)
// into its transactions, in file order. The k-th "#S" line of the file
// starts transaction k; a transaction ends with its "#C" line (complete), or
// without one when another "#S" comes first or the file ends (incomplete:
// the writer never finished it, and it is never applied).
//
// Lines end with CR LF, LF or a lone CR. Outside a transaction every line
// but "#S" and "#U" is ignored. Inside one:
//   - a line ending in "#E" completes a statement: the lines gathered so far
//     (joined with nothing between them) followed by this line without its
//     "#E"; an encoded line ("#X...") gives back its exact text;
//   - any other line is gathered for the next statement;
//   - after a "#U" line (for the rest of the file) statement lines lose a
//     final "#E" and are gathered with a blank after each, and each "#F" line
//     gives the gathered text as one statement (what was gathered stays).
//
// The file is read once, whole, when it is opened. Not thread-safe; used by
// the update thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace server {

enum class TJournalTransactionEnd : uint8_t {
    Complete,    // its "#C" line was reached
    NextStart,   // another "#S" came before its "#C"
    EndOfFile,   // the file ended before its "#C"
};

struct TJournalTransaction {
    int32_t Ordinal = 0;  // 1 for the transaction of the file's first "#S"
    std::vector<std::string> Statements;
    // Indexes into Statements of those given by a "#F" line.
    std::vector<size_t> MultiLineStatements;
    TJournalTransactionEnd End = TJournalTransactionEnd::Complete;

    bool IsMultiLine(size_t index) const
    {
        for (size_t i : MultiLineStatements)
            if (i == index) return true;
        return false;
    }
};

class TUpdateJournalReader {
public:
    // Reads the whole file; false (with the reason) when it cannot be read.
    bool Open(const std::string& path, std::string& error);
    // Takes text instead of a file (the same rules).
    void OpenText(std::string text);

    // The next transaction of the file; false when no further one begins.
    bool Next(TJournalTransaction& transaction);

private:
    bool ReadLine(std::string_view& line);

    std::string text_;
    size_t pos_ = 0;
    int32_t ordinal_ = 0;
    bool pendingStart_ = false;  // a "#S" was read that begins the next transaction
    bool multiLine_ = false;
    std::string buffer_;
};

}  // namespace server

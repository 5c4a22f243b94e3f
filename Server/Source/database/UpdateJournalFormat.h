// The text format of the update journal: the folder and file names, the
// token lines that cut a journal file into transactions, and the line that
// carries one SQL statement.
//
// A journal file is a sequence of transactions, lines ended by CR LF:
//   #S                  start of a transaction
//   <statement>#E       one line per statement
//   #C                  end of the transaction: it is complete
// A reader also accepts "#U" ... "#F" (statement lines joined with blanks
// into one statement), which this writer never produces.
//
// A statement whose text holds a line break (CR or LF) cannot stand on one
// line as it is: split over lines it would be joined back without its line
// breaks, and a part of it equal to a token would cut the transaction. Such a
// statement, and one that begins with the encoding prefix itself, is written
// encoded: "#X", the text with "%" as "%25", CR as "%0D" and LF as "%0A", then
// "#E". Every other statement is written unchanged, so the files stay what
// older readers expect. A plain statement line always ends in "#E", so it can
// never be taken for a token line.
//
// File names: "U" + the file number with at least 7 digits + ".db". Numbers
// keep growing past 9,999,999 (more digits); files are ordered by number,
// not by name, so the order stays right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::string_view JournalStartToken = "#S";
inline constexpr std::string_view JournalCommitToken = "#C";
inline constexpr std::string_view JournalStatementEnd = "#E";
inline constexpr std::string_view JournalMultiLineStart = "#U";
inline constexpr std::string_view JournalMultiLineEnd = "#F";
inline constexpr std::string_view JournalEncodedPrefix = "#X";
inline constexpr std::string_view JournalLineEnd = "\r\n";

inline constexpr const char* UpdatesFolderName = "Updates";
inline constexpr const char* ControlFileName = "Control.db";
// Prefix of the file beside a journal file that keeps, in the journal's
// format, its transactions that could not be applied (never replayed).
inline constexpr const char* DeadLetterPrefix = "Dead-";

// Transactions a journal file takes before the writer switches to the next.
inline constexpr int32_t MaxTransactionsPerFile = 10000;  // switched after the 10,001st

// "U" + number (at least 7 digits, zero-padded) + ".db".
std::string UpdateFileName(int64_t number);
// True for a name of the form "U*.db" (letters compared without case).
bool IsUpdateFileName(std::string_view name);
// The number of a journal file name: the text between "U" and ".db" read as
// a decimal number; 0 when it is not one (as for "UX.db").
int64_t UpdateFileNumber(std::string_view name);

// The journal line (without its CR LF) of one statement.
std::string EncodeStatementLine(std::string_view sql);
// Appends that line and CR LF to out.
void AppendStatementLine(std::string& out, std::string_view sql);
// The statement already appended to out from `start` on becomes its line
// and CR LF, as AppendStatementLine would have written it.
void EndStatementLine(std::string& out, size_t start);
// The statement of a line that ended in "#E", given without its "#E": the
// text itself, or the decoded text of an encoded line.
std::string DecodeStatementText(std::string_view lineWithoutEnd);
// The same into out (its room kept).
void DecodeStatementText(std::string_view lineWithoutEnd, std::string& out);

}  // namespace server

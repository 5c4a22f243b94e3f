#include "Server/Source/database/TUpdateJournalReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Server/Source/database/UpdateJournalFormat.h"

namespace server {

bool TUpdateJournalReader::Open(const std::string& path, std::string& error)
{
    // Read whole at its size: a stream copy grows its buffer step by step,
    // which cost the replay more than its statements.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    const std::streamoff size = in.tellg();
    std::string text;
    if (size > 0) {
        text.resize(static_cast<size_t>(size));
        in.seekg(0);
        in.read(text.data(), size);
        text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    if (in.bad()) {
        error = "read error";
        return false;
    }
    // A file still growing: what came after the size was taken.
    in.clear();
    std::ostringstream rest;
    rest << in.rdbuf();
    text += std::move(rest).str();
    OpenText(std::move(text));
    return true;
}

void TUpdateJournalReader::OpenText(std::string text)
{
    text_ = std::move(text);
    pos_ = 0;
    ordinal_ = 0;
    pendingStart_ = false;
    multiLine_ = false;
    buffer_.clear();
}

bool TUpdateJournalReader::ReadLine(std::string_view& line)
{
    if (pos_ >= text_.size()) return false;
    // Two searches of one character each: find_first_of looks every
    // character up in its set with a call of its own, which made reading the
    // lines a tenth of the replay.
    const std::string_view rest = std::string_view(text_).substr(pos_);
    size_t end = std::min(rest.find('\r'), rest.size());
    end = std::min(rest.substr(0, end).find('\n'), end);
    end += pos_;
    if (end == text_.size()) {
        line = std::string_view(text_).substr(pos_);
        pos_ = text_.size();
        return true;
    }
    line = std::string_view(text_).substr(pos_, end - pos_);
    pos_ = end + 1;
    if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return true;
}

bool TUpdateJournalReader::Next(TJournalTransaction& t)
{
    // The statements are written over those the transaction held before,
    // so that a transaction read again and again keeps the room of its
    // texts instead of making each anew; the rest are let go at the end.
    size_t count = 0;
    const auto nextStatement = [&]() -> std::string& {
        if (count == t.Statements.size()) t.Statements.emplace_back();
        return t.Statements[count++];
    };
    t.MultiLineStatements.clear();
    std::string_view line;
    // Find the start of the next transaction.
    while (!pendingStart_) {
        if (!ReadLine(line)) {
            t.Statements.clear();
            return false;
        }
        if (line == JournalStartToken) {
            pendingStart_ = true;
        } else if (line == JournalMultiLineStart) {
            multiLine_ = true;
            buffer_.clear();
        }
    }
    pendingStart_ = false;
    t.Ordinal = ++ordinal_;
    buffer_.clear();
    while (ReadLine(line)) {
        if (line == JournalStartToken) {
            pendingStart_ = true;
            t.End = TJournalTransactionEnd::NextStart;
            t.Statements.resize(count);
            return true;
        }
        if (line == JournalCommitToken) {
            t.End = TJournalTransactionEnd::Complete;
            t.Statements.resize(count);
            return true;
        }
        if (line == JournalMultiLineStart) {
            multiLine_ = true;
            buffer_.clear();
            continue;
        }
        if (line == JournalMultiLineEnd) {
            if (multiLine_) {
                t.MultiLineStatements.push_back(count);
                nextStatement() = buffer_;
            }
            continue;
        }
        const bool endsStatement = line.size() >= 2 && line.substr(line.size() - 2) == JournalStatementEnd;
        if (multiLine_) {
            buffer_.append(endsStatement ? line.substr(0, line.size() - 2) : line);
            buffer_.push_back(' ');
        } else if (endsStatement) {
            if (buffer_.empty()) {
                DecodeStatementText(line.substr(0, line.size() - 2), nextStatement());
            } else {
                buffer_.append(line.substr(0, line.size() - 2));
                nextStatement() = buffer_;
                buffer_.clear();
            }
        } else {
            buffer_.append(line);
        }
    }
    t.End = TJournalTransactionEnd::EndOfFile;
    t.Statements.resize(count);
    return true;
}

}  // namespace server

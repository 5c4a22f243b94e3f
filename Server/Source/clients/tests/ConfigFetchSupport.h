// Test support for the configuration fetch: record 60, and the answers a
// client receives cut into their records ("1" a confirmation, "2:<code>" a
// failure, then per record its type and, for fixed records, the reference
// at offset 8; for sets and contact properties "x<rows>").
#pragma once

#include "common/protocol/ClientRecords.h"
#include "common/protocol/ConfigDataRecords.h"
#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/ServerFixedRecords.h"
#include "common/protocol/ServerItemRecords.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace server::testsupport {

// Lays out the 8-byte header, the kind at offset 8, the number at 12 and, from 16, the three
// references, each behind a length byte. With p "AGT000001" and the other two empty, the record
// has 16 + 10 + 1 + 1 = 28 bytes.
inline std::string FetchRecord(int32_t invokeId, int32_t kind, int32_t number, const std::string& p = "",
                               const std::string& s = "", const std::string& t = "", uint16_t subCode = 0)
{
    std::string out;
    common::AppendRecordHeader(out, {60, subCode, static_cast<uint32_t>(invokeId)});
    out.resize(16, '\0');
    common::PutUInt32(out, 8, static_cast<uint32_t>(kind));
    common::PutUInt32(out, 12, static_cast<uint32_t>(number));
    for (const std::string* ref : {&p, &s, &t}) {
        // The length has a single byte, so a reference may have at most 255 characters. An empty
        // one still leaves its zero byte, which keeps the later ones in place.
        out.push_back(static_cast<char>(ref->size()));
        out += *ref;
    }
    return out;
}

// The length of the record at the front of `in` (0 when unknown).
inline size_t RecordLength(std::string_view in)
{
    if (in.size() < 8) return 0;
    const uint16_t type = common::GetUInt16(in, 0);
    if (type == 61 || type == 62) return 8;
    if (type == 1 || type == 2) {
        common::TAnswerRecord answer;
        size_t consumed = 0;
        return common::DecodeAnswerRecord(in, answer, consumed) ? consumed : 0;
    }
    // The size comes from the layout table, whether or not that many bytes are present; Records
    // compares it with what is left.
    if (const auto* l = common::DataRecordLayout(type)) return l->Size;
    if (const auto* l = common::ServerFixedRecordLayout(type)) return l->Size;
    if (const auto* l = common::FixedRecordLayout(type)) return l->Size;
    // The records below carry a count or length at offset 8 or 12, so 16 bytes must be there
    // before it is read.
    if (in.size() < 16) return 0;
    // Here the field holds the length of the whole record, while the two cases further down add 16
    // to theirs: a type 606 record with 20 at offset 8 is 36 bytes long.
    if (type == 171) return common::GetUInt32(in, 12);
    if (common::RecordSetLayout(type) != nullptr) {
        common::TRecordSet set;
        size_t consumed = 0;
        return common::DecodeRecordSet(in, set, consumed) ? consumed : 0;
    }
    if (type >= 606 && type <= 626) return 16 + common::GetUInt32(in, 8);
    if (common::ItemRecordLayout(type) != nullptr) return 16 + common::GetUInt32(in, 12);
    return 0;
}

// The records of one message.
inline std::vector<std::string> Records(std::string_view message)
{
    std::vector<std::string> out;
    while (!message.empty()) {
        const size_t n = RecordLength(message);
        // A length of 0 would keep the loop from advancing, and one beyond the message would cut a
        // short record. Either ends the list with a marker, since the start of the next record is
        // then unknown.
        if (n == 0 || n > message.size()) {
            out.emplace_back("<malformed>");
            break;
        }
        out.emplace_back(message.substr(0, n));
        message.remove_prefix(n);
    }
    return out;
}

inline std::string Describe(const std::string& record)
{
    const uint16_t type = common::GetUInt16(record, 0);
    if (type == 1) return "1";
    if (type == 2) return "2:" + std::to_string(common::GetUInt16(record, 8));
    std::string d = std::to_string(type);
    if (common::DataRecordLayout(type) || common::ServerFixedRecordLayout(type) || common::FixedRecordLayout(type)) {
        // Type 101 has its reference four bytes later than the other fixed records. An empty
        // reference leaves just the type number.
        const std::string ref = common::GetFixedText(record, type == 101 ? 12 : 8, 10);
        if (!ref.empty()) d += ":" + ref;
    } else if (type == 171) {
        // Reads the count from the record itself, so three entries give "171x3". A type that fits
        // none of these branches is described by its bare number.
        d += "x" + std::to_string(common::GetUInt32(record, 8));
    } else if (common::RecordSetLayout(type) != nullptr) {
        common::TRecordSet set;
        size_t consumed = 0;
        d += common::DecodeRecordSet(record, set, consumed) ? "x" + std::to_string(set.Rows.size()) : "<bad set>";
    }
    return d;
}

// Every message as its records' descriptions, messages separated by "|".
inline std::vector<std::string> Shape(const std::optional<std::deque<std::string>>& messages)
{
    std::vector<std::string> out;
    if (!messages) return {"<no answer>"};
    for (const std::string& m : *messages) {
        // A confirmation in one message and a failure with code 5 in the next give "1", "|",
        // "2:5".
        if (!out.empty()) out.emplace_back("|");
        for (const std::string& r : Records(m)) out.push_back(r == "<malformed>" ? r : Describe(r));
    }
    return out;
}

// The first record of `type` among the messages.
inline std::string FindRecord(const std::optional<std::deque<std::string>>& messages, uint16_t type, size_t nth = 0)
{
    if (!messages) return {};
    // nth counts down only on records of the wanted type, because the type is compared first; nth
    // 1 therefore returns the second match.
    for (const std::string& m : *messages)
        for (const std::string& r : Records(m))
            if (r.size() >= 2 && common::GetUInt16(r, 0) == type && nth-- == 0) return r;
    // An empty string stands both for no messages and for too few matches.
    return {};
}

}  // namespace server::testsupport

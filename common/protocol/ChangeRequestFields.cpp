/*
 * Reads and writes fixed-offset fields of request records. The reader collects failures: after one
 * field outside the record, later reads give zero or empty values, and a decoder asks Ok once
 * before it hands over its result. The writer works in a buffer of fixed size and ignores a field
 * that does not fit.
 */
#include "common/protocol/ChangeRequestFields.h"

#include <cstring>

#include "common/protocol/ConfigFetchRecords.h"
#include "common/protocol/Utf8Text.h"

namespace common {

bool TRequestFieldReader::Inside(size_t offset, size_t bytes)
{
    // The offset is tested first so that the subtraction cannot wrap. ok_ is only ever cleared, so
    // after one miss even a field inside the record is refused.
    if (offset > record_.size() || bytes > record_.size() - offset) ok_ = false;
    return ok_;
}

uint32_t TRequestFieldReader::InvokeId()
{
    return Inside(4, 4) ? GetUInt32(record_, 4) : 0;
}

std::string TRequestFieldReader::Text(size_t offset, size_t fieldBytes, size_t width)
{
    if (!Inside(offset, fieldBytes)) return {};
    std::string_view field = record_.substr(offset, fieldBytes);
    // Without a zero the whole field is kept, and the cut then limits it: a full 10-byte reference
    // gives at most 9 bytes.
    field = field.substr(0, field.find('\0'));
    return std::string(CutUtf8(field, width));
}

int32_t TRequestFieldReader::Int32(size_t offset)
{
    return Inside(offset, 4) ? static_cast<int32_t>(GetUInt32(record_, offset)) : 0;
}

double TRequestFieldReader::Float64(size_t offset)
{
    double value = 0;
    if (Inside(offset, 8)) std::memcpy(&value, record_.data() + offset, sizeof value);
    return value;
}

TRequestFieldWriter::TRequestFieldWriter(uint16_t requestType, uint32_t invokeId, size_t size)
{
    AppendRecordHeader(record_, {requestType, rscRequest, invokeId});
    // The lower bound keeps resize from cutting into the header just appended.
    record_.resize(size < RecordHeaderSize ? RecordHeaderSize : size, '\0');
}

void TRequestFieldWriter::Text(size_t offset, size_t fieldBytes, std::string_view text)
{
    // A width of 0 must leave here, as fieldBytes - 1 would wrap.
    if (fieldBytes == 0 || offset + fieldBytes > record_.size()) return;
    const std::string_view cut = CutUtf8(text.substr(0, text.find('\0')), fieldBytes - 1);
    // Clearing the whole field removes a longer text written earlier and leaves the ending zero.
    std::memset(record_.data() + offset, 0, fieldBytes);
    std::memcpy(record_.data() + offset, cut.data(), cut.size());
}

void TRequestFieldWriter::Int32(size_t offset, int32_t value)
{
    if (offset + 4 <= record_.size()) PutUInt32(record_, offset, static_cast<uint32_t>(value));
}

void TRequestFieldWriter::Int16(size_t offset, uint16_t value)
{
    if (offset + 2 <= record_.size()) PutUInt16(record_, offset, value);
}

void TRequestFieldWriter::Byte(size_t offset, uint8_t value)
{
    if (offset < record_.size()) record_[offset] = static_cast<char>(value);
}

void TRequestFieldWriter::Float64(size_t offset, double value)
{
    if (offset + 8 <= record_.size()) std::memcpy(record_.data() + offset, &value, sizeof value);
}

bool DecodeReferenceRequest(std::string_view record, TReferenceRequest& out)
{
    TRequestFieldReader r(record);
    TReferenceRequest request;
    request.InvokeId = r.InvokeId();
    request.First = r.Reference(8);
    if (!r.Ok()) return false;
    out = std::move(request);
    return true;
}

bool DecodeReferencePairRequest(std::string_view record, TReferenceRequest& out)
{
    TRequestFieldReader r(record);
    TReferenceRequest request;
    request.InvokeId = r.InvokeId();
    request.First = r.Reference(8);
    // Bytes 18 to 27, so a record of 20 bytes passes the single-reference decoder but fails here.
    request.Second = r.Reference(18);
    if (!r.Ok()) return false;
    out = std::move(request);
    return true;
}

std::string EncodeReferenceRequest(uint16_t requestType, const TReferenceRequest& request)
{
    // One layout serves both decoders; an empty Second leaves its field zero.
    TRequestFieldWriter w(requestType, request.InvokeId, ReferenceRequestSize);
    w.Reference(8, request.First);
    w.Reference(18, request.Second);
    return w.Record();
}

}  // namespace common

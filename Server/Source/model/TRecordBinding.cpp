/*
 * Copies one field value between a record and a statement whose field types may differ. Unequal
 * types meet in a single yes/no reading, so they convert only when both can express a flag; other
 * pairs throw std::logic_error and leave the target unwritten.
 */
#include "Server/Source/model/TRecordBinding.h"

#include <stdexcept>

namespace server {

void CopyFieldValue(const TFieldRef& from, const TFieldRef& to)
{
    // Flags of every form read as one yes/no first.
    const auto yes = [](const TFieldRef& f) {
        // Text counts as yes only when it is exactly "Y"; "y" and "Yes" read as no.
        switch (f.Type) {
        case TFieldRef::Text: return f.Str() == "Y";
        case TFieldRef::Boolean: return f.Bool();
        case TFieldRef::YesNo: return f.Chr() == 'Y';
        default: throw std::logic_error("a record binding joins fields of types that do not convert");
        }
    };
    // Equal types go first so that a text such as "Sales" is kept whole instead of becoming "N".
    if (from.Type == to.Type) {
        switch (to.Type) {
        case TFieldRef::Text: to.SetStr(from.Str()); return;
        case TFieldRef::Integer: to.Int() = from.Int(); return;
        case TFieldRef::DateTime: to.Date() = from.Date(); return;
        case TFieldRef::Boolean: to.Bool() = from.Bool(); return;
        case TFieldRef::YesNo: to.Chr() = from.Chr(); return;
        }
    }
    switch (to.Type) {
    case TFieldRef::Boolean: to.Bool() = yes(from); return;
    case TFieldRef::YesNo: to.Chr() = yes(from) ? 'Y' : 'N'; return;
    case TFieldRef::Text:
        if (from.Type == TFieldRef::Boolean || from.Type == TFieldRef::YesNo) {
            to.SetStr(yes(from) ? "Y" : "N");
            return;
        }
        break;
    default: break;
    }
    throw std::logic_error("a record binding joins fields of types that do not convert");
}

}  // namespace server

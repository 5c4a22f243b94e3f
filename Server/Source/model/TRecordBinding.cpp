#include "Server/Source/model/TRecordBinding.h"

#include <stdexcept>

namespace server {

void CopyFieldValue(const TFieldRef& from, const TFieldRef& to)
{
    if (from.Type == to.Type) {
        switch (to.Type) {
        case TFieldRef::Text: to.SetStr(from.Str()); return;
        case TFieldRef::Integer: to.Int() = from.Int(); return;
        case TFieldRef::DateTime: to.Date() = from.Date(); return;
        case TFieldRef::Boolean: to.Bool() = from.Bool(); return;
        }
    }
    if (from.Type == TFieldRef::Text && to.Type == TFieldRef::Boolean) {
        to.Bool() = from.Str() == "Y";
        return;
    }
    if (from.Type == TFieldRef::Boolean && to.Type == TFieldRef::Text) {
        to.SetStr(from.Bool() ? "Y" : "N");
        return;
    }
    throw std::logic_error("a record binding joins fields of types that do not convert");
}

}  // namespace server

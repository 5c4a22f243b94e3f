// The late-binding glue of every interface of the type library, expanded
// from the same tables as the declarations.
#include "admin/framework/TypeLib.h"

#define IZ_GLUE_ONE(Name, Parent) IZ_DISPATCH_GLUE(Name, Parent, IZ_TABLE_##Name)
IZ_ALL_INTERFACES(IZ_GLUE_ONE)

namespace admin {

const std::vector<TTypeLibInterface>& TypeLibInterfaces()
{
#define IZ_LIST_ONE(Name, Parent) {#Name, Name::IID_},
    static const std::vector<TTypeLibInterface> list = {IZ_ALL_INTERFACES(IZ_LIST_ONE)};
#undef IZ_LIST_ONE
    return list;
}

}  // namespace admin

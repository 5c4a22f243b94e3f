/*
 * Forgets every outstanding request at once by assigning a default-constructed object.
 */
#include "console/model/TInvokeIDs.h"

namespace console {

void TInvokeIDs::Reset()
{
    *this = TInvokeIDs();
}

}  // namespace console

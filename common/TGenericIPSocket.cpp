/*
 * Destroying the object closes its descriptor, unless Socket is already InvalidSocket.
 */
#include "common/TGenericIPSocket.h"

#include <unistd.h>

namespace common {

TGenericIPSocket::~TGenericIPSocket()
{
    if (Socket != InvalidSocket) ::close(Socket);
}

}  // namespace common

/*
 * Opens a driver library in the constructor and fills one function pointer per listed entry point.
 * The destructor closes the library, so the pointers may be called only while the object lives.
 */
#include "tools/ctisim/client/TCtiDriverLibrary.h"

#include <dlfcn.h>

namespace ctisim {

TCtiDriverLibrary::TCtiDriverLibrary(const std::string& path)
{
    fHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!fHandle) {
        const char* why = ::dlerror();
        fError = why ? why : "dlopen failed";
        return;
    }
// The list leaves out the prefix: MakeCall is looked up as TTAPIMakeCall.
#define CTISIM_DRIVER_BIND(name) name = reinterpret_cast<decltype(name)>(Symbol("TTAPI" #name));
    CTISIM_DRIVER_ENTRY_POINTS(CTISIM_DRIVER_BIND)
#undef CTISIM_DRIVER_BIND
}

TCtiDriverLibrary::~TCtiDriverLibrary()
{
    if (fHandle) ::dlclose(fHandle);
}

void* TCtiDriverLibrary::Symbol(std::string_view name) const
{
    if (!fHandle) return nullptr;
    return ::dlsym(fHandle, std::string(name).c_str());
}

}  // namespace ctisim

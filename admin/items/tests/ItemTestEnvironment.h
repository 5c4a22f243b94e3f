// The library's classes registered once for the whole test program (see
// ItemTestEnvironment.cpp).
#pragma once

namespace admin::tests {

// Puts this program's own class registrations back after a test registered
// the loaded front-end library's in the program's registry file: the class
// keys leave that file again and the classes are known as at start-up.
void RestoreProgramRegistration();

}  // namespace admin::tests

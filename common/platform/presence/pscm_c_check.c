/* Compiles the presence status manager interface as C, so that it stays a C header. */
#include "common/platform/presence/pscm.h"

int pscm_c_check_size(void) { return (int)sizeof(PSCMContactResult); }

/* Compiles the driver interface as C, so that it stays a C header. */
#include "common/platform/cti/ttapi.h"

int ttapi_c_check_size(void) { return (int)sizeof(TTAPILineEvent); }

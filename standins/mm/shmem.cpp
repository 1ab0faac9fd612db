/* tmpfs, until it exists: start-up registers no type and makes no internal mount. */
#include <qarno/mm.h>

int shmem_init() { return 0; }

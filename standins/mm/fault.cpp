/* The out-of-memory handling of the fault path, until the killer exists: it does nothing. */
#include <qarno/mm.h>

void pagefault_out_of_memory() {}

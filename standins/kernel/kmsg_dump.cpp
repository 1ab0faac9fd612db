/* The log dumpers, until they exist: none is registered, so nothing is dumped. */
#include <qarno/kmsg_dump.h>

void kmsg_dump(kmsg_dump_reason) {}

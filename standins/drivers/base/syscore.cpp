/*
 * The system-core operations, until they exist: none is registered, so
 * there is nothing to shut down.
 */
#include <qarno/syscore_ops.h>

void syscore_shutdown() {}

/* Processor devices, until the device model exists: registering one succeeds and makes nothing. */
#include <qarno/cpu.h>

int register_cpu(cpu *, int) { return 0; }

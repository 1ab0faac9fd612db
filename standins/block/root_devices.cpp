/* The default I/O scheduler is built in, so it needs no module. */
#include <qarno/blkdev.h>

void load_default_elevator_module() {}

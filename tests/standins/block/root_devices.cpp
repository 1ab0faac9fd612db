/* The elevator stand-in, recording: module loads are counted. */
#include <qarno/blkdev.h>
#include "root_devices.h"

constinit int standin_elevator_loads;

void load_default_elevator_module() { standin_elevator_loads++; }

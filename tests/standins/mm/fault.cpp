/*
 * The out-of-memory handling of the fault path, recording: calls are counted.
 */
#include <qarno/mm.h>
#include "fault.h"

constinit mm_standin_record mm_standins;

void pagefault_out_of_memory() { mm_standins.oom_calls++; }

/*
 * What the recording memory-manager stand-in (mm/fault.cpp) was asked,
 * and the knobs tests turn.
 */
#pragma once

#include <qarno/mm.h>

struct mm_standin_record {
	unsigned oom_calls;           /* pagefault_out_of_memory calls */
};
extern mm_standin_record mm_standins;

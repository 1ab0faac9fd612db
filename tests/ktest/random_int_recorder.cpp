/* The fixed-answer wrap of get_random_int: see random_int_recorder.h. */
#include <qarno/random.h>
#include "random_int_recorder.h"

// Diverts get_random_int to a fixed word on request; the separate flag lets that word be 0 too.
constinit bool random_int_fixed;
constinit unsigned int random_int_value;

unsigned int __real__Z14get_random_intv() asm("__real__Z14get_random_intv");

extern "C" unsigned int __wrap__Z14get_random_intv()
{
	if (random_int_fixed)
		return random_int_value;
	return __real__Z14get_random_intv();
}

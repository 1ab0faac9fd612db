/* The random-word stand-in, with a test's fixed value while one is set. */
#include <qarno/random.h>
#include "random_int.h"

constinit bool standin_random_int_fixed;
constinit unsigned int standin_random_int_value;

unsigned int get_random_int()
{
	if (standin_random_int_fixed)
		return standin_random_int_value;
	unsigned int v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

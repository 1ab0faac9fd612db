/*
 * The random word of address-space randomisation, until the pools exist:
 * taken from the pool's bytes.
 */
#include <qarno/random.h>

unsigned int get_random_int()
{
	unsigned int v;
	get_random_bytes(&v, sizeof(v));
	return v;
}

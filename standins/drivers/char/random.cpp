/*
 * The entropy pool, until the random-number pools exist: interrupts feed
 * nothing, and the bytes come from a generator state of their own.
 */
#include <qarno/random.h>

void add_interrupt_randomness(int, int) {}

void get_random_bytes(void *buf, int nbytes)
{
	static constinit rnd_state pool = { 0x2545f491u, 0x9e3779b9u, 0x6a09e667u };
	prandom_bytes_state(&pool, buf, nbytes);
}

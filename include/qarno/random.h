/*
 * Pseudo-random numbers: L'Ecuyer's three-component combined Tausworthe
 * generator (taus88). Fast and lock-free, not cryptographically secure:
 * for identifiers, UUIDs and randomised timers where predictability is
 * acceptable. The entropy pool's get_random_bytes is for secrets.
 */
#pragma once

#include <qarno/types.h>

/*
 * A generator state. Each word must stay at or above its component's
 * minimum (s1 >= 2, s2 >= 8, s3 >= 16), or that component degenerates to 0
 * for ever; the seeding routines see to it.
 */
struct rnd_state {
	u32 s1, s2, s3;
};

/* The shared state: zero until prandom_init, reseeded late in start-up. */
extern rnd_state net_rand_state;

u32 prandom_u32_state(rnd_state *state);
u32 prandom_u32();
/* Fills len bytes, one output per 4 (lowest byte first), one more for a 1-3 byte tail; len <= 0 does nothing. */
void prandom_bytes_state(rnd_state *state, void *buf, int len);
void prandom_bytes(void *buf, int len);
/* Mixes entropy into s1 of net_rand_state. */
void prandom_seed(u32 entropy);
/* Initialisation calls: seed from the tick counter (core), reseed from the entropy pool (late). */
int prandom_init();
int prandom_reseed();

/*
 * The entropy pool's bytes. Stand-in (standins/drivers/char/random.cpp)
 * until the random device exists: they come from a private generator state.
 */
void get_random_bytes(void *buf, int nbytes);
/* Entropy from an interrupt's line and its handlers' request flags (stand-in: standins/drivers/char/random.cpp). */
void add_interrupt_randomness(int irq, int irq_flags);

/* A random word for address-space randomisation (stand-in: standins/drivers/char/random_int.cpp). */
unsigned int get_random_int();

struct file_operations;
/* /dev/random and /dev/urandom (minors 8 and 9 of the memory major). */
extern const file_operations random_fops, urandom_fops;

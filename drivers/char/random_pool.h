/*
 * The pools' records and primitives, shared with the tests that check
 * mixing, hashing and the accounting against fixed states.
 */
#pragma once

#include <qarno/types.h>

struct pool_shape {
	int words;
	int taps[5];
};

struct entropy_pool {
	const pool_shape *shape;
	u32 *words;
	const char *name;
	entropy_pool *source;
	u32 limited;
	u32 add_index;
	u32 rotate;
	s32 entropy_bits;
	s32 credited_bits;
	unsigned initialized : 1;
	u8 last_data_init;
	u8 last_data[10];
};

/* The timing of one source: its last time and the last two differences. */
struct timer_rand_state {
	long last_time, last_delta, last_delta2;
	unsigned dont_count : 1;
};

constexpr int EXTRACT_SIZE = 10;

extern entropy_pool input_pool, blocking_pool, nonblocking_pool;
extern int random_read_wakeup_thresh, random_write_wakeup_thresh;
extern u32 random_int_secret[16];
/* The "random.debug" parameter: log the credits at each step. */
extern bool random_debug;

/* out, when given, receives the 16 words after the new mixing position. */
void _mix_pool_bytes(entropy_pool *r, const void *in, int nbytes, u32 out[16]);
void credit_entropy_bits(entropy_pool *r, int nbits);
void extract_buf(entropy_pool *r, u8 out[EXTRACT_SIZE]);
ssize_t extract_entropy(entropy_pool *r, void *buf, size_t nbytes, int min, int reserve);
/* Mixes the tick count and num into the input pool; credits by the smallest of the three differences. */
void add_timer_randomness(timer_rand_state *state, unsigned num);
/* The boot state of every pool (credits zeroed, time and identity mixed in). */
void rand_initialize_pools();

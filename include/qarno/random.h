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
 * The entropy pools: an input pool collecting timing and device bytes
 * with a credited estimate of their entropy, a blocking output pool
 * (/dev/random) handing out no more than was credited, and a non-blocking
 * one (/dev/urandom, get_random_bytes). Output is the SHA-1 compression of
 * a pool, fed back into it. Any context for the sources and
 * get_random_bytes; the device operations run in process context.
 */
struct file_operations;

/* Bytes from the non-blocking pool; never waits. */
void get_random_bytes(void *buf, int nbytes);
/* No processor generator exists: the same as get_random_bytes. */
void get_random_bytes_arch(void *buf, int nbytes);
/* 16 random bytes shaped as a version-4, variant-10 UUID. */
void generate_random_uuid(unsigned char uuid_out[16]);
/* A quick word keyed by a per-boot secret, for address-space randomisation. */
unsigned int get_random_int();
/* A page-aligned address in [start, end - len), or 0 when the range is too small. */
unsigned long randomize_range(unsigned long start, unsigned long end, unsigned long len);

/* Bytes mixed into the input and non-blocking pools without credit. */
void add_device_randomness(const void *buf, unsigned int size);
/* An input event's timing; a value equal to the last one is ignored. */
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
/* An interrupt's timing, from its line and its handlers' request flags. */
void add_interrupt_randomness(int irq, int irq_flags);
/* A disk's request completion timing; nothing for a disk without its state. */
struct gendisk;
void add_disk_randomness(gendisk *disk);
/* Gives a new disk its timing state (none when memory is short). */
void rand_initialize_disk(gendisk *disk);

/* The request codes of the random devices. */
constexpr unsigned RNDGETENTCNT = 0x40045200, RNDADDTOENTCNT = 0x80045201,
		   RNDADDENTROPY = 0x80085203, RNDZAPENTCNT = 0x20005204, RNDCLEARPOOL = 0x20005206;

/* /dev/random (1,8) and /dev/urandom (1,9). */
extern const file_operations random_fops, urandom_fops;

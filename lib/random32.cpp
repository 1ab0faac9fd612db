/*
 * The taus88 generator: three linear feedback shift registers of 31, 29
 * and 28 bits, combined by XOR. Each word is advanced by its own component
 * only, so an interrupt between the three updates leaves every word a valid
 * state of its component.
 */
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/random.h>

constinit rnd_state net_rand_state;

u32 prandom_u32_state(rnd_state *state)
{
	u32 s1 = state->s1, s2 = state->s2, s3 = state->s3;
	state->s1 = ((s1 & 0xfffffffeu) << 12) ^ (((s1 << 13) ^ s1) >> 19);
	state->s2 = ((s2 & 0xfffffff8u) << 4) ^ (((s2 << 2) ^ s2) >> 25);
	state->s3 = ((s3 & 0xfffffff0u) << 17) ^ (((s3 << 3) ^ s3) >> 11);
	return state->s1 ^ state->s2 ^ state->s3;
}

u32 prandom_u32() { return prandom_u32_state(&net_rand_state); }

void prandom_bytes_state(rnd_state *state, void *buf, int len)
{
	u8 *p = static_cast<u8 *>(buf);
	int i;
	/* i + 3 cannot overflow where len - 3 would for the most negative length */
	for (i = 0; i + 3 < len; i += 4) {
		u32 r = prandom_u32_state(state);
		p[i] = (u8)r;
		p[i + 1] = (u8)(r >> 8);
		p[i + 2] = (u8)(r >> 16);
		p[i + 3] = (u8)(r >> 24);
	}
	if (i < len) {
		u32 r = prandom_u32_state(state);
		for (; i < len; i++, r >>= 8)
			p[i] = (u8)r;
	}
}

void prandom_bytes(void *buf, int len) { prandom_bytes_state(&net_rand_state, buf, len); }

namespace {

/*
 * A word below its component's minimum is lifted by the minimum. The
 * minima are those of the components (2, 8, 16): the bits below them are
 * masked off by the step, so a word of 1, 7 or 15 would become 0 and stay
 * there.
 */
u32 seed(u32 x, u32 m) { return x < m ? x + m : x; }

} // namespace

void prandom_seed(u32 entropy)
{
	net_rand_state.s1 = seed(net_rand_state.s1 ^ entropy, 2);
}

int prandom_init()
{
	rnd_state *state = &net_rand_state;
	state->s1 = seed((u32)jiffies * 69069u, 2);
	state->s2 = seed(state->s1 * 69069u, 8);
	state->s3 = seed(state->s2 * 69069u, 16);
	/* Warm up: the first outputs still show the linear seeding. */
	for (int i = 0; i < 6; i++)
		prandom_u32_state(state);
	return 0;
}
core_initcall(prandom_init, 008);

int prandom_reseed()
{
	u32 seeds[3];
	get_random_bytes(seeds, sizeof(seeds));
	rnd_state *state = &net_rand_state;
	state->s1 = seed(seeds[0], 2);
	state->s2 = seed(seeds[1], 8);
	state->s3 = seed(seeds[2], 16);
	prandom_u32_state(state);
	return 0;
}
late_initcall(prandom_reseed, 006);

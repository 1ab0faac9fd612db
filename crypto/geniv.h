/* What the IV generators share: the first-call seeding and the sequence-number block. */
#pragma once

#include <qarno/crypto_rng.h>
#include <qarno/interrupt.h>
#include <qarno/string.h>

/*
 * The first givencrypt of a transform swaps itself for next and fills
 * seed from the default generator, once even when callers race: bottom
 * halves are off around the swap, which is the transform's lock here.
 */
template <typename Fn>
int geniv_seed_once(Fn **slot, Fn *first, Fn *next, u8 *seed, unsigned len)
{
	int err = 0;
	local_bh_disable();
	if (*slot == first) {
		*slot = next;
		err = crypto_rng_get_bytes(crypto_default_rng, seed, len);
	}
	local_bh_enable();
	return err;
}

/* ivsize - 8 zero bytes and the big-endian sequence number (its last ivsize bytes when shorter). */
inline void geniv_seq_block(u8 *iv, unsigned ivsize, u64 seq)
{
	unsigned len = ivsize < 8 ? ivsize : 8;
	memset(iv, 0, ivsize - len);
	for (unsigned i = 0; i < len; i++)
		iv[ivsize - 1 - i] = u8(seq >> (8 * i));
}

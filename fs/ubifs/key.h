/*
 * Keys order every leaf node of the index: word 0 the inode number, word 1
 * the key type in bits 29-31 over a 29-bit block number or name hash,
 * compared as two unsigned words. On the media a leaf holds its key as 8
 * little-endian bytes in a 16-byte field; a branch holds the 8 bytes.
 */
#pragma once

#include <qarno/string.h>
#include "ubifs-media.h"

struct ubifs_key {
	u32 w[2]; /* word 0 the inode number, word 1 type and value */
};

constexpr int UBIFS_S_KEY_BLOCK_BITS = 29;
constexpr u32 UBIFS_S_KEY_BLOCK_MASK = 0x1FFFFFFF, UBIFS_S_KEY_HASH_MASK = 0x1FFFFFFF;
/* The key of nodes without one (the scanner's marker): word 1 is a bare 4, no type bits. */
constexpr u32 UBIFS_INVALID_KEY_INUM = 0xDEADBEAF, UBIFS_INVALID_KEY_W1 = 4;

/* Hashes 0, 1 and 2 are the directory positions of ".", ".." and the end. */
inline u32 key_mask_hash(u32 hash)
{
	hash &= UBIFS_S_KEY_HASH_MASK;
	return hash <= 2 ? hash + 3 : hash;
}

/* Each byte as a signed number, up to the first zero byte. */
inline u32 key_r5_hash(const char *s, int len)
{
	u32 a = 0;
	for (; len > 0 && *s; len--, s++) {
		int c = static_cast<signed char>(*s);
		a += u32(c) * 16;
		a += u32(c >> 4);
		a *= 11;
	}
	return key_mask_hash(a);
}

/* The first four bytes as a little-endian number: names hash in order, for tests. */
inline u32 key_test_hash(const char *s, int len)
{
	u32 a = 0;
	for (int i = 0; i < len && i < 4; i++)
		a |= u32(u8(s[i])) << (8 * i);
	return key_mask_hash(a);
}

inline ubifs_key make_key(u32 inum, ubifs_key_type type, u32 value)
{
	return { { inum, value | u32(type) << UBIFS_S_KEY_BLOCK_BITS } };
}
inline ubifs_key ino_key_init(u32 inum) { return make_key(inum, UBIFS_INO_KEY, 0); }
/* block must fit 29 bits: a file holds at most 2^29 blocks. */
inline ubifs_key data_key_init(u32 inum, u32 block) { return make_key(inum, UBIFS_DATA_KEY, block & UBIFS_S_KEY_BLOCK_MASK); }
inline ubifs_key dent_key_init_hash(u32 inum, u32 hash) { return make_key(inum, UBIFS_DENT_KEY, hash); }
inline ubifs_key xent_key_init_hash(u32 inum, u32 hash) { return make_key(inum, UBIFS_XENT_KEY, hash); }
inline ubifs_key trun_key_init(u32 inum) { return make_key(inum, UBIFS_TRUN_KEY, 0); }
inline ubifs_key invalid_key_init() { return { { UBIFS_INVALID_KEY_INUM, UBIFS_INVALID_KEY_W1 } }; }

inline u32 key_inum(const ubifs_key &k) { return k.w[0]; }
inline int key_type(const ubifs_key &k) { return int(k.w[1] >> UBIFS_S_KEY_BLOCK_BITS); }
inline u32 key_block(const ubifs_key &k) { return k.w[1] & UBIFS_S_KEY_BLOCK_MASK; }
inline u32 key_hash(const ubifs_key &k) { return k.w[1] & UBIFS_S_KEY_HASH_MASK; }

/* Negative, 0 or positive as a orders before, with or after b. */
inline int keys_cmp(const ubifs_key &a, const ubifs_key &b)
{
	if (a.w[0] != b.w[0])
		return a.w[0] < b.w[0] ? -1 : 1;
	if (a.w[1] != b.w[1])
		return a.w[1] < b.w[1] ? -1 : 1;
	return 0;
}

/* From and to the media's 8 key bytes; a leaf's field is 16 bytes, the rest zero. */
inline ubifs_key key_read(const u8 *from)
{
	ubifs_key k;
	for (int w = 0; w < 2; w++)
		k.w[w] = u32(from[4 * w]) | u32(from[4 * w + 1]) << 8 | u32(from[4 * w + 2]) << 16 |
			   u32(from[4 * w + 3]) << 24;
	return k;
}
inline void key_write_idx(const ubifs_key &k, u8 *to)
{
	for (int w = 0; w < 2; w++)
		for (int i = 0; i < 4; i++)
			to[4 * w + i] = u8(k.w[w] >> (8 * i));
}
inline void key_write(const ubifs_key &k, u8 *to)
{
	key_write_idx(k, to);
	memset(to + UBIFS_SK_LEN, 0, UBIFS_MAX_KEY_LEN - UBIFS_SK_LEN);
}

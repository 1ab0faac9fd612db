/*
 * Cursors over scatter lists for the cipher modes: the plain cursor with
 * its copies, and the block-cipher walk, which hands the mode mapped,
 * aligned chunks of whole blocks and bounces a block that straddles
 * entries or pages (or sits unaligned) through a small buffer.
 */
#pragma once

#include <qarno/crypto.h>
#include <qarno/scatterlist.h>

struct scatter_walk {
	scatterlist *sg;
	unsigned offset; /* from the entry's page, so it may pass 4096 */
};

void scatterwalk_start(scatter_walk *walk, scatterlist *sg);
unsigned scatterwalk_pagelen(scatter_walk *walk);
void *scatterwalk_map(scatter_walk *walk);
void scatterwalk_done(scatter_walk *walk, int out, int more);
void scatterwalk_copychunks(void *buf, scatter_walk *walk, size_t nbytes, int out);
void scatterwalk_map_and_copy(void *buf, scatterlist *sg, unsigned start, unsigned nbytes, int out);
/* One entry over len bytes of kernel memory at buf (the entry's end mark is kept). */
void scatterwalk_set_buf(scatterlist *sg, const void *buf, unsigned len);
/* head[0] over len bytes at buf, followed by list (head has two entries). */
void scatterwalk_chain_buf(scatterlist head[2], const void *buf, unsigned len, scatterlist *list);

using crypto_blkcipher = crypto_tfm;

struct blkcipher_desc {
	crypto_blkcipher *tfm;
	void *info; /* the IV, updated in place */
	u32 flags;
};

constexpr unsigned BLKCIPHER_MAX_BLOCK = 32;

struct blkcipher_walk {
	union {
		u8 *virt;
	} src, dst;
	scatter_walk in;
	unsigned nbytes;
	scatter_walk out;
	unsigned total;
	u8 *iv;
	unsigned flags;
	unsigned walk_blocksize;
	unsigned bsize;
	alignas(CRYPTO_MINALIGN) u8 buffer[BLKCIPHER_MAX_BLOCK];
	alignas(CRYPTO_MINALIGN) u8 ivbuf[BLKCIPHER_MAX_BLOCK];
};

constexpr unsigned BLKCIPHER_WALK_SLOW = 2;

inline void blkcipher_walk_init(blkcipher_walk *walk, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	walk->in.sg = src;
	walk->out.sg = dst;
	walk->total = nbytes;
}

int blkcipher_walk_virt(blkcipher_desc *desc, blkcipher_walk *walk);
int blkcipher_walk_virt_block(blkcipher_desc *desc, blkcipher_walk *walk, unsigned blocksize);
int blkcipher_walk_done(blkcipher_desc *desc, blkcipher_walk *walk, int err);

extern const crypto_type crypto_blkcipher_type;

inline crypto_blkcipher *crypto_alloc_blkcipher(const char *name, u32 type, u32 mask)
{
	return crypto_alloc_base(name, (type & ~CRYPTO_ALG_TYPE_MASK) | CRYPTO_ALG_TYPE_BLKCIPHER,
				 mask | CRYPTO_ALG_TYPE_MASK);
}
inline void crypto_free_blkcipher(crypto_blkcipher *tfm) { crypto_free_tfm(tfm); }
inline int crypto_blkcipher_setkey(crypto_blkcipher *tfm, const u8 *key, unsigned keylen)
{
	return tfm->crt_u.blkcipher.setkey(tfm, key, keylen);
}
inline unsigned crypto_blkcipher_ivsize(crypto_blkcipher *tfm) { return tfm->__crt_alg->cra_u.blkcipher.ivsize; }
inline int crypto_blkcipher_encrypt_iv(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	return desc->tfm->crt_u.blkcipher.encrypt(desc, dst, src, nbytes);
}
inline int crypto_blkcipher_decrypt_iv(blkcipher_desc *desc, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	return desc->tfm->crt_u.blkcipher.decrypt(desc, dst, src, nbytes);
}

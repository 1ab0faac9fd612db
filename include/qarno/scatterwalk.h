/*
 * Cursors over scatter lists for the cipher modes: the plain cursor with
 * its copies, and the block-cipher walks, which hand the mode aligned
 * chunks of whole blocks (mapped, or as pages) and bounce what is
 * unaligned through a page, and a block that straddles entries or pages
 * through a small buffer.
 */
#pragma once

#include <qarno/crypto.h>
#include <qarno/hardirq.h>
#include <qarno/list.h>
#include <qarno/scatterlist.h>

struct scatter_walk {
	scatterlist *sg;
	unsigned offset; /* from the entry's page, so it may pass 4096 */
};

void scatterwalk_start(scatter_walk *walk, scatterlist *sg);
unsigned scatterwalk_pagelen(scatter_walk *walk);
/* Mapped atomically: no sleeping until scatterwalk_unmap releases it. */
void *scatterwalk_map(scatter_walk *walk);
inline void scatterwalk_unmap(void *) { preempt_count_sub(1); }
/* The page of the walk's position. */
page *scatterwalk_page(scatter_walk *walk);
void scatterwalk_done(scatter_walk *walk, int out, int more);
/* Moves the walk nbytes on, as a copy would, without touching the data. */
void scatterwalk_skip(scatter_walk *walk, size_t nbytes);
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

/* What a step hands the mode: pages in physical mode, mapped addresses otherwise. */
union blkcipher_walk_pos {
	struct {
		::page *page;
		unsigned long offset;
	} phys;
	struct {
		u8 *addr;
	} virt;
};

struct blkcipher_walk {
	blkcipher_walk_pos src, dst;
	scatter_walk in;
	unsigned nbytes;
	scatter_walk out;
	unsigned total;
	void *page;  /* the bounce page for unaligned data, or none */
	u8 *buffer;  /* the bounce buffer of a block across a boundary (and the IV's copy), or none */
	u8 *iv;
	unsigned flags;
	unsigned walk_blocksize;
};

constexpr unsigned BLKCIPHER_WALK_PHYS = 1, BLKCIPHER_WALK_SLOW = 2, BLKCIPHER_WALK_COPY = 4,
		   BLKCIPHER_WALK_DIFF = 8;
/* The step's source (and with DIFF its destination) is mapped until the step's end. */
constexpr unsigned BLKCIPHER_WALK_MAPPED = 16;

inline void blkcipher_walk_init(blkcipher_walk *walk, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	walk->in.sg = src;
	walk->out.sg = dst;
	walk->total = nbytes;
}

int blkcipher_walk_virt(blkcipher_desc *desc, blkcipher_walk *walk);
int blkcipher_walk_phys(blkcipher_desc *desc, blkcipher_walk *walk);
int blkcipher_walk_virt_block(blkcipher_desc *desc, blkcipher_walk *walk, unsigned blocksize);
int blkcipher_walk_done(blkcipher_desc *desc, blkcipher_walk *walk, int err);

/*
 * The walk of an asynchronous request: pages and offsets for a driver. A
 * block across a boundary, or unaligned, goes through a pending buffer that
 * __ablkcipher_walk_complete writes out once the hardware is done.
 */
struct ablkcipher_request;

struct ablkcipher_walk {
	struct {
		::page *page;
		unsigned offset;
	} src, dst;
	scatter_walk in;
	unsigned nbytes;
	scatter_walk out;
	unsigned total;
	list_head buffers;
	u8 *iv_buffer;
	u8 *iv;
	unsigned flags;
	unsigned blocksize;
};

constexpr unsigned ABLKCIPHER_WALK_SLOW = 1;

inline void ablkcipher_walk_init(ablkcipher_walk *walk, scatterlist *dst, scatterlist *src, unsigned nbytes)
{
	walk->in.sg = src;
	walk->out.sg = dst;
	walk->total = nbytes;
	INIT_LIST_HEAD(&walk->buffers);
}

int ablkcipher_walk_phys(ablkcipher_request *req, ablkcipher_walk *walk);
int ablkcipher_walk_done(ablkcipher_request *req, ablkcipher_walk *walk, int err);
void __ablkcipher_walk_complete(ablkcipher_walk *walk);
inline void ablkcipher_walk_complete(ablkcipher_walk *walk)
{
	if (!list_empty(&walk->buffers))
		__ablkcipher_walk_complete(walk);
}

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

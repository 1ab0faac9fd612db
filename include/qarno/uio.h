/* Scatter-gather segments of user (iovec) and kernel (kvec) memory. */
#pragma once

#include <qarno/types.h>

struct iovec {
	void *iov_base; /* a user address */
	size_t iov_len;
};

struct kvec {
	void *iov_base; /* a kernel address */
	size_t iov_len;
};

/* The bytes of nr_segs segments. */
inline size_t iov_length(const iovec *iov, unsigned long nr_segs)
{
	size_t ret = 0;
	for (unsigned long seg = 0; seg < nr_segs; seg++)
		ret += iov[seg].iov_len;
	return ret;
}

/* Cuts the segments to to bytes: the number of segments left; *nr_segs is not changed. */
unsigned long iov_shorten(iovec *iov, unsigned long nr_segs, size_t to);

/* A position in an iovec array: the current segment, the offset in it, and the bytes left in all. */
struct iov_iter {
	const iovec *iov;
	unsigned long nr_segs;
	size_t iov_offset;
	size_t count;
};

/* Over count + written bytes, advanced past the written ones. */
void iov_iter_init(iov_iter *i, const iovec *iov, unsigned long nr_segs, size_t count, size_t written);
inline size_t iov_iter_count(const iov_iter *i) { return i->count; }
/*
 * Copies bytes into the page at offset, stopping at the first fault: the
 * bytes copied. The atomic form needs page faults disabled (a fatal
 * inconsistency otherwise) and so never sleeps on the source.
 */
struct page;
size_t iov_iter_copy_from_user_atomic(page *pg, iov_iter *i, unsigned long offset, size_t bytes);
size_t iov_iter_copy_from_user(page *pg, iov_iter *i, unsigned long offset, size_t bytes);
/* Moves past bytes (no more than are left) and past empty segments while bytes remain. */
void iov_iter_advance(iov_iter *i, size_t bytes);
/* Touches the current segment's first byte, and its last when that is in another page: non-zero on a fault. */
int iov_iter_fault_in_readable(iov_iter *i, size_t bytes);
size_t iov_iter_single_seg_count(const iov_iter *i);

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

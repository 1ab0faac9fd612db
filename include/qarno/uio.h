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

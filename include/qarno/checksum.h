/*
 * The Internet checksum (RFC 1071): 32-bit one's-complement partial sums
 * with end-around carry, not folded to 16 bits. Folding a sum (adding its
 * halves with end-around carry) and complementing it gives the checksum
 * field in memory byte order; the folded value of the same bytes does not
 * depend on their alignment. Lengths are byte counts; a length of 0 or less
 * sums nothing and returns the partial sum. Buffers may have any alignment.
 */
#pragma once

#include <qarno/types.h>

/* The buffer's partial sum added to sum. Any context. */
u32 csum_partial(const void *buff, int len, u32 sum);

/*
 * Copies len bytes of kernel memory from src to dst (which must not
 * overlap) and returns their partial sum, as csum_partial would give it
 * over dst, added to sum. Any context.
 */
u32 csum_partial_copy_nocheck(const void *src, void *dst, int len, u32 sum);

/*
 * csum_partial_copy_nocheck where one side is user memory. The caller has
 * range-tested the user side. A fault while reading the source copies the
 * bytes before the faulting address, zeroes the rest of the destination up
 * to len, stores -EFAULT through err_ptr and returns a meaningless sum; a
 * fault while writing the destination stores -EFAULT and returns
 * 0xFFFFFFFF. err_ptr is left alone on success. May sleep on a page fault.
 */
u32 __csum_partial_copy_user(const void *src, void *dst, int len, u32 sum, int *err_ptr);

/* One's-complement addition of two partial sums. */
inline u32 csum_add(u32 csum, u32 addend)
{
	u32 res = csum + addend;
	return res + (res < addend);
}
inline u32 csum_sub(u32 csum, u32 addend) { return csum_add(csum, ~addend); }
/* A partial sum of bytes that start at an odd position is rotated by a byte before it is added. */
inline u32 csum_block_add(u32 csum, u32 csum2, int offset)
{
	if (offset & 1)
		csum2 = (csum2 << 8) | (csum2 >> 24);
	return csum_add(csum, csum2);
}
inline u32 csum_block_sub(u32 csum, u32 csum2, int offset) { return csum_block_add(csum, ~csum2, offset); }
/* The pseudo-header of a transport checksum (addresses in network order) added to sum, unfolded. */
inline u32 csum_tcpudp_nofold(u32 saddr, u32 daddr, u32 len, u8 proto, u32 sum)
{
	u64 s = (u64)sum + saddr + daddr;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	s += (u64)(proto + len) << 8;
#else
	s += proto + len;
#endif
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return (u32)s;
}
/* The complemented 16-bit fold: the checksum field in memory byte order. */
inline u16 csum_fold(u32 csum)
{
	u32 sum = (csum & 0xffff) + (csum >> 16);
	sum = (sum & 0xffff) + (sum >> 16);
	return (u16)~sum;
}

/* The folded transport checksum with its pseudo-header. */
inline u16 csum_tcpudp_magic(u32 saddr, u32 daddr, u32 len, u8 proto, u32 sum)
{
	return csum_fold(csum_tcpudp_nofold(saddr, daddr, len, proto, sum));
}

/*
 * I/O vectors of the socket calls: copies between kernel memory and a
 * user vector array, either consuming the vectors (a later copy goes on
 * where this one stopped) or from an offset leaving them as they are, the
 * copy with a running Internet checksum, and the import of a message's
 * vectors.
 */
#include <net/sock.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

/* Largest total a message may carry: each vector is cut to stay at or below it. */
constexpr size_t MAX_RW_TOTAL = 0x7fffffff;

int verify_iovec(msghdr *m, iovec *iov, void *address, int mode)
{
	if (m->msg_namelen) {
		if (mode == VERIFY_READ) {
			int err = move_addr_to_kernel(m->msg_name, m->msg_namelen, static_cast<sockaddr_storage *>(address));
			if (err < 0)
				return err;
		}
		m->msg_name = address;
	} else {
		m->msg_name = nullptr;
	}
	size_t size = m->msg_iovlen * sizeof(iovec);
	if (user_read_block(iov, m->msg_iov, size))
		return -EFAULT;
	m->msg_iov = iov;
	size_t total = 0;
	for (size_t ct = 0; ct < m->msg_iovlen; ct++) {
		size_t len = iov[ct].iov_len;
		if (len > MAX_RW_TOTAL - total) {
			len = MAX_RW_TOTAL - total;
			iov[ct].iov_len = len;
		}
		total += len;
	}
	return (int)total;
}

int memcpy_toiovec(iovec *iov, const unsigned char *kdata, int len)
{
	while (len > 0) {
		if (iov->iov_len) {
			int copy = (int)iov->iov_len < len ? (int)iov->iov_len : len;
			if (user_write_block(iov->iov_base, kdata, copy))
				return -EFAULT;
			kdata += copy;
			len -= copy;
			iov->iov_len -= copy;
			iov->iov_base = static_cast<char *>(iov->iov_base) + copy;
		}
		iov++;
	}
	return 0;
}

int memcpy_fromiovec(unsigned char *kdata, iovec *iov, int len)
{
	while (len > 0) {
		if (iov->iov_len) {
			int copy = (int)iov->iov_len < len ? (int)iov->iov_len : len;
			if (user_read_block(kdata, iov->iov_base, copy))
				return -EFAULT;
			len -= copy;
			kdata += copy;
			iov->iov_base = static_cast<char *>(iov->iov_base) + copy;
			iov->iov_len -= copy;
		}
		iov++;
	}
	return 0;
}

/* Skips whole vectors while offset covers them, leaving offset within the one returned. */
static const iovec *skip_to(const iovec *iov, int &offset)
{
	while (offset >= (int)iov->iov_len) {
		offset -= iov->iov_len;
		iov++;
	}
	return iov;
}

int memcpy_toiovecend(const iovec *iov, const unsigned char *kdata, int offset, int len)
{
	for (iov = skip_to(iov, offset); len > 0; offset = 0, iov++) {
		int copy = (int)iov->iov_len - offset;
		if (copy > len)
			copy = len;
		if (copy <= 0)
			continue;
		if (user_write_block(static_cast<char *>(iov->iov_base) + offset, kdata, copy))
			return -EFAULT;
		kdata += copy;
		len -= copy;
	}
	return 0;
}

int memcpy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, int len)
{
	for (iov = skip_to(iov, offset); len > 0; offset = 0, iov++) {
		int copy = (int)iov->iov_len - offset;
		if (copy > len)
			copy = len;
		if (copy <= 0)
			continue;
		if (user_read_block(kdata, static_cast<const char *>(iov->iov_base) + offset, copy))
			return -EFAULT;
		kdata += copy;
		len -= copy;
	}
	return 0;
}

int csum_partial_copy_fromiovecend(unsigned char *kdata, const iovec *iov, int offset, unsigned int len, u32 *csump)
{
	u32 csum = *csump;
	int partial_cnt = 0, err = 0;
	iov = skip_to(iov, offset);
	while (len > 0) {
		unsigned char *base = static_cast<unsigned char *>(iov->iov_base) + offset;
		unsigned int copy = iov->iov_len - offset;
		if (copy > len)
			copy = len;
		offset = 0;
		/* Complete the unit the last vector left open. */
		if (partial_cnt) {
			int par_len = 4 - partial_cnt;
			if ((unsigned)par_len > copy) {
				if (user_read_block(kdata, base, copy))
					return -EFAULT;
				kdata += copy;
				len -= copy;
				partial_cnt += copy;
				if (len) {
					iov++;
					continue;
				}
				*csump = csum_partial(kdata - partial_cnt, partial_cnt, csum);
				return 0;
			}
			if (user_read_block(kdata, base, par_len))
				return -EFAULT;
			csum = csum_partial(kdata - partial_cnt, 4, csum);
			kdata += par_len;
			base += par_len;
			copy -= par_len;
			len -= par_len;
			partial_cnt = 0;
		}
		if (len > copy) {
			partial_cnt = copy % 4;
			if (partial_cnt) {
				copy -= partial_cnt;
				if (user_read_block(kdata + copy, base + copy, partial_cnt))
					return -EFAULT;
			}
		}
		if (copy) {
			if (!user_range_ok(base, copy))
				return -EFAULT;
			csum = __csum_partial_copy_user(base, kdata, copy, csum, &err);
			if (err)
				return err;
		}
		len -= copy + partial_cnt;
		kdata += copy + partial_cnt;
		iov++;
	}
	*csump = csum;
	return 0;
}

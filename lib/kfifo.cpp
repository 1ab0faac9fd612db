/*
 * FIFOs: element and record forms, copies to and from user memory, and
 * the description of the free or filled part as a scatter list.
 */
#include <asm/bug.h>
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/kfifo.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

unsigned min_u(unsigned a, unsigned b) { return a < b ? a : b; }

/* 0 when no 32-bit power of two holds n. */
unsigned roundup_pow_of_two(unsigned n)
{
	unsigned p = 1;
	while (p && p < n)
		p <<= 1;
	return p;
}

unsigned rounddown_pow_of_two(unsigned n)
{
	unsigned p = 1;
	while (p <= n / 2)
		p <<= 1;
	return p;
}

/* n elements at counter position pos as bytes: the offset, the part up to the end, the whole. */
struct kfifo_span {
	unsigned off, first, len;
};

kfifo_span kfifo_bytes(const __kfifo *fifo, unsigned n, unsigned pos)
{
	unsigned esize = fifo->esize, size = (fifo->mask + 1) * esize;
	unsigned off = (pos & fifo->mask) * esize, len = n * esize;
	return { off, min_u(len, size - off), len };
}

void kfifo_copy_in(__kfifo *fifo, const void *src, unsigned n, unsigned pos)
{
	kfifo_span sp = kfifo_bytes(fifo, n, pos);
	memcpy(static_cast<u8 *>(fifo->data) + sp.off, src, sp.first);
	memcpy(fifo->data, static_cast<const u8 *>(src) + sp.first, sp.len - sp.first);
}

void kfifo_copy_out(__kfifo *fifo, void *dst, unsigned n, unsigned pos)
{
	kfifo_span sp = kfifo_bytes(fifo, n, pos);
	memcpy(dst, static_cast<const u8 *>(fifo->data) + sp.off, sp.first);
	memcpy(static_cast<u8 *>(dst) + sp.first, fifo->data, sp.len - sp.first);
}

size_t user_copy(bool to_user, void *user, void *kernel, size_t n)
{
	return to_user ? user_write_block(user, kernel, n) : user_read_block(kernel, user, n);
}

/*
 * n elements at pos between the buffer and user memory, in two steps:
 * the elements not copied (rounded up from the bytes), 0 when all were;
 * *copied: the bytes that were.
 */
unsigned long kfifo_copy_user(__kfifo *fifo, bool to_user, void *user, unsigned n, unsigned pos, unsigned *copied)
{
	kfifo_span sp = kfifo_bytes(fifo, n, pos);
	unsigned esize = fifo->esize;
	unsigned long left = user_copy(to_user, user, static_cast<u8 *>(fifo->data) + sp.off, sp.first);
	if (left)
		left += sp.len - sp.first;
	else
		left = user_copy(to_user, static_cast<u8 *>(user) + sp.first, fifo->data, sp.len - sp.first);
	left = (left + esize - 1) / esize;
	*copied = sp.len - (unsigned)left * esize;
	return left;
}

/* Entries for the runs of physically contiguous pages of [buf, buf + len): their count. */
int setup_sgl_buf(scatterlist *sgl, void *buf, int nents, unsigned len)
{
	if (!nents || !len)
		return 0;
	u8 *p = static_cast<u8 *>(buf);
	unsigned off = (unsigned)((unsigned long)p & (PAGE_SIZE - 1));
	unsigned long pfn = virt_to_pfn(p);
	page *pg = pfn_to_page(pfn);
	unsigned done = min_u(len, (unsigned)PAGE_SIZE - off), run = done;
	int n = 0;
	while (done < len) {
		unsigned long next = virt_to_pfn(p + done);
		unsigned chunk = min_u(len - done, (unsigned)PAGE_SIZE);
		if (next != pfn + 1) {
			sg_set_page(sgl, pg, run, off);
			sgl = sg_next(sgl);
			if (++n == nents || !sgl)
				return n;
			pg = pfn_to_page(next);
			off = 0;
			run = 0;
		}
		run += chunk;
		done += chunk;
		pfn = next;
	}
	sg_set_page(sgl, pg, run, off);
	return n + 1;
}

unsigned setup_sgl(__kfifo *fifo, scatterlist *sgl, int nents, unsigned n, unsigned pos)
{
	kfifo_span sp = kfifo_bytes(fifo, n, pos);
	int used = setup_sgl_buf(sgl, static_cast<u8 *>(fifo->data) + sp.off, nents, sp.first);
	for (int i = 0; i < used && sgl; i++)
		sgl = sg_next(sgl);
	if (used < nents && sgl)
		used += setup_sgl_buf(sgl, fifo->data, nents - used, sp.len - sp.first);
	return (unsigned)used;
}

unsigned kfifo_peek_n(__kfifo *fifo, size_t recsize)
{
	const u8 *data = static_cast<const u8 *>(fifo->data);
	unsigned mask = fifo->mask;
	unsigned l = data[fifo->out & mask];
	if (recsize > 1)
		l |= (unsigned)data[(fifo->out + 1) & mask] << 8;
	return l;
}

void kfifo_poke_n(__kfifo *fifo, unsigned n, size_t recsize)
{
	u8 *data = static_cast<u8 *>(fifo->data);
	unsigned mask = fifo->mask;
	data[fifo->in & mask] = (u8)n;
	if (recsize > 1)
		data[(fifo->in + 1) & mask] = (u8)(n >> 8);
}

} // namespace

int __kfifo_alloc(__kfifo *fifo, unsigned size, size_t esize, gfp_t gfp)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned)esize;
	fifo->data = nullptr;
	fifo->mask = 0;
	if (size < 2)
		return -EINVAL;
	size = roundup_pow_of_two(size);
	/* A capacity or a byte count past 32 bits can never be had. */
	if (!size || (esize && size > ~0u / esize))
		return -ENOMEM;
	fifo->data = kmalloc(size * esize, gfp);
	if (!fifo->data)
		return -ENOMEM;
	fifo->mask = size - 1;
	return 0;
}

void __kfifo_free(__kfifo *fifo)
{
	kfree(fifo->data);
	*fifo = {};
}

int __kfifo_init(__kfifo *fifo, void *buffer, unsigned size, size_t esize)
{
	size /= (unsigned)esize;
	/* Down to a power of two: never beyond the caller's buffer. */
	if (size)
		size = rounddown_pow_of_two(size);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned)esize;
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

unsigned __kfifo_in(__kfifo *fifo, const void *buf, unsigned len)
{
	len = min_u(len, kfifo_unused(fifo));
	kfifo_copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned __kfifo_out_peek(__kfifo *fifo, void *buf, unsigned len)
{
	len = min_u(len, fifo->in - fifo->out);
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned __kfifo_out(__kfifo *fifo, void *buf, unsigned len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

int __kfifo_from_user(__kfifo *fifo, const void *from, unsigned long len, unsigned *copied)
{
	unsigned n = (unsigned)(len / fifo->esize);
	n = min_u(n, kfifo_unused(fifo));
	unsigned long left = kfifo_copy_user(fifo, false, const_cast<void *>(from), n, fifo->in, copied);
	fifo->in += n - (unsigned)left;
	return left ? -EFAULT : 0;
}

int __kfifo_to_user(__kfifo *fifo, void *to, unsigned long len, unsigned *copied)
{
	unsigned n = (unsigned)(len / fifo->esize);
	n = min_u(n, fifo->in - fifo->out);
	unsigned long left = kfifo_copy_user(fifo, true, to, n, fifo->out, copied);
	fifo->out += n - (unsigned)left;
	return left ? -EFAULT : 0;
}

unsigned __kfifo_dma_in_prepare(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len)
{
	BUG_ON(!nents);
	return setup_sgl(fifo, sgl, nents, min_u(len, kfifo_unused(fifo)), fifo->in);
}

unsigned __kfifo_dma_out_prepare(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len)
{
	BUG_ON(!nents);
	return setup_sgl(fifo, sgl, nents, min_u(len, fifo->in - fifo->out), fifo->out);
}

unsigned __kfifo_max_r(unsigned len, size_t recsize)
{
	unsigned max = (1u << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned __kfifo_len_r(__kfifo *fifo, size_t recsize) { return kfifo_peek_n(fifo, recsize); }

unsigned __kfifo_in_r(__kfifo *fifo, const void *buf, unsigned len, size_t recsize)
{
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned)recsize);
	fifo->in += len + (unsigned)recsize;
	return len;
}

namespace {

unsigned kfifo_out_copy_r(__kfifo *fifo, void *buf, unsigned len, size_t recsize, unsigned *n)
{
	*n = kfifo_peek_n(fifo, recsize);
	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned)recsize);
	return len;
}

} // namespace

unsigned __kfifo_out_peek_r(__kfifo *fifo, void *buf, unsigned len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned n;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned __kfifo_out_r(__kfifo *fifo, void *buf, unsigned len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned n;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	fifo->out += n + (unsigned)recsize;
	return len;
}

void __kfifo_skip_r(__kfifo *fifo, size_t recsize)
{
	unsigned n = kfifo_peek_n(fifo, recsize);
	fifo->out += n + (unsigned)recsize;
}

int __kfifo_from_user_r(__kfifo *fifo, const void *from, unsigned long len, unsigned *copied, size_t recsize)
{
	unsigned n = __kfifo_max_r(len > 0xffffffffu ? 0xffffffffu : (unsigned)len, recsize);
	if (n + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}
	kfifo_poke_n(fifo, n, recsize);
	if (kfifo_copy_user(fifo, false, const_cast<void *>(from), n, fifo->in + (unsigned)recsize, copied)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += n + (unsigned)recsize;
	return 0;
}

int __kfifo_to_user_r(__kfifo *fifo, void *to, unsigned long len, unsigned *copied, size_t recsize)
{
	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}
	unsigned n = kfifo_peek_n(fifo, recsize);
	unsigned l = len > n ? n : (unsigned)len;
	if (kfifo_copy_user(fifo, true, to, l, fifo->out + (unsigned)recsize, copied)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += n + (unsigned)recsize;
	return 0;
}

unsigned __kfifo_dma_in_prepare_r(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len, size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > kfifo_unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in + (unsigned)recsize);
}

void __kfifo_dma_in_finish_r(__kfifo *fifo, unsigned len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	kfifo_poke_n(fifo, len, recsize);
	fifo->in += len + (unsigned)recsize;
}

unsigned __kfifo_dma_out_prepare_r(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len, size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > fifo->in - fifo->out)
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out + (unsigned)recsize);
}

void __kfifo_dma_out_finish_r(__kfifo *fifo, size_t recsize)
{
	unsigned len = kfifo_peek_n(fifo, recsize);
	fifo->out += len + (unsigned)recsize;
}

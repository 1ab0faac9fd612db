/*
 * XDR buffers and streams. A message is head, then page data (page_base
 * bytes into pages[0], across page boundaries), then tail; a decode cursor
 * walks those stretches in that order and never reads past the words the
 * message holds (nwords). Every length here may come from the peer: word
 * counts use XDR_QUADLEN, which cannot wrap, and offset + length checks are
 * made against what remains, never by adding first.
 */
#include <net/sunrpc/xdr.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>

static char *page_byte(page **pages, size_t offset)
{
	return static_cast<char *>(page_address(pages[offset >> PAGE_SHIFT])) + (offset & ~PAGE_MASK);
}

/* ---- primitive codecs ---- */

__be32 *xdr_encode_opaque_fixed(__be32 *p, const void *ptr, unsigned int nbytes)
{
	if (nbytes == 0)
		return p;
	u32 words = XDR_QUADLEN(nbytes);
	if (ptr)
		memcpy(p, ptr, nbytes);
	memset(reinterpret_cast<char *>(p) + nbytes, 0, words * 4 - nbytes);
	return p + words;
}

__be32 *xdr_encode_opaque(__be32 *p, const void *ptr, unsigned int nbytes)
{
	*p++ = cpu_to_be32(nbytes);
	return xdr_encode_opaque_fixed(p, ptr, nbytes);
}

__be32 *xdr_encode_string(__be32 *p, const char *s) { return xdr_encode_opaque(p, s, strlen(s)); }

__be32 *xdr_encode_netobj(__be32 *p, const xdr_netobj *obj)
{
	u32 words = XDR_QUADLEN(obj->len);
	p[words] = 0; /* the fill of the last data word */
	*p++ = cpu_to_be32(obj->len);
	memcpy(p, obj->data, obj->len);
	return p + words;
}

__be32 *xdr_decode_netobj(__be32 *p, xdr_netobj *obj)
{
	u32 len = be32_to_cpu(*p++);
	if (len > XDR_MAX_NETOBJ)
		return nullptr;
	obj->len = len;
	obj->data = reinterpret_cast<u8 *>(p);
	return p + XDR_QUADLEN(len);
}

__be32 *xdr_decode_string_inplace(__be32 *p, char **sp, unsigned int *lenp, unsigned int maxlen)
{
	u32 len = be32_to_cpu(*p++);
	if (len > maxlen)
		return nullptr;
	*lenp = len;
	*sp = reinterpret_cast<char *>(p);
	return p + XDR_QUADLEN(len);
}

/* ---- page copies ---- */

void _copy_from_pages(char *p, page **pages, size_t pgbase, size_t len)
{
	while (len) {
		size_t in_page = pgbase & ~PAGE_MASK;
		size_t n = min(len, (size_t)PAGE_SIZE - in_page);
		memcpy(p, page_byte(pages, pgbase), n);
		p += n;
		pgbase += n;
		len -= n;
	}
}

static void copy_to_pages(page **pages, size_t pgbase, const char *p, size_t len)
{
	while (len) {
		size_t in_page = pgbase & ~PAGE_MASK;
		size_t n = min(len, (size_t)PAGE_SIZE - in_page);
		memcpy(page_byte(pages, pgbase), p, n);
		flush_dcache_page(pages[pgbase >> PAGE_SHIFT]);
		p += n;
		pgbase += n;
		len -= n;
	}
}

/* Moves len bytes from from to to (to > from) within the page vector, from the end backwards. */
static void shift_pages_right(page **pages, size_t to, size_t from, size_t len)
{
	while (len) {
		/* The bytes of the last chunk that lie in the last page of either side. */
		size_t to_room = (to + len) & ~PAGE_MASK, from_room = (from + len) & ~PAGE_MASK;
		size_t n = min(len, min(to_room ? to_room : PAGE_SIZE, from_room ? from_room : PAGE_SIZE));
		len -= n;
		memmove(page_byte(pages, to + len), page_byte(pages, from + len), n);
		flush_dcache_page(pages[(to + len) >> PAGE_SHIFT]);
	}
}

/* ---- buffer set-up and reshaping ---- */

void xdr_buf_from_iov(kvec *iov, xdr_buf *buf)
{
	buf->head = *iov;
	buf->tail = {nullptr, 0};
	buf->pages = nullptr;
	buf->page_base = 0;
	buf->page_len = 0;
	buf->flags = 0;
	buf->buflen = buf->len = iov->iov_len;
}

void xdr_inline_pages(xdr_buf *xdr, unsigned int offset, page **pages, unsigned int base, unsigned int len)
{
	char *start = static_cast<char *>(xdr->head.iov_base);
	size_t old = xdr->head.iov_len;
	/* the offset comes from a reply slack a server's verifier set: past the head, the head stays whole and the tail empty */
	if (offset > old)
		offset = (unsigned int)old;
	xdr->head.iov_len = offset;
	xdr->pages = pages;
	xdr->page_base = base;
	xdr->page_len = len;
	xdr->tail.iov_base = start + offset;
	xdr->tail.iov_len = old - offset;
	xdr->buflen += len;
}

void xdr_write_pages(xdr_stream *xdr, page **pages, unsigned int base, unsigned int len)
{
	xdr_buf *buf = xdr->buf;
	kvec *tail = &buf->tail;
	buf->pages = pages;
	buf->page_base = base;
	buf->page_len = len;
	tail->iov_base = xdr->p;
	tail->iov_len = 0;
	xdr->iov = tail;
	if (len & 3) {
		unsigned int fill = 4 - (len & 3);
		BUG_ON(xdr->p >= xdr->end);
		tail->iov_base = reinterpret_cast<char *>(xdr->p) + (len & 3);
		tail->iov_len += fill;
		len += fill;
		*xdr->p++ = 0;
	}
	buf->buflen += len;
	buf->len += len;
}

/* Moves the last len bytes of the head in front of the page data. */
static void shrink_bufhead(xdr_buf *buf, size_t len)
{
	kvec *head = &buf->head, *tail = &buf->tail;
	if (WARN_ON_ONCE(len > head->iov_len))
		len = head->iov_len;
	char *hend = static_cast<char *>(head->iov_base) + head->iov_len;
	char *t = static_cast<char *>(tail->iov_base);
	if (tail->iov_len) {
		if (tail->iov_len > len)
			memmove(t + len, t, tail->iov_len - len);
		/* The last page bytes go behind the head bytes that pass over the pages. */
		size_t moved = min(len, (size_t)buf->page_len);
		size_t offs = len - moved, copy = moved;
		if (offs >= tail->iov_len)
			copy = 0;
		else if (copy > tail->iov_len - offs)
			copy = tail->iov_len - offs;
		/* a short tail keeps the first of the moved page bytes: the rest falls off its end */
		if (copy)
			_copy_from_pages(t + offs, buf->pages, buf->page_base + buf->page_len - moved, copy);
		if (len > buf->page_len) {
			size_t hcopy = min(len - buf->page_len, tail->iov_len);
			memcpy(t, hend - (len - buf->page_len), hcopy);
		}
	}
	if (buf->page_len) {
		if (len < buf->page_len)
			shift_pages_right(buf->pages, buf->page_base + len, buf->page_base, buf->page_len - len);
		copy_to_pages(buf->pages, buf->page_base, hend - len, min(len, (size_t)buf->page_len));
	}
	head->iov_len -= len;
	buf->buflen -= len;
	if (buf->len > buf->buflen)
		buf->len = buf->buflen;
}

void xdr_shift_buf(xdr_buf *buf, size_t len) { shrink_bufhead(buf, len); }

/* Cuts len bytes off the end of the page data into the front of the tail, as far as the tail's room goes. */
static void shrink_pagelen(xdr_buf *buf, unsigned int len)
{
	kvec *tail = &buf->tail;
	size_t used = buf->head.iov_len + buf->page_len + tail->iov_len;
	size_t spare = buf->buflen > used ? buf->buflen - used : 0;
	/* a receive buffer's tail has its whole room as length and no bytes of its own yet: copy into it too */
	if (spare || tail->iov_len) {
		size_t grow = min((size_t)len, spare);
		tail->iov_len += grow;
		char *t = static_cast<char *>(tail->iov_base);
		size_t copy = len;
		if (tail->iov_len > len)
			memmove(t + len, t, tail->iov_len - len);
		else
			copy = tail->iov_len;
		_copy_from_pages(t, buf->pages, buf->page_base + buf->page_len - len, copy);
	}
	buf->page_len -= len;
	buf->buflen -= len;
	if (buf->len > buf->buflen)
		buf->len = buf->buflen;
}

/* The part of seg from base, at most len bytes; base and len move past it. */
static void sub_segment(const kvec *seg, kvec *sub, unsigned int &base, unsigned int &len)
{
	if (base < seg->iov_len) {
		sub->iov_base = static_cast<char *>(seg->iov_base) + base;
		sub->iov_len = min((size_t)len, seg->iov_len - base);
		len -= sub->iov_len;
		base = 0;
	} else {
		sub->iov_base = seg->iov_base;
		sub->iov_len = 0;
		base -= seg->iov_len;
	}
}

int xdr_buf_subsegment(xdr_buf *buf, xdr_buf *subbuf, unsigned int base, unsigned int len)
{
	subbuf->buflen = subbuf->len = len;
	subbuf->flags = 0;
	sub_segment(&buf->head, &subbuf->head, base, len);
	if (base < buf->page_len) {
		subbuf->page_len = min(len, buf->page_len - base);
		base += buf->page_base;
		subbuf->page_base = base & ~PAGE_MASK;
		subbuf->pages = &buf->pages[base >> PAGE_SHIFT];
		len -= subbuf->page_len;
		base = 0;
	} else {
		base -= buf->page_len;
		subbuf->pages = buf->pages;
		subbuf->page_base = 0;
		subbuf->page_len = 0;
	}
	sub_segment(&buf->tail, &subbuf->tail, base, len);
	return base || len ? -1 : 0;
}

void xdr_buf_trim(xdr_buf *buf, unsigned int len)
{
	unsigned int trim = len, cur;
	cur = min((size_t)trim, buf->tail.iov_len);
	buf->tail.iov_len -= cur;
	trim -= cur;
	cur = min(trim, buf->page_len);
	buf->page_len -= cur;
	trim -= cur;
	cur = min((size_t)trim, buf->head.iov_len);
	buf->head.iov_len -= cur;
	trim -= cur;
	unsigned int removed = len - trim;
	buf->len = buf->len > removed ? buf->len - removed : 0;
}

void xdr_terminate_string(xdr_buf *buf, u32 len)
{
	/* Only inside the first page: a longer string is the caller's fault, not a reason to write elsewhere. */
	if (WARN_ON_ONCE((u64)buf->page_base + len >= PAGE_SIZE))
		return;
	page_byte(buf->pages, buf->page_base + len)[0] = '\0';
}

/* ---- byte ranges ---- */

enum copy_dir { FROM_BUF, TO_BUF };

static void copy_subbuf(xdr_buf *sub, char *obj, copy_dir dir)
{
	auto flat = [dir](void *place, char *o, size_t n) {
		if (dir == FROM_BUF)
			memcpy(o, place, n);
		else
			memcpy(place, o, n);
	};
	flat(sub->head.iov_base, obj, sub->head.iov_len);
	obj += sub->head.iov_len;
	if (dir == FROM_BUF)
		_copy_from_pages(obj, sub->pages, sub->page_base, sub->page_len);
	else
		copy_to_pages(sub->pages, sub->page_base, obj, sub->page_len);
	obj += sub->page_len;
	flat(sub->tail.iov_base, obj, sub->tail.iov_len);
}

int read_bytes_from_xdr_buf(xdr_buf *buf, unsigned int base, void *obj, unsigned int len)
{
	xdr_buf sub;
	if (xdr_buf_subsegment(buf, &sub, base, len))
		return -1;
	copy_subbuf(&sub, static_cast<char *>(obj), FROM_BUF);
	return 0;
}

int write_bytes_to_xdr_buf(xdr_buf *buf, unsigned int base, void *obj, unsigned int len)
{
	xdr_buf sub;
	if (xdr_buf_subsegment(buf, &sub, base, len))
		return -1;
	copy_subbuf(&sub, static_cast<char *>(obj), TO_BUF);
	return 0;
}

int xdr_decode_word(xdr_buf *buf, unsigned int base, u32 *obj)
{
	__be32 raw;
	int status = read_bytes_from_xdr_buf(buf, base, &raw, sizeof(raw));
	if (status)
		return status;
	*obj = be32_to_cpu(raw);
	return 0;
}

int xdr_encode_word(xdr_buf *buf, unsigned int base, u32 obj)
{
	__be32 raw = cpu_to_be32(obj);
	return write_bytes_to_xdr_buf(buf, base, &raw, sizeof(raw));
}

int xdr_buf_read_netobj(xdr_buf *buf, xdr_netobj *obj, unsigned int offset)
{
	xdr_buf sub;
	if (xdr_decode_word(buf, offset, &obj->len))
		return -EFAULT;
	/* offset + 4 cannot wrap: those four bytes were just read. */
	if (xdr_buf_subsegment(buf, &sub, offset + 4, obj->len))
		return -EFAULT;
	if (sub.head.iov_len == obj->len) {
		obj->data = static_cast<u8 *>(sub.head.iov_base);
		return 0;
	}
	if (sub.tail.iov_len == obj->len) {
		obj->data = static_cast<u8 *>(sub.tail.iov_base);
		return 0;
	}
	unsigned int spare = buf->buflen > buf->len ? buf->buflen - buf->len : 0;
	if (obj->len > spare)
		return -ENOMEM;
	if (buf->tail.iov_len)
		obj->data = static_cast<u8 *>(buf->tail.iov_base) + buf->tail.iov_len;
	else
		obj->data = static_cast<u8 *>(buf->head.iov_base) + buf->head.iov_len;
	copy_subbuf(&sub, reinterpret_cast<char *>(obj->data), FROM_BUF);
	return 0;
}

int xdr_process_buf(xdr_buf *buf, unsigned int offset, unsigned int len, int (*actor)(scatterlist *sg, void *data),
		    void *data)
{
	scatterlist sg[1];
	int ret;
	if (offset < buf->head.iov_len) {
		unsigned int n = min((size_t)len, buf->head.iov_len - offset);
		sg_init_one(sg, static_cast<char *>(buf->head.iov_base) + offset, n);
		if ((ret = actor(sg, data)))
			return ret;
		len -= n;
		offset = 0;
	} else {
		offset -= buf->head.iov_len;
	}
	if (len == 0)
		return 0;
	if (offset < buf->page_len) {
		unsigned int left = min(len, buf->page_len - offset);
		len -= left;
		size_t pos = (size_t)buf->page_base + offset;
		while (left) {
			unsigned int in_page = pos & ~PAGE_MASK;
			unsigned int n = min(left, (unsigned int)PAGE_SIZE - in_page);
			sg_init_table(sg, 1);
			sg_set_page(sg, buf->pages[pos >> PAGE_SHIFT], n, in_page);
			if ((ret = actor(sg, data)))
				return ret;
			left -= n;
			pos += n;
		}
		offset = 0;
	} else {
		offset -= buf->page_len;
	}
	if (len == 0)
		return 0;
	if (offset < buf->tail.iov_len) {
		unsigned int n = min((size_t)len, buf->tail.iov_len - offset);
		sg_init_one(sg, static_cast<char *>(buf->tail.iov_base) + offset, n);
		if ((ret = actor(sg, data)))
			return ret;
		len -= n;
	}
	return len ? -EINVAL : 0;
}

/* The address of bytes offset .. offset + len when they lie within one stretch (head, one page, tail); else null. */
static void *contiguous_at(xdr_buf *buf, unsigned int offset, unsigned int len)
{
	if (offset < buf->head.iov_len)
		return len <= buf->head.iov_len - offset ? static_cast<char *>(buf->head.iov_base) + offset : nullptr;
	offset -= buf->head.iov_len;
	if (offset < buf->page_len) {
		size_t pos = (size_t)buf->page_base + offset;
		if (len > buf->page_len - offset || len > PAGE_SIZE - (pos & ~PAGE_MASK))
			return nullptr;
		return page_byte(buf->pages, pos);
	}
	offset -= buf->page_len;
	if (offset <= buf->tail.iov_len && len <= buf->tail.iov_len - offset)
		return static_cast<char *>(buf->tail.iov_base) + offset;
	return nullptr;
}

static int xdr_xcode_array2(xdr_buf *buf, unsigned int base, xdr_array_descriptor *desc, bool encode)
{
	if (!encode) {
		if (base >= buf->len)
			return -EINVAL;
		if (xdr_decode_word(buf, base, &desc->array_len))
			return -EINVAL;
		if (desc->array_len > desc->array_maxlen)
			return -EINVAL;
	}
	u64 end = (u64)base + 4 + (u64)desc->array_len * desc->elem_size;
	if (end > (encode ? (u64)xdr_buf_length(buf) : (u64)buf->len))
		return -EINVAL;
	if (encode && xdr_encode_word(buf, base, desc->array_len))
		return -EINVAL;
	if (!desc->xcode)
		return 0;

	char *bounce = nullptr;
	int err = 0;
	unsigned int offset = base + 4;
	for (unsigned int i = 0; i < desc->array_len && !err; i++, offset += desc->elem_size) {
		void *elem = contiguous_at(buf, offset, desc->elem_size);
		if (elem) {
			err = desc->xcode(desc, elem);
			continue;
		}
		if (!bounce && !(bounce = static_cast<char *>(kmalloc(desc->elem_size, GFP_KERNEL)))) {
			err = -ENOMEM;
			break;
		}
		if (encode) {
			err = desc->xcode(desc, bounce);
			if (!err)
				write_bytes_to_xdr_buf(buf, offset, bounce, desc->elem_size);
		} else {
			read_bytes_from_xdr_buf(buf, offset, bounce, desc->elem_size);
			err = desc->xcode(desc, bounce);
		}
	}
	kfree(bounce);
	return err;
}

int xdr_decode_array2(xdr_buf *buf, unsigned int base, xdr_array_descriptor *desc)
{
	return xdr_xcode_array2(buf, base, desc, false);
}

int xdr_encode_array2(xdr_buf *buf, unsigned int base, xdr_array_descriptor *desc)
{
	return xdr_xcode_array2(buf, base, desc, true);
}

/* ---- streams ---- */

void xdr_init_encode(xdr_stream *xdr, xdr_buf *buf, __be32 *p)
{
	kvec *iov = &buf->head;
	int room = (int)buf->buflen - (int)buf->page_len - (int)buf->tail.iov_len;
	BUG_ON(room < 0 || (size_t)room < iov->iov_len);
	xdr->buf = buf;
	xdr->iov = iov;
	xdr->scratch = {nullptr, 0};
	xdr->page_ptr = nullptr;
	xdr->nwords = 0;
	xdr->p = reinterpret_cast<__be32 *>(static_cast<char *>(iov->iov_base) + iov->iov_len);
	xdr->end = reinterpret_cast<__be32 *>(static_cast<char *>(iov->iov_base) + room);
	if (p > xdr->p && p <= xdr->end) {
		size_t len = reinterpret_cast<char *>(p) - reinterpret_cast<char *>(xdr->p);
		xdr->p = p;
		buf->len += len;
		iov->iov_len += len;
	}
}

__be32 *xdr_reserve_space(xdr_stream *xdr, size_t nbytes)
{
	size_t avail = reinterpret_cast<char *>(xdr->end) - reinterpret_cast<char *>(xdr->p);
	if (nbytes > avail || xdr_align_size(nbytes) > avail)
		return nullptr;
	nbytes = xdr_align_size(nbytes);
	__be32 *p = xdr->p;
	xdr->p = reinterpret_cast<__be32 *>(reinterpret_cast<char *>(p) + nbytes);
	xdr->iov->iov_len += nbytes;
	xdr->buf->len += nbytes;
	return p;
}

static void set_iov(xdr_stream *xdr, kvec *iov, size_t len)
{
	len = min(len, iov->iov_len);
	xdr->p = static_cast<__be32 *>(iov->iov_base);
	xdr->end = reinterpret_cast<__be32 *>(static_cast<char *>(iov->iov_base) + len);
	xdr->iov = iov;
	xdr->page_ptr = nullptr;
}

static int set_page_base(xdr_stream *xdr, unsigned int base, unsigned int len)
{
	xdr_buf *buf = xdr->buf;
	if (base >= buf->page_len)
		return -EINVAL;
	len = min(len, buf->page_len - base);
	size_t pos = (size_t)buf->page_base + base;
	xdr->page_ptr = &buf->pages[pos >> PAGE_SHIFT];
	char *kaddr = static_cast<char *>(page_address(*xdr->page_ptr));
	size_t in_page = pos & ~PAGE_MASK;
	xdr->p = reinterpret_cast<__be32 *>(kaddr + in_page);
	xdr->end = reinterpret_cast<__be32 *>(kaddr + min(in_page + len, (size_t)PAGE_SIZE));
	xdr->iov = nullptr;
	return 0;
}

static void set_next_page(xdr_stream *xdr)
{
	xdr_buf *buf = xdr->buf;
	unsigned int next = (unsigned int)((xdr->page_ptr - buf->pages) + 1) << PAGE_SHIFT;
	if (next <= buf->page_base || set_page_base(xdr, next - buf->page_base, PAGE_SIZE) < 0)
		set_iov(xdr, &buf->tail, buf->len);
}

/* Moves to the next stretch; true when it holds anything. */
static bool set_next_buffer(xdr_stream *xdr)
{
	if (xdr->page_ptr)
		set_next_page(xdr);
	else if (xdr->iov == &xdr->buf->head && set_page_base(xdr, 0, PAGE_SIZE) < 0)
		set_iov(xdr, &xdr->buf->tail, xdr->buf->len);
	return xdr->p != xdr->end;
}

void xdr_init_decode(xdr_stream *xdr, xdr_buf *buf, __be32 *p)
{
	xdr->buf = buf;
	xdr->scratch = {nullptr, 0};
	xdr->nwords = XDR_QUADLEN(buf->len);
	xdr->page_ptr = nullptr;
	xdr->iov = nullptr;
	if (buf->head.iov_len)
		set_iov(xdr, &buf->head, buf->len);
	else if (set_page_base(xdr, 0, buf->len) < 0)
		set_iov(xdr, &buf->tail, buf->len);
	/* the end of the first stretch is a place to start too: the message then goes on in the next */
	if (p && xdr->p <= p && p <= xdr->end) {
		xdr->nwords -= min((u32)(p - xdr->p), xdr->nwords);
		xdr->p = p;
	}
}

void xdr_init_decode_pages(xdr_stream *xdr, xdr_buf *buf, page **pages, unsigned int len)
{
	memset(buf, 0, sizeof(*buf));
	buf->pages = pages;
	buf->page_len = len;
	buf->buflen = len;
	buf->len = len;
	xdr_init_decode(xdr, buf, nullptr);
}

void xdr_set_scratch_buffer(xdr_stream *xdr, void *buf, size_t buflen)
{
	xdr->scratch.iov_base = buf;
	xdr->scratch.iov_len = buflen;
}

static __be32 *inline_decode_fast(xdr_stream *xdr, size_t nbytes)
{
	u32 words = XDR_QUADLEN(nbytes);
	if (words > xdr->nwords || words > (u32)(xdr->end - xdr->p))
		return nullptr;
	__be32 *p = xdr->p;
	xdr->p += words;
	xdr->nwords -= words;
	return p;
}

/* An item straddling two stretches, gathered into the scratch area. */
static __be32 *inline_decode_scratch(xdr_stream *xdr, size_t nbytes)
{
	size_t have = reinterpret_cast<char *>(xdr->end) - reinterpret_cast<char *>(xdr->p);
	if (nbytes > xdr->scratch.iov_len || have >= nbytes || XDR_QUADLEN(have) > xdr->nwords)
		return nullptr;
	char *dest = static_cast<char *>(xdr->scratch.iov_base);
	memcpy(dest, xdr->p, have);
	xdr->nwords -= XDR_QUADLEN(have);
	if (!set_next_buffer(xdr))
		return nullptr;
	__be32 *p = inline_decode_fast(xdr, nbytes - have);
	if (!p)
		return nullptr;
	memcpy(dest + have, p, nbytes - have);
	return static_cast<__be32 *>(xdr->scratch.iov_base);
}

__be32 *xdr_inline_decode(xdr_stream *xdr, size_t nbytes)
{
	if (nbytes == 0)
		return xdr->p;
	if (xdr->p == xdr->end && !set_next_buffer(xdr))
		return nullptr;
	__be32 *p = inline_decode_fast(xdr, nbytes);
	return p ? p : inline_decode_scratch(xdr, nbytes);
}

unsigned int xdr_stream_pos(const xdr_stream *xdr) { return (XDR_QUADLEN(xdr->buf->len) - xdr->nwords) << 2; }

/* Puts exactly the announced page bytes in the page data; the result is how many of them are there. */
static unsigned int align_pages(xdr_stream *xdr, unsigned int len)
{
	xdr_buf *buf = xdr->buf;
	if (xdr->nwords == 0)
		return 0;
	unsigned int cur = xdr_stream_pos(xdr);
	if (buf->head.iov_len > cur) {
		shrink_bufhead(buf, buf->head.iov_len - cur);
		xdr->nwords = XDR_QUADLEN(buf->len > cur ? buf->len - cur : 0);
	}
	if (XDR_QUADLEN(len) > xdr->nwords)
		len = xdr->nwords << 2;
	if (buf->page_len <= len)
		return buf->page_len;
	if (xdr->nwords > XDR_QUADLEN(len)) {
		shrink_pagelen(buf, buf->page_len - len);
		xdr->nwords = XDR_QUADLEN(buf->len > cur ? buf->len - cur : 0);
	}
	return len;
}

unsigned int xdr_read_pages(xdr_stream *xdr, unsigned int len)
{
	xdr_buf *buf = xdr->buf;
	len = align_pages(xdr, len);
	if (len == 0)
		return 0;
	u32 words = XDR_QUADLEN(len);
	size_t fill = words * 4 - len;
	size_t after = xdr->nwords > words ? (size_t)(xdr->nwords - words) * 4 : 0;
	size_t end = min(buf->tail.iov_len, after + fill);
	char *t = static_cast<char *>(buf->tail.iov_base);
	xdr->iov = &buf->tail;
	xdr->page_ptr = nullptr;
	xdr->p = reinterpret_cast<__be32 *>(t + min(fill, end));
	xdr->end = reinterpret_cast<__be32 *>(t + end);
	xdr->nwords = XDR_QUADLEN(end > fill ? end - fill : 0);
	return len;
}

void xdr_enter_page(xdr_stream *xdr, unsigned int len)
{
	len = align_pages(xdr, len);
	if (len)
		set_page_base(xdr, 0, len);
}

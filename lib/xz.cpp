/*
 * The .xz decoder over liblzma's stream decoder. The caller's allocator is
 * reached through an lzma_allocator kept in the decoder's own record, which
 * the same allocator provides.
 */
#include <qarno/xz.h>

#include <lzma.h>

struct xz_dec {
	lzma_stream strm;
	lzma_allocator lzma_alloc;
	xz_allocator alloc;
	u64 memlimit;
	xz_mode mode;
	xz_ret failed; /* XZ_OK, or the final error of a multi-call stream */
};

namespace {

void *lzma_alloc_hook(void *opaque, size_t nmemb, size_t size)
{
	auto *s = static_cast<xz_dec *>(opaque);
	if (size != 0 && nmemb > ~size_t(0) / size)
		return nullptr;
	return s->alloc.alloc(s->alloc.opaque, nmemb * size);
}

void lzma_free_hook(void *opaque, void *ptr)
{
	auto *s = static_cast<xz_dec *>(opaque);
	if (ptr)
		s->alloc.free(s->alloc.opaque, ptr);
}

xz_ret map(lzma_ret ret)
{
	switch (ret) {
	case LZMA_OK:
		return XZ_OK;
	case LZMA_STREAM_END:
		return XZ_STREAM_END;
	case LZMA_MEM_ERROR:
		return XZ_MEM_ERROR;
	case LZMA_MEMLIMIT_ERROR:
		return XZ_MEMLIMIT_ERROR;
	case LZMA_FORMAT_ERROR:
		return XZ_FORMAT_ERROR;
	case LZMA_OPTIONS_ERROR:
	case LZMA_UNSUPPORTED_CHECK:
		return XZ_OPTIONS_ERROR;
	case LZMA_BUF_ERROR:
		return XZ_BUF_ERROR;
	default:
		/* LZMA_DATA_ERROR, and the programming errors we never cause. */
		return XZ_DATA_ERROR;
	}
}

/* (Re)starts the stream decoder; a restart reuses the memory it has. */
xz_ret start(xz_dec *s)
{
	return map(lzma_stream_decoder(&s->strm, s->memlimit, LZMA_TELL_UNSUPPORTED_CHECK));
}

/* One lzma_code call over the caller's buffer. */
lzma_ret step(xz_dec *s, xz_buf *b)
{
	s->strm.next_in = b->in + b->in_pos;
	s->strm.avail_in = b->in_size - b->in_pos;
	s->strm.next_out = b->out + b->out_pos;
	s->strm.avail_out = b->out_size - b->out_pos;
	lzma_ret ret = lzma_code(&s->strm, LZMA_RUN);
	b->in_pos = b->in_size - s->strm.avail_in;
	b->out_pos = b->out_size - s->strm.avail_out;
	return ret;
}

xz_ret run_single(xz_dec *s, xz_buf *b)
{
	size_t in_start = b->in_pos, out_start = b->out_pos;
	xz_ret ret = start(s);
	while (ret == XZ_OK) {
		size_t in_was = b->in_pos, out_was = b->out_pos;
		ret = map(step(s, b));
		if (ret == XZ_OK && b->in_pos == in_was && b->out_pos == out_was)
			ret = XZ_BUF_ERROR;
	}
	if (ret == XZ_BUF_ERROR && b->in_pos == b->in_size)
		ret = XZ_DATA_ERROR; /* the input ended inside the stream */
	if (ret != XZ_STREAM_END) {
		b->in_pos = in_start;
		b->out_pos = out_start;
	}
	return ret;
}

xz_ret run_multi(xz_dec *s, xz_buf *b)
{
	if (s->failed != XZ_OK)
		return s->failed;
	xz_ret ret = map(step(s, b));
	if (ret != XZ_OK && ret != XZ_STREAM_END && ret != XZ_BUF_ERROR)
		s->failed = ret;
	return ret;
}

} // namespace

xz_dec *xz_dec_init(xz_mode mode, u64 memlimit, const xz_allocator *allocator)
{
	auto *s = static_cast<xz_dec *>(allocator->alloc(allocator->opaque, sizeof(xz_dec)));
	if (!s)
		return nullptr;
	*s = xz_dec{};
	s->alloc = *allocator;
	s->lzma_alloc = lzma_allocator{lzma_alloc_hook, lzma_free_hook, s};
	s->strm.allocator = &s->lzma_alloc;
	s->memlimit = memlimit;
	s->mode = mode;
	if (start(s) != XZ_OK) {
		xz_dec_end(s);
		return nullptr;
	}
	return s;
}

xz_ret xz_dec_run(xz_dec *s, xz_buf *b)
{
	return s->mode == XZ_SINGLE ? run_single(s, b) : run_multi(s, b);
}

void xz_dec_end(xz_dec *s)
{
	if (!s)
		return;
	lzma_end(&s->strm);
	xz_allocator alloc = s->alloc;
	alloc.free(alloc.opaque, s);
}

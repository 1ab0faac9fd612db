/*
 * zlib over caller-supplied work areas.
 *
 * A work area holds, in order: the library's own stream record and a bump
 * arena from which its zalloc carves the engine's blocks. The arena is
 * sized from the engine's block list (deflateInit2 and inflate in zlib's
 * deflate.c and inflate.c), so an Init that needs more than the size
 * functions promised fails with Z_MEM_ERROR instead of overrunning. Blocks
 * live until the next Init empties the arena: the engine frees only in End
 * (and in inflateReset2, which is not offered).
 */
#include <qarno/zlib.h>

#include <zlib.h>
#include <deflate.h>
#include <inftrees.h>
#include <inflate.h>

namespace {

constexpr size_t ws_align = 8;

constexpr size_t align_up(size_t n)
{
	return (n + ws_align - 1) & ~(ws_align - 1);
}

struct zlib_workspace {
	z_stream zs;
	u8 *next; /* first free byte of the arena */
	u8 *end;
};

constexpr size_t header_size = align_up(sizeof(zlib_workspace));

constexpr int clamp(int v, int lo, int hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

constexpr size_t deflate_size(int windowBits, int memLevel)
{
	if (windowBits < 0)
		windowBits = -windowBits;
	/* Out-of-range values fail in deflateInit2; size them as the nearest valid. */
	size_t w_size = size_t(1) << clamp(windowBits, 9, MAX_WBITS);
	memLevel = clamp(memLevel, 1, MAX_MEM_LEVEL);
	size_t hash_size = size_t(1) << (memLevel + 7);
	size_t lit_bufsize = size_t(1) << (memLevel + 6);
	return header_size + align_up(sizeof(deflate_state)) + align_up(w_size * 2) +
	       align_up(w_size * sizeof(Pos)) + align_up(hash_size * sizeof(Pos)) +
	       align_up(lit_bufsize * 4);
}

constexpr size_t inflate_size = header_size + align_up(sizeof(inflate_state)) +
				align_up(size_t(1) << MAX_WBITS);

voidpf ws_alloc(voidpf opaque, uInt items, uInt size)
{
	auto *ws = static_cast<zlib_workspace *>(opaque);
	u64 n = u64(items) * size;
	if (n > u64(ws->end - ws->next))
		return Z_NULL;
	u8 *p = ws->next;
	ws->next += align_up(size_t(n));
	return p;
}

void ws_free(voidpf, voidpf)
{
}

zlib_workspace *ws_of(zlib_stream *strm)
{
	return strm ? static_cast<zlib_workspace *>(strm->workspace) : nullptr;
}

zlib_workspace *ws_start(zlib_stream *strm, size_t size)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return nullptr;
	ws->zs = z_stream{};
	ws->zs.zalloc = ws_alloc;
	ws->zs.zfree = ws_free;
	ws->zs.opaque = ws;
	ws->next = reinterpret_cast<u8 *>(ws) + header_size;
	ws->end = reinterpret_cast<u8 *>(ws) + size;
	return ws;
}

void sync_in(zlib_workspace *ws, const zlib_stream *strm)
{
	ws->zs.next_in = strm->next_in;
	ws->zs.avail_in = strm->avail_in;
	ws->zs.next_out = strm->next_out;
	ws->zs.avail_out = strm->avail_out;
}

int sync_out(zlib_stream *strm, const zlib_workspace *ws, int ret)
{
	strm->next_in = ws->zs.next_in;
	strm->avail_in = ws->zs.avail_in;
	strm->total_in = ws->zs.total_in;
	strm->next_out = ws->zs.next_out;
	strm->avail_out = ws->zs.avail_out;
	strm->total_out = ws->zs.total_out;
	strm->msg = ws->zs.msg;
	strm->data_type = ws->zs.data_type;
	strm->adler = ws->zs.adler;
	return ret;
}

} // namespace

int zlib_deflate_workspacesize(int windowBits, int memLevel)
{
	return int(deflate_size(windowBits, memLevel));
}

int zlib_inflate_workspacesize()
{
	return int(inflate_size);
}

int zlib_deflateInit2(zlib_stream *strm, int level, int method, int windowBits, int memLevel,
		      int strategy)
{
	zlib_workspace *ws = ws_start(strm, deflate_size(windowBits, memLevel));
	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(ws, strm);
	int ret = deflateInit2(&ws->zs, level, method, windowBits, memLevel, strategy);
	return sync_out(strm, ws, ret);
}

int zlib_deflateReset(zlib_stream *strm)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	return sync_out(strm, ws, deflateReset(&ws->zs));
}

int zlib_deflate(zlib_stream *strm, int flush)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(ws, strm);
	return sync_out(strm, ws, deflate(&ws->zs, flush));
}

int zlib_deflateEnd(zlib_stream *strm)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	return sync_out(strm, ws, deflateEnd(&ws->zs));
}

int zlib_inflateInit2(zlib_stream *strm, int windowBits)
{
	zlib_workspace *ws = ws_start(strm, inflate_size);
	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(ws, strm);
	return sync_out(strm, ws, inflateInit2(&ws->zs, windowBits));
}

int zlib_inflateReset(zlib_stream *strm)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	return sync_out(strm, ws, inflateReset(&ws->zs));
}

int zlib_inflate(zlib_stream *strm, int flush)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(ws, strm);
	return sync_out(strm, ws, inflate(&ws->zs, flush));
}

int zlib_inflateEnd(zlib_stream *strm)
{
	zlib_workspace *ws = ws_of(strm);
	if (!ws)
		return Z_STREAM_ERROR;
	return sync_out(strm, ws, inflateEnd(&ws->zs));
}

/*
 * XDR buffers and streams over a fixture message: a head array, two pages
 * and a tail array, with the lengths each case sets.
 */
#include <net/sunrpc/xdr.h>
#include <asm/page.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"

namespace {

struct msg {
	page *pg[2] = {};
	__be32 head[32];
	__be32 tail[16];
	xdr_buf buf;
	xdr_stream xdr;

	msg()
	{
		pg[0] = alloc_page(GFP_KERNEL);
		pg[1] = alloc_page(GFP_KERNEL);
		memset(head, 0xee, sizeof(head));
		memset(tail, 0xee, sizeof(tail));
		memset(&buf, 0, sizeof(buf));
		memset(&xdr, 0, sizeof(xdr));
		buf.head = {head, 0};
		buf.tail = {tail, 0};
		buf.pages = pg;
	}
	~msg()
	{
		__free_page(pg[0]);
		__free_page(pg[1]);
	}
	bool ok() const { return pg[0] && pg[1]; }
	__be32 *pw(unsigned page_offset) { return reinterpret_cast<__be32 *>(page_address(pg[page_offset >> 12])) + (page_offset & 0xfff) / 4; }
	/* Received lengths: head bytes, page bytes, tail bytes; capacity adds spare. */
	void lay(unsigned h, unsigned p, unsigned t, unsigned spare = 0)
	{
		buf.head.iov_len = h;
		buf.page_len = p;
		buf.tail.iov_len = t;
		buf.len = h + p + t;
		buf.buflen = buf.len + spare;
	}
};

} // namespace

KTEST(sunrpc_xdr, primitive_codecs)
{
	__be32 w[8];
	memset(w, 0xff, sizeof(w));
	KT_EXPECT_EQ(xdr_encode_opaque_fixed(w, "abc", 0), w);
	KT_EXPECT_EQ(w[0], 0xffffffffu);
	KT_EXPECT_EQ(xdr_encode_opaque(w, "abc", 0), w + 1);
	KT_EXPECT_EQ(w[0], 0u);
	KT_EXPECT_EQ(w[1], 0xffffffffu);
	KT_EXPECT_EQ(xdr_encode_opaque(w, "abcde", 5), w + 3);
	KT_EXPECT_MEMEQ(w, "\0\0\0\5abcde\0\0\0", 12);
	KT_EXPECT_EQ(xdr_encode_string(w, "xy"), w + 2);
	KT_EXPECT_MEMEQ(w, "\0\0\0\2xy\0\0", 8);

	static __be32 big[300];
	struct {
		u32 len;
		bool decodes;
	} netobjs[] = { { 0, true }, { 1024, true }, { 1025, false }, { 0xffffffff, false } };
	for (auto &c : netobjs) {
		big[0] = cpu_to_be32(c.len);
		xdr_netobj obj = {};
		__be32 *p = xdr_decode_netobj(big, &obj);
		KT_EXPECT_EQ(p != nullptr, c.decodes);
		if (p) {
			KT_EXPECT_EQ(obj.len, c.len);
			KT_EXPECT_EQ(p, big + 1 + c.len / 4);
		}
	}
	char *s;
	unsigned len;
	big[0] = cpu_to_be32(9);
	KT_EXPECT_NULL(xdr_decode_string_inplace(big, &s, &len, 8));
	KT_EXPECT_EQ(xdr_decode_string_inplace(big, &s, &len, 9), big + 4);
	KT_EXPECT_EQ(len, 9u);
}

/* The cursor moves head, page data, tail; items that do not fit give none and lengths never wrap. */
KTEST(sunrpc_xdr, inline_decode_table)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	struct step {
		u32 n;        /* bytes asked */
		u32 scratch;  /* scratch length before the step */
		int expect;   /* first word's value, 0 for none, -1 for the current position */
	};
	/* head: 1, 2 | pages: 3, 4 | tail: 5; the second item straddles head and pages. */
	const struct {
		const char *what;
		step steps[4];
	} cases[] = {
		{ "split 4/4 with an 8-byte scratch", { { 4, 8, 1 }, { 8, 8, 2 }, { 4, 8, 4 }, { 4, 8, 5 } } },
		{ "split 4/4 without scratch", { { 4, 0, 1 }, { 8, 0, 0 } } },
		{ "split with too small a scratch", { { 4, 4, 1 }, { 8, 4, 0 } } },
		{ "zero bytes at the end", { { 20, 0, 1 }, { 0, 0, -1 }, { 0, 0, -1 }, { 4, 64, 0 } } },
		{ "all ones", { { 0xffffffff, 4096, 0 }, { 4, 0, 1 } } },
		{ "all ones less two", { { 0xfffffffd, 0, 0 }, { 4, 0, 1 } } },
		{ "past the words held", { { 24, 0, 0 } } },
	};
	for (auto &c : cases) {
		for (u32 i = 0; i < 5; i++)
			m.head[i] = cpu_to_be32(i + 1);
		*m.pw(0) = cpu_to_be32(3);
		*m.pw(4) = cpu_to_be32(4);
		m.tail[0] = cpu_to_be32(5);
		m.lay(8, 8, 4);
		/* A 20-byte message in one stretch, for the whole-message steps. */
		if (c.steps[0].n == 20)
			m.lay(20, 0, 0);
		xdr_init_decode(&m.xdr, &m.buf, nullptr);
		static u32 scratch[16];
		for (auto &s : c.steps) {
			if (!s.n && !s.expect)
				break;
			xdr_set_scratch_buffer(&m.xdr, s.scratch ? scratch : nullptr, s.scratch);
			__be32 *before = m.xdr.p;
			__be32 *p = xdr_inline_decode(&m.xdr, s.n);
			if (s.expect == -1) {
				KT_EXPECT_EQ(p, before);
				KT_EXPECT_EQ(m.xdr.p, before);
			} else if (s.expect == 0) {
				KT_EXPECT_NULL(p);
			} else if (p) {
				KT_EXPECT_EQ(be32_to_cpu(*p), (u32)s.expect);
			} else {
				KT_EXPECT_NOT_NULL(p);
			}
		}
		if (!strcmp(c.what, "split 4/4 with an 8-byte scratch"))
			KT_EXPECT_EQ(xdr_stream_pos(&m.xdr), 20u);
	}
}

KTEST(sunrpc_xdr, write_pages_fills_an_odd_length)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	m.buf.buflen = sizeof(m.head);
	xdr_init_encode(&m.xdr, &m.buf, nullptr);
	__be32 *p = xdr_reserve_space(&m.xdr, 4);
	KT_ASSERT_EQ(p, m.head);
	xdr_write_pages(&m.xdr, m.pg, 0, 5);
	KT_EXPECT_EQ(m.head[1], 0u);
	KT_EXPECT_EQ(m.buf.tail.iov_base, (void *)(reinterpret_cast<char *>(m.head) + 5));
	KT_EXPECT_EQ(m.buf.tail.iov_len, 3u);
	KT_EXPECT_EQ(m.buf.page_len, 5u);
	KT_EXPECT_EQ(m.buf.len, 12u);
	KT_EXPECT_EQ(m.buf.buflen, sizeof(m.head) + 8);
	/* Space past the end is refused without a change. */
	xdr_init_encode(&m.xdr, &m.buf, nullptr);
	m.xdr.end = m.xdr.p + 2;
	unsigned len = m.buf.len;
	KT_EXPECT_NULL(xdr_reserve_space(&m.xdr, 9));
	KT_EXPECT_NULL(xdr_reserve_space(&m.xdr, 0xfffffffe));
	KT_EXPECT_EQ(m.buf.len, len);
	KT_EXPECT_NOT_NULL(xdr_reserve_space(&m.xdr, 7));
}

KTEST(sunrpc_xdr, read_pages_takes_what_arrived_and_realigns_the_head)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	/* A count of 100 with only 40 bytes behind it. */
	m.head[0] = cpu_to_be32(100);
	m.lay(4, 40, 0, 4096 - 40);
	m.buf.page_len = 4096;
	m.buf.len = 44;
	xdr_init_decode(&m.xdr, &m.buf, nullptr);
	KT_ASSERT_NOT_NULL(xdr_inline_decode(&m.xdr, 4));
	KT_EXPECT_EQ(xdr_read_pages(&m.xdr, 100), 40u);
	KT_EXPECT_NULL(xdr_inline_decode(&m.xdr, 4));

	/* Everything arrived in the head: the 8 data bytes move into the pages, the trailer word to the tail. */
	msg r;
	KT_ASSERT_TRUE(r.ok());
	r.head[0] = cpu_to_be32(8);
	r.head[1] = cpu_to_be32(0x11111111);
	r.head[2] = cpu_to_be32(0x22222222);
	r.head[3] = cpu_to_be32(0x33333333);
	r.buf.head.iov_len = 16;
	r.buf.page_len = 4096;
	r.buf.tail.iov_len = 0;
	r.buf.len = 16;
	r.buf.buflen = 16 + 4096 + 16;
	xdr_init_decode(&r.xdr, &r.buf, nullptr);
	KT_ASSERT_NOT_NULL(xdr_inline_decode(&r.xdr, 4));
	KT_EXPECT_EQ(xdr_read_pages(&r.xdr, 8), 8u);
	KT_EXPECT_EQ(r.buf.head.iov_len, 4u);
	KT_EXPECT_EQ(r.buf.page_len, 8u);
	KT_EXPECT_EQ(be32_to_cpu(*r.pw(0)), 0x11111111u);
	KT_EXPECT_EQ(be32_to_cpu(*r.pw(4)), 0x22222222u);
	__be32 *t = xdr_inline_decode(&r.xdr, 4);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(be32_to_cpu(*t), 0x33333333u);
	KT_EXPECT_NULL(xdr_inline_decode(&r.xdr, 4));
}

/* Decoding can start anywhere in the first stretch, its end included: the results then begin in the pages. */
KTEST(sunrpc_xdr, a_decode_starting_at_the_end_of_the_head_goes_on_in_the_pages)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	m.head[0] = cpu_to_be32(1);
	m.head[1] = cpu_to_be32(2);
	*m.pw(0) = cpu_to_be32(3);
	m.lay(8, 4, 0);
	const struct {
		unsigned skip;  /* words of the head already read */
		u32 first;      /* the first word decoded */
	} cases[] = { { 0, 1 }, { 1, 2 }, { 2, 3 } };
	for (const auto &k : cases) {
		xdr_init_decode(&m.xdr, &m.buf, m.head + k.skip);
		KT_EXPECT_EQ(xdr_stream_pos(&m.xdr), k.skip * 4);
		__be32 *p = xdr_inline_decode(&m.xdr, 4);
		KT_ASSERT_NOT_NULL(p);
		KT_EXPECT_EQ(be32_to_cpu(*p), k.first);
	}
}

/* A head shift into a tail shorter than what passes over the pages keeps the bytes next after the pages. */
KTEST(sunrpc_xdr, a_head_shift_keeps_what_follows_the_pages_in_a_short_tail)
{
	const struct {
		unsigned head, pages, tail, shift;
		const char *tail_after; /* the tail's bytes after the shift */
	} cases[] = {
		{ 16, 12, 4, 8, "4567" },     /* page bytes 4..11 pass into a 4-byte tail */
		{ 16, 4, 6, 8, "MNOP01" },    /* head bytes 12..15, then page bytes, into a 6-byte tail */
		{ 16, 12, 12, 8, "456789abwxyz" }, /* room for all: the old tail follows */
	};
	for (const auto &k : cases) {
		msg m;
		KT_ASSERT_TRUE(m.ok());
		memcpy(m.head, "ABCDEFGHIJKLMNOP", 16);
		memcpy(m.pw(0), "0123456789ab", 12);
		memcpy(m.tail, "wxyzWXYZ!!!!", 12);
		m.lay(k.head, k.pages, k.tail);
		xdr_shift_buf(&m.buf, k.shift);
		KT_EXPECT_MEMEQ(m.tail, k.tail_after, strlen(k.tail_after));
		KT_EXPECT_EQ(m.buf.head.iov_len, (size_t)(k.head - k.shift));
		KT_EXPECT_EQ(m.buf.len, k.head + k.pages + k.tail - k.shift);
		/* the pages now start with the last head bytes */
		KT_EXPECT_MEMEQ(m.pw(0), "IJKL", 4);
	}
}

/* A receive buffer's pages go at an offset a reply slack gave: one past the head keeps the head and an empty tail. */
KTEST(sunrpc_xdr, inline_pages_at_an_offset_past_the_head_wraps_nothing)
{
	const struct {
		unsigned offset, head, tail;
	} cases[] = { { 40, 40, 88 }, { 128, 128, 0 }, { 129, 128, 0 }, { 476, 128, 0 } };
	for (const auto &k : cases) {
		msg m;
		KT_ASSERT_TRUE(m.ok());
		m.buf.head.iov_len = m.buf.buflen = sizeof(m.head);
		xdr_inline_pages(&m.buf, k.offset, m.pg, 0, 4096);
		KT_EXPECT_EQ(m.buf.head.iov_len, (size_t)k.head);
		KT_EXPECT_EQ(m.buf.tail.iov_len, (size_t)k.tail);
		KT_EXPECT_TRUE(m.buf.tail.iov_base == reinterpret_cast<u8 *>(m.head) + k.head);
		KT_EXPECT_EQ(m.buf.buflen, 128u + 4096);
		/* a reply that all arrived in the head still reads: its data moves into the pages */
		m.head[0] = cpu_to_be32(8);
		m.head[1] = cpu_to_be32(0x11111111);
		m.head[2] = cpu_to_be32(0x22222222);
		m.buf.len = 12;
		xdr_init_decode(&m.xdr, &m.buf, nullptr);
		KT_ASSERT_NOT_NULL(xdr_inline_decode(&m.xdr, 4));
		KT_EXPECT_EQ(xdr_read_pages(&m.xdr, 8), 8u);
		KT_EXPECT_EQ(be32_to_cpu(*m.pw(0)), 0x11111111u);
		KT_EXPECT_EQ(be32_to_cpu(*m.pw(4)), 0x22222222u);
	}
}

namespace {
struct elem_log {
	int calls;
	u8 seen[4][8];
};
elem_log elems;
int record_elem(xdr_array_descriptor *, void *e)
{
	memcpy(elems.seen[elems.calls++ & 3], e, 8);
	return 0;
}
} // namespace

KTEST(sunrpc_xdr, counted_arrays)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	/* Two 8-byte elements, the second split between head and page data. */
	m.head[0] = cpu_to_be32(2);
	memcpy(&m.head[1], "AAAAAAAABBBB", 12);
	memcpy(m.pw(0), "bbbb", 4);
	m.lay(16, 4, 0);
	struct {
		u32 count;
		u32 maxlen;
		int result;
		int calls;
	} cases[] = {
		{ 2, 2, 0, 2 },
		{ 3, 3, -EINVAL, 0 },           /* more elements than bytes */
		{ 2, 1, -EINVAL, 0 },           /* above the maximum */
		{ 0x40000000, 0xffffffff, -EINVAL, 0 }, /* count x size wraps to 0 in 32 bits */
	};
	for (auto &c : cases) {
		m.head[0] = cpu_to_be32(c.count);
		xdr_array_descriptor d = { 8, 0, c.maxlen, record_elem };
		elems.calls = 0;
		KT_EXPECT_EQ(xdr_decode_array2(&m.buf, 0, &d), c.result);
		KT_EXPECT_EQ(elems.calls, c.calls);
	}
	KT_EXPECT_MEMEQ(elems.seen[0], "AAAAAAAA", 8);
	KT_EXPECT_MEMEQ(elems.seen[1], "BBBBbbbb", 8);
	xdr_array_descriptor d = { 8, 0, 2, nullptr };
	KT_EXPECT_EQ(xdr_decode_array2(&m.buf, 20, &d), -EINVAL);
}

KTEST(sunrpc_xdr, netobj_out_of_a_buffer)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	/* An 8-byte object: its length word in the head, 4 bytes in the pages, 4 in the tail. */
	m.head[0] = cpu_to_be32(8);
	memcpy(m.pw(0), "abcd", 4);
	memcpy(m.tail, "efgh", 4);
	m.lay(4, 4, 4);
	xdr_netobj obj;
	KT_EXPECT_EQ(xdr_buf_read_netobj(&m.buf, &obj, 0), -ENOMEM);
	m.lay(4, 4, 4, 8);
	KT_ASSERT_EQ(xdr_buf_read_netobj(&m.buf, &obj, 0), 0);
	KT_EXPECT_EQ(obj.len, 8u);
	KT_EXPECT_EQ((void *)obj.data, (void *)(m.tail + 1));
	KT_EXPECT_MEMEQ(obj.data, "abcdefgh", 8);
	/* Lengths the buffer does not hold. */
	u32 lens[] = { 9, 0xfffffffc, 0xffffffff };
	for (u32 len : lens) {
		m.head[0] = cpu_to_be32(len);
		KT_EXPECT_EQ(xdr_buf_read_netobj(&m.buf, &obj, 0), -EFAULT);
	}
	KT_EXPECT_EQ(xdr_buf_read_netobj(&m.buf, &obj, 10), -EFAULT);
	/* Wholly in the tail: pointed at in place. */
	m.tail[0] = cpu_to_be32(4);
	memcpy(&m.tail[1], "wxyz", 4);
	m.lay(4, 4, 8);
	KT_ASSERT_EQ(xdr_buf_read_netobj(&m.buf, &obj, 8), 0);
	KT_EXPECT_EQ(obj.len, 4u);
	KT_EXPECT_EQ((void *)obj.data, (void *)(m.tail + 1));
	m.head[0] = cpu_to_be32(8);
	memcpy(m.tail, "efgh", 4);
	m.lay(4, 4, 4, 8);
	u8 out[8];
	KT_EXPECT_EQ(read_bytes_from_xdr_buf(&m.buf, 0xfffffffc, out, 8), -1);
	KT_EXPECT_EQ(read_bytes_from_xdr_buf(&m.buf, 2, out, 8), 0);
	KT_EXPECT_MEMEQ(out, "\0\x08" "abcdef", 8);
	KT_EXPECT_EQ(write_bytes_to_xdr_buf(&m.buf, 6, (void *)"XYZ", 3), 0);
	KT_EXPECT_MEMEQ(m.pw(0), "abXY", 4);
	KT_EXPECT_MEMEQ(m.tail, "Zfgh", 4);
}

namespace {
struct sg_log {
	int n;
	unsigned len[4];
	int fail_at;
};
sg_log sgs;
int log_sg(scatterlist *sg, void *)
{
	sgs.len[sgs.n & 3] = sg->length;
	return ++sgs.n == sgs.fail_at ? -7 : 0;
}
} // namespace

KTEST(sunrpc_xdr, process_buf_presents_each_stretch)
{
	msg m;
	KT_ASSERT_TRUE(m.ok());
	m.buf.page_base = 4000;
	m.lay(12, 200, 8);
	sgs = {};
	KT_EXPECT_EQ(xdr_process_buf(&m.buf, 4, 8 + 200 + 4, log_sg, nullptr), 0);
	KT_EXPECT_EQ(sgs.n, 4);
	KT_EXPECT_EQ(sgs.len[0], 8u);
	KT_EXPECT_EQ(sgs.len[1], 96u);
	KT_EXPECT_EQ(sgs.len[2], 104u);
	KT_EXPECT_EQ(sgs.len[3], 4u);
	sgs = { 0, {}, 2 };
	KT_EXPECT_EQ(xdr_process_buf(&m.buf, 4, 100, log_sg, nullptr), -7);
	sgs = {};
	KT_EXPECT_EQ(xdr_process_buf(&m.buf, 0, 221, log_sg, nullptr), -EINVAL);
}

KTEST(sunrpc_xdr, subsegments_trims_and_strings)
{
	kt_expect_warning("net/sunrpc/xdr.cpp");
	msg m;
	KT_ASSERT_TRUE(m.ok());
	m.buf.page_base = 4092;
	m.lay(8, 16, 8);
	xdr_buf sub;
	KT_ASSERT_EQ(xdr_buf_subsegment(&m.buf, &sub, 12, 16), 0);
	KT_EXPECT_EQ(sub.head.iov_len, 0u);
	KT_EXPECT_EQ(sub.page_len, 12u);
	KT_EXPECT_EQ(sub.pages, &m.pg[1]);
	KT_EXPECT_EQ(sub.page_base, 0u);
	KT_EXPECT_EQ(sub.tail.iov_len, 4u);
	KT_EXPECT_EQ(sub.len, 16u);
	KT_EXPECT_EQ(xdr_buf_subsegment(&m.buf, &sub, 28, 5), -1);
	KT_EXPECT_EQ(xdr_buf_subsegment(&m.buf, &sub, 0xffffffff, 2), -1);

	xdr_buf_trim(&m.buf, 12);
	KT_EXPECT_EQ(m.buf.tail.iov_len, 0u);
	KT_EXPECT_EQ(m.buf.page_len, 12u);
	KT_EXPECT_EQ(m.buf.len, 20u);
	xdr_buf_trim(&m.buf, 100);
	KT_EXPECT_EQ(m.buf.head.iov_len, 0u);
	KT_EXPECT_EQ(m.buf.len, 0u);

	m.buf.page_base = 10;
	memset(page_address(m.pg[0]), 'x', 16);
	xdr_terminate_string(&m.buf, 3);
	KT_EXPECT_EQ(static_cast<char *>(page_address(m.pg[0]))[13], '\0');
	KT_EXPECT_EQ(static_cast<char *>(page_address(m.pg[0]))[12], 'x');
	/* A length from the peer that reaches past the first page writes nothing. */
	static_cast<char *>(page_address(m.pg[1]))[0] = 'y';
	xdr_terminate_string(&m.buf, 4096 - 10);
	xdr_terminate_string(&m.buf, 0xfffffff8);
	KT_EXPECT_EQ(static_cast<char *>(page_address(m.pg[1]))[0], 'y');
}

/* The encoders and decoders of a program in a module link against all of these. */
KTEST(sunrpc_xdr, buffers_and_streams_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(xdr_encode_opaque_fixed), OFFERED(xdr_encode_opaque), OFFERED(xdr_encode_string),
		OFFERED(xdr_encode_netobj), OFFERED(xdr_decode_netobj), OFFERED(xdr_decode_string_inplace),
		OFFERED(xdr_buf_from_iov), OFFERED(xdr_inline_pages), OFFERED(xdr_write_pages), OFFERED(xdr_shift_buf),
		OFFERED(xdr_buf_subsegment), OFFERED(xdr_buf_trim), OFFERED(xdr_terminate_string),
		OFFERED(read_bytes_from_xdr_buf), OFFERED(write_bytes_to_xdr_buf), OFFERED(xdr_decode_word),
		OFFERED(xdr_encode_word), OFFERED(xdr_buf_read_netobj), OFFERED(xdr_process_buf),
		OFFERED(_copy_from_pages), OFFERED(xdr_encode_array2), OFFERED(xdr_decode_array2),
		OFFERED(xdr_init_encode), OFFERED(xdr_reserve_space), OFFERED(xdr_init_decode),
		OFFERED(xdr_init_decode_pages), OFFERED(xdr_set_scratch_buffer), OFFERED(xdr_inline_decode),
		OFFERED(xdr_stream_pos), OFFERED(xdr_read_pages), OFFERED(xdr_enter_page),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

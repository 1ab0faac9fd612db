/* Queues of socket buffers, block-by-block reads and the text search over them. */
#include <qarno/ktest.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/textsearch.h>
#include "tests/ktest/exported.h"
#include "skb_fixture.h"

namespace {

int destroyed;
void count_free(skbuff *) { destroyed++; }

skbuff *tagged(u32 mark)
{
	skbuff *skb = alloc_skb(0, GFP_KERNEL);
	skb->mark = mark;
	skb->destructor = count_free;
	return skb;
}

/* The marks from front to back, as digits, checking the back links on the way. */
void order(skbuff_queue *q, char *out)
{
	int n = 0;
	skbuff *prev = reinterpret_cast<skbuff *>(q), *skb;
	skb_queue_walk(q, skb) {
		KT_EXPECT_TRUE(skb->prev == prev);
		out[n++] = (char)('0' + skb->mark);
		prev = skb;
	}
	KT_EXPECT_TRUE(q->prev == prev);
	KT_EXPECT_EQ(q->qlen, (u32)n);
	out[n] = 0;
}

} // namespace

KTEST(net_skb_queue, insertions_and_removals_keep_the_links_and_the_count)
{
	skbuff_queue q;
	skb_queue_head_init(&q);
	KT_EXPECT_TRUE(skb_queue_empty(&q));
	KT_EXPECT_NULL(skb_dequeue(&q));
	KT_EXPECT_NULL(skb_dequeue_tail(&q));
	KT_EXPECT_EQ(q.qlen, 0u);

	skbuff *b[6];
	for (u32 i = 0; i < 6; i++)
		b[i] = tagged(i);
	char s[8];
	skb_queue_tail(&q, b[2]);
	skb_queue_head(&q, b[1]);
	skb_queue_tail(&q, b[3]);
	skb_append(b[3], b[4], &q); /* after the last: the new last */
	skb_insert(b[1], b[0], &q); /* before the first: the new first */
	order(&q, s);
	KT_EXPECT_STREQ(s, "01234");
	skb_unlink(b[2], &q);
	KT_EXPECT_TRUE(b[2]->next == nullptr && b[2]->prev == nullptr);
	order(&q, s);
	KT_EXPECT_STREQ(s, "0134");
	KT_EXPECT_TRUE(skb_dequeue(&q) == b[0]);
	KT_EXPECT_TRUE(skb_dequeue_tail(&q) == b[4]);
	KT_EXPECT_TRUE(b[4]->next == nullptr);
	order(&q, s);
	KT_EXPECT_STREQ(s, "13");

	destroyed = 0;
	skb_queue_tail(&q, b[5]);
	skb_queue_purge(&q);
	KT_EXPECT_EQ(destroyed, 3);
	KT_EXPECT_TRUE(skb_queue_empty(&q));
	KT_EXPECT_EQ(q.qlen, 0u);
	kfree_skb(b[0]);
	kfree_skb(b[2]);
	kfree_skb(b[4]);
	/* A driver module queues its buffers and reads them block by block. */
	static const offered_symbol calls[] = {
		OFFERED(skb_queue_head),
		OFFERED(skb_queue_tail),
		OFFERED(skb_dequeue),
		OFFERED(skb_dequeue_tail),
		OFFERED(skb_unlink),
		OFFERED(skb_append),
		OFFERED(skb_insert),
		OFFERED(skb_queue_purge),
		OFFERED(skb_prepare_seq_read),
		OFFERED(skb_seq_read),
		OFFERED(skb_abort_seq_read),
		OFFERED(skb_find_text),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(net_skb_queue, a_sequential_read_gives_linear_part_fragments_and_member_then_stops)
{
	skbuff *skb = skbt::make({ 0, 10, { 7, 5 }, 4, 3 });
	skbuff_queue q; /* the root's own links must not lead the reader on */
	skb_queue_head_init(&q);
	skb_queue_tail(&q, skb);
	skb_queue_tail(&q, skbt::make({ 0, 50, { 0 }, 0, 0 }));

	struct {
		unsigned from, to;
		unsigned blocks[6];
	} cases[] = {
		{ 0, 29, { 10, 7, 5, 4, 3 } },
		{ 4, 20, { 6, 7, 3 } },
		{ 12, 100, { 5, 5, 4, 3 } },
	};
	for (auto &c : cases) {
		skbuff_seq_state st;
		skb_prepare_seq_read(skb, c.from, c.to, &st);
		unsigned consumed = 0;
		for (unsigned want : c.blocks) {
			const u8 *data;
			unsigned len = skb_seq_read(consumed, &data, &st);
			KT_EXPECT_EQ(len, want);
			if (!want)
				break;
			for (unsigned i = 0; i < len; i++)
				KT_EXPECT_EQ(data[i], skbt::pattern((int)(c.from + consumed + i)));
			consumed += len;
		}
		skb_abort_seq_read(&st);
	}
	skb_queue_purge(&q);
}

namespace {

/* A plain search for conf's pattern over the blocks the reader hands out. */
struct naive_config {
	ts_config conf;
	const char *pat;
};

unsigned int naive_find(ts_config *conf, ts_state *state)
{
	const char *pat = container_of(conf, naive_config, conf)->pat;
	unsigned plen = (unsigned)strlen(pat);
	u8 text[256];
	unsigned n = 0, consumed = 0, len;
	const u8 *block;
	while ((len = conf->get_next_block(consumed, &block, conf, state)) && n + len <= sizeof(text)) {
		memcpy(text + n, block, len);
		n += len;
		consumed += len;
	}
	for (unsigned i = 0; i + plen <= n; i++)
		if (!memcmp(text + i, pat, plen))
			return i;
	return UINT_MAX_POS;
}

constexpr ts_ops naive_ops = { naive_find };

} // namespace

KTEST(net_skb_queue, a_text_search_finds_matches_across_parts_but_none_past_the_end)
{
	skbuff *skb = skbt::make({ 0, 10, { 7, 5 }, 4, 3 });
	/* Bytes 8..13 spell "needle", across the linear part and the first fragment. */
	KT_EXPECT_EQ(skb_store_bits(skb, 8, "needle", 6), 0);
	static naive_config nc;
	nc = { { &naive_ops, nullptr, nullptr }, "needle" };
	ts_state state;
	KT_EXPECT_EQ(skb_find_text(skb, 0, 29, &nc.conf, &state), 8u);
	KT_EXPECT_EQ(skb_find_text(skb, 5, 29, &nc.conf, &state), 3u);
	KT_EXPECT_EQ(skb_find_text(skb, 0, 13, &nc.conf, &state), UINT_MAX_POS);
	KT_EXPECT_EQ(skb_find_text(skb, 9, 29, &nc.conf, &state), UINT_MAX_POS);
	kfree_skb(skb);
}

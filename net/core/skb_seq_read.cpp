/*
 * Reading a buffer's data block by block without making it linear: the
 * linear part, the page fragments, then the fragment list's buffers. A
 * fragment stays mapped between calls while the reader is inside it.
 */
#include <qarno/textsearch.h>
#include "skbuff_internal.h"

namespace {

void seq_unmap(skbuff_seq_state *st)
{
	if (st->frag_data) {
		skb_frag_unmap();
		st->frag_data = nullptr;
	}
}

/* Blocks end at the upper offset, so nothing past it is ever seen. */
unsigned int seq_block(skbuff_seq_state *st, unsigned int abs, unsigned int block_limit)
{
	return (block_limit < st->upper_offset ? block_limit : st->upper_offset) - abs;
}

unsigned int skb_ts_get_next_block(unsigned int consumed, const u8 **text, ts_config *, ts_state *state)
{
	return skb_seq_read(consumed, text, reinterpret_cast<skbuff_seq_state *>(state->cb));
}

void skb_ts_finish(ts_config *, ts_state *state) { skb_abort_seq_read(reinterpret_cast<skbuff_seq_state *>(state->cb)); }

static_assert(sizeof(skbuff_seq_state) <= sizeof(ts_state::cb));

} // namespace

void skb_prepare_seq_read(skbuff *skb, unsigned int from, unsigned int to, skbuff_seq_state *st)
{
	st->lower_offset = from;
	st->upper_offset = to;
	st->root_skb = st->cur_skb = skb;
	st->frag_idx = st->stepped_offset = 0;
	st->frag_data = nullptr;
}

unsigned int skb_seq_read(unsigned int consumed, const u8 **data, skbuff_seq_state *st)
{
	unsigned int abs = consumed + st->lower_offset;
	if (abs >= st->upper_offset)
		return 0;
	for (;;) {
		skbuff *cur = st->cur_skb;
		unsigned int block_limit = skb_headlen(cur) + st->stepped_offset;
		if (abs < block_limit && !st->frag_data) {
			*data = cur->data + (abs - st->stepped_offset);
			return seq_block(st, abs, block_limit);
		}
		if (st->frag_idx == 0 && !st->frag_data)
			st->stepped_offset += skb_headlen(cur);
		skbuff_shared_info *shinfo = skb_shinfo(cur);
		while (st->frag_idx < shinfo->frag_count) {
			skbuff_frag *frag = &shinfo->frags[st->frag_idx];
			block_limit = frag->size + st->stepped_offset;
			if (abs < block_limit) {
				if (!st->frag_data)
					st->frag_data = skb_frag_map(frag) - frag->page_offset;
				*data = st->frag_data + frag->page_offset + (abs - st->stepped_offset);
				return seq_block(st, abs, block_limit);
			}
			seq_unmap(st);
			st->frag_idx++;
			st->stepped_offset += frag->size;
		}
		seq_unmap(st);
		/* The root's own links may be a queue's: only fragment-list members lead on. */
		skbuff *next = cur == st->root_skb ? shinfo->frag_list : cur->next;
		if (!next)
			return 0;
		st->cur_skb = next;
		st->frag_idx = 0;
	}
}

void skb_abort_seq_read(skbuff_seq_state *st) { seq_unmap(st); }

unsigned int skb_find_text(skbuff *skb, unsigned int from, unsigned int to, ts_config *config, ts_state *state)
{
	config->get_next_block = skb_ts_get_next_block;
	config->finish = skb_ts_finish;
	skb_prepare_seq_read(skb, from, to, reinterpret_cast<skbuff_seq_state *>(state->cb));
	unsigned int ret = textsearch_find(config, state);
	config->finish(config, state);
	return ret <= to - from ? ret : UINT_MAX_POS;
}

/*
 * The text-search interface as the searched data's owners use it: an
 * algorithm's find operation over blocks that the owner's reader hands
 * out. The image itself carries no search algorithm.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned int UINT_MAX_POS = 0xffffffff;

struct ts_config;

struct ts_state {
	unsigned int offset;   /* where the next search starts */
	alignas(8) char cb[48]; /* the block reader's own */
};

struct ts_ops {
	/* The position of the next match, or UINT_MAX_POS. */
	unsigned int (*find)(ts_config *conf, ts_state *state);
};

struct ts_config {
	const ts_ops *ops;
	/* The length of the block at consumed bytes in, with its address; 0 at the end. */
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, ts_config *conf, ts_state *state);
	void (*finish)(ts_config *conf, ts_state *state);
};

inline unsigned int textsearch_find(ts_config *conf, ts_state *state)
{
	state->offset = 0;
	return conf->ops->find(conf, state);
}

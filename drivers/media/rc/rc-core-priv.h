/* What the remote-control files share among themselves. */
#pragma once

#include <qarno/ktime.h>
#include <qarno/list.h>
#include <qarno/rc-core.h>
#include <qarno/sched.h>

/* The durations of one burst, pulses and spaces alternating, first a pulse. */
struct ir_frame {
	static constexpr unsigned MAX = 128;
	u32 dur[MAX];
	unsigned n;
	bool overflow;
	bool ended;	/* cleared by the next event */
};

/*
 * The queue is asked for 512 events (6144 bytes); its store rounds that to
 * 8192 bytes and keeps each 12-byte event behind a length byte.
 */
static_assert(sizeof(ir_raw_event) == 12);
constexpr unsigned IR_RAW_FIFO_EVENTS = 8192 / (1 + sizeof(ir_raw_event));

struct ir_raw_event_ctrl {
	list_head list;			/* on the clients of the handler lock */
	task_struct *thread;
	ir_raw_event fifo[IR_RAW_FIFO_EVENTS];	/* interrupts masked */
	u64 head, tail;			/* free-running: never wrap, so the modulus need not divide 2^32 */
	ktime_t last_event;		/* of the last edge */
	unsigned last_type;		/* raw_event_type bits of the last edge */
	rc_dev *dev;
	u64 enabled_protocols;
	ir_raw_event prev_ev;
	ir_raw_event this_ev;		/* being merged by the filtering store */
	/* Decoder state, one burst each. */
	ir_frame nec, rc5, rc6, sony, jvc, sanyo;
};

int ir_raw_event_register(rc_dev *dev);
void ir_raw_event_unregister(rc_dev *dev);
u64 ir_raw_get_allowed_protocols();
void ir_raw_init();

/*
 * Burst assembly for the decoders: a pulse or a space shorter than gap is
 * added to the burst; a space of gap or more, a timeout or a reset ends
 * it. The result: 1 the burst ended (it is in f until the next call
 * clears it), 0 it goes on.
 */
int ir_frame_add(ir_frame *f, ir_raw_event ev, u32 gap);
void ir_frame_reset(ir_frame *f);

/* d within tol of want. */
inline bool eq_margin(u32 d, u32 want, u32 tol) { return d + tol >= want && d <= want + tol; }

/* What a decoder made of a burst. */
struct ir_scan {
	u32 scancode;
	u8 toggle;
	bool repeat;		/* a repeat code: the last key is still held */
	rc_type protocol;
};

/* A protocol decoder: which protocols it covers, the silence that ends its bursts, its parser. */
struct ir_decoder {
	const char *name;
	u64 protocols;
	u32 gap;		/* ns */
	bool (*parse)(const ir_frame *f, ir_scan *out);
	ir_frame ir_raw_event_ctrl::*frame;
};

extern const ir_decoder ir_decoders[];
extern const unsigned ir_decoder_count;

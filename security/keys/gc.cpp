/*
 * The key collector: a work item that frees keys nobody references,
 * drops keyring links to keys dead or expired for longer than gc_delay,
 * sets its timer for the next such expiry, and takes the keys of an
 * unregistered type through three passes (mark, unlink, destroy).
 */
#include <qarno/bitops.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "internal.h"

// Runs as one work item that walks key_serial_tree, moves unreferenced keys to the graveyard and
// hands the others to gc_examine. Requests are bits in key_gc_flags, set before schedule_work and
// taken at the start of a run, while gc_state carries the progress of a type's removal from run to
// run. That removal takes up to three runs, and key_gc_keytype sleeps until the last one clears
// KEY_GC_REAPING_KEYTYPE.
constinit unsigned key_gc_delay = 5 * 60;

namespace {

constexpr s32 TIME_MAX = 0x7fffffff;
constexpr int KEY_GC_KEY_EXPIRED = 0, KEY_GC_REAP_KEYTYPE = 1, KEY_GC_REAPING_KEYTYPE = 2;
// The three pass bits must stay adjacent and in this order: each new run shifts them left by one,
// so 0x10 becomes 0x20 and then 0x40.
constexpr u8 RERUN = 0x01, REAP_LINKS = 0x02, SET_TIMER = 0x04, PASS1 = 0x10, PASS2 = 0x20, PASS3 = 0x40,
	     FOUND_DEAD = 0x80;

void key_garbage_collector(work_item *work);
void key_gc_timer_func(unsigned long);

DECLARE_WORK(key_gc_work, key_garbage_collector);
constinit timer_list key_gc_timer = {};
constinit bool key_gc_timer_ready = false;
constinit s32 key_gc_next_run = TIME_MAX;
constinit unsigned long key_gc_flags = 0;
constinit key_type *key_gc_dead_keytype = nullptr;
constinit list_head graveyard = LIST_HEAD_INIT(graveyard);
constinit u8 gc_state = 0;

void gc_timer_setup()
{
	if (!key_gc_timer_ready) {
		setup_timer(&key_gc_timer, key_gc_timer_func, 0);
		key_gc_timer_ready = true;
	}
}

bool take_flag(int bit) { return __atomic_fetch_and(&key_gc_flags, ~(1ul << bit), __ATOMIC_SEQ_CST) & (1ul << bit); }
void give_flag(int bit) { __atomic_fetch_or(&key_gc_flags, 1ul << bit, __ATOMIC_SEQ_CST); }

void key_gc_timer_func(unsigned long)
{
	// No timer is pending now; without this reset key_schedule_gc would ignore expiries later than
	// the one that just fired.
	key_gc_next_run = TIME_MAX;
	give_flag(KEY_GC_KEY_EXPIRED);
	schedule_work(&key_gc_work);
}

int key_gc_wait_bit(void *)
{
	schedule();
	return 0;
}

void key_gc_unused_keys(list_head *keys)
{
	while (!list_empty(keys)) {
		key *k = list_first_entry(keys, key, graveyard_link);
		list_del(&k->graveyard_link);
		key_free_record(k);
	}
}

/* Step 3 for one key; the pass state gathers what later steps must do. */
void gc_examine(key *k, s32 limit, s32 *new_timer)
{
	if ((gc_state & PASS1) && k->type == key_gc_dead_keytype) {
		gc_state |= FOUND_DEAD;
		key_set_flag(k, KEY_FLAG_DEAD);
		k->perm = 0;
		return;
	}
	if ((gc_state & SET_TIMER) && k->expiry > limit && k->expiry < *new_timer)
		*new_timer = k->expiry;
	if ((gc_state & PASS2) && k->type == key_gc_dead_keytype)
		gc_state |= FOUND_DEAD;
	if ((gc_state & (REAP_LINKS | PASS2)) && k->type == &key_type_keyring && !key_flag(k, KEY_FLAG_REVOKED) &&
	    !key_flag(k, KEY_FLAG_INVALIDATED) && k->payload && keyring_has_dead_links(k, limit))
		keyring_gc(k, limit);
	if ((gc_state & PASS3) && k->type == key_gc_dead_keytype) {
		down_write(&k->sem);
		// With the type swapped, key_free_record later finds no destroy in key_type_dead, so the
		// payload is not destroyed a second time.
		k->type = &key_type_dead;
		if (key_gc_dead_keytype->destroy)
			key_gc_dead_keytype->destroy(k);
		memset(&k->payload, 0xbd, sizeof(k->payload));
		up_write(&k->sem);
	}
}

/* The next key in serial order after serial, or none; the tree may have changed meanwhile. */
key *key_after(s32 serial)
{
	rb_node *n = key_serial_tree.node;
	key *best = nullptr;
	while (n) {
		key *k = rb_entry(n, key, serial_node);
		if (k->serial > serial) {
			best = k;
			n = n->left;
		} else {
			n = n->right;
		}
	}
	return best;
}

void key_garbage_collector(work_item *)
{
	s32 now = key_now();
	s32 limit = now > (s32)key_gc_delay ? now - (s32)key_gc_delay : (s32)key_gc_delay;
	gc_state = (gc_state & (PASS1 | PASS2)) << 1;
	if (take_flag(KEY_GC_KEY_EXPIRED))
		gc_state |= REAP_LINKS | SET_TIMER;
	if (take_flag(KEY_GC_REAP_KEYTYPE))
		gc_state |= PASS1;
	s32 new_timer = TIME_MAX;
	/* Walked by serial so that the cursor survives sleeping in a keyring's sem. */
	s32 cursor = 0;
	for (;;) {
		key *k;
		{
			guard<irqsave> g;
			k = key_after(cursor);
			if (!k)
				break;
			cursor = k->serial;
			// The count is tested and raised with interrupts off, as in key_lookup, so nobody can
			// revive a key that is being taken out of the tree.
			if (__atomic_load_n(&k->usage, __ATOMIC_SEQ_CST) == 0) {
				rb_erase(&k->serial_node, &key_serial_tree);
				list_add_tail(&k->graveyard_link, &graveyard);
				gc_state |= RERUN;
				continue;
			}
			key_get(k);
		}
		gc_examine(k, limit, &new_timer);
		key_put(k);
		_cond_resched();
	}
	// With now at 10000 and a delay of 300 the limit is 9700. A key that expired at 9800 is not
	// yet due, so the timer is set for 10100.
	if ((gc_state & SET_TIMER) && new_timer != TIME_MAX)
		key_schedule_gc(new_timer + (s32)key_gc_delay);
	if ((gc_state & PASS2) || !list_empty(&graveyard)) {
		// Readers may still be following pointers to keys just unlinked, so a grace period must
		// pass before the graveyard is freed, and before pass 3 destroys payloads.
		synchronize_sched();
		list_head keys = LIST_HEAD_INIT(keys);
		list_splice_init(&graveyard, &keys);
		key_gc_unused_keys(&keys);
	}
	if (gc_state & (PASS1 | PASS2)) {
		// Keys of the dying type that were still seen call for the next pass; when none was seen,
		// the remaining passes are skipped and the waiter is released in this run.
		if (gc_state & FOUND_DEAD) {
			gc_state |= RERUN;
		} else {
			gc_state &= ~(PASS1 | PASS2);
			gc_state |= PASS3;
		}
		gc_state &= ~FOUND_DEAD;
	}
	if (gc_state & PASS3) {
		if (take_flag(KEY_GC_REAPING_KEYTYPE))
			wake_up_bit(&key_gc_flags, KEY_GC_REAPING_KEYTYPE);
		gc_state &= ~PASS3;
	}
	if (gc_state & RERUN) {
		gc_state &= ~RERUN;
		schedule_work(&key_gc_work);
	}
}

} // namespace

void key_gc_queue() { schedule_work(&key_gc_work); }

void key_schedule_gc(s32 at)
{
	s32 now = key_now();
	if (at <= now || (key_gc_flags & (1ul << KEY_GC_REAP_KEYTYPE))) {
		schedule_work(&key_gc_work);
	} else if (at < key_gc_next_run) {
		gc_timer_setup();
		key_gc_next_run = at;
		/* Far expiries wake the collector early; it sets the timer again. */
		unsigned long delay = (unsigned long)(at - now);
		if (delay > 0x3fffffff / HZ)
			delay = 0x3fffffff / HZ;
		mod_timer(&key_gc_timer, jiffies + delay * HZ);
	}
}

void key_schedule_gc_links()
{
	give_flag(KEY_GC_KEY_EXPIRED);
	schedule_work(&key_gc_work);
}

void key_gc_keytype(key_type *t)
{
	// The type is stored before the flags, so a collector that takes the request finds it. The
	// REAPING bit is set before the REAP bit, so it is there to be cleared when the last pass
	// ends.
	key_gc_dead_keytype = t;
	give_flag(KEY_GC_REAPING_KEYTYPE);
	give_flag(KEY_GC_REAP_KEYTYPE);
	schedule_work(&key_gc_work);
	out_of_line_wait_on_bit(&key_gc_flags, KEY_GC_REAPING_KEYTYPE, key_gc_wait_bit, TASK_UNINTERRUPTIBLE);
	key_gc_dead_keytype = nullptr;
}

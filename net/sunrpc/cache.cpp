/*
 * Upcall caches: answers a user-space daemon gives, kept in hash tables.
 * A lookup that finds no answer queues a text line on the cache's channel;
 * the daemon reads it and writes a line back, which fills the entry. A
 * server request waits for the answer for a short while, or is deferred
 * and replayed when it comes. A cleaner work item drops expired entries.
 *
 * The processor is not preempted, and nothing here runs from an interrupt:
 * the hash, queue, deferral and list locks take no storage, and the code
 * between their points sleeps nowhere.
 */
#include <net/sunrpc/cache.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/completion.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/ioctl.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/netdevice.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include "cache_files.h"

// Entry times are kept in seconds since boot. With a boot time of 1000 and a clock of 1600 the
// result is 600; convert_to_wallclock turns 600 back into 1600.
long seconds_since_boot()
{
	timespec boot;
	getboottime(&boot);
	return get_seconds() - boot.tv_sec;
}

long convert_to_wallclock(long sinceboot)
{
	timespec boot;
	getboottime(&boot);
	return boot.tv_sec + sinceboot;
}

namespace {

// Chains in the table of waiting requests, and how many counted deferrals may wait before
// cache_limit_defers starts to drop some.
constexpr int DFR_HASHSIZE = 512;
constexpr int DFR_MAX = 300;
constexpr long LISTENER_GRACE = 30;   /* seconds a closed channel still counts as listened to */
constexpr long CLEAN_INTERVAL = 1800; /* seconds between walks of a quiet cache */
// Later than the last refresh of an entry, so cache_purge makes all of a cache's entries count as
// expired.
constexpr long FLUSH_ALL = 0x7fffffff;
/* The channel is always writable. */
constexpr unsigned CHANNEL_WRITABLE = 0x20006;

/* Requests and readers share one queue; a reader's place says what it has seen. */
struct cache_queue {
	// The reader flag tells which record encloses this link, and must be checked before request_of
	// is applied.
	list_head list;
	int reader;
};

// One line of text waiting for the daemon. It holds a reference on its entry and owns buf. readers
// counts those partway through the text; while it is not zero, cache_dequeue leaves the request
// alone.
struct cache_upcall_request {
	cache_queue q;
	cache_entry_head *item;
	char *buf;
	int len;
	int readers;
};

// One open channel file. offset is how much of the request after it has been read; a non-zero
// offset means this reader is counted in that request's readers.
struct cache_reader_record {
	cache_queue q;
	int offset;
};

cache_upcall_request *request_of(cache_queue *q) { return container_of(q, cache_upcall_request, q); }
cache_queue *queue_next(cache_queue *q) { return list_entry(q->list.next, cache_queue, list); }

constinit list_head cache_list = LIST_HEAD_INIT(cache_list);
// The cleaner's cursor, shared by the work item and cache_flush: the cache being walked and its
// next chain. Null means the next step starts at the head of cache_list.
constinit cache_detail *current_detail = nullptr;
constinit int current_index = 0;
delayed_work cache_cleaner;

// Deferrals sit in the hash by entry, so an answer finds its waiters. The counted ones are also on
// cache_defer_list, newest first, and cache_defer_cnt is that list's length.
list_head cache_defer_hash[DFR_HASHSIZE];
constinit list_head cache_defer_list = LIST_HEAD_INIT(cache_defer_list);
constinit int cache_defer_cnt = 0;

wait_queue_head queue_wait;

DEFINE_MUTEX(queue_io_mutex);
char write_buf[8192]; /* [queue_io_mutex] downcalls of a page or more */

// A new entry has one reference and no valid bit, so cache_is_valid answers -EAGAIN until an
// answer is stored.
void cache_entry_init(cache_entry_head *h)
{
	long now = seconds_since_boot();
	h->next = nullptr;
	h->flags = 0;
	h->ref = 1;
	h->expiry_time = now + CACHE_NEW_EXPIRY;
	h->last_refresh = now;
}

// Three answers: -EAGAIN for not known yet, -ENOENT for a known absence, 0 for usable content.
int cache_is_valid(cache_entry_head *h)
{
	if (!test_bit(CACHE_ENTRY_VALID, &h->flags))
		return -EAGAIN;
	return test_bit(CACHE_ENTRY_NEGATIVE, &h->flags) ? -ENOENT : 0;
}

void cache_fresh_locked(cache_entry_head *h, long expiry)
{
	h->expiry_time = expiry;
	h->last_refresh = seconds_since_boot();
	__atomic_thread_fence(__ATOMIC_RELEASE); /* the answer and times before the valid bit */
	set_bit(CACHE_ENTRY_VALID, &h->flags);
}

void cache_revisit_request(cache_entry_head *item);
void cache_dequeue(cache_detail *cd, cache_entry_head *h);

// Run after the answer is stored. Testing and clearing the pending bit in one step lets just one
// caller wake the waiters and drop the queued request.
void cache_fresh_unlocked(cache_entry_head *h, cache_detail *cd)
{
	if (test_and_clear_bit(CACHE_ENTRY_PENDING, &h->flags)) {
		cache_revisit_request(h);
		cache_dequeue(cd, h);
	}
}

// Mixes two shifts of the address, as its lowest bits vary little between allocations. For 0x12340
// that is 0x1234 ^ 0x9 = 0x123d, and modulo 512 chain 61.
int dfr_hash(const cache_entry_head *item)
{
	unsigned long a = reinterpret_cast<unsigned long>(item);
	return ((a >> 4) ^ (a >> 13)) % DFR_HASHSIZE;
}

void do_cache_clean(work_item *);

// Called from both cache_initialize and sunrpc_init_cache_detail, so the order of the two does not
// matter; a second run would empty chains in use.
void defer_hash_init()
{
	static constinit bool done = false;
	if (done)
		return;
	done = true;
	for (auto &chain : cache_defer_hash)
		INIT_LIST_HEAD(&chain);
	init_waitqueue_head(&queue_wait);
	INIT_DEFERRABLE_WORK(&cache_cleaner, do_cache_clean);
}

void unhash_deferred(cache_deferred_handle *dreq)
{
	list_del_init(&dreq->hash);
	// A link pointing at itself marks a deferral that was not counted, such as a waiting thread,
	// so the count drops only for those that raised it.
	if (!list_empty(&dreq->recent)) {
		list_del_init(&dreq->recent);
		cache_defer_cnt--;
	}
}

void setup_deferral(cache_deferred_handle *dreq, cache_entry_head *item, bool count_me)
{
	dreq->item = item;
	list_add(&dreq->hash, &cache_defer_hash[dfr_hash(item)]);
	INIT_LIST_HEAD(&dreq->recent);
	if (count_me) {
		cache_defer_cnt++;
		list_add(&dreq->recent, &cache_defer_list);
	}
}

// A deferral that lives on a waiting thread's stack; its revisit just completes the thread.
struct thread_deferred_req {
	cache_deferred_handle handle;
	completion done;
};

void cache_restart_thread(cache_deferred_handle *dreq, int)
{
	complete(&container_of(dreq, thread_deferred_req, handle)->done);
}

// Sleeps for at most thread_wait until the entry is answered. The record is on this stack, so it
// must be out of the hash, and no revisit may still be using it, before the function returns.
void cache_wait_req(cache_request_handle *req, cache_entry_head *item)
{
	thread_deferred_req sleeper;
	init_completion(&sleeper.done);
	sleeper.handle.revisit = cache_restart_thread;
	sleeper.handle.owner = nullptr;
	setup_deferral(&sleeper.handle, item, false);
	// Tested after hashing: an answer that came earlier found no record to wake, and waiting for
	// it would last the whole timeout.
	if (!test_bit(CACHE_ENTRY_PENDING, &item->flags) ||
	    wait_for_completion_interruptible_timeout(&sleeper.done, req->thread_wait) <= 0) {
		if (!list_empty(&sleeper.handle.hash))
			unhash_deferred(&sleeper.handle);
		else
			/* A revisit took it off the hash and is about to complete it. */
			wait_for_completion(&sleeper.done);
	}
}

void cache_limit_defers()
{
	// Drops the newest or the oldest deferral at random until 300 remain. It is unhashed before
	// its revisit, whose argument 1 says it was given up, not answered.
	while (cache_defer_cnt > DFR_MAX) {
		cache_deferred_handle *discard =
			(prandom_u32() & 1) ? list_entry(cache_defer_list.next, cache_deferred_handle, recent)
					    : list_entry(cache_defer_list.prev, cache_deferred_handle, recent);
		unhash_deferred(discard);
		discard->revisit(discard, 1);
	}
}

/* Whether the request was deferred (or answered while it waited). */
bool cache_defer_req(cache_request_handle *req, cache_entry_head *item)
{
	// Waiting comes first. If the answer arrives meanwhile, false sends cache_check back to read
	// the entry's state; otherwise the request is handed to its defer callback, if it has one.
	if (req->thread_wait) {
		cache_wait_req(req, item);
		if (!test_bit(CACHE_ENTRY_PENDING, &item->flags))
			return false;
	}
	cache_deferred_handle *dreq = req->defer ? req->defer(req) : nullptr;
	if (!dreq)
		return false;
	setup_deferral(dreq, item, true);
	if (!test_bit(CACHE_ENTRY_PENDING, &item->flags))
		/* Answered meanwhile: the revisit may have missed it. */
		cache_revisit_request(item);
	cache_limit_defers();
	return true;
}

/* Calls the revisit of each deferral gathered on pending, outside the lock. */
void revisit_all(list_head *pending, int too_many)
{
	while (!list_empty(pending)) {
		cache_deferred_handle *dreq = list_entry(pending->next, cache_deferred_handle, recent);
		// Unlinked before the call because the callback may dispose of the record, as a woken
		// thread does with the one on its stack.
		list_del_init(&dreq->recent);
		dreq->revisit(dreq, too_many);
	}
}

// Gathers the entry's waiters on a private list before calling any of them, since a callback could
// defer again and alter the chain during the walk. The recent link is free for this once
// unhash_deferred has run.
void cache_revisit_request(cache_entry_head *item)
{
	LIST_HEAD(pending);
	list_head *chain = &cache_defer_hash[dfr_hash(item)];
	cache_deferred_handle *dreq, *tmp;
	list_for_each_entry_safe(dreq, tmp, chain, hash)
	{
		if (dreq->item == item) {
			unhash_deferred(dreq);
			list_add(&dreq->recent, &pending);
		}
	}
	revisit_all(&pending, 0);
}

/* Frees the first request for h that nobody is in the middle of reading. */
void cache_dequeue(cache_detail *cd, cache_entry_head *h)
{
	cache_queue *cq;
	list_for_each_entry(cq, &cd->queue, list)
	{
		if (cq->reader)
			continue;
		cache_upcall_request *cr = request_of(cq);
		// A request being read is left for cache_read, which frees it when its last reader is
		// done.
		if (cr->item != h || cr->readers != 0)
			continue;
		list_del(&cr->q.list);
		cache_put(cr->item, cd);
		kfree(cr->buf);
		kfree(cr);
		return;
	}
}

// Gives an unanswered entry a negative answer for CACHE_NEW_EXPIRY seconds, so that requests fail
// quickly instead of waiting. An entry that already has an answer keeps it.
int try_to_negate_entry(cache_detail *cd, cache_entry_head *h)
{
	int rv = cache_is_valid(h);
	if (rv == -EAGAIN) {
		set_bit(CACHE_ENTRY_NEGATIVE, &h->flags);
		cache_fresh_locked(h, seconds_since_boot() + CACHE_NEW_EXPIRY);
		rv = -ENOENT;
	}
	cache_fresh_unlocked(h, cd);
	return rv;
}

int cache_make_upcall(cache_detail *cd, cache_entry_head *h)
{
	return cd->cache_upcall ? cd->cache_upcall(cd, h) : sunrpc_cache_pipe_upcall(cd, h);
}

bool cache_listeners_exist(cache_detail *cd)
{
	if (__atomic_load_n(&cd->readers, __ATOMIC_RELAXED))
		return true;
	/* A daemon that closed the channel a moment ago is taken to be coming back. */
	return cd->last_close && seconds_since_boot() - cd->last_close < LISTENER_GRACE;
}

void warn_no_listener(cache_detail *cd)
{
	// Warns once per closing of the channel. last_warn starts at -1 and last_close at 0, so a
	// cache whose channel was never opened gets its warning too.
	if (cd->last_close != cd->last_warn) {
		cd->last_warn = cd->last_close;
		if (cd->warn_no_listener)
			cd->warn_no_listener(cd, cd->last_close != 0);
	}
}

/* One step of the cleaner: 1 an entry dropped, 0 a chain done, -1 all caches done. */
int cache_clean()
{
	// Moves to the next cache when the current one is finished. A cache whose nextcheck lies ahead
	// gets its index set to the end, so the loop passes over it at once.
	while (!current_detail || current_index >= current_detail->hash_size) {
		list_head *next = current_detail ? current_detail->others.next : cache_list.next;
		if (next == &cache_list) {
			current_detail = nullptr;
			return -1;
		}
		current_detail = list_entry(next, cache_detail, others);
		long now = seconds_since_boot();
		if (current_detail->nextcheck > now) {
			current_index = current_detail->hash_size;
		} else {
			current_index = 0;
			// A provisional time that the walk lowers for entries expiring sooner, so it must be
			// set before the first chain is looked at.
			current_detail->nextcheck = now + CLEAN_INTERVAL;
		}
	}
	while (current_index < current_detail->hash_size && !current_detail->hash_table[current_index])
		current_index++;
	if (current_index >= current_detail->hash_size)
		return 0;

	cache_detail *d = current_detail;
	cache_entry_head *ch, **cp = &d->hash_table[current_index];
	for (ch = *cp; ch; cp = &ch->next, ch = *cp) {
		// An entry is still good in the second it expires: with expiry 100 it is dropped from 101
		// on, so that is when to look again.
		if (d->nextcheck > ch->expiry_time)
			d->nextcheck = ch->expiry_time + 1;
		if (!cache_is_expired(d, ch))
			continue;
		*cp = ch->next;
		ch->next = nullptr;
		d->entries--;
		break;
	}
	// The index moves on only when a chain holds nothing more to drop; after a removal the same
	// chain is searched again from its head.
	if (!ch) {
		current_index++;
		return 0;
	}
	// The entry is already out of the table, so its unread request and its waiters must be
	// released here. The table's reference goes last, because it may free the entry.
	if (test_and_clear_bit(CACHE_ENTRY_PENDING, &ch->flags))
		cache_dequeue(d, ch);
	cache_revisit_request(ch);
	cache_put(ch, d);
	return 1;
}

void do_cache_clean(work_item *)
{
	// Steps are 5 jiffies apart during a walk and about 30 seconds apart between walks. With no
	// caches left the work does not rearm; sunrpc_init_cache_detail starts it again.
	unsigned long delay = 5;
	if (cache_clean() == -1)
		delay = round_jiffies_relative(LISTENER_GRACE * HZ);
	if (list_empty(&cache_list))
		delay = 0;
	if (delay)
		schedule_delayed_work(&cache_cleaner, delay);
}

} // namespace

// Expired by its own time or by a flush: with flush_time 600, an entry refreshed at 599 is gone
// and one refreshed at 600 stays.
bool cache_is_expired(cache_detail *cd, cache_entry_head *h)
{
	return h->expiry_time < seconds_since_boot() || cd->flush_time > h->last_refresh;
}

void cache_put(cache_entry_head *h, cache_detail *cd)
{
	// With two references or fewer, perhaps only the table's will remain after this put, so the
	// cleaner is told to come no later than the entry's expiry.
	if (__atomic_load_n(&h->ref, __ATOMIC_RELAXED) <= 2 && h->expiry_time < cd->nextcheck)
		cd->nextcheck = h->expiry_time;
	if (__atomic_sub_fetch(&h->ref, 1, __ATOMIC_ACQ_REL) == 0)
		cd->cache_put(cd, h);
}

void cache_initialize() { defer_hash_init(); }

void sunrpc_init_cache_detail(cache_detail *cd)
{
	defer_hash_init();
	INIT_LIST_HEAD(&cd->queue);
	list_add(&cd->others, &cache_list);
	cd->nextcheck = 0;
	cd->entries = 0;
	cd->readers = 0;
	cd->last_close = 0;
	// Differs from last_close, so the first upcall without a listener warns.
	cd->last_warn = -1;
	schedule_delayed_work(&cache_cleaner, 0);
}

// Empties the cache and unlinks it. If entries remain or the cache is in use, it stays on the list
// and its memory must not be released.
void sunrpc_destroy_cache_detail(cache_detail *cd)
{
	cache_purge(cd);
	if (cd->entries || __atomic_load_n(&cd->inuse, __ATOMIC_RELAXED)) {
		printk(KERN_ERR "nfsd: failed to unregister %s cache\n", cd->name);
		return;
	}
	// The cursor must not keep pointing into a cache that is leaving the list; the next step
	// starts from the first cache.
	if (current_detail == cd)
		current_detail = nullptr;
	list_del_init(&cd->others);
	if (list_empty(&cache_list))
		cancel_delayed_work_sync(&cache_cleaner);
}

// Finds the entry for key or adds an unanswered one, and returns it with a reference for the
// caller. Null means the allocation failed. The caller passes hash already reduced to the table's
// size.
cache_entry_head *sunrpc_cache_lookup(cache_detail *cd, cache_entry_head *key, int hash)
{
	cache_entry_head **head = &cd->hash_table[hash];
	for (cache_entry_head *tmp = *head; tmp; tmp = tmp->next) {
		if (!cd->match(tmp, key))
			continue;
		// An expired match is no use to the caller, so a fresh entry is built; the second walk
		// takes the old one out.
		if (cache_is_expired(cd, tmp))
			break;
		cache_get(tmp);
		return tmp;
	}

	cache_entry_head *fresh = cd->alloc();
	if (!fresh)
		return nullptr;
	cache_entry_init(fresh);
	cd->init(fresh, key);

	cache_entry_head *freeme = nullptr;
	// The allocation may have slept, and another caller may have added the same key. That entry
	// wins and the fresh one is dropped, so the chain does not get two live entries for one key.
	for (cache_entry_head **hp = head; *hp; hp = &(*hp)->next) {
		cache_entry_head *tmp = *hp;
		if (!cd->match(tmp, key))
			continue;
		if (cache_is_expired(cd, tmp)) {
			*hp = tmp->next;
			tmp->next = nullptr;
			cd->entries--;
			freeme = tmp;
			break;
		}
		cache_get(tmp);
		cache_put(fresh, cd);
		return tmp;
	}
	fresh->next = *head;
	*head = fresh;
	cd->entries++;
	// Now two references: one for the table, from cache_entry_init, and one for the caller.
	cache_get(fresh);
	// Put after the chain is in order, because the last put calls back into the cache's own code.
	if (freeme)
		cache_put(freeme, cd);
	return fresh;
}

// Stores an answer and returns the entry that holds it. The caller's reference on old is used up:
// it passes to the returned entry, or is dropped when null is returned.
cache_entry_head *sunrpc_cache_update(cache_detail *cd, cache_entry_head *answer, cache_entry_head *old, int hash)
{
	// An entry without an answer is filled in place, so those already holding it see the result.
	if (!test_bit(CACHE_ENTRY_VALID, &old->flags)) {
		if (test_bit(CACHE_ENTRY_NEGATIVE, &answer->flags))
			set_bit(CACHE_ENTRY_NEGATIVE, &old->flags);
		else
			cd->update(old, answer);
		cache_fresh_locked(old, answer->expiry_time);
		cache_fresh_unlocked(old, cd);
		return old;
	}

	// An answered entry may be in use by others, so its content is left alone and a new entry
	// takes its place.
	cache_entry_head *tmp = cd->alloc();
	if (!tmp) {
		cache_put(old, cd);
		return nullptr;
	}
	cache_entry_init(tmp);
	cd->init(tmp, old);
	if (test_bit(CACHE_ENTRY_NEGATIVE, &answer->flags))
		set_bit(CACHE_ENTRY_NEGATIVE, &tmp->flags);
	else
		cd->update(tmp, answer);
	// Placed at the head of the chain, so a lookup meets the new entry before the old one.
	tmp->next = cd->hash_table[hash];
	cd->hash_table[hash] = tmp;
	cd->entries++;
	cache_get(tmp);
	cache_fresh_locked(tmp, answer->expiry_time);
	// An expiry of 0 lies in the past, so the cleaner will remove the old entry; whoever still
	// holds a reference can finish with it.
	cache_fresh_locked(old, 0);
	cache_fresh_unlocked(tmp, cd);
	cache_fresh_unlocked(old, cd);
	cache_put(old, cd);
	return tmp;
}

// Returns 0 when the entry may be used. On any other result the caller's reference has been
// dropped, so the entry must not be touched again. A null rqstp just asks for the state: no upcall
// is made and nobody waits.
int cache_check(cache_detail *cd, cache_entry_head *h, cache_request_handle *rqstp)
{
	int rv = cache_is_valid(h);
	if (!rqstp) {
		if (rv == -EAGAIN)
			rv = -ENOENT;
	} else {
		long refresh_age = (h->expiry_time - h->last_refresh);
		long age = seconds_since_boot() - h->last_refresh;
		// Asks again once half the lifetime has passed, while the old answer is still served.
		// Refreshed at 100 and expiring at 400, the entry causes an upcall from second 251 on. The
		// pending bit keeps it to one upcall at a time.
		if ((rv == -EAGAIN || age > refresh_age / 2) && !test_and_set_bit(CACHE_ENTRY_PENDING, &h->flags)) {
			switch (cache_make_upcall(cd, h)) {
			// The daemon cannot be asked: an unanswered entry turns negative, an answered one
			// keeps its answer.
			case -EINVAL:
				clear_bit(CACHE_ENTRY_PENDING, &h->flags);
				cache_revisit_request(h);
				rv = try_to_negate_entry(cd, h);
				break;
			// A passing lack of memory. Clearing the bit lets the next check try again; waiters
			// that joined meanwhile must be released, as no answer is on its way.
			case -EAGAIN:
				clear_bit(CACHE_ENTRY_PENDING, &h->flags);
				cache_revisit_request(h);
				break;
			}
		}
		// If the request was deferred, -EAGAIN stands and it will be replayed. If not, the state
		// is read again, since the answer may have come during the wait.
		if (rv == -EAGAIN && !cache_defer_req(rqstp, h)) {
			rv = cache_is_valid(h);
			if (rv == -EAGAIN)
				rv = -ETIMEDOUT;
		}
	}
	if (rv)
		cache_put(h, cd);
	return rv;
}

/*
 * The text is written here, not when first read: a text that does not fit
 * its buffer is refused now (the entry becomes a negative answer), so that
 * no read meets a request it can never hand out.
 */
int sunrpc_cache_pipe_upcall(cache_detail *cd, cache_entry_head *h)
{
	if (!cd->cache_request)
		return -EINVAL;
	if (!cache_listeners_exist(cd)) {
		warn_no_listener(cd);
		return -EINVAL;
	}
	// Both allocations come before the entry is referenced or queued, so a failure has nothing to
	// undo but the memory.
	char *buf = static_cast<char *>(kmalloc(CACHE_UPCALL_TEXT_SIZE, GFP_KERNEL));
	if (!buf)
		return -EAGAIN;
	cache_upcall_request *crq = static_cast<cache_upcall_request *>(kmalloc(sizeof(*crq), GFP_KERNEL));
	if (!crq) {
		kfree(buf);
		return -EAGAIN;
	}
	char *bp = buf;
	int len = CACHE_UPCALL_TEXT_SIZE;
	cd->cache_request(cd, h, &bp, &len);
	// cache_request counts len down as it writes and leaves it negative when the text did not fit.
	// With 100 bytes unused, the request's length is CACHE_UPCALL_TEXT_SIZE - 100.
	if (len < 0) {
		kfree(crq);
		kfree(buf);
		return -EINVAL;
	}
	crq->q.reader = 0;
	// The queued request keeps the entry alive until cache_dequeue or cache_read removes it.
	crq->item = cache_get(h);
	crq->buf = buf;
	crq->len = CACHE_UPCALL_TEXT_SIZE - len;
	crq->readers = 0;
	list_add_tail(&crq->q.list, &cd->queue);
	wake_up(&queue_wait);
	return 0;
}

// Drops all entries by making them count as expired, then restores a flush time so low that new
// entries live normally. nextcheck is set to now, or the cleaner might pass over the cache.
void cache_purge(cache_detail *cd)
{
	cd->flush_time = FLUSH_ALL;
	cd->nextcheck = seconds_since_boot();
	cache_flush();
	cd->flush_time = 1;
}

void cache_flush()
{
	// The first run may just finish a walk that was already underway and miss chains behind the
	// cursor; the second covers all caches from the start.
	while (cache_clean() != -1)
		_cond_resched();
	while (cache_clean() != -1)
		_cond_resched();
}

// Gives up the deferrals of an owner that is going away. Waiting threads are not affected, as they
// are not on this list.
void cache_clean_deferred(void *owner)
{
	LIST_HEAD(pending);
	cache_deferred_handle *dreq, *tmp;
	list_for_each_entry_safe(dreq, tmp, &cache_defer_list, recent)
	{
		if (dreq->owner == owner) {
			unhash_deferred(dreq);
			list_add(&dreq->recent, &pending);
		}
	}
	revisit_all(&pending, 1);
}

/* Words: space, tab, newline and backslash as a backslash and three octal digits. */
void qword_add(char **bpp, int *lp, const char *str)
{
	char *bp = *bpp;
	int len = *lp;
	// A negative length from an earlier overflow is kept, so a caller can add several words and
	// test once at the end.
	if (len < 0)
		return;
	for (char c; (c = *str); str++) {
		bool escape = c == ' ' || c == '\t' || c == '\n' || c == '\\';
		// An escape is written whole or not at all. The word "a b" becomes a\040b and a space, 7
		// bytes in total.
		if (len < (escape ? 4 : 1)) {
			len = -1;
			break;
		}
		if (escape) {
			*bp++ = '\\';
			*bp++ = '0' + ((c & 0300) >> 6);
			*bp++ = '0' + ((c & 0070) >> 3);
			*bp++ = '0' + (c & 0007);
			len -= 4;
		} else {
			*bp++ = c;
			len--;
		}
	}
	// Each word needs its closing space; without room for it the text counts as overflowed.
	if (len < 1) {
		len = -1;
	} else {
		*bp++ = ' ';
		len--;
	}
	*bpp = bp;
	*lp = len;
}

// Writes bytes as \x and two hex digits each: 0x0a 0xff gives \x0aff and a space. Bytes left over
// when the room runs out turn the length to -1.
void qword_addhex(char **bpp, int *lp, const char *buf, int blen)
{
	char *bp = *bpp;
	int len = *lp;
	if (len < 0)
		return;
	if (len > 2) {
		*bp++ = '\\';
		*bp++ = 'x';
		len -= 2;
		while (blen && len >= 2) {
			bp = hex_byte_pack(bp, *buf++);
			len -= 2;
			blen--;
		}
	}
	if (blen || len < 1) {
		len = -1;
	} else {
		*bp++ = ' ';
		len--;
	}
	*bpp = bp;
	*lp = len;
}

namespace {

int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	// Setting this bit folds upper case to lower, so 'A' and 'a' both give 10.
	c |= 0x20;
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

} // namespace

// Reads one word, undoing the escapes of qword_add and qword_addhex, and returns its length. At
// the end of the line that is 0, since the newline is not consumed. On -1 the caller's position is
// unchanged and dest has no terminator.
int qword_get(char **bpp, char *dest, int bufsize)
{
	char *bp = *bpp;
	int len = 0;
	while (*bp == ' ')
		bp++;
	if (bp[0] == '\\' && bp[1] == 'x') {
		bp += 2;
		while (len < bufsize - 1) {
			int h = hex_value(bp[0]);
			if (h < 0)
				break;
			int l = hex_value(bp[1]);
			if (l < 0)
				break;
			*dest++ = (h << 4) | l;
			bp += 2;
			len++;
		}
	} else {
		while (*bp != ' ' && *bp != '\n' && *bp && len < bufsize - 1) {
			// The first digit stops at 3 so that the value fits a byte: \040 is 4 << 3 = 32, a
			// space. Anything else after a backslash is taken literally.
			if (bp[0] == '\\' && bp[1] >= '0' && bp[1] <= '3' && is_octal(bp[2]) && is_octal(bp[3])) {
				*dest++ = ((bp[1] - '0') << 6) | ((bp[2] - '0') << 3) | (bp[3] - '0');
				bp += 4;
			} else {
				*dest++ = *bp++;
			}
			len++;
		}
	}
	// Stopping elsewhere than at a separator means the word was longer than bufsize - 1 or had a
	// bad hex digit.
	if (*bp != ' ' && *bp != '\n' && *bp != '\0')
		return -1;
	while (*bp == ' ')
		bp++;
	*bpp = bp;
	*dest = '\0';
	return len;
}

int get_int(char **bpp, int *anint)
{
	char buf[50];
	if (qword_get(bpp, buf, sizeof(buf)) <= 0)
		return -EINVAL;
	char *ep;
	// Base 0 accepts the usual prefixes: 0x10 is 16 and 010 is 8. Trailing characters make the
	// word invalid.
	long rv = simple_strtol(buf, &ep, 0);
	if (*ep)
		return -EINVAL;
	*anint = rv;
	return 0;
}

// Converts a wall-clock time to seconds since boot; with boot at 1000, 1600 becomes 600. A missing
// or malformed number gives 0.
long get_expiry(char **bpp)
{
	char buf[50];
	if (qword_get(bpp, buf, sizeof(buf)) <= 0)
		return 0;
	char *ep;
	long rv = simple_strtol(buf, &ep, 10);
	if (*ep || rv < 0)
		return 0;
	timespec boot;
	getboottime(&boot);
	return rv - boot.tv_sec;
}

/* The channel, content and flush files, for /proc and rpc_pipefs alike. */

ssize_t cache_read(file *filp, char *buf, size_t count, cache_detail *cd)
{
	cache_reader_record *rp = static_cast<cache_reader_record *>(filp->private_data);
	if (count == 0)
		return 0;
	if (!rp)
		return -EINVAL;
	inode *ino = file_inode(filp);
	// Serialises reads on this file, so the reader's place and offset cannot change while the copy
	// to user space sleeps.
	mutex_lock(&ino->i_mutex);
	int err;
	for (;;) {
		// Steps over other readers in the queue until a request or the end comes next.
		while (rp->q.list.next != &cd->queue && queue_next(&rp->q)->reader)
			list_move(&rp->q.list, rp->q.list.next);
		if (rp->q.list.next == &cd->queue) {
			mutex_unlock(&ino->i_mutex);
			WARN_ON_ONCE(rp->offset);
			return 0;
		}
		cache_upcall_request *rq = request_of(queue_next(&rp->q));
		// Counted at the first byte and released when the offset is back at 0. This keeps the
		// request from being freed by cache_dequeue during the copy and between partial reads.
		if (rp->offset == 0)
			rq->readers++;

		bool stale = false;
		err = 0;
		// Already answered before its first byte was read, so there is no point in handing it out.
		// Once started, a request is delivered to its end even if the answer arrives.
		if (rp->offset == 0 && !test_bit(CACHE_ENTRY_PENDING, &rq->item->flags)) {
			stale = true;
			list_move(&rp->q.list, &rq->q.list);
		} else {
			// A read stays within one request. For a text of 100 bytes, reads of 60 give 60 and
			// then 40, and the next read starts on the following request.
			if (rp->offset + count > (size_t)rq->len)
				count = rq->len - rp->offset;
			if (user_write_block(buf, rq->buf + rp->offset, count)) {
				err = -EFAULT;
			} else {
				rp->offset += count;
				if (rp->offset >= rq->len) {
					rp->offset = 0;
					list_move(&rp->q.list, &rq->q.list);
				}
			}
		}
		if (rp->offset == 0) {
			rq->readers--;
			// A request still pending stays queued after it was read, so a daemon that reopens the
			// channel sees it again. An answered one is freed by its last reader.
			if (rq->readers == 0 && !test_bit(CACHE_ENTRY_PENDING, &rq->item->flags)) {
				list_del(&rq->q.list);
				cache_put(rq->item, cd);
				kfree(rq->buf);
				kfree(rq);
			}
		}
		/* A stale request was passed over: the reader moved past it, so look again. */
		if (!stale)
			break;
	}
	mutex_unlock(&ino->i_mutex);
	return err ? err : (ssize_t)count;
}

namespace {

// The terminator goes at kaddr[count], so the buffer must hold count + 1 bytes; both callers
// ensure this.
ssize_t cache_do_downcall(char *kaddr, const char *buf, size_t count, cache_detail *cd)
{
	if (user_read_block(kaddr, buf, count))
		return -EFAULT;
	kaddr[count] = '\0';
	int ret = cd->cache_parse(cd, kaddr, count);
	return ret ? ret : (ssize_t)count;
}

// Also serves small writes when no page could be allocated. All caches share write_buf, hence the
// mutex around both the copy and the parsing.
ssize_t cache_slow_downcall(const char *buf, size_t count, cache_detail *cd)
{
	if (count >= sizeof(write_buf))
		return -EINVAL;
	mutex_lock(&queue_io_mutex);
	ssize_t ret = cache_do_downcall(write_buf, buf, count, cd);
	mutex_unlock(&queue_io_mutex);
	return ret;
}

} // namespace

ssize_t cache_write(file *filp, const char *buf, size_t count, cache_detail *cd)
{
	if (count == 0 || !cd->cache_parse)
		return -EINVAL;
	inode *ino = file_inode(filp);
	mutex_lock(&ino->i_mutex);
	ssize_t ret;
	char *page = count < PAGE_SIZE ? static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL)) : nullptr;
	if (page) {
		ret = cache_do_downcall(page, buf, count, cd);
		kfree(page);
	} else {
		ret = cache_slow_downcall(buf, count, cd);
	}
	mutex_unlock(&ino->i_mutex);
	return ret;
}

unsigned cache_poll(file *filp, poll_table *wait, cache_detail *cd)
{
	poll_wait(filp, &queue_wait, wait);
	unsigned mask = CHANNEL_WRITABLE;
	cache_reader_record *rp = static_cast<cache_reader_record *>(filp->private_data);
	if (!rp)
		return mask;
	// The walk starts at this reader's own place, so requests it has already passed do not make
	// the channel readable.
	for (cache_queue *cq = &rp->q; &cq->list != &cd->queue; cq = queue_next(cq))
		if (!cq->reader) {
			mask |= POLLIN | POLLRDNORM;
			break;
		}
	return mask;
}

long cache_ioctl(file *filp, unsigned cmd, unsigned long arg, cache_detail *cd)
{
	cache_reader_record *rp = static_cast<cache_reader_record *>(filp->private_data);
	if (cmd != FIONREAD || !rp)
		return -EINVAL;
	int len = 0;
	for (cache_queue *cq = &rp->q; &cq->list != &cd->queue; cq = queue_next(cq))
		if (!cq->reader) {
			// The bytes left of the next request, not of the whole queue; 0 when nothing is
			// waiting.
			len = request_of(cq)->len - rp->offset;
			break;
		}
	return user_write_value(len, reinterpret_cast<int *>(arg)) ? -EFAULT : 0;
}

// Holds the module until cache_release. Only a file opened for reading gets a reader record; the
// other functions take a null private_data as a sign of a write-only channel.
int cache_open(inode *ino, file *filp, cache_detail *cd)
{
	if (!cd || !try_module_get(cd->owner))
		return -EACCES;
	nonseekable_open(ino, filp);
	cache_reader_record *rp = nullptr;
	if (filp->f_mode & FMODE_READ) {
		rp = static_cast<cache_reader_record *>(kmalloc(sizeof(*rp), GFP_KERNEL));
		if (!rp) {
			module_put(cd->owner);
			return -ENOMEM;
		}
		rp->offset = 0;
		rp->q.reader = 1;
		__atomic_add_fetch(&cd->readers, 1, __ATOMIC_RELAXED);
		// Put at the head of the queue, so a new reader starts with the oldest request still
		// waiting.
		list_add(&rp->q.list, &cd->queue);
	}
	filp->private_data = rp;
	return 0;
}

int cache_release(inode *, file *filp, cache_detail *cd)
{
	cache_reader_record *rp = static_cast<cache_reader_record *>(filp->private_data);
	if (rp) {
		if (rp->offset) {
			// Closed partway through a request: its readers count must drop, or the request could
			// not be removed later. It is the first request after this reader's place.
			for (cache_queue *cq = &rp->q; &cq->list != &cd->queue; cq = queue_next(cq))
				if (!cq->reader) {
					request_of(cq)->readers--;
					break;
				}
			rp->offset = 0;
		}
		list_del(&rp->q.list);
		filp->private_data = nullptr;
		kfree(rp);
		/* 0 stands for never: a close in the first second still counts. */
		long now = seconds_since_boot();
		// Starts the grace period used by cache_listeners_exist. Closing a write-only file does
		// not count.
		cd->last_close = now > 0 ? now : 1;
		__atomic_sub_fetch(&cd->readers, 1, __ATOMIC_RELAXED);
	}
	module_put(cd->owner);
	return 0;
}

/* The content file: a header, then each entry; the position is chain << 32 | place, plus one. */
namespace {

constexpr loff_t LOW_MASK = (1ll << 32) - 1;

void *c_start(seq_file *m, loff_t *pos)
{
	cache_detail *cd = static_cast<cache_detail *>(m->private_data);
	loff_t n = *pos;
	// Position 0 is the header. Position (2 << 32) + 4 becomes, after the decrement, chain 2 and
	// place 3, its fourth entry.
	if (!n--)
		return SEQ_START_TOKEN;
	unsigned hash = n >> 32, entry = n & LOW_MASK;
	if (hash < (unsigned)cd->hash_size)
		for (cache_entry_head *ch = cd->hash_table[hash]; ch; ch = ch->next)
			if (!entry--)
				return ch;
	// The chain has become too short or was empty: go on with the first entry of the next chain
	// that has one, and store its position.
	n &= ~LOW_MASK;
	do {
		hash++;
		n += 1ll << 32;
	} while (hash < (unsigned)cd->hash_size && !cd->hash_table[hash]);
	if (hash >= (unsigned)cd->hash_size)
		return nullptr;
	*pos = n + 1;
	return cd->hash_table[hash];
}

void *c_next(seq_file *m, void *p, loff_t *pos)
{
	cache_detail *cd = static_cast<cache_detail *>(m->private_data);
	cache_entry_head *ch = static_cast<cache_entry_head *>(p);
	int hash = *pos >> 32;
	if (p == SEQ_START_TOKEN) {
		hash = 0;
	} else if (!ch->next) {
		hash++;
		*pos += 1ll << 32;
	} else {
		++*pos;
		return ch->next;
	}
	*pos &= ~LOW_MASK;
	while (hash < cd->hash_size && !cd->hash_table[hash]) {
		hash++;
		*pos += 1ll << 32;
	}
	if (hash >= cd->hash_size)
		return nullptr;
	++*pos;
	return cd->hash_table[hash];
}

void c_stop(seq_file *, void *) {}

int c_show(seq_file *m, void *p)
{
	cache_detail *cd = static_cast<cache_detail *>(m->private_data);
	if (p == SEQ_START_TOKEN)
		return cd->cache_show(m, cd, nullptr);
	cache_entry_head *cp = static_cast<cache_entry_head *>(p);
	// cache_check drops a reference when the entry is not usable, so one is taken for it first;
	// otherwise it is put back below.
	cache_get(cp);
	if (cache_check(cd, cp, nullptr)) {
		seq_puts(m, "# "); /* the check dropped the reference */
	} else {
		if (cache_is_expired(cd, cp))
			seq_puts(m, "# ");
		cache_put(cp, cd);
	}
	return cd->cache_show(m, cd, cp);
}

const seq_operations cache_content_op = { c_start, c_stop, c_next, c_show };

} // namespace

int content_open(inode *, file *filp, cache_detail *cd)
{
	if (!cd || !try_module_get(cd->owner))
		return -EACCES;
	int ret = seq_open(filp, &cache_content_op);
	if (ret) {
		module_put(cd->owner);
		return ret;
	}
	// seq_open has set private_data to its own record; the cache goes inside that, where c_start
	// looks for it.
	static_cast<seq_file *>(filp->private_data)->private_data = cd;
	return 0;
}

int content_release(inode *ino, file *filp, cache_detail *cd)
{
	int ret = seq_release(ino, filp);
	module_put(cd->owner);
	return ret;
}

int open_flush(inode *ino, file *filp, cache_detail *cd)
{
	if (!cd || !try_module_get(cd->owner))
		return -EACCES;
	return nonseekable_open(ino, filp);
}

int release_flush(inode *, file *, cache_detail *cd)
{
	module_put(cd->owner);
	return 0;
}

ssize_t read_flush(file *, char *buf, size_t count, loff_t *ppos, cache_detail *cd)
{
	// Fits the longest value: 20 digits, a newline and the terminator.
	char tbuf[22];
	size_t len = snprintf(tbuf, sizeof(tbuf), "%lu\n", (unsigned long)convert_to_wallclock(cd->flush_time));
	return simple_read_from_buffer(buf, count, ppos, tbuf, len);
}

ssize_t write_flush(file *, const char *buf, size_t count, loff_t *ppos, cache_detail *cd)
{
	char tbuf[20];
	// The time must arrive in a single write from position 0, with one byte left for the
	// terminator.
	if (*ppos || count > sizeof(tbuf) - 1)
		return -EINVAL;
	if (user_read_block(tbuf, buf, count))
		return -EFAULT;
	tbuf[count] = '\0';
	char *ep;
	simple_strtoul(tbuf, &ep, 0);
	if (*ep && *ep != '\n')
		return -EINVAL;
	char *bp = tbuf;
	// Entries last refreshed before this time become expired; nextcheck is set to now so that the
	// flush below visits this cache at once.
	cd->flush_time = get_expiry(&bp);
	cd->nextcheck = seconds_since_boot();
	cache_flush();
	*ppos += count;
	return count;
}

/* The /proc/net/rpc/<cache>/ files: the cache is the entry's data. */
namespace {

cache_detail *proc_cd(inode *i) { return static_cast<cache_detail *>(PDE(i)->data); }

using proc_files = cache_file_ops<proc_cd>;
const file_operations cache_file_operations_procfs = proc_files::channel();
const file_operations content_file_operations_procfs = proc_files::content();
const file_operations cache_flush_operations_procfs = proc_files::flush();

void remove_cache_proc_entries(cache_detail *cd, net *ns)
{
	// No directory means nothing was made, or it was removed already, so a second call does no
	// harm.
	if (!cd->u.procfs)
		return;
	sunrpc_net *sn = sunrpc_net_of(ns);
	/* Only the files made: a cache without a show callback has no "content". */
	if (cd->flush_ent)
		remove_proc_entry("flush", cd->u.procfs);
	if (cd->channel_ent)
		remove_proc_entry("channel", cd->u.procfs);
	if (cd->content_ent)
		remove_proc_entry("content", cd->u.procfs);
	cd->flush_ent = cd->channel_ent = cd->content_ent = nullptr;
	cd->u.procfs = nullptr;
	// The directory goes last, once its files are gone.
	remove_proc_entry(cd->name, sn->proc_net_rpc);
}

// On failure it returns with some files made; cache_register_net then calls
// remove_cache_proc_entries, which uses the stored pointers to tell which.
int create_cache_proc_entries(cache_detail *cd, net *ns)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	cd->u.procfs = proc_mkdir(cd->name, sn->proc_net_rpc);
	if (!cd->u.procfs)
		return -ENOMEM;
	cd->flush_ent = proc_create_data("flush", S_IFREG | 0600, cd->u.procfs, &cache_flush_operations_procfs, cd);
	if (!cd->flush_ent)
		return -ENOMEM;
	if (cd->cache_request || cd->cache_parse) {
		cd->channel_ent =
			proc_create_data("channel", S_IFREG | 0600, cd->u.procfs, &cache_file_operations_procfs, cd);
		if (!cd->channel_ent)
			return -ENOMEM;
	}
	if (cd->cache_show) {
		cd->content_ent =
			proc_create_data("content", S_IFREG | 0400, cd->u.procfs, &content_file_operations_procfs, cd);
		if (!cd->content_ent)
			return -ENOMEM;
	}
	return 0;
}

} // namespace

int cache_register_net(cache_detail *cd, net *ns)
{
	// The queue must be set up before the files appear, because a reader can open the channel at
	// once.
	sunrpc_init_cache_detail(cd);
	int ret = create_cache_proc_entries(cd, ns);
	if (ret) {
		remove_cache_proc_entries(cd, ns);
		sunrpc_destroy_cache_detail(cd);
	}
	return ret;
}

void cache_unregister_net(cache_detail *cd, net *ns)
{
	// Files go first, so that no new reader joins the queue while the cache is emptied.
	remove_cache_proc_entries(cd, ns);
	sunrpc_destroy_cache_detail(cd);
}

// Makes a private copy of the template for one network namespace, with its own zeroed table, since
// empty chains are null. It is not registered yet; cache_destroy_net frees it.
cache_detail *cache_create_net(const cache_detail *tmpl, net *ns)
{
	cache_detail *cd = static_cast<cache_detail *>(kmemdup(tmpl, sizeof(*cd), GFP_KERNEL));
	if (!cd)
		return ERR_PTR<cache_detail>(-ENOMEM);
	cd->hash_table = static_cast<cache_entry_head **>(
		kmalloc(cd->hash_size * sizeof(cache_entry_head *), GFP_KERNEL | __GFP_ZERO));
	if (!cd->hash_table) {
		kfree(cd);
		return ERR_PTR<cache_detail>(-ENOMEM);
	}
	cd->net = ns;
	return cd;
}

// Frees the table but not the entries in it, so the cache must be unregistered and emptied first.
void cache_destroy_net(cache_detail *cd, net *)
{
	kfree(cd->hash_table);
	kfree(cd);
}

// Makes the directory and remembers it for the removal. It does not call sunrpc_init_cache_detail
// itself, unlike cache_register_net.
int sunrpc_cache_register_pipefs(dentry *parent, const char *name, umode_t umode, cache_detail *cd)
{
	dentry *dir = rpc_create_cache_dir(parent, name, umode, cd);
	if (IS_ERR(dir))
		return PTR_ERR(dir);
	cd->u.pipefs = dir;
	return 0;
}

void sunrpc_cache_unregister_pipefs(cache_detail *cd)
{
	rpc_remove_cache_dir(cd->u.pipefs);
	cd->u.pipefs = nullptr;
}

/*
 * The I/O scheduler framework: the registry of kinds, the choice of a
 * kind for each queue and switching it, and what every kind shares: the
 * back-merge hash, the sector-sorted tree and insertion into the
 * dispatch list.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/iocontext.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>

namespace {

// In order of registration, which is also the order elv_iosched_show prints.
LIST_HEAD(elv_list);
// The kind named by elevator= at boot; empty when none was given. A longer name is cut to
// ELV_NAME_MAX - 1 characters.
constinit char chosen_elevator[ELV_NAME_MAX];
// Shared by all queues, so the complaint in elv_drain_elevator appears at most ten times in total,
// not per queue.
constinit int forced_dispatch_reports;

} // namespace

/* Registry */

static elevator_kind *elevator_find(const char *name)
{
	elevator_kind *e;
	// Exact match on the name. The result carries no module reference; elevator_get adds it.
	list_for_each_entry(e, &elv_list, list)
		if (!strcmp(e->name, name))
			return e;
	return nullptr;
}

/* The kind with a reference on its module, loading "<name>-iosched" first when asked. */
static elevator_kind *elevator_get(const char *name, bool try_loading)
{
	elevator_kind *e = elevator_find(name);
	if (!e && try_loading) {
		// The outcome of the load is not looked at: the second search decides, as a loaded module
		// counts only once it has registered its kind.
		request_module("%s-iosched", name);
		e = elevator_find(name);
	}
	// A module on its way out refuses the reference, and its kind is then treated as not found.
	if (e && !try_module_get(e->owner))
		e = nullptr;
	return e;
}

static void elevator_put(elevator_kind *e) { module_put(e->owner); }

// Adds a kind to the registry. A kind with per-context data (icq_size not 0) gets its own slab
// cache first, and that cache must be undone if the name turns out to be taken. Returns 0, -EINVAL
// for a bad icq layout, -ENOMEM without a cache or -EBUSY for a duplicate name.
int elv_register(elevator_kind *e)
{
	if (e->icq_size) {
		// The kind's record embeds an io_cq, as cfq_io_cq does, so it can't be smaller than one.
		if (WARN_ON_AT(e->icq_size < sizeof(io_cq) || e->icq_align < 4, "block/elevator", __LINE__))
			return -EINVAL;
		// "cfq" gives "cfq_io_cq".
		snprintf(e->icq_cache_name, sizeof(e->icq_cache_name), "%s_io_cq", e->name);
		e->icq_cache = kmem_cache_create(e->icq_cache_name, e->icq_size, e->icq_align, 0, nullptr);
		if (!e->icq_cache)
			return -ENOMEM;
	}
	if (elevator_find(e->name)) {
		if (e->icq_cache) {
			kmem_cache_destroy(e->icq_cache);
			e->icq_cache = nullptr;
		}
		return -EBUSY;
	}
	list_add_tail(&e->list, &elv_list);
	// Affects the message only; elevator_init makes the real choice by the same preference.
	bool def = !strcmp(e->name, chosen_elevator) || (!*chosen_elevator && !strcmp(e->name, "cfq"));
	printk(KERN_INFO "io scheduler %s registered%s\n", e->name, def ? " (default)" : "");
	return 0;
}

void elv_unregister(elevator_kind *e)
{
	// Off the list first, so that no new lookup finds the kind while its cache is being taken
	// down.
	list_del_init(&e->list);
	if (e->icq_cache) {
		/* Destroyed icqs go back to the cache from RCU callbacks. */
		wait_for_queued_rcu_callbacks();
		kmem_cache_destroy(e->icq_cache);
		e->icq_cache = nullptr;
	}
}

static int __init elevator_setup(char *str)
{
	strlcpy(chosen_elevator, str, sizeof(chosen_elevator));
	return 1;
}
__setup("elevator=", elevator_setup, 064);

// elevator_init looks up the boot choice without loading it, so a choice built as a module has to
// be requested here. The request does not wait for the module.
void __init load_default_elevator_module()
{
	if (!*chosen_elevator || elevator_find(chosen_elevator))
		return;
	request_module_nowait("%s-iosched", chosen_elevator);
}

/* Instances */

static ssize_t elv_attr_show(kobject *kobj, attribute *attr, char *page)
{
	elv_attr *entry = container_of(attr, elv_attr, attr);
	elevator_instance *e = container_of(kobj, elevator_instance, kobj);
	if (!entry->show)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	// elevator_exit runs the kind's exit hook under the same sysfs_lock, so a tunable is never
	// read in the middle of that teardown.
	ssize_t error = e->type ? entry->show(e, page) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return error;
}

static ssize_t elv_attr_store(kobject *kobj, attribute *attr, const char *page, size_t length)
{
	elv_attr *entry = container_of(attr, elv_attr, attr);
	elevator_instance *e = container_of(kobj, elevator_instance, kobj);
	if (!entry->store)
		return -EIO;
	mutex_lock(&e->sysfs_lock);
	ssize_t error = e->type ? entry->store(e, page, length) : -ENOENT;
	mutex_unlock(&e->sysfs_lock);
	return error;
}

static const sysfs_ops elv_sysfs_ops = { elv_attr_show, elv_attr_store, nullptr };

// Runs when the last reference to the kobject goes. Only here is the module reference from
// elevator_get given back, so the kind's code stays loaded as long as an instance exists.
static void elevator_release(kobject *kobj)
{
	elevator_instance *e = container_of(kobj, elevator_instance, kobj);
	elevator_put(e->type);
	kfree(e);
}

static kobj_type elv_ktype = { elevator_release, &elv_sysfs_ops, nullptr, nullptr, nullptr };

/* A new instance of kind; without memory the kind's module reference is dropped. */
static elevator_instance *elevator_alloc(elevator_kind *kind)
{
	// Zeroed memory gives empty hash buckets and registered == 0 without further setup.
	auto *e = static_cast<elevator_instance *>(kmalloc(sizeof(elevator_instance), GFP_KERNEL | __GFP_ZERO));
	if (!e) {
		elevator_put(kind);
		return nullptr;
	}
	e->type = kind;
	// This first reference is the one elevator_exit drops, or elevator_start when init fails. From
	// here on the instance owns the kind's module reference.
	kobject_init(&e->kobj, &elv_ktype);
	__mutex_init(&e->sysfs_lock, "&eq->sysfs_lock", nullptr);
	return e;
}

/* Makes e the queue's instance and runs the kind's init; on failure the queue keeps none. */
static int elevator_start(blk_queue *q, elevator_instance *e)
{
	// Set before init runs: the hook is given only the queue and finds its instance through it.
	q->elevator = e;
	int err = e->type->ops.init(q);
	if (err) {
		q->elevator = nullptr;
		kobject_put(&e->kobj);
	}
	return err;
}

// Gives a queue its first instance. A kind asked for by name may be loaded and must exist;
// otherwise the boot choice is tried, then cfq, then noop, none of them loaded here. A queue that
// already has an instance is left as it is.
int elevator_init(blk_queue *q, const char *name)
{
	if (q->elevator)
		return 0;
	INIT_LIST_HEAD(&q->queue_head);
	q->last_merge = nullptr;
	q->end_sector = 0;
	q->boundary_rq = nullptr;
	elevator_kind *kind = nullptr;
	if (name) {
		kind = elevator_get(name, true);
		if (!kind)
			return -EINVAL;
	}
	if (!kind && *chosen_elevator) {
		kind = elevator_get(chosen_elevator, false);
		if (!kind)
			printk(KERN_ERR "I/O scheduler %s not found\n", chosen_elevator);
	}
	if (!kind) {
		kind = elevator_get("cfq", false);
		if (!kind) {
			printk(KERN_ERR "Default I/O scheduler not found. Using noop.\n");
			kind = elevator_get("noop", false);
		}
	}
	elevator_instance *e = elevator_alloc(kind);
	if (!e)
		return -ENOMEM;
	return elevator_start(q, e);
}

void elevator_exit(elevator_instance *e)
{
	mutex_lock(&e->sysfs_lock);
	if (e->type->ops.exit)
		e->type->ops.exit(e);
	mutex_unlock(&e->sysfs_lock);
	// Drops the initial reference; the memory goes in elevator_release, later if someone else
	// still holds the kobject.
	kobject_put(&e->kobj);
}

int elv_register_queue(blk_queue *q)
{
	elevator_instance *e = q->elevator;
	int error = kobject_add(&e->kobj, &q->kobj, "%s", "iosched");
	if (error)
		return error;
	// The table ends at an entry without a name, and a kind may have no table. A file that can't
	// be created ends the loop but does not fail the registration.
	for (elv_attr *attr = e->type->attrs; attr && attr->attr.name; attr++)
		if (sysfs_create_file(&e->kobj, &attr->attr))
			break;
	kobject_uevent(&e->kobj, KOBJ_ADD);
	e->registered = 1;
	return 0;
}

void elv_unregister_queue(blk_queue *q)
{
	if (!q)
		return;
	elevator_instance *e = q->elevator;
	kobject_uevent(&e->kobj, KOBJ_REMOVE);
	kobject_del(&e->kobj);
	e->registered = 0;
}

/*
 * Bypass keeps both kinds from seeing requests while the queue changes
 * hands; on failure the old instance and its directory are put back.
 */
static int elevator_switch(blk_queue *q, elevator_kind *kind)
{
	elevator_instance *old = q->elevator;
	// Read now, because elv_unregister_queue clears it.
	bool registered = old->registered;
	blk_queue_bypass_start(q);
	// Both instances use the name "iosched" under the same parent, so the old directory must go
	// before the new one is added.
	if (registered)
		elv_unregister_queue(q);
	/* The old kind's icqs go with it: their cache and exit hook are its own. */
	{
		// Interrupts come back on at the end of this block, before elevator_alloc, whose
		// GFP_KERNEL allocation may sleep.
		guard<irqsave> g;
		ioc_clear_queue(q);
	}
	// Stands if elevator_alloc finds no memory; otherwise replaced by the result of
	// elevator_start.
	int err = -ENOMEM;
	elevator_instance *e = elevator_alloc(kind);
	if (e)
		err = elevator_start(q, e);
	if (!err && registered) {
		err = elv_register_queue(q);
		if (err)
			elevator_exit(e);
	}
	if (err) {
		// The old instance can return because its exit hook has not run; elevator_start may have
		// left q->elevator null or pointing at the failed instance.
		q->elevator = old;
		if (registered)
			elv_register_queue(q);
	} else {
		elevator_exit(old);
	}
	blk_queue_bypass_end(q);
	return err;
}

int elevator_change(blk_queue *q, const char *name)
{
	char elevator_name[ELV_NAME_MAX];
	if (!q->elevator)
		return -ENXIO;
	// strim writes into its string to cut trailing blanks, such as the newline of a sysfs write,
	// and name is const, hence the copy.
	strlcpy(elevator_name, name, sizeof(elevator_name));
	elevator_kind *kind = elevator_get(strim(elevator_name), true);
	if (!kind) {
		printk(KERN_ERR "elevator: type %s not found\n", elevator_name);
		return -EINVAL;
	}
	/* The buffer keeps a leading blank: " noop" makes a fresh noop. */
	if (!strcmp(elevator_name, q->elevator->type->name)) {
		// The kind is already in use: the reference just taken is surplus, since the running
		// instance has its own.
		elevator_put(kind);
		return 0;
	}
	return elevator_switch(q, kind);
}

ssize_t elv_iosched_store(blk_queue *q, const char *page, size_t count)
{
	if (!q->elevator)
		return ssize_t(count);
	// Success must report the whole count, or the writer would take the write as partial. On
	// failure the negative error goes back.
	int ret = elevator_change(q, page);
	if (!ret)
		return ssize_t(count);
	printk(KERN_ERR "elevator: switch to %s failed\n", page);
	return ret;
}

ssize_t elv_iosched_show(blk_queue *q, char *page)
{
	if (!q->elevator || !blk_queue_flag(q, QUEUE_STACKABLE))
		return sprintf(page, "none\n");
	const elevator_kind *active = q->elevator->type;
	int len = 0;
	elevator_kind *e;
	// With noop and cfq registered in that order and cfq active the line is "noop [cfq] ".
	list_for_each_entry(e, &elv_list, list)
		len += sprintf(page + len, e == active ? "[%s] " : "%s ", e->name);
	len += sprintf(page + len, "\n");
	return len;
}

/* The back-merge hash, by end sector */

static hlist_head *rqhash_bucket(blk_queue *q, u64 sector)
{
	// The top 6 bits of the 32-bit product select one of 64 buckets: sector 8 gives 0xF1B80008,
	// bucket 60. Sectors that differ only above bit 31 share a bucket, so rqhash_find still
	// compares the full sector.
	return &q->elevator->hash[(u32(sector) * 0x9E370001u) >> 26];
}

static void rqhash_del(request *rq) { hlist_del_init(&rq->hash); }

static void rqhash_add(blk_queue *q, request *rq)
{
	// Linking a node that is already hashed would corrupt two chains.
	BUG_ON(!hlist_unhashed(&rq->hash));
	hlist_add_head(&rq->hash, rqhash_bucket(q, rq_end_sector(rq)));
}

static void rqhash_reposition(blk_queue *q, request *rq)
{
	// The key is the end sector, so a request that has grown at its end sits in the wrong bucket
	// until it is moved.
	rqhash_del(rq);
	rqhash_add(q, rq);
}

/* A request ending at sector; those no longer mergeable leave the hash on the way. */
static request *rqhash_find(blk_queue *q, u64 sector)
{
	hlist_node *n = rqhash_bucket(q, sector)->first;
	while (n) {
		request *rq = hlist_entry(n, request, hash);
		// Step on before a possible rqhash_del, which clears the node's link.
		n = n->next;
		if (!rq_mergeable(rq)) {
			rqhash_del(rq);
			continue;
		}
		if (rq_end_sector(rq) == sector)
			return rq;
	}
	return nullptr;
}

/* The sector-sorted tree */

void elv_rb_add(rb_root *root, request *rq)
{
	/* Equal sectors go right: they keep their arrival order. */
	rb_add(&rq->rb_node, root, [](const rb_node *a, const rb_node *b) {
		return blk_rq_pos(rb_entry(a, request, rb_node)) < blk_rq_pos(rb_entry(b, request, rb_node));
	});
}

void elv_rb_del(rb_root *root, request *rq)
{
	BUG_ON(RB_EMPTY_NODE(&rq->rb_node));
	rb_erase(&rq->rb_node, root);
	// Marks the node as off the tree, which is what lets the check above catch a second removal.
	RB_CLEAR_NODE(&rq->rb_node);
}

// Finds a request starting exactly at sector, not the nearest one. Among several with the same
// start it returns the one the descent meets first, not necessarily the oldest.
request *elv_rb_find(rb_root *root, u64 sector)
{
	rb_node *n = root->node;
	while (n) {
		request *rq = rb_entry_rq(n);
		if (sector < blk_rq_pos(rq))
			n = n->left;
		else if (sector > blk_rq_pos(rq))
			n = n->right;
		else
			return rq;
	}
	return nullptr;
}

request *elv_rb_former_request(blk_queue *, request *rq)
{
	// Neighbours are by start sector; the first request in the tree has none before it.
	rb_node *n = rb_prev(&rq->rb_node);
	return n ? rb_entry_rq(n) : nullptr;
}

request *elv_rb_latter_request(blk_queue *, request *rq)
{
	rb_node *n = rb_next(&rq->rb_node);
	return n ? rb_entry_rq(n) : nullptr;
}

/* Onto the dispatch list */

/* The request leaves the scheduler's bookkeeping. */
static void elv_leave_sorted(blk_queue *q, request *rq)
{
	// A stale hint would let elv_merge add bios to a request the scheduler has already given up.
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	rqhash_del(rq);
	// Undoes the increment made at sorted insertion, so the two dispatch helpers are only for
	// requests that came in that way.
	q->nr_sorted--;
}

/*
 * One ascending sweep from the boundary to the end of the disk, then the
 * requests below the boundary; started requests and barriers are never
 * passed, nor requests of the other direction or kind.
 */
void elv_dispatch_sort(blk_queue *q, request *rq)
{
	elv_leave_sorted(q, rq);
	u64 boundary = q->end_sector, sector = blk_rq_pos(rq);
	list_head *entry;
	// Walks back from the tail and inserts after the entry where it stops, or at the front if it
	// passes them all. With boundary 100 and the list 120, 200, 50, a request at 150 passes 50 and
	// 200 and lands after 120; one at 30 passes 50, stops at 200 and lands between them.
	for (entry = q->queue_head.prev; entry != &q->queue_head; entry = entry->prev) {
		request *pos = list_entry(entry, request, queuelist);
		// The XOR leaves a bit set where the two requests differ in direction or in being a
		// discard.
		if ((rq->cmd_flags ^ pos->cmd_flags) & (RQ_DISCARD | RQ_WRITE))
			break;
		if (pos->cmd_flags & (RQ_STARTED | RQ_SOFTBARRIER))
			break;
		if (sector >= boundary) {
			if (blk_rq_pos(pos) < boundary)
				continue;
		} else if (blk_rq_pos(pos) >= boundary) {
			break;
		}
		if (sector >= blk_rq_pos(pos))
			break;
	}
	list_add(&rq->queuelist, entry);
}

void elv_dispatch_add_tail(blk_queue *q, request *rq)
{
	elv_leave_sorted(q, rq);
	// The boundary moves to the end of this request, so later calls of elv_dispatch_sort start
	// their sweep from there.
	q->end_sector = rq_end_sector(rq);
	q->boundary_rq = rq;
	list_add_tail(&rq->queuelist, &q->queue_head);
}

/* Merging */

bool elv_rq_merge_ok(request *rq, bio *b)
{
	if (!blk_rq_merge_ok(rq, b))
		return false;
	elevator_instance *e = rq->q->elevator;
	// The kind can only veto a merge the block layer already allows; without the hook there is no
	// objection.
	return !e->type->ops.allow_merge || e->type->ops.allow_merge(rq->q, rq, b);
}

// Looks for a request that b can join, cheapest test first: the last merge, then the hash, then
// the kind's own hook, which is the one left to find front merges beyond the hint. QUEUE_NOMERGES
// turns all of it off, QUEUE_NOXMERGES all but the hint. *req is set here only along with a merge
// result.
int elv_merge(blk_queue *q, request **req, bio *b)
{
	if (blk_queue_flag(q, QUEUE_NOMERGES))
		return ELV_NO_MERGE;
	if (q->last_merge && elv_rq_merge_ok(q->last_merge, b)) {
		int ret = blk_try_merge(q->last_merge, b);
		if (ret != ELV_NO_MERGE) {
			*req = q->last_merge;
			return ret;
		}
	}
	if (blk_queue_flag(q, QUEUE_NOXMERGES))
		return ELV_NO_MERGE;
	// A request of 8 sectors starting at 100 is hashed under 108, so a bio starting at 108 finds
	// it.
	request *rq = rqhash_find(q, b->bi_sector);
	if (rq && elv_rq_merge_ok(rq, b)) {
		*req = rq;
		return ELV_BACK_MERGE;
	}
	if (q->elevator->type->ops.merge)
		return q->elevator->type->ops.merge(q, req, b);
	return ELV_NO_MERGE;
}

/* A new request joins the hint or a request ending where it starts, and then what it grew into. */
static bool elv_attempt_insert_merge(blk_queue *q, request *rq)
{
	if (blk_queue_flag(q, QUEUE_NOMERGES))
		return false;
	if (q->last_merge && blk_attempt_req_merge(q, q->last_merge, rq))
		return true;
	if (blk_queue_flag(q, QUEUE_NOXMERGES))
		return false;
	bool merged = false;
	// Each round looks for a request ending where the grown one starts. If 8 to 15 takes in a new
	// 16 to 23, the next search is for a request ending at 8, which 0 to 7 does.
	for (;;) {
		request *prev = rqhash_find(q, blk_rq_pos(rq));
		if (!prev || !blk_attempt_req_merge(q, prev, rq))
			break;
		merged = true;
		rq = prev;
	}
	return merged;
}

void elv_merged_request(blk_queue *q, request *rq, int type)
{
	if (q->elevator->type->ops.merged)
		q->elevator->type->ops.merged(q, rq, type);
	// Only a back merge moves the end sector, the hash key; a front merge changes the start, which
	// is left to the kind's hook.
	if (type == ELV_BACK_MERGE)
		rqhash_reposition(q, rq);
	q->last_merge = rq;
}

void elv_merge_requests(blk_queue *q, request *rq, request *next)
{
	// A request that never went through sorted insertion is unknown to the kind and not counted in
	// nr_sorted, so the steps that take next out must be skipped for it.
	bool next_sorted = next->cmd_flags & RQ_SORTED;
	if (next_sorted && q->elevator->type->ops.merge_req)
		q->elevator->type->ops.merge_req(q, rq, next);
	// rq now ends where next ended.
	rqhash_reposition(q, rq);
	if (next_sorted) {
		rqhash_del(next);
		q->nr_sorted--;
	}
	q->last_merge = rq;
}

void elv_bio_merged(blk_queue *q, request *rq, bio *b)
{
	if (q->elevator->type->ops.bio_merged)
		q->elevator->type->ops.bio_merged(q, rq, b);
}

/* Insertion */

void elv_drain_elevator(blk_queue *q)
{
	// The argument 1 forces the kind to give up requests it would rather hold back; a return of 0
	// ends the loop.
	while (q->elevator->type->ops.dispatch(q, 1))
		;
	// Each dispatched request lowers nr_sorted, so a remainder means the kind kept some despite
	// being forced.
	if (q->nr_sorted && forced_dispatch_reports < 10) {
		forced_dispatch_reports++;
		printk(KERN_ERR "%s: forced dispatching is broken (nr_sorted=%u), please report this\n",
		       q->elevator->type->name, q->nr_sorted);
	}
}

void __elv_add_request(blk_queue *q, request *rq, int where)
{
	rq->q = q;
	// A file system request with RQ_SOFTBARRIER sets the sweep boundary to its own end. A request
	// with neither RQ_SOFTBARRIER nor RQ_ELVPRIV is not sorted: it goes to the back of the
	// dispatch list instead.
	if (rq->cmd_flags & RQ_SOFTBARRIER) {
		if (blk_fs_request(rq)) {
			q->end_sector = rq_end_sector(rq);
			q->boundary_rq = rq;
		}
	} else if (!(rq->cmd_flags & RQ_ELVPRIV) && (where == ELV_INSERT_SORT || where == ELV_INSERT_SORT_MERGE)) {
		where = ELV_INSERT_BACK;
	}
	switch (where) {
	case ELV_INSERT_REQUEUE:
	case ELV_INSERT_FRONT:
		// The flag keeps elv_dispatch_sort from moving later requests ahead of this one.
		rq->cmd_flags |= RQ_SOFTBARRIER;
		list_add(&rq->queuelist, &q->queue_head);
		break;
	case ELV_INSERT_BACK:
		rq->cmd_flags |= RQ_SOFTBARRIER;
		// Everything the kind holds must reach the list first, or earlier requests would end up
		// behind this one.
		elv_drain_elevator(q);
		list_add_tail(&rq->queuelist, &q->queue_head);
		/* What the scheduler held back must not wait for the next submission. */
		__blk_run_queue(q);
		break;
	case ELV_INSERT_SORT_MERGE:
		// On success rq has been absorbed by a queued request, so there is nothing left to insert.
		if (elv_attempt_insert_merge(q, rq))
			break;
		[[fallthrough]];
	case ELV_INSERT_SORT:
		BUG_ON(!blk_fs_request(rq));
		// Flag and count are set together; elv_merge_requests and the completion and requeue paths
		// rely on the flag to know the kind has seen the request.
		rq->cmd_flags |= RQ_SORTED;
		q->nr_sorted++;
		if (rq_mergeable(rq)) {
			rqhash_add(q, rq);
			// An existing hint is kept, as it points at the latest merge.
			if (!q->last_merge)
				q->last_merge = rq;
		}
		/* The kind may start the driver from here: rq is not touched again. */
		q->elevator->type->ops.add_req(q, rq);
		break;
	case ELV_INSERT_FLUSH:
		rq->cmd_flags |= RQ_SOFTBARRIER;
		blk_insert_flush(rq);
		break;
	default:
		printk(KERN_ERR "%s: bad insertion point %d\n", "__elv_add_request", where);
		BUG();
	}
}

void elv_add_request(blk_queue *q, request *rq, int where)
{
	guard<irqsave> g;
	__elv_add_request(q, rq, where);
}

void elv_requeue_request(blk_queue *q, request *rq)
{
	// Only started requests are in the in_flight count. This one is taken out again, as it will be
	// started a second time.
	if (blk_fs_request(rq) && (rq->cmd_flags & RQ_STARTED)) {
		q->in_flight[rq_is_sync(rq->cmd_flags)]--;
		if ((rq->cmd_flags & RQ_SORTED) && q->elevator->type->ops.deactivate_req)
			q->elevator->type->ops.deactivate_req(q, rq);
	}
	rq->cmd_flags &= ~RQ_STARTED;
	// Goes to the front of the dispatch list, not back to the kind, so nr_sorted does not change
	// even for a sorted request.
	__elv_add_request(q, rq, ELV_INSERT_REQUEUE);
}

void elv_abort_queue(blk_queue *q)
{
	blk_abort_flushes(q);
	// Starting a request takes it off the list, which is what brings this loop to an end. Requests
	// still held by the kind are not on this list.
	while (!list_empty(&q->queue_head)) {
		request *rq = list_first_entry(&q->queue_head, request, queuelist);
		rq->cmd_flags |= RQ_QUIET;
		blk_start_request(rq);
		__blk_end_request_all(rq, -EIO);
	}
}

/* The other hooks */

void elv_activate_rq(blk_queue *q, request *rq)
{
	if (q->elevator->type->ops.activate_req)
		q->elevator->type->ops.activate_req(q, rq);
}

void elv_completed_request(blk_queue *q, request *rq)
{
	if (!blk_fs_request(rq) || !(rq->cmd_flags & RQ_STARTED))
		return;
	// Index 1 counts sync requests, 0 async ones, as in elv_requeue_request.
	unsigned &in_flight = q->in_flight[rq_is_sync(rq->cmd_flags)];
	/* A request the driver saw but never started was not counted. */
	if (in_flight)
		in_flight--;
	// Only sorted requests passed through the kind's add_req, so only their completion is of
	// interest to it.
	if ((rq->cmd_flags & RQ_SORTED) && q->elevator && q->elevator->type->ops.completed_req)
		q->elevator->type->ops.completed_req(q, rq);
}

request *elv_former_request(blk_queue *q, request *rq)
{
	auto fn = q->elevator->type->ops.former_req;
	// Without the hook the answer is null, the same as having no neighbour.
	return fn ? fn(q, rq) : nullptr;
}

request *elv_latter_request(blk_queue *q, request *rq)
{
	auto fn = q->elevator->type->ops.latter_req;
	return fn ? fn(q, rq) : nullptr;
}

int elv_set_request(blk_queue *q, request *rq, bio *b, gfp_t gfp)
{
	auto fn = q->elevator->type->ops.set_req;
	// A kind without the hook needs nothing set up, which counts as success.
	return fn ? fn(q, rq, b, gfp) : 0;
}

void elv_put_request(blk_queue *q, request *rq)
{
	if (q->elevator->type->ops.put_req)
		q->elevator->type->ops.put_req(rq);
}

int elv_may_queue(blk_queue *q, int rw)
{
	// Unlike the hooks above, this one also copes with a queue that has no instance.
	auto fn = q->elevator ? q->elevator->type->ops.may_queue : nullptr;
	return fn ? fn(q, rw) : ELV_MQUEUE_MAY;
}

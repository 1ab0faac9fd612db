#include <qarno/ktest.h>
#include <qarno/elevator.h>
#include "tests/block/ram_queue.h"
#include "tests/init/boot_option.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

/* A first-in first-out kind like noop that counts what the framework tells it; its init may be made to fail. */
struct counts {
	int inits, exits, adds, activates, completes;
	int init_error;
	bool stuck; /* dispatch moves nothing, even when forced */
} tc;

struct tst_data {
	list_head queue;
};

tst_data *tst_of(blk_queue *q) { return static_cast<tst_data *>(q->elevator->elevator_data); }

int tst_init(blk_queue *q)
{
	tc.inits++;
	if (tc.init_error)
		return tc.init_error;
	auto *td = static_cast<tst_data *>(kmalloc(sizeof(tst_data), GFP_KERNEL));
	INIT_LIST_HEAD(&td->queue);
	q->elevator->elevator_data = td;
	return 0;
}

void tst_exit(elevator_instance *e)
{
	tc.exits++;
	kfree(e->elevator_data);
}

void tst_add(blk_queue *q, request *rq)
{
	tc.adds++;
	list_add_tail(&rq->queuelist, &tst_of(q)->queue);
}

int tst_dispatch(blk_queue *q, int)
{
	tst_data *td = tst_of(q);
	if (tc.stuck || list_empty(&td->queue))
		return 0;
	request *rq = list_first_entry(&td->queue, request, queuelist);
	list_del_init(&rq->queuelist);
	elv_dispatch_add_tail(q, rq);
	return 1;
}

void tst_activate(blk_queue *, request *) { tc.activates++; }
void tst_completed(blk_queue *, request *) { tc.completes++; }

constexpr elevator_kind make_kind(const char *name)
{
	elevator_kind k = {};
	k.ops.dispatch = tst_dispatch;
	k.ops.add_req = tst_add;
	k.ops.activate_req = tst_activate;
	k.ops.completed_req = tst_completed;
	k.ops.init = tst_init;
	k.ops.exit = tst_exit;
	for (int i = 0; name[i] && i < ELV_NAME_MAX - 1; i++)
		k.name[i] = name[i];
	return k;
}

constinit elevator_kind tst_kind = make_kind("tst");

/* What the "scheduler" attribute reads. */
const char *scheduler(blk_queue *q)
{
	static char page[4096];
	ssize_t n = elv_iosched_show(q, page);
	page[n < 0 ? 0 : n] = '\0';
	return page;
}

ssize_t store(blk_queue *q, const char *text) { return elv_iosched_store(q, text, strlen(text)); }

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

} // namespace

/* Registration messages and refusals; the boot option's name is cut at 15 characters and reported when absent. */
KTEST(block_elevator, registry_and_boot_option)
{
	kt_expect_warning("elv_register");
	u64 mark = ring_mark();
	KT_ASSERT_EQ(elv_register(&tst_kind), 0);
	KT_EXPECT_STREQ(log_since(mark), "io scheduler tst registered\n");
	elevator_kind again = make_kind("tst");
	KT_EXPECT_EQ(elv_register(&again), -EBUSY);
	elevator_kind misaligned = make_kind("tst2");
	misaligned.icq_size = 64;
	misaligned.icq_align = 2;
	mark = ring_mark();
	KT_EXPECT_EQ(elv_register(&misaligned), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/block/elevator:"));
	elv_unregister(&tst_kind);

	KT_EXPECT_EQ(run_option("elevator=", "tst"), 1);
	mark = ring_mark();
	KT_ASSERT_EQ(elv_register(&tst_kind), 0);
	KT_EXPECT_STREQ(log_since(mark), "io scheduler tst registered (default)\n");
	/* The chosen kind serves new queues. */
	mark = ring_mark();
	ramq::disk *d = ramq::make(8);
	KT_EXPECT_STREQ(scheduler(d->q), "noop cfq [tst] \n");
	KT_EXPECT_STREQ(log_since(mark), "");
	ramq::destroy(d);
	elv_unregister(&tst_kind);

	KT_EXPECT_EQ(run_option("elevator=", "abcdefghijklmnopqrst"), 1);
	mark = ring_mark();
	d = ramq::make(8);
	/* The default takes over, quietly. */
	KT_EXPECT_STREQ(log_since(mark), "I/O scheduler abcdefghijklmno not found\n");
	KT_EXPECT_STREQ(scheduler(d->q), "noop [cfq] \n");
	ramq::destroy(d);
	KT_EXPECT_EQ(run_option("elevator=", ""), 1);
	mark = ring_mark();
	d = ramq::make(8);
	KT_EXPECT_STREQ(log_since(mark), "");
	KT_EXPECT_STREQ(scheduler(d->q), "noop [cfq] \n");
	/* An explicit name must exist. */
	blk_queue *q = blk_alloc_queue(GFP_KERNEL);
	KT_EXPECT_EQ(elevator_init(q, "tst"), -EINVAL);
	KT_EXPECT_NULL(q->elevator);
	blk_put_queue(q);
	ramq::destroy(d);
}

/* Switching through the "scheduler" attribute, with its texts; the old kind stays when the new one fails. */
KTEST(block_elevator, switching_schedulers)
{
	KT_ASSERT_EQ(elv_register(&tst_kind), 0);
	ramq::disk *d = ramq::make(64);
	blk_queue *q = d->q;
	KT_EXPECT_STREQ(scheduler(q), "noop [cfq] tst \n");
	tc = {};
	KT_EXPECT_EQ(store(q, "tst"), 3);
	KT_EXPECT_STREQ(scheduler(q), "noop cfq [tst] \n");
	KT_EXPECT_EQ(tc.inits, 1);
	/* The same name again, with a newline: nothing happens. */
	KT_EXPECT_EQ(store(q, "tst\n"), 4);
	KT_EXPECT_EQ(tc.inits, 1);
	/* A leading blank compares unequal: a fresh instance. */
	KT_EXPECT_EQ(store(q, " tst"), 4);
	KT_EXPECT_EQ(tc.inits, 2);
	KT_EXPECT_EQ(tc.exits, 1);
	KT_EXPECT_STREQ(scheduler(q), "noop cfq [tst] \n");

	/* Requests pass through the new kind, which hears of each step. */
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done done = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &done));
	KT_EXPECT_EQ(done.calls, 1);
	KT_EXPECT_EQ(tc.adds, 1);
	KT_EXPECT_EQ(tc.activates, 1);
	KT_EXPECT_EQ(tc.completes, 1);
	KT_EXPECT_EQ(q->in_flight[0] + q->in_flight[1], 0u);

	/* A kind that keeps requests when told to give them all up is reported. */
	blk_stop_queue(q);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 16, &pg, 1, &done));
	tc.stuck = true;
	u64 mark = ring_mark();
	local_irq_disable();
	elv_drain_elevator(q);
	local_irq_enable();
	KT_EXPECT_STREQ(log_since(mark), "tst: forced dispatching is broken (nr_sorted=1), please report this\n");
	tc.stuck = false;
	local_irq_disable();
	blk_start_queue(q);
	local_irq_enable();
	KT_EXPECT_EQ(done.calls, 2);

	mark = ring_mark();
	KT_EXPECT_EQ(store(q, "deadline"), -EINVAL);
	KT_EXPECT_STREQ(log_since(mark), "elevator: type deadline not found\nelevator: switch to deadline failed\n");
	KT_EXPECT_STREQ(scheduler(q), "noop cfq [tst] \n");

	KT_EXPECT_EQ(store(q, "noop"), 4);
	KT_EXPECT_STREQ(scheduler(q), "[noop] cfq tst \n");
	KT_EXPECT_EQ(tc.exits, 2);
	tc.init_error = -ENOMEM;
	mark = ring_mark();
	KT_EXPECT_EQ(store(q, "tst"), -ENOMEM);
	KT_EXPECT_STREQ(log_since(mark), "elevator: switch to tst failed\n");
	KT_EXPECT_STREQ(scheduler(q), "[noop] cfq tst \n");
	tc.init_error = 0;
	/* The noop instance still works. */
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, &pg, 1, &done));
	KT_EXPECT_EQ(done.calls, 3);
	KT_EXPECT_EQ(d->seen, 3);
	KT_EXPECT_EQ(q->bypass_depth, 0);
	ramq::destroy(d);
	__free_page(pg);

	/* A queue that is not request-based. */
	q = blk_alloc_queue(GFP_KERNEL);
	blk_queue_make_request(q, nullptr);
	KT_EXPECT_STREQ(scheduler(q), "none\n");
	KT_EXPECT_EQ(store(q, "noop"), 4);
	KT_EXPECT_EQ(elevator_change(q, "noop"), -ENXIO);
	blk_put_queue(q);
	/* A kind whose init fails leaves a new queue without a scheduler, with init's error. */
	q = blk_alloc_queue(GFP_KERNEL);
	tc.init_error = -ENOMEM;
	KT_EXPECT_EQ(elevator_init(q, "tst"), -ENOMEM);
	KT_EXPECT_NULL(q->elevator);
	tc.init_error = 0;
	blk_put_queue(q);
	elv_unregister(&tst_kind);
}

namespace {

/* A filesystem request of the queue's pool, 8 sectors at sector, not yet inserted. */
request *fs_request(blk_queue *q, u64 sector, u32 flags = RQ_WRITE)
{
	request *rq;
	{
		kt_irqs_on irqs; /* asked for in process context */
		rq = blk_get_request(q, WRITE, GFP_KERNEL);
	}
	rq->cmd_type = RQ_TYPE_FS;
	rq->cmd_flags |= flags;
	rq->sector = sector;
	rq->data_len = 4096;
	return rq;
}

/* The sectors on the dispatch list, head first. */
int dispatch_list(blk_queue *q, u64 *out, int max)
{
	int n = 0;
	request *rq;
	list_for_each_entry(rq, &q->queue_head, queuelist)
		if (n < max)
			out[n++] = rq->sector;
	return n;
}

void free_dispatched(blk_queue *q)
{
	local_irq_disable();
	while (!list_empty(&q->queue_head)) {
		request *rq = list_first_entry(&q->queue_head, request, queuelist);
		list_del_init(&rq->queuelist);
		__blk_put_request(q, rq);
	}
	local_irq_enable();
}

} // namespace

/* Each insertion point, and a back insertion pushing the sorted requests out first. */
KTEST(block_elevator, insertion_points)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(1024);
	blk_queue *q = d->q;
	KT_ASSERT_EQ(elevator_change(q, "noop"), 0);
	blk_stop_queue(q);
	local_irq_disable();
	__elv_add_request(q, fs_request(q, 300), ELV_INSERT_SORT);
	__elv_add_request(q, fs_request(q, 100), ELV_INSERT_SORT);
	local_irq_disable();
	KT_EXPECT_EQ(q->nr_sorted, 2u);
	KT_EXPECT_TRUE(list_empty(&q->queue_head));
	request *front = fs_request(q, 500);
	local_irq_disable();
	__elv_add_request(q, front, ELV_INSERT_FRONT);
	KT_EXPECT_TRUE(front->cmd_flags & RQ_SOFTBARRIER);
	KT_EXPECT_FALSE(front->cmd_flags & RQ_SORTED);
	KT_EXPECT_EQ(q->nr_sorted, 2u);
	KT_EXPECT_NULL(q->boundary_rq);
	/* A request that comes as a barrier is where sorting starts again. */
	request *barrier = fs_request(q, 600, RQ_WRITE | RQ_SOFTBARRIER);
	local_irq_disable();
	__elv_add_request(q, barrier, ELV_INSERT_FRONT);
	KT_EXPECT_EQ(q->boundary_rq, barrier);
	KT_EXPECT_EQ(q->end_sector, 608ull);
	request *back = fs_request(q, 50);
	local_irq_disable();
	__elv_add_request(q, back, ELV_INSERT_BACK);
	local_irq_enable();
	KT_EXPECT_EQ(q->nr_sorted, 0u);
	u64 got[8];
	KT_ASSERT_EQ(dispatch_list(q, got, 8), 5);
	/* Noop gives 300 then 100; both stay behind the barriers at the head. */
	KT_EXPECT_EQ(got[0], 600ull);
	KT_EXPECT_EQ(got[1], 500ull);
	KT_EXPECT_EQ(got[2], 100ull);
	KT_EXPECT_EQ(got[3], 300ull);
	KT_EXPECT_EQ(got[4], 50ull);
	KT_EXPECT_TRUE(back->cmd_flags & RQ_SOFTBARRIER);
	free_dispatched(q);

	/* A request without scheduler data (allocated in bypass) is inserted at the back, not sorted. */
	request *plain = fs_request(q, 700);
	plain->cmd_flags &= ~RQ_ELVPRIV;
	q->nr_rqs_elvpriv--;
	local_irq_disable();
	__elv_add_request(q, plain, ELV_INSERT_SORT);
	KT_EXPECT_EQ(q->nr_sorted, 0u);
	KT_EXPECT_TRUE(plain->cmd_flags & RQ_SOFTBARRIER);
	KT_EXPECT_EQ(list_first_entry(&q->queue_head, request, queuelist), plain);
	/* A requeue goes to the head. */
	request *again = fs_request(q, 800);
	local_irq_disable();
	__elv_add_request(q, again, ELV_INSERT_REQUEUE);
	KT_EXPECT_EQ(list_first_entry(&q->queue_head, request, queuelist), again);
	local_irq_enable();
	free_dispatched(q);
	ramq::destroy(d);
}

/* Sorting onto the dispatch list: one sweep up from the boundary, then what lies below it. */
KTEST(block_elevator, dispatch_sort)
{
	ramq::disk *d = ramq::make(1024);
	blk_queue *q = d->q;
	request rq[6];
	static const u64 sectors[6] = { 50, 200, 300, 250, 160, 100 };
	for (int i = 0; i < 6; i++) {
		blk_rq_init(q, &rq[i]);
		rq[i].cmd_type = RQ_TYPE_FS;
		rq[i].cmd_flags = RQ_WRITE;
		rq[i].sector = sectors[i];
		rq[i].data_len = 4096;
	}
	rq[0].cmd_flags |= RQ_STARTED;
	for (int i = 0; i < 3; i++)
		list_add_tail(&rq[i].queuelist, &q->queue_head);
	q->end_sector = 150;
	q->nr_sorted = 3;
	u64 got[6];
	static const struct {
		int insert;
		u64 order[6];
	} steps[] = {
		{ 3, { 50, 200, 250, 300 } },
		{ 4, { 50, 160, 200, 250, 300 } },
		{ 5, { 50, 160, 200, 250, 300, 100 } },
	};
	for (const auto &s : steps) {
		elv_dispatch_sort(q, &rq[s.insert]);
		int n = dispatch_list(q, got, 6);
		KT_EXPECT_EQ(n, s.insert + 1);
		for (int i = 0; i < n; i++)
			KT_EXPECT_EQ(got[i], s.order[i]);
	}
	KT_EXPECT_EQ(q->nr_sorted, 0u);
	/* A read does not pass writes. */
	request rd;
	blk_rq_init(q, &rd);
	rd.cmd_type = RQ_TYPE_FS;
	rd.sector = 10;
	rd.data_len = 512;
	q->nr_sorted = 1;
	elv_dispatch_sort(q, &rd);
	KT_EXPECT_EQ(list_last_entry(&q->queue_head, request, queuelist), &rd);
	INIT_LIST_HEAD(&q->queue_head);
	ramq::destroy(d);
}

/* Noop: one request per dispatch call, oldest first; a forced drain ends with a call that moves nothing. */
KTEST(block_elevator, noop_dispatch_order)
{
	ramq::disk *d = ramq::make(1024);
	blk_queue *q = d->q;
	KT_ASSERT_EQ(elevator_change(q, "noop"), 0);
	blk_stop_queue(q);
	static const u64 sectors[3] = { 300, 100, 200 };
	request *rqs[3];
	for (int i = 0; i < 3; i++) {
		rqs[i] = fs_request(q, sectors[i]);
		local_irq_disable();
		__elv_add_request(q, rqs[i], ELV_INSERT_SORT);
		local_irq_enable();
	}
	KT_EXPECT_EQ(elv_former_request(q, rqs[1]), rqs[0]);
	KT_EXPECT_EQ(elv_latter_request(q, rqs[1]), rqs[2]);
	KT_EXPECT_NULL(elv_former_request(q, rqs[0]));
	KT_EXPECT_NULL(elv_latter_request(q, rqs[2]));
	/* Oldest first, one per call; each lands by sector on the dispatch list. */
	static const u64 after[3][3] = { { 300 }, { 100, 300 }, { 100, 200, 300 } };
	u64 got[3];
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(q->elevator->type->ops.dispatch(q, 1), 1);
		KT_EXPECT_EQ(q->nr_sorted, unsigned(2 - i));
		KT_ASSERT_EQ(dispatch_list(q, got, 3), i + 1);
		for (int k = 0; k <= i; k++)
			KT_EXPECT_EQ(got[k], after[i][k]);
	}
	KT_EXPECT_EQ(q->elevator->type->ops.dispatch(q, 1), 0);
	free_dispatched(q);
	ramq::destroy(d);
}

/*
 * Noop has no merge slot of its own: a bio ending where a request other
 * than the hint starts makes a request of its own; one starting where a
 * request ends joins it through the hash.
 */
KTEST(block_elevator, noop_merges_only_at_the_back)
{
	kt_irqs_on irqs;
	page *pg = alloc_page(GFP_KERNEL);
	ramq::disk *d = ramq::make(1024);
	KT_ASSERT_EQ(elevator_change(d->q, "noop"), 0);
	blk_stop_queue(d->q);
	ramq::done done = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &done));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 100, &pg, 1, &done));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 92, &pg, 1, &done));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 3);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 108, &pg, 1, &done));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 3);
	local_irq_disable();
	blk_start_queue(d->q);
	local_irq_enable();
	KT_EXPECT_EQ(done.calls, 4);
	/* In arrival order, each placed by sector on a dispatch list the driver empties at once. */
	KT_ASSERT_EQ(d->seen, 3);
	static const u64 sector[3] = { 0, 100, 92 };
	static const unsigned sectors[3] = { 8, 16, 8 };
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(d->seen_sector[i], sector[i]);
		KT_EXPECT_EQ(d->seen_sectors[i], sectors[i]);
	}
	ramq::destroy(d);
	__free_page(pg);
}

/* The merge switches: with no-extended-merges only the hint merges; with no-merges nothing does. */
KTEST(block_elevator, merge_switches)
{
	kt_irqs_on irqs;
	static const struct {
		unsigned flag;
		int after_hint, after_hash; /* requests after a bio continuing the hint, then one continuing another */
	} cases[] = {
		{ 0, 1, 2 },
		{ QUEUE_NOXMERGES, 1, 3 },
		{ QUEUE_NOMERGES, 2, 4 },
	};
	page *pg = alloc_page(GFP_KERNEL);
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(1024);
		blk_stop_queue(d->q);
		if (c.flag)
			queue_flag_set(c.flag, d->q);
		ramq::done done = {};
		submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &done));
		submit_bio(RQ_WRITE, ramq::page_bio(d, 8, &pg, 1, &done));
		KT_EXPECT_EQ(d->q->nr_rqs[0], c.after_hint);
		submit_bio(RQ_WRITE, ramq::page_bio(d, 100, &pg, 1, &done));
		submit_bio(RQ_WRITE, ramq::page_bio(d, 108, &pg, 1, &done));
		KT_EXPECT_EQ(d->q->nr_rqs[0], c.after_hash);
		local_irq_disable();
		blk_start_queue(d->q);
		local_irq_enable();
		KT_EXPECT_EQ(done.calls, 4);
		ramq::destroy(d);
	}
	__free_page(pg);
}

/* A requeued request leaves the in-flight count, loses its started mark and is the next the driver sees. */
KTEST(block_elevator, requeue_goes_first)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	blk_queue *q = d->q;
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done done[2] = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &done[0]));
	KT_ASSERT_EQ(d->nr_held, 1);
	KT_EXPECT_EQ(q->in_flight[0], 1u);
	blk_stop_queue(q);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 32, &pg, 1, &done[1]));
	request *rq = d->held[0];
	d->nr_held = 0;
	local_irq_disable();
	blk_requeue_request(q, rq);
	KT_EXPECT_EQ(q->in_flight[0], 0u);
	KT_EXPECT_FALSE(rq->cmd_flags & RQ_STARTED);
	KT_EXPECT_TRUE(rq->cmd_flags & RQ_SOFTBARRIER);
	blk_start_queue(q);
	KT_ASSERT_EQ(d->nr_held, 2);
	KT_EXPECT_EQ(d->held[0], rq);
	KT_EXPECT_EQ(d->seen_sector[1], 0ull);
	KT_EXPECT_EQ(d->seen_sector[2], 32ull);
	KT_EXPECT_EQ(q->in_flight[0], 2u);
	for (int i = 0; i < 2; i++)
		__blk_end_request_all(d->held[i], 0);
	local_irq_enable();
	KT_EXPECT_EQ(done[0].calls + done[1].calls, 2);
	KT_EXPECT_EQ(q->in_flight[0], 0u);
	ramq::destroy(d);
	__free_page(pg);
}

/* An abort ends what waits on the dispatch list with EIO, quietly, each request counted out and freed. */
KTEST(block_elevator, abort_ends_dispatch_list_quietly)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	blk_queue *q = d->q;
	KT_ASSERT_EQ(elevator_change(q, "noop"), 0);
	blk_stop_queue(q);
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done done[2] = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &done[0]));
	submit_bio(READ, ramq::page_bio(d, 32, &pg, 1, &done[1]));
	u64 mark = ring_mark();
	local_irq_disable();
	elv_drain_elevator(q);
	KT_EXPECT_FALSE(list_empty(&q->queue_head));
	elv_abort_queue(q);
	KT_EXPECT_TRUE(list_empty(&q->queue_head));
	blk_start_queue(q);
	local_irq_enable();
	for (const auto &r : done) {
		KT_EXPECT_EQ(r.calls, 1);
		KT_EXPECT_EQ(r.error, -EIO);
	}
	KT_EXPECT_STREQ(log_since(mark), "");
	/* Counted in flight, the queue could never be cleaned up. */
	KT_ASSERT_EQ(q->in_flight[0] + q->in_flight[1], 0u);
	KT_EXPECT_EQ(q->root_rl.count[0] + q->root_rl.count[1], 0);
	KT_EXPECT_EQ(d->seen, 0);
	ramq::destroy(d);
	__free_page(pg);
}

namespace {

ssize_t show_inits(elevator_instance *, char *page) { return sprintf(page, "%d\n", tc.inits); }

} // namespace

/* The instance's tunable files: a missing accessor is an I/O error, an instance without a kind has none. */
KTEST(block_elevator, tunable_file_access)
{
	ramq::disk *d = ramq::make(8);
	elevator_instance *e = d->q->elevator;
	const sysfs_ops *ops = e->kobj.ktype->sysfs_ops;
	elv_attr shown = { { "inits", 0444 }, show_inits, nullptr };
	char page[64];
	tc.inits = 7;
	KT_EXPECT_EQ(ops->show(&e->kobj, &shown.attr, page), 2);
	KT_EXPECT_MEMEQ(page, "7\n", 2);
	KT_EXPECT_EQ(ops->store(&e->kobj, &shown.attr, "1", 1), -EIO);
	elevator_kind *kind = e->type;
	e->type = nullptr;
	KT_EXPECT_EQ(ops->show(&e->kobj, &shown.attr, page), -ENOENT);
	e->type = kind;
	ramq::destroy(d);
}

/* A kind loaded as a module links against its registration, the dispatch insertions and the sector tree. */
KTEST(block_elevator, kind_interface_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(elv_register),	       OFFERED(elv_unregister), OFFERED(elv_dispatch_sort),
		OFFERED(elv_dispatch_add_tail), OFFERED(elv_rb_add),	 OFFERED(elv_rb_del),
		OFFERED(elv_rb_find),	       OFFERED(elv_rb_former_request), OFFERED(elv_rb_latter_request),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

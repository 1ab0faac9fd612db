/*
 * The host-file disk (contract in disk.h). Bytes move in the BLOCK
 * software interrupt, one host call per segment (per sector where a fault
 * lies in it); a segment's memory is written first, so that a host read
 * into it never meets a page still shared with the booted RAM.
 */
#include "disk.h"
#include "host.h"
#include "sim.h"
#include <qarno/errno.h>
#include <qarno/math64.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace sim {

namespace {

constexpr int O_RDWR = 2, SEEK_END = 2;

// The kernel's ktime_set takes seconds and nanoseconds apart: 1,500,000,000 ns becomes 1 s and
// 500,000,000 ns.
ktime_t ns_ktime(u64 ns)
{
	u32 rem;
	u64 secs = div_u64_rem(ns, NSEC_PER_SEC, &rem);
	return ktime_set(long(secs), rem);
}

/* The fault at sector n in rq's direction, if any. */
bool faulty(disk *d, u64 n, bool write)
{
	for (int i = 0; i < d->nr_faults; i++)
		if (d->faults[i].sector == n && (write ? d->faults[i].writes : d->faults[i].reads))
			return true;
	return false;
}

// Tests the half-open range from first to first + count, so 8 sectors at 100 cover 100 to 107.
// move_segment uses it to choose between one host call and a walk by sector.
bool any_fault(disk *d, u64 first, unsigned count, bool write)
{
	for (int i = 0; i < d->nr_faults; i++)
		if (d->faults[i].sector >= first && d->faults[i].sector < first + count &&
		    (write ? d->faults[i].writes : d->faults[i].reads))
			return true;
	return false;
}

/* Moves len bytes between mem and the medium at sector n: 0 or -EIO. */
int move(disk *d, char *mem, unsigned len, u64 n, bool write)
{
	u64 off = n << 9;
	if (write)
		return host::pwrite(d->fd, mem, len, off) == long(len) ? 0 : -EIO;
	// The kernel fails a read into a write-protected page with an error instead of raising the
	// signal that would give the suite its own copy. Touching both ends covers a segment that
	// crosses one page boundary; volatile keeps the self-assignments from being optimised away.
	volatile char *touch = mem;
	touch[0] = touch[0];
	touch[len - 1] = touch[len - 1];
	long got = host::pread(d->fd, mem, len, off);
	if (got < 0)
		return -EIO;
	memset(mem + got, 0, len - got); /* past the file's end the medium reads as zeros */
	return 0;
}

/* Runs of bytes ending alike, in the request's order. */
struct runs {
	// Eight faulty sectors lying apart make 8 failing and at most 9 good runs, 17 in all, which
	// fits the 18 entries.
	unsigned bytes[2 * DISK_FAULTS + 2];
	int error[2 * DISK_FAULTS + 2];
	int nr;
	void add(unsigned len, int err)
	{
		if (nr && error[nr - 1] == err) {
			bytes[nr - 1] += len;
			return;
		}
		bytes[nr] = len;
		error[nr++] = err;
	}
};

// With a fault in the third sector of a 4096-byte segment, the runs become 1024 bytes good, 512
// with -EIO and 2560 good.
void move_segment(disk *d, char *mem, unsigned len, u64 n, bool write, runs &r)
{
	if (!any_fault(d, n, len >> 9, write)) {
		r.add(len, move(d, mem, len, n, write));
		return;
	}
	for (unsigned done = 0; done < len; done += 512, n++)
		r.add(512, faulty(d, n, write) ? -EIO : move(d, mem + done, 512, n, write));
}

// Moves every byte first and only then ends the request run by run, because ending part of a
// request changes the bio list walked here.
void softirq_done(request *rq)
{
	disk *d = static_cast<disk *>(rq->q->queuedata);
	bool write = rq_data_dir(rq);
	runs r{};
	u64 n = rq->sector;
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = b->bi_idx; i < b->bi_vcnt; i++) {
			bio_vec *v = &b->bi_io_vec[i];
			char *mem = static_cast<char *>(page_address(v->bv_page)) + v->bv_offset;
			move_segment(d, mem, v->bv_len, n, write, r);
			n += v->bv_len >> 9;
		}
	// A request without data, such as an empty flush, leaves no runs and is ended whole.
	if (!r.nr) {
		blk_end_request_all(rq, 0);
		return;
	}
	for (int i = 0; i < r.nr; i++)
		blk_end_request(rq, r.error[i], r.bytes[i]);
}

// The head is the earliest due, since entries are queued in fetch order with the same delay; an
// overdue one gets a zero wait. An active timer is left alone, as timer_fn looks at the head again
// when it fires.
void arm(disk *d)
{
	if (d->stalled || !d->count || hrtimer_active(&d->timer))
		return;
	u64 due = d->pending[d->head].due_ns, now = clock_ns();
	hrtimer_start(&d->timer, ns_ktime(due > now ? due - now : 0), HRTIMER_MODE_REL);
}

// Hands on whatever is due, then moves its own expiry to the new head. With a 1 ms delay and
// fetches at 0 and 0.4 ms, it fires at 1 ms and again at 1.4 ms.
hrtimer_restart timer_fn(hrtimer *t)
{
	disk *d = container_of(t, disk, timer);
	u64 now = clock_ns();
	while (d->count && !d->stalled && d->pending[d->head].due_ns <= now) {
		request *rq = d->pending[d->head].rq;
		d->head = (d->head + 1) % DISK_PENDING;
		d->count--;
		blk_complete_request(rq);
	}
	if (!d->count || d->stalled)
		return HRTIMER_NORESTART;
	hrtimer_set_expires_range_ns(t, ktime_add(hrtimer_cb_get_time(t), ns_ktime(d->pending[d->head].due_ns - now)), 0);
	return HRTIMER_RESTART;
}

void request_fn(blk_queue *q)
{
	disk *d = static_cast<disk *>(q->queuedata);
	request *rq;
	// Room is checked before fetching, because a fetched request has left the queue and must have
	// a slot.
	while (d->count < DISK_PENDING && (rq = blk_fetch_request(q))) {
		if (d->seen < DISK_LOG)
			d->log[d->seen] = { rq->sector, blk_rq_sectors(rq), rq->cmd_flags };
		d->seen++;
		// The old count gives the slot: head 250 with 10 waiting puts the new entry at 260 % 256 =
		// 4.
		unsigned tail = (d->head + d->count++) % DISK_PENDING;
		d->pending[tail] = { rq, clock_ns() + d->delay_ns };
	}
	arm(d);
}

int media_changed(gendisk *gd) { return static_cast<disk *>(gd->private_data)->media_changed; }

int revalidate(gendisk *gd)
{
	disk *d = static_cast<disk *>(gd->private_data);
	d->media_changed = false;
	d->revalidations++;
	return 0;
}

const block_device_operations fops = {
	.media_changed = media_changed,
	.revalidate_disk = revalidate,
};

} // namespace

disk *disk_add(const disk_config &cfg)
{
	long fd = host::open(cfg.path, O_RDWR);
	if (fd < 0)
		return nullptr;
	disk *d = static_cast<disk *>(kmalloc(sizeof(disk), GFP_KERNEL | __GFP_ZERO));
	if (d)
		d->q = blk_init_queue(request_fn, nullptr);
	if (d && d->q)
		d->gd = alloc_disk(cfg.minors);
	// The zeroed allocation leaves gd null when the queue failed too, so this one test covers all
	// three failures.
	if (!d || !d->gd) {
		if (d && d->q)
			blk_cleanup_queue(d->q);
		kfree(d);
		host::close(int(fd));
		return nullptr;
	}
	d->fd = int(fd);
	d->delay_ns = cfg.delay_ns;
	hrtimer_init(&d->timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	d->timer.function = timer_fn;
	d->q->queuedata = d;
	blk_queue_softirq_done(d->q, softirq_done);
	blk_queue_logical_block_size(d->q, (unsigned short)(cfg.block_size ? cfg.block_size : 512));
	blk_queue_flush(d->q, cfg.flush);
	gendisk *gd = d->gd;
	gd->major = cfg.major;
	gd->first_minor = 0;
	gd->flags = cfg.removable ? GENHD_FL_REMOVABLE : 0;
	gd->fops = &fops;
	gd->queue = d->q;
	gd->private_data = d;
	strlcpy(gd->disk_name, cfg.name, sizeof(gd->disk_name));
	// A partial last sector is dropped: a file of 1300 bytes gives 2 sectors.
	set_capacity(gd, cfg.sectors ? cfg.sectors : u64(host::lseek(d->fd, 0, SEEK_END)) >> 9);
	// Comes last because adding the disk reads the partition table, which already needs the queue,
	// the timer and the capacity.
	add_disk(gd);
	return d;
}

// The timer lives inside the disk, so it is cancelled, waiting out a running callback, before the
// queue, the medium and the memory go.
void disk_remove(disk *d)
{
	del_gendisk(d->gd);
	put_disk(d->gd);
	hrtimer_cancel(&d->timer);
	blk_cleanup_queue(d->q);
	host::close(d->fd);
	kfree(d);
}

// Entries are only added, and those past DISK_FAULTS are ignored. Reads and writes of one sector
// may be failed by separate calls.
void disk_set_fault(disk *d, u64 sector, bool reads, bool writes)
{
	if (d->nr_faults < DISK_FAULTS)
		d->faults[d->nr_faults++] = { sector, reads, writes };
}

// A timer already armed is not cancelled: it fires, sees the stall and does not restart.
void disk_stall(disk *d)
{
	unsigned long flags = local_irq_save();
	d->stalled = true;
	local_irq_restore(flags);
}

void disk_release(disk *d)
{
	unsigned long flags = local_irq_save();
	d->stalled = false;
	// Ring order still matches due order, as the entries get their new times from head to tail. If
	// a timer from before the stall is still active, arm leaves it, and timer_fn then moves on to
	// these times.
	for (unsigned i = 0; i < d->count; i++)
		d->pending[(d->head + i) % DISK_PENDING].due_ns = clock_ns() + d->delay_ns;
	arm(d);
	local_irq_restore(flags);
}

unsigned disk_in_flight(disk *d) { return d->count; }

int disk_change_media(disk *d, const char *path)
{
	// The new file is opened before the old one is closed, so a failure leaves the disk on its old
	// medium.
	if (path) {
		long fd = host::open(path, O_RDWR);
		if (fd < 0)
			return -ENOENT;
		host::close(d->fd);
		d->fd = int(fd);
	}
	d->media_changed = true;
	return 0;
}

} // namespace sim

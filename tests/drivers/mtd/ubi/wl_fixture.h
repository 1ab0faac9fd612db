/*
 * An attached UBI device on a RAM MTD for the eraseblock association and
 * wear levelling: the flash laid out with the ubifx helpers, then
 * ubi_attach. The MTD calls pass a fault table first (the next writes fail,
 * reads of one PEB give a chosen result, erasures of one PEB fail), and
 * place_count() says where a PEB sits in wear levelling.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/ktest/log_text.h"

namespace wlfx {

struct faults {
	int fail_writes = 0;     /* the next writes that fail with -EIO */
	int read_pnum = -1;      /* reads touching this PEB return read_result */
	int read_result = 0;
	int read_skip_hdrs = 0;  /* but not reads of its header areas */
	int erase_pnum = -1;     /* erasures of this PEB fail */
	int erase_result = 0;    /* -EIO: the erase completes as failed; other values: refused at the start */
	int erase_fails = 0;     /* how many; -1: all */
	int writes = 0, erases = 0;
	int gate_pnum = -1;      /* the first read (or write, with gate_writes) of this PEB sleeps until opened */
	bool gate_writes = false;
	bool gate_open = false;
	task_struct *gated = nullptr;
};

/* Holds the calling task at a closed gate. */
inline void wait_at_gate(faults &f)
{
	f.gated = get_current();
	while (!f.gate_open) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule();
	}
	f.gate_pnum = -1;
}

inline void open_gate(faults &f)
{
	f.gate_open = true;
	if (f.gated)
		wake_up_process(f.gated);
}

struct flash;
inline flash *the_flash;

/* A device of peb_count PEBs of peb_size bytes; volumes laid out by the test before attach(). */
struct flash {
	ramtd::dev d;
	ubifx::layout l;
	ubifx::device *dev = nullptr;
	alignas(ubifx::device) unsigned char dev_room[sizeof(ubifx::device)];
	faults f;
	int (*ram_read)(mtd_info *, u64, size_t, size_t *, u8 *);
	int (*ram_write)(mtd_info *, u64, size_t, size_t *, const u8 *);
	int (*ram_erase)(mtd_info *, erase_info *);
	bool attached = false;

	explicit flash(int peb_count = 32, int peb_size = 16384, bool bad_blocks = false)
		: d(u64(peb_count) * u64(peb_size), u32(peb_size), "ubitest")
	{
		if (bad_blocks)
			d.with_bad_blocks();
		l = ubifx::layout_of(d.mtd);
		ram_read = d.mtd.read;
		ram_write = d.mtd.write;
		ram_erase = d.mtd.erase;
		d.mtd.read = read;
		d.mtd.write = write;
		d.mtd.erase = erase;
		the_flash = this;
		if (!ubi_wl_entry_slab)
			ubi_wl_entry_slab = kmem_cache_create("ubi_wl_entry_slab", sizeof(ubi_wl_entry), 0, 0, nullptr);
	}
	~flash()
	{
		detach();
		the_flash = nullptr;
	}
	flash(const flash &) = delete;
	flash &operator=(const flash &) = delete;

	int pnum_of(u64 addr) const { return int(addr / u64(l.peb_size)); }

	static int read(mtd_info *m, u64 from, size_t len, size_t *retlen, u8 *buf)
	{
		flash *fl = the_flash;
		faults &f = fl->f;
		if (fl->pnum_of(from) == f.gate_pnum && !f.gate_writes)
			wait_at_gate(f);
		int err = fl->ram_read(m, from, len, retlen, buf);
		if (fl->pnum_of(from) == f.read_pnum && !err) {
			bool hdr = int(from % u64(fl->l.peb_size)) < fl->l.leb_start;
			if (!(hdr && f.read_skip_hdrs))
				return f.read_result;
		}
		return err;
	}
	static int write(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
	{
		flash *fl = the_flash;
		if (fl->pnum_of(to) == fl->f.gate_pnum && fl->f.gate_writes)
			wait_at_gate(fl->f);
		fl->f.writes++;
		if (fl->f.fail_writes > 0) {
			fl->f.fail_writes--;
			*retlen = 0;
			return -EIO;
		}
		return fl->ram_write(m, to, len, retlen, buf);
	}
	static int erase(mtd_info *m, erase_info *instr)
	{
		flash *fl = the_flash;
		faults &f = fl->f;
		f.erases++;
		if (fl->pnum_of(instr->addr) == f.erase_pnum && f.erase_fails) {
			if (f.erase_fails > 0)
				f.erase_fails--;
			if (f.erase_result != -EIO)
				return f.erase_result;
			instr->fail_addr = instr->addr;
			instr->state = MTD_ERASE_STATE_FAILED;
			mtd_erase_callback(instr);
			return -EIO;
		}
		return fl->ram_erase(m, instr);
	}

	/* The layout volume on PEBs 0 and 1 holding recs; the rest free with erase counter ec. */
	void format(const ubi_vtbl_record *recs, int n, u64 ec = 0, u64 sqnum = 1)
	{
		ubifx::put_layout(d, l, 0, 1, recs, n, sqnum);
		ubifx::put_free(d, l, 2, ec);
	}

	/* ubi_attach on a fresh device record; bad_peb_limit for flash that can have bad blocks. */
	int attach(int bad_peb_limit = 0)
	{
		dev = new (dev_room) ubifx::device(d.mtd);
		if (!dev->ok())
			return -ENOMEM;
		(*dev)->bad_peb_limit = bad_peb_limit;
		(*dev)->bad_peb_count = 0;
		int err = ubi_attach(dev->ubi, 0);
		attached = !err;
		return err;
	}
	void detach()
	{
		if (!dev)
			return;
		if (attached)
			ubi_wl_close(dev->ubi);
		dev->~device();
		dev = nullptr;
		attached = false;
	}
	/* Detaches and attaches again from what the flash holds. */
	int reattach(int bad_peb_limit = 0)
	{
		detach();
		return attach(bad_peb_limit);
	}

	ubi_device *ubi() const { return dev->ubi; }
	ubi_volume *vol(int vol_id) const { return dev->ubi->volumes[vol_id]; }

	/* The VID header on flash of the PEB that holds LEB lnum of vol_id, or false. */
	bool vid_of(int vol_id, int lnum, ubi_vid_hdr *out)
	{
		int pnum = vol(vol_id)->eba_table[lnum];
		if (pnum < 0)
			return false;
		ubi_vid_hdr *h = ubi_zalloc_vid_hdr(ubi(), GFP_KERNEL);
		int err = ubi_io_read_vid_hdr(ubi(), pnum, h, 0);
		if (!err)
			*out = *h;
		ubi_free_vid_hdr(ubi(), h);
		return !err;
	}

	/* The erase counter in the EC header of pnum, or -1. */
	long long ec_of(int pnum)
	{
		ubi_ec_hdr h;
		size_t n;
		if (ram_read(&d.mtd, ubifx::peb_addr(l, pnum), sizeof(h), &n, reinterpret_cast<u8 *>(&h)) ||
		    h.magic.get() != UBI_EC_HDR_MAGIC)
			return -1;
		return (long long)h.ec.get();
	}

	int flush() { return ubi_wl_flush(ubi(), -1, -1); }
};

/* Where a PEB is: one bit per place. */
enum : unsigned {
	IN_FREE = 1, IN_USED = 2, IN_SCRUB = 4, IN_ERRONEOUS = 8, IN_PQ = 16, IN_ERASURE = 32, IN_MOVE = 64,
};

inline int tree_count(const rb_root *root, const ubi_wl_entry *e)
{
	int n = 0;
	rb_node *rb;
	ubi_wl_entry *p;
	ubi_rb_for_each_entry(rb, p, root, u.rb)
		n += p == e;
	return n;
}

/* The places of entry e and how many times it is found in all of them together (*times). */
inline unsigned places(const ubi_device *ubi, const ubi_wl_entry *e, int *times)
{
	unsigned where = 0;
	int n = 0, k;
	struct {
		const rb_root *root;
		unsigned bit;
	} trees[] = { { &ubi->free, IN_FREE }, { &ubi->used, IN_USED }, { &ubi->scrub, IN_SCRUB },
		      { &ubi->erroneous, IN_ERRONEOUS } };
	for (auto &t : trees)
		if ((k = tree_count(t.root, e))) {
			where |= t.bit;
			n += k;
		}
	for (list_head &q : const_cast<ubi_device *>(ubi)->prot_queue) {
		ubi_wl_entry *p;
		list_for_each_entry(p, &q, u.list)
			if (p == e) {
				where |= IN_PQ;
				n++;
			}
	}
	ubi_work *w;
	list_for_each_entry(w, &const_cast<ubi_device *>(ubi)->work_list, list)
		if (w->entry == e) {
			where |= IN_ERASURE;
			n++;
		}
	if (ubi->move_source == e || ubi->move_target == e) {
		where |= IN_MOVE;
		n++;
	}
	*times = n;
	return where;
}

/* The place of PEB pnum, 0 when wear levelling does not know it. */
inline unsigned place_of(const ubi_device *ubi, int pnum)
{
	int n;
	const ubi_wl_entry *e = ubi->lookup_table[pnum];
	return e ? places(ubi, e, &n) : 0;
}

/*
 * Every PEB wear levelling knows is in exactly one place, every entry of a
 * tree is known, and the free count matches: the PEB breaking it, or -1.
 */
inline int misplaced(const ubi_device *ubi)
{
	int nfree = 0;
	for (int p = 0; p < ubi->peb_count; p++) {
		const ubi_wl_entry *e = ubi->lookup_table[p];
		if (!e)
			continue;
		int n;
		unsigned where = places(ubi, e, &n);
		if (n != 1 || e->pnum != p)
			return p;
		nfree += where == IN_FREE;
	}
	const rb_root *roots[] = { &ubi->free, &ubi->used, &ubi->scrub, &ubi->erroneous };
	for (const rb_root *r : roots) {
		rb_node *rb;
		ubi_wl_entry *e;
		ubi_rb_for_each_entry(rb, e, r, u.rb) {
			if (ubi->lookup_table[e->pnum] != e)
				return e->pnum;
		}
	}
	return nfree == ubi->free_count ? -1 : ubi->peb_count;
}

/* 4096 bytes of a pattern that differs by seed, in a buffer the next call reuses. */
inline const u8 *pattern(int seed)
{
	static u8 buf[4096];
	for (int i = 0; i < int(sizeof(buf)); i++)
		buf[i] = u8(i * 7 + seed);
	return buf;
}

/* The device's background thread, running and enabled. */
inline task_struct *start_thread(ubi_device *ubi)
{
	task_struct *t = kthread_create(ubi_thread, ubi, "%s", ubi->bgt_name);
	if (IS_ERR(t))
		return nullptr;
	ubi->bgt_thread = t;
	ubi->thread_enabled = 1;
	wake_up_process(t);
	return t;
}

inline int stop_thread(ubi_device *ubi)
{
	int ret = kthread_stop(ubi->bgt_thread);
	ubi->bgt_thread = nullptr;
	ubi->thread_enabled = 0;
	return ret;
}

/* Whether the log since mark holds text. */
inline bool logged(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text);
}

/* How many times the log since mark holds text. */
inline int logged_times(u64 mark, const char *text)
{
	size_t len;
	const char *s = ring_text_since(mark, &len);
	int n = 0;
	for (const char *p = strstr(s, text); p; p = strstr(p + 1, text))
		n++;
	return n;
}

} // namespace wlfx

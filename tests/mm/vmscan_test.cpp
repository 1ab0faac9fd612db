/*
 * Page reclaim over page caches the tests fill: direct reclaim frees the
 * oldest clean pages, as many as its priorities reach, with the counts
 * /proc/vmstat shows; a page-out list keeps dirty pages from direct
 * reclaim and writes them for kswapd, unmaps mapped ones and keeps an
 * anonymous page without swap; shrinkers are asked in proportion; kswapd
 * wakes under the low watermark and stops at the high one; a zone with
 * nothing to reclaim lets reclaim give up.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/shrinker.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>
#include "mm/internal.h"
#include "tests/fs/seq_text.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/settle.h"
#include "tests/kernel/sysctl_fixture.h"
#include "address_space_fixture.h"
#include "page_cache_fixture.h"

namespace {

zone *normal() { return &NODE_DATA(0)->node_zones[ZONE_NORMAL]; }
zonelist *zl() { return node_zonelist(0, GFP_KERNEL); }

char vmstat_text[8192];

/* A counter as /proc/vmstat shows it. */
unsigned long vmstat(const char *name)
{
	const char *t = seq_text(vmstat_op, vmstat_text);
	size_t n = strlen(name);
	for (const char *line = t; *line;) {
		if (!strncmp(line, name, n) && line[n] == ' ')
			return simple_strtoul(line + n + 1, nullptr, 10);
		const char *nl = strchr(line, '\n');
		if (!nl)
			break;
		line = nl + 1;
	}
	return ~0ul;
}

/* The zone's LRU pages of the file lists. */
unsigned long file_lru() { return zone_page_state(normal(), NR_INACTIVE_FILE) + zone_page_state(normal(), NR_ACTIVE_FILE); }

bool cached(pct::test_file &f, pgoff_t index)
{
	page *pg = find_get_page(f.mapping(), index);
	if (pg)
		page_cache_release(pg);
	return pg;
}

} // namespace

/*
 * Nothing else is on the file lists: each priority from 12 down looks at
 * size >> priority of the 100 clean pages, oldest first, until 32 are
 * freed: 1 at 6, 3 at 5, 6 at 4, 11 at 3, and 19 at 2 make 40.
 */
KTEST(vmscan, direct_reclaim_frees_the_oldest_clean_pages_as_its_priorities_reach)
{
	lru_add_drain();
	KT_ASSERT_EQ(file_lru(), 0ul);
	pct::test_file f;
	for (pgoff_t i = 0; i < 100; i++)
		KT_ASSERT_NOT_NULL(f.add(i));
	lru_add_drain();
	KT_ASSERT_EQ(zone_page_state(normal(), NR_INACTIVE_FILE), 100ul);
	const char *names[] = { "pgscan_direct_normal", "pgsteal_direct_normal", "allocstall", "pgactivate",
				"pgscan_kswapd_normal", "pgsteal_kswapd_normal" };
	unsigned long before[6];
	for (int i = 0; i < 6; i++)
		before[i] = vmstat(names[i]);
	reclaim_state *rs = get_current()->reclaim_state;
	get_current()->reclaim_state = nullptr;
	unsigned long freed = try_to_free_pages(zl(), 0, GFP_KERNEL, nullptr);
	get_current()->reclaim_state = rs;

	KT_EXPECT_EQ(freed, 40ul);
	KT_EXPECT_EQ(f.mapping()->nrpages, 60ul);
	KT_EXPECT_EQ(zone_page_state(normal(), NR_INACTIVE_FILE), 60ul);
	KT_EXPECT_FALSE(cached(f, 39));
	KT_EXPECT_TRUE(cached(f, 40));
	const unsigned long want[6] = { 40, 40, 1, 0, 0, 0 };
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(vmstat(names[i]) - before[i], want[i]);
	KT_EXPECT_EQ(zone_page_state(normal(), NR_ISOLATED_FILE), 0ul);
}

namespace {

page *isolated(page *pg)
{
	return isolate_lru_page(pg) ? nullptr : pg;
}

} // namespace

/*
 * One list: a clean page, a dirty one, a mapped one whose entry is old,
 * and an anonymous page with no swap to go to. Direct reclaim frees the
 * clean and the mapped page, marks the dirty one for reclaim and keeps it
 * unwritten, and activates the anonymous one; kswapd, short of memory
 * (priority below 10), writes the dirty page and frees it.
 */
KTEST(vmscan, a_page_out_list_frees_unmaps_and_writes_as_the_reclaimer_may)
{
	constexpr unsigned long BASE = 0x00400000;
	pct::open_test_file f(4 * PAGE_SIZE);
	f.filp.f_count = 1;
	page *clean = f.add(0), *dirty = f.add(1), *mapped = f.add(2);
	KT_ASSERT_TRUE(clean && dirty && mapped);
	set_page_dirty(dirty);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *fv = ast::add_vma(mm, BASE, BASE + 4 * PAGE_SIZE, VM_READ | VM_MAYREAD, &f.filp, 0);
	vm_area_struct *av = ast::add_vma(mm, BASE + 0x10000, BASE + 0x11000, VM_READ | VM_WRITE | VM_MAYWRITE);
	KT_ASSERT_TRUE(fv && av);
	KT_ASSERT_TRUE(ast::map_file(mm, fv, BASE + 2 * PAGE_SIZE, mapped));
	page *anon = ast::map_anon(mm, av, BASE + 0x10000, 7);
	KT_ASSERT_NOT_NULL(anon);
	lru_add_drain();
	pgd_t *slot = pgd_offset(mm, BASE);
	pte_t *ptep = pte_offset(slot, BASE + 2 * PAGE_SIZE);
	set_pte(ptep, pte_mkold(*ptep));

	LIST_HEAD(list);
	page *order[] = { anon, mapped, dirty, clean }; /* the tail is taken first */
	for (page *pg : order) {
		KT_ASSERT_NOT_NULL(isolated(pg));
		list_add_tail(&pg->lru, &list);
	}
	pct::counter immediate(NR_VMSCAN_IMMEDIATE), written(NR_VMSCAN_WRITE);
	unsigned long activated = vmstat("pgactivate");
	scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.may_writepage = sc.may_unmap = sc.may_swap = 1;
	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
	sc.priority = DEF_PRIORITY;
	unsigned long nr_dirty = 0, nr_writeback = 0;
	KT_EXPECT_EQ(shrink_page_list(&list, normal(), &sc, TTU_UNMAP, &nr_dirty, &nr_writeback, false), 2ul);
	KT_EXPECT_EQ(sc.nr_scanned, 6ul); /* the mapped ones count twice */
	KT_EXPECT_EQ(nr_dirty, 1ul);
	KT_EXPECT_EQ(f.nr_writes, 0);
	KT_EXPECT_EQ(f.mapping()->nrpages, 1ul);
	KT_EXPECT_EQ(ast::pte_at(mm, BASE + 2 * PAGE_SIZE), 0u);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0ul);
	KT_EXPECT_TRUE(test_page_bit(dirty, PG_reclaim));
	KT_EXPECT_EQ(immediate.delta(), 1);
	KT_EXPECT_TRUE(PageActive(anon));
	KT_EXPECT_EQ(vmstat("pgactivate") - activated, 1ul);
	/* What stays is put back at the head in the order met (so the last met comes first), unlocked. */
	KT_ASSERT_EQ(list.next, &anon->lru);
	KT_ASSERT_EQ(list.prev, &dirty->lru);
	KT_EXPECT_FALSE(PageLocked(dirty) || PageLocked(anon));

	/* kswapd at priority 9: the dirty page is written and goes. */
	list_del(&anon->lru);
	putback_lru_page(anon);
	get_current()->flags |= PF_KSWAPD;
	sc.priority = DEF_PRIORITY - 3;
	sc.nr_scanned = 0;
	unsigned long freed = shrink_page_list(&list, normal(), &sc, TTU_UNMAP, &nr_dirty, &nr_writeback, false);
	get_current()->flags &= ~PF_KSWAPD;
	KT_EXPECT_EQ(freed, 1ul);
	KT_EXPECT_EQ(f.nr_writes, 1);
	KT_EXPECT_EQ(f.writes[0], 1ul);
	KT_EXPECT_EQ(written.delta(), 1);
	KT_EXPECT_EQ(f.mapping()->nrpages, 0ul);
	KT_EXPECT_TRUE(list_empty(&list));
	mmput(mm);
}

namespace {

/* A cache of objects that gives back what it is asked for, and counts the asks. */
struct test_cache {
	shrinker s;
	long objects;
	long asked;    /* objects asked to scan */
	int scans;     /* calls with a count */
	bool busy;     /* answers -1 */
	static int shrink(shrinker *sh, shrink_control *sc)
	{
		test_cache *c = container_of(sh, test_cache, s);
		if (sc->nr_to_scan) {
			if (c->busy)
				return -1;
			c->scans++;
			c->asked += (long)sc->nr_to_scan;
			c->objects -= min(c->objects, (long)sc->nr_to_scan);
		}
		return (int)c->objects;
	}
	explicit test_cache(long n) : s{ shrink, DEFAULT_SEEKS, 0, {}, 0 }, objects(n), asked(0), scans(0), busy(false)
	{
		register_shrinker(&s);
	}
	~test_cache() { unregister_shrinker(&s); }
};

} // namespace

KTEST(vmscan, shrinkers_are_asked_in_proportion_to_the_pages_scanned)
{
	test_cache c(10000), empty(0), busy(500);
	busy.busy = true;
	shrink_control sc = { GFP_KERNEL, 0 };
	/*
	 * (4 * 100 / 2) * 10000 / (1000 + 1) = 1998 objects: 15 batches of
	 * 128, and 78 carried over.
	 */
	shrink_slab(&sc, 100, 1000);
	KT_EXPECT_EQ(c.scans, 15);
	KT_EXPECT_EQ(c.asked, 1920l);
	KT_EXPECT_EQ(c.s.nr_in_batch, 78l);
	/* No pages scanned counts as 32: (4 * 32 / 2) * 8080 / 1001 = 516, plus 78: 4 batches, 82 over. */
	shrink_slab(&sc, 0, 1000);
	KT_EXPECT_EQ(c.asked, 1920l + 512);
	KT_EXPECT_EQ(c.s.nr_in_batch, 82l);
	/* A little scanning of a big backlog is held to half the objects (and at most twice them). */
	c.s.nr_in_batch = 100000;
	c.asked = 0;
	shrink_slab(&sc, 1, 1000000);
	KT_EXPECT_EQ(c.asked, 3712l); /* 7568 / 2 = 3784, in batches of 128 */
	KT_EXPECT_EQ(c.s.nr_in_batch, 72l);
	/* A cache holding nothing is never asked to scan; a busy one stops at its first refusal. */
	KT_EXPECT_EQ(empty.scans, 0);
	KT_EXPECT_EQ(busy.scans, 0);
	KT_EXPECT_EQ(busy.objects, 500l);
}

/* kswapd0 sleeps above the low watermark, wakes under it and frees until the zone is above the high one. */
KTEST(vmscan, kswapd_wakes_under_the_low_watermark_and_stops_at_the_high_one)
{
	lru_add_drain();
	pct::test_file f;
	for (pgoff_t i = 0; i < 400; i++)
		KT_ASSERT_NOT_NULL(f.add(i));
	lru_add_drain();
	pglist_data *pgdat = NODE_DATA(0);
	task_struct *k = pgdat->kswapd;
	KT_ASSERT_NOT_NULL(k);
	sleept::settle();
	KT_ASSERT_EQ(k->state, TASK_INTERRUPTIBLE);
	zone *z = normal();
	unsigned long saved[NR_WMARK];
	memcpy(saved, z->watermark, sizeof(saved));
	unsigned long free = zone_page_state(z, NR_FREE_PAGES);
	unsigned long runs = vmstat("pageoutrun"), stolen = vmstat("pgsteal_kswapd_normal"),
		      scanned = vmstat("pgscan_kswapd_normal"), direct = vmstat("pgsteal_direct_normal");

	/* Just above the low mark: nothing to do. */
	z->watermark[WMARK_LOW] = free - 1;
	z->watermark[WMARK_HIGH] = free + 100;
	wakeup_kswapd(z, 0, ZONE_NORMAL);
	KT_EXPECT_EQ(k->state, TASK_INTERRUPTIBLE);
	/* Under it: woken, and it frees what brings the zone above the high mark. */
	z->watermark[WMARK_LOW] = free + 50;
	wakeup_kswapd(z, 0, ZONE_NORMAL);
	KT_EXPECT_EQ(k->state, TASK_RUNNING);
	sleept::settle();
	KT_EXPECT_EQ(k->state, TASK_INTERRUPTIBLE);
	unsigned long gone = 400 - f.mapping()->nrpages;
	KT_EXPECT_GT(zone_page_state(z, NR_FREE_PAGES), free + 100);
	/* It stopped there: a pass's last chunk at most went beyond. */
	KT_EXPECT_GE(gone, 100ul);
	KT_EXPECT_LT(gone, 100ul + SWAP_CLUSTER_MAX);
	KT_EXPECT_EQ(vmstat("pgsteal_kswapd_normal") - stolen, gone);
	KT_EXPECT_GE(vmstat("pgscan_kswapd_normal") - scanned, gone);
	KT_EXPECT_GE(vmstat("pageoutrun") - runs, 1ul);
	KT_EXPECT_EQ(vmstat("pgsteal_direct_normal"), direct);
	memcpy(z->watermark, saved, sizeof(saved));
}

/*
 * Only kswapd marks a zone unreclaimable, and it may never look: a zone
 * scanned six times over, or with nothing on its lists, must let direct
 * reclaim report no progress and throttled reclaimers go on, or an
 * allocation would retry or wait for ever.
 */
KTEST(vmscan, a_zone_with_nothing_to_reclaim_lets_reclaim_give_up)
{
	lru_add_drain();
	KT_ASSERT_EQ(file_lru(), 0ul);
	zone *z = normal();
	reclaim_state *rs = get_current()->reclaim_state;
	get_current()->reclaim_state = nullptr;
	KT_EXPECT_EQ(try_to_free_pages(zl(), 0, GFP_KERNEL, nullptr), 0ul);
	/* A page that cannot go yet: scanned once, the zone is still worth trying. */
	pct::test_file f;
	page *held = f.add(0);
	KT_ASSERT_NOT_NULL(held);
	get_page(held);
	lru_add_drain();
	z->pages_scanned = 0;
	KT_EXPECT_EQ(try_to_free_pages(zl(), 0, GFP_KERNEL, nullptr), 1ul);
	get_current()->reclaim_state = rs;

	/* The reserve test that throttles direct reclaim, with the reserves short. */
	unsigned long min = z->watermark[WMARK_MIN];
	z->watermark[WMARK_MIN] = zone_page_state(z, NR_FREE_PAGES) * 2 + 2;
	static const struct {
		unsigned long scanned;
		unsigned long unreclaimable;
		bool ok;
	} cases[] = { { 0, 0, false }, { 5, 0, false }, { 6, 0, true }, { 0, 1, true } };
	for (const auto &c : cases) {
		z->pages_scanned = c.scanned;
		z->all_unreclaimable = c.unreclaimable;
		KT_EXPECT_EQ(pfmemalloc_watermark_ok(NODE_DATA(0)), c.ok);
	}
	z->watermark[WMARK_MIN] = min;
	z->pages_scanned = 0;
	z->all_unreclaimable = 0;
	put_page(held);
}


KTEST(vmscan, the_reclaim_sysctls_keep_their_ranges)
{
	sysctlt::sysctl_user u;
	ctl_table *swappiness = sysctlt::entry("vm/swappiness"), *scan = sysctlt::entry("vm/scan_unevictable_pages"),
		  *drop = sysctlt::entry("vm/drop_caches");
	KT_ASSERT_TRUE(swappiness && scan && drop);
	KT_EXPECT_EQ(swappiness->mode, 0644);
	KT_EXPECT_STREQ(sysctlt::read_all(swappiness), "60\n");
	static const struct {
		const char *text;
		int result;
		int value;
	} cases[] = { { "0", 0, 0 }, { "100", 0, 100 }, { "101", -EINVAL, 100 }, { "-1", -EINVAL, 100 }, { "60", 0, 60 } };
	for (const auto &c : cases) {
		KT_EXPECT_EQ(sysctlt::write_at(swappiness, c.text), c.result);
		KT_EXPECT_EQ(vm_swappiness, c.value);
	}

	/* The first access of either kind warns; the value never stays. */
	size_t mark = log_mark();
	KT_EXPECT_STREQ(sysctlt::read_all(scan), "0\n");
	KT_EXPECT_NOT_NULL(strstr(console_since(mark),
				  ": The scan_unevictable_pages sysctl/node-interface has been disabled for lack of a "
				  "legitimate use case."));
	mark = log_mark();
	KT_EXPECT_EQ(sysctlt::write_at(scan, "1"), 0);
	KT_EXPECT_EQ(scan_unevictable_pages, 0ul);
	KT_EXPECT_STREQ(console_since(mark), "");

	/* drop_caches takes 1 to 3 only. */
	KT_EXPECT_EQ(sysctlt::write_at(drop, "4"), -EINVAL);
	KT_EXPECT_EQ(sysctlt::write_at(drop, "0"), -EINVAL);
	KT_EXPECT_EQ(sysctlt::write_at(drop, "3"), 0);
}

/*
 * The split between anonymous and file pages, with swap room: at
 * swappiness 0 the proportional split scans no anonymous page, even at
 * priority 0, where any other swappiness scans both lists whole.
 */
KTEST(vmscan, swappiness_0_scans_no_anonymous_page_even_at_priority_0)
{
	lru_add_drain();
	KT_ASSERT_EQ(file_lru(), 0ul);
	pct::test_file f;
	page *anon[16];
	for (page *&pg : anon) {
		pg = alloc_page(GFP_HIGHUSER_MOVABLE);
		KT_ASSERT_NOT_NULL(pg);
		__set_page_bit(pg, PG_swapbacked);
		lru_cache_add_anon(pg);
	}
	lru_add_drain();
	long saved_free = nr_swap_pages, saved_total = total_swap_pages;
	int saved_swappiness = vm_swappiness;
	nr_swap_pages = total_swap_pages = 1000;
	lruvec *lv = &normal()->lruvec;
	static const struct {
		int swappiness;
		unsigned long anon_scanned;
	} cases[] = { { 0, 0 }, { 60, 16 }, { 1, 16 } };
	pgoff_t next = 0;
	for (const auto &c : cases) {
		/* More file pages active than inactive: the split is proportional unless at priority 0. */
		for (int i = 0; i < 8; i++) {
			page *pg = f.add(next++);
			KT_ASSERT_NOT_NULL(pg);
			lru_add_drain();
			activate_page(pg);
		}
		vm_swappiness = c.swappiness;
		lv->recent_scanned[0] = lv->recent_rotated[0] = 0;
		scan_control sc = {};
		sc.gfp_mask = GFP_KERNEL;
		sc.may_writepage = sc.may_unmap = sc.may_swap = 1;
		sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
		sc.priority = 0;
		shrink_lruvec(lv, &sc);
		KT_EXPECT_EQ(lv->recent_scanned[0], c.anon_scanned);
		KT_EXPECT_EQ(zone_page_state(normal(), NR_INACTIVE_ANON), 16ul);
	}
	vm_swappiness = saved_swappiness;
	nr_swap_pages = saved_free;
	total_swap_pages = saved_total;
	for (page *pg : anon)
		put_page(pg);
}

/*
 * The memory reports: the counter lines of vmstat for a set state (the
 * sector counters halved, a negative sum shown as 0, reads from a later
 * position), and the zone texts of buddyinfo, pagetypeinfo and zoneinfo
 * for free lists the test builds, with an empty zone left out.
 */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <qarno/kernel.h>
#include "tests/fs/seq_text.h"
#include "tests/mm/zone_fixture.h"

namespace {

char text[16384];

/* The global counters set for a test's scope. */
struct counters_set {
	int saved_stat[NR_VM_ZONE_STAT_ITEMS];
	unsigned long saved_events[NR_VM_EVENT_ITEMS];
	counters_set()
	{
		memcpy(saved_stat, vm_stat, sizeof(vm_stat));
		memcpy(saved_events, vm_event_states, sizeof(vm_event_states));
		for (int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			vm_stat[i] = 1000 + i;
		for (int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			vm_event_states[i] = 2000 + i;
	}
	~counters_set()
	{
		memcpy(vm_stat, saved_stat, sizeof(vm_stat));
		memcpy(vm_event_states, saved_events, sizeof(vm_event_states));
	}
};

unsigned count_lines(const char *s)
{
	unsigned n = 0;
	for (; *s; s++)
		n += *s == '\n';
	return n;
}

/* The text one read produces when it starts at record pos. */
const char *seq_text_from(const seq_operations &op, loff_t pos)
{
	seq_file m = {};
	m.buf = text;
	m.size = sizeof(text);
	for (void *v = op.start(&m, &pos); v; v = op.next(&m, v, &pos))
		op.show(&m, v);
	op.stop(&m, nullptr);
	text[m.count] = 0;
	return text;
}

/* The Movable zone reported as empty for a test's scope. */
struct movable_hidden {
	zone *z = &NODE_DATA(0)->node_zones[ZONE_MOVABLE];
	unsigned long present = z->present_pages;
	movable_hidden() { z->present_pages = 0; }
	~movable_hidden() { z->present_pages = present; }
};

/* Dirty limits in bytes for a test's scope, so that the thresholds do not follow the counters: 10 and 5 pages. */
struct fixed_dirty_limits {
	unsigned long bytes = vm_dirty_bytes, background = dirty_background_bytes;
	fixed_dirty_limits() { vm_dirty_bytes = 10 * 4096, dirty_background_bytes = 5 * 4096; }
	~fixed_dirty_limits() { vm_dirty_bytes = bytes, dirty_background_bytes = background; }
};

} // namespace

KTEST(mm_vmstat, vmstat_lists_every_counter_by_name_with_sectors_in_kilobytes)
{
	counters_set set;
	fixed_dirty_limits limits;
	vm_stat[NR_FILE_MAPPED] = -3;
	const char *t = seq_text(vmstat_op, text);
	KT_EXPECT_EQ(count_lines(t), 67u);
	static const char *const lines[] = {
		"nr_free_pages ",                /* the first line; the snapshot's own allocation moves it */
		"\nnr_mapped 0\n",               /* a negative sum */
		"\nnr_free_cma 1027\n",
		"\nnr_dirty_threshold 10\nnr_dirty_background_threshold 5\npgpgin 1000\npgpgout 1000\npswpin 2002\n",
		"\npgalloc_movable 2005\npgfree ",
		"\nunevictable_pgs_cleared 2035\nunevictable_pgs_stranded 2036\n",
	};
	for (const char *l : lines)
		KT_EXPECT_NOT_NULL(strstr(t, l));
	KT_EXPECT_EQ(strncmp(t, lines[0], strlen(lines[0])), 0);
	size_t n = strlen(t), last = strlen(lines[5]);
	KT_EXPECT_STREQ(t + n - last, lines[5]);
}

KTEST(mm_vmstat, a_read_from_a_later_position_takes_the_remaining_lines)
{
	counters_set set;
	fixed_dirty_limits limits;
	KT_EXPECT_STREQ(seq_text_from(vmstat_op, 66), "unevictable_pgs_stranded 2036\n");
	KT_EXPECT_STREQ(seq_text_from(vmstat_op, 67), "");
	const char *t = seq_text_from(vmstat_op, 29);
	const char *head = "nr_dirty_background_threshold 5\npgpgin 1000\n";
	KT_EXPECT_EQ(strncmp(t, head, strlen(head)), 0);
	KT_EXPECT_EQ(count_lines(t), 38u);
}

KTEST(mm_vmstat, buddyinfo_and_pagetypeinfo_show_the_free_blocks_of_populated_zones)
{
	movable_hidden hidden;
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	iz.free(0, 0);
	iz.free(4, 2);
	iz.free(8, 2);
	iz.free(512, 9);
	KT_EXPECT_STREQ(seq_text(fragmentation_op, text),
			"Node 0, zone   Normal      1      0      2      0      0      0      0      0      0      1      0 \n");

	const char *t = seq_text(pagetypeinfo_op, text);
	static const char *const lines[] = {
		"Page block order: 10\nPages per block:  1024\n\n"
		"Free pages count per migrate type at order       0      1      2      3      4      5      6      7      8      9     10 \n"
		"Node    0, zone   Normal, type    Unmovable      1      0      2      0      0      0      0      0      0      1      0 \n"
		"Node    0, zone   Normal, type  Reclaimable      0      0      0      0      0      0      0      0      0      0      0 \n"
		"Node    0, zone   Normal, type      Movable      0      0      0      0      0      0      0      0      0      0      0 \n"
		"Node    0, zone   Normal, type      Reserve      0      0      0      0      0      0      0      0      0      0      0 \n"
		"\nNumber of blocks type     Unmovable  Reclaimable      Movable      Reserve \nNode 0, zone   Normal ",
	};
	KT_EXPECT_EQ(strncmp(t, lines[0], strlen(lines[0])), 0);
	KT_EXPECT_NULL(strstr(t, "Movable, type"));
	/* The block counts: every pageblock of the zone is valid and of one of the four types. */
	zone *z = iz.z;
	unsigned long c[4];
	const char *counts = t + strlen(lines[0]);
	KT_ASSERT_EQ(sscanf(counts, "%lu %lu %lu %lu", &c[0], &c[1], &c[2], &c[3]), 4);
	KT_EXPECT_EQ(c[0] + c[1] + c[2] + c[3], (z->spanned_pages + pageblock_nr_pages - 1) / pageblock_nr_pages);
	KT_EXPECT_GE(c[0], 1ul);
}

KTEST(mm_vmstat, zoneinfo_shows_a_zone_its_counters_protection_and_page_set)
{
	movable_hidden hidden;
	isolated_zone iz(31);
	zone *z = iz.z;
	const char *t = seq_text(zoneinfo_op, text);
	char head[256];
	snprintf(head, sizeof(head),
		 "Node 0, zone   Normal\n  pages free     %lu\n        min      %lu\n        low      %lu\n"
		 "        high     %lu\n        scanned  %lu\n        spanned  %lu\n        present  %lu\n"
		 "        managed  %lu\n    nr_free_pages %lu\n    nr_inactive_anon %lu\n",
		 zone_page_state(z, NR_FREE_PAGES), z->watermark[0], z->watermark[1], z->watermark[2],
		 z->pages_scanned, z->spanned_pages, z->present_pages, z->managed_pages,
		 zone_page_state(z, NR_FREE_PAGES), zone_page_state(z, NR_INACTIVE_ANON));
	KT_EXPECT_EQ(strncmp(t, head, strlen(head)), 0);
	char tail[256];
	snprintf(tail, sizeof(tail),
		 "\n    nr_free_cma  0\n        protection: (%lu, %lu)\n  pagesets\n    cpu: 0\n"
		 "              count: 0\n              high:  %d\n              batch: 31\n"
		 "  all_unreclaimable: 0\n  start_pfn:         %lu\n  inactive_ratio:    %u\n",
		 z->lowmem_reserve[0], z->lowmem_reserve[1], iz.pcp.high, z->zone_start_pfn, z->inactive_ratio);
	size_t n = strlen(t), tl = strlen(tail);
	KT_ASSERT_GE(n, tl);
	KT_EXPECT_STREQ(t + n - tl, tail);
	/* 9 heading lines, 28 counters, protection, 5 page-set lines, 3 closing lines. */
	KT_EXPECT_EQ(count_lines(t), 46u);
}

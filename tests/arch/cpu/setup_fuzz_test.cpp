/*
 * The memory options and the boot memory map with hostile values: "mem",
 * "rd_start", "rd_size" and "bmem" words in any number and order, checked
 * against a model of what start-up promises to hand the boot-time
 * allocator, reserve and drop. The fixed boards are 64 MB: the hosted
 * image with its tests and their data no longer fits in 32.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/root_dev.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/fuzz.h"
#include "boot_memory.h"
#include "sim/sim.h"
#include "tests/arch/brcmstb/bmem_model.h"

using namespace boot_memory;

namespace {

constexpr int BOOTMEM_RECORD_MAX = 16;

} // namespace

KTEST(arch_setup_fuzz, memory_that_does_not_exist_is_never_handed_out)
{
	static const char *const lines[] = {
		"mem=64M mem=0@0xffffffff", /* a zero size at the top of the address space */
		"mem=64M mem=4G@0x1000000", /* a size that does not fit 32 bits */
		"mem=64M mem=0x1000@0xfffff000", /* an entry whose end is 2^32 */
	};
	for (const char *line : lines) {
		rerun_bootmem rerun;
		board(64);
		early(line);
		KT_EXPECT_EQ(boot_mem_map.nr_map, 1);
		KT_ASSERT_TRUE(boot());
		KT_EXPECT_EQ(max_low_pfn, PFN_DOWN(64 * MB));
		KT_EXPECT_EQ(max_pfn, PFN_DOWN(64 * MB));
		KT_EXPECT_TRUE(free_below(64 * MB));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in line \"%s\"\n", line);
			return;
		}
	}

	/* The rounding of an entry's first page does not wrap either. */
	rerun_bootmem rerun;
	board(64);
	add_memory_region(0xfffff001, 0x100, BOOT_MEM_RAM);
	KT_ASSERT_TRUE(boot());
	KT_EXPECT_EQ(max_low_pfn, PFN_DOWN(64 * MB));
	KT_EXPECT_TRUE(free_below(64 * MB));
}
KTEST(arch_setup_fuzz, a_ram_disk_outside_memory_is_dropped)
{
	rerun_bootmem rerun;
	board(64);
	size_t mark = log_mark();
	early("rd_start=0x80000000 rd_size=128M");
	KT_ASSERT_TRUE(boot());
	KT_EXPECT_TRUE(logged_since(mark, "Initrd extends beyond end of memory - disabling initrd\n"));
	KT_EXPECT_EQ(initrd_start, 0ul);
	KT_EXPECT_EQ(initrd_end, 0ul);
	KT_EXPECT_EQ(bitmap_frame(), PFN_DOWN(image_end()));
	/* all after the image free but the allocator's bitmap */
	const bootmem_range freed = { image_end(), 64 * MB - image_end() }, bitmap = { image_end(), PAGE_SIZE };
	KT_EXPECT_TRUE(bitmap_is(&freed, 1, &bitmap, 1));
}

namespace {

using namespace bmem_model;

constexpr unsigned long PAGE = 4096, KSEG0_BASE = 0x80000000ul, DIRECT_FRAMES = 0x20000;

/* The boot machine as the model sees it: the map, the RAM disk and the regions. */
struct model_boot {
	unsigned long dram_mb;
	int nr;
	boot_mem_map_entry map[BOOT_MEM_MAP_MAX];
	bool usermem;
	unsigned long rd_start, rd_end;
	model_regions regions;
};

void model_add(model_boot *m, u32 start, u32 size, u32 type)
{
	if (size == 0 || start + size < start)
		return;
	for (int i = 0; i < m->nr; i++) {
		boot_mem_map_entry *e = &m->map[i];
		if (e->type != type || start + size < e->addr || e->addr + e->size < start)
			continue;
		u32 top = max(e->addr + e->size, start + size);
		e->addr = min(e->addr, start);
		e->size = top - e->addr;
		return;
	}
	if (m->nr < BOOT_MEM_MAP_MAX)
		m->map[m->nr++] = { start, size, type };
}

/* One word of the line: "mem", "rd_start", "rd_size" or "bmem" with its value. */
void model_word(model_boot *m, const char *name, const char *v)
{
	char msg[160];
	if (!strcmp(name, "bmem")) {
		model_bmem(v, m->dram_mb, &m->regions, msg, sizeof(msg));
		return;
	}
	int used, more;
	u64 x = model_memparse(v, &used);
	if (!strcmp(name, "mem")) {
		if (!m->usermem) {
			m->nr = 0;
			m->usermem = true;
		}
		u64 start = v[used] == '@' ? model_memparse(v + used + 1, &more) : 0;
		if (!(x >> 32) && !(start >> 32))
			model_add(m, (u32)start, (u32)x, BOOT_MEM_RAM);
	} else if (!strcmp(name, "rd_start")) {
		m->rd_start = (unsigned long)x;
		m->rd_end += (unsigned long)x;
	} else {
		m->rd_end += (unsigned long)x;
	}
}

/* An entry's whole frames. */
void frames(const boot_mem_map_entry &e, unsigned long *s, unsigned long *t)
{
	*s = e.addr / PAGE + (e.addr % PAGE != 0);
	*t = ((u64)e.addr + e.size) / PAGE;
}

/* What bootmem_init promises for the machine: handed out, reserved, withheld, dropped. */
struct model_result {
	bool stops;
	unsigned long max_low, max, mapstart;
	int nr_freed, nr_reserved;
	bootmem_range freed[BOOTMEM_RECORD_MAX], reserved[2];
	int valid[MAX_BMEM_REGIONS];
	unsigned long rd_start, rd_end;
};

/* The regions once the defaults have had their say. */
void model_settle(model_boot *m)
{
	if (m->regions.disabled) {
		m->regions.n = 0;
		return;
	}
	u64 top = min((u64)m->dram_mb, 256ull) << 20;
	if (m->regions.n == 0 && top > 64 * MB)
		m->regions.r[m->regions.n++] = { (u32)(64 * MB), (u32)(top - 64 * MB), 0 };
}

void model_free(model_result *res, model_boot *m, unsigned long start, unsigned long size)
{
	while (size) {
		int next = -1;
		for (int i = 0; i < m->regions.n; i++) {
			const bmem_region &g = m->regions.r[i];
			if (g.addr >= start && (u64)g.addr + g.size <= (u64)start + size &&
			    (next < 0 || g.addr < m->regions.r[next].addr))
				next = i;
		}
		if (next >= 0 && m->regions.r[next].addr == start) {
			res->valid[next] = 1;
			start += m->regions.r[next].size;
			size -= m->regions.r[next].size;
			continue;
		}
		unsigned long chunk = next >= 0 ? m->regions.r[next].addr - start : size;
		if (res->nr_freed < BOOTMEM_RECORD_MAX)
			res->freed[res->nr_freed] = { start, chunk };
		res->nr_freed++;
		start += chunk;
		size -= chunk;
	}
}

model_result model_bootmem_init(model_boot *m)
{
	model_result res = {};
	/* the RAM disk: present, page aligned and in the direct map, or dropped */
	unsigned long rs = m->rd_start, re = m->rd_end;
	if (!rs || re <= rs || rs % PAGE || rs < KSEG0_BASE)
		rs = re = 0;
	unsigned long image = image_end() / PAGE;

	unsigned long lo = ~0ul, hi = 0;
	for (int i = 0; i < m->nr; i++) {
		unsigned long s, t;
		frames(m->map[i], &s, &t);
		if (m->map[i].type == BOOT_MEM_RAM && s < t) {
			lo = min(lo, s);
			hi = max(hi, t);
		}
	}
	if (lo >= hi) {
		res.stops = true;
		return res;
	}
	res.max = hi;
	res.max_low = min(hi, DIRECT_FRAMES);
	unsigned long map_pages = (bootmem_bootmap_bytes(res.max_low) + PAGE - 1) / PAGE;

	/* a RAM disk RAM below the direct map's end wholly holds is kept, the bitmap clear of it */
	unsigned long rs_pfn = rs ? (rs - KSEG0_BASE) / PAGE : 0, re_pfn = rs ? (re - KSEG0_BASE + PAGE - 1) / PAGE : 0;
	bool keep = false;
	unsigned long text = ((unsigned long)_text - KSEG0_BASE) / PAGE;
	if (rs && re_pfn <= res.max_low)
		for (int i = 0; i < m->nr; i++) {
			unsigned long s, t;
			frames(m->map[i], &s, &t);
			keep |= m->map[i].type == BOOT_MEM_RAM && rs_pfn >= s && re_pfn <= t;
		}
	/* one on the image's pages is refused too */
	keep &= rs_pfn >= image || re_pfn <= text;
	/* the bitmap also stays out of every recorded region */
	model_settle(m);
	for (int pass = keep ? 0 : 1; pass < 2; pass++) {
		res.mapstart = ~0ul;
		for (int i = 0; i < m->nr; i++) {
			unsigned long s, t;
			frames(m->map[i], &s, &t);
			if (m->map[i].type != BOOT_MEM_RAM)
				continue;
			s = max(s, image);
			t = min(t, res.max_low);
			for (bool moved = true; moved;) {
				moved = false;
				if (pass == 0 && s < re_pfn && s + map_pages > rs_pfn) {
					s = re_pfn;
					moved = true;
				}
				for (int k = 0; k < m->regions.n; k++) {
					const bmem_region &g = m->regions.r[k];
					u64 g_end = ((u64)g.addr + g.size + PAGE - 1) / PAGE;
					if (s < g_end && s + map_pages > g.addr / PAGE) {
						s = (unsigned long)g_end;
						moved = true;
					}
				}
			}
			if (s + map_pages <= t)
				res.mapstart = min(res.mapstart, s);
		}
		if (res.mapstart != ~0ul)
			break;
		keep = false;
	}
	if (res.mapstart == ~0ul) {
		res.stops = true;
		return res;
	}

	for (int i = 0; i < m->nr; i++) {
		unsigned long s, t;
		frames(m->map[i], &s, &t);
		if (m->map[i].type != BOOT_MEM_RAM || s >= res.max_low)
			continue;
		s = max(s, image);
		t = min(t, res.max_low);
		if (t > s)
			model_free(&res, m, s * PAGE, (t - s) * PAGE);
	}
	/* RAM entries that overlap free a frame twice: the boot-time allocator stops there */
	for (int i = 0; i < min(res.nr_freed, BOOTMEM_RECORD_MAX); i++)
		for (int j = 0; j < i; j++) {
			const bootmem_range &a = res.freed[i], &b = res.freed[j];
			unsigned long a0 = (a.start + PAGE - 1) / PAGE, a1 = (a.start + a.size) / PAGE;
			unsigned long b0 = (b.start + PAGE - 1) / PAGE, b1 = (b.start + b.size) / PAGE;
			if (max(a0, b0) < min(a1, b1))
				res.stops = true;
		}
	if (res.stops)
		return res;
	res.reserved[res.nr_reserved++] = { res.mapstart * PAGE, bootmem_bootmap_bytes(res.max_low) };
	if (keep) {
		res.reserved[res.nr_reserved++] = { rs - KSEG0_BASE, re - rs };
		res.rd_start = rs;
		res.rd_end = re;
	}
	return res;
}

/* A word for the line, and its name and value apart for the model. */
void memory_word(fuzz_rng &r, char *name, char *value, size_t size)
{
	static const char *const mems[] = { "32M", "64M", "16M@32M", "0@0xffffffff", "4G@16M", "1M", "0x1000@0xfffff000",
					    "8M@0x1000800", "256M", "512M", "1G@0", "16M@0x20000000", "4K@60M", "0",
					    "0x1001@0x2000001" };
	static const char *const rds[] = { "0x80000000", "0x80800000", "0x81000000", "0x80000010", "0x7ffff000",
					   "0x8ff00000", "0x90000000", "0xfffff000", "0x20000", "4M", "64M", "1" };
	switch (r.below(8)) {
	case 0: case 1: case 2:
		strcpy(name, "mem");
		snprintf(value, size, "%s", mems[r.below(ARRAY_SIZE(mems))]);
		break;
	case 3: case 4:
		strcpy(name, r.one_in(2) ? "rd_start" : "rd_size");
		snprintf(value, size, "%s", rds[r.below(ARRAY_SIZE(rds))]);
		break;
	case 5:
		strcpy(name, "bmem");
		bmem_value(r, value, size);
		break;
	default: {
		/* a page-aligned region anywhere in the lower 512 MB */
		static const char *const names[] = { "mem", "rd_start", "rd_size" };
		strcpy(name, names[r.below(3)]);
		u32 a = r.below(0x20000) * PAGE, b = r.below(0x4000) * PAGE;
		if (!strcmp(name, "rd_start"))
			a |= KSEG0_BASE;
		snprintf(value, size, strcmp(name, "mem") || r.one_in(3) ? "0x%x" : "0x%x@0x%x", strcmp(name, "mem") ? a : b, a);
		break;
	}
	}
}

} // namespace

/* Its pages are given back after unpacking: a RAM disk on the image would give the kernel away. */
KTEST(arch_setup_fuzz, a_ram_disk_on_the_image_is_dropped)
{
	rerun_bootmem rerun;
	board(64);
	size_t mark = log_mark();
	char line[80];
	snprintf(line, sizeof(line), "rd_start=0x%lx rd_size=0x2000", (unsigned long)_text & ~(PAGE - 1));
	early(line);
	KT_ASSERT_TRUE(boot());
	KT_EXPECT_TRUE(logged_since(mark, "Initrd overlaps the kernel image - disabling initrd\n"));
	KT_EXPECT_EQ(initrd_start, 0ul);
	const bootmem_range freed = { image_end(), 64 * MB - image_end() }, bitmap = { image_end(), PAGE_SIZE };
	KT_EXPECT_TRUE(bitmap_is(&freed, 1, &bitmap, 1));
}

/* The bitmap goes back to the page allocator later: in a reserved region its pages would serve two owners. */
KTEST(arch_setup_fuzz, the_bitmap_stays_out_of_reserved_regions)
{
	static const unsigned long ends_mb[] = { 112, 100 };
	for (unsigned long end_mb : ends_mb) {
		/* the bitmap goes after the RAM disk when it fits before the region */
		rerun_bootmem rerun(end_mb < 112 ? end_mb * MB : image_end());
		board(256);
		char line[96];
		snprintf(line, sizeof(line), "bmem=144M rd_start=0x%lx rd_size=0x%lx", image_end() + KSEG0_BASE,
			 end_mb * MB - image_end());
		early(line);
		KT_ASSERT_TRUE(boot());
		KT_ASSERT_EQ(n_bmem_regions, 1);
		KT_EXPECT_EQ(bmem_regions[0].valid, 1);
		unsigned long map = PFN_PHYS(bitmap_frame());
		KT_EXPECT_TRUE(map + PAGE <= 112 * MB);
		/* kept where the bitmap still fits before the region, else dropped */
		KT_EXPECT_EQ(initrd_start, end_mb < 112 ? image_end() + KSEG0_BASE : 0ul);
		if (ktest_current.failed) {
			printk(KERN_ERR "  with a RAM disk up to %lu MB\n", end_mb);
			return;
		}
	}
}

KTEST(arch_setup_fuzz, memory_options_match_the_model)
{
	kt_expect_taint(TAINT_DIE);
	fuzz_quiet quiet;
	fuzz_rng r(0x6d656d73);
	static const unsigned long boards[] = { 32, 64, 128, 256, 512, 4096 };
	char line[400];
	for (int iter = 0; iter < 3000; iter++) {
		model_boot m = {};
		m.dram_mb = boards[r.below(ARRAY_SIZE(boards))];
		board(m.dram_mb);
		model_add(&m, 0, (u32)(min(m.dram_mb, 256ul) * MB), BOOT_MEM_RAM);
		size_t len = 0;
		int words = r.below(6), mems = 0, bmems = 0;
		for (int k = 0; k < words; k++) {
			char name[16], value[64];
			memory_word(r, name, value, sizeof(value));
			/* few enough ranges for the allocator's records */
			if ((!strcmp(name, "mem") && ++mems > 3) || (!strcmp(name, "bmem") && ++bmems > 2))
				continue;
			len += snprintf(line + len, sizeof(line) - len, "%s=%s ", name, value);
			model_word(&m, name, value);
		}
		if (r.one_in(3)) {
			/* a RAM disk somewhere in the board's memory, in either order of the words */
			char start[24], size[24];
			u32 mem = (u32)(min(m.dram_mb, 512ul) * MB);
			u32 a = (u32)(r.below(mem / PAGE) * PAGE), b = (u32)(r.below((mem - a) / PAGE / (1 + r.below(8)) + 1) * PAGE);
			snprintf(start, sizeof(start), "0x%x", a | (u32)KSEG0_BASE);
			snprintf(size, sizeof(size), "0x%x", b);
			bool size_first = r.one_in(2);
			len += snprintf(line + len, sizeof(line) - len, size_first ? "rd_size=%s rd_start=%s " : "rd_start=%s rd_size=%s ",
					size_first ? size : start, size_first ? start : size);
			model_word(&m, size_first ? "rd_size" : "rd_start", size_first ? size : start);
			model_word(&m, size_first ? "rd_start" : "rd_size", size_first ? start : size);
		}
		line[len] = '\0';
		early(line);
		model_result want = model_bootmem_init(&m);
		/* the bitmap is written where it goes: only where the simulated board has memory */
		if (!want.stops && want.mapstart * PAGE + rerun_bootmem::WINDOW > sim::RAM_SIZE)
			continue;
		rerun_bootmem rerun(want.stops ? image_end() : want.mapstart * PAGE);
		bool ran = boot();

		FUZZ_EXPECT_EQ(!ran, want.stops, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		if (want.stops)
			continue;
		FUZZ_EXPECT_EQ(max_low_pfn, want.max_low, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_EQ(max_pfn, want.max, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_EQ(bitmap_frame(), want.mapstart, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_TRUE(want.nr_freed <= BOOTMEM_RECORD_MAX, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_TRUE(bitmap_is(want.freed, min(want.nr_freed, BOOTMEM_RECORD_MAX), want.reserved, want.nr_reserved),
				 "free and reserved frames on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_EQ(initrd_start, want.rd_start, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_EQ(initrd_end, want.rd_end, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		FUZZ_EXPECT_EQ(n_bmem_regions, m.regions.n, "on %lu MB: \"%s\"\n", m.dram_mb, fuzz_show(line));
		for (int i = 0; i < m.regions.n; i++)
			FUZZ_EXPECT_EQ(bmem_regions[i].valid, want.valid[i], "region %d on %lu MB: \"%s\"\n", i, m.dram_mb,
				       fuzz_show(line));
	}
}

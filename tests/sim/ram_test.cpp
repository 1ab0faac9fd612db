/* The simulated RAM object: clearing without making pages resident; a suite's own RAM. */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/page.h>
#include "sim/host.h"
#include "sim/mmu.h"
#include "sim/sim.h"

namespace {
alignas(4096) u8 pages[4 * 4096];

u8 *uncached(const u8 *p) { return (u8 *)((unsigned long)p - sim::RAM_CACHED + sim::RAM_UNCACHED); }

/* Clears 2 pages and 50 bytes from p + 100: only the page wholly inside becomes a hole. */
void expect_cleared_across_three_pages(u8 *p, u8 was)
{
	sim::ram_clear(p + 100, 2 * 4096 + 50);
	/* Asked first, as reading the hole faults it back in. */
	KT_EXPECT_TRUE(sim::ram_page_written((unsigned long)p));
	KT_EXPECT_FALSE(sim::ram_page_written((unsigned long)p + 4096));
	KT_EXPECT_TRUE(sim::ram_page_written((unsigned long)p + 2 * 4096));
	KT_EXPECT_EQ(p[99], was);
	KT_EXPECT_EQ(p[2 * 4096 + 150], was);
	size_t nonzero = 0;
	for (size_t i = 100; i < 2 * 4096 + 150; i++)
		nonzero += p[i] != 0 || uncached(p)[i] != 0;
	KT_EXPECT_EQ(nonzero, 0u);
}
} // namespace

KTEST(sim_ram, clear_zeroes_exactly_the_range_in_both_aliases)
{
	memset(pages, 0xa5, sizeof(pages));
	expect_cleared_across_three_pages(pages, 0xa5);
}

KTEST(sim_ram, short_clear_inside_one_page)
{
	memset(pages, 0xa5, sizeof(pages));
	sim::ram_clear(pages + 4096 + 10, 20);
	KT_EXPECT_EQ(pages[4096 + 9], 0xa5);
	KT_EXPECT_EQ(pages[4096 + 10], 0);
	KT_EXPECT_EQ(uncached(pages)[4096 + 29], 0);
	KT_EXPECT_EQ(pages[4096 + 30], 0xa5);
}

/*
 * A suite's RAM starts as the booted RAM: pages the boot wrote (the image's
 * data) are read from it until the suite writes them, at any alias.
 */
namespace {

struct chunk {
	alignas(65536) u8 b[65536];
};

constexpr chunk filled(u8 v)
{
	chunk c{};
	for (u8 &x : c.b)
		x = v;
	return c;
}

/* One per case: the first write makes a whole chunk the suite's own. */
constinit chunk booted[5] = { filled(0x11), filled(0x22), filled(0x33), filled(0x44), filled(0x55) };

} // namespace

KTEST(sim_ram, a_booted_page_written_at_either_alias_shows_at_the_other_and_not_in_the_booted_ram)
{
	struct {
		chunk &c;
		u8 was;
		bool first_uncached;
	} cases[] = { { booted[0], 0x11, false }, { booted[1], 0x22, true } };
	for (auto &k : cases) {
		u8 *p = k.c.b + 5000;
		KT_EXPECT_TRUE(sim::ram_page_written((unsigned long)p));
		*(k.first_uncached ? uncached(p) : p) = 0xe1;
		KT_EXPECT_EQ(*p, 0xe1);
		KT_EXPECT_EQ(*uncached(p), 0xe1);
		*(k.first_uncached ? p : uncached(p)) = 0xe2;
		KT_EXPECT_EQ(*p, 0xe2);
		KT_EXPECT_EQ(*uncached(p), 0xe2);
		KT_EXPECT_EQ(p[1], k.was);
		KT_EXPECT_EQ(uncached(p)[60000], k.was);
		KT_EXPECT_TRUE(sim::ram_page_written((unsigned long)p));
		KT_EXPECT_EQ(sim::ram_booted_byte((unsigned long)p), k.was);
	}
}

KTEST(sim_ram, a_kernel_mapping_of_a_booted_page_agrees_with_the_direct_map_whichever_is_written_first)
{
	struct {
		chunk &c;
		u8 was;
		bool through_mapping;
	} cases[] = { { booted[2], 0x33, true }, { booted[3], 0x44, false } };
	for (auto &k : cases) {
		u8 *p = k.c.b + 3 * 4096;
		page *pg = virt_to_page(p);
		u8 *m = static_cast<u8 *>(vmap(&pg, 1, VM_MAP, vmalloc_prot()));
		KT_ASSERT_NOT_NULL(m);
		KT_EXPECT_EQ(m[7], k.was);
		if (k.through_mapping)
			m[7] = 0xe3;
		else
			p[7] = 0xe3;
		KT_EXPECT_EQ(m[7], 0xe3);
		KT_EXPECT_EQ(p[7], 0xe3);
		KT_EXPECT_EQ(*uncached(p + 7), 0xe3);
		m[8] = 0xe4;
		KT_EXPECT_EQ(p[8], 0xe4);
		KT_EXPECT_EQ(sim::ram_booted_byte((unsigned long)p + 7), k.was);
		vunmap(m);
	}
}

KTEST(sim_ram, clearing_booted_pages_zeroes_them_in_the_suite_only)
{
	u8 *p = booted[4].b + 4096;
	expect_cleared_across_three_pages(p, 0x55);
	KT_EXPECT_EQ(sim::ram_booted_byte((unsigned long)p + 4096 + 10), 0x55);
}

/*
 * The kernel's mapped area also holds host memory the kernel does not know
 * of (the tasks' host stacks): a kernel mapping that lands on it stops the
 * machine rather than replace it. Tried in a host child with its output
 * silenced, so that the stop ends only the child.
 */
namespace {

/* Every descriptor but the RAM objects onto /dev/null: the runner's report files among them, hundreds of them in a full run. */
void silence_all_but_ram()
{
	long null = host::open("/dev/null", 1);
	for (long fd = 0; fd < 65536; fd++) {
		char num[12], path[32] = "/proc/self/fd/", link[32] = {};
		strcpy(path + 14, host::utoa(num + sizeof(num), (unsigned long)fd, 10));
		if (fd == null || host::sys(host::NR_readlink, (long)path, (long)link, sizeof(link) - 1) < 0 ||
		    strncmp(link, "/memfd:qarno-ram", 16) == 0)
			continue;
		host::sys(host::NR_dup2, null, fd);
	}
}

} // namespace

KTEST(sim_ram, a_kernel_mapping_over_host_memory_stops_the_machine)
{
	void *p = host::mmap(0, 4096, host::PROT_READ | host::PROT_WRITE, host::MAP_PRIVATE | host::MAP_ANONYMOUS, -1, 0);
	unsigned long at = (unsigned long)p;
	KT_ASSERT_TRUE(at >= 0xc0000000ul && at < 0xff200000ul);
	*(volatile u32 *)p = 0x600df00d;
	long pid = host::fork();
	if (pid == 0) {
		silence_all_but_ram();
		sim::ram_mirror(at, __pa(pages) >> 12);
		host::exit(0);
	}
	int status = -1;
	KT_ASSERT_EQ(host::wait4(pid, &status, 0), pid);
	KT_EXPECT_EQ(status, 3 << 8);
	KT_EXPECT_EQ(*(volatile u32 *)p, 0x600df00du);
	host::munmap(at, 4096);
}

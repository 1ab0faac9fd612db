/*
 * Physical RAM is a host shared-memory object mapped at the cached and the
 * uncached direct map, so both aliases see the same bytes. The kernel image
 * was loaded by the host at its link address; it is copied into the object,
 * which then replaces the host's mapping.
 *
 * A suite's process gets RAM of its own without copying the booted image:
 * its own object, empty, is mapped everywhere, and over it the booted
 * object's written pages read-only. The first write to one of those (at
 * either alias or a mirror) faults; the 64 KB around it are then copied
 * into the suite's object and mapped from there at every alias, so the
 * aliases never disagree and the booted object is never written.
 */
#include "host.h"
#include "mmu.h"
#include "sim.h"
#include <qarno/errno.h>
#include <qarno/string.h>

extern "C" char _text[], __bss_start[];

namespace sim {

static int ram_fd = -1;
static int booted_fd = -1; /* in a suite's process: the booted RAM, read-only */

namespace {

constexpr unsigned long PAGES = RAM_SIZE >> 12;
constexpr unsigned long CHUNK_PAGES = 16;
/* Pages still read from the booted object, in a suite's process. */
constinit u32 booted_pages[PAGES / 32];

bool page_booted(unsigned long pfn) { return booted_fd >= 0 && (booted_pages[pfn / 32] >> (pfn % 32) & 1); }

void map_pages(unsigned long base, unsigned long pfn, unsigned long n, bool booted)
{
	const int prot = host::PROT_READ | host::PROT_EXEC | (booted ? 0 : host::PROT_WRITE);
	unsigned long at = base + (pfn << 12);
	void *p = host::mmap(at, n << 12, prot, host::MAP_SHARED | host::MAP_FIXED, booted ? booted_fd : ram_fd,
			     (u64)pfn << 12);
	if ((unsigned long)p != at)
		fatal("cannot map the RAM object at", at);
}

void map_both(unsigned long pfn, unsigned long n, bool booted)
{
	map_pages(RAM_CACHED, pfn, n, booted);
	map_pages(RAM_UNCACHED, pfn, n, booted);
}

void remap_mirrors(unsigned long first, unsigned long last);

/* Pages [first, last) that were still booted become the suite's own. */
void own_pages(unsigned long first, unsigned long last)
{
	for (unsigned long pfn = first; pfn < last;) {
		if (!page_booted(pfn)) {
			pfn++;
			continue;
		}
		unsigned long end = pfn;
		while (end < last && page_booted(end))
			booted_pages[end / 32] &= ~(1u << (end % 32)), end++;
		u64 off = (u64)pfn << 12;
		size_t len = (end - pfn) << 12;
		if (host::pwrite(ram_fd, (const void *)(RAM_CACHED + (unsigned long)off), len, off) != (long)len)
			fatal("cannot copy RAM", (unsigned long)off);
		map_both(pfn, end - pfn, false);
		pfn = end;
	}
	remap_mirrors(first, last);
}

/* The chunks holding [first, last) hold no booted page any more. */
void own_range(unsigned long first, unsigned long last)
{
	if (booted_fd < 0)
		return;
	first &= ~(CHUNK_PAGES - 1);
	last = (last + CHUNK_PAGES - 1) & ~(CHUNK_PAGES - 1);
	if (last > PAGES)
		last = PAGES;
	own_pages(first, last);
}

} // namespace

static int ram_object()
{
	long fd = host::memfd_create("qarno-ram");
	if (fd < 0 || host::ftruncate(fd, RAM_SIZE) < 0)
		fatal("cannot create the RAM object", -fd);
	return (int)fd;
}

static void ram_map(int fd)
{
	const int prot = host::PROT_READ | host::PROT_WRITE | host::PROT_EXEC;
	static constexpr unsigned long aliases[] = { RAM_CACHED, RAM_UNCACHED };
	for (unsigned long base : aliases) {
		void *p = host::mmap(base, RAM_SIZE, prot, host::MAP_SHARED | host::MAP_FIXED, fd, 0);
		if ((unsigned long)p != base)
			fatal("cannot map the RAM object", (unsigned long)p);
	}
}

/*
 * A page written with zeros would be copied into every suite's RAM; a
 * punched hole reads as zeros in every alias and costs nothing to copy.
 */
void ram_clear(void *start, size_t len)
{
	unsigned long s = (unsigned long)start, e = s + len;
	unsigned long first = (s + 4095) & ~4095ul, last = e & ~4095ul;
	if (s < RAM_CACHED || e > RAM_CACHED + RAM_SIZE)
		fatal("clearing outside the cached direct map at", s);
	own_range((s - RAM_CACHED) >> 12, (e - RAM_CACHED + 4095) >> 12);
	if (first >= last) {
		memset(start, 0, len);
		return;
	}
	memset(start, 0, first - s);
	memset((void *)last, 0, e - last);
	if (host::punch_hole(ram_fd, first - RAM_CACHED, last - first) < 0)
		fatal("cannot clear RAM at", first);
}

bool ram_page_written(unsigned long vaddr)
{
	u64 off = (vaddr & ~4095ul) - RAM_CACHED;
	return page_booted((unsigned long)(off >> 12)) || host::lseek(ram_fd, (s64)off, host::SEEK_DATA) == (s64)off;
}

void ram_init()
{
	int fd = ram_object();
	unsigned long start = (unsigned long)_text, end = (unsigned long)__bss_start;
	if (host::pwrite(fd, _text, end - start, start - RAM_CACHED) != (long)(end - start))
		fatal("cannot copy the kernel image into RAM", start);
	ram_map(fd);
	ram_fd = fd;
}

/*
 * Mirrors: RAM frames the kernel maps at its own mapped addresses (vmalloc,
 * I/O mappings, coherent mappings). Kept in a table so that a suite's
 * private copy of RAM can take them over.
 */
namespace {

struct mirror {
	unsigned long vaddr;
	unsigned long pfn;
};
constexpr unsigned MAX_MIRRORS = 4096;
constinit mirror mirrors[MAX_MIRRORS];
constinit unsigned nr_mirrors;

/* fixed: MAP_FIXED over the mirror's own mapping, MAP_FIXED_NOREPLACE for a new one. */
void map_mirror(const mirror &m, int fixed = host::MAP_FIXED)
{
	bool booted = page_booted(m.pfn);
	const int prot = host::PROT_READ | host::PROT_EXEC | (booted ? 0 : host::PROT_WRITE);
	void *p = host::mmap(m.vaddr, 4096, prot, host::MAP_SHARED | fixed, booted ? booted_fd : ram_fd,
			     (u64)m.pfn << 12);
	if ((long)p == -EEXIST)
		fatal("a kernel mapping lands on the host's own memory (a task's host stack) at", m.vaddr);
	if ((unsigned long)p != m.vaddr)
		fatal("cannot mirror a kernel mapping at", m.vaddr);
}

void remap_mirrors(unsigned long first, unsigned long last)
{
	for (unsigned i = 0; i < nr_mirrors; i++)
		if (mirrors[i].pfn >= first && mirrors[i].pfn < last)
			map_mirror(mirrors[i]);
}

mirror *find_mirror(unsigned long vaddr)
{
	for (unsigned i = 0; i < nr_mirrors; i++)
		if (mirrors[i].vaddr == vaddr)
			return &mirrors[i];
	return nullptr;
}

} // namespace

void ram_mirror(unsigned long vaddr, unsigned long pfn)
{
	mirror *m = find_mirror(vaddr);
	int fixed = host::MAP_FIXED;
	if (!m) {
		if (nr_mirrors == MAX_MIRRORS)
			fatal("too many mirrored kernel mappings at", vaddr);
		m = &mirrors[nr_mirrors++];
		/* The kernel's mapped area also holds the tasks' host stacks: never map over one. */
		fixed = host::MAP_FIXED_NOREPLACE;
	}
	*m = { vaddr, pfn };
	map_mirror(*m, fixed);
}

void ram_unmirror(unsigned long vaddr)
{
	mirror *m = find_mirror(vaddr);
	if (!m)
		return;
	host::munmap(vaddr, 4096);
	*m = mirrors[--nr_mirrors];
}

unsigned long ram_mirrored_pfn(unsigned long vaddr)
{
	const mirror *m = find_mirror(vaddr & ~0xffful);
	return m ? m->pfn : ~0ul;
}

bool host_page_mapped(unsigned long vaddr) { return host::page_mapped(vaddr); }

/* Once booted, before the suites: which pages hold data. */
void ram_mark_booted()
{
	s64 pos = 0;
	for (;;) {
		s64 data = host::lseek(ram_fd, pos, host::SEEK_DATA);
		if (data < 0)
			break;
		s64 hole = host::lseek(ram_fd, data, host::SEEK_HOLE);
		if (hole < 0)
			hole = RAM_SIZE;
		for (unsigned long pfn = (unsigned long)(data >> 12); pfn < (unsigned long)((hole + 4095) >> 12); pfn++)
			booted_pages[pfn / 32] |= 1u << (pfn % 32);
		pos = hole;
	}
}

/* A suite's process: its own empty object, the booted pages mapped read-only over it. */
void ram_unshare()
{
	booted_fd = ram_fd;
	ram_fd = ram_object();
	map_both(0, PAGES, false);
	for (unsigned long pfn = 0; pfn < PAGES;) {
		if (!page_booted(pfn)) {
			pfn = booted_pages[pfn / 32] ? pfn + 1 : (pfn | 31) + 1;
			continue;
		}
		unsigned long end = pfn;
		while (end < PAGES && page_booted(end))
			end++;
		map_both(pfn, end - pfn, true);
		pfn = end;
	}
	for (unsigned i = 0; i < nr_mirrors; i++)
		map_mirror(mirrors[i]);
}

int ram_booted_byte(unsigned long vaddr)
{
	u8 b = 0; /* stored first, like every buffer a host call fills */
	if (booted_fd < 0 || host::pread(booted_fd, &b, 1, vaddr - RAM_CACHED) != 1)
		return -1;
	return b;
}

bool ram_write_fault(unsigned long addr)
{
	unsigned long pfn;
	if (addr - RAM_CACHED < RAM_SIZE)
		pfn = (addr - RAM_CACHED) >> 12;
	else if (addr - RAM_UNCACHED < RAM_SIZE)
		pfn = (addr - RAM_UNCACHED) >> 12;
	else
		pfn = ram_mirrored_pfn(addr);
	if (pfn >= PAGES || !page_booted(pfn))
		return false;
	own_range(pfn, pfn + 1);
	return true;
}

} // namespace sim

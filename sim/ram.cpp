/*
 * Physical RAM is a host shared-memory object mapped at the cached and the
 * uncached direct map, so both aliases see the same bytes. The kernel image
 * was loaded by the host at its link address; it is copied into the object,
 * which then replaces the host's mapping.
 */
#include "host.h"
#include "mmu.h"
#include "sim.h"
#include <qarno/string.h>

extern "C" char _text[], __bss_start[];

namespace sim {

static int ram_fd = -1;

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
	return host::lseek(ram_fd, (s64)off, host::SEEK_DATA) == (s64)off;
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

void map_mirror(const mirror &m)
{
	const int prot = host::PROT_READ | host::PROT_WRITE | host::PROT_EXEC;
	void *p = host::mmap(m.vaddr, 4096, prot, host::MAP_SHARED | host::MAP_FIXED, ram_fd, (u64)m.pfn << 12);
	if ((unsigned long)p != m.vaddr)
		fatal("cannot mirror a kernel mapping at", m.vaddr);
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
	if (!m) {
		if (nr_mirrors == MAX_MIRRORS)
			fatal("too many mirrored kernel mappings at", vaddr);
		m = &mirrors[nr_mirrors++];
	}
	*m = { vaddr, pfn };
	map_mirror(*m);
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

/* A suite's process gets a private copy: only the written extents are copied. */
void ram_unshare()
{
	int fd = ram_object();
	s64 pos = 0;
	for (;;) {
		s64 data = host::lseek(ram_fd, pos, host::SEEK_DATA);
		if (data < 0)
			break;
		s64 hole = host::lseek(ram_fd, data, host::SEEK_HOLE);
		if (hole < 0)
			hole = RAM_SIZE;
		const char *src = (const char *)(RAM_CACHED + (unsigned long)data);
		if (host::pwrite(fd, src, (size_t)(hole - data), (u64)data) != (long)(hole - data))
			fatal("cannot copy RAM", (unsigned long)data);
		pos = hole;
	}
	ram_map(fd);
	host::close(ram_fd);
	ram_fd = fd;
	for (unsigned i = 0; i < nr_mirrors; i++)
		map_mirror(mirrors[i]);
}

} // namespace sim

/*
 * Physical RAM is a host shared-memory object mapped at the cached and the
 * uncached direct map, so both aliases see the same bytes. The kernel image
 * was loaded by the host at its link address; it is copied into the object,
 * which then replaces the host's mapping.
 */
#include "host.h"
#include "sim.h"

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

void ram_init()
{
	int fd = ram_object();
	unsigned long start = (unsigned long)_text, end = (unsigned long)__bss_start;
	if (host::pwrite(fd, _text, end - start, start - RAM_CACHED) != (long)(end - start))
		fatal("cannot copy the kernel image into RAM", start);
	ram_map(fd);
	ram_fd = fd;
}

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
}

} // namespace sim

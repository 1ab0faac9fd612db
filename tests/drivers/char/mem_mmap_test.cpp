/*
 * Mappings of /dev/mem, /dev/kmem and /dev/zero made by a running
 * program: physical pages shared with the kernel, cached unless the file
 * was opened for synchronous I/O or the page lies above the RAM, kmem offsets outside the page frames
 * refused, and zero mappings readable and writable zeroes.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>
#include <asm/page.h>
#include <asm/pgtable-bits.h>
#include <asm/pgtable.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/mm/program_calls.h"

using namespace execctx;
using namespace progcalls;

namespace {

alignas(4096) u32 shared_page[1024];

struct mmap_seen {
	u32 word0, word1_after;
	unsigned long mem_flags;
	u32 cached_cca, sync_cca, sync_word, registers_cca;
	long registers;
	long kmem_bad;
	u32 kmem_word;
	u32 priv_word, priv_stored;
	u32 shared_word;
	u32 shared_stored;
	long mem_msync, zero_msync;
};

constexpr u32 NR_MSYNC = 4144, MS_SYNC = 4;
constinit mmap_seen ms;

u32 put_string(u32 at, const char *s)
{
	user_write_block(reinterpret_cast<void *>(at), s, strlen(s) + 1);
	return at;
}

u32 cca_of(u32 addr) { return (find_vma(get_current()->mm, addr)->vm_page_prot >> pte_bits().cache_shift) & 7; }

void mmap_program(program &p)
{
	mmap_seen &s = ms;
	u32 scratch = (u32)sys(p, NR_MMAP, 0, PG, RW, ANON, NOFD, 0);
	u32 phys = (u32)__pa(shared_page);

	u32 fd = (u32)sys(p, NR_OPEN, put_string(scratch, "/e/cmem"), O_RDWR, 0);
	u32 m = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, phys);
	s.word0 = load(m);
	store(m + 4, 0x600dcafe);
	s.word1_after = shared_page[1];
	s.mem_flags = find_vma(get_current()->mm, m)->vm_flags;
	/* The memory device has no flush of its own to run. */
	s.mem_msync = sys(p, NR_MSYNC, m, PG, MS_SYNC);
	s.cached_cca = cca_of(m);
	/* The UARTs' registers, above the RAM on both boards: mapped, never touched. */
	s.registers = sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, 0x10400000);
	if (s.registers > 0)
		s.registers_cca = cca_of((u32)s.registers);
	sys(p, NR_CLOSE, fd);

	fd = (u32)sys(p, NR_OPEN, scratch, O_RDWR | O_SYNC, 0);
	m = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, phys);
	s.sync_cca = cca_of(m);
	s.sync_word = load(m);
	sys(p, NR_CLOSE, fd);

	fd = (u32)sys(p, NR_OPEN, put_string(scratch, "/e/ckmem"), O_RDWR, 0);
	s.kmem_bad = sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, PG);
	m = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, (u32)(unsigned long)shared_page);
	s.kmem_word = load(m);
	sys(p, NR_CLOSE, fd);

	fd = (u32)sys(p, NR_OPEN, put_string(scratch, "/e/czero"), O_RDWR, 0);
	m = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_PRIVATE, fd, 0);
	s.priv_word = load(m);
	store(m, 0x1234);
	s.priv_stored = load(m);
	m = (u32)sys(p, NR_MMAP, 0, PG, RW, MAP_SHARED, fd, 0);
	s.shared_word = load(m);
	store(m, 0x4321);
	s.shared_stored = load(m);
	s.zero_msync = sys(p, NR_MSYNC, m, PG, MS_SYNC);
	sys(p, NR_CLOSE, fd);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem_mmap, mappings_of_memory_and_zero_as_their_files_promise)
{
	ms = {};
	shared_page[0] = 0x5eed1e55;
	{
		unsigned long old = get_addr_limit();
		set_addr_limit(KERNEL_ADDR_LIMIT);
		execfx::mkdir("/e");
		sys_mknod("/e/cmem", S_IFCHR | 0600, chardevt::user_dev(1, 1));
		sys_mknod("/e/ckmem", S_IFCHR | 0600, chardevt::user_dev(1, 2));
		sys_mknod("/e/czero", S_IFCHR | 0666, chardevt::user_dev(1, 5));
		set_addr_limit(old);
	}
	/* The simulated processor's default attribute is uncached: make mappings cached for the run. */
	pgprot_t saved[16];
	memcpy(saved, protection_map, sizeof(saved));
	u32 shift = pte_bits().cache_shift;
	for (pgprot_t &prot : protection_map)
		prot = (prot & ~(7u << shift)) | (_CACHE_CACHABLE_NONCOHERENT << shift);
	int run = run_as_program("/e/cmmap", mmap_program);
	memcpy(protection_map, saved, sizeof(saved));
	KT_ASSERT_GT(run, 0);
	const mmap_seen &s = ms;

	KT_EXPECT_EQ(s.word0, 0x5eed1e55u);
	KT_EXPECT_EQ(s.word1_after, 0x600dcafeu);
	KT_EXPECT_TRUE(s.mem_flags & VM_PFNMAP);
	KT_EXPECT_EQ(s.cached_cca, _CACHE_CACHABLE_NONCOHERENT);
	KT_EXPECT_EQ(s.sync_cca, _CACHE_UNCACHED);
	KT_EXPECT_GT(s.registers, 0L);
	KT_EXPECT_EQ(s.registers_cca, _CACHE_UNCACHED);
	KT_EXPECT_EQ(s.sync_word, 0x5eed1e55u);

	KT_EXPECT_EQ(s.kmem_bad, (long)-EIO);
	KT_EXPECT_EQ(s.kmem_word, 0x5eed1e55u);

	KT_EXPECT_EQ(s.priv_word, 0u);
	KT_EXPECT_EQ(s.priv_stored, 0x1234u);
	KT_EXPECT_EQ(s.shared_word, 0u);
	KT_EXPECT_EQ(s.shared_stored, 0x4321u);

	/* A synchronous msync is the file's fsync: refused by /dev/mem, done by the memory behind /dev/zero. */
	KT_EXPECT_EQ(s.mem_msync, (long)-EINVAL);
	KT_EXPECT_EQ(s.zero_msync, 0l);
}

/*
 * Transfers of /dev/kmem and /dev/port that stop partway, on a failed
 * bounce page or a user buffer that faults: the bytes moved are the
 * result and the position moves past them. Hosted only.
 */
#include <qarno/mm.h>
#include <asm/io.h>
#include <asm/page.h>
#include "sim/usermem.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/kernel/alloc_fault.h"

using namespace chardevt;

namespace {

constexpr unsigned MEM = 1;

/* The next page allocation fails. */
struct next_page_fails {
	next_page_fails()
	{
		allocfault::allocations = 0;
		allocfault::fail_at = 1;
	}
	~next_page_fails() { allocfault::fail_at = 0; }
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem_fault, kmem_keeps_the_direct_part_when_the_bounce_page_cannot_be_had)
{
	nodes t;
	file *kmem = t.open(MEM, 2);
	KT_ASSERT_FALSE(IS_ERR(kmem));
	unsigned long end = (unsigned long)high_memory;
	u8 got[8] = {}, last[4];
	memcpy(last, (void *)(end - 4), 4);

	loff_t pos = end - 4;
	{
		next_page_fails f;
		KT_EXPECT_EQ(vfs_read(kmem, (char *)got, 8, &pos), 4);
	}
	KT_EXPECT_MEMEQ(got, last, 4);
	KT_EXPECT_EQ(pos, (loff_t)end);

	pos = end - 4;
	{
		next_page_fails f;
		KT_EXPECT_EQ(vfs_write(kmem, (const char *)got, 8, &pos), 4);
	}
	KT_EXPECT_EQ(pos, (loff_t)end);

	/* Nothing moved: the failure is the answer and the position stays. */
	pos = end;
	{
		next_page_fails f;
		KT_EXPECT_EQ(vfs_read(kmem, (char *)got, 8, &pos), (ssize_t)-ENOMEM);
	}
	{
		next_page_fails f;
		KT_EXPECT_EQ(vfs_write(kmem, (const char *)got, 8, &pos), (ssize_t)-ENOMEM);
	}
	KT_EXPECT_EQ(pos, (loff_t)end);
	close(kmem);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_mem_fault, port_reads_report_the_bytes_stored_before_the_buffer_faults)
{
	nodes t;
	file *port = t.open(MEM, 4);
	KT_ASSERT_FALSE(IS_ERR(port));
	static u8 ports[8];
	memcpy(ports, "ABCDEFGH", 8);
	unsigned long saved = mips_io_port_base;
	mips_io_port_base = (unsigned long)ports - 0x100;

	constexpr unsigned long BASE = 0x10000000;
	static u8 user[8];
	usermem_map(BASE, user, sizeof(user), BASE + 4);
	loff_t pos = 0x100;
	KT_EXPECT_EQ(vfs_read(port, (char *)BASE, 8, &pos), 4);
	KT_EXPECT_MEMEQ(user, "ABCD", 4);
	KT_EXPECT_EQ(pos, 0x104);
	usermem_reset();
	mips_io_port_base = saved;
	close(port);
}

/*
 * JFFS2 file data written and read back on the emulated processor, over a
 * RAM flash so that only the filesystem's work and the compressors count:
 * guest instructions per 4 KB page and KB per guest second. Printed, never
 * judged.
 */
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/fs/jffs2/inode_fixture.h"

namespace {

constexpr u32 NS_PER_INSN = 8;
constexpr u32 BYTES = 128 * 1024;

void print_throughput(const char *what, u32 count_delta)
{
	u64 ns = div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency);
	u64 insns_per_page = div_u64(ns, NS_PER_INSN * (BYTES / 4096));
	u64 kb_per_s = ns ? div_u64((u64)(BYTES / 1024) * 1000000000u, (u32)ns) : 0;
	printk(KERN_DEFAULT "bench: jffs2 %s: %u guest instructions per 4 KB page, %u KB per guest second\n", what,
	       (u32)insns_per_page, (u32)kb_per_s);
}

/* Text of the kind a receiver keeps: settings and logs. */
void fill_text(u8 *p)
{
	char line[48];
	for (u32 i = 0, n = 0; n < BYTES; i++) {
		snprintf(line, sizeof(line), "channel.%u.name=programme %u\n", i % 997, i * 7919 % 10007);
		for (const char *s = line; *s && n < BYTES; s++)
			p[n++] = u8(*s);
	}
}

void write_and_read(const char *mode_name, bool stored)
{
	jffs2t::writable_fs t(2 * jffs2t::MiB);
	KT_ASSERT_TRUE(t.ok());
	jffs2t::compressors_up();
	t.c.compr_override = stored;
	t.c.compr = JFFS2_COMPR_MODE_NONE;
	u8 *data = static_cast<u8 *>(vmalloc(BYTES)), *back = static_cast<u8 *>(vmalloc(BYTES));
	KT_ASSERT_TRUE(data && back);
	fill_text(data);
	{
		jffs2t::info f(&t.c);
		jffs2_raw_inode ri = {};
		KT_ASSERT_EQ(jffs2_do_new_inode(&t.c, f, S_IFREG | 0644, &ri), 0);
		ri = jffs2t::data_template(f->inocache->ino);
		u32 written = 0;
		char what[64];
		u32 start = read_c0_count();
		KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &ri, data, 0, BYTES, &written), 0);
		u32 delta = read_c0_count() - start;
		snprintf(what, sizeof(what), "write (%s)", mode_name);
		print_throughput(what, delta);
		start = read_c0_count();
		KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, BYTES), 0);
		delta = read_c0_count() - start;
		snprintf(what, sizeof(what), "read (%s)", mode_name);
		print_throughput(what, delta);
		KT_EXPECT_MEMEQ(back, data, BYTES);
		printk(KERN_DEFAULT "bench: jffs2 %s: %u KB of flash for %u KB of file\n", mode_name,
		       (t.c.used_size + 1023) / 1024, BYTES / 1024);
	}
	vfree(data);
	vfree(back);
}

} // namespace

KTEST(bench_guest, jffs2_file_data_compressed_by_the_default_mode)
{
	write_and_read("favour-lzo", false);
}

KTEST(bench_guest, jffs2_file_data_stored_as_is)
{
	write_and_read("compr=none", true);
}

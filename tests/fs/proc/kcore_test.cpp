/* /proc/kcore read as a debugger reads it: headers, notes, then memory by address. */
#include <qarno/capability.h>
#include <qarno/elf.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include "proc_fixture.h"
#include "tests/ktest/test_cred.h"

using namespace proct;

namespace {

/* A kernel variable whose bytes the file must give at its address. */
constinit volatile u32 kcore_marker[4] = { 0x6b636f72, 0x65000001, 0xdeadbeef, 0x01234567 };

struct kcore_scope {
	file *f = filp_open("/proc/kcore", O_RDONLY, 0);
	~kcore_scope()
	{
		if (!IS_ERR(f))
			close(f);
	}
	ssize_t read(loff_t pos, void *buf, size_t len) { return vfs_read(f, static_cast<char *>(buf), len, &pos); }
};

u32 word(const u8 *p)
{
	return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_kcore, headers_notes_and_memory_by_address)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kcore_scope k;
	KT_ASSERT_FALSE(IS_ERR(k.f));

	static u8 hdr[4096];
	KT_ASSERT_EQ(k.read(0, hdr, sizeof(hdr)), 4096);
	const u8 ident[16] = { 0x7f, 'E', 'L', 'F', 1, 1, 1, 0 };
	KT_EXPECT_MEMEQ(hdr, ident, 16);
	auto *eh = reinterpret_cast<const elf32_hdr *>(hdr);
	KT_EXPECT_EQ(eh->e_type, 4);
	KT_EXPECT_EQ(eh->e_machine, 8);
	KT_EXPECT_EQ(eh->e_version, 1u);
	KT_EXPECT_EQ(eh->e_phoff, 52u);
	KT_EXPECT_EQ(eh->e_ehsize, 52);
	KT_EXPECT_EQ(eh->e_phentsize, 32);
	/* This board has one RAM range: the note, the mapping area and the RAM. */
	KT_ASSERT_EQ(eh->e_phnum, 3);
	const unsigned H = 4096;

	auto *ph = reinterpret_cast<const elf32_phdr *>(hdr + 52);
	KT_EXPECT_EQ(ph[0].p_type, 4u);
	KT_EXPECT_EQ(ph[0].p_offset, 84u + 32 * 2);
	KT_EXPECT_EQ(ph[0].p_filesz, 1516u);
	const elf32_phdr want_vm = { 1, H + 0x40000000u, 0xc0000000u, 0, 0x3f1ed000u, 0x3f1ed000u, 7, 4096 };
	KT_EXPECT_MEMEQ(&ph[1], &want_vm, 32);
	unsigned long ram = (unsigned long)(contig_page_data.node_spanned_pages << 12);
	const elf32_phdr want_ram = { 1, H, 0x80000000u, 0, (u32)ram, (u32)ram, 7, 4096 };
	KT_EXPECT_MEMEQ(&ph[2], &want_ram, 32);

	/* The three notes: prstatus, prpsinfo, the task record. */
	const u8 *n = hdr + ph[0].p_offset;
	struct {
		u32 descsz, type;
	} notes[] = { { 256, 1 }, { 128, 3 }, { 1072, 4 } };
	for (auto &want : notes) {
		KT_EXPECT_EQ(word(n), 5u);
		KT_EXPECT_EQ(word(n + 4), want.descsz);
		KT_EXPECT_EQ(word(n + 8), want.type);
		KT_EXPECT_MEMEQ(n + 12, "CORE\0\0\0\0", 8);
		if (want.type == 3) {
			KT_EXPECT_EQ(n[20], 0);
			KT_EXPECT_EQ(n[21], 'R');
			KT_EXPECT_STREQ((const char *)n + 20 + 32, "vmqarno");
			KT_EXPECT_EQ(strncmp((const char *)n + 20 + 48, saved_command_line, 80), 0);
		}
		if (want.type == 4)
			KT_EXPECT_MEMEQ(n + 20, current, 64);
		n += 20 + want.descsz;
	}
	KT_EXPECT_EQ((unsigned)(n - hdr), ph[0].p_offset + 1516);
	for (const u8 *z = n; z < hdr + H; z++)
		if (*z) {
			KT_EXPECT_EQ((unsigned)(z - hdr), 0u);
			break;
		}

	/* stat gives the size: H plus the top of the highest area. */
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/proc/kcore", &st), 0);
	KT_EXPECT_EQ(st.size, (loff_t)H + 0x40000000 + 0x3f1ed000);

	/* One read across the end of the header and into memory. */
	u8 span[48];
	KT_ASSERT_EQ(k.read(H - 16, span, sizeof(span)), 48);
	const u8 zeros[16] = {};
	KT_EXPECT_MEMEQ(span, zeros, 16);
	KT_EXPECT_MEMEQ(span + 16, (const void *)0x80000000, 32);

	/* A variable at its address, a vmalloc buffer, and holes. */
	u32 got[4];
	unsigned long a = (unsigned long)kcore_marker;
	KT_ASSERT_EQ(k.read(H + (a - 0x80000000), got, 16), 16);
	KT_EXPECT_MEMEQ(got, (const void *)kcore_marker, 16);
	char *vbuf = static_cast<char *>(vmalloc(3 * 4096));
	KT_ASSERT_NOT_NULL(vbuf);
	for (int i = 0; i < 3 * 4096; i++)
		vbuf[i] = (char)(i * 7 + 1);
	static u8 vgot[3 * 4096];
	KT_ASSERT_EQ(k.read(H + ((unsigned long)vbuf + 100 - 0x80000000), vgot, 3 * 4096 - 100), 3 * 4096 - 100);
	KT_EXPECT_MEMEQ(vgot, vbuf + 100, 3 * 4096 - 100);
	vfree(vbuf);
	memset(vgot, 0x55, 64);
	KT_ASSERT_EQ(k.read(H + (0x80000000ul + ram + 8192 - 0x80000000), vgot, 64), 64);
	KT_EXPECT_MEMEQ(vgot, zeros, 16);
	memset(vgot, 0x55, 64);
	KT_EXPECT_EQ(k.read(st.size - 10, vgot, 64), 10);
	KT_EXPECT_EQ(k.read(st.size, vgot, 64), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_kcore, opening_needs_the_raw_io_capability)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
	file *f = filp_open("/proc/kcore", O_RDONLY, 0);
	test_cred().cap_effective = saved;
	KT_EXPECT_EQ(PTR_ERR(f), -EPERM);
	if (!IS_ERR(f))
		close(f);
}

/*
 * The system name as a program reads it in the three record sizes, the
 * 2.6 release for old programs, and who may rename the host and domain.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/utsname.h>
#include "sys_fixture.h"

using namespace syst;

namespace {

constexpr u32 FILL = 0xa5a5a5a5;

struct uts_seen {
	long newer, old, oldest, null_old, null_oldest, bad_new;
	u8 rec_new[392], rec_old[328], rec_oldest[48];
	long legacy_new, legacy_oldest;
	char legacy_release[65], legacy_short[9];
	long host64, host65, host_fault, domain, user_host, user_domain;
	char node[66], domainname[66];
};
constinit uts_seen us_;

/* n bytes of the program's memory at addr. */
void copy_out(u32 addr, u8 *to, u32 n)
{
	for (u32 i = 0; i < n; i += 4) {
		u32 w = load(addr + i);
		memcpy(to + i, &w, n - i < 4 ? n - i : 4);
	}
}

void uts_program(program &p)
{
	uts_seen &s = us_;
	u32 v = scratch(p);
	for (u32 i = 0; i < PG; i += 4)
		store(v + i, FILL);
	s.newer = sys(p, NR_NEWUNAME, v);
	s.old = sys(p, NR_UNAME, v + 0x200);
	s.oldest = sys(p, NR_OLDUNAME, v + 0x400);
	copy_out(v, s.rec_new, sizeof(s.rec_new));
	copy_out(v + 0x200, s.rec_old, sizeof(s.rec_old));
	copy_out(v + 0x400, s.rec_oldest, sizeof(s.rec_oldest));
	s.null_old = sys(p, NR_UNAME, 0);
	s.null_oldest = sys(p, NR_OLDUNAME, 0);
	s.bad_new = sys(p, NR_NEWUNAME, BAD);

	get_current()->personality |= UNAME26;
	s.legacy_new = sys(p, NR_NEWUNAME, v);
	s.legacy_oldest = sys(p, NR_OLDUNAME, v + 0x400);
	copy_out(v + 2 * 65, reinterpret_cast<u8 *>(s.legacy_release), 65);
	copy_out(v + 0x400 + 2 * 9, reinterpret_cast<u8 *>(s.legacy_short), 9);
	get_current()->personality &= ~UNAME26;

	/* 65 letters at v + 0x600, then names of 64 and 65 bytes. */
	for (u32 i = 0; i < 68; i += 4)
		store(v + 0x600 + i, 0x68676665 + 0x04040404 * (i / 4 % 4));
	s.host64 = sys(p, NR_SETHOSTNAME, v + 0x600, 64);
	s.host65 = sys(p, NR_SETHOSTNAME, v + 0x600, 65);
	s.host_fault = sys(p, NR_SETHOSTNAME, BAD, 4);
	s.domain = sys(p, NR_SETDOMAINNAME, v + 0x600, 3);
	sys(p, NR_NEWUNAME, v);
	copy_out(v + 65, reinterpret_cast<u8 *>(s.node), 66);
	copy_out(v + 5 * 65, reinterpret_cast<u8 *>(s.domainname), 65);
	sys(p, NR_SETRESUID, 1000, 1000, 1000);
	s.user_host = sys(p, NR_SETHOSTNAME, v + 0x600, 4);
	s.user_domain = sys(p, NR_SETDOMAINNAME, v + 0x600, 4);
}

/* The field at f of a record: text, then NULs to its end. */
void expect_field(const u8 *f, const char *text, int size)
{
	int n = (int)strlen(text);
	KT_EXPECT_MEMEQ(f, text, n);
	for (int i = n; i < size; i++)
		KT_EXPECT_EQ(f[i], 0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_uts, the_three_records_byte_for_byte_and_renaming)
{
	us_ = {};
	new_utsname saved = init_uts_ns.name;
	KT_ASSERT_GT(run_as_program("/e/uts", uts_program), 0);
	init_uts_ns.name = saved;
	KT_EXPECT_EQ(us_.newer, 0);
	KT_EXPECT_EQ(us_.old, 0);
	KT_EXPECT_EQ(us_.oldest, 0);
	const char *fields[6] = { "Qarno", "(none)", "3.9.6", "#1 Thu Sep 4 14:20:49 UTC 2014", "mips", "(none)" };
	for (int i = 0; i < 6; i++)
		expect_field(us_.rec_new + 65 * i, fields[i], 65);
	for (int i = 0; i < 5; i++)
		expect_field(us_.rec_old + 65 * i, fields[i], 65);
	const char *shortened[5] = { "Qarno", "(none)", "3.9.6", "#1 Thu S", "mips" };
	for (int i = 0; i < 5; i++)
		expect_field(us_.rec_oldest + 9 * i, shortened[i], 9);
	/* Nothing past each record is written. */
	const u8 fill[3] = { 0xa5, 0xa5, 0xa5 };
	KT_EXPECT_MEMEQ(us_.rec_new + 390, fill, 2);
	KT_EXPECT_MEMEQ(us_.rec_old + 325, fill, 3);
	KT_EXPECT_MEMEQ(us_.rec_oldest + 45, fill, 3);
	KT_EXPECT_EQ(us_.null_old, -EFAULT);
	KT_EXPECT_EQ(us_.null_oldest, -EFAULT);
	KT_EXPECT_EQ(us_.bad_new, -EFAULT);

	KT_EXPECT_EQ(us_.legacy_new, 0);
	KT_EXPECT_EQ(us_.legacy_oldest, 0);
	expect_field(reinterpret_cast<const u8 *>(us_.legacy_release), "2.6.49", 65);
	expect_field(reinterpret_cast<const u8 *>(us_.legacy_short), "2.6.49", 9);

	KT_EXPECT_EQ(us_.host64, 0);
	KT_EXPECT_EQ(us_.host65, -EINVAL);
	KT_EXPECT_EQ(us_.host_fault, -EFAULT);
	KT_EXPECT_EQ(us_.domain, 0);
	/* The 64 letters stored, a NUL after them; the domain is the first 3. */
	KT_EXPECT_MEMEQ(us_.node, "efghijklmnopqrstefghijklmnopqrstefghijklmnopqrstefghijklmnopqrst", 64);
	KT_EXPECT_EQ(us_.node[64], 0);
	expect_field(reinterpret_cast<const u8 *>(us_.domainname), "efg", 65);
	KT_EXPECT_EQ(us_.user_host, -EPERM);
	KT_EXPECT_EQ(us_.user_domain, -EPERM);
}

/* gethostname copies the name and its NUL as far as the buffer goes. */
KTEST(kernel_sys_uts, gethostname_cuts_the_name_to_the_buffer)
{
	char buf[8];
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(sys_gethostname(buf, 3), 0l); /* process 1 may pass kernel memory */
	KT_EXPECT_MEMEQ(buf, "(noxxxxx", 8);
	memset(buf, 'x', sizeof(buf));
	KT_EXPECT_EQ(sys_gethostname(buf, sizeof(buf)), 0l);
	KT_EXPECT_MEMEQ(buf, "(none)\0x", 8);
	KT_EXPECT_EQ(sys_gethostname(buf, -1), (long)-EINVAL);
}

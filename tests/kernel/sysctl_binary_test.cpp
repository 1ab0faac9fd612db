/* sysctl(2): integer names translated to /proc/sys paths, values converted to and from their text. */
#include <qarno/hexdump.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/utsname.h>
#include "tests/kernel/sysctl_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/log_text.h"

using namespace sysctlt;

namespace {

/* Where the request's parts sit in the user window. */
constexpr size_t ARGS = 0, NAME = 64, OLDLEN = 128, OLD = 256, NEW = 1024;

inline void *at(size_t off) { return reinterpret_cast<void *>(USER_BASE + off); }
inline size_t oldlen() { return *reinterpret_cast<size_t *>(user_mem + OLDLEN); }

struct request {
	const int *name;
	int nlen;
	size_t old_room;             /* 0: no old buffer */
	const void *newval = nullptr; /* copied to the window */
	size_t newlen = 0;
	bool oldlenp = true;
};

/* The call as a program makes it; the old length word starts at old_room. */
long call(const request &r)
{
	memcpy(user_mem + NAME, r.name, sizeof(int) * size_t(r.nlen > 0 ? r.nlen : 0));
	*reinterpret_cast<size_t *>(user_mem + OLDLEN) = r.old_room;
	memset(user_mem + OLD, 0xee, 512);
	if (r.newval)
		memcpy(user_mem + NEW, r.newval, r.newlen);
	__sysctl_args a = {};
	a.name = static_cast<int *>(at(NAME));
	a.nlen = r.nlen;
	a.oldval = r.old_room ? at(OLD) : nullptr;
	a.oldlenp = r.oldlenp ? static_cast<size_t *>(at(OLDLEN)) : nullptr;
	a.newval = r.newval ? at(NEW) : nullptr;
	a.newlen = r.newlen;
	memcpy(user_mem + ARGS, &a, sizeof(a));
	return sys_sysctl(static_cast<__sysctl_args *>(at(ARGS)));
}

/* A file of the tree's that /proc/sys does not have: reads give text, writes are kept. */
struct recorded_file {
	const char *text;
	char written[2048];
	size_t written_len;
	int writes;
};
constinit recorded_file rec = {};

int recording_handler(ctl_table *, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write) {
		size_t n = *lenp < sizeof(rec.written) ? *lenp : sizeof(rec.written);
		KT_EXPECT_EQ(user_read_block(rec.written, buffer, n), 0u);
		rec.written_len = n;
		rec.writes++;
		*ppos += loff_t(*lenp);
		return 0;
	}
	size_t len = strlen(rec.text);
	size_t pos = size_t(*ppos) < len ? size_t(*ppos) : len;
	size_t n = len - pos < *lenp ? len - pos : *lenp;
	KT_EXPECT_EQ(user_write_block(buffer, rec.text + pos, n), 0u);
	*lenp = n;
	*ppos += loff_t(n);
	return 0;
}

/* dev/raid/speed_limit_min is {7, 4, 1}; fs/ocfs2/nm/hb_ctl_path is {5, 988, 1, 1}. */
struct recorded_tables {
	ctl_table raid[2] = { { .procname = "speed_limit_min", .maxlen = 4, .mode = 0644,
				.proc_handler = recording_handler } };
	ctl_table nm[2] = { { .procname = "hb_ctl_path", .maxlen = 64, .mode = 0644, .proc_handler = recording_handler } };
	ctl_table_header *h1, *h2;
	recorded_tables()
	{
		rec = {};
		rec.text = "";
		h1 = register_sysctl("dev/raid", raid);
		h2 = register_sysctl("fs/ocfs2/nm", nm);
	}
	~recorded_tables()
	{
		unregister_sysctl_table(h1);
		unregister_sysctl_table(h2);
	}
};

constexpr int INTVEC[] = { 7, 4, 1 }, STRING[] = { 5, 988, 1, 1 };

} // namespace

/* First in the suite, so no name of it has been reported yet. */
KTEST(sysctl_binary, each_name_but_the_kernel_version_is_reported_once)
{
	sysctl_user u;
	static const char *const want = "warning: process `%s' used the deprecated sysctl system call with 1.1.\n";
	char line[160];
	snprintf(line, sizeof(line), want, current->comm);
	u64 mark = ring_mark();
	static const int ostype[] = { 1, 1 }, version[] = { 1, 4 }, missing[] = { 1, 9999 };
	KT_EXPECT_EQ(call({ version, 2, 64 }), 0l);
	KT_EXPECT_EQ(call({ version, 2, 64 }), 0l);
	KT_EXPECT_FALSE(ring_logged_since(mark, "deprecated sysctl"));
	KT_EXPECT_EQ(call({ ostype, 2, 64 }), 0l);
	KT_EXPECT_EQ(call({ ostype, 2, 64 }), 0l);
	KT_EXPECT_EQ(logged_times(mark, line), 1);
	/* A name that translates to nothing is reported too. */
	KT_EXPECT_EQ(call({ missing, 2, 64 }), long(-ENOTDIR));
	KT_EXPECT_EQ(call({ missing, 2, 64 }), long(-ENOTDIR));
	KT_EXPECT_EQ(logged_times(mark, "system call with 1.9999.\n"), 1);
	/* Only the version itself is exempt, not a longer name that begins with it. */
	static const int past_version[] = { 1, 4, 7 };
	KT_EXPECT_EQ(call({ past_version, 3, 64 }), long(-ENOTDIR));
	KT_EXPECT_EQ(logged_times(mark, "system call with 1.4.7.\n"), 1);
	KT_EXPECT_EQ(logged_times(mark, "deprecated sysctl"), 3);
}

/* Strings come without their newline, their length in the old length word. */
KTEST(sysctl_binary, strings_are_read_without_their_newline)
{
	sysctl_user u;
	static const int ostype[] = { 1, 1 }, osrelease[] = { 1, 2 };
	KT_ASSERT_EQ(call({ ostype, 2, 64 }), 0l);
	size_t n = strlen(utsname()->sysname);
	KT_EXPECT_EQ(oldlen(), n);
	KT_EXPECT_MEMEQ(user_mem + OLD, utsname()->sysname, n);
	KT_EXPECT_EQ(user_mem[OLD + n], '\0');
	KT_EXPECT_EQ((u8)user_mem[OLD + n + 1], 0xeeu);
	KT_ASSERT_EQ(call({ osrelease, 2, 64 }), 0l);
	KT_EXPECT_EQ(oldlen(), strlen(utsname()->release));
	/* A short buffer takes what fits; its last byte is text, not a newline. */
	KT_ASSERT_EQ(call({ ostype, 2, 3 }), 0l);
	KT_EXPECT_EQ(oldlen(), 3u);
	KT_EXPECT_MEMEQ(user_mem + OLD, utsname()->sysname, 3);
	KT_EXPECT_EQ((u8)user_mem[OLD + 3], 0xeeu);

	recorded_tables t;
	rec.text = "/sbin/hb\n";
	KT_ASSERT_EQ(call({ STRING, 4, 64, "/bin/new", 8 }), 0l);
	KT_EXPECT_EQ(oldlen(), 8u);
	KT_EXPECT_MEMEQ(user_mem + OLD, "/sbin/hb", 9);
	KT_EXPECT_EQ(rec.written_len, 8u);
	KT_EXPECT_MEMEQ(rec.written, "/bin/new", 8);
	/* An empty file: nothing read, and the byte before the buffer is left alone. */
	rec.text = "";
	memcpy(user_mem + OLD - 1, "\n", 1);
	request r = { STRING, 4, 64 };
	memcpy(user_mem + NAME, r.name, 16);
	KT_ASSERT_EQ(call(r), 0l);
	KT_EXPECT_EQ(oldlen(), 0u);
	KT_EXPECT_EQ(user_mem[OLD - 1], '\n');
}

/* Integer vectors: decimal numbers read until a non-digit, written as "%lu\t" each. */
KTEST(sysctl_binary, integer_vectors_convert_both_ways)
{
	sysctl_user u;
	recorded_tables t;
	static const u32 two[] = { 60, 120 };
	KT_ASSERT_EQ(call({ INTVEC, 3, 0, two, sizeof(two) }), 0l);
	KT_EXPECT_EQ(oldlen(), 0u);
	KT_EXPECT_EQ(rec.written_len, 7u);
	KT_EXPECT_MEMEQ(rec.written, "60\t120\t", 7);

	static const struct {
		const char *text;
		size_t room, stored;
		u32 values[3];
	} reads[] = {
		{ "10 20\t30\n", 12, 12, { 10, 20, 30 } },
		{ "10 20\t30\n", 8, 8, { 10, 20 } },
		{ "10 20\t30\n", 7, 4, { 10 } }, /* whole words only */
		{ "7 x 9\n", 12, 4, { 7 } },
		{ "-1\n", 12, 4, { 0 } },
	};
	for (auto &c : reads) {
		rec.text = c.text;
		KT_ASSERT_EQ(call({ INTVEC, 3, c.room }), 0l);
		KT_EXPECT_EQ(oldlen(), c.stored);
		KT_EXPECT_MEMEQ(user_mem + OLD, c.values, c.stored);
		KT_EXPECT_EQ((u8)user_mem[OLD + c.stored], 0xeeu);
	}
	/* Read and write in one call. */
	rec.text = "5\n";
	rec.writes = 0;
	KT_ASSERT_EQ(call({ INTVEC, 3, 4, two, 4 }), 0l);
	KT_EXPECT_EQ(oldlen(), 4u);
	KT_EXPECT_EQ(*reinterpret_cast<u32 *>(user_mem + OLD), 5u);
	KT_EXPECT_EQ(rec.writes, 1);
	KT_EXPECT_MEMEQ(rec.written, "60\t", 3);

	/* 100 values of 11 characters: the text stops at the 256-byte buffer's end. */
	static u32 many[100];
	memset(many, 0xff, sizeof(many));
	KT_ASSERT_EQ(call({ INTVEC, 3, 0, many, sizeof(many) }), 0l);
	KT_EXPECT_EQ(rec.written_len, 255u);
	KT_EXPECT_MEMEQ(rec.written + 242, "4294967295\t42", 13);
}

KTEST_AT(KT_STAGE_MOUNTS, sysctl_binary, uuids_are_read_as_their_16_bytes)
{
	u8 want[16];
	{
		proct::mounted m;
		KT_ASSERT_EQ(m.err, 0l);
		char text[64];
		KT_ASSERT_EQ(proct::read_file("/proc/sys/kernel/random/boot_id", text, sizeof(text)), 37l);
		const char *p = text;
		for (u8 &b : want) {
			b = u8(hex_to_bin(p[0]) << 4 | hex_to_bin(p[1]));
			p += p[2] == '-' ? 3 : 2;
		}
	}
	sysctl_user u;
	static const int boot_id[] = { 1, 40, 5 };
	KT_ASSERT_EQ(call({ boot_id, 3, 32 }), 0l);
	KT_EXPECT_EQ(oldlen(), 16u);
	KT_EXPECT_MEMEQ(user_mem + OLD, want, 16);
	KT_EXPECT_EQ((u8)user_mem[OLD + 16], 0xeeu);
	KT_ASSERT_EQ(call({ boot_id, 3, 6 }), 0l);
	KT_EXPECT_EQ(oldlen(), 6u);
	/* The file is read-only. */
	static const u8 value[16] = {};
	KT_EXPECT_LT(call({ boot_id, 3, 0, value, 16 }), 0l);
}

KTEST(sysctl_binary, names_that_translate_to_nothing_and_bad_requests)
{
	sysctl_user u;
	static const int eleven[11] = { 1, 1 }, missing[] = { 1, 9999 }, dir[] = { 1 }, past_leaf[] = { 1, 1, 5 },
			 iface[] = { 3, 5, 16, 99, 1 }, none[] = { 0 }, isa[] = { 8, 1, 1 };
	static const struct {
		request r;
		long result;
	} cases[] = {
		{ { eleven, 11, 64 }, -ENOTDIR },
		{ { missing, 2, 64 }, -ENOTDIR },
		{ { dir, 1, 64 }, -ENOTDIR },
		{ { past_leaf, 3, 64 }, -ENOTDIR },
		{ { iface, 5, 64 }, -ENOTDIR }, /* no interface has index 99 */
		{ { none, 0, 64 }, -ENOTDIR },
		{ { none, -1, 64 }, -ENOTDIR },
		{ { dir, 1, 64, nullptr, 0, false }, -EFAULT }, /* an old buffer needs its length word */
		{ { isa, 3, 64 }, -ENOENT },                   /* translated, but /proc/sys has no such file */
		{ { isa, 3, 0 }, 0 },                          /* neither old nor new: nothing opened */
		{ { isa, 3, 0, "1", 0 }, 0 },
	};
	for (auto &c : cases) {
		size_t room = c.r.old_room;
		KT_EXPECT_EQ(call(c.r), c.result);
		/* Success stores the bytes produced; a failure leaves the word as it was. */
		KT_EXPECT_EQ(oldlen(), c.result ? room : 0u);
	}
	/* Unmapped request, name and length word. */
	KT_EXPECT_EQ(sys_sysctl(reinterpret_cast<__sysctl_args *>(UNMAPPED)), long(-EFAULT));
	__sysctl_args a = {};
	a.name = reinterpret_cast<int *>(UNMAPPED);
	a.nlen = 2;
	memcpy(user_mem + ARGS, &a, sizeof(a));
	KT_EXPECT_EQ(sys_sysctl(static_cast<__sysctl_args *>(at(ARGS))), long(-EFAULT));
	a.name = static_cast<int *>(at(NAME));
	a.oldval = at(OLD);
	a.oldlenp = reinterpret_cast<size_t *>(UNMAPPED);
	memcpy(user_mem + ARGS, &a, sizeof(a));
	KT_EXPECT_EQ(sys_sysctl(static_cast<__sysctl_args *>(at(ARGS))), long(-EFAULT));
}

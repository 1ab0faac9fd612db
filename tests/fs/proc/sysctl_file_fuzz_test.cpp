/*
 * /proc/sys files in generated sessions: one open file, then writes,
 * reads, positioned writes and seeks in any order, on an integer vector,
 * a bounded integer, a bounded unsigned long vector, a string and a
 * read-only entry. The file position carries from call to call: a write
 * parses from the first element wherever the position is, a read past 0
 * is the end of the file, a string is read from the position. Results,
 * positions, values and the text read are checked against a model.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include "tests/ktest/fuzz.h"
#include "proc_fixture.h"

using namespace proct;

namespace {

int vec[3], range_value, ro_value = 5;
unsigned long ulongs[2];
char str[16];
int range_lo = -5, range_hi = 100;
unsigned long ulong_lo = 10, ulong_hi = 1000;

ctl_table table[] = {
	{ "vec", vec, sizeof(vec), 0644, nullptr, proc_dointvec, nullptr, nullptr, nullptr },
	{ "range", &range_value, sizeof(int), 0644, nullptr, proc_dointvec_minmax, nullptr, &range_lo, &range_hi },
	{ "ulongs", ulongs, sizeof(ulongs), 0644, nullptr, proc_doulongvec_minmax, nullptr, &ulong_lo, &ulong_hi },
	{ "str", str, sizeof(str), 0644, nullptr, proc_dostring, nullptr, nullptr, nullptr },
	{ "ro", &ro_value, sizeof(int), 0444, nullptr, proc_dointvec, nullptr, nullptr, nullptr },
	{},
};

enum kind { VEC, RANGE, ULONGS, STR, RO };
const char *const paths[] = { "/proc/sys/ktfz/vec", "/proc/sys/ktfz/range", "/proc/sys/ktfz/ulongs",
			      "/proc/sys/ktfz/str", "/proc/sys/ktfz/ro" };

/* The model's copy of the values. */
struct values {
	long n[3];
	char s[16];
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/* Words of numbers, in range and out, with blanks; now and then a word that is no number. */
size_t write_text(fuzz_rng &g, char *buf, size_t size)
{
	size_t len = 0;
	if (g.one_in(10))
		return 0;
	for (int w = 1 + g.below(4); w && len + 16 < size; w--) {
		static const char *const seps[] = { " ", " ", "\n", "\t", "  ", "" };
		if (g.one_in(8))
			len += snprintf(buf + len, size - len, "%s", g.one_in(2) ? "x" : "7y");
		else
			len += snprintf(buf + len, size - len, "%ld", long(g.below(2100)) - 100);
		len += snprintf(buf + len, size - len, "%s", w > 1 ? seps[g.below(5)] : seps[g.below(6)]);
	}
	if (g.one_in(3))
		buf[len++] = '\n';
	return len;
}

/*
 * A number vector write: the number words in turn into the elements from
 * the first, blanks after the last taken; 0 with the bytes taken, or the
 * error (elements before a bad word stay written, and *partial is set).
 */
long model_vector_write(kind k, const char *t, size_t n, long *el, int count, bool *partial)
{
	size_t i = 0;
	int set = 0;
	*partial = false;
	for (int e = 0; e < count; e++) {
		while (i < n && blank(t[i]))
			i++;
		if (i == n)
			break;
		size_t j = i + (t[i] == '-');
		long v = 0;
		size_t d = j;
		while (d < n && t[d] >= '0' && t[d] <= '9')
			v = v * 10 + (t[d++] - '0');
		*partial = set > 0;
		if (d == j || (d < n && !blank(t[d])))
			return -EINVAL;
		if (t[i] == '-')
			v = -v;
		i = d;
		set++;
		if (k == RANGE && (v < range_lo || v > range_hi))
			return -EINVAL;
		/* an unsigned long vector passes over what is out of its bounds */
		if (k == ULONGS && (v < 0 || (unsigned long)v < ulong_lo || (unsigned long)v > ulong_hi))
			continue;
		el[e] = v;
	}
	if (!set)
		return -EINVAL;
	while (i < n && blank(t[i]))
		i++;
	return long(i);
}

/* The text a read from 0 gives. */
size_t full_text(kind k, const values &v, char *out)
{
	switch (k) {
	case VEC: return size_t(snprintf(out, 64, "%ld\t%ld\t%ld\n", v.n[0], v.n[1], v.n[2]));
	case RANGE: return size_t(snprintf(out, 64, "%ld\n", v.n[0]));
	case ULONGS: return size_t(snprintf(out, 64, "%lu\t%lu\n", (unsigned long)v.n[0], (unsigned long)v.n[1]));
	case RO: return size_t(snprintf(out, 64, "%d\n", ro_value));
	default: return size_t(snprintf(out, 64, "%s\n", v.s));
	}
}

void load(kind k, values &v)
{
	memset(&v, 0, sizeof(v));
	if (k == VEC)
		for (int e = 0; e < 3; e++)
			v.n[e] = vec[e];
	if (k == RANGE)
		v.n[0] = range_value;
	if (k == ULONGS)
		for (int e = 0; e < 2; e++)
			v.n[e] = long(ulongs[e]);
	if (k == STR)
		memcpy(v.s, str, sizeof(str));
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl_fuzz, file_sessions_match_the_model)
{
	ctl_table_header *h = register_sysctl("ktfz", table);
	KT_ASSERT_NOT_NULL(h);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	fuzz_quiet quiet;
	fuzz_rng g(0x73797366);
	static char text[64], got[64], want_text[64];
	for (int iter = 0; iter < 4000; iter++) {
		kind k = kind(g.below(5));
		/* values to start from */
		for (int e = 0; e < 3; e++)
			vec[e] = int(g.below(50));
		range_value = int(g.below(50));
		ulongs[0] = 10 + g.below(50);
		ulongs[1] = 10 + g.below(50);
		strcpy(str, g.one_in(2) ? "abc" : "hello world");
		values v;
		load(k, v);

		int flags = g.one_in(4) ? O_RDONLY : g.one_in(3) ? O_WRONLY : O_RDWR;
		file *f = filp_open(paths[k], flags, 0);
		if (k == RO && flags != O_RDONLY) {
			FUZZ_EXPECT_TRUE(f == ERR_PTR<file>(-EACCES), "the read-only entry opened with %#x\n", flags);
			continue;
		}
		FUZZ_EXPECT_TRUE(!IS_ERR(f), "%s with %#x: %ld\n", paths[k], flags, IS_ERR(f) ? PTR_ERR(f) : 0l);
		loff_t pos = 0, want_pos = 0;
		for (int op = 1 + g.below(5); op; op--) {
			int what = g.below(4);
			if (what == 0) {
				/* a seek */
				loff_t to = g.below(20);
				FUZZ_EXPECT_EQ(vfs_llseek(f, to, 0), to, "seek on %s\n", paths[k]);
				pos = want_pos = to;
				continue;
			}
			if (what == 1) {
				/* a read */
				size_t room = g.one_in(3) ? g.below(12) : 60;
				memset(got, 0xee, sizeof(got));
				ssize_t r = vfs_read(f, got, room, &pos);
				if (!(flags == O_RDONLY || flags == O_RDWR)) {
					FUZZ_EXPECT_EQ(r, ssize_t(-EBADF), "read of a file open for writing\n");
					continue;
				}
				size_t fl = full_text(k, v, want_text), produced = 0;
				const char *from = want_text;
				if (k == STR) {
					size_t slen = strlen(v.s);
					if (room && size_t(want_pos) <= slen) {
						from += want_pos;
						produced = min(fl - size_t(want_pos), room);
					}
				} else if (!want_pos) {
					produced = min(fl, room);
				}
				FUZZ_EXPECT_EQ(r, ssize_t(produced), "read of %u at %d from %s\n", unsigned(room), int(want_pos),
					       paths[k]);
				FUZZ_EXPECT_TRUE(!memcmp(got, from, produced) && (u8)got[produced] == 0xee,
						 "read of %u at %d from %s: \"%s\"\n", unsigned(room), int(want_pos), paths[k],
						 fuzz_show(got, produced));
				want_pos += produced;
				FUZZ_EXPECT_EQ(pos, want_pos, "position after a read of %s\n", paths[k]);
				continue;
			}
			/* a write, at the file's position or at one of its own */
			size_t n = write_text(g, text, sizeof(text));
			ssize_t r = vfs_write(f, text, n, &pos);
			if (!(flags == O_WRONLY || flags == O_RDWR)) {
				FUZZ_EXPECT_EQ(r, ssize_t(-EBADF), "write to a file open for reading\n");
				continue;
			}
			long want_r;
			bool partial = false;
			if (!n) {
				want_r = 0;
			} else if (k == STR) {
				size_t l = 0;
				while (l < n && text[l] && text[l] != '\n')
					l++;
				l = min(l, sizeof(str) - 1);
				memcpy(v.s, text, l);
				v.s[l] = '\0';
				want_r = long(n);
			} else {
				want_r = model_vector_write(k, text, n, v.n, k == VEC ? 3 : k == ULONGS ? 2 : 1,
							     &partial);
			}
			FUZZ_EXPECT_EQ(long(r), want_r, "write \"%s\" at %d to %s\n", fuzz_show(text, n), int(want_pos), paths[k]);
			if (r > 0)
				want_pos += r;
			/* a write refused after some elements moves the position by what it took; the model does not count that */
			if (r < 0 && partial)
				want_pos = pos;
			FUZZ_EXPECT_EQ(pos, want_pos, "position after \"%s\" to %s\n", fuzz_show(text, n), paths[k]);
			values after;
			load(k, after);
			FUZZ_EXPECT_TRUE(!memcmp(&after, &v, sizeof(v)), "values after \"%s\" to %s\n", fuzz_show(text, n),
					 paths[k]);
		}
		close(f);
	}
	unregister_sysctl_table(h);
}

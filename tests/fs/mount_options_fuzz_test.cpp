/*
 * Generated mount(2) flags and option texts for new ramfs mounts,
 * against a model of what they mean: the mount's flags, the instance's
 * flags, the root's mode from the last good "mode=" item, the option text
 * kept and shown for the mount table (cut where the data page ends), and
 * which operation a flag sends the call to; and devpts's options, taken
 * in order until one is refused.
 */
#include <qarno/devpts_fs.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "tests/fs/walk_fixture.h"
#include "tests/ktest/fuzz.h"
#include "tests/lib/number_model.h"

namespace {

constexpr size_t PAGE = 4096;

/* The mount flags the call's flags ask for. */
int model_mnt_flags(u32 f)
{
	static const struct {
		u32 ms;
		int mnt;
	} table[] = {
		{ 0x1, 0x40 }, { 0x2, 0x1 }, { 0x4, 0x2 }, { 0x8, 0x4 }, { 0x400, 0x8 }, { 0x800, 0x10 },
	};
	int m = (f & 0x400) ? 0 : 0x20;
	for (const auto &t : table)
		if (f & t.ms)
			m |= t.mnt;
	if (f & 0x1000000)
		m &= ~(0x20 | 0x8);
	return m;
}

/* The root's mode: the last item "mode=" with octal digits only; 0755 without one. */
unsigned model_mode(const char *text)
{
	unsigned mode = 0755;
	for (const char *item = text; *item;) {
		size_t len = strcspn(item, ",");
		if (len > 5 && !memcmp(item, "mode=", 5)) {
			unsigned v = 0;
			size_t k = 5;
			for (; k < len && item[k] >= '0' && item[k] <= '7'; k++)
				v = v * 8 + (unsigned)(item[k] - '0');
			if (k == len)
				mode = v & 07777;
		}
		item += len + (item[len] == ',');
	}
	return mode;
}

/* What the mount table shows after the options' comma: blanks, tabs, newlines and backslashes in octal. */
void model_shown(const char *text, char *out)
{
	*out = 0;
	if (!*text)
		return;
	*out++ = ',';
	for (; *text; text++) {
		if (strchr(" \t\n\\", *text)) {
			*out++ = '\\';
			*out++ = (char)('0' + ((*text >> 6) & 3));
			*out++ = (char)('0' + ((*text >> 3) & 7));
			*out++ = (char)('0' + (*text & 7));
		} else {
			*out++ = *text;
		}
	}
	*out = 0;
}

/* Options: mode items good and bad, items ramfs ignores, empty ones, sometimes past the page's end. */
void gen_options(fuzz_rng &r, char *page)
{
	static const char *const items[] = { "size=10m", "", "mode", "mode=", "MODE=1", "modes=1", "uid=0", " mode=1",
					     "mode=-1", "mode=0x1ff", "mode=8", "mode=1777x", "a b\tc\\d" };
	size_t len = 0;
	size_t want = r.one_in(8) ? PAGE - 16 + r.below(40) : r.below(60);
	while (len < want && len + 1 < PAGE) {
		char item[48];
		if (r.one_in(2)) {
			int digits = 1 + (int)r.below(r.one_in(4) ? 24 : 5);
			strcpy(item, "mode=");
			for (int k = 0; k < digits; k++)
				item[5 + k] = (char)('0' + r.below(8));
			item[5 + digits] = 0;
			if (r.one_in(10))
				item[5 + r.below((u32)digits)] = r.pick("89x-+ ,");
		} else {
			strcpy(item, items[r.below(ARRAY_SIZE(items))]);
		}
		size_t n = strlen(item);
		if (len + n + 1 > PAGE)
			n = PAGE - len - 1;
		memcpy(page + len, item, n);
		len += n;
		/* now and then two items run together */
		if (len + 1 < PAGE && !r.one_in(8))
			page[len++] = ',';
		if (!r.one_in(3) && want < 100)
			break;
	}
	memset(page + len, 0, PAGE - len);
	/* Bytes up to the page's last, which the call makes its end. */
	if (want >= PAGE)
		memset(page + len, 'z', PAGE - len);
}

/* Flags of every meaning, with the old marker in the upper half now and then. */
u32 gen_flags(fuzz_rng &r)
{
	static const u32 common[] = { 0x1, 0x2, 0x4, 0x8, 0x10, 0x40, 0x80, 0x400, 0x800, 0x4000, 0x8000, 0x10000,
				      0x200000, 0x400000, 0x800000, 0x1000000, 0x20000000, 0x40000000 };
	static const u32 dispatch[] = { 0x20, 0x1000, 0x2000, 0x20000, 0x40000, 0x80000, 0x100000, 0x80000000 };
	u32 f = 0;
	for (int k = (int)r.below(6); k > 0; k--)
		f |= common[r.below(ARRAY_SIZE(common))];
	if (r.one_in(6))
		f |= dispatch[r.below(ARRAY_SIZE(dispatch))];
	if (r.one_in(16))
		f |= r.next();
	if (r.one_in(4))
		f = (f & 0xffff) | 0xC0ED0000;
	return f;
}

/* Where the call goes: 0 for a new mount, else the error the other operations give on this tree. */
int model_dispatch(u32 f)
{
	if ((f & 0xffff0000) == 0xC0ED0000)
		f &= 0xffff;
	if (f & 0x20)
		return -EINVAL; /* a remount of a directory that is not a mount's root */
	if (f & 0x1000)
		return -ENOENT; /* a bind of the missing source "none" */
	if (f & 0x1e0000)
		return -EINVAL; /* a propagation change below a mount's root */
	if (f & 0x2000)
		return -ENOENT; /* a move of the missing "none" */
	if (f & 0x80000000)
		return -EINVAL; /* an instance no user may mount */
	return 0;
}

/* devpts's options as they stand after a remount with text: 0, or -EINVAL at the first item refused. */
struct pts_options {
	bool setuid, setgid;
	u32 uid, gid;
	unsigned mode;
};

/* A whole unsigned number of any base (a "0x" or "0" prefix): false when anything is left over. */
bool model_id(const char *s, size_t len, u32 *id)
{
	char buf[64];
	if (len >= sizeof(buf))
		return false;
	memcpy(buf, s, len);
	buf[len] = 0;
	int used;
	*id = (u32)number_model::model_lenient(buf, 0, &used);
	return used > 0 && (size_t)used == len;
}

int model_pts(const char *text, pts_options *o)
{
	*o = { false, false, 0, 0, 0600 };
	for (const char *item = text; *item;) {
		size_t len = strcspn(item, ",");
		const char *next = item + len + (item[len] == ',');
		if (!len) {
			item = next;
			continue;
		}
		bool uid = len > 4 && !memcmp(item, "uid=", 4), gid = len > 4 && !memcmp(item, "gid=", 4);
		u32 id;
		if (uid || gid) {
			/* the id -1 means none and is refused */
			if (!model_id(item + 4, len - 4, &id) || id == 0xffffffffu)
				return -EINVAL;
			(uid ? o->uid : o->gid) = id;
			(uid ? o->setuid : o->setgid) = true;
		} else if (len > 5 && !memcmp(item, "mode=", 5) && strspn(item + 5, "01234567") >= len - 5) {
			unsigned v = 0;
			for (size_t k = 5; k < len; k++)
				v = v * 8 + (unsigned)(item[k] - '0');
			o->mode = v & 07777;
		} else {
			return -EINVAL;
		}
		item = next;
	}
	return 0;
}

void gen_pts_options(fuzz_rng &r, char *buf, size_t size)
{
	static const char *const heads[] = { "uid=", "gid=", "mode=", "mode=", "", "bogus", "newinstance", "uid", "mode=0" };
	buf[0] = 0;
	for (int k = (int)r.below(5); k > 0; k--) {
		char value[40];
		const char *head = heads[r.below(ARRAY_SIZE(heads))];
		/* ids at the edges of 32 bits, where -1 (none) hides */
		static const char *const ids[] = { "4294967295", "0xffffffff", "037777777777", "4294967294", "4294967296",
						   "18446744073709551615", "0", "1000", "-1", "0x", "08" };
		if (r.one_in(2) && !strcmp(head, "mode="))
			snprintf(value, sizeof(value), "%o", r.below(01000000));
		else if (r.one_in(2) && head[0] != 'm')
			strlcpy(value, ids[r.below(ARRAY_SIZE(ids))], sizeof(value));
		else if (head[0] == 'u' || head[0] == 'g' || head[0] == 'm')
			fuzz_number_text(r, value, sizeof(value));
		else
			value[0] = 0;
		/* the option text is split at commas: one inside a value starts an item */
		strlcat(buf, head, size);
		strlcat(buf, value, size);
		if (k > 1)
			strlcat(buf, ",", size);
	}
}

alignas(PAGE) char data[PAGE];
char kept[PAGE], shown[4 * PAGE + 2], shown_model[4 * PAGE + 2];

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_mount_options_fuzz, new_ramfs_mounts_take_the_flags_and_options_as_the_model_says)
{
	walkt::tree t;
	KT_ASSERT_EQ(t.mkdir("m"), 0);
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	fuzz_quiet quiet;
	fuzz_rng r(0x6d6f756e);
	int mounted = 0, cut = 0, modes = 0;
	for (int iter = 0; iter < 1500; iter++) {
		u32 flags = gen_flags(r);
		bool with_data = !r.one_in(10);
		gen_options(r, data);
		strlcpy(kept, data, sizeof(kept)); /* what the call keeps: up to the page's last byte */
		long err = do_mount("none", "/m", "ramfs", flags, with_data ? data : nullptr);
		int want = model_dispatch(flags);
		FUZZ_EXPECT_EQ(err, (long)want, "flags %#x, options \"%s\"\n", flags, fuzz_show(kept));
		if (err)
			continue;
		mounted++;
		u32 f = (flags & 0xffff0000) == 0xC0ED0000 ? flags & 0xffff : flags;
		mount_record *m = mntt::mounted_on(t.mnt, "m");
		FUZZ_EXPECT_TRUE(m != nullptr, "flags %#x: nothing mounted\n", flags);
		super_block *sb = m->mnt.mnt_sb;
		const char *opts = with_data ? kept : "";
		FUZZ_EXPECT_EQ(m->mnt.mnt_flags, model_mnt_flags(f), "mount flags for %#x\n", flags);
		FUZZ_EXPECT_EQ(sb->s_flags, (unsigned long)((f & 0x9e9ff3f1) | 0x60000000), "instance flags for %#x\n", flags);
		FUZZ_EXPECT_EQ((unsigned)sb->s_root->d_inode->i_mode, S_IFDIR | model_mode(opts), "options \"%s\"\n",
			       fuzz_show(opts));
		FUZZ_EXPECT_TRUE(with_data ? sb->s_options && !strcmp(sb->s_options, kept) : !sb->s_options,
				 "options kept \"%s\"\n", fuzz_show(opts));
		seq_file s = {};
		s.buf = shown;
		s.size = sizeof(shown) - 1;
		generic_show_options(&s, sb->s_root);
		shown[s.count] = 0;
		model_shown(opts, shown_model);
		FUZZ_EXPECT_TRUE(!strcmp(shown, shown_model), "shown \"%s\"\n", fuzz_show(shown));
		cut += with_data && strlen(kept) == PAGE - 1;
		modes += model_mode(opts) != 0755;
		FUZZ_EXPECT_EQ(sys_umount("/m", 0), 0l, "unmounting\n");
	}
	fuzz_quiet::speak();
	set_addr_limit(old_limit);
	pr_info("%d mounted, %d with options cut at the page's end, %d with a mode given\n", mounted, cut, modes);
	KT_EXPECT_GT(mounted, 800);
	KT_EXPECT_GT(cut, 20);
	KT_EXPECT_GT(modes, 300);
}

KTEST(fs_mount_options_fuzz, devpts_takes_its_options_in_order_until_one_is_refused)
{
	fuzz_quiet quiet;
	super_block *sb = devpts_mnt->mnt_sb;
	fuzz_rng r(0x70747332);
	static char text[160], parsed[160], want[160];
	int refused = 0, taken = 0;
	for (int iter = 0; iter < 3000; iter++) {
		gen_pts_options(r, text, sizeof(text));
		strcpy(parsed, text); /* the parser cuts its text into items */
		int flags = 0;
		int err = sb->s_op->remount_fs(sb, &flags, parsed);
		pts_options o;
		FUZZ_EXPECT_EQ(err, model_pts(text, &o), "options \"%s\"\n", fuzz_show(text));
		/* What the mount table shows: the ids set, then always the mode, also after a refusal. */
		int n = 0;
		want[0] = 0;
		if (o.setuid)
			n += snprintf(want + n, sizeof(want) - n, ",uid=%u", o.uid);
		if (o.setgid)
			n += snprintf(want + n, sizeof(want) - n, ",gid=%u", o.gid);
		snprintf(want + n, sizeof(want) - n, ",mode=%03o", o.mode);
		seq_file m = {};
		m.buf = shown;
		m.size = sizeof(shown) - 1;
		sb->s_op->show_options(&m, sb->s_root);
		shown[m.count] = 0;
		FUZZ_EXPECT_TRUE(!strcmp(shown, want), "options \"%s\" show \"%s\", not \"%s\"\n", fuzz_show(text),
				 fuzz_show(shown), want);
		(err ? refused : taken)++;
	}
	int flags = 0;
	KT_EXPECT_EQ(sb->s_op->remount_fs(sb, &flags, nullptr), 0);
	fuzz_quiet::speak();
	pr_info("%d option texts taken, %d refused\n", taken, refused);
	KT_EXPECT_GT(taken, 600);
	KT_EXPECT_GT(refused, 600);
}

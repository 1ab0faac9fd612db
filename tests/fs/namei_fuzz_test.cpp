/*
 * Generated trees of directories, files and links (relative, absolute,
 * dangling, looping, through "..", "." and repeated or trailing slashes),
 * now and then with another instance mounted inside, and generated names
 * walked in them by open (creating files too), stat, lstat and readlink,
 * against a small model of name resolution: the same inode or the same
 * error, and every reference the walk took given back.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/uaccess.h>
#include "tests/fs/walk_fixture.h"
#include "tests/ktest/fuzz.h"

namespace {

/* The model's limits: component length, links inside links, links in one lookup, a whole name. */
constexpr size_t LONGEST_NAME = 255;
constexpr int NESTING = 8, LINKS = 40;
constexpr size_t NAME_SPACE = 4096;
/* Room for a node's name from the top: short names, and one of the longest at the end. */
constexpr size_t WHERE = 640;

enum kind { DIR, REG, LNK };

struct node {
	int parent; /* the root's is itself; a mount's root's, its mount point's */
	kind k;
	const char *name;
	char text[40];
	inode *ino;
	bool covered; /* a directory with a mount on it: its name reaches the mount's root */
	char own[LONGEST_NAME + 1]; /* the name of a file an open made */
};

/* Trees grow to TREE nodes; opens that create add the rest. */
constexpr int TREE = 24, NODES = 32;

struct model {
	node n[NODES];
	int count;
	int cwd;
	int total, depth; /* links followed in this lookup; links being followed inside links */

	int child(int dir, const char *s, size_t len) const
	{
		for (int i = 1; i < count; i++)
			if (n[i].parent == dir && !n[i].covered && strlen(n[i].name) == len && !memcmp(n[i].name, s, len))
				return i;
		return -1;
	}

	/* One name in dir: the node it names, or the error. */
	int lookup(int dir, const char *s, size_t len, int *found) const
	{
		if (len == 1 && s[0] == '.') {
			*found = dir;
			return 0;
		}
		if (len == 2 && s[0] == '.' && s[1] == '.') {
			*found = n[dir].parent;
			return 0;
		}
		if (len > LONGEST_NAME)
			return -ENAMETOOLONG;
		*found = child(dir, s, len);
		return *found < 0 ? -ENOENT : 0;
	}

	/*
	 * Every component of s but the last, from *cur: the last (null when
	 * there is none) and whether slashes followed it.
	 */
	int walk_inner(const char *s, int *cur, const char **last, size_t *len, bool *slash)
	{
		*last = nullptr;
		*slash = false;
		while (*s == '/')
			s++;
		if (!*s)
			return 0;
		for (;;) {
			size_t l = 0;
			while (s[l] && s[l] != '/')
				l++;
			const char *after = s + l;
			while (*after == '/')
				after++;
			if (!*after) {
				*last = s;
				*len = l;
				*slash = s[l] == '/';
				return 0;
			}
			int f;
			int err = lookup(*cur, s, l, &f);
			if (err)
				return err;
			if (n[f].k == LNK)
				err = nested(f, cur);
			else
				*cur = f;
			if (err)
				return err;
			if (n[*cur].k != DIR)
				return -ENOTDIR;
			s = after;
		}
	}

	/* Into a link's text from the directory holding it. */
	int follow(int link, int *cur, const char **last, size_t *len, bool *slash)
	{
		if (total >= LINKS)
			return -ELOOP;
		total++;
		if (n[link].text[0] == '/')
			*cur = 0;
		return walk_inner(n[link].text, cur, last, len, slash);
	}

	/* A link inside a name: its text walked whole, its last component followed too. */
	int nested(int link, int *cur)
	{
		if (depth >= NESTING)
			return -ELOOP;
		depth++;
		int err;
		for (;;) {
			const char *last;
			size_t len;
			bool slash;
			err = follow(link, cur, &last, &len, &slash);
			if (err || !last)
				break;
			int f;
			err = lookup(*cur, last, len, &f);
			if (err)
				break;
			if (n[f].k != LNK) {
				*cur = f;
				break;
			}
			link = f;
		}
		depth--;
		return err;
	}

	/* A lookup's start: its counts cleared, every component but the last walked from the root or cwd. */
	int begin(const char *s, int *cur, const char **last, size_t *len, bool *slash)
	{
		total = depth = 0;
		*cur = s[0] == '/' ? 0 : cwd;
		return walk_inner(s, cur, last, len, slash);
	}

	/*
	 * An open that creates: the regular file reached (*at), or the
	 * directory a new one goes in (*dir) with its name; or the error.
	 * The last component may not be a directory, nor end in a slash.
	 */
	int resolve_create(const char *s, int *at, int *dir, const char **name, size_t *name_len)
	{
		int cur;
		const char *last;
		size_t len;
		bool slash;
		int err = begin(s, &cur, &last, &len, &slash);
		while (!err) {
			if (!last || slash || (len == 1 && last[0] == '.') || (len == 2 && last[0] == '.' && last[1] == '.'))
				return -EISDIR;
			if (len > LONGEST_NAME)
				return -ENAMETOOLONG;
			int f = child(cur, last, len);
			if (f < 0) {
				*dir = cur;
				*name = last;
				*name_len = len;
				return 0;
			}
			if (n[f].k == DIR)
				return -EISDIR;
			if (n[f].k == REG) {
				*at = f;
				return 0;
			}
			err = follow(f, &cur, &last, &len, &slash);
		}
		return err;
	}

	/* The whole name: the node reached, or the error; an open refuses a link it does not follow. */
	int resolve(const char *s, bool follow_last, bool must_dir, bool opening, int *at)
	{
		int cur;
		const char *last;
		size_t len;
		bool slash;
		int err = begin(s, &cur, &last, &len, &slash);
		while (!err && last) {
			if (slash)
				follow_last = must_dir = true;
			int f;
			err = lookup(cur, last, len, &f);
			if (err)
				break;
			if (n[f].k != LNK || !follow_last) {
				cur = f;
				break;
			}
			err = follow(f, &cur, &last, &len, &slash);
		}
		if (err)
			return err;
		if (opening && n[cur].k == LNK)
			return -ELOOP;
		if (must_dir && n[cur].k != DIR)
			return -ENOTDIR;
		*at = cur;
		return 0;
	}
};

model m;

const char *const names[] = { "a", "b", "c", "..d", "...", ".e" };

/* The node's name from the top, into buf. */
void full_name(int i, char *buf, size_t size)
{
	if (!i) {
		strlcpy(buf, "/", size);
		return;
	}
	full_name(m.n[i].parent, buf, size);
	if (m.n[i].parent)
		strlcat(buf, "/", size);
	strlcat(buf, m.n[i].name, size);
}

/* Components drawn from the tree's names, dots, missing names and names one past the longest. */
void gen_name(fuzz_rng &r, char *buf, size_t size, int parts, bool allow_long)
{
	static char longest[LONGEST_NAME + 2];
	buf[0] = 0;
	if (r.one_in(3))
		strlcat(buf, r.one_in(4) ? "//" : "/", size);
	for (int k = 0; k < parts; k++) {
		if (k)
			strlcat(buf, r.one_in(6) ? "//" : "/", size);
		const char *c;
		switch (r.below(16)) {
		case 0: c = ".."; break;
		case 1: c = "."; break;
		case 2: c = "zz"; break;
		case 3:
			if (r.one_in(2))
				goto plain;
			if (allow_long) {
				size_t len = LONGEST_NAME + (r.one_in(2) ? 1 : 0);
				memset(longest, r.one_in(2) ? 'a' : 'n', len);
				longest[len] = 0;
				c = longest;
				break;
			}
			[[fallthrough]];
		default:
		plain:
			c = names[r.below(ARRAY_SIZE(names))]; break;
		}
		strlcat(buf, c, size);
	}
	if (r.one_in(5))
		strlcat(buf, r.one_in(3) ? "//" : "/", size);
}

int depth_of(int i) { return i ? 1 + depth_of(m.n[i].parent) : 0; }

/* The node's name from the top, or from dir up through ".." (now and then one too many or too few). */
void name_of(fuzz_rng &r, int i, int dir, char *buf, size_t size)
{
	char where[WHERE];
	full_name(i, where, sizeof(where));
	if (r.one_in(2)) {
		strlcpy(buf, where, size);
		return;
	}
	buf[0] = 0;
	int ups = depth_of(dir);
	if (r.one_in(4))
		ups += (int)r.below(3) - 1;
	for (; ups > 0; ups--)
		strlcat(buf, "../", size);
	strlcat(buf, where[1] ? where + 1 : ".", size);
}

/*
 * A name for the walks: half the time one of the tree's own names (from
 * the top, or from the working directory up through ".."), maybe with
 * more components after it; else generated alone.
 */
void gen_query(fuzz_rng &r, char *buf, size_t size)
{
	if (r.one_in(3)) {
		gen_name(r, buf, size, 1 + (int)r.below(6), true);
		if (!buf[0])
			strcpy(buf, ".");
		return;
	}
	char tail[80];
	name_of(r, (int)r.below((u32)m.count), m.cwd, buf, size);
	if (r.one_in(3)) {
		gen_name(r, tail, sizeof(tail), 1 + (int)r.below(2), true);
		if (tail[0] != '/')
			strlcat(buf, "/", size);
		strlcat(buf, tail, size);
	} else if (r.one_in(4)) {
		strlcat(buf, "/", size);
	}
}

/* A tree of up to NODES nodes, made in the kernel's tree and in the model alike. */
bool grow(walkt::tree &t, fuzz_rng &r, vfsmount **sub)
{
	m.count = 1;
	m.n[0] = { 0, DIR, "", "", t.root->d_inode, false };
	*sub = nullptr;
	int want = 4 + (int)r.below(TREE - 4);
	for (int tries = 0; m.count < want && tries < 16 * TREE; tries++) {
		int dir = (int)r.below((u32)m.count);
		if (m.n[dir].k != DIR || m.n[dir].covered)
			continue;
		const char *name = names[r.below(ARRAY_SIZE(names))];
		if (m.child(dir, name, strlen(name)) >= 0)
			continue;
		node &x = m.n[m.count];
		static const kind kinds[] = { DIR, DIR, REG, LNK, LNK };
		x = { dir, kinds[r.below(ARRAY_SIZE(kinds))], name, "", nullptr, false };
		char where[WHERE];
		m.count++;
		full_name(m.count - 1, where, sizeof(where));
		int err;
		if (x.k == DIR) {
			err = t.mkdir(where);
		} else if (x.k == REG) {
			err = t.create(where);
		} else {
			if (r.one_in(12))
				strcpy(x.text, r.one_in(2) ? "/" : ".");
			else if (r.one_in(2))
				gen_name(r, x.text, sizeof(x.text), 1 + (int)r.below(3), false);
			else
				name_of(r, (int)r.below((u32)m.count), dir, x.text, sizeof(x.text));
			if (!x.text[0])
				strcpy(x.text, "a");
			err = t.symlink(where, x.text);
		}
		if (err)
			return false;
		x.ino = t.at(where, 0);
		/* Now and then another instance on a new directory: the node after it is that mount's root. */
		if (x.k == DIR && !*sub && m.count < TREE && r.one_in(3)) {
			*sub = walkt::new_instance();
			if (mntt::add_mount(*sub, t.mnt, where + 1))
				return false;
			x.covered = true;
			m.n[m.count++] = { dir, DIR, name, "", (*sub)->mnt_root->d_inode, false };
		}
	}
	return true;
}

void release_now()
{
	task_work_run();
	flush_delayed_fput();
}

enum how { OPEN, OPEN_NOFOLLOW, OPEN_DIRECTORY, CREATE, STAT, LSTAT, READLINK, HOWS };
const char *const how_names[] = { "open", "open O_NOFOLLOW", "open O_DIRECTORY", "open O_CREAT",
				  "stat", "lstat", "readlink" };
char text[64];

/*
 * The walk as the kernel makes it: 0 with the inode reached (for stat
 * its number; for readlink the text; for an open, the dentry opened too),
 * or the error.
 */
int kernel_walk(how h, const char *name, inode **at, u64 *ino, dentry **opened)
{
	if (h == READLINK) {
		long n = sys_readlink(name, text, sizeof(text) - 1);
		text[n > 0 ? n : 0] = 0;
		return n < 0 ? (int)n : 0;
	}
	static const unsigned open_flags[] = { O_RDONLY, O_RDONLY | O_NOFOLLOW, O_RDONLY | O_DIRECTORY,
					       O_WRONLY | O_CREAT };
	if (h <= CREATE) {
		file *f = filp_open(name, open_flags[h], 0644);
		if (IS_ERR(f)) {
			release_now();
			return (int)PTR_ERR(f);
		}
		*at = file_inode(f);
		*opened = f->f_path.dentry; /* pinned by the tree */
		fput(f);
		release_now();
		return 0;
	}
	kstat st;
	int err = h == STAT ? vfs_stat(name, &st) : vfs_lstat(name, &st);
	if (!err)
		*ino = st.ino;
	return err;
}

/* Room for names past the whole-name limit. */
char query[NAME_SPACE + 64];
char padded[NAME_SPACE + 64];
walkt::refs before;

void dump_tree()
{
	for (int i = 1; i < m.count; i++) {
		char where[WHERE];
		full_name(i, where, sizeof(where));
		pr_err("  %s %s%s%s\n", m.n[i].k == DIR ? "dir " : m.n[i].k == REG ? "file" : "link", where,
		       m.n[i].k == LNK ? " -> " : "", m.n[i].text);
	}
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_namei_fuzz, generated_names_in_generated_trees_resolve_as_the_model_says)
{
	fuzz_quiet quiet;
	unsigned long old_limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	fuzz_rng r(0x7a11c0de);
	static const int kinds[] = { -ENOENT, -ENOTDIR, -ELOOP, -ENAMETOOLONG, -EISDIR };
	int mounts = 0, made = 0, checked[HOWS] = {}, errors[ARRAY_SIZE(kinds)] = {}, through_links = 0;
	for (int round = 0; round < 200; round++) {
		walkt::tree t;
		vfsmount *sub;
		FUZZ_EXPECT_TRUE(grow(t, r, &sub), "round %d: making the tree\n", round);
		mounts += sub != nullptr;
		/* Relative names start in one of the tree's directories. */
		m.cwd = 0;
		for (int i = 0; i < m.count; i++)
			if (m.n[i].k == DIR && !m.n[i].covered && r.one_in(3))
				m.cwd = i;
		char where[WHERE];
		full_name(m.cwd, where, sizeof(where));
		path pwd;
		FUZZ_EXPECT_EQ(kern_path(where, 0, &pwd), 0, "round %d: finding %s\n", round, where);
		set_fs_pwd(current->fs, &pwd);
		path_put(&pwd);
		for (int q = 0; q < 80; q++) {
			gen_query(r, query, sizeof(query));
			how h = (how)r.below(HOWS);
			if (h == CREATE && m.count == NODES)
				h = OPEN;
			const char *name = query;
			bool too_long = false;
			/* Now and then the same name padded up to the whole-name limit and past it. */
			if (h >= STAT && r.one_in(8)) {
				size_t len = NAME_SPACE - 2 + r.below(4);
				bool absolute = query[0] == '/';
				/* "." and slashes before a relative name, more slashes before an absolute one */
				size_t slashes = len - strlen(query) - (absolute ? 0 : 1);
				padded[0] = '.';
				memset(padded + (absolute ? 0 : 1), '/', slashes);
				strcpy(padded + (absolute ? 0 : 1) + slashes, query);
				name = padded;
				too_long = strlen(padded) >= NAME_SPACE;
			}
			int at = -1, made_in = -1;
			const char *made_name = nullptr;
			size_t made_len = 0;
			int want = too_long ? -ENAMETOOLONG
				   : h == CREATE ? m.resolve_create(name, &at, &made_in, &made_name, &made_len)
						 : m.resolve(name, h == OPEN || h == OPEN_DIRECTORY || h == STAT,
							     h == OPEN_DIRECTORY, h < CREATE, &at);
			/* readlink of anything but a link */
			if (h == READLINK && !want && m.n[at].k != LNK)
				want = -EINVAL;
			before.take(t.mnt, sub ? sub : t.mnt);
			inode *got_inode = nullptr;
			u64 got_ino = 0;
			dentry *opened = nullptr;
			int got = kernel_walk(h, name, &got_inode, &got_ino, &opened);
			bool same;
			const dentry *grown = nullptr;
			if (got || got != want) {
				same = got == want;
			} else if (made_in >= 0) {
				/* a new file, of that name, in that directory, which holds it */
				grown = opened->d_parent;
				same = grown->d_inode == m.n[made_in].ino && opened->d_name.len == made_len &&
				       !memcmp(opened->d_name.name, made_name, made_len) && S_ISREG(got_inode->i_mode);
			} else {
				same = h <= CREATE ? got_inode == m.n[at].ino
				       : h == READLINK ? !strcmp(text, m.n[at].text)
						       : got_ino == m.n[at].ino->i_ino;
			}
			bool back = before.back(grown);
			if (!same || !back) {
				fuzz_quiet::speak();
				pr_err("round %d, cwd %s, %s of \"%s\": %d, the model %d (node %d)\n", round, where,
				       how_names[h], fuzz_show(name), got, want, at);
				before.back(); /* says which count moved, now that it is heard */
				dump_tree();
			}
			FUZZ_EXPECT_EQ(got, want, "the result\n");
			FUZZ_EXPECT_TRUE(same, "the inode reached\n");
			FUZZ_EXPECT_TRUE(back, "the references\n");
			checked[h]++;
			for (size_t e = 0; e < ARRAY_SIZE(kinds); e++)
				errors[e] += want == kinds[e];
			through_links += !want && m.total;
			if (!got && made_in >= 0) {
				node &x = m.n[m.count++];
				x = { made_in, REG, x.own, "", got_inode, false, "" };
				memcpy(x.own, made_name, made_len);
				x.own[made_len] = 0;
				made++;
			}
		}
		path top = { t.mnt, t.root };
		set_fs_pwd(current->fs, &top);
		if (sub)
			mntt::umount(sub);
	}
	set_addr_limit(old_limit);
	fuzz_quiet::speak();
	/* Every kind of walk was tried, every error came, and links were followed. */
	for (int h = 0; h < HOWS; h++)
		KT_EXPECT_GT(checked[h], 1500);
	for (int e : errors)
		KT_EXPECT_GT(e, 100);
	KT_EXPECT_GT(through_links, 600);
	KT_EXPECT_GT(mounts, 40);
	KT_EXPECT_GT(made, 150);
	pr_info("%d opens; %d, %d, %d, %d and %d failed with ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG and EISDIR;"
		" %d went through links; %d trees had a mount; %d files made\n",
		checked[0], errors[0], errors[1], errors[2], errors[3], errors[4], through_links, mounts, made);
}

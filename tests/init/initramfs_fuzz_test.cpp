/*
 * The initramfs unpacker with generated archives: directories, files,
 * hard links, links and nodes under a few names that clash, then cut
 * short anywhere, followed by junk, padding and a second archive,
 * damaged in a magic or a name, or gzip-compressed. What is made (type,
 * mode, owner, times, size, bytes, targets, link counts) and the error
 * text are checked against a model of the unpacker's rules over a model
 * of the directory tree, and nothing is left open.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/initrd.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/zlib.h>
#include "tests/ktest/fuzz.h"
#include "tests/lib/zlib_workspace.h"

namespace {

constexpr int NAMES = 21; /* "ifz", "ifz/X" and "ifz/X/Y" for X, Y in a-d */
constexpr int MAX_BODY = 200, MAX_ENTRIES = 8;

const char *name_of(int n)
{
	static char names[NAMES][8];
	if (!names[0][0]) {
		strcpy(names[0], "ifz");
		for (int x = 0; x < 4; x++) {
			snprintf(names[1 + x], 8, "ifz/%c", 'a' + x);
			for (int y = 0; y < 4; y++)
				snprintf(names[5 + x * 4 + y], 8, "ifz/%c/%c", 'a' + x, 'a' + y);
		}
	}
	return names[n];
}
int parent_of(int n) { return n == 0 ? -1 : n < 5 ? 0 : 1 + (n - 5) / 4; }

/* One archive entry. */
struct entry {
	int name;
	unsigned mode; /* type and permission bits */
	u32 uid, gid, ino, nlink, mtime, rdev_major, rdev_minor;
	int body_len;
	char body[MAX_BODY + 1]; /* a file's bytes or a link's target */
};

/* The model's tree: names to objects, objects shared by hard links. */
struct object {
	unsigned mode;
	u32 uid, gid, mtime, rdev;
	bool mtime_known;
	int size;
	char data[MAX_BODY + 1];
	int nlink;
};

struct tree {
	int at[NAMES]; /* the object of each name, or -1 */
	object obj[64];
	int nobj;
	/* hard links of this archive: (ino, type) to the name first seen */
	struct { u32 ino; unsigned type; int name; } links[MAX_ENTRIES];
	int nlinks;

	void clear()
	{
		for (int &a : at)
			a = -1;
		nobj = nlinks = 0;
	}
	object *get(int n) { return at[n] < 0 ? nullptr : &obj[at[n]]; }
	bool is_dir(int n) { return n < 0 || (get(n) && S_ISDIR(get(n)->mode)); }
	bool empty_dir(int n)
	{
		for (int k = 0; k < NAMES; k++)
			if (parent_of(k) == n && at[k] >= 0)
				return false;
		return true;
	}
	void remove(int n)
	{
		get(n)->nlink--;
		at[n] = -1;
	}
	int make(int n, unsigned mode)
	{
		object &o = obj[nobj];
		memset(&o, 0, sizeof(o));
		o.mode = mode;
		o.nlink = 1;
		at[n] = nobj;
		return nobj++;
	}
	/* Removes an object of another type (any type for fmode 0): a directory only when empty. */
	void clean_path(int n, unsigned fmode)
	{
		object *o = get(n);
		if (!o || !((o->mode ^ fmode) & S_IFMT))
			return;
		if (!S_ISDIR(o->mode) || empty_dir(n))
			remove(n);
	}
	/* 0 first of its links, 1 linked to an earlier name, -1 the link failed. */
	int maybe_link(const entry &e)
	{
		if (e.nlink < 2)
			return 0;
		for (int k = 0; k < nlinks; k++) {
			if (links[k].ino != e.ino || links[k].type != (e.mode & S_IFMT))
				continue;
			object *old = get(links[k].name);
			if (!old || S_ISDIR(old->mode) || get(e.name) || !is_dir(parent_of(e.name)))
				return -1;
			at[e.name] = at[links[k].name];
			old->nlink++;
			return 1;
		}
		links[nlinks++] = { e.ino, e.mode & S_IFMT, e.name };
		return 0;
	}
	void set_owner_mode(int n, const entry &e, bool mode_too)
	{
		object *o = get(n);
		if (!o)
			return;
		o->uid = e.uid;
		o->gid = e.gid;
		if (mode_too)
			o->mode = (o->mode & S_IFMT) | (e.mode & 07777);
	}
	void set_time(int n, u32 t)
	{
		if (object *o = get(n)) {
			o->mtime = t;
			o->mtime_known = true;
		}
	}

	/* An entry whose name area came, body_came bytes of its body with it; true for a directory's. */
	bool apply(const entry &e, int body_came)
	{
		int n = e.name;
		unsigned type = e.mode & S_IFMT;
		if (type == S_IFREG) {
			clean_path(n, e.mode);
			int ml = maybe_link(e);
			if (ml < 0)
				return false;
			object *o = get(n);
			/* a directory with entries stays; a linked node or link does not open */
			if (o && !S_ISREG(o->mode))
				return false;
			if (!o) {
				if (!is_dir(parent_of(n)))
					return false;
				make(n, e.mode);
				o = get(n);
			} else if (ml != 1) {
				o->size = 0;
				memset(o->data, 0, sizeof(o->data));
			}
			set_owner_mode(n, e, true);
			if (e.body_len) {
				if (o->size > e.body_len)
					memset(o->data + e.body_len, 0, size_t(o->size - e.body_len));
				o->size = e.body_len;
			}
			memcpy(o->data, e.body, size_t(body_came));
			o->mtime_known = false;
			if (body_came == e.body_len)
				set_time(n, e.mtime);
			return false;
		}
		if (type == S_IFDIR) {
			clean_path(n, e.mode);
			if (!get(n) && is_dir(parent_of(n)))
				make(n, e.mode);
			set_owner_mode(n, e, true);
			return true;
		}
		if (type == S_IFLNK) {
			clean_path(n, 0);
			if (!get(n) && is_dir(parent_of(n))) {
				make(n, S_IFLNK | 0777);
				object *o = get(n);
				o->size = e.body_len;
				memcpy(o->data, e.body, size_t(e.body_len));
			}
			set_owner_mode(n, e, false);
			set_time(n, e.mtime);
			return false;
		}
		clean_path(n, e.mode);
		if (maybe_link(e) != 0)
			return false;
		if (!get(n) && is_dir(parent_of(n))) {
			make(n, e.mode);
			get(n)->rdev = new_encode_dev(MKDEV(e.rdev_major, e.rdev_minor));
		}
		set_owner_mode(n, e, true);
		set_time(n, e.mtime);
		return false;
	}
};

/* The archive's bytes. */
char image[16384];
size_t image_len;

constexpr unsigned name_area(unsigned len) { return ((len + 1) & ~3u) + 2; }

void pad4(size_t &len)
{
	while (len & 3)
		image[len++] = '\0';
}

/* Where an entry's header, the end of its name area and its body are in the image. */
struct place {
	size_t header, name_end, body;
};

place put(const entry &e)
{
	const char *name = e.name < 0 ? "TRAILER!!!" : name_of(e.name);
	unsigned name_len = unsigned(strlen(name) + 1);
	size_t start = image_len;
	image_len += size_t(snprintf(image + image_len, sizeof(image) - image_len,
				     "070701%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x%08x", e.ino, e.mode, e.uid,
				     e.gid, e.nlink, e.mtime, unsigned(e.body_len), 0u, 0u, e.rdev_major, e.rdev_minor,
				     name_len, 0u));
	memcpy(image + image_len, name, name_len);
	image_len = start + 110 + name_area(name_len);
	memset(image + start + 110 + name_len, 0, name_area(name_len) - name_len);
	place at = { start, image_len, image_len };
	memcpy(image + image_len, e.body, size_t(e.body_len));
	image_len += size_t(e.body_len);
	pad4(image_len);
	return at;
}

void random_entry(fuzz_rng &r, entry &e, int index, u32 link_ino)
{
	memset(&e, 0, sizeof(e));
	/* mostly names whose parents came before: a-d at the top, then below */
	e.name = r.one_in(2) ? 1 + r.below(4) : 5 + r.below(16);
	/* Sockets, not FIFOs: a hard link may turn a node into a file to open for writing. */
	static const unsigned types[] = { S_IFREG, S_IFREG, S_IFREG, S_IFDIR, S_IFDIR, S_IFDIR, S_IFLNK, S_IFCHR, S_IFSOCK };
	unsigned type = types[r.below(ARRAY_SIZE(types))];
	e.mode = type | (r.one_in(4) ? r.below(010000) : 0755 - 0111 * r.below(2));
	e.uid = r.below(3);
	e.gid = r.below(3);
	e.ino = 100 + index;
	e.nlink = 1;
	e.mtime = 1000 + r.below(100000);
	if (type == S_IFREG) {
		e.body_len = r.one_in(4) ? 0 : int(r.below(MAX_BODY + 1));
		for (int k = 0; k < e.body_len; k++)
			e.body[k] = char(r.next());
		if (link_ino && r.one_in(2)) {
			e.ino = link_ino;
			e.nlink = 2;
		}
	} else if (type == S_IFLNK) {
		/* a target under no directory: opening the link creates nothing */
		strcpy(e.body, "/ifz-none/");
		e.body_len = 10 + int(r.below(30));
		for (int k = 10; k < e.body_len; k++)
			e.body[k] = r.pick("abc/.-");
	} else if (type == S_IFCHR) {
		/* numbers of no driver: opening one fails */
		e.rdev_major = 240 + r.below(15);
		e.rdev_minor = r.below(256);
	}
}

/* A name's last letter changed: the name stays among the model's. */
int renamed(int n, int letter) { return n < 5 ? 1 + letter : 5 + (n - 5) / 4 * 4 + letter; }

stat st;

/* The model's name against what rootfs holds: an empty string, or what differs. */
const char *compare(int n, tree &t)
{
	object *o = t.get(n);
	bool there = sys_newlstat(name_of(n), &st) == 0;
	if (!o)
		return there ? "made, the model has nothing" : "";
	if (!there)
		return "missing";
	if (st.st_mode != o->mode)
		return "mode";
	if (st.st_uid != o->uid || st.st_gid != o->gid)
		return "owner";
	if (o->mtime_known && st.st_mtime != long(o->mtime))
		return "time";
	if (S_ISCHR(o->mode) && st.st_rdev != o->rdev)
		return "device";
	if (S_ISREG(o->mode)) {
		if (st.st_size != o->size || st.st_nlink != unsigned(o->nlink))
			return "size or links";
		static char got[MAX_BODY + 1];
		long fd = sys_open(name_of(n), O_RDONLY, 0);
		if (fd < 0)
			return "unreadable";
		long r = sys_read(unsigned(fd), got, sizeof(got));
		sys_close(unsigned(fd));
		if (r != o->size || memcmp(got, o->data, size_t(o->size)))
			return "bytes";
	}
	if (S_ISLNK(o->mode)) {
		static char target[64];
		if (sys_readlink(name_of(n), target, sizeof(target)) != o->size || memcmp(target, o->data, size_t(o->size)))
			return "target";
	}
	return "";
}

void remove_tree()
{
	for (int n = NAMES - 1; n >= 0; n--) {
		stat s;
		if (sys_newlstat(name_of(n), &s))
			continue;
		if (S_ISDIR(s.st_mode))
			sys_rmdir(name_of(n));
		else
			sys_unlink(name_of(n));
	}
}

long next_descriptor()
{
	long fd = sys_open("/", O_RDONLY, 0);
	if (fd >= 0)
		sys_close(unsigned(fd));
	return fd;
}

/* image[from, image_len) gzip-compressed in place; false when it did not fit. */
bool gzip_tail(size_t from)
{
	static u8 packed[sizeof(image)];
	static const u8 gz_header[10] = { 0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 3 };
	memcpy(packed, gz_header, 10);
	zlib_stream s = {};
	s.workspace = zlib_test_deflate_ws;
	if (zlib_deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		return false;
	s.next_in = reinterpret_cast<u8 *>(image + from);
	s.avail_in = unsigned(image_len - from);
	s.next_out = packed + 10;
	s.avail_out = sizeof(packed) - from - 32;
	int done = zlib_deflate(&s, Z_FINISH);
	zlib_deflateEnd(&s);
	if (done != Z_STREAM_END)
		return false;
	/* the unpacker's inflate does not check the trailer's check value and length */
	size_t n = 10 + s.total_out;
	memset(packed + n, 0, 8);
	memcpy(image + from, packed, n + 8);
	image_len = from + n + 8;
	return true;
}

/* The entries of an archive, for a failure's report. */
const char *listing(const entry *es, int n)
{
	static char out[600];
	size_t o = 0;
	for (int k = 0; k < n && o + 40 < sizeof(out); k++)
		o += snprintf(out + o, sizeof(out) - o, "%s %o ino %u/%u body %d; ", name_of(es[k].name), es[k].mode,
			      es[k].ino, es[k].nlink, es[k].body_len);
	return out;
}

enum damage { NONE, CUT, JUNK, ZERO_JUNK, MAGIC, NAME, SECOND, GZIP, GZIP_CUT, KINDS };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, init_initramfs_fuzz, archives_match_the_model)
{
	fuzz_quiet quiet;
	fuzz_rng r(0x63706961);
	static entry entries[2][MAX_ENTRIES + 2];
	static place at[2][MAX_ENTRIES + 2];
	static tree t;
	long fd = next_descriptor();
	KT_ASSERT_GE(fd, 0l);
	remove_tree();
	for (int iter = 0; iter < 6000; iter++) {
		damage how = damage(r.below(KINDS));
		int archives = how == SECOND ? 2 : 1;
		int counts[2];
		image_len = 0;
		size_t pad = 0;
		for (int a = 0; a < archives; a++) {
			if (a) {
				pad = r.one_in(2) ? 4 * r.below(4) : r.below(9);
				memset(image + image_len, 0, pad);
				image_len += pad;
			}
			entry *es = entries[a];
			int n = 0;
			if (!a) {
				memset(&es[0], 0, sizeof(entry));
				es[0] = { .name = 0, .mode = S_IFDIR | 0755, .ino = 99, .nlink = 1, .mtime = 77 };
				n++;
			}
			u32 link_ino = r.one_in(2) ? 50 + a : 0;
			for (int k = 1 + r.below(MAX_ENTRIES - 1); k; k--, n++)
				random_entry(r, es[n], n + a * 20, link_ino);
			for (int k = 0; k < n; k++)
				at[a][k] = put(es[k]);
			memset(&es[n], 0, sizeof(entry));
			es[n].name = -1; /* the trailer */
			at[a][n] = put(es[n]);
			counts[a] = n;
		}
		size_t whole = image_len;

		/* The damage, and where the entries stop counting. */
		const char *want_msg = nullptr;
		size_t cut = image_len;
		bool check_files = true;
		switch (how) {
		case CUT: cut = image_len = r.below(u32(image_len)); break;
		case JUNK:
			image[image_len++] = 'x';
			image[image_len++] = char(r.next());
			want_msg = "junk in compressed archive";
			break;
		case ZERO_JUNK:
			/* a whole header's worth: a shorter one is only an archive cut short */
			image[image_len] = '0';
			memset(image + image_len + 1, 'x', 119);
			image_len += 120;
			want_msg = "no cpio magic";
			break;
		case MAGIC: {
			int k = 1 + int(r.below(u32(counts[0])));
			const char *h = image + at[0][k].header;
			char *m = image + at[0][k].header + r.below(6);
			char was = *m;
			do
				*m = r.pick("0123456789x");
			while (*m == was);
			/* without its leading '0' the header is taken for a compressed stream's start */
			if (*h != '0')
				want_msg = "junk in compressed archive";
			else if (memcmp(h, "070707", 6))
				want_msg = "no cpio magic";
			else
				want_msg = "incorrect cpio method used: use -H newc option";
			cut = at[0][k].header;
			break;
		}
		case NAME: {
			int k = 1 + int(r.below(u32(counts[0] - 1)));
			entry &e = entries[0][k];
			int letter = int(r.below(4));
			e.name = renamed(e.name, letter);
			image[at[0][k].header + 110 + strlen(name_of(e.name)) - 1] = char('a' + letter);
			break;
		}
		case SECOND:
			if (pad & 3)
				want_msg = "broken padding";
			break;
		case GZIP:
			if (!gzip_tail(0))
				continue;
			break;
		case GZIP_CUT:
			if (!gzip_tail(0))
				continue;
			whole = image_len;
			image_len = r.below(u32(image_len));
			/* the check value and length behind the stream are not read */
			check_files = image_len >= whole - 8;
			/* one byte is no known magic; the header takes ten; then the stream wants more */
			if (check_files || !image_len)
				want_msg = nullptr;
			else if (image_len == 1)
				want_msg = "junk in compressed archive";
			else
				want_msg = image_len < 10 ? "Not a gzip file" : "read error";
			break;
		default: break;
		}

		/* The model. */
		t.clear();
		const entry *dir_entries[2 * (MAX_ENTRIES + 2)];
		int ndirs = 0;
		for (int a = 0; a < archives && !(a && (pad & 3)); a++) {
			t.nlinks = 0;
			for (int k = 0; k < counts[a]; k++) {
				const entry &e = entries[a][k];
				if (at[a][k].name_end > cut)
					break;
				int came = int(min(cut - at[a][k].body, size_t(e.body_len)));
				/* only a file is made before all of its body came */
				if (came < e.body_len && !S_ISREG(e.mode))
					break;
				if (t.apply(e, came))
					dir_entries[ndirs++] = &e;
				if (came < e.body_len)
					break;
			}
		}
		/* the directories' times last, the oldest entry's winning */
		for (int k = ndirs - 1; k >= 0; k--)
			t.set_time(dir_entries[k]->name, dir_entries[k]->mtime);

		const char *got = unpack_to_rootfs(image, image_len);
		FUZZ_EXPECT_EQ(next_descriptor(), fd, "kind %d: a descriptor left open\n", how);
		if (want_msg) {
			FUZZ_EXPECT_TRUE(got && !strcmp(got, want_msg), "kind %d: \"%s\", not \"%s\", at the cut %u of %u\n", how,
					 got ? got : "(none)", want_msg, unsigned(image_len), unsigned(whole));
		} else {
			FUZZ_EXPECT_TRUE(!got, "kind %d: \"%s\" at the cut %u of %u\n", how, got, unsigned(cut), unsigned(whole));
		}
		for (int n = 0; check_files && n < NAMES; n++) {
			const char *diff = compare(n, t);
			FUZZ_EXPECT_TRUE(!*diff, "kind %d, iteration %d: %s: %s in %s\n", how, iter, name_of(n), diff,
					 listing(entries[0], counts[0]));
		}
		remove_tree();
	}
}

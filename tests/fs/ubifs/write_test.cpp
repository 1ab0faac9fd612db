/*
 * Writes through a real mount of a host-made image, on UBI over the NOR
 * and over the NAND chip model: the script of ubifs_write_images.h
 * (creates, appends, writes inside a file, renames over a file, hard and
 * symbolic links, truncations up and down inside a block, extended
 * attributes set, replaced and removed, chmod, chown, utimes, a remount
 * half way, and a volume filled to ENOSPC whose space garbage collection
 * gives back) run through the system calls. The tree must then be the one
 * the host's own calls made of the same script, read with lstat,
 * readlink, the xattr calls and read: right after the script, after a
 * remount, and after the chip is probed and UBI attached anew, each time
 * with the self-checks on and passing.
 */
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include <qarno/vmalloc.h>
#include "tests/fs/ubifs/flash_rig.h"
#include "tests/fs/ubifs/ubifs_write_images.h"

using ubifsw::at;
using ubifsw::close_fd;
using ubifsw::rig;

namespace {

constexpr u32 MAX_BYTES = 512 * 1024, CHUNK = 4096;

u8 *reference, *actual;
u8 buf[CHUNK];

/* The reference's bytes from the host file. */
bool load_reference()
{
	long fd = host::open(ubifs_write_reference_bytes, 0);
	if (fd < 0)
		return false;
	memset(reference, 0, MAX_BYTES);
	long n = host::pread(int(fd), reference, MAX_BYTES, 0);
	host::close(int(fd));
	return n > 0 && u32(n) < MAX_BYTES;
}

/* len bytes of pattern(seed) written at off; 0 or the error (ENOSPC for a short write). */
long write_pattern(long fd, u32 off, u32 len, u32 seed)
{
	for (u32 done = 0; done < len;) {
		u32 n = min(CHUNK, len - done);
		for (u32 i = 0; i < n; i++)
			buf[i] = ubifs_write_pattern(seed, done + i);
		long ret = sys_pwrite64(unsigned(fd), reinterpret_cast<char *>(buf), n, off + done);
		if (ret < 0)
			return ret;
		if (ret != long(n))
			return -ENOSPC;
		done += n;
	}
	return 0;
}

long write_file(const char *rel, int flags, u32 off, u32 len, u32 seed)
{
	long fd = sys_open(at(rel), O_WRONLY | flags, 0644);
	if (fd < 0)
		return fd;
	struct stat64 st = {};
	if (flags & O_APPEND) {
		sys_stat64(at(rel), &st);
		off = u32(st.st_size);
	}
	long ret = write_pattern(fd, off, len, seed);
	close_fd(fd);
	return ret;
}

/* The seed of chunk k of the fill's file t: every chunk differs, so one out of place shows. */
u32 chunk_seed(u32 seed, u32 k, int t) { return seed + 2 * k + u32(t); }

/* Whether the file holds exactly len bytes, chunk k pattern(chunk_seed(seed, k, t)). */
bool holds_chunks(const char *rel, u32 len, u32 seed, int t)
{
	long fd = sys_open(at(rel), O_RDONLY, 0);
	if (fd < 0)
		return false;
	bool same = true;
	u32 total = 0;
	for (long n; same && (n = sys_read(unsigned(fd), reinterpret_cast<char *>(buf), CHUNK)) > 0; total += u32(n))
		for (long i = 0; same && i < n; i++) {
			u32 pos = total + u32(i);
			same = buf[i] == ubifs_write_pattern(chunk_seed(seed, pos / CHUNK, t), pos % CHUNK);
		}
	close_fd(fd);
	return same && total == len;
}

/*
 * Two files written in turns, 4 KiB each, until the volume is full, so that
 * every LEB holds both; the first deleted. A file as big as it was goes in
 * again (nearly) although the LEBs left empty cannot hold it: garbage collection
 * must move the second's nodes out of the half-dirty LEBs. The second and
 * the new one must keep their bytes; all three go.
 */
long fill_and_recover(rig &r, u32 seed)
{
	long fd[2] = { sys_open(at("fill-a"), O_WRONLY | O_CREAT, 0644), sys_open(at("fill-b"), O_WRONLY | O_CREAT, 0644) };
	if (fd[0] < 0 || fd[1] < 0)
		return -EIO;
	u32 size = 0;
	long ret = 0;
	for (int t = 0; !ret; t ^= 1) {
		ret = write_pattern(fd[t], size, CHUNK, chunk_seed(seed, size / CHUNK, t));
		if (!ret && t)
			size += CHUNK;
	}
	close_fd(fd[0]);
	close_fd(fd[1]);
	KT_EXPECT_EQ(ret, long(-ENOSPC));
	sys_sync();
	ubifs_fs_info *c = r.info();
	long long empty = (long long)c->lp_stats.empty_lebs * c->leb_size;
	KT_EXPECT_GT(size, u32(ubifsw::FLASH / 8));
	KT_EXPECT_EQ(sys_unlink(at("fill-a")), 0L);
	/* The new file's own nodes and the index they grow are budgeted too: a few chunks less. */
	u32 again_size = size - 4 * CHUNK;
	KT_EXPECT_GT((long long)again_size, empty);
	long again = sys_open(at("fill-c"), O_WRONLY | O_CREAT, 0644);
	ret = again < 0 ? again : 0;
	u32 off = 0;
	for (; !ret && off < again_size; off += ret ? 0 : CHUNK)
		ret = write_pattern(again, off, CHUNK, chunk_seed(seed, off / CHUNK, 0));
	if (again >= 0)
		close_fd(again);
	if (ret)
		printk("ubifs write: refilled to %u of %u bytes, %lld were empty: %ld\n", off, again_size, empty, ret);
	KT_EXPECT_EQ(ret, 0L);
	sys_sync();
	/* fill-b's last write may have gone in in part: whole chunks are checked. */
	KT_EXPECT_EQ(sys_truncate64(at("fill-b"), size), 0L);
	KT_EXPECT_TRUE(holds_chunks("fill-b", size, seed, 1));
	KT_EXPECT_TRUE(holds_chunks("fill-c", again_size, seed, 0));
	KT_EXPECT_EQ(sys_unlink(at("fill-b")), 0L);
	KT_EXPECT_EQ(sys_unlink(at("fill-c")), 0L);
	return ret;
}

/* One operation of the script; 0 or the error. */
long run_op(rig &r, const ubifs_write_op &op)
{
	switch (op.op) {
	case UBIFS_WOP_CREATE:
		return write_file(op.path, O_CREAT | O_TRUNC, 0, u32(op.n1), op.seed);
	case UBIFS_WOP_APPEND:
		return write_file(op.path, O_APPEND, 0, u32(op.n1), op.seed);
	case UBIFS_WOP_PWRITE:
		return write_file(op.path, 0, u32(op.n1), u32(op.n2), op.seed);
	case UBIFS_WOP_RENAME:
		return sys_rename(at(op.path), at(op.path2, 1));
	case UBIFS_WOP_LINK:
		return sys_link(at(op.path), at(op.path2, 1));
	case UBIFS_WOP_SYMLINK:
		return sys_symlink(op.path, at(op.path2, 1));
	case UBIFS_WOP_TRUNCATE:
		return sys_truncate64(at(op.path), op.n1);
	case UBIFS_WOP_SETXATTR:
		return sys_setxattr(at(op.path), op.path2, op.value, size_t(op.vlen), 0);
	case UBIFS_WOP_REMOVEXATTR:
		return sys_removexattr(at(op.path), op.path2);
	case UBIFS_WOP_CHMOD:
		return sys_chmod(at(op.path), unsigned(op.n1));
	case UBIFS_WOP_CHOWN:
		return sys_chown(at(op.path), u32(op.n1), u32(op.n2));
	case UBIFS_WOP_UNLINK:
		return sys_unlink(at(op.path));
	case UBIFS_WOP_MKDIR:
		return sys_mkdir(at(op.path), unsigned(op.n1));
	case UBIFS_WOP_RMDIR:
		return sys_rmdir(at(op.path));
	case UBIFS_WOP_UTIMES: {
		timeval tv[2] = { { op.n1, 0 }, { op.n2, 0 } };
		return sys_utimes(at(op.path), tv);
	}
	case UBIFS_WOP_REMOUNT: {
		long ret = r.unmount();
		return ret ? ret : r.mount();
	}
	case UBIFS_WOP_FILL:
		return fill_and_recover(r, op.seed);
	}
	return -EINVAL;
}

/* ---- The tree against the host's ---- */

struct walk {
	const ubifs_write_script &s;
	bool *seen;
	int bad = 0, found = 0;

	const ubifs_write_entry *lookup(const char *rel)
	{
		int lo = 0, hi = s.nentries;
		while (lo < hi) {
			int mid = (lo + hi) / 2, cmp = strcmp(rel, s.entries[mid].path);
			if (!cmp)
				return &s.entries[mid];
			if (cmp < 0)
				hi = mid;
			else
				lo = mid + 1;
		}
		return nullptr;
	}
	void wrong(const char *rel, const char *what, long got, long want)
	{
		printk("ubifs write: \"%s\": %s %ld, the host has %ld\n", rel, what, got, want);
		bad++;
	}
	void entry(const char *rel)
	{
		const ubifs_write_entry *e = lookup(rel);
		if (!e) {
			printk("ubifs write: \"%s\" is not in the host's tree\n", rel);
			bad++;
			return;
		}
		seen[e - s.entries] = true;
		found++;
		const char *p = at(rel);
		struct stat64 st = {};
		if (sys_lstat64(p, &st)) {
			wrong(rel, "lstat", -1, 0);
			return;
		}
		if (st.st_mode != e->mode)
			wrong(rel, "mode", st.st_mode, e->mode);
		if (st.st_uid != e->uid || st.st_gid != e->gid)
			wrong(rel, "owner", st.st_uid << 16 | st.st_gid, e->uid << 16 | e->gid);
		if (st.st_nlink != e->nlink)
			wrong(rel, "links", st.st_nlink, e->nlink);
		if (!S_ISDIR(e->mode) && st.st_size != s64(e->size))
			wrong(rel, "size", long(st.st_size), long(e->size));
		if (e->mtime != -1 && st.st_mtime != e->mtime)
			wrong(rel, "mtime", st.st_mtime, e->mtime);
		if (S_ISLNK(e->mode)) {
			char target[256] = {};
			long n = sys_readlink(p, target, sizeof(target) - 1);
			if (n != long(strlen(e->target)) || memcmp(target, e->target, size_t(n)))
				wrong(rel, "link length", n, long(strlen(e->target)));
			return;
		}
		xattrs(rel, e);
		if (S_ISREG(e->mode))
			bytes(rel, e);
	}
	void xattrs(const char *rel, const ubifs_write_entry *e)
	{
		static char list[1024], value[512];
		const char *p = at(rel);
		long n = sys_llistxattr(p, list, sizeof(list));
		int count = 0;
		for (long k = 0; n > 0 && k < n; k += long(strlen(list + k)) + 1) {
			count++;
			const ubifs_write_xattr *x = nullptr;
			for (int i = 0; i < e->nxattrs; i++)
				if (!strcmp(s.xattrs[e->xattr + i].name, list + k))
					x = &s.xattrs[e->xattr + i];
			if (!x) {
				printk("ubifs write: \"%s\": attribute %s is not the host's\n", rel, list + k);
				bad++;
				continue;
			}
			long len = sys_lgetxattr(p, x->name, value, sizeof(value));
			if (len != x->len || memcmp(value, x->value, size_t(x->len)))
				wrong(rel, x->name, len, x->len);
		}
		if (n < 0 || count != e->nxattrs) {
			wrong(rel, "attributes", n < 0 ? n : count, e->nxattrs);
			for (long k = 0; n > 0 && k < n; k += long(strlen(list + k)) + 1)
				printk("ubifs write: \"%s\" has %s\n", rel, list + k);
		}
	}
	void bytes(const char *rel, const ubifs_write_entry *e)
	{
		long fd = sys_open(at(rel), O_RDONLY, 0);
		long total = 0, n = fd;
		while (fd >= 0 && (n = sys_read(unsigned(fd), reinterpret_cast<char *>(actual) + total, MAX_BYTES - total)) > 0)
			total += n;
		if (fd >= 0)
			close_fd(fd);
		if (n < 0 || total != long(e->size) || memcmp(actual, reference + e->offs, e->size))
			wrong(rel, "bytes read", n < 0 ? n : total, long(e->size));
	}
	void dir(const char *rel)
	{
		entry(rel);
		long fd = sys_open(at(rel), O_RDONLY | O_DIRECTORY, 0);
		if (fd < 0) {
			wrong(rel, "open", fd, 0);
			return;
		}
		/* The names first: the walk below reuses the path buffers. */
		static char names[4096];
		char *end = names + sizeof(names);
		int used = 0;
		alignas(8) static char dents[2048];
		for (long n; (n = sys_getdents64(unsigned(fd), reinterpret_cast<user_dirent64 *>(dents), sizeof(dents))) > 0;)
			for (long k = 0; k < n;) {
				auto *d = reinterpret_cast<user_dirent64 *>(dents + k);
				k += d->d_reclen;
				if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
					continue;
				int len = snprintf(names + used, size_t(end - names - used), "%s%s%s%c", rel, *rel ? "/" : "",
						   d->d_name, d->d_type == DT_DIR ? 'd' : '-');
				used += len + 1;
			}
		close_fd(fd);
		/* Each directory's names stay in this copy while the levels below use the shared buffer. */
		char *mine = static_cast<char *>(kmalloc(size_t(used) + 1, GFP_KERNEL));
		memcpy(mine, names, size_t(used));
		for (int k = 0; k < used;) {
			char *name = mine + k;
			int len = int(strlen(name));
			bool is_dir = name[len - 1] == 'd';
			name[len - 1] = 0;
			if (is_dir)
				dir(name);
			else
				entry(name);
			k += len + 1;
		}
		kfree(mine);
	}
};

/* Mismatches of the mounted tree against the host's, each printed; every host entry must be met. */
int compare_tree()
{
	const ubifs_write_script &s = ubifs_write_script_ref;
	static bool seen[256];
	KT_EXPECT_LE(s.nentries, 256);
	memset(seen, 0, sizeof(seen));
	walk w = { s, seen };
	w.dir("");
	for (int i = 0; i < s.nentries; i++)
		if (!seen[i]) {
			printk("ubifs write: \"%s\" of the host's tree is missing\n", s.entries[i].path);
			w.bad++;
		}
	return w.bad;
}

void script_on(bool nand, const char *image)
{
	reference = static_cast<u8 *>(vmalloc(MAX_BYTES));
	actual = static_cast<u8 *>(vmalloc(MAX_BYTES));
	KT_ASSERT_TRUE(reference && actual);
	KT_ASSERT_TRUE(load_reference());
	local_irq_enable();
	{
		rig r(nand);
		KT_ASSERT_TRUE(r.ok());
		KT_ASSERT_TRUE(r.load(image));
		KT_ASSERT_GE(r.attach(), 0);
		KT_ASSERT_EQ(r.mount(), 0L);
		/* The autoresized volume took the whole flash, and the filesystem grew with it. */
		ubifs_fs_info *c = r.info();
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_EQ(c->leb_cnt, c->vi.size);
		KT_EXPECT_GT(c->leb_cnt, 20);
		const ubifs_write_script &s = ubifs_write_script_ref;
		for (int i = 0; i < s.nops; i++) {
			long ret = run_op(r, s.ops[i]);
			if (ret)
				printk("ubifs write: operation %d on \"%s\": %ld\n", i, s.ops[i].path, ret);
			KT_EXPECT_EQ(ret, 0L);
		}
		KT_EXPECT_EQ(compare_tree(), 0);
		KT_EXPECT_EQ(r.self_check(), 0);

		KT_ASSERT_EQ(r.unmount(), 0L);
		KT_ASSERT_EQ(r.mount(), 0L);
		KT_EXPECT_EQ(compare_tree(), 0);

		KT_ASSERT_TRUE(r.reboot());
		KT_ASSERT_GE(r.attach(), 0);
		KT_ASSERT_EQ(r.mount(), 0L);
		KT_EXPECT_EQ(r.self_check(), 0);
		KT_EXPECT_EQ(compare_tree(), 0);
		KT_EXPECT_EQ(r.unmount(), 0L);
	}
	local_irq_disable();
	vfree(reference);
	vfree(actual);
}

} // namespace

KTEST_LONG(ubifs_write_nor, the_script_leaves_the_hosts_tree_across_remount_and_reattach)
{
	script_on(false, ubifs_write_nor_image);
}

KTEST_LONG(ubifs_write_nand, the_script_leaves_the_hosts_tree_across_remount_and_reattach)
{
	script_on(true, ubifs_write_nand_image);
}

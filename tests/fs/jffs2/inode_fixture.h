/*
 * In-memory inodes over jffs2t::fs for the reading and writing suites: a
 * zeroed jffs2_i_info with its sem, cleared and freed by its scope; a
 * flash whose writes fail on demand; guarded buffers.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/jffs2/compr.h"
#include "tests/fs/jffs2/jffs2_fixture.h"

namespace jffs2t {

/* The filesystem record as a mount sets it up for writing: with its summary collection. */
struct writable_fs : fs {
	explicit writable_fs(u32 size = MiB) : fs(size)
	{
		if (ok_ && jffs2_sum_init(&c))
			ok_ = false;
	}
	~writable_fs() { jffs2_sum_exit(&c); }
};

/* An inode in memory of the filesystem c; cleared and freed when it goes. */
struct info {
	jffs2_fs_info *c;
	jffs2_i_info *f;
	explicit info(jffs2_fs_info *fs, u16 mode = S_IFREG | 0644) : c(fs)
	{
		f = static_cast<jffs2_i_info *>(kmalloc(sizeof(jffs2_i_info), GFP_KERNEL | __GFP_ZERO));
		mutex_init(&f->sem);
		f->vfs_inode.i_mode = mode;
	}
	~info()
	{
		jffs2_do_clear_inode(c, f);
		kfree(f);
	}
	info(const info &) = delete;
	info &operator=(const info &) = delete;
	jffs2_i_info *operator->() const { return f; }
	operator jffs2_i_info *() const { return f; }
};

/* A header template for file data of ino, as the file code fills one. */
inline jffs2_raw_inode data_template(u32 ino, u32 file_size = 0)
{
	jffs2_raw_inode ri = {};
	ri.ino = ino;
	ri.mode = S_IFREG | 0644;
	ri.file_size = file_size;
	return ri;
}

/*
 * Writes through the flash, except that the next `fail` vectored writes
 * stop after `keep` bytes with -EIO, calling `then` (if any) as they fail.
 */
struct failing_writes {
	static inline int fail, keep;
	static inline void (*then)(void *arg);
	static inline void *then_arg;
	mtd_info *mtd;
	explicit failing_writes(mtd_info *m, int n, int k, void (*fn)(void *) = nullptr, void *arg = nullptr) : mtd(m)
	{
		fail = n;
		keep = k;
		then = fn;
		then_arg = arg;
		mtd->writev = writev;
	}
	~failing_writes() { mtd->writev = nullptr; }
	static int writev(mtd_info *m, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
	{
		size_t limit = fail > 0 ? size_t(keep) : ~size_t(0);
		*retlen = 0;
		for (unsigned long i = 0; i < count && *retlen < limit; i++) {
			size_t n = min(vecs[i].iov_len, limit - *retlen), done;
			int err = mtd_write(m, to + *retlen, n, &done, static_cast<const u8 *>(vecs[i].iov_base));
			*retlen += done;
			if (err)
				return err;
		}
		if (fail > 0) {
			fail--;
			if (then)
				then(then_arg);
			return -EIO;
		}
		return 0;
	}
};

/* The compressors, registered once whether or not start-up did. */
inline void compressors_up()
{
	if (list_empty(&jffs2_compressor_list))
		jffs2_compressors_init();
}

} // namespace jffs2t

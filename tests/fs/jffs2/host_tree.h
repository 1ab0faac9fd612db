/*
 * The check that a mount at jfm::MNT shows the host tree the images were
 * made from: names, modes, owners, sizes, link counts, symlink targets,
 * device numbers and every file's bytes.
 */
#pragma once

#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/vmalloc.h>
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/host_images.h"

namespace jfm {

/* Every entry of the host tree as the mounted filesystem shows it. */
inline void expect_host_tree()
{
	for (unsigned n = 0; n < jffs2_host_tree_count; n++) {
		const jffs2_host_entry &e = jffs2_host_tree[n];
		jfm::attrs a;
		KT_ASSERT_TRUE(jfm::stat_of(e.path, &a));
		KT_EXPECT_EQ(u32(a.mode), e.mode);
		KT_EXPECT_EQ(a.uid, e.uid);
		KT_EXPECT_EQ(a.gid, e.gid);
		KT_EXPECT_EQ(a.nlink, e.nlink);
		KT_EXPECT_EQ(u64(a.size), e.size);
		KT_EXPECT_STREQ(a.target, e.target);
		if (S_ISCHR(a.mode) || S_ISBLK(a.mode))
			KT_EXPECT_EQ(a.rdev, MKDEV(e.major, e.minor));
		if (S_ISREG(a.mode)) {
			long len;
			u8 *bytes = jfm::read_all(e.path, &len);
			KT_EXPECT_EQ(u64(len), e.size);
			if (len >= 0)
				KT_EXPECT_EQ(jfm::zcrc(bytes, size_t(len)), e.crc);
			vfree(bytes);
		}
	}
	jfm::attrs root;
	KT_ASSERT_TRUE(jfm::stat_of("", &root));
	KT_EXPECT_EQ(root.nlink, jffs2_host_root_nlink);
}

} // namespace jfm

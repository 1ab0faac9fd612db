/*
 * The server path of a dentry, as submounts and /proc/mounts take it:
 * a prefix with a trailing slash (a version-4 mount's server root,
 * "host:/") joins the path below it with one slash.
 */
#include "fs/nfs/internal.h"
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

KTEST(nfs_namespace, nfs_path_joins_the_prefix_and_the_path_with_one_slash)
{
	static const struct {
		const char *prefix;
		bool below;
		unsigned flags;
		const char *path, *relative;
	} cases[] = {
		{ "srv:/", true, 0, "srv:/second", "/second" },
		{ "srv:/", true, NFS_PATH_CANONICAL, "srv:/second", "/second" },
		{ "srv:/export", true, 0, "srv:/export/second", "/second" },
		{ "srv://", true, 0, "srv:/second", "/second" },
		{ "srv:/", false, 0, "srv:/", "" },
		{ "srv:/", false, NFS_PATH_CANONICAL, "srv:/", "/" },
	};
	for (const auto &c : cases) {
		dentry root = {}, d = {};
		root.d_parent = &root;
		root.d_fsdata = const_cast<char *>(c.prefix);
		d.d_parent = &root;
		d.d_name.name = reinterpret_cast<const unsigned char *>("second");
		d.d_name.len = 6;
		char buf[64], *rel = nullptr;
		char *got = nfs_path(&rel, c.below ? &d : &root, buf, sizeof(buf), c.flags);
		KT_ASSERT_FALSE(IS_ERR(got));
		KT_EXPECT_STREQ(got, c.path);
		KT_EXPECT_STREQ(rel, c.relative);
	}
}

KTEST(nfs_namespace, nfs_path_fills_the_buffer_exactly_and_refuses_one_byte_less)
{
	static const struct {
		const char *prefix;
		unsigned flags;
		const char *path;
	} cases[] = {
		{ "srv:/export", 0, "srv:/export/second" },
		{ "srv:/export/", NFS_PATH_CANONICAL, "srv:/export/second" },
	};
	for (const auto &c : cases) {
		dentry root = {}, d = {};
		root.d_parent = &root;
		root.d_fsdata = const_cast<char *>(c.prefix);
		d.d_parent = &root;
		d.d_name.name = reinterpret_cast<const unsigned char *>("second");
		d.d_name.len = 6;
		char buf[64], *rel = nullptr;
		ssize_t need = (ssize_t)strlen(c.path) + 1;
		char *got = nfs_path(&rel, &d, buf + sizeof(buf) - need, need, c.flags);
		KT_ASSERT_FALSE(IS_ERR(got));
		KT_EXPECT_STREQ(got, c.path);
		KT_EXPECT_TRUE(got == buf + sizeof(buf) - need);
		/* Too short for the prefix, and too short for the name itself. */
		KT_EXPECT_EQ(PTR_ERR(nfs_path(&rel, &d, buf, need - 1, c.flags)), (long)-ENAMETOOLONG);
		KT_EXPECT_EQ(PTR_ERR(nfs_path(&rel, &d, buf, 7, c.flags)), (long)-ENAMETOOLONG);
	}
}

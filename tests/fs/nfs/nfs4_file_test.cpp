/*
 * The version-4 open of a cached name: it opens on the server through the
 * directory's open_context slot and keeps the name only when the same
 * file came back; refusals the user must see come out as they are.
 */
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/fs/nfs/xdr_fixture.h"
#include "fs/nfs/nfs4_fs.h"
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>

using nfsit::nfs_ino;
using nfsit::server;

namespace {

struct open_call {
	int flags;
	unsigned attr_valid;
	unsigned mode;
	int calls;
};
constinit open_call seen = {};
constinit inode *answer_inode = nullptr;
constinit int answer_error = 0;
constinit int closes = 0;

inode *open_context(inode *, nfs_open_context *ctx, int open_flags, attr_change *attr)
{
	seen = {open_flags, attr->valid, ctx->mode, seen.calls + 1};
	if (answer_error)
		return ERR_PTR<inode>(answer_error);
	ihold(answer_inode);
	return answer_inode;
}

void close_context(nfs_open_context *, int) { closes++; }

struct files {
	dentry parent = {}, child = {};
	file f = {};
	files(server &s, nfs_ino &dir, nfs_ino &reg)
	{
		parent.d_inode = dir.i();
		parent.d_parent = &parent;
		parent.d_sb = &s.sb;
		parent.d_count = 1;
		child.d_parent = &parent;
		child.d_name = nfsxt::name_of("f");
		child.d_sb = &s.sb;
		child.d_count = 1;
		child.d_inode = reg.i();
		f.f_path.dentry = &child;
		f.f_inode = reg.i();
	}
};

} // namespace

KTEST(nfs4_file, an_open_of_a_cached_name_keeps_it_only_for_the_same_file)
{
	server s(nfs_v3_clientops);
	s.ops.open_context = open_context;
	s.ops.close_context = close_context;
	s.sb.s_active = 2;
	nfs_ino dir(s, S_IFDIR | 0755), reg(s, S_IFREG | 0644), other(s, S_IFREG | 0644);
	KT_ASSERT_NOT_NULL(dir.n);
	KT_ASSERT_NOT_NULL(reg.n);
	KT_ASSERT_NOT_NULL(other.n);
	INIT_LIST_HEAD(&reg.n->open_files);
	reg.i()->i_count = 1;
	other.i()->i_count = 1;
	static const struct {
		unsigned flags;
		int error;            /* the server's answer */
		bool same;            /* the dentry's own file comes back */
		int result;
		int flags_sent;
	} cases[] = {
		{O_RDWR, 0, true, 0, O_RDWR},
		{3 | O_CREAT | O_EXCL, 0, true, 0, O_RDWR},  /* mode 3 opens read-write; create bits go */
		{O_RDONLY, -EACCES, true, -EACCES, O_RDONLY},
		{O_RDONLY, -EPERM, true, -EPERM, O_RDONLY},
		{O_WRONLY, -ENOSPC, true, -ENOSPC, O_WRONLY},
		{O_WRONLY, -EROFS, true, -EROFS, O_WRONLY},
		{O_WRONLY, -EDQUOT, true, -EDQUOT, O_WRONLY},
		{O_RDONLY, -ENOENT, true, -EOPENSTALE, O_RDONLY},  /* gone on the server: look it up again */
		{O_RDONLY, -ESTALE, true, -EOPENSTALE, O_RDONLY},
		{O_RDONLY, 0, false, -EOPENSTALE, O_RDONLY},       /* replaced by another file */
	};
	for (const auto &c : cases) {
		files fs(s, dir, reg);
		fs.f.f_flags = c.flags;
		fs.f.f_mode = FMODE_NFS_READ;
		answer_error = c.error;
		answer_inode = c.same ? reg.i() : other.i();
		int before = seen.calls;
		KT_EXPECT_EQ(nfs4_file_open(reg.i(), &fs.f), c.result);
		KT_EXPECT_EQ(seen.calls, before + 1);
		KT_EXPECT_EQ(seen.flags, c.flags_sent);
		KT_EXPECT_EQ(seen.attr_valid, (unsigned)ATTR_OPEN);
		/* Every reference taken is given back; a kept open holds its context. */
		KT_EXPECT_EQ(reg.i()->i_count, 1);
		KT_EXPECT_EQ(other.i()->i_count, 1);
		KT_EXPECT_EQ(fs.parent.d_count, 1);
		if (c.result == 0) {
			nfs_open_context *ctx = static_cast<nfs_open_context *>(fs.f.private_data);
			KT_ASSERT_NOT_NULL(ctx);
			KT_EXPECT_EQ(ctx->lock_context.count, 1);
			KT_EXPECT_TRUE(reg.n->open_files.next == &ctx->list);
			int closed = closes;
			put_nfs_open_context(ctx);
			KT_EXPECT_EQ(closes, closed + 1);
		} else {
			KT_EXPECT_TRUE(fs.f.private_data == nullptr);
		}
	}
}

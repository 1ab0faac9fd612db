/*
 * The mount path's records with each allocation failing in turn: a server
 * record that cannot be made, and mount requests refused after their
 * strings were copied (text options and the binary record), give back
 * every object they took. Hosted only: it needs the wrapped allocators.
 */
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>

#include "fs/nfs/internal.h"
#include "tests/kernel/alloc_fault.h"

namespace {

/* Runs op with each allocation failing in turn until a run fails none; every run's objects come back. */
template <typename Op> void sweep(const char *what, Op op)
{
	int n = 1;
	for (; n < 1000; n++) {
		int held = allocfault::settled_objects();
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		long ret = op();
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		int left = allocfault::settled_objects() - held;
		if (left)
			printk(KERN_ERR "%s, allocation %d: result %ld, %d objects left\n", what, n, ret, left);
		KT_EXPECT_EQ(left, 0);
		if (!failed_one || left)
			break;
	}
	KT_EXPECT_LT(n, 1000);
	KT_EXPECT_GT(n, 1);
}

KTEST(nfs_mount_fault, a_server_record_that_cannot_be_made_leaves_nothing)
{
	nfs_free_server(nfs_alloc_server()); /* the caches' first slabs stay */
	sweep("server", [] {
		nfs_server *s = nfs_alloc_server();
		if (!s)
			return (long)-ENOMEM;
		nfs_free_server(s);
		return 0l;
	});
}

KTEST(nfs_mount_fault, refused_mount_requests_give_back_their_strings)
{
	static char text[128];
	sweep("text", [] {
		strlcpy(text, "vers=3,minorversion=1,mounthost=m,clientaddr=c,fsc=u,addr=192.0.2.1", sizeof(text));
		long r = PTR_ERR(nfs_fs_mount(&nfs_fs_type, 0, "h:/e", text));
		KT_EXPECT_TRUE(r == -EINVAL || r == -ENOMEM);
		return r;
	});
	static nfs_mount_data data;
	sweep("binary", [] {
		memset(&data, 0, sizeof(data));
		data.version = 6;
		data.flags = NFS_MOUNT_VER3;
		data.root.size = 32;
		data.addr.sin_family = AF_INET;
		data.addr.sin_addr = 0x0100000a;
		strlcpy(data.hostname, "server", sizeof(data.hostname));
		strlcpy(data.context, "a context", sizeof(data.context)); /* refused after the host name's copy */
		long r = PTR_ERR(nfs_fs_mount(&nfs_fs_type, 0, "h:/e", &data));
		KT_EXPECT_TRUE(r == -EINVAL || r == -ENOMEM);
		return r;
	});
}

} // namespace

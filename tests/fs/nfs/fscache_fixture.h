/*
 * The server model mounted as "fsc" asks: the client's and the
 * superblock's cookies made as a mount makes them (the client at
 * 10.9.0.1:2049, AUTH_UNIX), /f (size bytes) open with the given flags; the inode's,
 * the superblock's and the client's cookies are given up in that order.
 */
#pragma once

#include <qarno/in.h>
#include "fs/nfs/fscache.h"
#include "tests/fs/nfs/nfs_model.h"

namespace nfsmt {

struct cached_mount {
	mounted t;
	rpc_auth auth = {};
	rpc_clnt rpc = {};
	explicit cached_mount(unsigned flags, u64 size = 10000) : t(32768, 32768, size, flags)
	{
		if (!t.ok())
			return;
		sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&client.cl_addr);
		sin->sin_family = AF_INET;
		sin->sin_port = htons(2049);
		sin->sin_addr.s_addr = htonl(0x0a090001);
		nfs_fscache_get_client_cookie(&client);
		/* the key reads the flavour through the mount's RPC client, which the model has not */
		auth.au_flavor = 1;
		rpc.cl_auth = &auth;
		server.client = &rpc;
		server.options |= NFS_OPTION_FSCACHE;
		nfs_fscache_get_super_cookie(t.mnt->mnt_sb, nullptr, 0);
		server.client = nullptr;
	}
	~cached_mount()
	{
		if (!t.ok())
			return;
		nfs_fscache_release_inode_cookie(t.fi);
		nfs_fscache_release_super_cookie(t.mnt->mnt_sb);
		nfs_fscache_release_client_cookie(&client);
	}
	cached_mount(const cached_mount &) = delete;
	nfs_inode *ni() { return NFS_I(t.fi); }
	bool allowed() { return test_bit(NFS_INO_FSCACHE, &ni()->flags); }
};

} // namespace nfsmt

/*
 * NFS inodes without a server: a superblock whose nfs_server's client
 * carries a test copy of a version's operation table, with the ACCESS
 * slot answered from a per-credential table and its calls logged, and
 * credentials whose references the test counts.
 */
#pragma once

#include "fs/nfs/internal.h"
#include <net/sunrpc/auth.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace nfsit {

inline void cred_destroy(rpc_cred *) {}
inline const rpc_credops test_credops = { "nfs-test", nullptr, cred_destroy, nullptr, nullptr, nullptr,
					  nullptr, nullptr, nullptr, nullptr };

/* A credential the test holds one reference of; entries add theirs. */
struct test_cred {
	rpc_cred c = {};
	test_cred()
	{
		c.cr_count = 1;
		c.cr_ops = &test_credops;
		INIT_LIST_HEAD(&c.cr_lru);
	}
	int refs() const { return c.cr_count; }
};

struct access_call {
	inode *i;
	rpc_cred *cred;
	int wanted;
};

struct server {
	super_block sb = {};
	nfs_server srv = {};
	nfs_client clnt = {};
	nfs_rpc_ops ops;
	/* ACCESS answers: the mask granted to each credential, or an error */
	struct answer {
		rpc_cred *cred;
		int mask;
		int error;
	} answers[4] = {};
	access_call calls[16] = {};
	unsigned ncalls = 0;

	/* What the name operations answer: the errors a server's statuses became. */
	int create_error = 0, lookup_error = 0, remove_error = 0;
	unsigned nremoves = 0, nlookups = 0;

	explicit server(const nfs_rpc_ops &base) : ops(base)
	{
		ops.access = base.access ? access : nullptr;
		ops.create = create;
		ops.mknod = mknod;
		ops.mkdir = mkdir;
		ops.lookup = lookup;
		ops.remove = remove;
		ops.return_delegation = no_return;
		ops.have_delegation = no_delegation;
		clnt.rpc_ops = &ops;
		srv.nfs_client = &clnt;
		srv.namelen = 255;
		INIT_LIST_HEAD(&srv.delegations);
		INIT_LIST_HEAD(&srv.layouts);
		sb.s_fs_info = &srv;
		sb.s_flags = MS_ACTIVE;
		current_server() = this;
	}
	~server() { current_server() = nullptr; }
	server(const server &) = delete;

	static server *&current_server()
	{
		static server *s;
		return s;
	}
	static int no_delegation(inode *, unsigned) { return 0; }
	static int no_return(inode *) { return 0; }
	static int create(inode *, dentry *, attr_change *, int) { return current_server()->create_error; }
	static int mknod(inode *, dentry *, attr_change *, dev_t) { return current_server()->create_error; }
	static int mkdir(inode *, dentry *, attr_change *) { return current_server()->create_error; }
	static int lookup(inode *, hashed_name *, nfs_fh *, nfs_fattr *)
	{
		current_server()->nlookups++;
		return current_server()->lookup_error;
	}
	static int remove(inode *, hashed_name *)
	{
		current_server()->nremoves++;
		return current_server()->remove_error;
	}
	static int access(inode *i, nfs_access_entry *entry)
	{
		server *s = current_server();
		if (s->ncalls < 16)
			s->calls[s->ncalls] = { i, entry->cred, entry->mask };
		s->ncalls++;
		for (auto &a : s->answers)
			if (a.cred == entry->cred) {
				if (a.error)
					return a.error;
				entry->mask = a.mask;
				return 0;
			}
		entry->mask = 0;
		return 0;
	}
	void answer(unsigned slot, rpc_cred *c, int mask, int error = 0) { answers[slot] = { c, mask, error }; }
};

/* An NFS inode of the test server's superblock, with fresh attributes. */
struct nfs_ino {
	nfs_inode *n = static_cast<nfs_inode *>(kmalloc(sizeof(nfs_inode), GFP_KERNEL | __GFP_ZERO));
	nfs_ino(server &s, u16 mode)
	{
		if (!n)
			return;
		INIT_LIST_HEAD(&n->access_cache_entry_lru);
		INIT_LIST_HEAD(&n->access_cache_inode_lru);
		init_waitqueue_head(&n->waitqueue);
		n->silly_count = 1;
		n->attrtimeo = 30 * HZ;
		n->read_cache_jiffies = jiffies;
		n->vfs_inode.i_sb = &s.sb;
		n->vfs_inode.i_mode = mode;
	}
	~nfs_ino()
	{
		if (!n)
			return;
		nfs_access_zap_cache(&n->vfs_inode);
		kfree(n);
	}
	nfs_ino(const nfs_ino &) = delete;
	inode *i() { return &n->vfs_inode; }
	unsigned entries() const
	{
		unsigned k = 0;
		for (list_head *p = n->access_cache_entry_lru.next; p != &n->access_cache_entry_lru; p = p->next)
			k++;
		return k;
	}
	/* The credential of the entry at position k of the inode's list, oldest first. */
	rpc_cred *entry_cred(unsigned k) const
	{
		list_head *p = n->access_cache_entry_lru.next;
		for (; k && p != &n->access_cache_entry_lru; k--)
			p = p->next;
		return p == &n->access_cache_entry_lru ? nullptr : list_entry(p, nfs_access_entry, lru)->cred;
	}
};

} // namespace nfsit

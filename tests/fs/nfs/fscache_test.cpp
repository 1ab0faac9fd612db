/*
 * The NFS side of the local cache: the keys and auxiliary data the three
 * index levels hand a cache, byte for byte; superblocks whose keys would
 * share one index refused; and, on the server model without any cache,
 * what an open for writing does to a file's cookie and marked pages and
 * what reads with "fsc" count.
 */
#include <qarno/ktest.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/pagemap.h>
#include "fs/nfs/fscache.h"
#include "tests/fs/nfs/fscache_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* A version's client, a server of it and its superblock, as far as the keys read them. */
struct keyed {
	nfs_rpc_ops ops = {};
	nfs_client clnt = {};
	rpc_auth auth = {};
	rpc_clnt rpc = {};
	nfs_server srv = {};
	super_block sb = {};
	explicit keyed(u32 version, nfs_client *shared = nullptr)
	{
		ops.version = version;
		clnt.rpc_ops = &ops;
		auth.au_flavor = 1;
		rpc.cl_auth = &auth;
		srv.nfs_client = shared ? shared : &clnt;
		srv.client = &rpc;
		srv.fsid = { 0x1122334455667788ull, 0x99ull };
		srv.flags = NFS_MOUNT_TCP | NFS_MOUNT_UNSHARED;
		srv.rsize = 32768;
		srv.wsize = 8192;
		srv.acregmin = 3000;
		srv.acregmax = 60000;
		srv.acdirmin = 30000;
		srv.acdirmax = 60000;
		sb.s_fs_info = &srv;
		sb.s_flags = MS_RDONLY | 0x2 /* nosuid */ | MS_NOATIME | MS_ACTIVE;
	}
	~keyed() { nfs_fscache_release_super_cookie(&sb); }
	keyed(const keyed &) = delete;
	u16 super_key(u8 *buf, u16 max) { return nfs_fscache_super_index_def.get_key(&srv, buf, max); }
};

/* On the heap: a handful of these would overrun the board's 8 KB test stack. */
struct keyed_box {
	keyed *k;
	explicit keyed_box(u32 version, nfs_client *shared = nullptr)
		: k(new (kmalloc(sizeof(keyed), GFP_KERNEL)) keyed(version, shared))
	{
	}
	~keyed_box()
	{
		k->~keyed();
		kfree(k);
	}
	keyed_box(const keyed_box &) = delete;
	keyed *operator->() { return k; }
};

u8 buf[600];

} // namespace

/* Version, family, port (network order), two zero bytes, then the address: 12 or 24 bytes. */
KTEST(nfs_fscache, server_key_by_address_family)
{
	keyed_box k(3);
	sockaddr_in *sin = reinterpret_cast<sockaddr_in *>(&k->clnt.cl_addr);
	sin->sin_family = AF_INET;
	sin->sin_port = htons(2049);
	sin->sin_addr.s_addr = htonl(0x0a090001);
	memset(buf, 0xee, sizeof(buf));
	static const u8 v4[] = { 3, 0, 2, 0, 0x08, 0x01, 0, 0, 10, 9, 0, 1 };
	KT_ASSERT_EQ(nfs_fscache_server_index_def.get_key(&k->clnt, buf, sizeof(buf)), 12);
	KT_EXPECT_MEMEQ(buf, v4, 12);
	KT_EXPECT_EQ(buf[12], 0xee);

	keyed_box k6(4);
	sockaddr_in6 *sin6 = reinterpret_cast<sockaddr_in6 *>(&k6->clnt.cl_addr);
	sin6->sin6_family = AF_INET6;
	sin6->sin6_port = htons(20049);
	for (unsigned b = 0; b < 16; b++)
		sin6->sin6_addr.s6_addr[b] = (u8)(0xf0 + b);
	static const u8 v6[] = { 4, 0, 10, 0, 0x4e, 0x51, 0, 0, 0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
				 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff };
	KT_ASSERT_EQ(nfs_fscache_server_index_def.get_key(&k6->clnt, buf, sizeof(buf)), 24);
	KT_EXPECT_MEMEQ(buf, v6, 24);

	keyed_box ku(3);
	ku->clnt.cl_addr.ss_family = AF_UNIX;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(nfs_fscache_server_index_def.get_key(&ku->clnt, buf, sizeof(buf)), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: Unknown network family '1'\n"));
	KT_EXPECT_EQ(newest_level(), 4u);
}

/* The 64-byte block, the uniquifier's first bytes in its tail, then the whole uniquifier. */
KTEST(nfs_fscache, super_key_bytes)
{
	static const u8 block[60] = {
		0x03, 0, 0, 0, 0, 0, 0, 0,                      /* flags & 0x1f (read-only, nosuid), pad */
		0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, /* fsid major */
		0x99, 0, 0, 0, 0, 0, 0, 0,                      /* fsid minor */
		0x40, 0x80, 0, 0,                               /* tcp, nosharecache */
		0x00, 0x80, 0, 0, 0x00, 0x20, 0, 0,             /* rsize, wsize */
		0xb8, 0x0b, 0, 0, 0x60, 0xea, 0, 0,             /* acregmin, acregmax */
		0x30, 0x75, 0, 0, 0x60, 0xea, 0, 0,             /* acdirmin, acdirmax */
		0, 0, 0, 0, 1, 0, 0, 0,                         /* pad, AUTH_UNIX */
	};
	{
		keyed_box k(3);
		nfs_fscache_get_super_cookie(&k->sb, "abcdef", 6);
		KT_ASSERT_NOT_NULL(k->srv.fscache_key);
		memset(buf, 0xee, sizeof(buf));
		KT_ASSERT_EQ(k->super_key(buf, sizeof(buf)), 70);
		KT_EXPECT_MEMEQ(buf, block, 60);
		KT_EXPECT_EQ(buf[60], 6);
		KT_EXPECT_MEMEQ(buf + 61, "abc", 3);
		KT_EXPECT_MEMEQ(buf + 64, "abcdef", 6);
		KT_EXPECT_EQ(buf[70], 0xee);
		/* a buffer short of the uniquifier gets no key */
		KT_EXPECT_EQ(k->super_key(buf, 69), 0);
		/* no cache: the client has no cookie, so neither has the superblock */
		KT_EXPECT_NULL(k->srv.fscache);
	}
	{
		/* the length is one byte: a longer name is cut to 255, not wrapped */
		static char name[300];
		memset(name, 'n', sizeof(name));
		keyed_box k(3);
		nfs_fscache_get_super_cookie(&k->sb, name, sizeof(name));
		KT_ASSERT_EQ(k->super_key(buf, sizeof(buf)), 64 + 255);
		KT_EXPECT_EQ(buf[60], 255);
		KT_EXPECT_EQ(buf[64 + 254], 'n');
	}
	keyed_box k(3);
	nfs_fscache_get_super_cookie(&k->sb, nullptr, 0);
	memset(buf, 0xee, sizeof(buf));
	KT_ASSERT_EQ(k->super_key(buf, sizeof(buf)), 65);
	KT_EXPECT_MEMEQ(buf, block, 60);
	static const u8 tail[] = { 1, 0, 0, 0, 0 };
	KT_EXPECT_MEMEQ(buf + 60, tail, 5);
}

/* Equal keys of one client would share an index: the second superblock is refused. */
KTEST(nfs_fscache, superblocks_with_equal_keys_are_refused)
{
	static const char denied[] = "NFS: Cache request denied due to non-unique superblock keys\n";
	keyed_box a(3);
	keyed_box b(3, &a->clnt);
	u64 mark = ring_mark();
	nfs_fscache_get_super_cookie(&a->sb, nullptr, 0);
	nfs_fscache_get_super_cookie(&b->sb, nullptr, 0);
	KT_EXPECT_NOT_NULL(a->srv.fscache_key);
	KT_EXPECT_NULL(b->srv.fscache_key);
	KT_EXPECT_EQ(logged_times(mark, denied), 1);
	KT_EXPECT_EQ(newest_level(), 4u);

	/* what tells them apart: a uniquifier, any field of the block, another client */
	struct {
		const char *uniq;
		unsigned rsize;
		bool other_client;
	} cases[] = { { "two", 32768, false }, { nullptr, 4096, false }, { nullptr, 32768, true } };
	for (auto &c : cases) {
		keyed_box d(3, c.other_client ? nullptr : &a->clnt);
		d->srv.rsize = c.rsize;
		mark = ring_mark();
		nfs_fscache_get_super_cookie(&d->sb, c.uniq, c.uniq ? 3 : 0);
		KT_EXPECT_NOT_NULL(d->srv.fscache_key);
		KT_EXPECT_EQ(logged_times(mark, denied), 0);
	}
	/* a uniquifier compares over the new key's length, its length byte first */
	keyed_box e(3, &a->clnt), f(3, &a->clnt);
	nfs_fscache_get_super_cookie(&e->sb, "one", 3);
	nfs_fscache_get_super_cookie(&f->sb, "onf", 3);
	KT_EXPECT_NOT_NULL(f->srv.fscache_key);
	keyed_box g(3, &a->clnt);
	mark = ring_mark();
	nfs_fscache_get_super_cookie(&g->sb, "one", 3);
	KT_EXPECT_NULL(g->srv.fscache_key);
	KT_EXPECT_EQ(logged_times(mark, denied), 1);

	/* a released key leaves the tree: the same key is taken again */
	nfs_fscache_release_super_cookie(&a->sb);
	KT_EXPECT_NULL(a->srv.fscache_key);
	nfs_fscache_get_super_cookie(&b->sb, nullptr, 0);
	KT_EXPECT_NOT_NULL(b->srv.fscache_key);
}

/* mtime, ctime, size and (version 4) the change attribute: 32 bytes, checked whole. */
KTEST(nfs_fscache, file_key_and_auxiliary_data)
{
	static const u32 versions[] = { 3, 4 };
	for (u32 version : versions) {
		keyed_box k(version);
		nfs_inode *nfsi = static_cast<nfs_inode *>(kmalloc(sizeof(nfs_inode), GFP_KERNEL | __GFP_ZERO));
		KT_ASSERT_NOT_NULL(nfsi);
		inode *i = &nfsi->vfs_inode;
		i->i_sb = &k->sb;
		i->i_mtime = { 0x01020304, 0x05060708 };
		i->i_ctime = { 0x11121314, 0x15161718 };
		i->i_size = 0x0000000123456789ll;
		i->i_version = 0xa1a2a3a4a5a6a7a8ull;
		nfsi->fh.size = 5;
		memcpy(nfsi->fh.data, "\x01\x02\x03\x04\x05", 5);

		KT_EXPECT_EQ(nfs_fscache_inode_object_def.get_key(nfsi, buf, sizeof(buf)), 5);
		KT_EXPECT_MEMEQ(buf, "\x01\x02\x03\x04\x05", 5);
		KT_EXPECT_EQ(nfs_fscache_inode_object_def.get_key(nfsi, buf, 4), 0);
		u64 size = 0;
		nfs_fscache_inode_object_def.get_attr(nfsi, &size);
		KT_EXPECT_EQ(size, 0x123456789ull);

		u8 want[32] = { 0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x14, 0x13, 0x12,
				0x11, 0x18, 0x17, 0x16, 0x15, 0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0 };
		if (version == 4) {
			static const u8 change[8] = { 0xa8, 0xa7, 0xa6, 0xa5, 0xa4, 0xa3, 0xa2, 0xa1 };
			memcpy(want + 24, change, 8);
		}
		u8 aux[40];
		memset(aux, 0xee, sizeof(aux));
		KT_ASSERT_EQ(nfs_fscache_inode_object_def.get_aux(nfsi, aux, sizeof(aux)), 32);
		KT_EXPECT_MEMEQ(aux, want, 32);
		KT_EXPECT_EQ(aux[32], 0xee);
		u8 short_aux[10];
		KT_EXPECT_EQ(nfs_fscache_inode_object_def.get_aux(nfsi, short_aux, sizeof(short_aux)), 10);
		KT_EXPECT_MEMEQ(short_aux, want, 10);

		auto check = [&](const void *data, u16 len) { return nfs_fscache_inode_object_def.check_aux(nfsi, data, len); };
		KT_EXPECT_EQ(check(want, 32), FSCACHE_CHECKAUX_OKAY);
		KT_EXPECT_EQ(check(want, 31), FSCACHE_CHECKAUX_OBSOLETE);
		/* any field of it that differs makes the stored data obsolete */
		static const unsigned bytes[] = { 0, 4, 8, 12, 16, 24 };
		for (unsigned byte : bytes) {
			u8 other[32];
			memcpy(other, want, 32);
			other[byte] ^= 1;
			KT_EXPECT_EQ(check(other, 32), FSCACHE_CHECKAUX_OBSOLETE);
		}
		/* the change attribute counts for version 4 alone */
		i->i_version++;
		KT_EXPECT_EQ(check(want, 32), version == 4 ? FSCACHE_CHECKAUX_OBSOLETE : FSCACHE_CHECKAUX_OKAY);
		i->i_version--;
		i->i_size++;
		KT_EXPECT_EQ(check(want, 32), FSCACHE_CHECKAUX_OBSOLETE);
		kfree(nfsi);
	}
}

namespace {

using namespace nfsmt;

alignas(4096) u8 data[16384];

} // namespace

/* A write open drops the cookie and the pages' marks, and no later open brings caching back. */
KTEST(nfs_fscache, opening_for_writing_ends_caching_for_the_inode)
{
	cached_mount c(O_RDONLY);
	KT_ASSERT_TRUE(c.t.ok());
	KT_EXPECT_TRUE(c.allowed());
	KT_EXPECT_FALSE(test_bit(NFS_INO_FSCACHE, &NFS_I(c.t.mnt->mnt_root->d_inode)->flags));
	/* the first open was before the mount asked for caching */
	KT_EXPECT_NULL(c.ni()->fscache);
	c.t.reopen(O_RDONLY);
	KT_ASSERT_NOT_NULL(c.ni()->fscache);
	KT_ASSERT_EQ(c.t.read(0, data, 10000), 10000);
	page *pg = find_get_page(c.t.fi->i_mapping, 1);
	KT_ASSERT_NOT_NULL(pg);
	SetPageFsCache(pg);
	c.t.reopen(O_RDWR);
	KT_EXPECT_NULL(c.ni()->fscache);
	KT_EXPECT_FALSE(c.allowed());
	KT_EXPECT_FALSE(PageFsCache(pg));
	put_page(pg);
	c.t.reopen(O_RDONLY);
	KT_EXPECT_NULL(c.ni()->fscache);
}

/* Without a cache every page asked of it fails over to the server: only counter 1 moves. */
KTEST(nfs_fscache, reads_without_a_cache_go_to_the_server)
{
	cached_mount c(O_RDONLY);
	KT_ASSERT_TRUE(c.t.ok());
	c.t.reopen(O_RDONLY);
	KT_ASSERT_NOT_NULL(c.ni()->fscache);
	m->ncalls = 0;
	KT_ASSERT_EQ(c.t.read(0, data, 16384), 10000);
	KT_EXPECT_TRUE(matches_pattern(data, 0, 10000));
	call calls[4];
	KT_EXPECT_EQ(calls_of(P_READ, calls, 4), 1u);
	static const u64 want[__NFSIOS_FSCACHEMAX] = { 0, 3, 0, 0, 0 };
	for (unsigned k = 0; k < __NFSIOS_FSCACHEMAX; k++)
		KT_EXPECT_EQ(stats.fscache[k], want[k]);
}

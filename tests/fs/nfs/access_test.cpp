/*
 * The access cache over inodes of a test server whose ACCESS answers come
 * from a table: per-credential entries, what is asked of the server, when
 * an answer is no longer trusted, the shrinker's walk, and version 2's
 * mode-bit checks.
 */
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/shrinker.h>

using nfsit::test_cred;
using nfsit::nfs_ino;
using nfsit::server;

namespace {

constexpr int R = PERM_READ, W = PERM_WRITE, X = PERM_EXEC;

} // namespace

KTEST(nfs_access, answers_are_kept_per_credential_and_asked_for_in_full)
{
	server s(nfs_v3_clientops);
	nfs_ino f(s, S_IFREG | 0644);
	KT_ASSERT_NOT_NULL(f.n);
	test_cred alice, bob;
	s.answer(0, &alice.c, R | W);
	s.answer(1, &bob.c, R);

	/* a read check asks for read, write and exec at once */
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDONLY), 0);
	KT_ASSERT_EQ(s.ncalls, 1u);
	KT_EXPECT_EQ(s.calls[0].wanted, R | W | X);
	/* ... so her write check needs no call, and neither does a repeated read */
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_WRONLY), 0);
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDONLY), 0);
	KT_EXPECT_EQ(s.ncalls, 1u);
	/* another user has an answer of his own */
	KT_EXPECT_EQ(nfs_may_open(f.i(), &bob.c, O_RDWR), -EACCES);
	KT_EXPECT_EQ(s.ncalls, 2u);
	KT_EXPECT_EQ(nfs_may_open(f.i(), &bob.c, O_RDONLY), 0);
	KT_EXPECT_EQ(s.ncalls, 2u);
	KT_EXPECT_EQ(f.entries(), 2u);
	KT_EXPECT_EQ(alice.refs(), 2);
	/* an open for execution asks for exec alone */
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, 0x20), -EACCES);

	nfs_access_zap_cache(f.i());
	KT_EXPECT_EQ(f.entries(), 0u);
	KT_EXPECT_EQ(alice.refs(), 1);
	KT_EXPECT_EQ(bob.refs(), 1);
	KT_EXPECT_EQ(nfs_access_nr_entries, 0);
}

KTEST(nfs_access, invalidated_or_expired_answers_are_asked_again)
{
	server s(nfs_v3_clientops);
	nfs_ino f(s, S_IFREG | 0644);
	KT_ASSERT_NOT_NULL(f.n);
	test_cred alice;
	s.answer(0, &alice.c, R);
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDONLY), 0);
	KT_EXPECT_EQ(s.ncalls, 1u);

	/* the attributes changed the mode: every answer goes */
	f.n->cache_validity |= NFS_INO_INVALID_ACCESS;
	s.answer(0, &alice.c, R | W);
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDWR), 0);
	KT_EXPECT_EQ(s.ncalls, 2u);
	KT_EXPECT_EQ(f.n->cache_validity & NFS_INO_INVALID_ACCESS, 0u);
	KT_EXPECT_EQ(f.entries(), 1u);

	/* an answer lives as long as the attributes: with a timeout of 0, never */
	f.n->attrtimeo = 0;
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDONLY), 0);
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDONLY), 0);
	KT_EXPECT_EQ(s.ncalls, 4u);
	KT_EXPECT_EQ(f.entries(), 1u);
	KT_EXPECT_EQ(alice.refs(), 2);
}

KTEST(nfs_access, a_stale_handle_marks_a_file_but_not_a_directory)
{
	server s(nfs_v3_clientops);
	nfs_ino f(s, S_IFREG | 0644), d(s, S_IFDIR | 0755);
	KT_ASSERT_NOT_NULL(f.n);
	KT_ASSERT_NOT_NULL(d.n);
	test_cred alice;
	s.answer(0, &alice.c, 0, -ESTALE);
	KT_EXPECT_EQ(nfs_may_open(f.i(), &alice.c, O_RDONLY), -ESTALE);
	KT_EXPECT_TRUE(NFS_STALE(f.i()));
	KT_EXPECT_EQ(nfs_may_open(d.i(), &alice.c, O_RDONLY), -ESTALE);
	KT_EXPECT_FALSE(NFS_STALE(d.i()));
	KT_EXPECT_EQ(f.entries() + d.entries(), 0u);
	KT_EXPECT_EQ(alice.refs(), 1);
}

KTEST(nfs_access, the_shrinker_takes_the_oldest_entry_of_each_inode_it_visits)
{
	server s(nfs_v3_clientops);
	nfs_ino a(s, S_IFREG | 0644), b(s, S_IFREG | 0644), c(s, S_IFREG | 0644), d(s, S_IFREG | 0644),
		e(s, S_IFREG | 0644);
	nfs_ino *all[] = { &a, &b, &c, &d, &e };
	test_cred alice, bob;
	s.answer(0, &alice.c, R);
	s.answer(1, &bob.c, R);
	for (nfs_ino *x : all) {
		KT_ASSERT_NOT_NULL(x->n);
		nfs_may_open(x->i(), &alice.c, O_RDONLY);
		nfs_may_open(x->i(), &bob.c, O_RDONLY);
	}
	KT_ASSERT_EQ(nfs_access_nr_entries, 10);

	/* an allocation that may not enter filesystems gets nothing */
	shrink_control nofs = { GFP_KERNEL & ~__GFP_FS, 3 }, size = { GFP_KERNEL & ~__GFP_FS, 0 };
	KT_EXPECT_EQ(acl_shrinker.shrink(&acl_shrinker, &nofs), -1);
	KT_EXPECT_EQ(acl_shrinker.shrink(&acl_shrinker, &size), 0);
	KT_EXPECT_EQ(nfs_access_nr_entries, 10);

	shrink_control sc = { GFP_KERNEL, 3 };
	acl_shrinker.shrink(&acl_shrinker, &sc);
	KT_EXPECT_EQ(nfs_access_nr_entries, 7);
	for (unsigned k = 0; k < 3; k++) {
		KT_EXPECT_EQ(all[k]->entries(), 1u);
		KT_EXPECT_TRUE(all[k]->entry_cred(0) == &bob.c); /* alice's were the older */
	}
	KT_EXPECT_EQ(d.entries(), 2u);
	/* visited inodes that kept entries went to the end: d, e, a, b, c */
	nfs_ino *order[] = { &d, &e, &a, &b, &c };
	list_head *p = nfs_access_lru_list.next;
	for (nfs_ino *x : order) {
		KT_EXPECT_TRUE(p == &x->n->access_cache_inode_lru);
		p = p->next;
	}
	/* an inode whose last entry goes leaves the list */
	shrink_control more = { GFP_KERNEL, 5 };
	acl_shrinker.shrink(&acl_shrinker, &more);
	KT_EXPECT_EQ(a.entries(), 0u);
	KT_EXPECT_FALSE(test_bit(NFS_INO_ACL_LRU_SET, &a.n->flags));
	KT_EXPECT_TRUE(list_empty(&a.n->access_cache_inode_lru));
	KT_EXPECT_EQ(nfs_access_nr_entries, 2);
	KT_EXPECT_EQ(alice.refs() + bob.refs(), 4);
}

KTEST(nfs_access, permission_checks_skip_the_server_where_it_decides_later)
{
	server s(nfs_v3_clientops);
	nfs_ino dir(s, S_IFDIR | 0755), link(s, S_IFLNK | 0777);
	KT_ASSERT_NOT_NULL(dir.n);
	KT_ASSERT_NOT_NULL(link.n);
	KT_EXPECT_EQ(nfs_permission(dir.i(), PERM_EXEC | PERM_NOT_BLOCK), -ECHILD);
	KT_EXPECT_EQ(nfs_permission(dir.i(), PERM_WRITE), 0);
	KT_EXPECT_EQ(nfs_permission(link.i(), PERM_READ), 0);
	KT_EXPECT_EQ(nfs_permission(dir.i(), 0), 0);
	KT_EXPECT_EQ(s.ncalls, 0u);
	/* access(2) asks even for a write-only directory check */
	KT_EXPECT_EQ(nfs_permission(dir.i(), PERM_WRITE | PERM_ACCESS), -EACCES);
	KT_EXPECT_EQ(s.ncalls, 1u);
}

KTEST(nfs_access, version_2_checks_the_mode_bits_without_a_call)
{
	server s(nfs_v2_clientops);
	nfs_ino f(s, S_IFREG | 0644), x(s, S_IFREG | 0755);
	KT_ASSERT_NOT_NULL(f.n);
	KT_ASSERT_NOT_NULL(x.n);
	KT_EXPECT_NULL(s.ops.access);
	KT_EXPECT_EQ(nfs_permission(f.i(), PERM_EXEC), -EACCES);
	KT_EXPECT_EQ(nfs_permission(x.i(), PERM_EXEC), 0);
	KT_EXPECT_EQ(nfs_permission(f.i(), PERM_READ), 0);
	KT_EXPECT_EQ(s.ncalls, 0u);
	KT_EXPECT_EQ(nfs_access_nr_entries, 0);
}

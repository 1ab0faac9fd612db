/*
 * Propagation of mounts and unmounts, on a fixture of mounts of one
 * instance P: a shared peer, a peer that shows the subdirectory a/x, a
 * slave, a private and an unbindable copy, each on a directory of a
 * private host mount.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "mount_fixture.h"

using namespace mntt;

#define PNODE_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_pnode, name)

namespace {

struct fixture {
	vfsmount *host, *p;
	mount_record *peer, *sub_peer, *slave, *priv, *unbindable;

	bool make()
	{
		host = mount_tree_at(ns_root(), "");
		if (!host)
			return false;
		p = mount_tree_at(host, "a");
		if (!p || set_propagation(p, MS_SHARED))
			return false;
		peer = copy_tree(rec(p), p->mnt_root, 0);
		sub_peer = copy_tree(rec(p), at(p, "a/x"), 0);
		slave = copy_tree(rec(p), p->mnt_root, CL_SLAVE);
		priv = copy_tree(rec(p), p->mnt_root, CL_PRIVATE);
		unbindable = copy_tree(rec(p), p->mnt_root, CL_PRIVATE);
		if (IS_ERR(peer) || IS_ERR(sub_peer) || IS_ERR(slave) || IS_ERR(priv) || IS_ERR(unbindable))
			return false;
		set_propagation(&unbindable->mnt, MS_UNBINDABLE);
		return !graft_at(peer, host, "b") && !graft_at(sub_peer, host, "c") && !graft_at(slave, host, "d") &&
		       !graft_at(priv, host, "e") && !graft_at(unbindable, host, "a/x");
	}

	void undo()
	{
		mount_record *const copies[] = { peer, sub_peer, slave, priv, unbindable };
		for (mount_record *m : copies)
			set_propagation(&m->mnt, MS_PRIVATE);
		set_propagation(p, MS_PRIVATE);
		umount(host);
	}
};

} // namespace

PNODE_TEST(the_fixture_has_the_relations_it_names)
{
	fixture f;
	KT_ASSERT_TRUE(f.make());
	int group = rec(f.p)->mnt_group_id;
	KT_EXPECT_GT(group, 0);
	KT_EXPECT_EQ(f.peer->mnt_group_id, group);
	KT_EXPECT_EQ(f.sub_peer->mnt_group_id, group);
	KT_EXPECT_TRUE(IS_MNT_SHARED(f.peer) && IS_MNT_SHARED(f.sub_peer));
	KT_EXPECT_EQ(f.slave->mnt_master, rec(f.p));
	KT_EXPECT_EQ(f.slave->mnt_group_id, 0);
	KT_EXPECT_FALSE(IS_MNT_SHARED(f.slave));
	KT_EXPECT_TRUE(f.priv->mnt_master == nullptr && !IS_MNT_SHARED(f.priv));
	KT_EXPECT_TRUE(IS_MNT_UNBINDABLE(f.unbindable));
	f.undo();
}

PNODE_TEST(a_mount_under_a_shared_mount_reaches_peers_and_slaves_only)
{
	fixture f;
	KT_ASSERT_TRUE(f.make());
	vfsmount *n = mount_tree_at(f.p, "b");
	KT_ASSERT_NOT_NULL(n);
	mount_record *m = rec(n);
	KT_EXPECT_TRUE(IS_MNT_SHARED(m));

	struct receiver {
		const char *what;
		mount_record *mnt;
		bool copied;
		bool shared; /* a peer of the new mount */
		bool slave;  /* receives from the new mount's group */
	} table[] = {
		{ "shared peer", f.peer, true, true, false },
		{ "peer showing another directory", f.sub_peer, false, false, false },
		{ "slave", f.slave, true, false, true },
		{ "private", f.priv, false, false, false },
		{ "unbindable", f.unbindable, false, false, false },
	};
	for (const receiver &r : table) {
		printk("case: %s\n", r.what);
		mount_record *c = mounted_on(&r.mnt->mnt, "b");
		if (!r.copied) {
			KT_EXPECT_NULL(c);
			KT_EXPECT_TRUE(list_empty(&r.mnt->mnt_mounts));
			continue;
		}
		KT_ASSERT_NOT_NULL(c);
		KT_EXPECT_EQ(c->mnt.mnt_sb, n->mnt_sb);
		KT_EXPECT_EQ(c->mnt.mnt_root, n->mnt_root);
		KT_EXPECT_EQ(c->mnt_ns, my_ns());
		KT_EXPECT_EQ(IS_MNT_SHARED(c), r.shared);
		KT_EXPECT_EQ(c->mnt_group_id, r.shared ? m->mnt_group_id : 0);
		KT_EXPECT_EQ(c->mnt_master, r.slave ? m : nullptr);
	}

	/* Unmounting it takes the copies away as well. */
	int killed = instances_killed;
	umount(n);
	KT_EXPECT_NULL(mounted_on(f.p, "b"));
	KT_EXPECT_NULL(mounted_on(&f.peer->mnt, "b"));
	KT_EXPECT_NULL(mounted_on(&f.slave->mnt, "b"));
	KT_EXPECT_FALSE(d_mountpoint(at(f.p, "b")));
	KT_EXPECT_EQ(instances_killed, killed + 1);
	f.undo();
}

PNODE_TEST(a_copy_with_mounts_on_top_survives_the_propagated_unmount)
{
	fixture f;
	KT_ASSERT_TRUE(f.make());
	vfsmount *n = mount_tree_at(f.p, "b");
	KT_ASSERT_NOT_NULL(n);
	mount_record *on_peer = mounted_on(&f.peer->mnt, "b");
	mount_record *on_slave = mounted_on(&f.slave->mnt, "b");
	KT_ASSERT_TRUE(on_peer && on_slave);
	/* Something mounted on the slave's copy alone (the copy is not shared, so it stays there). */
	vfsmount *top = mount_tree_at(&on_slave->mnt, "c");
	KT_ASSERT_NOT_NULL(top);
	KT_EXPECT_TRUE(list_empty(&on_peer->mnt_mounts));

	/* Busy: the peer's copy held beyond the tree's own references. */
	mntget(&on_peer->mnt);
	KT_EXPECT_EQ(may_umount(n), 0);
	mntput(&on_peer->mnt);
	KT_EXPECT_EQ(may_umount(n), 1);

	umount(n);
	KT_EXPECT_NULL(mounted_on(&f.peer->mnt, "b"));
	KT_EXPECT_EQ(mounted_on(&f.slave->mnt, "b"), on_slave);
	KT_EXPECT_EQ(on_slave->mnt_ns, my_ns());
	/* The survivor was taken out of the group it received from. */
	KT_EXPECT_NULL(on_slave->mnt_master);
	f.undo();
}

PNODE_TEST(propagation_type_changes)
{
	vfsmount *a = new_tree();
	KT_ASSERT_EQ(set_propagation(a, MS_SHARED), 0);
	int group = rec(a)->mnt_group_id;
	mount_record *b = clone_mnt(rec(a), a->mnt_root, 0);
	mount_record *s = clone_mnt(rec(a), a->mnt_root, CL_SLAVE);
	mount_record *ss = clone_mnt(s, a->mnt_root, CL_SLAVE);
	KT_ASSERT_FALSE(IS_ERR(b) || IS_ERR(s) || IS_ERR(ss));
	KT_EXPECT_EQ(b->mnt_group_id, group);
	KT_EXPECT_EQ(ss->mnt_master, s);

	/* A member made a slave of its old group: its own slaves follow it to the new master. */
	set_propagation(a, MS_SLAVE);
	KT_EXPECT_EQ(rec(a)->mnt_master, b);
	KT_EXPECT_EQ(s->mnt_master, b);
	KT_EXPECT_EQ(rec(a)->mnt_group_id, 0);
	KT_EXPECT_EQ(b->mnt_group_id, group); /* the group lives on in b */
	KT_EXPECT_EQ(list_first_entry(&b->mnt_slave_list, mount_record, mnt_slave), rec(a));

	/* The only member made a slave has no master to receive from; its slaves are cut loose. */
	set_propagation(&b->mnt, MS_SLAVE);
	KT_EXPECT_NULL(b->mnt_master);
	KT_EXPECT_FALSE(IS_MNT_SHARED(b));
	KT_EXPECT_EQ(b->mnt_group_id, 0);
	KT_EXPECT_NULL(rec(a)->mnt_master);
	KT_EXPECT_NULL(s->mnt_master);
	KT_EXPECT_EQ(ss->mnt_master, s);

	/* The freed group ID is the next one handed out. */
	KT_EXPECT_EQ(set_propagation(&s->mnt, MS_SHARED), 0);
	KT_EXPECT_EQ(s->mnt_group_id, group);
	set_propagation(&ss->mnt, MS_UNBINDABLE);
	KT_EXPECT_TRUE(IS_MNT_UNBINDABLE(ss) && ss->mnt_master == nullptr);
	KT_EXPECT_TRUE(list_empty(&s->mnt_slave_list));
	set_propagation(&ss->mnt, MS_SHARED);
	KT_EXPECT_FALSE(IS_MNT_UNBINDABLE(ss));
	mount_record *const made[] = { rec(a), b, s, ss };
	for (mount_record *m : made) {
		set_propagation(&m->mnt, MS_PRIVATE);
		mntput(&m->mnt);
	}
}

PNODE_TEST(the_dominating_group_is_the_nearest_visible_master)
{
	fixture f;
	KT_ASSERT_TRUE(f.make());
	path root = { ns_root(), ns_root()->mnt_root };
	KT_EXPECT_EQ(get_dominating_id(f.slave, &root), rec(f.p)->mnt_group_id);
	KT_EXPECT_EQ(get_dominating_id(f.priv, &root), 0);
	/* Under a root that shows none of the group, nothing dominates. */
	path elsewhere = { f.host, at(f.host, "e") };
	KT_EXPECT_EQ(get_dominating_id(f.slave, &elsewhere), 0);
	f.undo();
}

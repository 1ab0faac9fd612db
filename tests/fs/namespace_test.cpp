/*
 * The mount tree: identifiers, the stack of mounts on one place, the
 * attach checks, unmounting and releasing trees, copies, expiry, pins,
 * namespaces, and the initial tree start-up builds.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/namespace_ops.h>
#include "mount_fixture.h"
#include "tests/ktest/test_cred.h"
#include "walk_fixture.h"

using namespace mntt;

#define MOUNT_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_namespace, name)

MOUNT_TEST(boot_task_roots_and_namespace_are_the_rootfs_mount)
{
	mount_namespace *ns = init_task.nsproxy->mnt_ns;
	KT_ASSERT_NOT_NULL(ns);
	mount_record *root = ns->root;
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_STREQ(root->mnt.mnt_sb->s_type->name, "rootfs");
	KT_EXPECT_STREQ(root->mnt_devname, "rootfs");
	KT_EXPECT_EQ(root->mnt_id, 1); /* after the internal sysfs mount */
	KT_EXPECT_EQ(root->mnt_ns, ns);
	KT_EXPECT_TRUE(root->mnt_parent == root);
	/* The namespace proxy's reference and the boot task's own. */
	KT_EXPECT_EQ(ns->count, 2);
	KT_EXPECT_EQ(list_first_entry(&ns->list, mount_record, mnt_list), root);
	KT_EXPECT_EQ(init_task.fs->root.mnt, &root->mnt);
	KT_EXPECT_EQ(init_task.fs->root.dentry, root->mnt.mnt_root);
	KT_EXPECT_EQ(init_task.fs->pwd.mnt, &root->mnt);
	KT_EXPECT_EQ(init_task.fs->pwd.dentry, root->mnt.mnt_root);
	task_struct *one = find_task_by_pid_ns(1, &init_pid_ns);
	if (one) {
		KT_EXPECT_EQ(one->nsproxy->mnt_ns, ns);
		KT_EXPECT_EQ(one->fs->root.mnt, &root->mnt);
		KT_EXPECT_EQ(one->fs->root.dentry, root->mnt.mnt_root);
	}
}

MOUNT_TEST(mount_ids_and_group_ids_are_the_smallest_free)
{
	vfsmount *m[4];
	for (vfsmount *&x : m)
		x = new_tree();
	int first = rec(m[0])->mnt_id;
	for (int i = 1; i < 4; i++)
		KT_EXPECT_EQ(rec(m[i])->mnt_id, first + i);
	mntput(m[1]);
	mntput(m[2]);
	/* A filesystem that fails its mount leaves no mount and no ID behind. */
	static fs_type failing = {};
	failing.name = "failing";
	failing.mount = [](fs_type *, int, const char *, void *) { return ERR_PTR<dentry>(-EIO); };
	KT_EXPECT_EQ((long)vfs_kern_mount(&failing, 0, "x", nullptr), (long)-EIO);
	vfsmount *again = new_tree();
	KT_EXPECT_EQ(rec(again)->mnt_id, first + 1);
	vfsmount *next = new_tree();
	KT_EXPECT_EQ(rec(next)->mnt_id, first + 2);

	/* Peer groups start at 1; a freed one is handed out again first. */
	KT_EXPECT_EQ(set_propagation(m[0], MS_SHARED), 0);
	KT_EXPECT_EQ(set_propagation(m[3], MS_SHARED), 0);
	KT_EXPECT_EQ(rec(m[0])->mnt_group_id, 1);
	KT_EXPECT_EQ(rec(m[3])->mnt_group_id, 2);
	KT_EXPECT_TRUE(IS_MNT_SHARED(rec(m[0])));
	KT_EXPECT_EQ(set_propagation(m[0], MS_PRIVATE), 0);
	KT_EXPECT_EQ(rec(m[0])->mnt_group_id, 0);
	KT_EXPECT_FALSE(IS_MNT_SHARED(rec(m[0])));
	KT_EXPECT_EQ(set_propagation(again, MS_SHARED), 0);
	KT_EXPECT_EQ(rec(again)->mnt_group_id, 1);
	set_propagation(again, MS_PRIVATE);
	set_propagation(m[3], MS_PRIVATE);
	vfsmount *const all[] = { m[0], m[3], again, next };
	for (vfsmount *x : all)
		mntput(x);
}

MOUNT_TEST(stacked_mounts_are_found_oldest_first_and_new_ones_go_on_top)
{
	vfsmount *host = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(host);
	vfsmount *older = new_tree(), *newer = new_tree();
	path p = { host, at(host, "a") };
	down_write(&namespace_sem);
	KT_EXPECT_EQ(attach_recursive_mnt(rec(older), &p, nullptr), 0);
	KT_EXPECT_EQ(attach_recursive_mnt(rec(newer), &p, nullptr), 0);
	up_write(&namespace_sem);
	KT_EXPECT_TRUE(d_mountpoint(p.dentry));
	int count = mnt_get_count(older);
	vfsmount *found = lookup_mnt(&p);
	KT_EXPECT_EQ(found, older);
	KT_EXPECT_EQ(mnt_get_count(older), count + 1);
	mntput(found);
	KT_EXPECT_EQ(__lookup_mnt(host, p.dentry, 1), rec(older));
	KT_EXPECT_EQ(__lookup_mnt(host, p.dentry, 0), rec(newer));
	KT_EXPECT_NULL(__lookup_mnt(host, at(host, "b"), 1));

	/* Through the mount path, a third mount lands on the top of the first's root, not beside them. */
	vfsmount *third = new_tree();
	KT_EXPECT_EQ(add_mount(third, host, "a"), 0);
	KT_EXPECT_EQ(rec(third)->mnt_parent, rec(older));
	KT_EXPECT_EQ(rec(third)->mnt_mountpoint, older->mnt_root);

	int killed = instances_killed;
	umount(host);
	KT_EXPECT_EQ(instances_killed, killed + 4);
	/* The root's dentry stays marked: kdevtmpfs's namespace mounts on it too. */
	KT_EXPECT_NULL(mounted_on(ns_root(), ""));
}

MOUNT_TEST(adding_a_mount_is_refused_where_it_cannot_go)
{
	vfsmount *host = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(host);
	vfsmount *outside = new_tree();
	vfsmount *internal = kern_mount(&tree_fs);
	KT_ASSERT_FALSE(IS_ERR(internal));

	struct refusal {
		const char *what;
		vfsmount *parent;
		const char *at;
		const char *root; /* the new mount's root in a fresh instance */
		int flags;
		int err;
	} cases[] = {
		{ "a directory tree on a regular file", host, "f", "", 0, -ENOTDIR },
		{ "a file on a directory", host, "a", "f", 0, -ENOTDIR },
		{ "a symbolic link", host, "a", "l", 0, -EINVAL },
		{ "under a mount of no namespace", outside, "a", "", 0, -EINVAL },
		{ "an automount under a mount of no namespace", outside, "a", "", MNT_SHRINKABLE, -EINVAL },
		{ "an automount under an internal mount", internal, "a", "", MNT_SHRINKABLE, -EINVAL },
	};
	for (const refusal &c : cases) {
		printk("case: %s\n", c.what);
		vfsmount *src = new_tree();
		mount_record *m = clone_mnt(rec(src), at(src, c.root), 0);
		mntput(src);
		int count = mnt_get_count(c.parent);
		KT_EXPECT_EQ(add_mount(&m->mnt, c.parent, c.at, c.flags), c.err);
		KT_EXPECT_EQ(mnt_get_count(c.parent), count);
		KT_EXPECT_FALSE(d_mountpoint(at(c.parent, c.at)));
		KT_EXPECT_TRUE(list_empty(&m->mnt_list));
		mntput(&m->mnt);
	}

	/* The same instance on its own root. */
	mount_record *same = clone_mnt(rec(host), host->mnt_root, 0);
	KT_EXPECT_EQ(add_mount(&same->mnt, host, ""), -EBUSY);
	mntput(&same->mnt);

	/* A removed directory, and one marked as no place to mount on. */
	vfsmount *gone = new_tree();
	dentry *removed = at(host, "d");
	d_drop(removed);
	KT_EXPECT_EQ(add_mount_at(gone, host, removed), -ENOENT);
	dput(removed); /* the instance's pin goes with the name */
	at(host, "c")->d_flags |= DCACHE_CANT_MOUNT;
	KT_EXPECT_EQ(add_mount(gone, host, "c"), -ENOENT);
	at(host, "c")->d_flags &= ~DCACHE_CANT_MOUNT;

	/* A filesystem that refuses user mounts. */
	gone->mnt_sb->s_flags |= MS_NOUSER;
	KT_EXPECT_EQ(add_mount(gone, host, "b"), -EINVAL);
	mntput(gone);

	int killed = instances_killed;
	kern_unmount(internal);
	mntput(outside);
	umount(host);
	KT_EXPECT_EQ(instances_killed, killed + 3);
}

MOUNT_TEST(unmounting_a_tree_releases_every_mount_and_reference)
{
	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	vfsmount *mid = mount_tree_at(top, "a");
	vfsmount *low = mount_tree_at(mid, "a/x");
	vfsmount *side = mount_tree_at(top, "b");
	KT_ASSERT_TRUE(mid && low && side);
	KT_EXPECT_EQ(children(top), 3);
	KT_EXPECT_EQ(rec(low)->mnt_ns, my_ns());
	KT_EXPECT_EQ(rec(top)->mnt_mountpoint, ns_root()->mnt_root);

	/* Each mount has its tree's reference and one per child. */
	KT_EXPECT_EQ(mnt_get_count(top), 3);
	KT_EXPECT_EQ(mnt_get_count(mid), 2);
	KT_EXPECT_EQ(mnt_get_count(low), 1);
	/* The busy tests allow the asker one reference of its own. */
	KT_EXPECT_EQ(may_umount(top), 0); /* it has children */
	mntget(low);
	KT_EXPECT_EQ(may_umount_tree(top), 1);
	KT_EXPECT_EQ(may_umount(low), 1);
	mntget(low);
	KT_EXPECT_EQ(may_umount_tree(top), 0);
	KT_EXPECT_EQ(may_umount(low), 0);
	mntput(low);

	/* A held mount outlives the unmount, cut loose from its parent. */
	int killed = instances_killed;
	umount(mid);
	KT_EXPECT_EQ(instances_killed, killed + 1);
	KT_EXPECT_NULL(rec(low)->mnt_ns);
	KT_EXPECT_TRUE(rec(low)->mnt_parent == rec(low));
	KT_EXPECT_EQ(mnt_get_count(low), 1);
	KT_EXPECT_EQ(mnt_get_count(top), 2);
	KT_EXPECT_EQ(rec(top)->mnt_ghosts, 0);
	KT_EXPECT_FALSE(d_mountpoint(at(top, "a")));
	KT_EXPECT_TRUE(d_mountpoint(at(top, "b")));
	mntput(low);
	KT_EXPECT_EQ(instances_killed, killed + 2);

	umount(top);
	KT_EXPECT_EQ(instances_killed, killed + 4);
	KT_EXPECT_NULL(mounted_on(ns_root(), ""));
	KT_EXPECT_TRUE(list_is_last(&my_ns()->root->mnt_list, &my_ns()->list));
}

MOUNT_TEST(copies_skip_unbindable_subtrees_unless_all_are_copied)
{
	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	vfsmount *unbindable = mount_tree_at(top, "a");
	vfsmount *below = mount_tree_at(unbindable, "b");
	vfsmount *plain = mount_tree_at(top, "b");
	vfsmount *outside_root = mount_tree_at(top, "c");
	KT_ASSERT_TRUE(unbindable && below && plain && outside_root);
	set_propagation(unbindable, MS_UNBINDABLE);

	mount_record *copy = copy_tree(rec(top), top->mnt_root, 0);
	KT_ASSERT_FALSE(IS_ERR(copy));
	KT_EXPECT_EQ(children(&copy->mnt), 2);
	KT_EXPECT_EQ(copy->mnt_mountpoint, rec(top)->mnt_mountpoint);
	mount_record *c = list_first_entry(&copy->mnt_mounts, mount_record, mnt_child);
	KT_EXPECT_EQ(c->mnt.mnt_sb, plain->mnt_sb);
	KT_EXPECT_EQ(c->mnt_mountpoint, at(top, "b"));
	KT_EXPECT_EQ(__lookup_mnt(&copy->mnt, at(top, "b"), 1), c);
	umount(&copy->mnt, 0);

	mount_record *all = copy_tree(rec(top), top->mnt_root, CL_COPY_ALL);
	KT_ASSERT_FALSE(IS_ERR(all));
	KT_EXPECT_EQ(children(&all->mnt), 4);
	umount(&all->mnt, 0);

	/* A copy of a subdirectory takes only the mounts on and below it. */
	mount_record *sub = copy_tree(rec(top), at(top, "b"), 0);
	KT_ASSERT_FALSE(IS_ERR(sub));
	KT_EXPECT_EQ(children(&sub->mnt), 1);
	umount(&sub->mnt, 0);

	KT_EXPECT_EQ((long)copy_tree(rec(unbindable), unbindable->mnt_root, 0), (long)-EINVAL);
	int killed = instances_killed;
	umount(top);
	KT_EXPECT_EQ(instances_killed, killed + 5);
}

MOUNT_TEST(an_unused_mount_expires_on_the_second_pass)
{
	vfsmount *host = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(host);
	vfsmount *m = mount_tree_at(host, "a");
	KT_ASSERT_NOT_NULL(m);
	LIST_HEAD(expiry);
	mnt_set_expiry(m, &expiry);

	mark_mounts_for_expiry(&expiry);
	KT_EXPECT_EQ(mounted_on(host, "a"), rec(m));
	/* A use in between takes the mark away. */
	mntput(mntget(m));
	mark_mounts_for_expiry(&expiry);
	KT_EXPECT_EQ(mounted_on(host, "a"), rec(m));
	/* Still in use at the second pass: stays. */
	mntget(m);
	mark_mounts_for_expiry(&expiry);
	KT_EXPECT_EQ(mounted_on(host, "a"), rec(m));
	rec(m)->mnt_count--; /* a drop that leaves the mark, as a lock-free walk's does */
	int killed = instances_killed;
	mark_mounts_for_expiry(&expiry);
	KT_EXPECT_NULL(mounted_on(host, "a"));
	KT_EXPECT_TRUE(list_empty(&expiry));
	KT_EXPECT_EQ(instances_killed, killed + 1);
	umount(host);
}

MOUNT_TEST(a_pinned_mount_survives_its_last_reference)
{
	vfsmount *m = new_tree();
	int killed = instances_killed;
	mnt_pin(m);
	mnt_pin(m);
	mntput(m);
	KT_EXPECT_EQ(mnt_get_count(m), 2);
	KT_EXPECT_EQ(rec(m)->mnt_pinned, 0);
	KT_EXPECT_EQ(instances_killed, killed);
	mntget(m);
	mnt_pin(m);
	mnt_unpin(m);
	KT_EXPECT_EQ(mnt_get_count(m), 4);
	mntput(m);
	mntput(m);
	mntput(m);
	mntput(m);
	KT_EXPECT_EQ(instances_killed, killed + 1);
}

MOUNT_TEST(an_automount_goes_on_as_shrinkable_and_a_refused_one_is_dropped)
{
	vfsmount *host = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(host);
	host->mnt_flags |= MNT_NOSUID;
	LIST_HEAD(expiry);

	/* Two references: the tree's and the walk's, which the walker keeps. */
	vfsmount *m = mntget(new_tree());
	path p = { mntget(host), dget(at(host, "a")) };
	KT_EXPECT_EQ(finish_automount(m, &p), 0);
	path_put(&p);
	KT_EXPECT_EQ(mounted_on(host, "a"), rec(m));
	KT_EXPECT_EQ(m->mnt_flags, MNT_NOSUID | MNT_SHRINKABLE);
	mntput(m);

	/* Refused: off its expiry list, both references gone, the instance with them. */
	const struct {
		const char *what;
		bool same; /* the new mount is the host's instance at the host's root */
		const char *at;
		int err;
	} refusals[] = {
		{ "its own instance at its own root", true, "", -ELOOP },
		{ "a directory tree on a regular file", false, "f", -ENOTDIR },
	};
	for (const auto &c : refusals) {
		printk("case: %s\n", c.what);
		int active = host->mnt_sb->s_active, killed = instances_killed;
		vfsmount *n = c.same ? &clone_mnt(rec(host), host->mnt_root, 0)->mnt : new_tree();
		mntget(n);
		mnt_set_expiry(n, &expiry);
		path q = { mntget(host), dget(at(host, c.at)) };
		KT_EXPECT_EQ(finish_automount(n, &q), c.err);
		path_put(&q);
		KT_EXPECT_TRUE(list_empty(&expiry));
		KT_EXPECT_EQ(host->mnt_sb->s_active, active);
		KT_EXPECT_EQ(instances_killed, killed + (c.same ? 0 : 1));
	}

	int killed = instances_killed;
	umount(host);
	KT_EXPECT_EQ(instances_killed, killed + 2);
}

MOUNT_TEST(internal_and_collected_mounts)
{
	KT_EXPECT_EQ((long)kern_mount(nullptr), (long)-ENODEV);
	KT_EXPECT_EQ((long)vfs_kern_mount(nullptr, 0, "x", nullptr), (long)-ENODEV);
	kern_unmount(nullptr);
	kern_unmount(ERR_PTR<vfsmount>(-ENOMEM));

	vfsmount *k = kern_mount(&tree_fs);
	KT_ASSERT_FALSE(IS_ERR(k));
	KT_EXPECT_EQ(rec(k)->mnt_ns, MNT_NS_INTERNAL);
	KT_EXPECT_EQ(k->mnt_flags, MNT_INTERNAL);
	KT_EXPECT_STREQ(rec(k)->mnt_devname, "mnttree");
	kern_unmount(k);

	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	vfsmount *child = mount_tree_at(top, "a");
	set_propagation(top, MS_SHARED);
	path p = { top, top->mnt_root };
	vfsmount *copy = collect_mounts(&p);
	KT_ASSERT_NOT_NULL(copy);
	KT_EXPECT_EQ(rec(copy)->mnt_group_id, 0);
	KT_EXPECT_FALSE(IS_MNT_SHARED(rec(copy)));
	KT_EXPECT_NULL(rec(copy)->mnt_ns);
	struct visit {
		vfsmount *seen[4];
		int n;
	} v = {};
	auto record = [](vfsmount *m, void *arg) {
		visit *w = (visit *)arg;
		w->seen[w->n++] = m;
		return 0;
	};
	KT_EXPECT_EQ(iterate_mounts(record, &v, copy), 0);
	KT_EXPECT_EQ(v.n, 2);
	KT_EXPECT_EQ(v.seen[0], copy);
	KT_EXPECT_EQ(v.seen[1]->mnt_sb, child->mnt_sb);
	auto stop = [](vfsmount *m, void *arg) { return m == arg ? 7 : 0; };
	KT_EXPECT_EQ(iterate_mounts(stop, v.seen[1], copy), 7);
	drop_collected_mounts(copy);

	path inner = { child, at(child, "a/x") };
	path outer = { top, top->mnt_root };
	path side = { top, at(top, "b") };
	KT_EXPECT_EQ(path_is_under(&inner, &outer), 1);
	KT_EXPECT_EQ(path_is_under(&inner, &side), 0);
	KT_EXPECT_EQ(path_is_under(&outer, &inner), 0);
	set_propagation(top, MS_PRIVATE);
	umount(top);
}

MOUNT_TEST(a_new_namespace_copies_the_tree_and_moves_the_context)
{
	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	vfsmount *ro = mount_tree_at(top, "a");
	KT_ASSERT_NOT_NULL(ro);
	ro->mnt_flags |= MNT_READONLY;
	set_propagation(top, MS_SHARED);

	mount_namespace *same = copy_mnt_ns(0, my_ns(), &init_user_ns, nullptr);
	KT_EXPECT_EQ(same, my_ns());
	put_mnt_ns(same);

	fs_struct fs = {};
	fs.users = 1;
	fs.root = { mntget(top), dget(top->mnt_root) };
	fs.pwd = { mntget(ro), dget(ro->mnt_root) };
	static user_ns other = {};
	other.parent = &init_user_ns;
	u64 seq = my_ns()->seq;
	mount_namespace *ns = copy_mnt_ns(CLONE_NEWNS, my_ns(), &other, &fs);
	KT_ASSERT_FALSE(IS_ERR(ns));
	KT_EXPECT_EQ(ns->count, 1);
	KT_EXPECT_GT(ns->seq, seq);
	KT_EXPECT_EQ(ns->root->mnt.mnt_sb, ns_root()->mnt_sb);
	KT_EXPECT_NE(ns->root, my_ns()->root);

	/* Another owner: the shared mount is copied as its slave, the read-only one locked read-only. */
	mount_record *ctop = list_first_entry(&ns->root->mnt_mounts, mount_record, mnt_child);
	mount_record *cro = list_first_entry(&ctop->mnt_mounts, mount_record, mnt_child);
	KT_EXPECT_EQ(ctop->mnt_master, rec(top));
	KT_EXPECT_FALSE(IS_MNT_SHARED(ctop));
	KT_EXPECT_EQ(cro->mnt.mnt_flags & (MNT_READONLY | MNT_LOCK_READONLY), MNT_READONLY | MNT_LOCK_READONLY);
	int n = 0;
	mount_record *m;
	list_for_each_entry(m, &ns->list, mnt_list) {
		KT_EXPECT_EQ(m->mnt_ns, ns);
		n++;
	}
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(fs.root.mnt, &ctop->mnt);
	KT_EXPECT_EQ(fs.pwd.mnt, &cro->mnt);
	KT_EXPECT_EQ(mnt_get_count(top), 2);
	KT_EXPECT_EQ(mnt_get_count(ro), 1);

	/* The last reference unmounts the copy; the original stays. */
	dput(fs.root.dentry);
	mntput(fs.root.mnt);
	dput(fs.pwd.dentry);
	mntput(fs.pwd.mnt);
	int killed = instances_killed;
	put_mnt_ns(ns);
	KT_EXPECT_EQ(instances_killed, killed);
	KT_EXPECT_TRUE(list_empty(&rec(top)->mnt_slave_list));
	set_propagation(top, MS_PRIVATE);
	umount(top);
	KT_EXPECT_EQ(instances_killed, killed + 2);
}

MOUNT_TEST(joining_a_namespace_needs_the_privileges_and_an_unshared_context)
{
	/* Process 1 shares its context with the boot task and kthreadd: join from a private copy. */
	fs_struct *shared = current->fs;
	KT_ASSERT_EQ(unshare_fs_struct(), 0);
	mount_namespace *mine = mntns_get(current);
	KT_ASSERT_EQ(mine, my_ns());
	KT_EXPECT_EQ(mntns_inum(mine), mine->proc_inum);
	mntns_put(mine);

	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	mount_namespace *other = copy_mnt_ns(CLONE_NEWNS, my_ns(), &init_user_ns, nullptr);
	KT_ASSERT_FALSE(IS_ERR(other));
	nsproxy proxy = *current->nsproxy;

	current->fs->users++;
	KT_EXPECT_EQ(mntns_install(&proxy, other), -EINVAL);
	current->fs->users--;
	/* Changing root and administering the system are both needed. */
	kernel_cap_t caps = test_cred().cap_effective;
	const int needed[] = { CAP_SYS_CHROOT, CAP_SYS_ADMIN };
	for (int cap : needed) {
		test_cred().cap_effective.cap[0] &= ~(1u << cap);
		KT_EXPECT_EQ(mntns_install(&proxy, other), -EPERM);
		test_cred().cap_effective = caps;
	}
	KT_EXPECT_EQ(proxy.mnt_ns, my_ns());

	/* The caller lands on the top of the stack on the namespace's root. */
	path saved_root, saved_pwd;
	get_fs_root(current->fs, &saved_root);
	get_fs_pwd(current->fs, &saved_pwd);
	get_mnt_ns(my_ns()); /* the reference proxy.mnt_ns gives up */
	KT_EXPECT_EQ(mntns_install(&proxy, other), 0);
	KT_EXPECT_EQ(proxy.mnt_ns, other);
	mount_record *copy_top = list_first_entry(&other->root->mnt_mounts, mount_record, mnt_child);
	KT_EXPECT_EQ(current->fs->root.mnt, &copy_top->mnt);
	KT_EXPECT_EQ(current->fs->root.dentry, copy_top->mnt.mnt_root);
	KT_EXPECT_EQ(current->fs->pwd.mnt, &copy_top->mnt);

	set_fs_root(current->fs, &saved_root);
	set_fs_pwd(current->fs, &saved_pwd);
	path_put(&saved_root);
	path_put(&saved_pwd);
	put_mnt_ns(other); /* the proxy's */
	put_mnt_ns(other);
	umount(top);
	task_struct fake{};
	fake.fs = current->fs;
	exit_fs(&fake);
	shared->users++;
	current->fs = shared;
}

/* A directory made in dir's instance, without a reference. */
static dentry *mkdir_in(dentry *dir, const char *name)
{
	mutex_lock(&dir->d_inode->i_mutex);
	dentry *d = lookup_one_len(name, dir, strlen(name));
	if (!IS_ERR(d) && vfs_mkdir(dir->d_inode, d, 0755))
		d = ERR_PTR<dentry>(-EIO);
	mutex_unlock(&dir->d_inode->i_mutex);
	if (IS_ERR(d))
		return nullptr;
	dput(d);
	return d;
}

/* A fresh walkable instance holding a/x, attached nowhere. */
static vfsmount *tree_with_a_x()
{
	vfsmount *m = walkt::new_instance();
	dentry *a = mkdir_in(m->mnt_root, "a");
	KT_EXPECT_NOT_NULL(a && mkdir_in(a, "x"));
	return m;
}

/* A lookup inside a mount of its own: the dentry comes back with its instance active and locked, the mount gone. */
MOUNT_TEST(mount_subtree_returns_the_named_dentry_and_drops_the_private_tree)
{
	int dentries = nr_dentry, inodes = nr_inodes;
	dentry *d = mount_subtree(tree_with_a_x(), "a/x");
	KT_ASSERT_EQ(IS_ERR(d) ? PTR_ERR(d) : 0L, 0L);
	super_block *sb = d->d_sb;
	KT_EXPECT_STREQ((const char *)d->d_name.name, "x");
	KT_EXPECT_EQ(sb->s_active, 1); /* the mount's own reference went with the namespace */
	KT_EXPECT_EQ(down_read_trylock(&sb->s_umount), 0);
	up_write(&sb->s_umount);
	dput(d);
	deactivate_super(sb);
	KT_EXPECT_EQ(nr_dentry, dentries);
	KT_EXPECT_EQ(nr_inodes, inodes);

	/* A failed lookup leaves nothing: the tree goes with the namespace. */
	KT_EXPECT_EQ(PTR_ERR(mount_subtree(tree_with_a_x(), "a/missing")), (long)-ENOENT);
	KT_EXPECT_EQ(nr_dentry, dentries);
	KT_EXPECT_EQ(nr_inodes, inodes);
}

MOUNT_TEST(our_mounts_are_those_of_the_callers_namespace)
{
	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	vfsmount *loose = new_tree();
	mount_namespace *other = copy_mnt_ns(CLONE_NEWNS, my_ns(), &init_user_ns, nullptr);
	KT_ASSERT_FALSE(IS_ERR(other));
	KT_EXPECT_TRUE(our_mnt(top));
	KT_EXPECT_TRUE(our_mnt(ns_root()));
	KT_EXPECT_FALSE(our_mnt(loose));
	KT_EXPECT_FALSE(our_mnt(&other->root->mnt));
	put_mnt_ns(other);
	mntput(loose);
	umount(top);
}

/* Chrooted means a root other than the top of the stack on the namespace's root. */
MOUNT_TEST(chrooted_is_a_root_below_or_under_the_namespace_top)
{
	path saved;
	get_fs_root(current->fs, &saved);
	vfsmount *top = mount_tree_at(ns_root(), "");
	KT_ASSERT_NOT_NULL(top);
	struct {
		vfsmount *mnt;
		const char *dir;
		bool chrooted;
	} cases[] = {
		{top, "", false},       /* the top of the stack */
		{top, "a", true},       /* a directory of it */
		{ns_root(), "", true},  /* the root the top hides */
	};
	for (const auto &c : cases) {
		path root = {c.mnt, at(c.mnt, c.dir)};
		set_fs_root(current->fs, &root);
		KT_EXPECT_EQ(current_chrooted(), c.chrooted);
	}
	set_fs_root(current->fs, &saved);
	path_put(&saved);
	umount(top);
}

/* The marks follow the proc and sysfs mounts of the caller's namespace; a mark once set stays. */
KTEST(fs_namespace_policy, marks_follow_the_proc_and_sysfs_mounts_of_the_namespace)
{
	vfsmount *tree = new_tree();
	KT_ASSERT_FALSE(IS_ERR(tree));
	mount_namespace *ns = create_mnt_ns(mntget(tree));
	KT_ASSERT_FALSE(IS_ERR(ns));
	mount_namespace *saved = current->nsproxy->mnt_ns;
	current->nsproxy->mnt_ns = ns;
	static user_ns u;
	u = {};
	update_mnt_policy(&u);
	KT_EXPECT_FALSE(u.may_mount_proc);
	KT_EXPECT_FALSE(u.may_mount_sysfs);
	struct {
		const char *type, *dir;
		bool proc, sysfs;
	} steps[] = {{"proc", "a", true, false}, {"sysfs", "b", true, true}};
	for (const auto &s : steps) {
		fs_type *t = get_fs_type(s.type);
		KT_ASSERT_NOT_NULL(t);
		vfsmount *m = vfs_kern_mount(t, 0, s.type, nullptr);
		put_filesystem(t);
		KT_ASSERT_FALSE(IS_ERR(m));
		KT_ASSERT_EQ(add_mount(m, tree, s.dir), 0);
		u = {};
		update_mnt_policy(&u);
		KT_EXPECT_EQ(u.may_mount_proc, s.proc);
		KT_EXPECT_EQ(u.may_mount_sysfs, s.sysfs);
	}
	current->nsproxy->mnt_ns = saved;
	put_mnt_ns(ns);
	mntput(tree);
}

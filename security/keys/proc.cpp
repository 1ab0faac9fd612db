/* /proc/key-users: each key owner's counts and quota charges, by uid. */
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include "internal.h"

namespace {

/* The user tree stays still from start to stop: interrupts are off between them. */
constinit unsigned long tree_irq_flags;

// Walks from the first node, so position 0 is the first user, and a position past the last gives
// null, which ends the listing.
rb_node *user_at(loff_t pos)
{
	rb_node *n = rb_first(&key_user_tree);
	while (n && pos-- > 0)
		n = rb_next(n);
	return n;
}

void *proc_key_users_start(seq_file *, loff_t *pos)
{
	// Saved before the tree is touched. The stop call restores the state even when start returned
	// null, as seq_file calls stop in that case too.
	tree_irq_flags = local_irq_save();
	return user_at(*pos);
}

void *proc_key_users_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	// Steps on from the node itself instead of recounting from the first, which holds only while
	// the tree has not changed since start.
	return rb_next(static_cast<rb_node *>(v));
}

void proc_key_users_stop(seq_file *, void *) { local_irq_restore(tree_irq_flags); }

int proc_key_users_show(seq_file *m, void *v)
{
	const key_user *u = rb_entry(static_cast<rb_node *>(v), key_user, node);
	// Uid 0 is shown against its own limits, the others against the common ones.
	unsigned maxkeys = u->uid == 0 ? key_quota_root_maxkeys : key_quota_maxkeys;
	unsigned maxbytes = u->uid == 0 ? key_quota_root_maxbytes : key_quota_maxbytes;
	seq_printf(m, "%5u: %5d %d/%d %d/%d %d/%d\n", uid_out(u->uid), u->usage, u->nkeys, u->nikeys, u->qnkeys,
		   maxkeys, u->qnbytes, maxbytes);
	return 0;
}

constinit const seq_operations proc_key_users_ops = { proc_key_users_start, proc_key_users_stop,
						      proc_key_users_next, proc_key_users_show };

int proc_key_users_open(inode *, file *f) { return seq_open(f, &proc_key_users_ops); }

constinit const file_operations proc_key_users_fops = seq_file_operations(proc_key_users_open);

int __init key_proc_init()
{
	if (!proc_create_data("key-users", 0, nullptr, &proc_key_users_fops, nullptr))
		panic("Cannot create /proc/key-users\n");
	return 0;
}

} // namespace

device_initcall(key_proc_init, 315);

/*
 * /proc/net: each network namespace's tree, seen through /proc/PID/net;
 * network code opens its sequence files here so they learn the namespace.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/seq_file.h>

struct net;

/* The head of every private record seq_open_net makes. */
struct seq_net_private {
	::net *net;
};

/* Start-up, from the /proc root: the "net" link and the per-namespace trees. */
int proc_net_init();
/* size is that of the private record, at least a seq_net_private; 0, -ENXIO or -ENOMEM. */
int seq_open_net(inode *i, file *f, const seq_operations *ops, int size);
int single_open_net(inode *i, file *f, int (*show)(seq_file *m, void *v));
int seq_release_net(inode *i, file *f);
/* The operations of a sequential file of the opener's namespace whose open calls seq_open_net. */
constexpr file_operations seq_net_file_operations(int (*open)(inode *i, file *f))
{
	file_operations fops = seq_file_operations(open);
	fops.release = seq_release_net;
	return fops;
}
int single_release_net(inode *i, file *f);
/* The same for a single-record file whose open calls single_open_net. */
constexpr file_operations single_net_file_operations(int (*open)(inode *i, file *f))
{
	file_operations fops = single_file_operations(open);
	fops.release = single_release_net;
	return fops;
}

extern const inode_operations proc_net_inode_operations;
extern const file_operations proc_net_operations;

/* /proc/net/packet: the namespace's packet sockets, newest first. */
#include "internal.h"
#include <net/net_namespace.h>
#include <qarno/byteorder.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/rcupdate.h>
#include <qarno/seq_file.h>

static packet_net *seq_packet_net(seq_file *seq)
{
	return packet_net_of(static_cast<seq_net_private *>(seq->private_data)->net);
}

static void *packet_seq_start(seq_file *seq, loff_t *pos)
{
	rcu_read_lock();
	return seq_hlist_start_head_rcu(&seq_packet_net(seq)->sklist, *pos);
}

static void *packet_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	return seq_hlist_next_rcu(v, &seq_packet_net(seq)->sklist, pos);
}

static void packet_seq_stop(seq_file *, void *) { rcu_read_unlock(); }

static int packet_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       RefCnt Type Proto  Iface R Rmem   User   Inode\n");
		return 0;
	}
	sock *s = hlist_entry(static_cast<hlist_node *>(v), sock, hash_link);
	const packet_sock *po = pkt_sk(s);
	seq_printf(seq, "%pK %-6d %-4d %04x   %-5d %1d %-6u %-6u %-6lu\n", s, __atomic_load_n(&s->refcount, __ATOMIC_RELAXED),
		   (int)s->type, (unsigned)ntohs(po->bound_proto), po->ifindex, (int)po->running,
		   (unsigned)sk_rmem_alloc_get(s), uid_out(sock_i_uid(s)), sock_i_ino(s));
	return 0;
}

static constexpr seq_operations packet_seq_ops = {
	.start = packet_seq_start,
	.stop = packet_seq_stop,
	.next = packet_seq_next,
	.show = packet_seq_show,
};

static int packet_seq_open(inode *i, file *f) { return seq_open_net(i, f, &packet_seq_ops, sizeof(seq_net_private)); }

static constinit const file_operations packet_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = packet_seq_open,
	.release = seq_release_net,
};

int packet_proc_init(net *net) { return proc_create("packet", 0, net->proc_net, &packet_seq_fops) ? 0 : -ENOMEM; }

void packet_proc_exit(net *net) { remove_proc_entry("packet", net->proc_net); }

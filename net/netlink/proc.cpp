/* /proc/net/netlink: every netlink socket of the namespace, protocol by protocol, bucket by bucket. */
#include "internal.h"
#include <net/net_namespace.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>

namespace {

net *seq_net(seq_file *seq) { return static_cast<seq_net_private *>(seq->private_data)->net; }

/* The socket at 0-based place pos, with the walk held as a table user. */
sock *netlink_seq_socket_idx(seq_file *seq, loff_t pos)
{
	loff_t off = 0;
	for (int i = 0; i < MAX_LINKS; i++) {
		nl_portid_hash *hash = &nl_table[i].hash;
		for (u32 j = 0; j <= hash->mask; j++) {
			for (hlist_node *n = hash->table[j].first; n; n = n->next) {
				sock *s = hlist_entry(n, sock, hash_link);
				if (sock_net(s) != seq_net(seq))
					continue;
				if (off++ == pos)
					return s;
			}
		}
	}
	return nullptr;
}

void *netlink_seq_start(seq_file *seq, loff_t *pos)
{
	netlink_lock_table();
	return *pos ? netlink_seq_socket_idx(seq, *pos - 1) : SEQ_START_TOKEN;
}

void *netlink_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return netlink_seq_socket_idx(seq, *pos - 1);
}

void netlink_seq_stop(seq_file *, void *) { netlink_unlock_table(); }

int netlink_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "sk       Eth Pid    Groups   Rmem     Wmem     Dump     Locks     Drops     Inode\n");
		return 0;
	}
	sock *s = static_cast<sock *>(v);
	nl_sock *nlk = nlk_sk(s);
	seq_printf(seq, "%pK %-3d %-6u %08x %-8d %-8d %pK %-8d %-8d %-8lu\n", s, (int)s->protocol, nlk->portid,
		   nlk->groups ? (u32)nlk->groups[0] : 0u, sk_rmem_alloc_get(s), sk_wmem_alloc_get(s), nlk->cb,
		   __atomic_load_n(&s->refcount, __ATOMIC_RELAXED), __atomic_load_n(&s->drops, __ATOMIC_RELAXED),
		   sock_i_ino(s));
	return 0;
}

constexpr seq_operations netlink_seq_ops = {
	.start = netlink_seq_start,
	.stop = netlink_seq_stop,
	.next = netlink_seq_next,
	.show = netlink_seq_show,
};

int netlink_seq_open(inode *i, file *f) { return seq_open_net(i, f, &netlink_seq_ops, sizeof(seq_net_private)); }

} // namespace

constinit const file_operations netlink_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = netlink_seq_open,
	.release = seq_release_net,
};

/*
 * The registry of transport protocols: their sock caches, their in-use
 * counters and /proc/net/protocols. Sixty-three protocols get a counter
 * of their own; any further ones share the last.
 */
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/timewait_sock.h>
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>

namespace {

// Guards the list and the index bitmap together. A reader of the /proc file holds it from start to
// stop, so a protocol cannot leave the list while its line is being printed.
constinit DEFINE_MUTEX(proto_list_mutex);
constinit LIST_HEAD(proto_list);

constexpr int BITS_PER_WORD = 8 * sizeof(unsigned long);
/* Taken indexes; the shared last one is never marked. */
constinit unsigned long proto_inuse_idx[PROTO_INUSE_NR / BITS_PER_WORD];
/* The one namespace's counters. */
constinit int prot_inuse[PROTO_INUSE_NR];

// Called with proto_list_mutex held, since finding a free bit and marking it are two steps. When
// all bits but the last are set, the search returns PROTO_INUSE_NR - 1; that bit stays clear, so
// later protocols land on the same index.
void assign_proto_idx(proto *prot)
{
	prot->inuse_idx = find_first_zero_bit(proto_inuse_idx, PROTO_INUSE_NR);
	if (prot->inuse_idx == PROTO_INUSE_NR - 1) {
		printk(KERN_ERR "sock: PROTO_INUSE_NR exhausted\n");
		return;
	}
	__set_bit(prot->inuse_idx, proto_inuse_idx);
}

void release_proto_idx(proto *prot)
{
	// The shared index may still serve other protocols and was never marked, so there is nothing
	// to clear.
	if (prot->inuse_idx != PROTO_INUSE_NR - 1)
		__clear_bit(prot->inuse_idx, proto_inuse_idx);
}

} // namespace

void sock_prot_inuse_add(net *, proto *prot, int val)
{
	// Relaxed order is enough for a statistic: the addition itself is atomic, but it orders no
	// other memory access.
	__atomic_add_fetch(&prot_inuse[prot->inuse_idx], val, __ATOMIC_RELAXED);
}

int sock_prot_inuse_get(net *, proto *prot)
{
	// Sockets may be added and removed on different processors, so a reader can catch a passing
	// negative value; it is reported as 0.
	int res = __atomic_load_n(&prot_inuse[prot->inuse_idx], __ATOMIC_RELAXED);
	return res >= 0 ? res : 0;
}

// Accepts a half-made pair, such as a name whose cache could not be created. Both pointers are
// reset, so a second call does nothing.
static void free_cache(kmem_cache **slab, char **name)
{
	if (*slab)
		kmem_cache_destroy(*slab);
	*slab = nullptr;
	kfree(*name);
	*name = nullptr;
}

/* Destroys the protocol's caches and frees their names; what was never made is null. */
static void proto_free_caches(proto *prot)
{
	// The request and TIME-WAIT parts are optional; a protocol without them has null ops.
	if (request_sock_ops *rsk = prot->rsk_prot)
		free_cache(&rsk->slab, &rsk->slab_name);
	if (timewait_sock_ops *tw = prot->twsk_prot)
		free_cache(&tw->twsk_slab, &tw->twsk_slab_name);
	if (prot->slab)
		kmem_cache_destroy(prot->slab);
	prot->slab = nullptr;
}

/* The request and TIME-WAIT caches come with their ops, whether or not the socks have a cache. */
static int proto_make_caches(proto *prot, bool alloc_slab)
{
	// Stops at the first failure and leaves what was already made in place; proto_register then
	// hands the protocol to proto_free_caches.
	if (alloc_slab) {
		prot->slab = kmem_cache_create(prot->name, prot->obj_size, 0, SLAB_HWCACHE_ALIGN | prot->slab_flags,
					       nullptr);
		if (!prot->slab) {
			printk(KERN_CRIT "sock: %s: Can't create sock SLAB cache!\n", prot->name);
			return -ENOBUFS;
		}
	}
	if (request_sock_ops *rsk = prot->rsk_prot) {
		rsk->slab_name = kasprintf(GFP_KERNEL, "request_sock_%s", prot->name);
		if (rsk->slab_name)
			rsk->slab = kmem_cache_create(rsk->slab_name, rsk->obj_size, 0, SLAB_HWCACHE_ALIGN, nullptr);
		// One test covers both failures: without a name no cache is attempted and slab keeps the
		// null it had before.
		if (!rsk->slab) {
			printk(KERN_CRIT "sock: %s: Can't create request sock SLAB cache!\n", prot->name);
			return -ENOBUFS;
		}
	}
	if (timewait_sock_ops *tw = prot->twsk_prot) {
		tw->twsk_slab_name = kasprintf(GFP_KERNEL, "tw_sock_%s", prot->name);
		// These socks get the protocol's own slab flags as well, which the request cache above
		// does not.
		if (tw->twsk_slab_name)
			tw->twsk_slab = kmem_cache_create(tw->twsk_slab_name, tw->twsk_obj_size, 0,
							  SLAB_HWCACHE_ALIGN | prot->slab_flags, nullptr);
		if (!tw->twsk_slab)
			return -ENOBUFS;
	}
	return 0;
}

// Caches come first, so a failure needs no list or index to be undone and the protocol becomes
// visible only when complete. Returns 0 or -ENOBUFS.
int proto_register(proto *prot, int alloc_slab)
{
	if (int rc = proto_make_caches(prot, alloc_slab)) {
		proto_free_caches(prot);
		return rc;
	}
	mutex_lock(&proto_list_mutex);
	list_add(&prot->node, &proto_list);
	assign_proto_idx(prot);
	mutex_unlock(&proto_list_mutex);
	return 0;
}

// The reverse of registration: once the protocol is off the list, no /proc reader can reach it,
// and only then are its caches destroyed.
void proto_unregister(proto *prot)
{
	mutex_lock(&proto_list_mutex);
	release_proto_idx(prot);
	list_del(&prot->node);
	mutex_unlock(&proto_list_mutex);
	proto_free_caches(prot);
}

namespace {

// Position 0 yields the list head itself, which proto_seq_show takes as the sign to print the
// column titles; position 1 is the first protocol. The mutex stays held on return.
void *proto_seq_start(seq_file *, loff_t *pos)
{
	mutex_lock(&proto_list_mutex);
	return seq_list_start_head(&proto_list, *pos);
}

void *proto_seq_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &proto_list, pos); }

// seq_file calls stop even when start found nothing, so the lock taken there is released on an
// empty or finished read too.
void proto_seq_stop(seq_file *, void *) { mutex_unlock(&proto_list_mutex); }

char proto_method_implemented(const void *method) { return method ? 'y' : 'n'; }

// The y/n columns follow the order of the two-letter titles in proto_seq_show, so a method added
// or moved here needs the same change there. Without memory accounting the memory column shows -1,
// and without a pressure flag the next one shows NI.
void proto_seq_printf(seq_file *seq, proto *prot)
{
	seq_printf(seq,
		   "%-9s %4u %6d  %6ld   %-3s %6u   %-3s  %-10s "
		   "%2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c %2c\n",
		   prot->name, prot->obj_size, sock_prot_inuse_get(static_cast<seq_net_private *>(seq->private_data)->net, prot),
		   prot->memory_allocated ? __atomic_load_n(prot->memory_allocated, __ATOMIC_RELAXED) : -1L,
		   prot->memory_pressure ? (*prot->memory_pressure ? "yes" : "no") : "NI", prot->max_header,
		   prot->slab ? "yes" : "no", prot->owner ? prot->owner->name : "kernel",
		   proto_method_implemented(reinterpret_cast<const void *>(prot->close)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->connect)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->disconnect)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->accept)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->ioctl)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->init)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->destroy)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->shutdown)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->setsockopt)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->getsockopt)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->sendmsg)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->recvmsg)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->sendpage)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->bind)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->backlog_rcv)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->hash)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->unhash)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->get_port)),
		   proto_method_implemented(reinterpret_cast<const void *>(prot->enter_memory_pressure)));
}

int proto_seq_show(seq_file *seq, void *v)
{
	// The head is no member of a proto, so it must be told apart before list_entry computes the
	// enclosing object.
	if (v == &proto_list)
		seq_printf(seq, "%-9s %-4s %-8s %-6s %-5s %-7s %-4s %-10s %s", "protocol", "size", "sockets", "memory",
			   "press", "maxhdr", "slab", "module",
			   "cl co di ac io in de sh ss gs se re sp bi br ha uh gp em\n");
	else
		proto_seq_printf(seq, list_entry(static_cast<list_head *>(v), proto, node));
	return 0;
}

const seq_operations proto_seq_ops = {
	.start = proto_seq_start,
	.stop = proto_seq_stop,
	.next = proto_seq_next,
	.show = proto_seq_show,
};

// The private area holds the namespace that proto_seq_printf reads back; it is set up here and
// given up by seq_release_net, so the two belong together.
int proto_seq_open(inode *i, file *f) { return seq_open_net(i, f, &proto_seq_ops, sizeof(seq_net_private)); }

const file_operations proto_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proto_seq_open,
	.release = seq_release_net,
};

int proto_init_net(net *net)
{
	return proc_create("protocols", 0444, net->proc_net, &proto_seq_fops) ? 0 : -ENOMEM;
}

void proto_exit_net(net *net) { remove_proc_entry("protocols", net->proc_net); }

constinit pernet_operations proto_net_ops = {
	.list = {},
	.init = proto_init_net,
	.exit = proto_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

} // namespace

// Registering runs proto_init_net for the namespace at once, so the /proc file exists when this
// succeeds.
int proto_init() { return register_pernet_subsys(&proto_net_ops); }
subsys_initcall(proto_init, 068);

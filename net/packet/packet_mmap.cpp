/*
 * Mapping the rings of a packet socket into its program: the receive
 * ring's blocks, then the transmit ring's, page by page from offset 0,
 * and the count of live mappings that keeps the rings from changing.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/guard.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <asm/page.h>
#include "ring_internal.h"

namespace {

packet_sock *mapped_socket(vm_area_struct *vma)
{
	socket *sock = static_cast<socket *>(vma->vm_file->private_data);
	return sock && sock->sk ? pkt_sk(sock->sk) : nullptr;
}

void packet_mm_open(vm_area_struct *vma)
{
	if (packet_sock *po = mapped_socket(vma))
		__atomic_add_fetch(&po->mapped, 1, __ATOMIC_RELAXED);
}

void packet_mm_close(vm_area_struct *vma)
{
	if (packet_sock *po = mapped_socket(vma))
		__atomic_sub_fetch(&po->mapped, 1, __ATOMIC_RELAXED);
}

constexpr vm_operations_struct packet_mmap_ops = {
	.open = packet_mm_open,
	.close = packet_mm_close,
};

unsigned long ring_bytes(const packet_ring *rb)
{
	return rb->frame_vector ? (unsigned long)rb->block_count * rb->pages_per_block * PAGE_SIZE : 0;
}

} // namespace

int packet_mmap(file *, socket *sock, vm_area_struct *vma)
{
	packet_sock *po = pkt_sk(sock->sk);
	if (vma->vm_pgoff)
		return -EINVAL;

	guard<mutex_held> g(&po->pg_vec_lock);
	unsigned long expected = ring_bytes(&po->rx_ring) + ring_bytes(&po->tx_ring);
	if (!expected || vma->vm_end - vma->vm_start != expected)
		return -EINVAL;

	unsigned long start = vma->vm_start;
	packet_ring *const rings[] = { &po->rx_ring, &po->tx_ring };
	for (packet_ring *rb : rings) {
		if (!rb->frame_vector)
			continue;
		for (u32 i = 0; i < rb->block_count; i++) {
			char *kaddr = rb->frame_vector[i];
			for (u32 pg = 0; pg < rb->pages_per_block; pg++) {
				int err = vm_insert_page(vma, start, pgv_to_page(kaddr));
				if (err)
					return err;
				start += PAGE_SIZE;
				kaddr += PAGE_SIZE;
			}
		}
	}
	__atomic_add_fetch(&po->mapped, 1, __ATOMIC_RELAXED);
	vma->vm_ops = &packet_mmap_ops;
	return 0;
}

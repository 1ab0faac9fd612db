/* Socket-buffer operations that work for a socket: splice into a pipe, appending paged data, writable copies. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pipe.h>
#include <qarno/skbuff.h>
#include <qarno/splice.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "skb_fixture.h"
#include "sock_fixture.h"

namespace {

/* The pipe's buffers' bytes in order. */
unsigned pipe_bytes(pipe_info *pipe, u8 *out)
{
	unsigned n = 0;
	for (unsigned i = 0; i < pipe->nrbufs; i++) {
		pipe_buffer *b = &pipe->bufs[(pipe->curbuf + i) & (pipe->buffers - 1)];
		memcpy(out + n, static_cast<u8 *>(page_address(b->pg)) + b->offset, b->len);
		n += b->len;
	}
	return n;
}

int fill_pattern(void *from, char *to, int offset, int len, int, skbuff *)
{
	for (int i = 0; i < len; i++)
		to[i] = (char)skbt::pattern(*static_cast<int *>(from) + offset + i);
	return 0;
}

} // namespace

KTEST(net_skb_sock, splice_passes_an_unshared_page_head_by_reference_and_copies_a_cloned_one)
{
	sockt::proto_up p;
	sockt::sock_up s(&p.prot);
	lock_sock(s.sk);
	for (int cloned = 0; cloned < 2; cloned++) {
		skbuff *skb = __netdev_alloc_skb(nullptr, 200, GFP_ATOMIC);
		KT_ASSERT_TRUE(skb->head_frag);
		u8 *d = skb_put(skb, 100);
		for (int i = 0; i < 100; i++)
			d[i] = skbt::pattern(i);
		skb_add_rx_frag(skb, 0, skbt::frag_page(100, 50), skbt::FRAG_PAGE_OFFSET, 50, 50);
		skb->sk = s.sk;
		skbuff *clone = cloned ? skb_clone(skb, GFP_KERNEL) : nullptr;
		pipe_info *pipe = alloc_pipe_info(nullptr);
		pipe->readers = 1;
		KT_EXPECT_EQ(skb_splice_bits(skb, 30, pipe, 100, 0), 100);
		KT_ASSERT_EQ(pipe->nrbufs, 2u);
		page *head_page = virt_to_page(skb->data);
		KT_EXPECT_EQ(pipe->bufs[0].pg == head_page, !cloned);
		KT_EXPECT_EQ(pipe->bufs[0].len, 70u);
		KT_EXPECT_TRUE(pipe->bufs[1].pg == skb_shinfo(skb)->frags[0].page);
		u8 out[160];
		KT_EXPECT_EQ(pipe_bytes(pipe, out), 100u);
		bool same = true;
		for (int i = 0; i < 100; i++)
			same &= out[i] == skbt::pattern(30 + i);
		KT_EXPECT_TRUE(same);
		KT_EXPECT_TRUE(s.sk->owned); /* the lock is held again */
		__free_pipe_info(pipe);
		kfree_skb(clone);
		kfree_skb(skb);
	}
	/* Nothing gathered past the data: no pipe call, 0. */
	skbuff *skb = skbt::make({ 0, 10, { 0 }, 0, 0 });
	skb->sk = s.sk;
	pipe_info *pipe = alloc_pipe_info(nullptr);
	pipe->readers = 1;
	KT_EXPECT_EQ(skb_splice_bits(skb, 10, pipe, 5, 0), 0);
	KT_EXPECT_EQ(pipe->nrbufs, 0u);
	__free_pipe_info(pipe);
	kfree_skb(skb);
	release_sock(s.sk);
}

KTEST(net_skb_sock, appended_data_becomes_fragments_charged_to_the_sender)
{
	sockt::proto_up p;
	sockt::sock_up s(&p.prot);
	skbuff *skb = alloc_skb(0, GFP_KERNEL);
	int base = 0;
	int wmem = s.sk->wmem_alloc;
	unsigned charge = skb->mem_charge;
	KT_EXPECT_EQ(skb_append_datato_frags(s.sk, skb, fill_pattern, &base, 300), 0);
	KT_EXPECT_EQ(skb->len, 300u);
	KT_EXPECT_EQ(skb->data_len, 300u);
	KT_EXPECT_EQ(skb->mem_charge, charge + 300);
	KT_EXPECT_EQ(s.sk->wmem_alloc, wmem + 300);
	KT_EXPECT_TRUE(skbt::holds_pattern(skb, 0, 300, 0));
	/* Every slot taken: no more. */
	while (skb_shinfo(skb)->frag_count < 17)
		skb_add_rx_frag(skb, skb_shinfo(skb)->frag_count, skbt::frag_page(0, 1), skbt::FRAG_PAGE_OFFSET, 1, 1);
	KT_EXPECT_EQ(skb_append_datato_frags(s.sk, skb, fill_pattern, &base, 10), -EMSGSIZE);
	/* Nothing to append needs no slot and adds no empty fragment. */
	KT_EXPECT_EQ(skb_append_datato_frags(s.sk, skb, fill_pattern, &base, 0), 0);
	skbuff *empty = alloc_skb(0, GFP_KERNEL);
	KT_EXPECT_EQ(skb_append_datato_frags(s.sk, empty, fill_pattern, &base, 0), 0);
	KT_EXPECT_EQ(skb_shinfo(empty)->frag_count, 0);
	KT_EXPECT_EQ(empty->len, 0u);
	kfree_skb(empty);
	__atomic_sub_fetch(&s.sk->wmem_alloc, 300, __ATOMIC_RELAXED);
	kfree_skb(skb);
}

KTEST(net_skb_sock, writable_data_has_every_buffer_private_and_the_trailer_room)
{
	sockt::proto_up p;
	sockt::sock_up s(&p.prot);
	/* Without a list: the fragments come into the head, which gets the tail room. */
	skbuff *skb = skbt::make({ 0, 10, { 7, 5 }, 0, 0 }), *trailer = nullptr;
	KT_EXPECT_EQ(skb_cow_data(skb, 300, &trailer), 1);
	KT_EXPECT_TRUE(trailer == skb);
	KT_EXPECT_EQ(skb_shinfo(skb)->frag_count, 0);
	KT_EXPECT_GE(skb_tailroom(skb), 300);
	KT_EXPECT_TRUE(skbt::holds_pattern(skb, 0, 22, 0));
	kfree_skb(skb);

	/* With a list: a shared member is replaced by a copy charged to its socket. */
	skb = skbt::make({ 0, 10, { 7 }, 4, 3 });
	skbuff *member = skb_shinfo(skb)->frag_list;
	skb_set_owner_w(member, s.sk);
	skb_get(member);
	int wmem = s.sk->wmem_alloc;
	KT_EXPECT_EQ(skb_cow_data(skb, 0, &trailer), 2);
	KT_EXPECT_TRUE(trailer != member && trailer == skb_shinfo(skb)->frag_list);
	KT_EXPECT_EQ(trailer->data_len, 0u);
	KT_EXPECT_TRUE(trailer->sk == s.sk);
	KT_EXPECT_EQ(s.sk->wmem_alloc, wmem + (int)trailer->mem_charge);
	KT_EXPECT_TRUE(skbt::holds_pattern(skb, 0, 24, 0));
	kfree_skb(member);
	kfree_skb(skb);
}

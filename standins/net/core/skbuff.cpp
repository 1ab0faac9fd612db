/* Socket buffers, until the network core exists: one kmalloc'd record with its linear data behind it. */
#include <qarno/bug.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

skbuff *__alloc_skb(unsigned int size, gfp_t gfp, int, int)
{
	skbuff *skb = static_cast<skbuff *>(kmalloc(sizeof(skbuff) + size, gfp));
	if (!skb)
		return nullptr;
	memset(skb, 0, sizeof(*skb));
	skb->head = skb->data = skb->tail = reinterpret_cast<unsigned char *>(skb + 1);
	skb->end = skb->head + size;
	return skb;
}

unsigned char *skb_put(skbuff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;
	if (len > (unsigned int)(skb->end - skb->tail)) {
		printk(KERN_EMERG "skb_over_panic: len:%u put:%u\n", skb->len, len);
		BUG();
	}
	skb->tail += len;
	skb->len += len;
	return tmp;
}

void kfree_skb(skbuff *skb) { kfree(skb); }

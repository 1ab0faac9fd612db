/*
 * "pfifo_fast": the default discipline, three first-in first-out bands
 * chosen by the packet's priority. Band 0 empties before band 1 and band
 * 1 before band 2; a bitmap of the non-empty bands finds the next one in
 * one lookup. The queue length limit is the device's tx_queue_len, over
 * all bands together.
 */
#include <net/netlink.h>
#include <net/sch_generic.h>

#include <qarno/netdevice.h>
#include <qarno/skbuff.h>

namespace {

constexpr int PFIFO_FAST_BANDS = 3;

constexpr u8 prio2band[TC_PRIO_MAX + 1] = { 1, 2, 2, 2, 1, 2, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 };

/* The lowest non-empty band for each bitmap value; -1 when all are empty. */
constexpr int bitmap2band[] = { -1, 0, 1, 0, 2, 0, 1, 0 };

struct pfifo_fast_priv {
	u32 bitmap;
	skbuff_queue q[PFIFO_FAST_BANDS];
};
static_assert(sizeof(pfifo_fast_priv) == 40);

pfifo_fast_priv *priv_of(qdisc *q) { return (pfifo_fast_priv *)qdisc_priv(q); }

int pfifo_fast_enqueue(skbuff *skb, qdisc *q)
{
	if (q->q.qlen >= qdisc_dev(q)->tx_queue_len) {
		kfree_skb(skb);
		q->qstats.drops++;
		return NET_XMIT_DROP;
	}
	pfifo_fast_priv *priv = priv_of(q);
	int band = prio2band[skb->priority & TC_PRIO_MAX];
	priv->bitmap |= 1u << band;
	q->q.qlen++;
	__skb_queue_tail(&priv->q[band], skb);
	q->qstats.backlog += qdisc_pkt_len(skb);
	return NET_XMIT_SUCCESS;
}

skbuff *pfifo_fast_dequeue(qdisc *q)
{
	pfifo_fast_priv *priv = priv_of(q);
	int band = bitmap2band[priv->bitmap];
	if (band < 0)
		return nullptr;
	skbuff_queue *list = &priv->q[band];
	skbuff *skb = __skb_dequeue(list);
	unsigned int len = qdisc_pkt_len(skb);
	q->qstats.backlog -= len;
	q->bstats.bytes += len;
	unsigned short gso_size = skb_shinfo(skb)->gso_size;
	q->bstats.packets += gso_size ? skb_shinfo(skb)->gso_segs : 1;
	q->q.qlen--;
	if (skb_queue_empty(list))
		priv->bitmap &= ~(1u << band);
	return skb;
}

skbuff *pfifo_fast_peek(qdisc *q)
{
	pfifo_fast_priv *priv = priv_of(q);
	int band = bitmap2band[priv->bitmap];
	return band < 0 ? nullptr : skb_peek(&priv->q[band]);
}

void pfifo_fast_reset(qdisc *q)
{
	pfifo_fast_priv *priv = priv_of(q);
	for (int band = 0; band < PFIFO_FAST_BANDS; band++)
		__skb_queue_purge(&priv->q[band]);
	priv->bitmap = 0;
	q->qstats.backlog = 0;
	q->q.qlen = 0;
}

int pfifo_fast_init(qdisc *q, void *)
{
	pfifo_fast_priv *priv = priv_of(q);
	for (int band = 0; band < PFIFO_FAST_BANDS; band++)
		skb_queue_head_init(&priv->q[band]);
	q->flags |= TCQ_F_CAN_BYPASS;
	return 0;
}

int pfifo_fast_dump(qdisc *, skbuff *skb)
{
	tc_prio_qopt opt = { .bands = PFIFO_FAST_BANDS, .priomap = {} };
	for (int i = 0; i <= TC_PRIO_MAX; i++)
		opt.priomap[i] = prio2band[i];
	if (nla_put(skb, TCA_OPTIONS, sizeof(opt), &opt))
		return -1;
	return skb->len;
}

} // namespace

constinit qdisc_ops pfifo_fast_ops = {
	.id = "pfifo_fast",
	.priv_size = sizeof(pfifo_fast_priv),
	.enqueue = pfifo_fast_enqueue,
	.dequeue = pfifo_fast_dequeue,
	.peek = pfifo_fast_peek,
	.init = pfifo_fast_init,
	.reset = pfifo_fast_reset,
	.dump = pfifo_fast_dump,
};

/*
 * The tests' ESP type and IPv4 modes (test_transforms.h).
 */
#include "tests/net/xfrm/test_transforms.h"
#include "tests/net/ipv4/sock_fixture.h"
#include <net/ip.h>
#include <net/route.h>
#include <qarno/crypto_aead.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netif.h>
#include <qarno/scatterlist.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

namespace xfrmt {

namespace {

constexpr u8 PROTO_IPIP = 4;

struct esp_data {
	crypto_aead *aead; /* none: the null suite */
	unsigned ivlen, icvlen;
	unsigned encap_len; /* ESP in UDP: the UDP header, and the non-IKE marker of type 1 */
};

struct udp_head {
	__be16 source, dest, len, check;
};

esp_data *esp_of(xfrm_state *x) { return static_cast<esp_data *>(x->data); }

int esp_init_state(xfrm_state *x)
{
	if (x->ealg || x->aalg || x->calg)
		return -EINVAL;
	auto *e = static_cast<esp_data *>(kmalloc(sizeof(esp_data), GFP_KERNEL | __GFP_ZERO));
	if (!e)
		return -ENOMEM;
	x->data = e;
	if (x->aead) {
		crypto_aead *tfm = crypto_alloc_aead(x->aead->alg_name, 0, 0);
		if (IS_ERR(tfm))
			return (int)PTR_ERR(tfm);
		e->aead = tfm;
		unsigned icv = x->aead->alg_trunc_len ? x->aead->alg_trunc_len / 8 : 16;
		int err = crypto_aead_setkey(tfm, x->aead->alg_key, (x->aead->alg_key_len + 7) / 8);
		if (!err)
			err = crypto_aead_setauthsize(tfm, icv);
		if (err)
			return err;
		e->ivlen = crypto_aead_ivsize(tfm);
		e->icvlen = icv;
		if (e->ivlen != CCM_IV)
			return -EINVAL;
	}
	if (x->encap)
		e->encap_len = x->encap->encap_type == 1 ? 16 : 8;
	x->props.header_len = (int)(e->encap_len + ESP_HDR + e->ivlen);
	if (x->props.mode == XFRM_MODE_TUNNEL)
		x->props.header_len += (int)sizeof(iphdr);
	/* at most 3 bytes of padding, its length and the next header, the ICV */
	x->props.trailer_len = (int)(3 + 2 + e->icvlen);
	return 0;
}

void esp_destructor(xfrm_state *x)
{
	esp_data *e = esp_of(x);
	if (!e)
		return;
	if (e->aead)
		crypto_free_aead(e->aead);
	kfree(e);
	x->data = nullptr;
}

/* Room for len more bytes at the end of skb's data, in trailer (the last buffer of skb's list). */
u8 *put_tail(skbuff *skb, skbuff *trailer, unsigned len)
{
	if (trailer != skb) {
		skb->data_len += len;
		skb->len += len;
	}
	return skb_put(trailer, len);
}

/*
 * Encrypts or decrypts the len bytes at off of skb in place (the ICV
 * behind them) under the ESP header at esph (its IV follows it); the
 * associated data and the IV are copied into the request's memory, as
 * scatter lists reach kernel memory only.
 */
int esp_crypt(esp_data *e, skbuff *skb, int nfrags, unsigned off, unsigned len, const u8 *esph, __be32 seq_hi,
	      bool esn, bool enc)
{
	/* the associated data: SPI and sequence number, with the upper half between them when extended */
	u8 assoc[12];
	unsigned alen = esn ? 12 : ESP_HDR;
	memcpy(assoc, esph, 4);
	if (esn)
		memcpy(assoc + 4, &seq_hi, 4);
	memcpy(assoc + alen - 4, esph + 4, 4);
	const u8 *iv = esph + ESP_HDR;
	unsigned reqlen = (sizeof(aead_request) + crypto_aead_reqsize(e->aead) + 7) & ~7u;
	unsigned sglen = (unsigned)(nfrags + 1) * sizeof(scatterlist);
	auto *mem = static_cast<u8 *>(kmalloc(reqlen + sglen + sizeof(assoc) + CCM_IV, GFP_ATOMIC));
	if (!mem)
		return -ENOMEM;
	auto *req = reinterpret_cast<aead_request *>(mem);
	auto *sg = reinterpret_cast<scatterlist *>(mem + reqlen);
	scatterlist *asg = sg + nfrags;
	u8 *a = mem + reqlen + sglen, *ivc = a + sizeof(assoc);
	memcpy(a, assoc, alen);
	memcpy(ivc, iv, CCM_IV);
	sg_init_table(sg, (unsigned)nfrags);
	skb_to_sgvec(skb, sg, (int)off, (int)(len + e->icvlen));
	sg_init_one(asg, a, alen);
	aead_request_set_tfm(req, e->aead);
	aead_request_set_callback(req, 0, nullptr, nullptr);
	aead_request_set_crypt(req, sg, sg, enc ? len : len + e->icvlen, ivc);
	aead_request_set_assoc(req, asg, alen);
	int err = enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
	kfree(mem);
	return err;
}

int esp_output(xfrm_state *x, skbuff *skb)
{
	esp_data *e = esp_of(x);
	unsigned encap_off = (unsigned)skb_transport_offset(skb);
	unsigned esp_off = encap_off + e->encap_len;
	unsigned net_off = (unsigned)skb_network_offset(skb);
	unsigned payload_off = esp_off + ESP_HDR + e->ivlen;
	unsigned plen = skb->len - payload_off;
	unsigned pad = (4 - ((plen + 2) & 3)) & 3;
	skbuff *trailer;
	int nfrags = skb_cow_data(skb, (int)(pad + 2 + e->icvlen), &trailer);
	if (nfrags < 0)
		return nfrags;
	u8 *tail = put_tail(skb, trailer, pad + 2 + e->icvlen);
	for (unsigned i = 0; i < pad; i++)
		tail[i] = (u8)(i + 1);
	tail[pad] = (u8)pad;
	/* the headers may have moved with the head */
	auto *iph = reinterpret_cast<iphdr *>(skb->data + net_off);
	u8 *esph = skb->data + esp_off;
	tail[pad + 1] = iph->protocol;
	iph->protocol = XFRM_PROTO_ESP;
	if (e->encap_len) {
		auto *uh = reinterpret_cast<udp_head *>(skb->data + encap_off);
		uh->source = x->encap->encap_sport;
		uh->dest = x->encap->encap_dport;
		uh->len = htons((u16)(skb->len - encap_off));
		uh->check = 0;
		memset(uh + 1, 0, e->encap_len - sizeof(udp_head));
		iph->protocol = IPPROTO_UDP;
	}
	__be32 spi = x->id.spi, seq = htonl(XFRM_SKB_CB(skb)->seq.output.low);
	memcpy(esph, &spi, 4);
	memcpy(esph + 4, &seq, 4);
	if (!e->aead)
		return 0;
	/* the IV: the packet's whole sequence number, unique under the key (the upper half only when extended) */
	bool esn = x->props.flags & XFRM_STATE_ESN;
	__be32 iv[2] = {htonl(esn ? XFRM_SKB_CB(skb)->seq.output.hi : 0), seq};
	memcpy(esph + ESP_HDR, iv, CCM_IV);
	return esp_crypt(e, skb, nfrags, payload_off, plen + pad + 2, esph, iv[0], esn, true);
}

int esp_input(xfrm_state *x, skbuff *skb)
{
	esp_data *e = esp_of(x);
	unsigned hlen = ESP_HDR + e->ivlen;
	if (!pskb_may_pull(skb, hlen) || skb->len < hlen + e->icvlen + 2)
		return -EINVAL;
	skbuff *trailer;
	int nfrags = skb_cow_data(skb, 0, &trailer);
	if (nfrags < 0)
		return nfrags;
	unsigned elen = skb->len - hlen - e->icvlen;
	if (e->aead) {
		int err = esp_crypt(e, skb, nfrags, hlen, elen, skb->data, XFRM_SKB_CB(skb)->seq.input.hi,
				    x->props.flags & XFRM_STATE_ESN, false);
		if (err)
			return err;
	}
	u8 nh[2];
	if (skb_copy_bits(skb, (int)(hlen + elen - 2), nh, 2) < 0 || nh[0] + 2u > elen)
		return -EINVAL;
	if (pskb_trim(skb, skb->len - e->icvlen - nh[0] - 2))
		return -ENOMEM;
	skb_pull(skb, hlen);
	return nh[1];
}

/* ESP's IPv4 receive handler is the framework's own entry. */
void esp4_err(skbuff *, u32) {}
const net_protocol esp4_protocol = {nullptr, xfrm4_rcv, esp4_err, 1, 1};

const xfrm_transform_type esp_type = {
	"test ESP", nullptr, XFRM_PROTO_ESP, XFRM_TYPE_REPLAY_PROT, esp_init_state, esp_destructor,
	esp_input, esp_output, nullptr, nullptr, nullptr,
};

/* Transport: the IPv4 header moves forward by the transform's header on output, and back onto the payload on input. */
int transport_output(xfrm_state *x, skbuff *skb)
{
	iphdr *iph = ip_hdr(skb);
	unsigned ihl = iph->ihl * 4u;
	skb_push(skb, (unsigned)x->props.header_len);
	memmove(skb->data, iph, ihl);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, (int)ihl);
	return 0;
}

int transport_input(xfrm_state *, skbuff *skb)
{
	iphdr *iph = ip_hdr(skb);
	unsigned ihl = iph->ihl * 4u;
	u8 *to = skb->data - ihl;
	if (to != skb->network_header)
		memmove(to, iph, ihl);
	skb->network_header = to;
	skb_reset_transport_header(skb);
	return 0;
}

/* Tunnel: a new IPv4 header from the state's addresses in front of the whole inner packet. */
int tunnel_output2(xfrm_state *x, skbuff *skb)
{
	xfrm_mode_cb *cb = &XFRM_SKB_CB(skb)->mode;
	skb_push(skb, (unsigned)x->props.header_len);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, (int)sizeof(iphdr));
	iphdr *top = ip_hdr(skb);
	top->version = 4;
	top->ihl = 5;
	top->tos = cb->tos;
	top->tot_len = 0;
	top->frag_off = cb->frag_off & htons(IP_DF);
	top->ttl = cb->ttl ? cb->ttl : 64;
	top->protocol = PROTO_IPIP;
	top->check = 0;
	top->saddr = x->props.saddr.a4;
	top->daddr = x->id.daddr.a4;
	static u16 ident;
	top->id = htons(++ident);
	return 0;
}

int tunnel_input2(xfrm_state *, skbuff *skb)
{
	if (XFRM_SKB_CB(skb)->mode.protocol != PROTO_IPIP || !pskb_may_pull(skb, sizeof(iphdr)))
		return -EINVAL;
	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		return -ENOMEM;
	skb_reset_network_header(skb);
	skb_reset_mac_header(skb);
	return 0;
}

xfrm_encap_mode transport_mode = {nullptr, transport_input, nullptr, transport_output, nullptr, nullptr, 0, 0};
xfrm_encap_mode tunnel_mode = {tunnel_input2, xfrm_prepare_input, tunnel_output2, xfrm4_prepare_output,
			       nullptr,	      nullptr,		  1,		  XFRM_MODE_FLAG_TUNNEL};

} // namespace

transforms::transforms()
{
	inett::irqs_on on;
	err = xfrm_register_type(&esp_type, AF_INET);
	if (!err)
		err = xfrm_register_mode(&transport_mode, AF_INET);
	if (!err)
		err = xfrm_register_mode(&tunnel_mode, AF_INET);
	if (!err)
		err = inet_add_protocol(&esp4_protocol, XFRM_PROTO_ESP);
}

transforms::~transforms()
{
	inett::irqs_on on;
	/* the states go first: their destruction calls the type */
	xfrm_state_flush(&init_net, 0, nullptr);
	flush_scheduled_work();
	inet_del_protocol(&esp4_protocol, XFRM_PROTO_ESP);
	synchronize_net();
	xfrm_unregister_mode(&tunnel_mode, AF_INET);
	xfrm_unregister_mode(&transport_mode, AF_INET);
	xfrm_unregister_type(&esp_type, AF_INET);
}

} // namespace xfrmt

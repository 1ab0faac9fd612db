/*
 * A network and crypto module as a third party writes it, built against
 * the module kit alone. At load it drives the MII library over a PHY
 * register table of its own and runs CCM over AES and the DES key
 * schedule on published vectors, logging each result ("ext_net: ...");
 * then it serves, until removed: netlink protocol 31, echoing each
 * request to its sender; the generic family "ext_echo", whose one command
 * answers a number with the next one; and IPv4 protocol 253, whose
 * packets it counts in its parameters "packets" and "bytes", with the
 * sender of the last in "last_from".
 */
#include <net/genetlink.h>
#include <net/ip.h>
#include <net/netlink.h>
#include <qarno/crypto_aead.h>
#include <qarno/crypto_des.h>
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/kernel.h>
#include <qarno/mii.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/netlink.h>
#include <qarno/printk.h>
#include <qarno/scatterlist.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* The PHY at address 1: auto-negotiation on and complete; it advertises
 * 10/100 half and full with pause, the partner 10 and 100 half. The link
 * bit reads low once, as a link that dropped since the last read. */
constexpr int PHY_ADDR = 1;
u16 phy_regs[32] = {
	[MII_BMCR] = BMCR_ANENABLE,
	[MII_BMSR] = 0x7800 | BMSR_ANEGCOMPLETE | 0x0008 | BMSR_LSTATUS | 0x0001,
	[MII_PHYSID1] = 0x0022,
	[MII_PHYSID2] = 0x1512,
	[MII_ADVERTISE] = ADVERTISE_PAUSE_CAP | ADVERTISE_ALL | 0x0001,
	[MII_LPA] = LPA_LPACK | ADVERTISE_100HALF | ADVERTISE_10HALF | 0x0001,
};
bool link_dropped = true;
unsigned status_reads, writes;

int phy_read(net_device *, int phy_id, int location)
{
	if (phy_id != PHY_ADDR || location < 0 || location >= 32)
		return 0xffff;
	u16 val = phy_regs[location];
	if (location == MII_BMSR) {
		status_reads++;
		if (link_dropped)
			val &= u16(~BMSR_LSTATUS);
		link_dropped = false;
	}
	return val;
}

void phy_write(net_device *, int phy_id, int location, int val)
{
	if (phy_id != PHY_ADDR || location < 0 || location >= 32)
		return;
	writes++;
	phy_regs[location] = u16(val);
}

mii_interface mii = { .phy_id = PHY_ADDR, .phy_id_mask = 0x1f, .reg_num_mask = 0x1f, .mdio_read = phy_read,
		      .mdio_write = phy_write };

void log_settings(const char *when)
{
	ethtool_cmd cmd = {};
	int err = mii_ethtool_gset(&mii, &cmd);
	pr_info("ext_net: mii %s: gset %d supported 0x%x advertising 0x%x partner 0x%x speed %u duplex %u autoneg %u "
		"port %u phy %u\n",
		when, err, cmd.supported, cmd.advertising, cmd.lp_advertising, ethtool_cmd_speed(&cmd), cmd.duplex,
		cmd.autoneg, cmd.port, cmd.phy_address);
}

void mii_run()
{
	int ok = mii_link_ok(&mii);
	pr_info("ext_net: mii link ok %d after %u status reads\n", ok, status_reads);
	log_settings("negotiated");
	int err = mii_nway_restart(&mii);
	pr_info("ext_net: mii restart %d, control 0x%04x\n", err, phy_regs[MII_BMCR]);

	mii_ioctl_data req = { .phy_id = 0x20 | PHY_ADDR, .reg_num = 0x20 | MII_PHYSID1 };
	err = generic_mii_ioctl(&mii, &req, SIOCGMIIREG, nullptr);
	pr_info("ext_net: mii SIOCGMIIREG %d, register %u of phy %u: 0x%04x\n", err, req.reg_num, req.phy_id,
		req.val_out);
	err = generic_mii_ioctl(&mii, &req, 0x89f0, nullptr);
	pr_info("ext_net: mii another request %d\n", err);

	/* Forced 100 Mb/s full duplex: nothing to restart. */
	phy_regs[MII_BMCR] = BMCR_SPEED100 | BMCR_FULLDPLX;
	unsigned before = writes;
	err = mii_nway_restart(&mii);
	pr_info("ext_net: mii forced restart %d, %u writes\n", err, writes - before);
	log_settings("forced");
}

/* RFC 3610, packet vector 1. */
const u8 ccm_key[16] = { 0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
			 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf };
const u8 ccm_nonce[13] = { 0x00, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5 };
const u8 ccm_assoc[8] = { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 };
const u8 ccm_plain[23] = { 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13,
			   0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e };
const u8 ccm_sealed[31] = { 0x58, 0x8c, 0x97, 0x9a, 0x61, 0xc6, 0x63, 0xd2, 0xf0, 0x66, 0xd0,
			    0xc2, 0xc0, 0xf9, 0x89, 0x80, 0x6d, 0x5f, 0x6b, 0x61, 0xda, 0xc3,
			    0x84, 0x17, 0xe8, 0xd1, 0x2c, 0xfd, 0xf9, 0x26, 0xe0 };
constexpr unsigned CCM_TAG = 8;

/* What a request reaches lies in the kernel's direct map, never in the module's own memory. */
struct ccm_buffers {
	u8 data[sizeof(ccm_sealed)];
	u8 assoc[sizeof(ccm_assoc)];
	u8 iv[16];
	scatterlist sg, asg;
};

/* One request in place over b->data: 0, or the transform's error. */
int ccm_run(crypto_aead *tfm, ccm_buffers *b, bool encrypt, unsigned cryptlen)
{
	aead_request *req = aead_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		return -ENOMEM;
	memset(b->iv, 0, sizeof(b->iv));
	b->iv[0] = 15 - sizeof(ccm_nonce) - 1;
	memcpy(b->iv + 1, ccm_nonce, sizeof(ccm_nonce));
	sg_init_one(&b->sg, b->data, sizeof(b->data));
	sg_init_one(&b->asg, b->assoc, sizeof(b->assoc));
	aead_request_set_callback(req, 0, nullptr, nullptr);
	aead_request_set_crypt(req, &b->sg, &b->sg, cryptlen, b->iv);
	aead_request_set_assoc(req, &b->asg, sizeof(ccm_assoc));
	int err = encrypt ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
	aead_request_free(req);
	return err;
}

void aead_run()
{
	crypto_aead *tfm = crypto_alloc_aead("ccm(aes)", 0, CRYPTO_ALG_ASYNC);
	if (IS_ERR(tfm)) {
		pr_info("ext_net: ccm(aes) not ok: allocation %ld\n", PTR_ERR(tfm));
		return;
	}
	auto *b = static_cast<ccm_buffers *>(kmalloc(sizeof(ccm_buffers), GFP_KERNEL | __GFP_ZERO));
	int err = b ? 0 : -ENOMEM;
	if (!err)
		err = crypto_aead_setkey(tfm, ccm_key, sizeof(ccm_key));
	if (!err)
		err = crypto_aead_setauthsize(tfm, CCM_TAG);
	if (err) {
		pr_info("ext_net: ccm(aes) not ok: set-up %d\n", err);
	} else {
		memcpy(b->assoc, ccm_assoc, sizeof(ccm_assoc));
		memcpy(b->data, ccm_plain, sizeof(ccm_plain));
		err = ccm_run(tfm, b, true, sizeof(ccm_plain));
		bool ok = !err && !memcmp(b->data, ccm_sealed, sizeof(ccm_sealed));
		pr_info("ext_net: ccm(aes) encrypt %s (%d)\n", ok ? "ok" : "not ok", err);
		memcpy(b->data, ccm_sealed, sizeof(ccm_sealed));
		err = ccm_run(tfm, b, false, sizeof(ccm_sealed));
		ok = !err && !memcmp(b->data, ccm_plain, sizeof(ccm_plain));
		pr_info("ext_net: ccm(aes) decrypt %s (%d)\n", ok ? "ok" : "not ok", err);
		memcpy(b->data, ccm_sealed, sizeof(ccm_sealed));
		b->data[sizeof(ccm_sealed) - 1] ^= 1;
		pr_info("ext_net: ccm(aes) decrypt of an altered tag %d\n", ccm_run(tfm, b, false, sizeof(ccm_sealed)));
	}
	kfree(b);
	crypto_free_aead(tfm);
}

void des_run()
{
	static const u8 keys[][DES_KEY_SIZE] = {
		{ 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01 }, /* weak */
		{ 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe }, /* semi-weak */
		{ 0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1 },
	};
	u32 schedule[DES_EXPKEY_WORDS];
	unsigned long r[3];
	for (unsigned i = 0; i < 3; i++)
		r[i] = des_ekey(schedule, keys[i]);
	pr_info("ext_net: des_ekey weak %lu, semi-weak %lu, other %s\n", r[0], r[1], r[2] ? "non-zero" : "0");
}

/* Netlink protocol 31: every request comes back to its sender, its type, sequence and payload kept. */
constexpr int NETLINK_EXT_ECHO = 31;
sock *echo_sk;

int echo_msg(skbuff *skb, nlmsg_header *nlh)
{
	int len = nlmsg_len(nlh);
	skbuff *out = nlmsg_new(len, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	u32 portid = NETLINK_CB(skb)->portid;
	nlmsg_header *reply = nlmsg_put(out, portid, nlh->nlmsg_seq, nlh->nlmsg_type, len, 0);
	if (!reply) {
		nlmsg_free(out);
		return -EMSGSIZE;
	}
	/* Complete as put: nlmsg_end would count the alignment in the length, which the request's leaves out. */
	memcpy(nlmsg_data(reply), nlmsg_data(nlh), len);
	int err = netlink_unicast(echo_sk, out, portid, 1);
	return err < 0 ? err : 0;
}

void echo_input(skbuff *skb) { netlink_rcv_skb(skb, echo_msg); }

/* The generic family: command 1 with a number in attribute 1 answers command 1 with the number plus one. */
enum { EXT_ECHO_A_UNSPEC, EXT_ECHO_A_VALUE, EXT_ECHO_A_MAX = EXT_ECHO_A_VALUE };
constexpr u8 EXT_ECHO_C_NEXT = 1;

genl_family echo_family = { .id = GENL_ID_GENERATE, .name = "ext_echo", .version = 2, .maxattr = EXT_ECHO_A_MAX };

const nla_policy echo_policy[EXT_ECHO_A_MAX + 1] = { {}, { .type = NLA_U32 } };

int echo_next(skbuff *, genl_info *info)
{
	nlattr *value = info->attrs[EXT_ECHO_A_VALUE];
	if (!value)
		return -EINVAL;
	skbuff *out = genlmsg_new(nla_total_size(sizeof(u32)), GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	void *hdr = genlmsg_put_reply(out, info, &echo_family, 0, EXT_ECHO_C_NEXT);
	if (!hdr || nla_put_u32(out, EXT_ECHO_A_VALUE, nla_get_u32(value) + 1)) {
		nlmsg_free(out);
		return -EMSGSIZE;
	}
	genlmsg_end(out, hdr);
	return genlmsg_reply(out, info);
}

genl_ops echo_ops[] = { { .cmd = EXT_ECHO_C_NEXT, .policy = echo_policy, .doit = echo_next } };

/* IPv4 protocol 253 (for experiments): counted, then dropped. */
constexpr unsigned char IPPROTO_EXT = 253;
unsigned int packets, bytes;
char last_from_text[16] = "none";
param_string_arg last_from = { sizeof(last_from_text), last_from_text };
const param_ops param_ops_peer = { .get = param_get_string };
module_param(packets, uint, 0444);
module_param(bytes, uint, 0444);
module_param_named(last_from, last_from, peer, 0444);

int proto_rcv(skbuff *skb)
{
	const u8 *from = reinterpret_cast<const u8 *>(&ip_hdr(skb)->saddr);
	snprintf(last_from_text, sizeof(last_from_text), "%u.%u.%u.%u", from[0], from[1], from[2], from[3]);
	bytes += skb->len;
	packets++;
	kfree_skb(skb);
	return 0;
}

const net_protocol ext_protocol = { .handler = proto_rcv, .no_policy = 1, .netns_ok = 1 };

int ext_net_init()
{
	mii_run();
	aead_run();
	des_run();

	netlink_kernel_cfg cfg = { .input = echo_input };
	echo_sk = __netlink_kernel_create(&init_net, NETLINK_EXT_ECHO, THIS_MODULE, &cfg);
	if (!echo_sk)
		return -ENOMEM;
	int err = genl_register_family_with_ops(&echo_family, echo_ops, 1);
	if (err)
		goto no_family;
	pr_info("ext_net: family %s id 0x%x version %u\n", echo_family.name, echo_family.id, echo_family.version);
	err = inet_add_protocol(&ext_protocol, IPPROTO_EXT);
	if (err)
		goto no_protocol;
	return 0;

no_protocol:
	genl_unregister_family(&echo_family);
no_family:
	netlink_kernel_release(echo_sk);
	return err < 0 ? err : -EBUSY;
}

void ext_net_exit()
{
	inet_del_protocol(&ext_protocol, IPPROTO_EXT);
	genl_unregister_family(&echo_family);
	netlink_kernel_release(echo_sk);
}

} // namespace

module_init(ext_net_init);
module_exit(ext_net_exit);
MODULE_LICENSE("Proprietary");

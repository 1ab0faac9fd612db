/*
 * Boot-time address configuration: "ip=" (or "nfsaddrs=") given on the
 * command line configures one interface before any program runs, from
 * the line itself or, where it leaves gaps, from a DHCP, BOOTP or RARP
 * answer on the candidate interfaces. The result goes through the ioctls
 * programs use and is shown in /proc/net/pnp; the root server and path
 * stay for the network root.
 */
#include "ipconfig_internal.h"
#include <net/arp.h>
#include <net/inetdevice.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <qarno/delay.h>
#include <qarno/if.h>
#include <qarno/if_ether.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/random.h>
#include <qarno/root_dev.h>
#include <qarno/rtnetlink.h>
#include <qarno/seq_file.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/utsname.h>
#include <qarno/wait.h>

int ic_enable, ic_set_manually;
int ic_proto_enabled = IC_BOOTP | IC_RARP | IC_USE_DHCP;
int ic_proto_have_if, ic_proto_used;
__be32 ic_myaddr = IC_NONE, ic_netmask = IC_NONE, ic_gateway = IC_NONE;
__be32 ic_servaddr = IC_NONE, ic_addrservaddr = IC_NONE;
__be32 root_server_addr = IC_NONE;
char root_server_path[256];
__be32 ic_nameservers[3] = {IC_NONE, IC_NONE, IC_NONE};
char ic_domain[64];
char user_dev_name[16];
char vendor_class_identifier[253];
int ic_host_name_set, ic_dev_mtu, ic_dhcp_msgtype;
volatile int ic_got_reply;
net_device *ic_dev;

namespace {

constexpr int DHCPDISCOVER = 1, DHCPOFFER = 2, DHCPREQUEST = 3, DHCPACK = 5;
constexpr u16 ETH_P_RARP = 0x8035;
constexpr u16 ARPOP_RREQUEST = 3, ARPOP_RREPLY = 4;
constexpr u16 ARPHRD_FDDI = 774;
constexpr unsigned CONF_MIN_MTU = 364;
constexpr int CONF_DEV_WAIT_TRIES = 12, CONF_OPEN_RETRIES = 2, CONF_SEND_RETRIES = 6;
constexpr unsigned long CONF_CARRIER_TIMEOUT = 120000, CONF_POST_OPEN = 10, CONF_INTER_TIMEOUT = 500;
constexpr unsigned long CONF_BASE_TIMEOUT = 2000, CONF_TIMEOUT_RANDOM = 1000, CONF_TIMEOUT_MAX = 30000;
constexpr u8 ic_bootp_cookie[4] = {99, 130, 83, 99};

/* The request on the wire: IPv4 and UDP headers, then the BOOTP record. */
struct bootp_pkt {
	iphdr iph;
	__be16 source, dest, len, check; /* UDP */
	u8 op, htype, hlen, hops;
	__be32 xid;
	__be16 secs, flags;
	__be32 client_ip, your_ip, server_ip, relay_ip;
	u8 hw_addr[16];
	u8 serv_name[64];
	u8 boot_file[128];
	u8 exten[312];
};
static_assert(sizeof(bootp_pkt) == 576 && __builtin_offsetof(bootp_pkt, xid) == 32 &&
	      __builtin_offsetof(bootp_pkt, hw_addr) == 56 && __builtin_offsetof(bootp_pkt, exten) == 264);
constexpr unsigned BOOTP_FIXED = __builtin_offsetof(bootp_pkt, exten) - 28; /* 236 */

struct ic_device {
	ic_device *next;
	net_device *dev;
	u16 flags; /* before opening */
	u16 able;
	u32 xid;
};

ic_device *ic_first_dev __initdata;
u32 ic_dev_xid __initdata;

void set_sockaddr(sockaddr *sa, __be32 addr)
{
	memset(sa, 0, sizeof(*sa));
	sa->sa_family = AF_INET;
	memcpy(sa->sa_data + 2, &addr, 4);
}

bool ic_is_init_dev(net_device *dev)
{
	if (dev->flags & IFF_LOOPBACK)
		return false;
	if (user_dev_name[0])
		return !strcmp(dev->name, user_dev_name);
	return (dev->flags & (IFF_POINTOPOINT | IFF_BROADCAST)) && strncmp(dev->name, "dummy", 5);
}

ic_device *ic_listed(net_device *dev)
{
	for (ic_device *d = ic_first_dev; d; d = d->next)
		if (d->dev == dev)
			return d;
	return nullptr;
}

void __init ic_close_devs()
{
	rtnl_lock();
	ic_device *next;
	for (ic_device *d = ic_first_dev; d; d = next) {
		next = d->next;
		if (d->dev != ic_dev)
			dev_change_flags(d->dev, d->flags);
		kfree(d);
	}
	ic_first_dev = nullptr;
	rtnl_unlock();
}

int __init ic_open_devs()
{
	ic_device **last = &ic_first_dev;
	rtnl_lock();
	net_device *dev;
	for_each_netdev(&init_net, dev)
		if (dev->flags & IFF_LOOPBACK)
			dev_change_flags(dev, dev->flags | IFF_UP);
	for_each_netdev(&init_net, dev) {
		if (!ic_is_init_dev(dev))
			continue;
		u16 able = 0;
		if (dev->mtu >= CONF_MIN_MTU)
			able |= IC_BOOTP;
		else
			pr_warn("DHCP/BOOTP: Ignoring device %s, MTU %d too small", dev->name, dev->mtu);
		if (!(dev->flags & IFF_NOARP))
			able |= IC_RARP;
		able &= ic_proto_enabled;
		if ((ic_proto_enabled & IC_PROTO_MASK) && !able)
			continue;
		u16 oflags = (u16)dev->flags;
		if (dev_change_flags(dev, oflags | IFF_UP) < 0) {
			pr_err("IP-Config: Failed to open %s\n", dev->name);
			continue;
		}
		ic_device *d = static_cast<ic_device *>(kmalloc(sizeof(ic_device), GFP_KERNEL));
		if (!d) {
			/* The run ends here: what it opened goes back as it was. */
			dev_change_flags(dev, oflags);
			*last = nullptr;
			rtnl_unlock();
			ic_close_devs();
			return -ENOMEM;
		}
		d->dev = dev;
		*last = d;
		last = &d->next;
		d->flags = oflags;
		d->able = able;
		d->xid = 0;
		if (able & IC_BOOTP)
			get_random_bytes(&d->xid, sizeof(d->xid));
		ic_proto_have_if |= able;
	}
	*last = nullptr;
	rtnl_unlock();

	if (!ic_first_dev) {
		if (user_dev_name[0])
			pr_err("IP-Config: Device `%s' not found\n", user_dev_name);
		else
			pr_err("IP-Config: No network devices available\n");
		return -ENODEV;
	}
	unsigned long start = jiffies;
	while (time_before(jiffies, start + msecs_to_jiffies(CONF_CARRIER_TIMEOUT))) {
		for (ic_device *d = ic_first_dev; d; d = d->next)
			if (netif_carrier_ok(d->dev))
				return 0;
		msleep(1);
	}
	return 0;
}

int __init ic_setup_if()
{
	kernel_addr_limit ka;
	ifreq ir = {};
	strlcpy(ir.ifr_name, ic_dev->name, sizeof(ir.ifr_name));
	set_sockaddr(&ir.ifr_addr, ic_myaddr);
	int err = devinet_ioctl(&init_net, SIOCSIFADDR, &ir);
	if (err < 0) {
		pr_err("IP-Config: Unable to set interface address (%d)\n", err);
		return -1;
	}
	set_sockaddr(&ir.ifr_addr, ic_netmask);
	err = devinet_ioctl(&init_net, SIOCSIFNETMASK, &ir);
	if (err < 0) {
		pr_err("IP-Config: Unable to set interface netmask (%d)\n", err);
		return -1;
	}
	set_sockaddr(&ir.ifr_addr, ic_myaddr | ~ic_netmask);
	err = devinet_ioctl(&init_net, SIOCSIFBRDADDR, &ir);
	if (err < 0) {
		pr_err("IP-Config: Unable to set interface broadcast address (%d)\n", err);
		return -1;
	}
	if (ic_dev_mtu) {
		strlcpy(ir.ifr_name, ic_dev->name, sizeof(ir.ifr_name));
		ir.ifr_mtu = ic_dev_mtu;
		err = dev_ioctl(&init_net, SIOCSIFMTU, &ir);
		if (err < 0)
			pr_err("IP-Config: Unable to set interface mtu to %d (%d)\n", ic_dev_mtu, err);
	}
	return 0;
}

int __init ic_setup_routes()
{
	if (ic_gateway == IC_NONE)
		return 0;
	if ((ic_gateway ^ ic_myaddr) & ic_netmask) {
		pr_err("IP-Config: Gateway not on directly connected network\n");
		return -1;
	}
	kernel_addr_limit ka;
	rtentry rm = {};
	set_sockaddr(&rm.rt_dst, 0);
	set_sockaddr(&rm.rt_genmask, 0);
	set_sockaddr(&rm.rt_gateway, ic_gateway);
	rm.rt_flags = RTF_UP | RTF_GATEWAY;
	int err = ip_rt_ioctl(&init_net, SIOCADDRT, &rm);
	if (err < 0) {
		pr_err("IP-Config: Cannot add default route (%d)\n", err);
		return -1;
	}
	return 0;
}

int __init ic_defaults()
{
	if (!ic_host_name_set)
		snprintf(init_uts_ns.name.nodename, sizeof(init_uts_ns.name.nodename), "%pI4", &ic_myaddr);
	if (root_server_addr == IC_NONE)
		root_server_addr = ic_servaddr;
	if (ic_netmask == IC_NONE) {
		u32 a = ntohl(ic_myaddr);
		if ((a & 0x80000000u) == 0)
			ic_netmask = htonl(0xFF000000u);
		else if ((a & 0xC0000000u) == 0x80000000u)
			ic_netmask = htonl(0xFFFF0000u);
		else if ((a & 0xE0000000u) == 0xC0000000u)
			ic_netmask = htonl(0xFFFFFF00u);
		else {
			pr_err("IP-Config: Unable to guess netmask for address %pI4\n", &ic_myaddr);
			return -1;
		}
		pr_notice("IP-Config: Guessing netmask %pI4\n", &ic_netmask);
	}
	return 0;
}

/* Appends option code with len bytes of data when it fits before the end option; where it is next. */
u8 *put_option(u8 *e, u8 *end, u8 code, u8 len, const void *data)
{
	if (e + 2 + len > end - 1)
		return e;
	*e++ = code;
	*e++ = len;
	memcpy(e, data, len);
	return e + len;
}

/*
 * The DHCP options: the message type, the server and address a REQUEST
 * asks for, the parameters wanted, the host name and the class. An option
 * that would not fit is left out, so the end option always does.
 */
void ic_dhcp_init_options(u8 *options, u8 *end)
{
	u8 type = ic_servaddr == IC_NONE ? DHCPDISCOVER : DHCPREQUEST;
	memcpy(options, ic_bootp_cookie, 4);
	u8 *e = options + 4;
	e = put_option(e, end, 53, 1, &type);
	if (type == DHCPREQUEST) {
		e = put_option(e, end, 54, 4, &ic_servaddr);
		e = put_option(e, end, 50, 4, &ic_myaddr);
	}
	static constexpr u8 ic_req_params[] = {1, 3, 6, 12, 15, 17, 26, 40};
	e = put_option(e, end, 55, sizeof(ic_req_params), ic_req_params);
	if (ic_host_name_set) {
		const char *name = init_uts_ns.name.nodename;
		e = put_option(e, end, 12, (u8)strnlen(name, 64), name);
	}
	if (vendor_class_identifier[0]) {
		size_t len = strlen(vendor_class_identifier);
		u8 *was = e;
		e = put_option(e, end, 60, (u8)len, vendor_class_identifier);
		if (e != was)
			pr_info("DHCP: sending class identifier \"%s\"\n", vendor_class_identifier);
	}
	*e++ = 255;
}

/* The BOOTP extensions: room for the fields wanted, and the reply size accepted. */
void ic_bootp_init_ext(u8 *e)
{
	memcpy(e, ic_bootp_cookie, 4);
	e += 4;
	static constexpr u8 sizes[][2] = {{1, 4}, {3, 4}, {5, 8}, {12, 32}, {40, 32}, {17, 40}};
	for (const auto &s : sizes) {
		*e++ = s[0];
		*e++ = s[1];
		e += s[1];
	}
	*e++ = 57;
	*e++ = 2;
	*e++ = 1;
	*e++ = 150;
	*e++ = 255;
}

} // namespace

void ic_bootp_build(net_device *dev, u32 xid, unsigned long since, u8 *buf)
{
	bootp_pkt *b = reinterpret_cast<bootp_pkt *>(buf);
	memset(b, 0, sizeof(*b));
	b->iph.version = 4;
	b->iph.ihl = 5;
	b->iph.tot_len = htons(sizeof(bootp_pkt));
	b->iph.frag_off = htons(IP_DF);
	b->iph.ttl = 64;
	b->iph.protocol = 17;
	b->iph.daddr = 0xFFFFFFFFu;
	ip_send_check(&b->iph);
	b->source = htons(68);
	b->dest = htons(67);
	b->len = htons(sizeof(bootp_pkt) - sizeof(iphdr));
	b->op = 1;
	if (dev->type < 256)
		b->htype = (u8)dev->type;
	else if (dev->type == ARPHRD_FDDI)
		b->htype = ARPHRD_ETHER;
	else {
		pr_warn("Unknown ARP type 0x%04x for device %s\n", dev->type, dev->name);
		b->htype = (u8)dev->type;
	}
	b->hlen = dev->addr_len;
	memcpy(b->hw_addr, dev->dev_addr, dev->addr_len < 16 ? dev->addr_len : 16);
	b->secs = htons((u16)(since / HZ));
	b->xid = xid;
	if (ic_proto_enabled & IC_USE_DHCP)
		ic_dhcp_init_options(b->exten, b->exten + sizeof(b->exten));
	else
		ic_bootp_init_ext(b->exten);
}

namespace {

void __init ic_bootp_send_if(ic_device *d, unsigned long since)
{
	net_device *dev = d->dev;
	int hlen = ((dev->hard_header_len + dev->needed_headroom) & ~15) + 16, tlen = dev->needed_tailroom;
	skbuff *skb = alloc_skb(sizeof(bootp_pkt) + hlen + tlen + 15, GFP_KERNEL);
	if (!skb)
		return;
	skb_reserve(skb, hlen);
	u8 *p = skb_put(skb, sizeof(bootp_pkt));
	ic_bootp_build(dev, d->xid, since, p);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	if (dev_hard_header(skb, dev, ETH_P_IP, dev->broadcast, dev->dev_addr, skb->len) < 0) {
		kfree_skb(skb);
		pr_cont("E");
		return;
	}
	if (dev_queue_xmit(skb) < 0)
		pr_cont("E");
}

void __init ic_rarp_send_if(ic_device *d)
{
	net_device *dev = d->dev;
	arp_send(ARPOP_RREQUEST, ETH_P_RARP, 0, dev, 0, nullptr, dev->dev_addr, dev->dev_addr);
}

/* Copies an option's text of len bytes into a field of size bytes (at most size - 1 kept). */
void ic_bootp_string(char *dest, const u8 *src, int len, int size)
{
	if (len > size - 1)
		len = size - 1;
	memcpy(dest, src, (size_t)len);
	dest[len] = 0;
}

/*
 * One option of a reply, applied where it is still open. A netmask,
 * gateway or MTU shorter than its field is skipped: it would be read past
 * its end, into the next option or past the packet. A longer one gives its
 * first field's worth, so a list of routers gives the first.
 */
void ic_do_bootp_ext(const u8 *ext)
{
	u8 code = ext[0], len = ext[1];
	const u8 *v = ext + 2;
	switch (code) {
	case 1:
		if (len >= 4 && ic_netmask == IC_NONE)
			memcpy(&ic_netmask, v, 4);
		break;
	case 3:
		if (len >= 4 && ic_gateway == IC_NONE)
			memcpy(&ic_gateway, v, 4);
		break;
	case 6: {
		/* As many whole addresses as the option holds. */
		int servers = len / 4;
		if (servers > 3)
			servers = 3;
		for (int i = 0; i < servers; i++)
			if (ic_nameservers[i] == IC_NONE)
				memcpy(&ic_nameservers[i], v + 4 * i, 4);
		break;
	}
	case 12:
		ic_bootp_string(init_uts_ns.name.nodename, v, len, 64);
		ic_host_name_set = 1;
		break;
	case 15:
		ic_bootp_string(ic_domain, v, len, sizeof(ic_domain));
		break;
	case 17:
		if (!root_server_path[0])
			ic_bootp_string(root_server_path, v, len, sizeof(root_server_path));
		break;
	case 26:
		if (len >= 2) {
			__be16 mtu;
			memcpy(&mtu, v, 2);
			ic_dev_mtu = ntohs(mtu);
		}
		break;
	case 40:
		ic_bootp_string(init_uts_ns.name.domainname, v, len, 64);
		break;
	}
}

/* Calls fn for each option of [ext, end): pads skipped, the end option or one running past end stops. */
template <typename Fn> void for_each_option(const u8 *ext, const u8 *end, Fn fn)
{
	while (ext < end && *ext != 255) {
		if (*ext == 0) {
			ext++;
			continue;
		}
		if (ext + 2 > end || ext + 2 + ext[1] > end)
			return;
		fn(ext);
		ext += 2 + ext[1];
	}
}

int ic_bootp_recv(skbuff *skb, net_device *dev, packet_type *, net_device *)
{
	if (skb->pkt_type == PACKET_OTHERHOST)
		goto drop;
	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		return NET_RX_DROP;
	if (!pskb_may_pull(skb, sizeof(iphdr) + 8))
		goto drop;
	{
		bootp_pkt *b = reinterpret_cast<bootp_pkt *>(skb->network_header);
		iphdr *h = &b->iph;
		if (h->ihl != 5 || h->version != 4 || h->protocol != 17)
			goto drop;
		if (h->frag_off & htons(IP_OFFSET | IP_MF)) {
			if (net_ratelimit())
				pr_err("DHCP/BOOTP: Ignoring fragmented reply\n");
			goto drop;
		}
		if (skb->len < ntohs(h->tot_len))
			goto drop;
		if (csum_fold(csum_partial(h, 20, 0)) != 0)
			goto drop;
		if (b->source != htons(67) || b->dest != htons(68))
			goto drop;
		unsigned ulen = ntohs(b->len);
		if (ntohs(h->tot_len) < ulen + sizeof(iphdr) || ulen < 8 + BOOTP_FIXED)
			goto drop;
		if (!pskb_may_pull(skb, skb->len))
			goto drop;
		b = reinterpret_cast<bootp_pkt *>(skb->network_header);
		h = &b->iph;

		ic_device *d = ic_listed(dev);
		if (ic_got_reply || !d)
			goto drop;
		if (b->op != 2 || b->xid != d->xid) {
			if (net_ratelimit())
				pr_err("DHCP/BOOTP: Reply not for us, op[%x] xid[%x]\n", b->op, b->xid);
			goto drop;
		}
		if (b->xid != ic_dev_xid) {
			if (net_ratelimit())
				pr_err("DHCP/BOOTP: Ignoring delayed packet\n");
			goto drop;
		}

		const u8 *ext = b->exten, *end = reinterpret_cast<const u8 *>(&b->source) + ulen;
		if (end - ext >= 4 && !memcmp(ext, ic_bootp_cookie, 4)) {
			ext += 4;
			if (ic_proto_enabled & IC_USE_DHCP) {
				int mt = 0;
				__be32 server_id = IC_NONE;
				for_each_option(ext, end, [&](const u8 *o) {
					if (o[0] == 53 && o[1] >= 1)
						mt = o[2];
					else if (o[0] == 54 && o[1] >= 4)
						memcpy(&server_id, o + 2, 4);
				});
				switch (mt) {
				case DHCPOFFER:
					if (ic_myaddr != IC_NONE)
						goto drop;
					ic_myaddr = b->your_ip;
					ic_servaddr = server_id;
					if (ic_servaddr != IC_NONE && ic_servaddr != b->server_ip)
						b->server_ip = ic_servaddr;
					break;
				case DHCPACK:
					if (memcmp(dev->dev_addr, b->hw_addr, dev->addr_len) != 0)
						goto drop;
					break;
				default:
					ic_myaddr = IC_NONE;
					ic_servaddr = IC_NONE;
					goto drop;
				}
				ic_dhcp_msgtype = mt;
			}
			for_each_option(ext, end, ic_do_bootp_ext);
		}

		ic_dev = dev;
		ic_myaddr = b->your_ip;
		ic_servaddr = b->server_ip;
		ic_addrservaddr = h->saddr;
		if (ic_gateway == IC_NONE && b->relay_ip)
			ic_gateway = b->relay_ip;
		if (ic_nameservers[0] == IC_NONE)
			ic_nameservers[0] = ic_servaddr;
		ic_got_reply = IC_BOOTP;
	}
drop:
	kfree_skb(skb);
	return 0;
}

int ic_rarp_recv(skbuff *skb, net_device *dev, packet_type *, net_device *)
{
	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		return NET_RX_DROP;
	if (!pskb_may_pull(skb, sizeof(arphdr)))
		goto drop;
	{
		const arphdr *rarp = reinterpret_cast<const arphdr *>(skb->data);
		if (rarp->ar_hln != dev->addr_len || dev->type != ntohs(rarp->ar_hrd) ||
		    rarp->ar_op != htons(ARPOP_RREPLY) || rarp->ar_pro != htons(ETH_P_IP))
			goto drop;
		if (!pskb_may_pull(skb, (unsigned)arp_hdr_len(dev)))
			goto drop;
		rarp = reinterpret_cast<const arphdr *>(skb->data);
		if (ic_got_reply || !ic_listed(dev))
			goto drop;
		const u8 *sha = reinterpret_cast<const u8 *>(rarp + 1);
		const u8 *sip = sha + dev->addr_len, *tha = sip + 4, *tip = tha + dev->addr_len;
		if (memcmp(tha, dev->dev_addr, dev->addr_len))
			goto drop;
		__be32 s, t;
		memcpy(&s, sip, 4);
		memcpy(&t, tip, 4);
		if (ic_servaddr != IC_NONE && ic_servaddr != s)
			goto drop;
		ic_dev = dev;
		if (ic_myaddr == IC_NONE)
			ic_myaddr = t;
		ic_servaddr = s;
		ic_addrservaddr = s;
		ic_got_reply = IC_RARP;
	}
drop:
	kfree_skb(skb);
	return 0;
}

packet_type bootp_packet_type __initdata = {
	.type = htons(ETH_P_IP),
	.func = ic_bootp_recv,
};
packet_type rarp_packet_type __initdata = {
	.type = htons(ETH_P_RARP),
	.func = ic_rarp_recv,
};

int __init ic_dynamic()
{
	bool do_bootp = ic_proto_have_if & IC_BOOTP, do_rarp = ic_proto_have_if & IC_RARP;
	if (!(ic_proto_enabled & IC_PROTO_MASK)) {
		pr_err("IP-Config: Incomplete network configuration information\n");
		return -1;
	}
	if ((ic_proto_enabled ^ ic_proto_have_if) & IC_BOOTP)
		pr_err("DHCP/BOOTP: No suitable device found\n");
	if ((ic_proto_enabled ^ ic_proto_have_if) & IC_RARP)
		pr_err("RARP: No suitable device found\n");
	if (!(ic_proto_have_if & IC_PROTO_MASK))
		return -1;

	if (do_bootp) {
		for (__be32 &ns : ic_nameservers)
			ns = IC_NONE;
		dev_add_pack(&bootp_packet_type);
	}
	if (do_rarp)
		dev_add_pack(&rarp_packet_type);

	bool dhcp = ic_proto_enabled & IC_USE_DHCP;
	pr_notice("Sending %s%s%s requests .", do_bootp ? (dhcp ? "DHCP" : "BOOTP") : "",
		  do_bootp && do_rarp ? " and " : "", do_rarp ? "RARP" : "");

	unsigned long timeout = CONF_BASE_TIMEOUT + get_random_int() % CONF_TIMEOUT_RANDOM;
	int retries = CONF_SEND_RETRIES;
	unsigned long start = jiffies;
	ic_device *d = ic_first_dev;
	ic_got_reply = 0;
	for (;;) {
		ic_dev_xid = d->xid;
		if (do_bootp && (d->able & IC_BOOTP))
			ic_bootp_send_if(d, jiffies - start);
		if (do_rarp && (d->able & IC_RARP))
			ic_rarp_send_if(d);
		unsigned long until = jiffies + (d->next ? CONF_INTER_TIMEOUT : timeout);
		while (time_before(jiffies, until) && !ic_got_reply)
			schedule_timeout_uninterruptible(1);
		/* An offer: ask for it with a REQUEST on the same device. */
		if (dhcp && ic_got_reply == IC_BOOTP && ic_dhcp_msgtype != DHCPACK) {
			ic_got_reply = 0;
			pr_cont(",");
			continue;
		}
		if (ic_got_reply) {
			pr_cont(" OK\n");
			break;
		}
		if ((d = d->next))
			continue;
		if (!--retries) {
			pr_cont(" timed out!\n");
			break;
		}
		d = ic_first_dev;
		timeout = timeout * 7 / 4;
		if (timeout > CONF_TIMEOUT_MAX)
			timeout = CONF_TIMEOUT_MAX;
		pr_cont(".");
	}

	if (do_bootp)
		dev_remove_pack(&bootp_packet_type);
	if (do_rarp)
		dev_remove_pack(&rarp_packet_type);
	if (!ic_got_reply) {
		/* An offer taken without its ACK chose no device: every one goes back to its old flags. */
		ic_myaddr = IC_NONE;
		ic_dev = nullptr;
		return -1;
	}
	pr_info("IP-Config: Got %s answer from %pI4, ",
		ic_got_reply & IC_RARP ? "RARP" : (dhcp ? "DHCP" : "BOOTP"), &ic_addrservaddr);
	pr_cont("my address is %pI4\n", &ic_myaddr);
	return 0;
}

int pnp_seq_show(seq_file *seq, void *)
{
	if (ic_proto_used & IC_PROTO_MASK)
		seq_printf(seq, "#PROTO: %s\n",
			   (ic_proto_used & IC_RARP) ? "RARP" : (ic_proto_used & IC_USE_DHCP) ? "DHCP" : "BOOTP");
	else
		seq_puts(seq, "#MANUAL\n");
	if (ic_domain[0])
		seq_printf(seq, "domain %s\n", ic_domain);
	for (const __be32 &ns : ic_nameservers)
		if (ns != IC_NONE)
			seq_printf(seq, "nameserver %pI4\n", &ns);
	if (ic_servaddr != IC_NONE)
		seq_printf(seq, "bootserver %pI4\n", &ic_servaddr);
	return 0;
}

int pnp_seq_open(inode *, file *f) { return single_open(f, pnp_seq_show, nullptr); }

constexpr file_operations pnp_seq_fops = single_file_operations(pnp_seq_open);

void __init ic_report()
{
	pr_info("IP-Config: Complete:\n");
	pr_info("     device=%s, hwaddr=%*phC, ipaddr=%pI4, mask=%pI4, gw=%pI4\n", ic_dev->name,
		(int)ic_dev->addr_len, ic_dev->dev_addr, &ic_myaddr, &ic_netmask, &ic_gateway);
	pr_info("     host=%s, domain=%s, nis-domain=%s\n", init_uts_ns.name.nodename, ic_domain,
		init_uts_ns.name.domainname);
	pr_info("     bootserver=%pI4, rootserver=%pI4, rootpath=%s", &ic_servaddr, &root_server_addr,
		root_server_path);
	if (ic_dev_mtu)
		pr_cont(", mtu=%d", ic_dev_mtu);
	bool first = true;
	for (unsigned i = 0; i < 3; i++) {
		if (ic_nameservers[i] == IC_NONE)
			continue;
		if (first)
			pr_cont("     nameserver%u=%pI4", i, &ic_nameservers[i]);
		else
			pr_cont(", nameserver%u=%pI4", i, &ic_nameservers[i]);
		first = false;
	}
	pr_cont("\n");
}

} // namespace

__be32 root_nfs_parse_addr(char *name)
{
	int octets = 0;
	char *cp = name, *cq = name;
	while (octets < 4) {
		while (*cp >= '0' && *cp <= '9')
			cp++;
		if (cp == cq || cp - cq > 3)
			break;
		if (*cp == '.' || octets == 3)
			octets++;
		if (octets < 4) {
			/* A separator is skipped, never the end of the text. */
			if (!*cp)
				break;
			cp++;
		}
		cq = cp;
	}
	if (octets != 4 || (*cp != ':' && *cp != '\0'))
		return IC_NONE;
	if (*cp == ':')
		*cp++ = '\0';
	__be32 addr = in_aton(name);
	memmove(name, cp, strlen(cp) + 1);
	return addr;
}

int __init ic_auto_config()
{
	if (!ic_enable)
		return 0;
	int open_retries = CONF_OPEN_RETRIES;
	for (;;) {
		int tries = CONF_DEV_WAIT_TRIES;
		for (;;) {
			bool found = false;
			rtnl_lock();
			net_device *dev;
			for_each_netdev(&init_net, dev)
				if (ic_is_init_dev(dev)) {
					found = true;
					break;
				}
			rtnl_unlock();
			if (found)
				break;
			if (--tries == 0)
				return -ENODEV;
			msleep(1000);
		}
		int err = ic_open_devs();
		if (err)
			return err;
		msleep(CONF_POST_OPEN);

		if (ic_myaddr != IC_NONE &&
		    (root_server_addr != IC_NONE || ic_servaddr != IC_NONE || ROOT_DEV != Root_NFS) &&
		    ic_first_dev && !ic_first_dev->next) {
			ic_dev = ic_first_dev->dev;
			break;
		}
		if (ic_dynamic() == 0)
			break;
		ic_close_devs();
		if (ROOT_DEV == Root_NFS) {
			pr_err("IP-Config: Retrying forever (NFS root)...\n");
			continue;
		}
		if (--open_retries) {
			pr_err("IP-Config: Reopening network devices...\n");
			continue;
		}
		pr_err("IP-Config: Auto-configuration of network failed\n");
		return -1;
	}

	__be32 addr = root_nfs_parse_addr(root_server_path);
	if (root_server_addr == IC_NONE)
		root_server_addr = addr;
	if (ic_defaults() < 0)
		return -1;
	ic_close_devs();
	if (ic_setup_if() < 0 || ic_setup_routes() < 0)
		return -1;
	ic_proto_used = ic_got_reply | (ic_proto_enabled & IC_USE_DHCP);
	ic_report();
	return 0;
}

int __init ip_auto_config()
{
	proc_create("pnp", 0444, init_net.proc_net, &pnp_seq_fops);
	return ic_auto_config();
}
late_initcall(ip_auto_config, 015);

int ic_proto_name(const char *name)
{
	if (!strcmp(name, "on") || !strcmp(name, "any"))
		return 1;
	if (!strcmp(name, "dhcp")) {
		ic_proto_enabled &= ~IC_RARP;
		return 1;
	}
	if (!strcmp(name, "bootp")) {
		ic_proto_enabled &= ~(IC_RARP | IC_USE_DHCP);
		return 1;
	}
	if (!strcmp(name, "rarp")) {
		ic_proto_enabled &= ~(IC_BOOTP | IC_USE_DHCP);
		return 1;
	}
	if (!strcmp(name, "both")) {
		ic_proto_enabled &= ~IC_USE_DHCP;
		return 1;
	}
	return 0;
}

int ip_auto_config_setup(char *addrs)
{
	ic_set_manually = 1;
	ic_enable = 1;
	if (ic_proto_name(addrs))
		return 1;
	if (!*addrs || !strcmp(addrs, "off") || !strcmp(addrs, "none")) {
		ic_enable = 0;
		return 1;
	}
	for (__be32 &ns : ic_nameservers)
		ns = IC_NONE;
	char *ip = addrs;
	for (int num = 0; ip && *ip && num < 9; num++) {
		char *cp = strchr(ip, ':');
		if (cp)
			*cp++ = '\0';
		if (*ip) {
			__be32 *quad = nullptr;
			switch (num) {
			case 0: quad = &ic_myaddr; break;
			case 1: quad = &ic_servaddr; break;
			case 2: quad = &ic_gateway; break;
			case 3: quad = &ic_netmask; break;
			case 4: {
				char *dp = strchr(ip, '.');
				if (dp) {
					*dp++ = '\0';
					strlcpy(init_uts_ns.name.domainname, dp, sizeof(init_uts_ns.name.domainname));
				}
				strlcpy(init_uts_ns.name.nodename, ip, sizeof(init_uts_ns.name.nodename));
				ic_host_name_set = 1;
				break;
			}
			case 5: strlcpy(user_dev_name, ip, sizeof(user_dev_name)); break;
			case 6:
				if (ic_proto_name(ip) == 0 && ic_myaddr == IC_NONE)
					ic_enable = 0;
				break;
			case 7: quad = &ic_nameservers[0]; break;
			case 8: quad = &ic_nameservers[1]; break;
			}
			if (quad) {
				*quad = in_aton(ip);
				if (*quad == 0)
					*quad = IC_NONE;
			}
		}
		ip = cp;
	}
	return 1;
}
__setup("ip=", ip_auto_config_setup, 081);

int nfsaddrs_config_setup(char *addrs) { return ip_auto_config_setup(addrs); }
__setup("nfsaddrs=", nfsaddrs_config_setup, 080);

int vendor_class_identifier_setup(char *addrs)
{
	if (strlcpy(vendor_class_identifier, addrs, sizeof(vendor_class_identifier)) >=
	    sizeof(vendor_class_identifier))
		pr_warn("DHCP: vendorclass too long, truncated to \"%s\"\n", vendor_class_identifier);
	return 1;
}
__setup("dhcpclass=", vendor_class_identifier_setup, 079);

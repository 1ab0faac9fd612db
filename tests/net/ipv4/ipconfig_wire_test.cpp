/*
 * Boot-time configuration against a server on the in-process wire, on the
 * virtual clock, so that every timeout of the exchange runs out: a server
 * that offers an address and never acknowledges the REQUEST; and the
 * allocations that follow a device's opening failing.
 */
#include <net/ip.h>
#include <qarno/if.h>
#include <qarno/net_utils.h>
#include "net/ipv4/ipconfig_internal.h"
#include "tests/drivers/net/bcmemac_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

namespace {

int discovers, requests;

/* The DHCP message type of a BOOTP request in an Ethernet frame, or 0. */
int dhcp_type(const u8 *f, unsigned len)
{
	if (len < 14 + 244 + 7 || f[12] != 0x08 || f[13] != 0 || f[14 + 9] != 17 || f[14 + 22] != 0 || f[14 + 23] != 67)
		return 0;
	const u8 *o = f + 14 + 264;
	return o[4] == 53 ? o[6] : 0;
}

/* Answers each DISCOVER with an OFFER of 10.9.0.77 from 10.9.0.1; a REQUEST goes unanswered. */
void offer_only(const u8 *f, unsigned len)
{
	int type = dhcp_type(f, len);
	if (type == 3)
		requests++;
	if (type != 1)
		return;
	discovers++;
	static u8 r[14 + 576];
	memset(r, 0, sizeof(r));
	memset(r, 0xff, 6);
	memcpy(r + 6, emactest::PEER_MAC, 6);
	r[12] = 0x08;
	iphdr *h = reinterpret_cast<iphdr *>(r + 14);
	h->version = 4;
	h->ihl = 5;
	h->tot_len = htons(576);
	h->ttl = 64;
	h->protocol = 17;
	h->saddr = in_aton("10.9.0.1");
	h->daddr = 0xFFFFFFFFu;
	ip_send_check(h);
	u8 *u = r + 14 + 20;
	u[1] = 67;
	u[3] = 68;
	u[4] = 556 >> 8;
	u[5] = 556 & 0xff;
	u8 *b = u + 8;
	b[0] = 2;
	b[1] = 1;
	b[2] = 6;
	memcpy(b + 4, f + 14 + 32, 4);         /* xid */
	memcpy(b + 16, "\x0a\x09\x00\x4d", 4); /* yiaddr */
	memcpy(b + 20, "\x0a\x09\x00\x01", 4); /* siaddr */
	memcpy(b + 28, f + 14 + 56, 16);       /* chaddr */
	static constexpr u8 opts[] = {99, 130, 83, 99, 53, 1, 2, 54, 4, 10, 9, 0, 1, 255};
	memcpy(b + 236, opts, sizeof(opts));
	sim::emac_peer_send(r, sizeof(r));
}

net_device *fail_after_up_of;

/* Once that device is up, every allocation fails until the test ends it. */
int fail_after_up(notifier_block *, unsigned long event, void *ptr)
{
	if (event == NETDEV_UP && ptr == fail_after_up_of) {
		allocfault::allocations = 0;
		allocfault::fail_run = 1 << 20;
		allocfault::fail_at = 1;
	}
	return NOTIFY_DONE;
}

} // namespace

KTEST(ipconfig_offer_only, a_failed_exchange_leaves_the_offered_device_down)
{
	net_device *dev = emactest::fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(dev->flags & IFF_UP, 0u);
	sim::emac_peer_watch(offer_only);
	static char value[] = ":::::eth0:dhcp";
	ip_auto_config_setup(value);
	u64 mark = ring_mark();
	int err;
	{
		kt_irqs_on irqs;
		err = ic_auto_config();
	}
	sim::emac_peer_watch(nullptr);
	KT_EXPECT_EQ(err, -1);
	/* The offer was taken (a REQUEST followed it), then nothing came. */
	KT_EXPECT_GT(discovers, 0);
	KT_EXPECT_GT(requests, 0);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "IP-Config: Auto-configuration of network failed\n"));
	/* The device goes back to the flags it had before the run. */
	KT_EXPECT_EQ(dev->flags & IFF_UP, 0u);
}

KTEST(ipconfig_open_nomem, a_device_whose_record_cannot_be_kept_goes_back_down)
{
	net_device *dev = emactest::fresh();
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_EQ(dev->flags & IFF_UP, 0u);
	static notifier_block nb = {.notifier_call = fail_after_up, .next = nullptr, .priority = -100};
	{
		kt_irqs_on irqs;
		KT_ASSERT_EQ(register_netdevice_notifier(&nb), 0);
	}
	fail_after_up_of = dev;
	static char value[] = ":::::eth0:dhcp";
	ip_auto_config_setup(value);
	int err;
	{
		kt_irqs_on irqs;
		err = ic_auto_config();
		allocfault::fail_at = 0;
		allocfault::fail_run = 0;
		unregister_netdevice_notifier(&nb);
	}
	KT_EXPECT_EQ(err, -ENOMEM);
	KT_EXPECT_EQ(dev->flags & IFF_UP, 0u);
}

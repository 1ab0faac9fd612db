/*
 * zdt::: a ZD1201 adapter model (sim/zd1201.h) plugged into the board's
 * first EHCI controller, which hands the full-speed stick to its OHCI
 * companion, where the hub driver enumerates it and "zd1201" binds as it
 * would a real stick. Firmware images are files under /lib/firmware of
 * the root the hub thread sees. Wireless-extensions requests go through
 * the socket ioctl path; frames the interface delivers are caught by a
 * tap. The model is touched with interrupts masked, as its controller
 * runs it from the frame interrupt. Interrupts are on while a stick
 * lives.
 */
#pragma once

#include <net/net_namespace.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <qarno/wireless.h>
#include "sim/ehci.h"
#include "sim/zd1201.h"
#include "tests/net/core/caller_scope.h"

namespace zdt {

inline const u8 AP_BSSID[6] = { 0x02, 0xa0, 0x0b, 0x5e, 0x55, 0x01 };
inline const u8 AP2_BSSID[6] = { 0x02, 0xa0, 0x0b, 0x5e, 0x55, 0x02 };
inline const u8 STA_MAC[6] = { 0x02, 0x5a, 0x44, 0x12, 0x01, 0x07 }; /* the model's RID 0xFC01 */

/* A firmware image file of size bytes beginning with the mark. */
inline int put_firmware(const char *name, const char *mark, unsigned size)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	sys_mkdir("/lib", 0755);
	sys_mkdir("/lib/firmware", 0755);
	char path[64];
	snprintf(path, sizeof(path), "/lib/firmware/%s", name);
	int err = 0;
	file *f = filp_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (IS_ERR(f)) {
		err = int(PTR_ERR(f));
	} else {
		u8 *img = static_cast<u8 *>(vmalloc(size));
		for (unsigned i = 0; i < size; i++)
			img[i] = u8(i * 13 + 5);
		memcpy(img, mark, 8);
		loff_t pos = 0;
		if (vfs_write(f, reinterpret_cast<char *>(img), size, &pos) != ssize_t(size))
			err = -EIO;
		vfree(img);
		filp_close(f, nullptr);
	}
	set_addr_limit(old);
	return err;
}

inline void remove_firmware(const char *name)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	char path[64];
	snprintf(path, sizeof(path), "/lib/firmware/%s", name);
	sys_unlink(path);
	set_addr_limit(old);
}

inline sim::zd1201_bss bss(const u8 *bssid, const char *ssid, u8 channel, u16 cap = 0x01, u8 signal = 200,
			   u8 noise = 50)
{
	sim::zd1201_bss b = {};
	memcpy(b.bssid, bssid, 6);
	b.ssid_len = u8(strlen(ssid));
	memcpy(b.ssid, ssid, b.ssid_len);
	b.channel = channel;
	b.capability = cap;
	b.signal = signal;
	b.noise = noise;
	static const u8 rates[] = { 0x82, 0x84, 0x0b, 0x16 };
	memcpy(b.rates, rates, sizeof(rates));
	return b;
}

/* Frames the interface delivered, as the tap saw them (the Ethernet header pushed back): the first KEEP kept, all counted. */
struct catcher {
	static constexpr int KEEP = 8;
	packet_type pt = {};
	u8 frames[KEEP][2400];
	unsigned lens[KEEP];
	u16 protocol[KEEP];
	int n = 0;
	unsigned total = 0; /* every frame seen, kept or not */
	net_device *dev;

	static int seen(skbuff *skb, net_device *, packet_type *pt, net_device *)
	{
		catcher *c = static_cast<catcher *>(pt->af_packet_priv);
		c->total += skb->dev == c->dev;
		if (skb->dev == c->dev && c->n < KEEP) {
			unsigned len = skb->len + ETH_HLEN;
			len = len > sizeof(c->frames[0]) ? sizeof(c->frames[0]) : len;
			memcpy(c->frames[c->n], skb->data - ETH_HLEN, len);
			c->lens[c->n] = len;
			c->protocol[c->n] = skb->protocol;
			c->n++;
		}
		kfree_skb(skb);
		return 0;
	}
	explicit catcher(net_device *d) : dev(d)
	{
		pt.type = htons(ETH_P_ALL);
		pt.func = seen;
		pt.af_packet_priv = this;
		rtnl_lock();
		dev_add_pack(&pt);
		rtnl_unlock();
	}
	~catcher()
	{
		rtnl_lock();
		__dev_remove_pack(&pt);
		rtnl_unlock();
		synchronize_net();
	}
	catcher(const catcher &) = delete;
};

struct stick {
	callert::kernel_ds ds;
	sim::zd1201_model *z;
	net_device *dev = nullptr;
	bool plugged = false;

	/* A model with the access point "qarno-ap" on channel 6; plugged unless told. */
	explicit stick(bool plug_now = true)
	{
		local_irq_enable();
		z = static_cast<sim::zd1201_model *>(vmalloc(sizeof(sim::zd1201_model)));
		sim::zd1201_model_init(z);
		sim::zd1201_model_add_bss(z, bss(AP_BSSID, "qarno-ap", 6));
		if (plug_now) {
			put_firmware("zd1201.fw", "ZD1201FW", 2500);
			plug();
		}
	}
	~stick()
	{
		unplug();
		vfree(z);
		local_irq_disable();
	}
	stick(const stick &) = delete;

	/* Plugs the stick and waits for the driver's probe to end (its interface or its failure): the interface or null. */
	net_device *plug(int ms = 3000)
	{
		sim::ehci_sim_attach(0, 0, &z->m);
		plugged = true;
		for (int i = 0; i < ms && !dev; i++) {
			msleep(1);
			rtnl_lock();
			net_device *d = __dev_get_by_name(&init_net, "wlan0");
			rtnl_unlock();
			/* The probe's last step disables the MAC it enabled. */
			guard<irqsave> g;
			if (d && sim::zd1201_model_commands(z, 0x0002))
				dev = d;
		}
		msleep(5);
		return dev;
	}
	void unplug()
	{
		if (!plugged)
			return;
		sim::ehci_sim_attach(0, 0, nullptr);
		plugged = false;
		for (int i = 0; i < 3000; i++) {
			rtnl_lock();
			net_device *d = __dev_get_by_name(&init_net, "wlan0");
			rtnl_unlock();
			if (!d)
				break;
			msleep(1);
		}
		dev = nullptr;
	}
	int up()
	{
		rtnl_lock();
		int err = dev_open(dev);
		rtnl_unlock();
		return err;
	}
	/* Lets the controller run the queued transfers. */
	void settle(int ms = 10) { msleep(ms); }

	wext_request named() const
	{
		wext_request r;
		memset(&r, 0, sizeof(r));
		strlcpy(r.ifr_name, dev->name, sizeof(r.ifr_name));
		return r;
	}
	int req(unsigned cmd, wext_request *r) { return dev_ioctl(&init_net, cmd, r); }
	int set_param(unsigned cmd, s32 value, bool fixed = true, bool disabled = false, u16 flags = 0)
	{
		wext_request r = named();
		r.u.param.value = value;
		r.u.param.fixed = fixed;
		r.u.param.disabled = disabled;
		r.u.param.flags = flags;
		return req(cmd, &r);
	}
	int set_mode(u32 mode)
	{
		wext_request r = named();
		r.u.mode = mode;
		return req(SIOCSIWMODE, &r);
	}
	int get_mode(u32 *mode)
	{
		wext_request r = named();
		int err = req(SIOCGIWMODE, &r);
		*mode = r.u.mode;
		return err;
	}
	int set_essid(const char *essid)
	{
		wext_request r = named();
		r.u.essid.pointer = const_cast<char *>(essid);
		r.u.essid.length = u16(strlen(essid));
		r.u.essid.flags = 1;
		return req(SIOCSIWESSID, &r);
	}

	/* The model's view, with interrupts masked. */
	u16 rid16(u16 rid)
	{
		guard<irqsave> g;
		return sim::zd1201_model_rid16(z, rid);
	}
	unsigned writes(u16 rid)
	{
		guard<irqsave> g;
		return sim::zd1201_model_writes(z, rid);
	}
	sim::zd1201_logged_rid last_write(u16 rid)
	{
		guard<irqsave> g;
		const sim::zd1201_logged_rid *l = sim::zd1201_model_last_write(z, rid);
		return l ? *l : sim::zd1201_logged_rid{};
	}
	bool inject(const void *bytes, unsigned len)
	{
		guard<irqsave> g;
		return sim::zd1201_model_inject(z, bytes, len);
	}
	bool send(const u8 *frame, unsigned len)
	{
		guard<irqsave> g;
		return sim::zd1201_model_send(z, frame, len);
	}
	bool info(u16 type, u16 value, const u8 *addr = nullptr)
	{
		guard<irqsave> g;
		return sim::zd1201_model_info(z, type, value, addr);
	}
};

/* A stick up and joined to "qarno-ap": running is false when something failed. */
struct joined : stick {
	bool running = false;
	joined()
	{
		if (dev && up() == 0) {
			settle();
			running = true;
		}
	}
};

/* An Ethernet frame from src to dst of EtherType 0x88b5 with len bytes in all, payload bytes counting from seed. */
inline unsigned frame(u8 *f, const u8 *dst, const u8 *src, unsigned len, u8 seed = 0)
{
	memcpy(f, dst, 6);
	memcpy(f + 6, src, 6);
	f[12] = 0x88;
	f[13] = 0xb5;
	for (unsigned i = 14; i < len; i++)
		f[i] = u8(seed + i);
	return len;
}

/* A received data transfer as the chip makes it: body (8 bytes of LLC/SNAP, payload), trailer, type 1. */
inline unsigned rx_transfer(u8 *out, const u8 *dst, const u8 *src, const u8 *payload, unsigned plen, u16 seqctl,
			    u16 fc, unsigned body_len)
{
	static const u8 snap[8] = { 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xb5 };
	memcpy(out, snap, 8);
	memcpy(out + 8, payload, plen);
	unsigned d = 8 + plen + 24;
	out[d - 24] = u8(seqctl);
	out[d - 23] = u8(seqctl >> 8);
	memcpy(out + d - 22, AP_BSSID, 6);
	out[d - 16] = u8(fc);
	out[d - 15] = u8(fc >> 8);
	memcpy(out + d - 14, dst, 6);
	memcpy(out + d - 8, src, 6);
	out[d - 2] = u8(body_len >> 8);
	out[d - 1] = u8(body_len);
	out[d] = 1;
	return d + 1;
}

} // namespace zdt

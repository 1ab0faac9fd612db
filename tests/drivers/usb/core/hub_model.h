/*
 * usbt::tree: a bus of modelled devices behind the test controller. Its
 * root hub answers the hub requests from a port model; external hubs are
 * devices of class 9 whose ports work the same way and whose interrupt
 * endpoint reports their changes; other devices answer the standard
 * requests from their descriptors. A device plugged into a port appears
 * as a connection change; a port reset enables it at address 0 with the
 * speed it runs at; SET_ADDRESS moves it. Hub requests are logged.
 */
#pragma once

#include <qarno/usb/ch11.h>
#include "device_model.h"

namespace usbt {

struct node;

struct port_model {
	u16 status, change;
	node *dev;
	int stuck_reset; /* the reset bit never clears */
	int bounce;	 /* status reads left that flip the connection bit every second read */
};

constexpr int MAX_NODES = 8, MAX_PORTS = 31;

struct node {
	usb_device_descriptor desc;
	usb_device_speed speed;
	const u8 *config; /* wTotalLength bytes */
	const char *serial;  /* string 3 */
	int address;         /* -1 until reset, then 0, then what SET_ADDRESS gives */
	bool self_powered;
	/* a hub */
	u8 hub_desc[15];
	int nports;
	port_model ports[MAX_PORTS + 2]; /* 1..32: one more than a hub may have */
	urb *status_urb; /* the held interrupt URB */
	int fail_status; /* interrupt completions left that fail with -EPROTO */
	unsigned status_len; /* bytes the interrupt endpoint sends, 0 for what the ports need */
	node *parent;
	int on_port;
	int set_address_count;
	int set_interface_count;
	u16 set_interface_value, set_interface_index; /* the last one */
	int descriptors_left; /* with gone: descriptor reads answered before the rest fail with -ENODEV */
	bool gone;
};

struct hub_request {
	u16 typeReq, wValue, wIndex;
	int on; /* 0 root hub, else the address */
};

struct tree {
	controller *c;
	node root;
	node *nodes[MAX_NODES];
	int nnodes;
	hub_request log[256];
	int nlog;
	/* A device record whose idProduct every answer looks at, and the values it saw. */
	usb_device *watched;
	u16 seen_products[4];
	int nseen;

	/* How many hub requests of typeReq (and wValue, unless -1) were logged. */
	int count(u16 typeReq, int wValue = -1, int wIndex = -1)
	{
		int n = 0;
		for (int i = 0; i < nlog; i++)
			if (log[i].typeReq == typeReq && (wValue < 0 || log[i].wValue == wValue) &&
			    (wIndex < 0 || log[i].wIndex == wIndex))
				n++;
		return n;
	}
};

/* The hub descriptor of n ports: characteristics, power-on time (2 ms units), DeviceRemovable byte 0. */
inline void hub_descriptor(node &n, int nports, u16 chars = 0, u8 pwron = 50)
{
	memset(n.hub_desc, 0, sizeof(n.hub_desc));
	unsigned len = USB_DT_HUB_NONVAR_SIZE + 2 * unsigned(nports / 8 + 1);
	n.hub_desc[0] = u8(len < sizeof(n.hub_desc) ? len : sizeof(n.hub_desc));
	n.hub_desc[1] = USB_DT_HUB;
	n.hub_desc[2] = u8(nports);
	n.hub_desc[3] = u8(chars);
	n.hub_desc[4] = u8(chars >> 8);
	n.hub_desc[5] = pwron;
	n.nports = nports;
	for (int p = 1; p <= nports; p++)
		n.ports[p].status = 0;
}

/* A device of vendor:product at a speed, one configuration (the bytes given), with a serial number or none. */
inline void device_node(node &n, u16 vendor, u16 product, usb_device_speed speed, const u8 *config, u8 cls = 0,
			u8 protocol = 0)
{
	memset(&n, 0, sizeof(n));
	n.desc.bLength = USB_DT_DEVICE_SIZE;
	n.desc.bDescriptorType = USB_DT_DEVICE;
	n.desc.bcdUSB.set(0x0200);
	n.desc.bDeviceClass = cls;
	n.desc.bDeviceProtocol = protocol;
	n.desc.bMaxPacketSize0 = speed == USB_SPEED_LOW ? 8 : 64;
	n.desc.idVendor.set(vendor);
	n.desc.idProduct.set(product);
	n.desc.bNumConfigurations = 1;
	n.speed = speed;
	n.config = config;
	n.address = -1;
	n.self_powered = true;
}

/* The 25 bytes of a hub's configuration: one interface of class 9, interrupt IN endpoint 1 of maxp bytes. */
struct hub_config {
	u8 bytes[25];
	explicit hub_config(u8 maxp = 1)
		: bytes{ 9, 2, 25, 0, 1, 1, 0, 0xe0, 0, 9, 4, 0, 0, 1, 9, 0, 0, 0, 7, 5, 0x81, 3, maxp, 0, 12 }
	{
	}
};

/* 18 bytes of a configuration with one vendor interface and no endpoints. */
constexpr u8 plain_config[18] = { 9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xff, 0, 0, 0 };

inline node *find(tree *t, int address)
{
	for (int i = 0; i < t->nnodes; i++) {
		node *n = t->nodes[i];
		if (n->address == address && n->parent->ports[n->on_port].dev == n &&
		    (n->parent->ports[n->on_port].status & USB_PORT_STAT_ENABLE))
			return n;
	}
	return nullptr;
}

inline u32 change_bitmap(node *hub)
{
	u32 bits = 0;
	for (int p = 1; p <= hub->nports; p++)
		if (hub->ports[p].change)
			bits |= 1u << p;
	return bits;
}

/* Fills an interrupt URB with hub's report: its status, or PENDING when it has nothing to say. */
inline int fill_report(node *hub, urb *u)
{
	u32 bits = change_bitmap(hub);
	if (!bits && !hub->fail_status)
		return PENDING;
	if (hub->fail_status) {
		hub->fail_status--;
		u->actual_length = 0;
		return -EPROTO;
	}
	unsigned n = hub->status_len ? hub->status_len : unsigned(hub->nports + 8) / 8;
	if (n > u->transfer_buffer_length)
		n = u->transfer_buffer_length;
	auto *buf = static_cast<u8 *>(u->transfer_buffer);
	for (unsigned i = 0; i < n; i++)
		buf[i] = hub->status_len ? 0xff : u8(bits >> (8 * i));
	u->actual_length = n;
	return 0;
}

/* Completes an external hub's held interrupt URB, if it has something to report. */
inline void report(tree *t, node *hub)
{
	urb *u = hub->status_urb;
	if (!u)
		return;
	/* A URB no longer held was killed or completed meanwhile. */
	if (!take(t->c->held, &t->c->nheld, u)) {
		hub->status_urb = nullptr;
		return;
	}
	int status = fill_report(hub, u);
	if (status == PENDING) {
		t->c->held[t->c->nheld++] = u;
		return;
	}
	hub->status_urb = nullptr;
	give_back(t->c, u, status);
}

inline void changed(tree *t, node *hub)
{
	if (hub == &t->root)
		usb_hcd_poll_rh_status(t->c->hcd);
	else
		report(t, hub);
}

inline void plug(tree *t, node *hub, int port, node *dev)
{
	unsigned long flags = local_irq_save();
	dev->parent = hub;
	dev->on_port = port;
	dev->address = -1;
	bool known = false;
	for (int i = 0; i < t->nnodes; i++)
		known |= t->nodes[i] == dev;
	if (!known)
		t->nodes[t->nnodes++] = dev;
	hub->ports[port].dev = dev;
	hub->ports[port].status |= USB_PORT_STAT_CONNECTION;
	hub->ports[port].change |= USB_PORT_STAT_C_CONNECTION;
	changed(t, hub);
	local_irq_restore(flags);
}

inline void unplug(tree *t, node *hub, int port)
{
	unsigned long flags = local_irq_save();
	if (node *d = hub->ports[port].dev)
		d->address = -1;
	hub->ports[port].dev = nullptr;
	hub->ports[port].status &= u16(~(USB_PORT_STAT_CONNECTION | USB_PORT_STAT_ENABLE));
	hub->ports[port].change |= USB_PORT_STAT_C_CONNECTION;
	changed(t, hub);
	local_irq_restore(flags);
}

/* A hub request to hub (the root hub or an external one): the bytes answered, or an error. */
inline int hub_request_answer(tree *t, node *hub, u16 typeReq, u16 wValue, u16 wIndex, u8 *buf, u16 wLength)
{
	if (t->nlog < 256)
		t->log[t->nlog++] = { typeReq, wValue, wIndex, hub == &t->root ? 0 : hub->address };
	int port = wIndex & 0xff;
	port_model *p = port >= 1 && port <= hub->nports ? &hub->ports[port] : nullptr;
	switch (typeReq) {
	case 0xa006: { /* GetHubDescriptor */
		int n = hub->hub_desc[0] < wLength ? hub->hub_desc[0] : wLength;
		memcpy(buf, hub->hub_desc, unsigned(n));
		return n;
	}
	case 0xa000: /* GetHubStatus */
		memset(buf, 0, 4);
		return 4;
	case 0x2001: /* ClearHubFeature */
	case 0x2003:
		return 0;
	case 0xa300: /* GetPortStatus */
		if (!p)
			return -EPIPE;
		if ((p->status & USB_PORT_STAT_RESET) && !p->stuck_reset) {
			p->status = u16(p->status & ~USB_PORT_STAT_RESET);
			if (p->dev) {
				p->status |= USB_PORT_STAT_ENABLE;
				p->dev->address = 0;
				if (p->dev->speed == USB_SPEED_HIGH)
					p->status |= USB_PORT_STAT_HIGH_SPEED;
				else if (p->dev->speed == USB_SPEED_LOW)
					p->status |= USB_PORT_STAT_LOW_SPEED;
			}
			p->change |= USB_PORT_STAT_C_RESET;
		}
		if (p->bounce > 0 && --p->bounce % 2 == 0)
			p->status ^= USB_PORT_STAT_CONNECTION;
		buf[0] = u8(p->status);
		buf[1] = u8(p->status >> 8);
		buf[2] = u8(p->change);
		buf[3] = u8(p->change >> 8);
		return 4;
	case 0x2303: /* SetPortFeature */
		if (!p)
			return -EPIPE;
		if (wValue == USB_PORT_FEAT_POWER)
			p->status |= USB_PORT_STAT_POWER;
		if (wValue == USB_PORT_FEAT_RESET) {
			p->status = u16((p->status | USB_PORT_STAT_RESET) &
					~(USB_PORT_STAT_ENABLE | USB_PORT_STAT_HIGH_SPEED | USB_PORT_STAT_LOW_SPEED));
			if (p->dev)
				p->dev->address = -1;
		}
		return 0;
	case 0x2301: /* ClearPortFeature */
		if (!p)
			return -EPIPE;
		if (wValue == USB_PORT_FEAT_ENABLE)
			p->status &= u16(~USB_PORT_STAT_ENABLE);
		else if (wValue == USB_PORT_FEAT_POWER)
			p->status &= u16(~USB_PORT_STAT_POWER);
		else if (wValue >= USB_PORT_FEAT_C_CONNECTION && wValue <= USB_PORT_FEAT_C_RESET)
			p->change &= u16(~(1u << (wValue - USB_PORT_FEAT_C_CONNECTION)));
		else if (wValue == USB_PORT_FEAT_C_PORT_LINK_STATE)
			p->change &= u16(~USB_PORT_STAT_C_LINK_STATE);
		else if (wValue == USB_PORT_FEAT_C_PORT_CONFIG_ERROR)
			p->change &= u16(~USB_PORT_STAT_C_CONFIG_ERROR);
		return 0;
	}
	return 0;
}

inline int tree_rh_control(controller *c, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	tree *t = static_cast<tree *>(c->ctx);
	return hub_request_answer(t, &t->root, typeReq, wValue, wIndex, reinterpret_cast<u8 *>(buf), wLength);
}

inline int tree_rh_status(controller *c, char *buf)
{
	tree *t = static_cast<tree *>(c->ctx);
	u32 bits = change_bitmap(&t->root);
	if (!bits)
		return 0;
	int n = (t->root.nports + 8) / 8;
	for (int i = 0; i < n; i++)
		buf[i] = char(bits >> (8 * i));
	return n;
}

inline int tree_answer(controller *c, urb *u)
{
	tree *t = static_cast<tree *>(c->ctx);
	node *n = find(t, int(usb_pipedevice(u->pipe)));
	u->actual_length = 0;
	if (t->watched) {
		u16 p = t->watched->descriptor.idProduct.get();
		if (!t->nseen || (t->seen_products[t->nseen - 1] != p && t->nseen < 4))
			t->seen_products[t->nseen++] = p;
	}
	if (!n)
		return -EPROTO; /* nobody answers at that address */
	auto *buf = static_cast<u8 *>(u->transfer_buffer);
	unsigned room = u->transfer_buffer_length;
	if (usb_pipeint(u->pipe)) {
		if (!n->nports)
			return -EPIPE;
		int status = fill_report(n, u);
		if (status == PENDING)
			n->status_urb = u;
		return status;
	}
	if (!usb_pipecontrol(u->pipe)) {
		u->actual_length = room;
		return 0;
	}
	auto *s = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	u16 value = s->wValue.get();
	if (s->bRequestType & USB_TYPE_CLASS) {
		int r = hub_request_answer(t, n, u16(s->bRequestType << 8 | s->bRequest), value, s->wIndex.get(), buf,
					   u16(room));
		if (r < 0)
			return r;
		u->actual_length = usb_pipein(u->pipe) ? unsigned(r) : 0;
		return 0;
	}
	switch (s->bRequest) {
	case USB_REQ_GET_DESCRIPTOR: {
		if (n->gone && n->descriptors_left-- <= 0)
			return -ENODEV;
		const u8 *src = nullptr;
		unsigned len = 0;
		if (value >> 8 == USB_DT_DEVICE) {
			src = reinterpret_cast<const u8 *>(&n->desc);
			len = USB_DT_DEVICE_SIZE;
		} else if (value >> 8 == USB_DT_CONFIG && (value & 0xff) == 0 && n->config) {
			src = n->config;
			len = n->config[2] | unsigned(n->config[3]) << 8;
		} else if (value >> 8 == USB_DT_STRING && (value & 0xff) == 0) {
			static const u8 langs[] = { 4, USB_DT_STRING, 0x09, 0x04 };
			src = langs;
			len = 4;
		} else if (value >> 8 == USB_DT_STRING && (value & 0xff) == 3 && n->serial) {
			static u8 str[64];
			src = str;
			len = string_descriptor(n->serial, str);
		} else {
			return -EPIPE;
		}
		len = len < room ? len : room;
		memcpy(buf, src, len);
		u->actual_length = len;
		return 0;
	}
	case USB_REQ_SET_ADDRESS:
		n->address = value;
		n->set_address_count++;
		return 0;
	case USB_REQ_SET_INTERFACE:
		n->set_interface_count++;
		n->set_interface_value = value;
		n->set_interface_index = s->wIndex.get();
		return 0;
	case USB_REQ_GET_STATUS:
		buf[0] = n->self_powered ? 1 : 0;
		buf[1] = 0;
		u->actual_length = 2;
		return 0;
	}
	return 0;
}

/* The rig's root hub becomes t's with n ports; plug devices after. */
inline void use_tree(rig &r, tree &t, int nports)
{
	memset(&t, 0, sizeof(t));
	t.c = &r.c;
	hub_descriptor(t.root, nports);
	t.root.address = 1;
	r.c.ctx = &t;
	r.c.answer = tree_answer;
	r.c.rh_control = tree_rh_control;
	r.c.rh_status = tree_rh_status;
}

/* Lets time pass (interrupts on) until cond holds or ms pass; whether it held. */
template <typename F> inline bool wait_for(F cond, int ms = 5000)
{
	for (int i = 0; i < ms && !cond(); i += 5)
		msleep(5);
	return cond();
}

} // namespace usbt

/*
 * usbfst::device_file: a modelled vendor device registered below the test
 * controller, its usbfs node made and opened; bulk IN answers with 0x5a
 * bytes (or stalls when asked), interrupt IN is held until released and
 * each isochronous packet comes back half full.
 */
#pragma once

#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/usbdevice_fs.h>
#include "drivers/usb/core/usb.h"
#include "device_model.h"

namespace usbfst {

using namespace usbt;

/* A vendor configuration: interface 0 with bulk IN 1, bulk OUT 2 and interrupt IN 3; interface 1 with isochronous IN 4. */
constexpr u8 config[] = {
	9, 2, 55, 0, 2, 1, 0, 0x80, 50,
	9, 4, 0, 0, 3, 0xff, 0, 0, 0,
	7, 5, 0x81, 2, 0, 2, 0,
	7, 5, 0x02, 2, 0, 2, 0,
	7, 5, 0x83, 3, 8, 0, 4,
	9, 4, 1, 0, 1, 0xff, 0, 0, 0,
	7, 5, 0x84, 1, 192, 0, 1,
};
static_assert(sizeof(config) == 55);

/* The model, except that bulk IN stalls when asked, interrupt IN is held until released and
 * each isochronous packet comes back half full. */
inline bool stall_bulk_in;

inline int answer(controller *c, urb *u)
{
	if (usb_pipeisoc(u->pipe)) {
		u->actual_length = 0;
		for (int k = 0; k < u->number_of_packets; k++) {
			usb_iso_packet_descriptor *p = &u->iso_frame_desc[k];
			p->actual_length = p->length / 2;
			p->status = 0;
			memset(static_cast<u8 *>(u->transfer_buffer) + p->offset, 0x5a, p->actual_length);
			u->actual_length += p->actual_length;
		}
		return 0;
	}
	if (usb_pipebulk(u->pipe) && usb_pipein(u->pipe) && stall_bulk_in)
		return -EPIPE;
	if (usb_pipebulk(u->pipe) && usb_pipein(u->pipe)) {
		if (!u->num_sgs)
			memset(u->transfer_buffer, 0x5a, u->transfer_buffer_length);
		for (unsigned k = 0, left = u->transfer_buffer_length; k < unsigned(u->num_sgs) && left; k++) {
			unsigned n = min(left, u->sg[k].length);
			memset(static_cast<u8 *>(page_address(sg_page(&u->sg[k]))) + u->sg[k].offset, 0x5a, n);
			left -= n;
		}
		u->actual_length = u->transfer_buffer_length;
		return 0;
	}
	if (usb_pipeint(u->pipe))
		return PENDING;
	return model_answer(c, u);
}

struct device_file {
	rig r;
	model m = {};
	modelled *md = nullptr;
	file *f = nullptr;

	explicit device_file(unsigned flags = O_RDWR | O_NONBLOCK)
	{
		m.desc = device_descriptor(0x1234, 0x5678, 0xff);
		m.configs[0] = config;
		md = new (kmalloc(sizeof(modelled), GFP_KERNEL)) modelled(r, m);
		r.c.answer = answer;
		stall_bulk_in = false;
		/* Registered as enumeration does, device number included. */
		if (usb_new_device(md->udev()))
			return;
		md->added = true;
		f = open_node(flags);
	}
	~device_file()
	{
		if (f)
			filp_close(f, nullptr);
		if (md) {
			if (md->added)
				usb_remove_ep_devs(&md->udev()->ep0);
			md->~modelled();
			kfree(md);
		}
		sys_unlink("/usbfs-node");
	}
	device_file(const device_file &) = delete;

	file *open_node(unsigned flags)
	{
		sys_unlink("/usbfs-node");
		if (sys_mknod("/usbfs-node", S_IFCHR | 0600, new_encode_dev(md->udev()->dev.devt)))
			return nullptr;
		file *nf = filp_open("/usbfs-node", flags, 0);
		return IS_ERR(nf) ? nullptr : nf;
	}

	long ioctl(unsigned cmd, const void *arg) { return ioctl_of(f, cmd, arg); }
	static long ioctl_of(file *fl, unsigned cmd, const void *arg)
	{
		return fl->f_op->unlocked_ioctl(fl, cmd, reinterpret_cast<unsigned long>(arg));
	}
};

inline u32 addr(const void *p) { return u32(reinterpret_cast<unsigned long>(p)); }

inline usbdevfs_user_urb user_urb(u8 type, u8 ep, void *buf, int len, unsigned flags = 0)
{
	usbdevfs_user_urb u = {};
	u.type = type;
	u.endpoint = ep;
	u.buffer = addr(buf);
	u.buffer_length = len;
	u.flags = flags;
	return u;
}

/* Sets a usbcore parameter as the command line would ("usbcore.NAME=VALUE"): 0 or the error. */
inline int set_param(const char *line)
{
	static char copy[64];
	strlcpy(copy, line, sizeof(copy));
	return parse_args("usbfs test", copy, __start___param, __stop___param - __start___param, -1, -1, nullptr);
}

} // namespace usbfst

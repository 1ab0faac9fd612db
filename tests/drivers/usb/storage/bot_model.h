/*
 * bot::model: a Bulk-Only mass-storage device on the test controller's
 * root port, a RAM disk of 512-byte blocks behind one interface (class 8,
 * subclass 6, protocol 0x50, bulk IN 0x81 and OUT 0x02). Its bulk pipes
 * follow the wrapper protocol: a 31-byte command block wrapper on OUT,
 * the data stage, a 13-byte status wrapper on IN. As a Control/Bulk
 * device (protocol 1, or 0 with an interrupt endpoint 0x83) it takes
 * command blocks as class requests and reports the status on the
 * interrupt endpoint. The disk answers
 * INQUIRY, TEST UNIT READY, READ CAPACITY(10), READ(10), WRITE(10),
 * REQUEST SENSE, MODE SENSE(6) and (10), START STOP UNIT, PREVENT ALLOW
 * MEDIUM REMOVAL and SYNCHRONIZE CACHE; anything else fails with
 * ILLEGAL REQUEST 20/00, fetched by REQUEST SENSE. Get Max LUN answers
 * max_lun (or stalls), the Bulk-Only reset and CLEAR_FEATURE are logged.
 * Switches make the faults the driver must survive: another status
 * signature from a given wrapper on, an empty status read, a residue on
 * INQUIRY, babble in the data stage, a stalled status read, a phase
 * error, a status with another command's tag, blocks that fail with a
 * medium error, sense data in descriptor format, and a status held back
 * (a command that hangs) until released.
 */
#pragma once

#include <qarno/async.h>
#include <qarno/bitops.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/usb/storage.h>
#include <qarno/vmalloc.h>
#include <qarno/scsi/scsi_eh.h>
#include "tests/drivers/usb/core/device_model.h"

namespace bot {

constexpr unsigned BLOCKS = 512, BLOCK = 512, REPLY = 64 * 1024;

struct cbw_seen {
	u32 sig, tag, length;
	u8 flags, lun, cdb_len;
	u8 cdb[16];
	unsigned wrapper_len;
};

struct model {
	usbt::model desc_model;
	u8 config[40] = {};
	bool cb = false; /* Control/Bulk(/Interrupt): commands come as class requests */
	u8 *disk;
	/* switches */
	int max_lun = 0;	      /* < 0: Get Max LUN stalls */
	int new_sig_from = -1;	      /* status wrappers from this index on carry another signature */
	u32 first_sig = bot_wire::CSW_SIGNATURE;
	int empty_csw = 0;	      /* this many status reads answer 0 bytes */
	int stall_csw = 0;	      /* this many status reads stall */
	bool inquiry_residue = false; /* INQUIRY's status reports a residue of 4 */
	int babble = 0;		      /* this many data-in stages send more than asked */
	int phase_error = 0;	      /* this many statuses are phase errors */
	int wrong_tag = 0;	      /* this many statuses carry the tag of the command before */
	int short_intr = 0;	      /* this many interrupt statuses bring 1 byte */
	u32 bad_lba = ~0u;	      /* READ(10) of this block fails with 03/11 */
	int bad_lba_count = 1 << 30;
	bool hold_data = false;	      /* the next data-in URB is held (the command hangs) */
	const char *inquiry_vendor = "QARNO   ";
	u16 swoc_sku = 0x2100;	      /* the Sierra software information's SKU */
	bool desc_sense = false;      /* sense data in descriptor format */
	struct ctrl {
		u8 type, request;
		u16 value, index, length;
	} ctrls[32];
	int nctrl = 0;
	/* state */
	enum { CBW, DATA_IN, DATA_OUT, CSW } state = CBW;
	cbw_seen cbw = {};
	u8 *reply; /* on the heap, as the tests' stacks are small */
	unsigned reply_len = 0, offset = 0;
	u8 status = 0;
	u32 residue = 0;
	u8 sense[18] = {};
	int csws = 0;
	/* logs */
	cbw_seen *cbws; /* 64 */
	int ncbw = 0;
	int resets = 0, max_lun_asked = 0, clear_halts = 0;

	model()
	{
		desc_model = {};
		disk = static_cast<u8 *>(vmalloc(BLOCKS * BLOCK));
		reply = static_cast<u8 *>(vmalloc(REPLY));
		cbws = static_cast<cbw_seen *>(vmalloc(64 * sizeof(cbw_seen)));
		for (unsigned i = 0; i < BLOCKS * BLOCK; i++)
			disk[i] = u8(i * 7 + i / 509);
		static const u8 cfg[] = { 9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x50, 0,
					  7, 5, 0x81, 2, 0, 2, 0, 7, 5, 0x02, 2, 0, 2, 0 };
		memcpy(config, cfg, sizeof(cfg));
		desc_model.desc = usbt::device_descriptor(0x1234, 0x5678);
		desc_model.configs[0] = config;
		desc_model.strings[1] = "Qarno";
		desc_model.strings[2] = "Test Stick";
		desc_model.strings[3] = "0123456789";
		desc_model.desc.iManufacturer = 1;
		desc_model.desc.iProduct = 2;
		desc_model.desc.iSerialNumber = 3;
	}
	/* Identity and interface: vendor, product, release, subclass, protocol (Control/Bulk/Interrupt with its interrupt endpoint unless told). */
	void identity(u16 vendor, u16 product, u16 bcd, u8 subclass = 6, u8 protocol = 0x50, bool intr_ep = true)
	{
		desc_model.desc.idVendor.set(vendor);
		desc_model.desc.idProduct.set(product);
		desc_model.desc.bcdDevice.set(bcd);
		config[15] = subclass;
		config[16] = protocol;
		cb = protocol == 0 || protocol == 1;
		if (protocol == 0 && intr_ep) {
			static const u8 intr[] = { 7, 5, 0x83, 3, 2, 0, 1 };
			memcpy(config + 32, intr, sizeof(intr));
			config[2] = 39;
			config[13] = 3;
		}
	}

	/* A command block sent as a class request (Control/Bulk): run it, set up the data stage. */
	void adsc(const u8 *block, unsigned len)
	{
		cbw = {};
		memcpy(cbw.cdb, block, len < 16 ? len : 16);
		cbw.cdb_len = u8(len);
		if (ncbw < 64)
			cbws[ncbw++] = cbw;
		if (block[0] == SEND_DIAGNOSTIC)
			resets++;
		offset = 0;
		residue = 0;
		execute();
		if (block[0] == WRITE_10) {
			cbw.length = (unsigned(block[7]) << 8 | block[8]) * BLOCK;
		} else {
			cbw.length = reply_len;
			cbw.flags = bot_wire::FLAG_IN;
		}
		state = !cbw.length ? CSW : cbw.flags ? DATA_IN : DATA_OUT;
	}
	void no_strings()
	{
		desc_model.desc.iManufacturer = desc_model.desc.iProduct = desc_model.desc.iSerialNumber = 0;
	}
	/* Logged control requests of a request number: how many. */
	int requests(u8 type, u8 request)
	{
		int n = 0;
		for (int i = 0; i < nctrl; i++)
			n += ctrls[i].type == type && ctrls[i].request == request;
		return n;
	}
	~model()
	{
		vfree(disk);
		vfree(reply);
		vfree(cbws);
	}
	model(const model &) = delete;

	void set_sense(u8 key, u8 asc, u8 ascq)
	{
		memset(sense, 0, sizeof(sense));
		if (desc_sense) {
			sense[0] = 0x72;
			sense[1] = key;
			sense[2] = asc;
			sense[3] = ascq;
			return;
		}
		sense[0] = 0x70;
		sense[2] = key;
		sense[7] = 10;
		sense[12] = asc;
		sense[13] = ascq;
	}

	/* Runs the command of the wrapper just seen: the reply or the place for the written data. */
	void execute()
	{
		const u8 *c = cbw.cdb;
		status = 0;
		reply_len = 0;
		u32 lba = u32(c[2]) << 24 | u32(c[3]) << 16 | u32(c[4]) << 8 | c[5];
		unsigned count = unsigned(c[7]) << 8 | c[8];
		switch (c[0]) {
		case INQUIRY: {
			memset(reply, 0, 36);
			reply[1] = 0x80;
			reply[2] = cb ? 0 : 4; /* an unknown SCSI level keeps Control/Bulk devices to LUN 0 */
			reply[3] = 2;
			reply[4] = 31;
			memcpy(reply + 8, "QARNO   BOT MODEL DISK  0001", 28);
			memcpy(reply + 8, inquiry_vendor, strlen(inquiry_vendor));
			reply_len = c[4] < 36 ? c[4] : 36;
			break;
		}
		case TEST_UNIT_READY:
		case START_STOP:
		case ALLOW_MEDIUM_REMOVAL:
		case SYNCHRONIZE_CACHE:
			break;
		case READ_CAPACITY:
			put_be32(reply, BLOCKS - 1);
			put_be32(reply + 4, BLOCK);
			reply_len = 8;
			break;
		case REQUEST_SENSE:
			memcpy(reply, sense, 18);
			reply_len = c[4] < 18 ? c[4] : 18;
			set_sense(0, 0, 0);
			break;
		case MODE_SENSE:
			memset(reply, 0, 4);
			reply[0] = 3;
			reply_len = c[4] < 4 ? c[4] : 4;
			break;
		case MODE_SENSE_10:
			memset(reply, 0, 8);
			reply[1] = 6;
			reply_len = 8;
			break;
		case READ_10:
			if ((lba <= bad_lba && lba + count > bad_lba && bad_lba_count-- > 0) || lba + count > BLOCKS ||
			    count * BLOCK > REPLY) {
				set_sense(lba + count > BLOCKS ? 5 : 3, lba + count > BLOCKS ? 0x21 : 0x11, 0);
				status = 1;
				break;
			}
			memcpy(reply, disk + lba * BLOCK, count * BLOCK);
			reply_len = count * BLOCK;
			break;
		case WRITE_10:
			if (lba + count > BLOCKS || count * BLOCK > REPLY) {
				set_sense(5, 0x21, 0);
				status = 1;
			}
			break;
		default:
			set_sense(5, 0x20, 0);
			status = 1;
			break;
		}
	}

	void finish_write()
	{
		const u8 *c = cbw.cdb;
		u32 lba = u32(c[2]) << 24 | u32(c[3]) << 16 | u32(c[4]) << 8 | c[5];
		if (c[0] == WRITE_10 && !status)
			memcpy(disk + lba * BLOCK, reply, offset);
	}

	static void put_be32(u8 *p, u32 v)
	{
		p[0] = u8(v >> 24);
		p[1] = u8(v >> 16);
		p[2] = u8(v >> 8);
		p[3] = u8(v);
	}

	int csw(urb *u)
	{
		u8 *buf = static_cast<u8 *>(u->transfer_buffer);
		if (stall_csw > 0) {
			stall_csw--;
			return -EPIPE;
		}
		if (empty_csw > 0) {
			empty_csw--;
			u->actual_length = 0;
			return 0;
		}
		auto *w = reinterpret_cast<bot_csw *>(buf);
		w->signature.set(new_sig_from >= 0 && csws >= new_sig_from ? 0x12345678 : first_sig);
		w->tag.set(cbw.tag);
		if (wrong_tag > 0) {
			wrong_tag--;
			w->tag.set(cbw.tag - 1);
		}
		u32 res = residue;
		if (cbw.cdb[0] == INQUIRY && inquiry_residue)
			res = 4;
		w->residue.set(res);
		w->status = status;
		if (phase_error > 0) {
			phase_error--;
			w->status = 2;
		}
		csws++;
		u->actual_length = 13;
		state = CBW;
		return 0;
	}

	int bulk(urb *u)
	{
		u8 *buf = static_cast<u8 *>(u->transfer_buffer);
		unsigned len = u->transfer_buffer_length;
		u->actual_length = 0;
		if (usb_pipeout(u->pipe)) {
			if (state == CBW) {
				auto *w = reinterpret_cast<bot_cbw *>(buf);
				cbw = { w->signature.get(), w->tag.get(), w->data_length.get(), w->flags, w->lun,
					w->cb_length, {}, len };
				memcpy(cbw.cdb, w->cb, 16);
				if (ncbw < 64)
					cbws[ncbw++] = cbw;
				u->actual_length = len;
				offset = 0;
				residue = 0;
				execute();
				if (!cbw.length)
					state = CSW;
				else
					state = cbw.flags & bot_wire::FLAG_IN ? DATA_IN : DATA_OUT;
				if (state == DATA_OUT && status) {
					/* A refused write takes no data: the host's data stage stalls. */
					state = CSW;
					residue = cbw.length;
					return -EPIPE;
				}
				return 0;
			}
			if (state == DATA_OUT) {
				unsigned n = len;
				if (offset + n > REPLY)
					n = unsigned(REPLY) - offset;
				memcpy(reply + offset, buf, n);
				offset += n;
				u->actual_length = len;
				if (offset >= cbw.length) {
					finish_write();
					state = CSW;
				}
				return 0;
			}
			return -EPIPE;
		}
		if (state == DATA_IN) {
			if (hold_data) {
				hold_data = false;
				return usbt::PENDING;
			}
			if (babble > 0) {
				babble--;
				memset(buf, 0x5a, len);
				u->actual_length = len;
				state = CSW;
				return -EOVERFLOW;
			}
			unsigned avail = reply_len > offset ? reply_len - offset : 0;
			unsigned n = avail < len ? avail : len;
			memcpy(buf, reply + offset, n);
			offset += n;
			u->actual_length = n;
			if (n < len || offset >= cbw.length) {
				residue = cbw.length - offset;
				state = CSW;
				if (n < len && (u->transfer_flags & URB_SHORT_NOT_OK))
					return -EREMOTEIO;
			}
			return 0;
		}
		if (state == CSW)
			return csw(u);
		return -EPIPE;
	}
};

inline int answer(usbt::controller *c, urb *u)
{
	auto *m = static_cast<model *>(c->ctx);
	if (usb_pipebulk(u->pipe))
		return m->bulk(u);
	if (usb_pipecontrol(u->pipe)) {
		auto *s = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
		if (m->nctrl < 32)
			m->ctrls[m->nctrl++] = { s->bRequestType, s->bRequest, s->wValue.get(), s->wIndex.get(),
						 s->wLength.get() };
		if (s->bRequestType == 0xc0 && s->bRequest == 0x0a) {
			/* Sierra's software information: revision 3, the SKU, version 0x0102. */
			u8 *b = static_cast<u8 *>(u->transfer_buffer);
			memset(b, 0, u->transfer_buffer_length);
			b[0] = 3;
			b[9] = u8(m->swoc_sku);
			b[10] = u8(m->swoc_sku >> 8);
			b[11] = 0x02;
			b[12] = 0x01;
			u->actual_length = u->transfer_buffer_length;
			return 0;
		}
		if (s->bRequestType == 0xa1 && s->bRequest == bot_wire::GET_MAX_LUN) {
			m->max_lun_asked++;
			if (m->max_lun < 0)
				return -EPIPE;
			static_cast<u8 *>(u->transfer_buffer)[0] = u8(m->max_lun);
			u->actual_length = 1;
			return 0;
		}
		if (s->bRequestType == 0x21 && s->bRequest == 0 && m->cb) {
			m->adsc(static_cast<const u8 *>(u->transfer_buffer), u->transfer_buffer_length);
			u->actual_length = u->transfer_buffer_length;
			return 0;
		}
		if (s->bRequestType == 0x21 && s->bRequest == bot_wire::RESET_REQUEST) {
			m->resets++;
			m->state = model::CBW;
			return 0;
		}
		if (s->bRequest == USB_REQ_CLEAR_FEATURE && s->bRequestType == USB_RECIP_ENDPOINT) {
			m->clear_halts++;
			return 0;
		}
		c->ctx = &m->desc_model;
		int r = usbt::model_answer(c, u);
		c->ctx = m;
		return r;
	}
	if (usb_pipeint(u->pipe) && u->transfer_buffer_length >= 2) {
		/* The interrupt status of Control/Bulk/Interrupt: 0, then 0 passed or 1 failed. */
		u8 *b = static_cast<u8 *>(u->transfer_buffer);
		b[0] = 0;
		if (m->short_intr > 0) {
			m->short_intr--;
			u->actual_length = 1;
			return 0;
		}
		b[1] = m->status ? 1 : 0;
		u->actual_length = 2;
		return 0;
	}
	u->actual_length = u->transfer_buffer_length;
	return 0;
}

/* The model's device on the rig, registered so that "usb-storage" binds and scans it at once. */
struct stick {
	usbt::rig r;
	model &m;
	usbt::modelled md;
	unsigned saved_delay;

	explicit stick(model &mod) : m(mod), md(r, mod.desc_model)
	{
		r.c.ctx = &m;
		r.c.answer = answer;
		saved_delay = usb_stor_delay_use;
		usb_stor_delay_use = 0;
	}
	~stick() { usb_stor_delay_use = saved_delay; }
	stick(const stick &) = delete;

	usb_interface *intf() { return usb_ifnum_to_if(md.udev(), 0); }
	us_data *us()
	{
		usb_interface *i = intf();
		return i ? static_cast<us_data *>(usb_get_intfdata(i)) : nullptr;
	}
	/* Registers the device and waits for the scan to end: the storage record or null. */
	us_data *plugged()
	{
		if (md.registered())
			return nullptr;
		return scanned();
	}
	/* Waits (at most 2 s) for the scan of a bound interface to end: the storage record or null. */
	us_data *scanned()
	{
		for (int i = 0; i < 2000; i++) {
			us_data *u = us();
			if (u && !test_bit(us_dyn::SCAN_PENDING, &u->dyn_flags)) {
				/* The SCSI layer scans, and its disk driver probes, asynchronously. */
				async_synchronize_full();
				return u;
			}
			msleep(1);
		}
		return us();
	}
	scsi_device *sdev(unsigned lun = 0)
	{
		us_data *u = us();
		return u ? scsi_device_lookup(storage_host(u), 0, 0, lun) : nullptr;
	}
};

/* A command through the SCSI layer to the device: the result word, with sense and residue. */
struct command {
	int result;
	int resid;
	u8 sense[96];
	scsi_sense_hdr sshdr;
};

inline command run(scsi_device *sdev, const u8 *cdb, int dir, void *buf, unsigned len)
{
	command c = {};
	c.result = scsi_execute(sdev, cdb, dir, buf, len, c.sense, 5000, 0, 0, &c.resid);
	scsi_normalize_sense(c.sense, 96, &c.sshdr);
	return c;
}

} // namespace bot

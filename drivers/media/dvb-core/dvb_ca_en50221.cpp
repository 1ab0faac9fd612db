/*
 * Common-interface slots: module detection, card information, link
 * negotiation and the fragments between the module and the "ca" node.
 */
#include <qarno/delay.h>
#include <qarno/dvb_ca_en50221.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>

int dvb_ca_en50221_debug;
kernel_param_named("dvb_core.cam_debug", dvb_ca_en50221_debug, param_ops_int, 0644);

#define dprintk(...)                                 \
	do {                                         \
		if (dvb_ca_en50221_debug)            \
			printk(__VA_ARGS__);         \
	} while (0)

static dvb_ca_private *priv_of(dvb_ca_en50221 *pubca) { return static_cast<dvb_ca_private *>(pubca->priv); }

static void dvb_ca_en50221_thread_wakeup(dvb_ca_private *ca)
{
	ca->wakeup = 1;
	if (ca->thread)
		wake_up_process(ca->thread);
}

static void dvb_ca_en50221_thread_update_delay(dvb_ca_private *ca)
{
	unsigned long delay = 60 * HZ;
	bool irq_change = ca->flags & DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE;
	for (unsigned i = 0; i < ca->slot_count; i++) {
		dvb_ca_slot *sl = &ca->slot_info[i];
		unsigned long d;
		switch (sl->slot_state) {
		case DVB_CA_SLOTSTATE_NONE:
			d = irq_change ? 60 * HZ : 5 * HZ;
			break;
		case DVB_CA_SLOTSTATE_INVALID:
			d = irq_change ? 60 * HZ : HZ / 10;
			break;
		case DVB_CA_SLOTSTATE_RUNNING:
			d = irq_change ? 60 * HZ : HZ / 10;
			if (ca->open && (!(ca->flags & DVB_CA_EN50221_FLAG_IRQ_DA) || !sl->da_irq_supported))
				d = HZ / 10;
			break;
		default:
			d = HZ / 10;
			break;
		}
		if (d < delay)
			delay = d;
	}
	ca->delay = delay;
}

/* Every state change recomputes the thread's delay: a slot sent back to link initialisation is retried soon. */
static void set_state(dvb_ca_private *ca, dvb_ca_slot *sl, int state)
{
	sl->slot_state = state;
	dvb_ca_en50221_thread_update_delay(ca);
}

/* Polls the status register for a bit every millisecond, for up to 100 jiffies. */
static int dvb_ca_en50221_wait_if_status(dvb_ca_private *ca, int slot, u8 waitfor)
{
	unsigned long timeout = jiffies + HZ / 10;
	for (;;) {
		int res = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
		if (res < 0)
			return -EIO;
		if (res & waitfor)
			return 0;
		if (time_after(jiffies, timeout))
			return -ETIMEDOUT;
		msleep(1);
	}
}

static int dvb_ca_en50221_read_data(dvb_ca_private *ca, int slot, u8 *ebuf, int ecount);
static int dvb_ca_en50221_write_data(dvb_ca_private *ca, int slot, const u8 *buf, int bytes_write);

static int dvb_ca_en50221_link_init(dvb_ca_private *ca, int slot)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	u8 buf[2];
	sl->da_irq_supported = 0;
	sl->link_buf_size = 2;
	int ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_SR | CMDREG_DAIE);
	if (ret)
		return ret;
	ret = dvb_ca_en50221_wait_if_status(ca, slot, STATUSREG_DA);
	if (ret)
		return ret;
	ret = dvb_ca_en50221_read_data(ca, slot, buf, 2);
	if (ret != 2)
		return -EIO;
	ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_DAIE);
	if (ret)
		return ret;
	int buf_size = (buf[0] << 8) | buf[1];
	/* A smaller buffer leaves no room for data in a fragment: the writer would never advance. */
	if (buf_size < DVB_CA_MIN_LINK_BUFFER) {
		printk("dvb_ca adapter %d: CAM offered a link buffer of %i bytes, below %i\n", ca->dvbdev->adapter->num,
		       buf_size, DVB_CA_MIN_LINK_BUFFER);
		return -EIO;
	}
	if (buf_size > DVB_CA_MAX_LINK_BUFFER)
		buf_size = DVB_CA_MAX_LINK_BUFFER;
	sl->link_buf_size = buf_size;
	buf[0] = (u8)(buf_size >> 8);
	buf[1] = (u8)buf_size;
	dprintk("Chosen link buffer size of %i\n", buf_size);
	ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_SW | CMDREG_DAIE);
	if (ret)
		return ret;
	ret = dvb_ca_en50221_wait_if_status(ca, slot, STATUSREG_FR);
	if (ret)
		return ret;
	ret = dvb_ca_en50221_write_data(ca, slot, buf, 2);
	if (ret != 2)
		return -EIO;
	return ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_DAIE);
}

/* One tuple at *address: its type, length and bytes (tuple holds 256). */
static int dvb_ca_en50221_read_tuple(dvb_ca_private *ca, int slot, int *address, int *tuple_type, int *tuple_length,
				     u8 *tuple)
{
	int a = *address;
	int t = ca->pub->read_attribute_mem(ca->pub, slot, a);
	if (t < 0)
		return t;
	if (t == 0xff) {
		*tuple_type = t;
		*tuple_length = 0;
		*address += 2;
		return 0;
	}
	int len = ca->pub->read_attribute_mem(ca->pub, slot, a + 2);
	if (len < 0)
		return len;
	a += 4;
	for (int i = 0; i < len; i++) {
		int b = ca->pub->read_attribute_mem(ca->pub, slot, a + i * 2);
		if (b < 0)
			return b;
		tuple[i] = (u8)b;
	}
	*address = a + len * 2;
	*tuple_type = t;
	*tuple_length = len;
	return 0;
}

static const u8 *find_text(const u8 *hay, int hay_len, const char *needle)
{
	int n = (int)strlen(needle);
	for (int i = 0; i + n <= hay_len; i++)
		if (!memcmp(hay + i, needle, (size_t)n))
			return hay + i;
	return nullptr;
}

/* Reads the tuple the chain must have next: -EINVAL when it is another one. */
static int expect_tuple(dvb_ca_private *ca, int slot, int *address, int want, int *len, u8 *tuple)
{
	int type;
	int status = dvb_ca_en50221_read_tuple(ca, slot, address, &type, len, tuple);
	if (status < 0)
		return status;
	return type == want ? 0 : -EINVAL;
}

static int dvb_ca_en50221_parse_attributes(dvb_ca_private *ca, int slot)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	int address = 0, tuple_length, tuple_type, status;
	u8 tuple[257];
	static const int head[] = { 0x1d, 0x1c, 0x15 };
	for (int want : head)
		if ((status = expect_tuple(ca, slot, &address, want, &tuple_length, tuple)) < 0)
			return status;
	if ((status = expect_tuple(ca, slot, &address, 0x20, &tuple_length, tuple)) < 0)
		return status;
	if (tuple_length != 4)
		return -EINVAL;
	if ((status = expect_tuple(ca, slot, &address, 0x1a, &tuple_length, tuple)) < 0)
		return status;
	if (tuple_length < 3)
		return -EINVAL;
	int rasz = (tuple[0] & 3) + 1;
	if (tuple_length < 17 + rasz)
		return -EINVAL;
	sl->config_base = 0;
	for (int i = 0; i < rasz; i++)
		sl->config_base |= (u32)tuple[2 + i] << (8 * i);
	const u8 *dvb_str = find_text(tuple, tuple_length, "DVB_CI_V");
	if (!dvb_str || dvb_str + 12 > tuple + tuple_length)
		return -EINVAL;
	if (memcmp(dvb_str + 8, "1.00", 4)) {
		printk("dvb_ca adapter %d: Unsupported DVB CAM module version %c%c%c%c\n", ca->dvbdev->adapter->num,
		       dvb_str[8], dvb_str[9], dvb_str[10], dvb_str[11]);
		return -EINVAL;
	}
	bool got_cftableentry = false, end_chain = false;
	while (!end_chain && address < 0x1000) {
		status = dvb_ca_en50221_read_tuple(ca, slot, &address, &tuple_type, &tuple_length, tuple);
		if (status < 0)
			return status;
		switch (tuple_type) {
		case 0x1b:
			if (tuple_length < 30)
				break;
			if (got_cftableentry)
				break;
			sl->config_option = tuple[0] & 0x3f;
			if (find_text(tuple, tuple_length, "DVB_HOST") && find_text(tuple, tuple_length, "DVB_CI_MODULE"))
				got_cftableentry = true;
			break;
		case 0x14:
			break;
		case 0xff:
			end_chain = true;
			break;
		default:
			dprintk("dvb_ca: Skipping unknown tuple type:0x%x length:0x%x\n", tuple_type, tuple_length);
			break;
		}
	}
	if (address > 0x1000 || !got_cftableentry)
		return -EINVAL;
	return 0;
}

static int dvb_ca_en50221_set_configoption(dvb_ca_private *ca, int slot)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	ca->pub->write_attribute_mem(ca->pub, slot, (int)sl->config_base, sl->config_option);
	int configoption = ca->pub->read_attribute_mem(ca->pub, slot, (int)sl->config_base);
	dprintk("Set configoption 0x%x, read configoption 0x%x\n", sl->config_option, configoption & 0x3f);
	return 0;
}

/* A fragment into the slot's ring, or (ebuf) into the caller's buffer: its size, 0 for none, or an error. */
static int dvb_ca_en50221_read_data(dvb_ca_private *ca, int slot, u8 *ebuf, int ecount)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	u8 buf[HOST_LINK_BUF_SIZE];
	if (!ebuf) {
		if (!sl->rx_buffer.data)
			return -EIO;
		if (dvb_ringbuffer_free(&sl->rx_buffer) < sl->link_buf_size + 3)
			return -EAGAIN;
	}
	int status = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
	if (status < 0)
		return status;
	if (!(status & STATUSREG_DA))
		return 0;
	int hi = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_SIZE_HIGH);
	if (hi < 0)
		return hi;
	int lo = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_SIZE_LOW);
	if (lo < 0)
		return lo;
	int bytes_read = (hi << 8) | lo;
	if (!ebuf) {
		if (bytes_read > sl->link_buf_size) {
			printk("dvb_ca adapter %d: CAM tried to send a buffer larger than the link buffer size (%i > %i)!\n",
			       ca->dvbdev->adapter->num, bytes_read, sl->link_buf_size);
			set_state(ca, sl, DVB_CA_SLOTSTATE_LINKINIT);
			return -EIO;
		}
		if (bytes_read < 2) {
			printk("dvb_ca adapter %d: CAM sent a buffer that was less than 2 bytes!\n", ca->dvbdev->adapter->num);
			set_state(ca, sl, DVB_CA_SLOTSTATE_LINKINIT);
			return -EIO;
		}
	} else if (bytes_read > ecount) {
		printk("dvb_ca adapter %d: CAM tried to send a buffer larger than the ecount size!\n",
		       ca->dvbdev->adapter->num);
		return -EIO;
	}
	u8 *dst = ebuf ? ebuf : buf;
	for (int i = 0; i < bytes_read; i++) {
		int b = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_DATA);
		if (b < 0)
			return b;
		dst[i] = (u8)b;
	}
	status = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
	if (status < 0)
		return status;
	if (status & STATUSREG_RE) {
		set_state(ca, sl, DVB_CA_SLOTSTATE_LINKINIT);
		return -EIO;
	}
	if (!ebuf) {
		dvb_ringbuffer_pkt_write(&sl->rx_buffer, buf, (size_t)bytes_read);
		if (!(buf[1] & 0x80))
			wake_up_interruptible(&ca->wait_queue);
	}
	return bytes_read;
}

static int dvb_ca_en50221_write_data(dvb_ca_private *ca, int slot, const u8 *buf, int bytes_write)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	if (bytes_write > sl->link_buf_size)
		return -EINVAL;
	int status = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
	if (status < 0)
		return status;
	if (status & (STATUSREG_DA | STATUSREG_RE)) {
		if (status & STATUSREG_DA)
			dvb_ca_en50221_thread_wakeup(ca);
		return -EAGAIN;
	}
	int ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_DAIE | CMDREG_HC);
	if (ret)
		goto exit;
	status = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
	if (status < 0) {
		ret = status;
		goto exit;
	}
	if (!(status & STATUSREG_FR)) {
		ret = -EAGAIN;
		goto exit;
	}
	if ((ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_SIZE_HIGH, (u8)(bytes_write >> 8))) != 0 ||
	    (ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_SIZE_LOW, (u8)bytes_write)) != 0)
		goto exit;
	for (int i = 0; i < bytes_write; i++)
		if ((ret = ca->pub->write_cam_control(ca->pub, slot, CTRLIF_DATA, buf[i])) != 0)
			goto exit;
	status = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
	if (status < 0) {
		ret = status;
		goto exit;
	}
	if (status & STATUSREG_WE) {
		set_state(ca, sl, DVB_CA_SLOTSTATE_LINKINIT);
		ret = -EIO;
		goto exit;
	}
	ret = bytes_write;
exit:
	ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_DAIE);
	return ret;
}

static int dvb_ca_en50221_slot_shutdown(dvb_ca_private *ca, int slot)
{
	ca->pub->slot_shutdown(ca->pub, slot);
	set_state(ca, &ca->slot_info[slot], DVB_CA_SLOTSTATE_NONE);
	wake_up_interruptible(&ca->wait_queue);
	return 0;
}

void dvb_ca_en50221_camchange_irq(dvb_ca_en50221 *pubca, int slot, int change_type)
{
	dvb_ca_private *ca = priv_of(pubca);
	if (change_type != DVB_CA_EN50221_CAMCHANGE_REMOVED && change_type != DVB_CA_EN50221_CAMCHANGE_INSERTED)
		return;
	ca->slot_info[slot].camchange_type = change_type;
	unsigned long flags = local_irq_save();
	ca->slot_info[slot].camchange_count++;
	local_irq_restore(flags);
	dvb_ca_en50221_thread_wakeup(ca);
}

void dvb_ca_en50221_camready_irq(dvb_ca_en50221 *pubca, int slot)
{
	dvb_ca_private *ca = priv_of(pubca);
	if (ca->slot_info[slot].slot_state == DVB_CA_SLOTSTATE_WAITREADY) {
		set_state(ca, &ca->slot_info[slot], DVB_CA_SLOTSTATE_VALIDATE);
		dvb_ca_en50221_thread_wakeup(ca);
	}
}

void dvb_ca_en50221_frda_irq(dvb_ca_en50221 *pubca, int slot)
{
	dvb_ca_private *ca = priv_of(pubca);
	switch (ca->slot_info[slot].slot_state) {
	case DVB_CA_SLOTSTATE_LINKINIT: {
		int flags = ca->pub->read_cam_control(pubca, slot, CTRLIF_STATUS);
		if (flags >= 0 && (flags & STATUSREG_DA))
			ca->slot_info[slot].da_irq_supported = 1;
		break;
	}
	case DVB_CA_SLOTSTATE_RUNNING:
		if (ca->open)
			dvb_ca_en50221_thread_wakeup(ca);
		break;
	default:
		break;
	}
}

/* Whether a change is pending for the slot; without change interrupts the driver's poll decides. */
static bool dvb_ca_en50221_check_camstatus(dvb_ca_private *ca, int slot)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	if (ca->flags & DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE)
		return sl->camchange_count != 0;
	int status = ca->pub->poll_slot_status(ca->pub, slot, ca->open);
	bool cam_present_now = status & DVB_CA_EN50221_POLL_CAM_PRESENT;
	bool cam_changed = status & DVB_CA_EN50221_POLL_CAM_CHANGED;
	if (!cam_changed) {
		bool cam_present_old = sl->slot_state != DVB_CA_SLOTSTATE_NONE;
		cam_changed = cam_present_now != cam_present_old;
	}
	if (cam_changed) {
		sl->camchange_type =
			cam_present_now ? DVB_CA_EN50221_CAMCHANGE_INSERTED : DVB_CA_EN50221_CAMCHANGE_REMOVED;
		sl->camchange_count = 1;
		return true;
	}
	if (sl->slot_state == DVB_CA_SLOTSTATE_WAITREADY && (status & DVB_CA_EN50221_POLL_CAM_READY))
		set_state(ca, sl, DVB_CA_SLOTSTATE_VALIDATE);
	return false;
}

/* After a failed step: no module any more (polled controllers) gives none, else invalid with the message. */
static void slot_failed(dvb_ca_private *ca, int slot, const char *message)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	if (!(ca->flags & DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE) &&
	    !(ca->pub->poll_slot_status(ca->pub, slot, ca->open) & DVB_CA_EN50221_POLL_CAM_PRESENT)) {
		set_state(ca, sl, DVB_CA_SLOTSTATE_NONE);
		return;
	}
	printk(message, ca->dvbdev->adapter->num);
	set_state(ca, sl, DVB_CA_SLOTSTATE_INVALID);
}

static void slot_step(dvb_ca_private *ca, int slot)
{
	dvb_ca_slot *sl = &ca->slot_info[slot];
	while (dvb_ca_en50221_check_camstatus(ca, slot)) {
		if (sl->slot_state != DVB_CA_SLOTSTATE_NONE)
			dvb_ca_en50221_slot_shutdown(ca, slot);
		if (sl->camchange_type == DVB_CA_EN50221_CAMCHANGE_INSERTED)
			set_state(ca, sl, DVB_CA_SLOTSTATE_UNINITIALISED);
		dvb_ca_en50221_thread_update_delay(ca);
		unsigned long flags = local_irq_save();
		sl->camchange_count--;
		local_irq_restore(flags);
		if (!(ca->flags & DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE))
			break;
	}
	switch (sl->slot_state) {
	case DVB_CA_SLOTSTATE_UNINITIALISED:
		set_state(ca, sl, DVB_CA_SLOTSTATE_WAITREADY);
		ca->pub->slot_reset(ca->pub, slot);
		sl->timeout = jiffies + 10 * HZ;
		break;
	case DVB_CA_SLOTSTATE_WAITREADY:
		if (time_after(jiffies, sl->timeout)) {
			printk("dvb_ca adaptor %d: PC card did not respond :(\n", ca->dvbdev->adapter->num);
			set_state(ca, sl, DVB_CA_SLOTSTATE_INVALID);
		}
		break;
	case DVB_CA_SLOTSTATE_VALIDATE:
		if (dvb_ca_en50221_parse_attributes(ca, slot) != 0) {
			slot_failed(ca, slot, "dvb_ca adapter %d: Invalid PC card inserted :(\n");
			break;
		}
		dvb_ca_en50221_set_configoption(ca, slot);
		if (ca->pub->write_cam_control(ca->pub, slot, CTRLIF_COMMAND, CMDREG_RS)) {
			printk("dvb_ca adapter %d: Unable to reset CAM IF\n", ca->dvbdev->adapter->num);
			set_state(ca, sl, DVB_CA_SLOTSTATE_INVALID);
			break;
		}
		sl->timeout = jiffies + 10 * HZ;
		set_state(ca, sl, DVB_CA_SLOTSTATE_WAITFR);
		ca->wakeup = 1;
		break;
	case DVB_CA_SLOTSTATE_WAITFR: {
		if (time_after(jiffies, sl->timeout)) {
			printk("dvb_ca adapter %d: DVB CAM did not respond :(\n", ca->dvbdev->adapter->num);
			set_state(ca, sl, DVB_CA_SLOTSTATE_INVALID);
			break;
		}
		int flags = ca->pub->read_cam_control(ca->pub, slot, CTRLIF_STATUS);
		if (flags >= 0 && (flags & STATUSREG_FR)) {
			set_state(ca, sl, DVB_CA_SLOTSTATE_LINKINIT);
			ca->wakeup = 1;
		}
		break;
	}
	case DVB_CA_SLOTSTATE_LINKINIT:
		if (dvb_ca_en50221_link_init(ca, slot) != 0) {
			slot_failed(ca, slot, "dvb_ca adapter %d: DVB CAM link initialisation failed :(\n");
			break;
		}
		if (!sl->rx_buffer.data) {
			void *rxbuf = vmalloc(RX_BUFFER_SIZE);
			if (!rxbuf) {
				printk("dvb_ca adapter %d: Unable to allocate CAM rx buffer :(\n", ca->dvbdev->adapter->num);
				set_state(ca, sl, DVB_CA_SLOTSTATE_INVALID);
				break;
			}
			dvb_ringbuffer_init(&sl->rx_buffer, rxbuf, RX_BUFFER_SIZE);
		}
		ca->pub->slot_ts_enable(ca->pub, slot);
		set_state(ca, sl, DVB_CA_SLOTSTATE_RUNNING);
		printk("dvb_ca adapter %d: DVB CAM detected and initialised successfully\n", ca->dvbdev->adapter->num);
		break;
	case DVB_CA_SLOTSTATE_RUNNING: {
		if (!ca->open)
			break;
		int pktcount = 0;
		while (dvb_ca_en50221_read_data(ca, slot, nullptr, 0) > 0) {
			if (!ca->open)
				break;
			if (dvb_ca_en50221_check_camstatus(ca, slot)) {
				ca->wakeup = 1;
				break;
			}
			if (++pktcount >= 10) {
				ca->wakeup = 1;
				break;
			}
		}
		break;
	}
	default:
		break;
	}
}

void dvb_ca_en50221_thread_pass(dvb_ca_private *ca)
{
	for (unsigned slot = 0; slot < ca->slot_count; slot++) {
		mutex_lock(&ca->slot_info[slot].slot_lock);
		slot_step(ca, (int)slot);
		mutex_unlock(&ca->slot_info[slot].slot_lock);
	}
}

static int dvb_ca_en50221_thread(void *data)
{
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(data);
	dvb_ca_en50221_thread_update_delay(ca);
	while (!kthread_should_stop()) {
		current->state = TASK_INTERRUPTIBLE;
		if (!ca->wakeup) {
			schedule_timeout(ca->delay);
			if (kthread_should_stop())
				return 0;
		}
		current->state = TASK_RUNNING;
		ca->wakeup = 0;
		dvb_ca_en50221_thread_pass(ca);
	}
	return 0;
}

/* The node */

/* Whether the slot's ring holds a whole message of the connection of its first fragment. */
static bool dvb_ca_en50221_io_read_condition(dvb_ca_private *ca, int *_slot)
{
	int slot = ca->next_read_slot;
	for (unsigned n = 0; n < ca->slot_count; n++, slot = (slot + 1) % (int)ca->slot_count) {
		dvb_ca_slot *sl = &ca->slot_info[slot];
		if (sl->slot_state != DVB_CA_SLOTSTATE_RUNNING || !sl->rx_buffer.data)
			continue;
		size_t fraglen;
		ssize_t idx = dvb_ringbuffer_pkt_next(&sl->rx_buffer, (size_t)-1, &fraglen);
		int connection_id = -1;
		while (idx != -1) {
			u8 hdr[2];
			dvb_ringbuffer_pkt_read(&sl->rx_buffer, (size_t)idx, 0, hdr, 2);
			if (connection_id == -1)
				connection_id = hdr[0];
			if (hdr[0] == connection_id && !(hdr[1] & 0x80)) {
				*_slot = slot;
				return true;
			}
			idx = dvb_ringbuffer_pkt_next(&sl->rx_buffer, (size_t)idx, &fraglen);
		}
	}
	return false;
}

static ssize_t dvb_ca_en50221_io_read(file *f, char *buf, size_t count, loff_t *)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(dvbdev->priv);
	if (count < 2)
		return -EINVAL;
	int slot;
	if (!dvb_ca_en50221_io_read_condition(ca, &slot)) {
		if (f->f_flags & O_NONBLOCK)
			return -EWOULDBLOCK;
		DEFINE_WAIT(wait);
		int status = 0;
		for (;;) {
			prepare_to_wait(&ca->wait_queue, &wait, TASK_INTERRUPTIBLE);
			if (dvb_ca_en50221_io_read_condition(ca, &slot))
				break;
			if (signal_pending(current)) {
				status = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&ca->wait_queue, &wait);
		if (status)
			return status;
	}
	dvb_ringbuffer *rx = &ca->slot_info[slot].rx_buffer;
	size_t fraglen;
	ssize_t idx = dvb_ringbuffer_pkt_next(rx, (size_t)-1, &fraglen);
	int connection_id = -1;
	size_t pktlen = 2;
	bool last_fragment = false;
	u8 hdr[2];
	do {
		if (idx == -1) {
			printk("dvb_ca adapter %d: BUG: read packet ended before last_fragment encountered\n",
			       ca->dvbdev->adapter->num);
			return -EIO;
		}
		dvb_ringbuffer_pkt_read(rx, (size_t)idx, 0, hdr, 2);
		if (connection_id == -1)
			connection_id = hdr[0];
		ssize_t idx2 = idx;
		if (hdr[0] == connection_id) {
			if (pktlen < count) {
				size_t take = fraglen - 2;
				if (pktlen + take > count)
					take = count - pktlen;
				ssize_t status = dvb_ringbuffer_pkt_read_user(rx, (size_t)idx, 2, (u8 *)buf + pktlen, take);
				if (status < 0)
					return status;
				pktlen += take;
			}
			if (!(hdr[1] & 0x80))
				last_fragment = true;
			idx2 = dvb_ringbuffer_pkt_next(rx, (size_t)idx, &fraglen);
			dvb_ringbuffer_pkt_dispose(rx, (size_t)idx);
			idx = idx2;
			continue;
		}
		idx = dvb_ringbuffer_pkt_next(rx, (size_t)idx, &fraglen);
	} while (!last_fragment);
	hdr[0] = (u8)slot;
	hdr[1] = (u8)connection_id;
	if (user_write_block(buf, hdr, 2))
		return -EFAULT;
	ca->next_read_slot = (slot + 1) % (int)ca->slot_count;
	return (ssize_t)pktlen;
}

static ssize_t dvb_ca_en50221_io_write(file *f, const char *buf, size_t count, loff_t *)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(dvbdev->priv);
	u8 fragbuf[HOST_LINK_BUF_SIZE];
	u8 hdr[2];
	if (count < 2)
		return -EINVAL;
	if (user_read_block(hdr, buf, 2))
		return -EFAULT;
	int slot = hdr[0], connection_id = hdr[1];
	buf += 2;
	count -= 2;
	if ((unsigned)slot >= ca->slot_count || ca->slot_info[slot].slot_state != DVB_CA_SLOTSTATE_RUNNING)
		return -EINVAL;
	dvb_ca_slot *sl = &ca->slot_info[slot];
	size_t fragpos = 0;
	while (fragpos < count) {
		size_t fraglen = (size_t)sl->link_buf_size - 2;
		if (fraglen > HOST_LINK_BUF_SIZE - 2)
			fraglen = HOST_LINK_BUF_SIZE - 2;
		if (fraglen > count - fragpos)
			fraglen = count - fragpos;
		fragbuf[0] = (u8)connection_id;
		fragbuf[1] = (fragpos + fraglen < count) ? 0x80 : 0x00;
		if (user_read_block(fragbuf + 2, buf + fragpos, fraglen))
			return -EFAULT;
		unsigned long timeout = jiffies + HZ / 2;
		int status;
		for (;;) {
			mutex_lock(&sl->slot_lock);
			if (sl->slot_state != DVB_CA_SLOTSTATE_RUNNING) {
				mutex_unlock(&sl->slot_lock);
				return -EIO;
			}
			status = dvb_ca_en50221_write_data(ca, slot, fragbuf, (int)fraglen + 2);
			mutex_unlock(&sl->slot_lock);
			if (status != -EAGAIN)
				break;
			if (time_after(jiffies, timeout))
				return -EIO;
			msleep(1);
		}
		if (status < 0)
			return status;
		fragpos += fraglen;
	}
	return (ssize_t)(count + 2);
}

static unsigned dvb_ca_en50221_io_poll(file *f, poll_table *wait)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(dvbdev->priv);
	int slot;
	if (dvb_ca_en50221_io_read_condition(ca, &slot))
		return POLLIN;
	poll_wait(f, &ca->wait_queue, wait);
	return dvb_ca_en50221_io_read_condition(ca, &slot) ? POLLIN : 0;
}

static int dvb_ca_en50221_io_do_ioctl(file *f, unsigned cmd, void *parg)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(dvbdev->priv);
	if (mutex_lock_interruptible(&ca->ioctl_mutex))
		return -ERESTARTSYS;
	int err = 0;
	switch (cmd) {
	case CA_RESET:
		for (unsigned slot = 0; slot < ca->slot_count; slot++) {
			mutex_lock(&ca->slot_info[slot].slot_lock);
			if (ca->slot_info[slot].slot_state != DVB_CA_SLOTSTATE_NONE) {
				dvb_ca_en50221_slot_shutdown(ca, (int)slot);
				if (ca->flags & DVB_CA_EN50221_FLAG_IRQ_CAMCHANGE)
					dvb_ca_en50221_camchange_irq(ca->pub, (int)slot, DVB_CA_EN50221_CAMCHANGE_INSERTED);
			}
			mutex_unlock(&ca->slot_info[slot].slot_lock);
		}
		ca->next_read_slot = 0;
		dvb_ca_en50221_thread_wakeup(ca);
		break;
	case CA_GET_CAP: {
		ca_caps *caps = static_cast<ca_caps *>(parg);
		caps->slot_num = ca->slot_count;
		caps->slot_type = CA_CI_LINK;
		caps->descr_num = 0;
		caps->descr_type = 0;
		break;
	}
	case CA_GET_SLOT_INFO: {
		ca_slot_info *info = static_cast<ca_slot_info *>(parg);
		if (info->num < 0 || info->num >= (int)ca->slot_count) {
			err = -EINVAL;
			break;
		}
		info->type = CA_CI_LINK;
		int state = ca->slot_info[info->num].slot_state;
		info->flags = 0;
		if (state != DVB_CA_SLOTSTATE_NONE && state != DVB_CA_SLOTSTATE_INVALID) {
			info->flags = CA_CI_MODULE_PRESENT;
			if (state == DVB_CA_SLOTSTATE_RUNNING)
				info->flags |= CA_CI_MODULE_READY;
		}
		break;
	}
	default:
		err = -EINVAL;
		break;
	}
	mutex_unlock(&ca->ioctl_mutex);
	return err;
}

static long dvb_ca_en50221_io_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	return dvb_usercopy(f, cmd, arg, dvb_ca_en50221_io_do_ioctl);
}

static int dvb_ca_en50221_io_open(inode *i, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(dvbdev->priv);
	if (!try_module_get(ca->pub->owner))
		return -EIO;
	int err = dvb_generic_open(i, f);
	if (err < 0) {
		module_put(ca->pub->owner);
		return err;
	}
	for (unsigned slot = 0; slot < ca->slot_count; slot++) {
		dvb_ca_slot *sl = &ca->slot_info[slot];
		if (sl->slot_state == DVB_CA_SLOTSTATE_RUNNING && sl->rx_buffer.data)
			dvb_ringbuffer_flush(&sl->rx_buffer);
	}
	ca->open = 1;
	dvb_ca_en50221_thread_update_delay(ca);
	dvb_ca_en50221_thread_wakeup(ca);
	return 0;
}

static int dvb_ca_en50221_io_release(inode *i, file *f)
{
	dvb_device *dvbdev = static_cast<dvb_device *>(f->private_data);
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(dvbdev->priv);
	ca->open = 0;
	dvb_ca_en50221_thread_update_delay(ca);
	int err = dvb_generic_release(i, f);
	module_put(ca->pub->owner);
	return err;
}

static const file_operations dvb_ca_fops = {
	.llseek = noop_llseek,
	.read = dvb_ca_en50221_io_read,
	.write = dvb_ca_en50221_io_write,
	.poll = dvb_ca_en50221_io_poll,
	.unlocked_ioctl = dvb_ca_en50221_io_ioctl,
	.open = dvb_ca_en50221_io_open,
	.release = dvb_ca_en50221_io_release,
};

static const dvb_device dvbdev_ca = { .fops = &dvb_ca_fops, .readers = 1, .writers = 1, .users = 1 };

int dvb_ca_en50221_init(dvb_adapter *dvb_adapter, dvb_ca_en50221 *pubca, int flags, int slot_count)
{
	if (slot_count < 1)
		return -EINVAL;
	dvb_ca_private *ca = static_cast<dvb_ca_private *>(kmalloc(sizeof(*ca), GFP_KERNEL | __GFP_ZERO));
	if (!ca) {
		pubca->priv = nullptr;
		return -ENOMEM;
	}
	ca->pub = pubca;
	ca->flags = (u32)flags;
	ca->slot_count = (unsigned)slot_count;
	ca->slot_info = static_cast<dvb_ca_slot *>(kmalloc(sizeof(dvb_ca_slot) * (size_t)slot_count, GFP_KERNEL | __GFP_ZERO));
	int ret = -ENOMEM;
	if (!ca->slot_info)
		goto free_ca;
	init_waitqueue_head(&ca->wait_queue);
	ca->thread = nullptr;
	mutex_init(&ca->ioctl_mutex);
	pubca->priv = ca;
	/* A device whose class device could not be made stays registered: unregistered below. */
	ret = dvb_register_device(dvb_adapter, &ca->dvbdev, &dvbdev_ca, ca, DVB_DEVICE_CA);
	if (ret)
		goto unregister;
	for (int i = 0; i < slot_count; i++) {
		dvb_ca_slot *sl = &ca->slot_info[i];
		sl->slot_state = DVB_CA_SLOTSTATE_NONE;
		sl->camchange_count = 0;
		sl->camchange_type = DVB_CA_EN50221_CAMCHANGE_REMOVED;
		mutex_init(&sl->slot_lock);
	}
	if (signal_pending(current)) {
		ret = -EINTR;
		goto unregister;
	}
	{
		task_struct *t = kthread_create(dvb_ca_en50221_thread, ca, "kdvb-ca-%i:%i", ca->dvbdev->adapter->num,
						ca->dvbdev->id);
		if (IS_ERR(t)) {
			ret = (int)PTR_ERR(t);
			printk("dvb_ca_init: failed to start kernel_thread (%d)\n", ret);
			goto unregister;
		}
		ca->thread = t;
		wake_up_process(t);
	}
	return 0;
unregister:
	dvb_unregister_device(ca->dvbdev); /* none when the registration made none */
	kfree(ca->slot_info);
free_ca:
	kfree(ca);
	pubca->priv = nullptr;
	return ret;
}

void dvb_ca_en50221_release(dvb_ca_en50221 *pubca)
{
	dvb_ca_private *ca = priv_of(pubca);
	kthread_stop(ca->thread);
	for (unsigned i = 0; i < ca->slot_count; i++) {
		dvb_ca_en50221_slot_shutdown(ca, (int)i);
		vfree(ca->slot_info[i].rx_buffer.data);
	}
	kfree(ca->slot_info);
	dvb_unregister_device(ca->dvbdev);
	kfree(ca);
	pubca->priv = nullptr;
}

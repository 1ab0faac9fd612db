/*
 * Mouse devices: /dev/input/mouse* for each pointing device and
 * /dev/input/mice mixing them all, read as 3- or 4-byte PS/2 packets.
 * Writers speak PS/2 mouse commands and get a real mouse's replies,
 * including the knock sequences that switch to the wheel protocols.
 * Absolute devices move a pointer on a virtual xres x yres screen;
 * touchpads give relative motion with tap-to-click.
 *
 * Locks: [M] mousedev->mutex (opens, closes; the mixer's nests outside
 * a device's and guards the mixer's list); [E] the event lock
 * (interrupts masked): packets, client queues, and the client lists,
 * which the event path walks as read-copy-update lists.
 */
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/moduleparam.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>

namespace {

// Turns input events into PS/2 mouse packets for the readers of character devices. mousedev_event
// gathers axis and button changes in the device's packet until SYN_REPORT, then
// mousedev_notify_readers adds them to the queue of each client of that device and of the mixer.
// mousedev_read, and the read-data command taken by mousedev_write, drain that queue through
// mousedev_packet. mousedev_connect makes one mousedev per matching input device and links it to
// the mixer, which has to exist first. The mixer opens the linked devices on its own first open
// and closes them after its last close.
constexpr int MOUSEDEV_MINOR_BASE = 32;
constexpr unsigned MOUSEDEV_MINORS = 31;
// The device range above ends just below this minor: 32 + 31 = 63, so a search of 32 to 62 cannot
// take the mixer's.
constexpr int MOUSEDEV_MIX = 63;
constexpr unsigned PACKET_QUEUE_LEN = 16;
// Touchpad motion is worked out in 1/128ths of a count, so that slow movement adds up instead of
// being rounded away.
constexpr int FRACTION_DENOM = 128;

unsigned xres = 1024;
unsigned yres = 768;
// In milliseconds: a touch lifted sooner than this counts as a tap.
unsigned tap_time = 200;

} // namespace

kernel_param_named("mousedev.xres", xres, param_ops_uint, 0644);
kernel_param_named("mousedev.yres", yres, param_ops_uint, 0644);
kernel_param_named("mousedev.tap_time", tap_time, param_ops_uint, 0644);

namespace {

enum : unsigned { BUTTON_LEFT = 1, BUTTON_RIGHT = 2, BUTTON_MIDDLE = 4, BUTTON_SIDE = 8, BUTTON_EXTRA = 16 };

// What has changed since the last SYN_REPORT. dx, dy and dz are sums, cleared after each report;
// buttons is a state and persists; x and y matter only while abs_event is set.
struct mousedev_hw_data {
	int dx, dy, dz;
	int x, y;
	bool abs_event;
	unsigned long buttons;
};

struct mousedev_client;

struct mousedev {
	// Openers: one for each open file, plus one if the mixer holds the device. The input device
	// itself is opened at the first and closed after the last.
	int open;			/* [M] */
	input_handle handle;
	wait_queue_head wait;
	list_head client_list;		/* [E] */
	::mutex mutex;
	::device dev;
	::cdev cdev;
	bool exist;
	bool is_mixdev;
	list_head mixdev_node;		/* the mixer's [M] */
	// Tells that the mixer holds one count of open, so that it gives back just what it took, even
	// when some of its opens failed.
	bool opened_by_mixdev;		/* the mixer's [M] */
	mousedev_hw_data packet;	/* [E] */
	unsigned pkt_count;
	int old_x[4], old_y[4];
	int frac_dx, frac_dy;
	unsigned long touch;		/* jiffies of the touch, 0 when not touched */
};

enum mousedev_emul : int { MOUSEDEV_EMUL_PS2 = 0, MOUSEDEV_EMUL_IMPS = 1, MOUSEDEV_EMUL_EXPS = 2 };

struct mousedev_motion {
	int dx, dy, dz;
	unsigned long buttons;
};

struct mousedev_client {
	fasync_struct *fasync;
	struct mousedev *mousedev;
	list_head node;
	// A ring from tail, the slot being read, to head, the slot being filled. The head slot is in
	// use even when nothing is waiting, so ready, and not a comparison of head with tail, says
	// whether there is a packet to read.
	mousedev_motion packets[PACKET_QUEUE_LEN];	/* [E] */
	unsigned head, tail;
	int pos_x, pos_y;
	// The longest reply is the acknowledge byte and a 4-byte packet, 5 bytes.
	u8 ps2[6];
	bool ready;
	unsigned buffer;		/* reply bytes not yet read */
	unsigned bufsiz;		/* the reply's length */
	unsigned char imexseq, impsseq;
	mousedev_emul mode;
	// The buttons the reader was last told of; a difference from these makes the client ready even
	// without motion.
	unsigned long last_buttons;
};

// Both sequences begin 0xf3, 200, 0xf3 and part at the fourth byte, 100 against 200, so
// mousedev_write has to follow the two side by side.
constexpr u8 mousedev_imps_seq[] = { 0xf3, 200, 0xf3, 100, 0xf3, 80 };
constexpr u8 mousedev_imex_seq[] = { 0xf3, 200, 0xf3, 200, 0xf3, 80 };

struct mousedev *mousedev_mix;
list_head mousedev_mix_list = LIST_HEAD_INIT(mousedev_mix_list);

// The position i packets back in a ring of four: with pkt_count 5 and i 2 the slot is (5 - 2) & 3
// = 3.
int fx(const struct mousedev *m, unsigned i) { return m->old_x[(m->pkt_count - i) & 3]; }
int fy(const struct mousedev *m, unsigned i) { return m->old_y[(m->pkt_count - i) & 3]; }

/* ---- The event path [E] ---- */

void mousedev_touchpad_event(input_dev *dev, struct mousedev *mousedev, unsigned code, int value)
{
	int size, tmp;
	switch (code) {
	case ABS_X:
		mousedev->old_x[mousedev->pkt_count & 3] = value;
		// Motion is measured against the position two packets back, so a new touch moves nothing
		// until two reports have filled the history.
		if (mousedev->touch && mousedev->pkt_count >= 2) {
			size = dev->absinfo[ABS_X].maximum - dev->absinfo[ABS_X].minimum;
			if (size == 0)
				size = 256 * 2;
			/* In 64 bits: a jump past 65535 times 256 x 128 overflows 32. */
			tmp = (int)(((s64)value - fx(mousedev, 2)) * 256 * FRACTION_DENOM / size);
			// With a range of 1000 and a move of 10, tmp was 10 * 256 * 128 / 1000 = 327: dx
			// becomes 2 and 71 stays in frac_dx. The same move again gives 327 + 71 = 398, so dx
			// is 3 and 14 stays.
			tmp += mousedev->frac_dx;
			mousedev->packet.dx = tmp / FRACTION_DENOM;
			mousedev->frac_dx = tmp - mousedev->packet.dx * FRACTION_DENOM;
		}
		break;
	case ABS_Y:
		mousedev->old_y[mousedev->pkt_count & 3] = value;
		if (mousedev->touch && mousedev->pkt_count >= 2) {
			/* The x range on purpose: both axes move alike. */
			size = dev->absinfo[ABS_X].maximum - dev->absinfo[ABS_X].minimum;
			if (size == 0)
				size = 256 * 2;
			// Negated because PS/2 counts upward motion as positive, while the axis grows
			// downward.
			tmp = (int)(-(((s64)value - fy(mousedev, 2)) * 256 * FRACTION_DENOM) / size);
			tmp += mousedev->frac_dy;
			mousedev->packet.dy = tmp / FRACTION_DENOM;
			mousedev->frac_dy = tmp - mousedev->packet.dy * FRACTION_DENOM;
		}
		break;
	}
}

// Scales an axis value to the virtual screen. With a range of 0..4095 on 1024 x 768, an x of 1024
// becomes 1024 * 1024 / 4095 = 256; a y of 1024 becomes 192 and is stored as 768 - 192 = 576,
// since packet.y counts from the bottom.
void mousedev_abs_event(input_dev *dev, struct mousedev *mousedev, unsigned code, int value)
{
	unsigned res;
	switch (code) {
	case ABS_X: res = xres; break;
	case ABS_Y: res = yres; break;
	default: return;
	}
	const input_absinfo &a = dev->absinfo[code];
	int min = a.minimum, max = a.maximum;
	int size = max - min;
	// Keeps an empty range from dividing by zero. The value is then clamped to min, so the scaled
	// result is 0 whatever size is chosen here.
	if (size == 0)
		size = res ? (int)res : 1;
	if (value > max)
		value = max;
	if (value < min)
		value = min;
	/* In 64 bits: a wide axis times the screen size overflows 32. */
	int scaled = (int)((s64)(value - min) * res / size);
	if (code == ABS_X)
		mousedev->packet.x = scaled;
	else
		mousedev->packet.y = (int)yres - scaled;
	mousedev->packet.abs_event = true;
}

void mousedev_rel_event(struct mousedev *mousedev, unsigned code, int value)
{
	switch (code) {
	case REL_X: mousedev->packet.dx += value; break;
	case REL_Y: mousedev->packet.dy -= value; break;
	case REL_WHEEL: mousedev->packet.dz -= value; break;
	}
}

// Changes the mixer's button state along with the device's, because mousedev_notify_readers takes
// the buttons from the mousedev whose clients it serves. The index is a bit position: 3 gives 1 <<
// 3 = 8, BUTTON_SIDE.
void mousedev_key_event(struct mousedev *mousedev, unsigned code, int value)
{
	unsigned index;
	switch (code) {
	case 256: case 272: case 330: index = 0; break;
	case 257: case 273: case 331: index = 1; break;
	case 258: case 274: case 277: case 332: index = 2; break;
	case 259: case 275: case 278: index = 3; break;
	case 260: case 276: index = 4; break;
	default: return;
	}
	if (value) {
		mousedev->packet.buttons |= 1ul << index;
		mousedev_mix->packet.buttons |= 1ul << index;
	} else {
		mousedev->packet.buttons &= ~(1ul << index);
		mousedev_mix->packet.buttons &= ~(1ul << index);
	}
}

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Adds one report to the queue of each client of mousedev. Motion comes from packet but buttons
// from mousedev->packet, so a call for the mixer joins one device's motion with the mixer's own
// buttons.
void mousedev_notify_readers(struct mousedev *mousedev, const mousedev_hw_data *packet)
{
	bool wake_readers = false;
	mousedev_client *client;
	rcu_read_lock();
	list_for_each_entry(client, &mousedev->client_list, node) {
		{
			guard<irqsave> g;
			mousedev_motion *p = &client->packets[client->head];
			// A button change starts a new slot, so that a quick press and release are not merged;
			// motion alone keeps adding to the current one. When the ring is full (tail 0, head
			// 15) the head stays, and both motion and buttons go into that last slot.
			if (client->ready && p->buttons != mousedev->packet.buttons) {
				unsigned new_head = (client->head + 1) % PACKET_QUEUE_LEN;
				if (new_head != client->tail) {
					p = &client->packets[client->head = new_head];
					*p = {};
				}
			}
			// A position becomes motion from where this client's pointer was: going from 512 to
			// 600 adds 88 to dx.
			if (packet->abs_event) {
				p->dx += packet->x - client->pos_x;
				p->dy += packet->y - client->pos_y;
				client->pos_x = packet->x;
				client->pos_y = packet->y;
			}
			client->pos_x = clamp_int(client->pos_x + packet->dx, 0, (int)xres);
			client->pos_y = clamp_int(client->pos_y + packet->dy, 0, (int)yres);
			p->dx += packet->dx;
			p->dy += packet->dy;
			p->dz += packet->dz;
			p->buttons = mousedev->packet.buttons;
			if (p->dx || p->dy || p->dz || p->buttons != client->last_buttons)
				client->ready = true;
		}
		if (client->ready) {
			kill_fasync(&client->fasync, SIGIO, POLL_IN);
			wake_readers = true;
		}
	}
	rcu_read_unlock();
	if (wake_readers)
		wake_up_interruptible(&mousedev->wait);
}

// Notes when a finger came down, and on lifting decides whether it was a tap. Lifting also clears
// the packet count and fractions, so the next touch does not jump from the old position.
void mousedev_touchpad_touch(struct mousedev *mousedev, int value)
{
	if (!value) {
		if (mousedev->touch && time_before(jiffies, mousedev->touch + msecs_to_jiffies(tap_time))) {
			/* A tap: a left press now, its release with the next packet. */
			mousedev->packet.buttons |= BUTTON_LEFT;
			mousedev_mix->packet.buttons |= BUTTON_LEFT;
			// The mixer's packet serves as a report without motion, as just its buttons are ever
			// written. Motion still waiting in the device's own packet is thus sent once, at
			// SYN_REPORT.
			mousedev_notify_readers(mousedev, &mousedev_mix->packet);
			mousedev_notify_readers(mousedev_mix, &mousedev_mix->packet);
			mousedev->packet.buttons &= ~(unsigned long)BUTTON_LEFT;
			mousedev_mix->packet.buttons &= ~(unsigned long)BUTTON_LEFT;
		}
		mousedev->touch = mousedev->pkt_count = 0;
		mousedev->frac_dx = 0;
		mousedev->frac_dy = 0;
	} else if (!mousedev->touch) {
		mousedev->touch = jiffies;
	}
}

void mousedev_event(input_handle *handle, unsigned type, unsigned code, int value)
{
	auto *mousedev = static_cast<struct mousedev *>(handle->priv);
	input_dev *dev = handle->dev;
	switch (type) {
	case EV_ABS:
		if (test_bit(BTN_TRIGGER, dev->keybit) || !dev->absinfo)
			return;
		if (test_bit(BTN_TOOL_FINGER, dev->keybit))
			mousedev_touchpad_event(dev, mousedev, code, value);
		else
			mousedev_abs_event(dev, mousedev, code, value);
		break;
	case EV_REL:
		mousedev_rel_event(mousedev, code, value);
		break;
	case EV_KEY:
		// Value 2 is autorepeat, which must not count as another press.
		if (value == 2)
			break;
		if (code == BTN_TOUCH && test_bit(BTN_TOOL_FINGER, dev->keybit))
			mousedev_touchpad_touch(mousedev, value);
		else
			mousedev_key_event(mousedev, code, value);
		break;
	case EV_SYN:
		if (code != SYN_REPORT)
			break;
		if (mousedev->touch) {
			mousedev->pkt_count++;
			/* A coordinate the driver did not repeat keeps its value. */
			mousedev->old_x[mousedev->pkt_count & 3] = fx(mousedev, 1);
			mousedev->old_y[mousedev->pkt_count & 3] = fy(mousedev, 1);
		}
		mousedev_notify_readers(mousedev, &mousedev->packet);
		mousedev_notify_readers(mousedev_mix, &mousedev->packet);
		// This motion has been handed out and must not be added again; buttons stay, being a
		// state.
		mousedev->packet.dx = mousedev->packet.dy = mousedev->packet.dz = 0;
		mousedev->packet.abs_event = false;
		break;
	}
}

/* ---- PS/2 packets and replies [E] ---- */

/* Takes one packet from the queue's tail into ps2: its length. */
unsigned mousedev_packet(mousedev_client *client, u8 *ps2)
{
	mousedev_motion *p = &client->packets[client->tail];
	unsigned bytes;
	ps2[0] = (u8)(0x08 | (p->dx < 0) << 4 | (p->dy < 0) << 5 | (p->buttons & 0x07));
	// What does not fit in a byte stays in the slot for later packets: a dx of 300 goes out as
	// 127, 127 and 46.
	int v = clamp_int(p->dx, -127, 127);
	ps2[1] = (u8)v;
	p->dx -= v;
	v = clamp_int(p->dy, -127, 127);
	ps2[2] = (u8)v;
	p->dy -= v;
	switch (client->mode) {
	case MOUSEDEV_EMUL_EXPS:
		v = clamp_int(p->dz, -7, 7);
		p->dz -= v;
		// The side and extra buttons move to bits 4 and 5, above the four bits of the wheel: a dz
		// of -1 with BUTTON_SIDE gives 0x0f | 0x10 = 0x1f.
		ps2[3] = (u8)((v & 0x0f) | (p->buttons & 0x18) << 1);
		bytes = 4;
		break;
	case MOUSEDEV_EMUL_IMPS:
		// This format has no bits for the fourth and fifth button, so extra is reported as right
		// (0x10 >> 3 = 2) and side as middle (0x08 >> 1 = 4).
		ps2[0] |= (u8)((p->buttons & 0x10) >> 3 | (p->buttons & 0x08) >> 1);
		v = clamp_int(p->dz, -127, 127);
		ps2[3] = (u8)v;
		p->dz -= v;
		bytes = 4;
		break;
	default:
		ps2[0] |= (u8)((p->buttons & 0x10) >> 3 | (p->buttons & 0x08) >> 1);
		// Three bytes carry no wheel; a dz left here would keep the slot from ever emptying.
		p->dz = 0;
		bytes = 3;
		break;
	}
	// A slot is finished once no motion remains. The last one stays for the event path to go on
	// filling, and its buttons become the base for the next ready test; otherwise tail moves on
	// and ready stays set for the slots that follow.
	if (!p->dx && !p->dy && !p->dz) {
		if (client->tail == client->head) {
			client->ready = false;
			client->last_buttons = p->buttons;
		} else {
			client->tail = (client->tail + 1) % PACKET_QUEUE_LEN;
		}
	}
	return bytes;
}

// Builds the reply to one command byte in place of any reply not yet read. Bytes without a case of
// their own, those of the knock sequences included, get a bare acknowledgement.
void mousedev_generate_response(mousedev_client *client, u8 command)
{
	client->ps2[0] = 0xfa;	/* acknowledge */
	switch (command) {
	case 0xeb:	/* read data */
		// With nothing queued this still gives a packet, one with no motion and the current
		// buttons.
		client->bufsiz = mousedev_packet(client, &client->ps2[1]) + 1;
		break;
	case 0xf2:	/* get id */
		client->ps2[1] = client->mode == MOUSEDEV_EMUL_EXPS ? 4 : client->mode == MOUSEDEV_EMUL_IMPS ? 3 : 0;
		client->bufsiz = 2;
		break;
	case 0xe9:	/* status */
		client->ps2[1] = 0x60;
		client->ps2[2] = 3;
		client->ps2[3] = 200;
		client->bufsiz = 4;
		break;
	case 0xff:	/* reset */
		client->impsseq = client->imexseq = 0;
		client->mode = MOUSEDEV_EMUL_PS2;
		client->ps2[1] = 0xaa;
		client->ps2[2] = 0x00;
		client->bufsiz = 3;
		break;
	default:
		client->bufsiz = 1;
		break;
	}
	// Unread bytes are counted from the end: the next one is ps2[bufsiz - buffer].
	client->buffer = client->bufsiz;
}

/* ---- Opens and closes ---- */

int mousedev_open_device(struct mousedev *mousedev);
void mousedev_close_device(struct mousedev *mousedev);

/* Mixer's mutex held. */
void mixdev_open_devices()
{
	if (mousedev_mix->open++)
		return;
	struct mousedev *m;
	list_for_each_entry(m, &mousedev_mix_list, mixdev_node) {
		if (m->opened_by_mixdev)
			continue;
		// A device that will not open is passed over, so that it cannot keep the mixer from
		// opening. Its flag stays false and the mixer will not close it later.
		if (mousedev_open_device(m))
			continue;
		m->opened_by_mixdev = true;
	}
}

/* Mixer's mutex held. */
void mixdev_close_devices()
{
	if (--mousedev_mix->open)
		return;
	struct mousedev *m;
	list_for_each_entry(m, &mousedev_mix_list, mixdev_node) {
		if (m->opened_by_mixdev) {
			m->opened_by_mixdev = false;
			mousedev_close_device(m);
		}
	}
}

// Counts an opener and opens the input device for the first. For the mixer it opens the linked
// devices instead, which comes back here for each of them with the mixer's mutex still held.
int mousedev_open_device(struct mousedev *mousedev)
{
	if (int error = mutex_lock_interruptible(&mousedev->mutex))
		return error;
	int ret = 0;
	if (mousedev->is_mixdev) {
		mixdev_open_devices();
	} else if (!mousedev->exist) {
		ret = -ENODEV;
	} else if (!mousedev->open++) {
		ret = input_open_device(&mousedev->handle);
		if (ret)
			mousedev->open--;
	}
	mutex_unlock(&mousedev->mutex);
	return ret;
}

// Pairs with one successful mousedev_open_device. Once exist is false the count is left alone,
// because mousedev_cleanup does the closing.
void mousedev_close_device(struct mousedev *mousedev)
{
	mutex_lock(&mousedev->mutex);
	if (mousedev->is_mixdev)
		mixdev_close_devices();
	else if (mousedev->exist && !--mousedev->open)
		input_close_device(&mousedev->handle);
	mutex_unlock(&mousedev->mutex);
}

void mousedev_attach_client(struct mousedev *mousedev, mousedev_client *client)
{
	guard<irqsave> g;
	list_add_tail(&client->node, &mousedev->client_list);
}

void mousedev_detach_client(mousedev_client *client)
{
	{
		guard<irqsave> g;
		list_del(&client->node);
	}
	// Waits for event paths that may still be looking at the client, so the caller can free it on
	// return. This sleeps, so the guard has to end first.
	synchronize_sched();
}

int mousedev_open(inode *i, file *f)
{
	struct mousedev *mousedev = container_of(i->i_cdev, struct mousedev, cdev);
	auto *client = static_cast<mousedev_client *>(kmalloc(sizeof(mousedev_client), GFP_KERNEL | __GFP_ZERO));
	if (!client)
		return -ENOMEM;
	client->pos_x = (int)(xres / 2);
	client->pos_y = (int)(yres / 2);
	client->mousedev = mousedev;
	// Attached before the device is opened, so that no report after the opening is missed; a
	// failed open has to detach it again.
	mousedev_attach_client(mousedev, client);
	if (int error = mousedev_open_device(mousedev)) {
		mousedev_detach_client(client);
		kfree(client);
		return error;
	}
	f->private_data = client;
	nonseekable_open(i, f);
	return 0;
}

int mousedev_release(inode *, file *f)
{
	auto *client = static_cast<mousedev_client *>(f->private_data);
	struct mousedev *mousedev = client->mousedev;
	mousedev_detach_client(client);
	kfree(client);
	mousedev_close_device(mousedev);
	return 0;
}

int mousedev_fasync(int fd, file *f, int on)
{
	auto *client = static_cast<mousedev_client *>(f->private_data);
	return fasync_helper(fd, f, on, &client->fasync);
}

/* ---- Reads, writes, poll ---- */

bool mousedev_readable(const mousedev_client *client)
{
	guard<irqsave> g;
	return client->ready || client->buffer;
}

// Gives at most one reply or packet per call, and leftover bytes go out before a new packet is
// made. Data waiting on entry is delivered even when the device has gone.
ssize_t mousedev_read(file *f, char *buffer, size_t count, loff_t *)
{
	auto *client = static_cast<mousedev_client *>(f->private_data);
	struct mousedev *mousedev = client->mousedev;
	if (!mousedev_readable(client)) {
		if (!mousedev->exist)
			return -ENODEV;
		if (f->f_flags & O_NONBLOCK)
			return -EAGAIN;
		DEFINE_WAIT(wait);
		int error = 0;
		for (;;) {
			// Queued before the test, so that a wake-up between the test and schedule() is not
			// lost.
			prepare_to_wait(&mousedev->wait, &wait, TASK_INTERRUPTIBLE);
			if (mousedev_readable(client) || !mousedev->exist)
				break;
			if (signal_pending(get_current())) {
				error = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&mousedev->wait, &wait);
		if (error)
			return error;
		if (!mousedev->exist)
			return -ENODEV;
	}
	u8 data[sizeof(client->ps2)];
	unsigned bufsiz, left;
	{
		guard<irqsave> g;
		// A short read leaves the rest for later: 3 bytes taken of 4 leave buffer at 1, and the
		// next read starts at offset 4 - 1 = 3.
		if (!client->buffer && client->ready) {
			client->bufsiz = mousedev_packet(client, client->ps2);
			client->buffer = client->bufsiz;
		}
		if (count > client->buffer)
			count = client->buffer;
		// Copied to the stack first, as the copy to user space may fault and sleep, which is not
		// allowed with interrupts masked.
		memcpy(data, client->ps2 + client->bufsiz - client->buffer, count);
		client->buffer -= (unsigned)count;
		bufsiz = client->bufsiz;
		left = client->buffer;
	}
	size_t lost = user_write_block(buffer, data, count);
	if (lost) {
		/* What did not reach the reader is unread again, unless a write replaced the reply meanwhile. */
		guard<irqsave> g;
		if (client->bufsiz == bufsiz && client->buffer == left)
			client->buffer += (unsigned)lost;
		count -= lost;
		if (!count)
			return -EFAULT;
	}
	return (ssize_t)count;
}

// Runs each byte through both sequence matchers and then answers it. As a reply replaces the one
// before, a program that wants every reply has to read between its bytes.
ssize_t mousedev_write(file *f, const char *buffer, size_t count, loff_t *)
{
	auto *client = static_cast<mousedev_client *>(f->private_data);
	for (size_t i = 0; i < count; i++) {
		u8 c;
		if (user_read_value(c, buffer + i))
			return -EFAULT;
		guard<irqsave> g;
		// A full match switches the mode, a wrong byte starts over. After 0xf3, 200, 0xf3, 100 the
		// imex count is back at 0 while the imps count stands at 4 and goes on.
		if (c == mousedev_imex_seq[client->imexseq]) {
			if (++client->imexseq == sizeof(mousedev_imex_seq)) {
				client->imexseq = 0;
				client->mode = MOUSEDEV_EMUL_EXPS;
			}
		} else {
			client->imexseq = 0;
		}
		if (c == mousedev_imps_seq[client->impsseq]) {
			if (++client->impsseq == sizeof(mousedev_imps_seq)) {
				client->impsseq = 0;
				client->mode = MOUSEDEV_EMUL_IMPS;
			}
		} else {
			client->impsseq = 0;
		}
		mousedev_generate_response(client, c);
	}
	kill_fasync(&client->fasync, SIGIO, POLL_IN);
	wake_up_interruptible(&client->mousedev->wait);
	return (ssize_t)count;
}

unsigned mousedev_poll(file *f, poll_table *wait)
{
	auto *client = static_cast<mousedev_client *>(f->private_data);
	struct mousedev *mousedev = client->mousedev;
	poll_wait(f, &mousedev->wait, wait);
	unsigned mask = mousedev->exist ? POLLOUT : POLLHUP | POLLERR;
	if (mousedev_readable(client))
		mask |= POLLIN | POLLRDNORM;
	return mask;
}

constexpr file_operations mousedev_fops = [] {
	file_operations fops = {};
	fops.llseek = no_llseek;
	fops.read = mousedev_read;
	fops.write = mousedev_write;
	fops.poll = mousedev_poll;
	fops.open = mousedev_open;
	fops.release = mousedev_release;
	fops.fasync = mousedev_fasync;
	return fops;
}();

/* ---- Devices ---- */

void mousedev_free(::device *d)
{
	struct mousedev *mousedev = container_of(d, struct mousedev, dev);
	// Gives back the reference taken in mousedev_create; the mixer has no input device.
	if (mousedev->handle.dev)
		put_device(&mousedev->handle.dev->dev);
	kfree(mousedev);
}

void mousedev_hangup(struct mousedev *mousedev)
{
	mousedev_client *client;
	{
		guard<irqsave> g;
		list_for_each_entry(client, &mousedev->client_list, node)
			kill_fasync(&client->fasync, SIGIO, POLL_HUP);
	}
	wake_up_interruptible(&mousedev->wait);
}

void mousedev_cleanup(struct mousedev *mousedev)
{
	mutex_lock(&mousedev->mutex);
	// Set before the hangup, so that woken readers find the device gone instead of going back to
	// sleep.
	mousedev->exist = false;
	mutex_unlock(&mousedev->mutex);
	mousedev_hangup(mousedev);
	cdev_del(&mousedev->cdev);
	/* Marked gone, so no open or close touches the count now. */
	if (!mousedev->is_mixdev && mousedev->open)
		input_close_device(&mousedev->handle);
}

// Returns the new mousedev or an ERR_PTR. Once dev.release is set, put_device frees the memory, so
// the error labels undo the steps in reverse and end there instead of calling kfree.
struct mousedev *mousedev_create(input_dev *dev, input_handler *handler, bool mixdev)
{
	int minor = mixdev ? input_get_new_minor(MOUSEDEV_MIX, 1, false)
			   : input_get_new_minor(MOUSEDEV_MINOR_BASE, MOUSEDEV_MINORS, true);
	if (minor < 0) {
		if (mixdev)
			pr_err("mousedev: failed to reserve mixdev minor: %d\n", minor);
		else
			pr_err("mousedev: failed to reserve new minor: %d\n", minor);
		return (struct mousedev *)ERR_PTR(minor);
	}
	auto *mousedev = static_cast<struct mousedev *>(kmalloc(sizeof(struct mousedev), GFP_KERNEL | __GFP_ZERO));
	int error = -ENOMEM;
	if (!mousedev)
		goto err_free_minor;
	INIT_LIST_HEAD(&mousedev->client_list);
	INIT_LIST_HEAD(&mousedev->mixdev_node);
	__mutex_init(&mousedev->mutex, "&mousedev->mutex", nullptr);
	__init_waitqueue_head(&mousedev->wait, "&mousedev->wait", nullptr);
	mousedev->exist = true;
	mousedev->is_mixdev = mixdev;

	device_initialize(&mousedev->dev);
	// Minors 32 to 62 give mouse0 to mouse30; a dynamic minor serves as the number itself.
	if (mixdev)
		dev_set_name(&mousedev->dev, "mice");
	else
		dev_set_name(&mousedev->dev, "mouse%d",
			     minor < MOUSEDEV_MINOR_BASE + (int)MOUSEDEV_MINORS ? minor - MOUSEDEV_MINOR_BASE : minor);
	if (dev)
		get_device(&dev->dev);
	mousedev->handle.dev = dev;
	mousedev->handle.name = dev_name(&mousedev->dev);
	mousedev->handle.handler = handler;
	mousedev->handle.priv = mousedev;
	mousedev->dev.devt = MKDEV(INPUT_MAJOR, (unsigned)minor);
	mousedev->dev.cls = &input_class;
	if (dev)
		mousedev->dev.parent = &dev->dev;
	mousedev->dev.release = mousedev_free;

	if (!mixdev) {
		error = input_register_handle(&mousedev->handle);
		if (error)
			goto err_free_mousedev;
	}
	cdev_init(&mousedev->cdev, &mousedev_fops);
	// Makes the mousedev's device the parent of the cdev, so that it outlives a cdev still held by
	// an open file.
	mousedev->cdev.kobj.parent = &mousedev->dev.kobj;
	error = cdev_add(&mousedev->cdev, mousedev->dev.devt, 1);
	if (error)
		goto err_unregister_handle;
	error = device_add(&mousedev->dev);
	if (error)
		goto err_cleanup_mousedev;
	return mousedev;

// The cdev was already live and may have been opened, so it needs the full cleanup.
err_cleanup_mousedev:
	mousedev_cleanup(mousedev);
err_unregister_handle:
	if (!mixdev)
		input_unregister_handle(&mousedev->handle);
err_free_mousedev:
	put_device(&mousedev->dev);
err_free_minor:
	input_free_minor((unsigned)minor);
	return (struct mousedev *)ERR_PTR(error);
}

void mousedev_destroy(struct mousedev *mousedev)
{
	device_del(&mousedev->dev);
	mousedev_cleanup(mousedev);
	input_free_minor(MINOR(mousedev->dev.devt));
	if (!mousedev->is_mixdev)
		input_unregister_handle(&mousedev->handle);
	put_device(&mousedev->dev);
}

int mixdev_add_device(struct mousedev *mousedev)
{
	if (int error = mutex_lock_interruptible(&mousedev_mix->mutex))
		return error;
	int ret = 0;
	// With the mixer in use, a newly plugged device is opened at once so that its motion reaches
	// the present readers. The list keeps its own reference until mixdev_remove_device.
	if (mousedev_mix->open) {
		ret = mousedev_open_device(mousedev);
		if (ret)
			goto out;
		mousedev->opened_by_mixdev = true;
	}
	get_device(&mousedev->dev);
	list_add_tail(&mousedev->mixdev_node, &mousedev_mix_list);
out:
	mutex_unlock(&mousedev_mix->mutex);
	return ret;
}

// Has to run before mousedev_destroy: once exist is cleared, the close here would no longer lower
// the count.
void mixdev_remove_device(struct mousedev *mousedev)
{
	mutex_lock(&mousedev_mix->mutex);
	if (mousedev->opened_by_mixdev) {
		mousedev->opened_by_mixdev = false;
		mousedev_close_device(mousedev);
	}
	list_del_init(&mousedev->mixdev_node);
	mutex_unlock(&mousedev_mix->mutex);
	put_device(&mousedev->dev);
}

int mousedev_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	struct mousedev *mousedev = mousedev_create(dev, handler, false);
	if (IS_ERR(mousedev))
		return (int)PTR_ERR(mousedev);
	if (int error = mixdev_add_device(mousedev)) {
		mousedev_destroy(mousedev);
		return error;
	}
	return 0;
}

void mousedev_disconnect(input_handle *handle)
{
	auto *mousedev = static_cast<struct mousedev *>(handle->priv);
	mixdev_remove_device(mousedev);
	mousedev_destroy(mousedev);
}

// Asks for EV_KEY and ev2 together; a key of 0 asks for no particular button. The flags, never
// zero here, also keep an entry from being taken for the empty one that ends the table.
constexpr input_device_id mousedev_id(unsigned ev2, unsigned key, unsigned long rel, unsigned long abs)
{
	input_device_id id = {};
	id.flags = INPUT_DEVICE_ID_MATCH_EVBIT | (key ? (unsigned)INPUT_DEVICE_ID_MATCH_KEYBIT : 0u) |
		   (rel ? (unsigned)INPUT_DEVICE_ID_MATCH_RELBIT : 0u) | (abs ? (unsigned)INPUT_DEVICE_ID_MATCH_ABSBIT : 0u);
	id.evbit[0] = BIT_MASK(EV_KEY) | BIT_MASK(ev2);
	if (key)
		id.keybit[BIT_WORD(key)] = BIT_MASK(key);
	id.relbit[0] = rel;
	id.absbit[0] = abs;
	return id;
}

/* Each entry's bit maps must all be in the device. */
constexpr input_device_id mousedev_ids[] = {
	mousedev_id(EV_REL, BTN_LEFT, BIT_MASK(REL_X) | BIT_MASK(REL_Y), 0),
	mousedev_id(EV_REL, 0, BIT_MASK(REL_WHEEL), 0),
	mousedev_id(EV_ABS, BTN_TOUCH, 0, BIT_MASK(ABS_X) | BIT_MASK(ABS_Y)),
	mousedev_id(EV_ABS, BTN_TOOL_FINGER, 0,
		    BIT_MASK(ABS_X) | BIT_MASK(ABS_Y) | BIT_MASK(ABS_PRESSURE) | BIT_MASK(ABS_TOOL_WIDTH)),
	mousedev_id(EV_ABS, BTN_LEFT, 0, BIT_MASK(ABS_X) | BIT_MASK(ABS_Y)),
	{},
};

} // namespace

input_handler mousedev_handler = {
	.priv = nullptr,
	.event = mousedev_event,
	.events = nullptr,
	.filter = nullptr,
	.match = nullptr,
	.connect = mousedev_connect,
	.disconnect = mousedev_disconnect,
	.start = nullptr,
	.legacy_minors = true,
	.minor = MOUSEDEV_MINOR_BASE,
	.name = "mousedev",
	.id_table = mousedev_ids,
	.h_list = {},
	.node = {},
};

namespace {

int __init mousedev_init()
{
	// The mixer comes first, because registering the handler connects the devices already present,
	// and mousedev_connect uses mousedev_mix.
	mousedev_mix = mousedev_create(nullptr, &mousedev_handler, true);
	if (IS_ERR(mousedev_mix))
		return (int)PTR_ERR(mousedev_mix);
	if (int error = input_register_handler(&mousedev_handler)) {
		mousedev_destroy(mousedev_mix);
		return error;
	}
	pr_info("mousedev: PS/2 mouse device common for all mice\n");
	return 0;
}

} // namespace

device_initcall(mousedev_init, 575);

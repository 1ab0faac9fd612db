/*
 * /dev/uinput through the VFS: the description and its checks, creation,
 * injected events, events returned to the program and the force-feedback
 * exchange with a kernel caller that waits for the program's answer.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/poll.h>
#include <qarno/ktest.h>
#include <qarno/uinput.h>
#include "tests/drivers/input/evdev_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/kernel/sleep_fixture.h"

using namespace inputt;
using evdevt::client;

namespace {

uinput_user_dev desc;
struct input_event evs[32];

/* The file's device record begins as the driver's does: its input device, then its mutex. */
struct uinput_head {
	input_dev *dev;
	::mutex mutex;
};

struct uinput : client {
	explicit uinput(chardevt::nodes &t, unsigned flags = O_RDWR | O_NONBLOCK) : client(t.open(10, UINPUT_MINOR, flags)) {}
	/* The input device this file made, or null. */
	input_dev *dev() { return static_cast<uinput_head *>(f->private_data)->dev; }
	::mutex *lock() { return &static_cast<uinput_head *>(f->private_data)->mutex; }
	long describe() { return write(&desc, sizeof(desc)); }
};

void describe(const char *name = "itest pad")
{
	memset(&desc, 0, sizeof(desc));
	strlcpy(desc.name, name, sizeof(desc.name));
	desc.id = { .bustype = BUS_VIRTUAL, .vendor = 0x1234, .product = 0x5678, .version = 1 };
}

/* Describes the device as playing rumble effects, that many of them (0: EV_FF without any), and creates it. */
bool create_rumble(uinput &u, u32 effects)
{
	describe();
	desc.ff_effects_max = effects;
	return u.ioctl(UI_SET_EVBIT, EV_FF) == 0 && u.ioctl(UI_SET_FFBIT, FF_RUMBLE) == 0 &&
	       u.describe() == (long)sizeof(desc) && u.ioctl(UI_DEV_CREATE, 0ul) == 0;
}

} // namespace

KTEST(input_uinput, the_description_is_checked_and_creation_needs_it)
{
	chardevt::nodes t;
	uinput u(t);
	KT_ASSERT_TRUE(u.ok());
	describe();
	KT_EXPECT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), -EINVAL);
	KT_EXPECT_EQ(u.write(&desc, sizeof(desc) - 1), -EINVAL);
	KT_EXPECT_EQ(u.write(&desc, sizeof(desc) + 1), -EINVAL);
	KT_EXPECT_EQ(u.write(&desc, 0), 0);
	describe("");
	KT_EXPECT_EQ(u.describe(), -EINVAL);

	KT_EXPECT_EQ(u.ioctl(UI_SET_EVBIT, EV_ABS), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_ABSBIT, ABS_X), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_ABSBIT, ABS_CNT), -EINVAL);
	KT_EXPECT_EQ(u.ioctl(UI_SET_KEYBIT, KEY_CNT), -EINVAL);
	const struct {
		int min, max, flat;
		long result;
	} axes[] = {
		{ 0, 0, 0, sizeof(desc) }, { 10, 10, 0, -EINVAL }, { 10, 9, 0, -EINVAL },
		{ -5, 5, 10, sizeof(desc) }, { -5, 5, 11, -EINVAL }, { -0x7fffffff - 1, 0x7fffffff, 0x7fffffff, sizeof(desc) },
	};
	for (const auto &a : axes) {
		describe();
		desc.absmin[ABS_X] = a.min;
		desc.absmax[ABS_X] = a.max;
		desc.absflat[ABS_X] = a.flat;
		KT_EXPECT_EQ(u.describe(), a.result);
	}
	/* A slot axis whose maximum would wrap the slot count. */
	KT_EXPECT_EQ(u.ioctl(UI_SET_ABSBIT, ABS_MT_SLOT), 0);
	describe();
	desc.absmax[ABS_MT_SLOT] = 0x7fffffff;
	KT_EXPECT_EQ(u.describe(), -ENOMEM);
	desc.absmax[ABS_MT_SLOT] = 3;
	KT_EXPECT_EQ(u.describe(), (long)sizeof(desc));
	KT_ASSERT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), 0);
	KT_EXPECT_EQ(u.dev()->mt->num_slots, 4);
	KT_EXPECT_STREQ(u.dev()->name, "itest pad");
	KT_EXPECT_EQ(u.dev()->id.product, 0x5678);
	KT_EXPECT_EQ(u.ioctl(UI_SET_KEYBIT, KEY_A), -EINVAL);
	KT_EXPECT_EQ(u.ioctl(UI_SET_PHYS, "x"), -EINVAL);
	KT_EXPECT_EQ(u.ioctl(0x20005503, 0ul), -EINVAL);
	KT_EXPECT_EQ(u.ioctl(UI_DEV_DESTROY, 0ul), 0);
	KT_EXPECT_NULL(u.dev());
	KT_EXPECT_EQ(u.read(evs, 16), -ENODEV);
}

KTEST(input_uinput, only_the_write_describes_a_device)
{
	chardevt::nodes t;
	uinput u(t);
	KT_EXPECT_EQ(u.ioctl(UI_SET_EVBIT, EV_ABS), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_ABSBIT, ABS_X), 0);
	/* A record as a program would hand the description or an axis in an ioctl: name at 8, axis code first. */
	static u8 record[92];
	memset(record, 0, sizeof(record));
	strlcpy(reinterpret_cast<char *>(record) + 8, "itest ioctl", 80);
	const unsigned commands[] = { 0x805c5503, 0x801c5504 };
	for (unsigned cmd : commands)
		KT_EXPECT_EQ(u.ioctl(cmd, record), -EINVAL);
	KT_EXPECT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), -EINVAL);
}

KTEST(input_uinput, a_created_device_takes_one_event_per_write)
{
	chardevt::nodes t;
	recording r;
	uinput u(t);
	KT_EXPECT_EQ(u.ioctl(UI_SET_EVBIT, EV_KEY), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_KEYBIT, KEY_A), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_PHYS, "itest/phys"), 0);
	describe("itest keys");
	desc.id.bustype = BUS_USB;
	KT_ASSERT_EQ(u.describe(), (long)sizeof(desc));
	KT_ASSERT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), 0);
	KT_EXPECT_STREQ(u.dev()->phys, "itest/phys");
	KT_EXPECT_EQ(u.dev()->id.bustype, BUS_USB);

	struct input_event w[2] = { { 0, 0, EV_KEY, KEY_A, 1 }, { 0, 0, EV_SYN, SYN_REPORT, 0 } };
	KT_EXPECT_EQ(u.write(w, 15), -EINVAL);
	KT_EXPECT_EQ(u.write(w, sizeof(w)), 16); /* the first record only */
	KT_EXPECT_EQ(r.n, 0u);
	KT_EXPECT_EQ(u.write(&w[1], 16), 16);
	INPUT_EXPECT_VALUES(r, 0, { EV_KEY, KEY_A, 1 }, { EV_SYN, SYN_REPORT, 0 });
}

KTEST(input_uinput, events_for_the_device_are_queued_for_the_program)
{
	chardevt::nodes t;
	uinput u(t);
	describe();
	KT_EXPECT_EQ(u.ioctl(UI_SET_EVBIT, EV_LED), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_LEDBIT, LED_CAPSL), 0);
	KT_EXPECT_EQ(u.describe(), (long)sizeof(desc));
	KT_ASSERT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), 0);
	KT_EXPECT_EQ(u.read(evs, 16), -EAGAIN);
	KT_EXPECT_EQ(u.f->f_op->poll(u.f, nullptr), 0u);
	input_event(u.dev(), EV_LED, LED_CAPSL, 1);
	KT_EXPECT_EQ(u.f->f_op->poll(u.f, nullptr), POLLIN | POLLRDNORM);
	KT_ASSERT_EQ(u.read(evs, sizeof(evs)), 16);
	KT_EXPECT_EQ(evs[0].type, EV_LED);
	KT_EXPECT_EQ(evs[0].code, LED_CAPSL);
	KT_EXPECT_EQ(evs[0].value, 1);

	/* A reader that falls behind keeps the oldest 15: the ring is never emptied by overflow. */
	for (int i = 0; i < 20; i++)
		input_event(u.dev(), EV_LED, LED_CAPSL, !(i & 1) ? 0 : 1);
	KT_ASSERT_EQ(u.read(evs, sizeof(evs)), 15 * 16);
	KT_EXPECT_EQ(evs[0].value, 0);
	KT_EXPECT_EQ(evs[14].value, 0);
}

namespace {

input_dev *ff_dev;
file *ff_file;
ff_effect ff_new;

long upload_from_kernel(void *)
{
	ff_new = {};
	ff_new.type = FF_RUMBLE;
	ff_new.id = -1;
	ff_new.u.rumble.strong_magnitude = 0x100;
	return input_ff_upload(ff_dev, &ff_new, ff_file);
}

long erase_from_kernel(void *) { return input_ff_erase(ff_dev, 0, ff_file); }

/* The next request record the program reads: its code and id, or -1. */
int next_request(uinput &u, unsigned *code)
{
	int n = u.drain(evs, 32);
	for (int i = 0; i < n; i++) {
		if (evs[i].type == EV_UINPUT) {
			*code = evs[i].code;
			return evs[i].value;
		}
	}
	return -1;
}

} // namespace

KTEST(input_uinput, uploads_wait_for_the_program_and_are_announced_even_behind_a_full_ring)
{
	chardevt::nodes t;
	uinput u(t);
	KT_EXPECT_EQ(u.ioctl(UI_SET_EVBIT, EV_LED), 0);
	KT_EXPECT_EQ(u.ioctl(UI_SET_LEDBIT, LED_CAPSL), 0);
	KT_ASSERT_TRUE(create_rumble(u, 2));
	ff_dev = u.dev();
	ff_file = u.f;

	/* 17 playback records unread: the ring is full. */
	for (int i = 0; i < 17; i++)
		ff_dev->ff->playback(ff_dev, 1, i);
	sleept::thread *uploader = sleept::spawn(upload_from_kernel);
	sleept::settle();
	KT_EXPECT_FALSE(uploader->done); /* waits for the program */

	unsigned code = 0;
	int id = next_request(u, &code);
	KT_ASSERT_EQ(id, 0);
	KT_EXPECT_EQ(code, UI_FF_UPLOAD);
	uinput_ff_upload up = {};
	up.request_id = 7;
	KT_EXPECT_EQ(u.ioctl(UI_BEGIN_FF_UPLOAD, &up), -EINVAL);
	up.request_id = (u32)id;
	KT_ASSERT_EQ(u.ioctl(UI_BEGIN_FF_UPLOAD, &up), 0);
	KT_EXPECT_EQ(up.effect.type, FF_RUMBLE);
	KT_EXPECT_EQ(up.effect.u.rumble.strong_magnitude, 0x100);
	KT_EXPECT_EQ(up.old.type, 0);
	up.retval = 0;
	KT_ASSERT_EQ(u.ioctl(UI_END_FF_UPLOAD, &up), 0);
	sleept::settle();
	KT_ASSERT_TRUE(uploader->done);
	KT_EXPECT_EQ(uploader->result, 0);
	KT_EXPECT_EQ(ff_new.id, 0);
	KT_EXPECT_EQ(u.ioctl(UI_END_FF_UPLOAD, &up), -EINVAL); /* no longer pending */

	/* An erase the program refuses. */
	sleept::thread *eraser = sleept::spawn(erase_from_kernel);
	sleept::settle();
	id = next_request(u, &code);
	KT_ASSERT_EQ(id, 0);
	KT_EXPECT_EQ(code, UI_FF_ERASE);
	uinput_ff_erase er = {};
	er.request_id = (u32)id;
	KT_ASSERT_EQ(u.ioctl(UI_BEGIN_FF_ERASE, &er), 0);
	KT_EXPECT_EQ(er.effect_id, 0u);
	er.retval = -EIO;
	KT_ASSERT_EQ(u.ioctl(UI_END_FF_ERASE, &er), 0);
	sleept::settle();
	KT_ASSERT_TRUE(eraser->done);
	KT_EXPECT_EQ(eraser->result, -EIO);

	/* Destroying the device ends a pending upload with -ENODEV. */
	uploader = sleept::spawn(upload_from_kernel);
	sleept::settle();
	KT_EXPECT_FALSE(uploader->done);
	KT_EXPECT_EQ(u.ioctl(UI_DEV_DESTROY, 0ul), 0);
	sleept::settle();
	KT_ASSERT_TRUE(uploader->done);
	KT_EXPECT_EQ(uploader->result, -ENODEV);
}

namespace {

ff_effect slot_fx[UINPUT_NUM_REQUESTS + 1];

/* Straight to the device's hook: the callers of one device share its 16 request slots. */
long upload_hook(void *arg)
{
	auto *fx = static_cast<ff_effect *>(arg);
	fx->type = FF_RUMBLE;
	return ff_dev->ff->upload(ff_dev, fx, nullptr);
}

/* The ids of the request records now readable, as a bit mask. */
u32 announced_ids(uinput &u)
{
	u32 ids = 0;
	int n = u.drain(evs, 32);
	for (int i = 0; i < n; i++)
		if (evs[i].type == EV_UINPUT && evs[i].code == UI_FF_UPLOAD)
			ids |= 1u << evs[i].value;
	return ids;
}

} // namespace

KTEST(input_uinput, a_seventeenth_request_waits_for_a_free_slot_and_closing_ends_them_all)
{
	chardevt::nodes t;
	uinput u(t);
	KT_ASSERT_TRUE(create_rumble(u, 2));
	ff_dev = u.dev();
	sleept::thread *callers[UINPUT_NUM_REQUESTS + 1];
	for (unsigned i = 0; i <= UINPUT_NUM_REQUESTS; i++)
		KT_ASSERT_NOT_NULL(callers[i] = sleept::spawn(upload_hook, &slot_fx[i]));
	sleept::settle();
	KT_EXPECT_EQ(announced_ids(u), 0xffffu);

	/* Slot 3 answered: its caller returns, and the one left over takes that slot. */
	uinput_ff_upload up = {};
	up.request_id = 3;
	KT_ASSERT_EQ(u.ioctl(UI_BEGIN_FF_UPLOAD, &up), 0);
	up.retval = 0;
	KT_ASSERT_EQ(u.ioctl(UI_END_FF_UPLOAD, &up), 0);
	sleept::settle();
	unsigned done = 0;
	for (sleept::thread *c : callers)
		done += c->done;
	KT_EXPECT_EQ(done, 1u);
	KT_EXPECT_EQ(announced_ids(u), 1u << 3);

	/* Closing the file ends every request still waiting. */
	file *f = u.f;
	u.f = ERR_PTR<file>(-EBADF);
	chardevt::close(f);
	sleept::settle();
	unsigned gone = 0;
	for (sleept::thread *c : callers)
		gone += c->done && c->result == -ENODEV;
	KT_EXPECT_EQ(gone, UINPUT_NUM_REQUESTS);
}

namespace {

evdevt::client *ff_client;

/* A created rumble device with its event device open as ff_client. */
struct rumble_pad {
	chardevt::nodes t;
	uinput u;
	bool created;
	evdevt::client e;
	explicit rumble_pad(u32 effects)
		: u(t), created(create_rumble(u, effects)),
		  e(created ? t.open(INPUT_MAJOR, (unsigned)evdevt::evdev_minor(u.dev()), O_RDWR | O_NONBLOCK)
			    : ERR_PTR<file>(-ENODEV))
	{
		ff_client = &e;
	}
	bool ok() const { return created && e.ok(); }
};

long upload_through_evdev(void *)
{
	static ff_effect e;
	e = {};
	e.type = FF_RUMBLE;
	e.id = -1;
	return ff_client->ioctl(EVIOCSFF, &e);
}

} // namespace

KTEST(input_uinput, destroying_a_device_whose_effects_an_open_event_device_holds_finishes)
{
	rumble_pad pad(1);
	KT_ASSERT_TRUE(pad.ok());
	uinput &u = pad.u;
	sleept::thread *uploader = sleept::spawn(upload_through_evdev);
	sleept::settle();
	unsigned code = 0;
	int id = next_request(u, &code);
	KT_ASSERT_EQ(id, 0);
	uinput_ff_upload up = {};
	up.request_id = (u32)id;
	KT_ASSERT_EQ(u.ioctl(UI_BEGIN_FF_UPLOAD, &up), 0);
	KT_ASSERT_EQ(u.ioctl(UI_END_FF_UPLOAD, &up), 0);
	sleept::settle();
	KT_ASSERT_TRUE(uploader->done);
	KT_EXPECT_EQ(uploader->result, 0);
	/* The event device flushes the effect while the device goes: its erase must not wait on this file. */
	KT_EXPECT_EQ(u.ioctl(UI_DEV_DESTROY, 0ul), 0);
	KT_EXPECT_EQ(pad.e.ioctl(EVIOCGVERSION, &code), -ENODEV);
}

KTEST(input_uinput, force_feedback_calls_on_a_device_declared_without_effects_are_refused)
{
	rumble_pad pad(0);
	KT_ASSERT_TRUE(pad.ok());
	KT_EXPECT_EQ(upload_through_evdev(nullptr), -ENOSYS);
	KT_EXPECT_EQ(pad.e.ioctl(EVIOCRMFF, 0ul), -ENOSYS);
	static int n;
	n = -1;
	KT_EXPECT_EQ(pad.e.ioctl(EVIOCGEFFECTS, &n), 0);
	KT_EXPECT_EQ(n, 0);
}

/*
 * A kernel caller submits while the program holds its mutex (in an
 * ioctl, say): once its request can be found, an end or a destruction
 * must finish the caller.
 */
KTEST(input_uinput, a_request_ended_or_destroyed_while_the_program_holds_its_mutex_finishes_its_caller)
{
	chardevt::nodes t;
	uinput u(t);
	KT_ASSERT_TRUE(create_rumble(u, 2));
	ff_dev = u.dev();
	ff_file = u.f;

	mutex_lock(u.lock());
	sleept::thread *uploader = sleept::spawn(upload_from_kernel);
	sleept::settle();
	mutex_unlock(u.lock());
	uinput_ff_upload up = {};
	up.request_id = 0;
	up.retval = -EIO;
	KT_EXPECT_EQ(u.ioctl(UI_END_FF_UPLOAD, &up), 0);
	sleept::settle();
	KT_ASSERT_TRUE(uploader->done);
	KT_EXPECT_EQ(uploader->result, -EIO);

	mutex_lock(u.lock());
	uploader = sleept::spawn(upload_from_kernel);
	sleept::settle();
	mutex_unlock(u.lock());
	KT_EXPECT_EQ(u.ioctl(UI_DEV_DESTROY, 0ul), 0);
	sleept::settle();
	KT_ASSERT_TRUE(uploader->done);
	KT_EXPECT_EQ(uploader->result, -ENODEV);
}

namespace {

file *closing;
long close_it(void *)
{
	chardevt::close(closing);
	return 0;
}

} // namespace

KTEST(input_uinput, closing_the_file_waits_for_the_holder_of_its_mutex)
{
	chardevt::nodes t;
	uinput u(t);
	describe();
	KT_EXPECT_EQ(u.describe(), (long)sizeof(desc));
	KT_ASSERT_EQ(u.ioctl(UI_DEV_CREATE, 0ul), 0);
	::mutex *lock = u.lock();
	closing = u.f;
	u.f = ERR_PTR<file>(-EBADF);
	mutex_lock(lock);
	sleept::thread *closer = sleept::spawn(close_it);
	sleept::settle();
	KT_EXPECT_FALSE(closer->done);
	mutex_unlock(lock);
	sleept::settle();
	KT_EXPECT_TRUE(closer->done);
}

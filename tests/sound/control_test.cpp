/*
 * Controls through the control device of the test card: numids, events,
 * element locks, listing, user-defined controls, TLV data and requests
 * nobody serves.
 */
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include <qarno/uaccess.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/mm/user_process.h"
#include "tests/sound/snd_fixture.h"

using sndt::mixer_id;

namespace {

// The least an info callback must fill in: a type and a value count. Nothing in these tests reads
// or writes the value of a control made with it.
int dummy_info(snd_kcontrol *, snd_ctl_elem_info *uinfo)
{
	uinfo->type = SND_CTL_ELEM_TYPE_INTEGER;
	uinfo->count = 1;
	return 0;
}

// The template sits on the stack, so the control that is returned must not depend on it once
// snd_ctl_new1 has finished. No get or put is set, and nullptr goes in as the private data.
snd_kcontrol *group(const char *name, unsigned count)
{
	snd_kcontrol_new t = {};
	t.iface = SND_CTL_ELEM_IFACE_MIXER;
	t.name = name;
	t.count = count;
	t.info = dummy_info;
	return snd_ctl_new1(&t, nullptr);
}

// Finds the control that holds the element, then adds the element's distance from the control's
// first index to the control's first numid. With "Four" at numid 1 and index 0, index 3 gives 1 +
// (3 - 0) = 4. A missing element gives 0, which callers use as "not there".
unsigned numid_of(snd_card *c, const char *name, unsigned index = 0)
{
	snd_ctl_elem_id id = mixer_id(name, index);
	// The lock covers the use of k as well as the search, so the control can't be removed between
	// the two.
	down_read(&c->controls_rwsem);
	snd_kcontrol *k = snd_ctl_find_id(c, &id);
	unsigned n = k ? k->id.numid + (index - k->id.index) : 0;
	up_read(&c->controls_rwsem);
	return n;
}

/* A bare registered card: the test card's controls would take numids 1..4. */
struct bare {
	snd_card *c = nullptr;
	bare()
	{
		snd_card_create(-1, nullptr, nullptr, 0, &c);
		strcpy(c->shortname, "Bare");
		snd_card_register(c);
	}
	// A test that also opens a file on this card declares the file after it. Destructors run in
	// reverse order, so the file goes before the card does.
	~bare() { snd_card_free(c); }
};

/* The id of an element with its numid, as drivers notify it. */
snd_ctl_elem_id full_id(snd_card *c, const char *name, unsigned index = 0)
{
	snd_ctl_elem_id id = mixer_id(name, index);
	id.numid = numid_of(c, name, index);
	return id;
}

// Each call wipes and hands out the same static record, so a pointer from an earlier call then
// sees the new id and zeroed values. Finish with one record before asking for the next.
snd_ctl_elem_value *value_of(const snd_ctl_elem_id &id)
{
	static snd_ctl_elem_value v;
	memset(&v, 0, sizeof(v));
	v.id = id;
	return &v;
}

/* A user element record of type, values per element and elements. */
snd_ctl_elem_info user_info(const char *name, int type, unsigned count, unsigned elements = 1)
{
	snd_ctl_elem_info info = {};
	info.id = mixer_id(name);
	info.type = type;
	info.count = count;
	// In an add or replace request, owner carries the number of elements. In the answer to an info
	// request the same field holds the pid of the lock's holder.
	info.owner = int(elements);
	// The zeroed record gives the range 0 to 10. Enumerated records overwrite this part with their
	// item count and names.
	info.value.integer.max = 10;
	return info;
}

/* Adds the user control "Tlv", its TLV data readable and writable: the request's result. */
long add_tlv_control(sndt::ctl_file &cf)
{
	snd_ctl_elem_info info = user_info("Tlv", SND_CTL_ELEM_TYPE_INTEGER, 1);
	info.access = SND_CTL_ELEM_ACCESS_READWRITE | SND_CTL_ELEM_ACCESS_TLV_READWRITE;
	return cf.ioctl(SND_CTL_REQ_ELEM_ADD, &info);
}

} // namespace

KTEST(snd_control, numids_follow_on_and_are_never_reused)
{
	bare b;
	KT_ASSERT_NOT_NULL(b.c);
	KT_ASSERT_EQ(snd_ctl_add(b.c, group("Four", 4)), 0);
	KT_ASSERT_EQ(snd_ctl_add(b.c, group("One", 1)), 0);
	KT_EXPECT_EQ(numid_of(b.c, "Four", 0), 1u);
	KT_EXPECT_EQ(numid_of(b.c, "Four", 3), 4u);
	KT_EXPECT_EQ(numid_of(b.c, "One"), 5u);
	KT_EXPECT_EQ(b.c->controls_count, 5);
	// The refused duplicate uses up no numid: the rename below gets 6, the next one after "One".
	KT_EXPECT_EQ(snd_ctl_add(b.c, group("One", 1)), -EBUSY);
	snd_ctl_elem_id four = mixer_id("Four");
	KT_EXPECT_EQ(snd_ctl_remove_id(b.c, &four), 0);
	KT_EXPECT_EQ(snd_ctl_remove_id(b.c, &four), -ENOENT);
	snd_ctl_elem_id one = mixer_id("One"), renamed = mixer_id("Renamed");
	// A rename counts as a new element: "One" leaves numid 5 and comes back as 6, so a program
	// that kept the old numid can't reach the renamed control by mistake.
	KT_EXPECT_EQ(snd_ctl_rename_id(b.c, &one, &renamed), 0);
	KT_EXPECT_EQ(numid_of(b.c, "Renamed"), 6u);
	KT_ASSERT_EQ(snd_ctl_add(b.c, group("Two", 2)), 0);
	KT_EXPECT_EQ(numid_of(b.c, "Two"), 7u);
	// One renamed element and the two of "Two" (numids 7 and 8). The count is of elements, not
	// controls, and the four removed ones have left it.
	KT_EXPECT_EQ(b.c->controls_count, 3);
	KT_EXPECT_EQ(snd_ctl_add(b.c, group("Huge", 1029)), -EINVAL);
}

KTEST(snd_control, events_merge_per_numid_until_read)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	snd_ctl_event ev[3];
	// Reading without a subscription is an error of its own, distinct from the -EAGAIN that an
	// empty queue gives after subscribing.
	KT_EXPECT_EQ(cf.read(ev, sizeof(ev)), long(-EBADFD));
	KT_EXPECT_EQ(cf.f->f_op->poll(cf.f, nullptr), 0u);
	KT_ASSERT_EQ(cf.subscribe(), 0l);
	KT_EXPECT_EQ(cf.f->f_op->poll(cf.f, nullptr), 0u);
	// A negative value asks for the state without changing it, and the answer comes back in the
	// same variable.
	int sub = -1;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_SUBSCRIBE_EVENTS, &sub), 0l);
	KT_EXPECT_EQ(sub, 1);
	// One byte short of a 72-byte event. The size is refused even though the queue is empty, so
	// this check comes before the one for waiting events.
	KT_EXPECT_EQ(cf.read(ev, 71), long(-EINVAL));
	KT_EXPECT_EQ(cf.read(ev, sizeof(ev)), long(-EAGAIN));

	// This id has a name but no numid, so the writes find the element by name. The event must
	// still carry numid 4.
	snd_ctl_elem_id mic = mixer_id("Mic Capture Volume");
	snd_ctl_elem_value *v = value_of(mic);
	v->value.integer[0] = 10;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_WRITE, v), 0l);
	v->value.integer[0] = 20;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_WRITE, v), 0l);
	/* An unchanged value sends nothing. */
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_WRITE, v), 0l);
	KT_EXPECT_EQ(tc.state()->mic, 20);
	KT_EXPECT_EQ(cf.f->f_op->poll(cf.f, nullptr), POLLIN | POLLRDNORM);
	/* One event for the two changes; a 100-byte read takes one 72-byte event. */
	KT_EXPECT_EQ(cf.read(ev, 100), 72l);
	KT_EXPECT_EQ(ev[0].type, 0);
	KT_EXPECT_EQ(ev[0].mask, 1u);
	KT_EXPECT_EQ(ev[0].id.numid, 4u);
	KT_EXPECT_STREQ(ev[0].id.name, "Mic Capture Volume");
	KT_EXPECT_EQ(cf.read(ev, sizeof(ev)), long(-EAGAIN));

	/* A change then a removal: one event, the removal's mask. */
	snd_ctl_elem_id mic_full = full_id(tc.c, "Mic Capture Volume");
	// Merging goes by numid, which is why the notification needs full_id and not the bare name.
	// The id is also kept for use after the removal below, when numid_of could no longer find the
	// element.
	snd_ctl_notify(tc.c, SND_CTL_EVENT_MASK_VALUE, &mic_full);
	snd_ctl_elem_id by_numid = {};
	by_numid.numid = 4;
	KT_ASSERT_EQ(snd_ctl_remove_id(tc.c, &by_numid), 0);
	KT_EXPECT_EQ(cf.read(ev, sizeof(ev)), 72l);
	// The removal mask has all bits set, the value bit among them. A reader has to compare the
	// whole mask with it before testing single bits.
	KT_EXPECT_EQ(ev[0].mask, 0xffffffffu);
	KT_EXPECT_EQ(ev[0].id.numid, 4u);

	/* Each new element is announced under its own numid, so none merge. */
	KT_ASSERT_EQ(snd_ctl_add(tc.c, group("Pair", 2)), 0);
	// "Pair" takes numids 5 and 6 and "Solo" takes 7, as the removed 4 isn't given out again.
	// Three events of 72 bytes make 216, which exactly fills ev.
	KT_ASSERT_EQ(snd_ctl_add(tc.c, group("Solo", 1)), 0);
	KT_EXPECT_EQ(cf.read(ev, sizeof(ev)), 216l);
	KT_EXPECT_EQ(ev[0].id.numid, 5u);
	KT_EXPECT_EQ(ev[1].id.numid, 6u);
	KT_EXPECT_EQ(ev[1].id.index, 1u);
	KT_EXPECT_EQ(ev[2].id.numid, 7u);
	for (auto &e : ev)
		KT_EXPECT_EQ(e.mask, unsigned(SND_CTL_EVENT_MASK_ADD));

	/* Unsubscribing drops what is queued. */
	snd_ctl_notify(tc.c, SND_CTL_EVENT_MASK_VALUE, &mic_full);
	KT_EXPECT_EQ(cf.subscribe(0), 0l);
	// The subscription has to be back before the read, or the answer would be -EBADFD and say
	// nothing about the queue.
	KT_EXPECT_EQ(cf.subscribe(1), 0l);
	KT_EXPECT_EQ(cf.read(ev, sizeof(ev)), long(-EAGAIN));
}

KTEST(snd_control, event_read_into_a_faulting_buffer_keeps_the_event)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	KT_ASSERT_EQ(cf.subscribe(), 0l);
	snd_ctl_elem_id mic = full_id(tc.c, "Mic Capture Volume");
	snd_ctl_notify(tc.c, SND_CTL_EVENT_MASK_VALUE, &mic);
	snd_ctl_event ev;
	/* With the user limit back, a kernel address is a fault. */
	unsigned long limit = get_addr_limit();
	// Lowering the limit turns the address of ev, good in the other tests, into a bad one. The
	// copy then fails after an event was found, which is the case under test.
	set_addr_limit(USER_ADDR_LIMIT);
	long n = cf.event(&ev);
	// The limit goes back before anything else runs, since the later read also fills a kernel
	// buffer.
	set_addr_limit(limit);
	KT_EXPECT_EQ(n, long(-EFAULT));
	/* A newer change of the same element merges into the kept one. */
	snd_ctl_notify(tc.c, SND_CTL_EVENT_MASK_INFO, &mic);
	snd_ctl_elem_id master = full_id(tc.c, "Master Playback Volume");
	snd_ctl_notify(tc.c, SND_CTL_EVENT_MASK_VALUE, &master);
	snd_ctl_event evs[3];
	// Two events of 72 bytes. Had the failed read dropped the first one, the mic's mask would hold
	// INFO alone. The kept event also stays ahead of the later Master one.
	KT_EXPECT_EQ(cf.read(evs, sizeof(evs)), 144l);
	KT_EXPECT_STREQ(evs[0].id.name, "Mic Capture Volume");
	KT_EXPECT_EQ(evs[0].mask, unsigned(SND_CTL_EVENT_MASK_VALUE | SND_CTL_EVENT_MASK_INFO));
	KT_EXPECT_STREQ(evs[1].id.name, "Master Playback Volume");
}

// Both files are opened by the same task, so what the test tells apart is the open file and not
// the process: b is refused although its pid equals the one reported as owner.
KTEST(snd_control, a_locked_element_is_written_only_by_its_holder)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file a(t, tc.c), b(t, tc.c);
	KT_ASSERT_TRUE(a.ok() && b.ok());
	snd_ctl_elem_id master = mixer_id("Master Playback Volume");
	// Unlocking has two refusals: -EINVAL when nobody holds the lock, and -EPERM, further down,
	// when another file does.
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_UNLOCK, &master), long(-EINVAL));
	KT_EXPECT_EQ(a.ioctl(SND_CTL_REQ_ELEM_LOCK, &master), 0l);
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_LOCK, &master), long(-EBUSY));
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_UNLOCK, &master), long(-EPERM));
	snd_ctl_elem_value *v = value_of(master);
	v->value.integer[0] = v->value.integer[1] = 3;
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_WRITE, v), long(-EPERM));
	// A lock stops writing, not reading. The 24 that comes back replaces the 3 put in the record,
	// which also shows that b's refused write changed nothing. The answer fills in the numid too.
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_READ, v), 0l);
	KT_EXPECT_EQ(v->value.integer[0], 24);
	KT_EXPECT_EQ(v->id.numid, 1u);
	snd_ctl_elem_info info = {};
	info.id = master;
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_INFO, &info), 0l);
	// LOCK tells b that somebody holds the element. OWNER is absent here and appears just for the
	// file that holds the lock, as a's request below shows.
	KT_EXPECT_EQ(info.access, unsigned(SND_CTL_ELEM_ACCESS_READWRITE | SND_CTL_ELEM_ACCESS_TLV_READ |
					   SND_CTL_ELEM_ACCESS_LOCK));
	KT_EXPECT_EQ(info.owner, int(current->pid));
	KT_EXPECT_EQ(a.ioctl(SND_CTL_REQ_ELEM_INFO, &info), 0l);
	KT_EXPECT_TRUE(info.access & SND_CTL_ELEM_ACCESS_OWNER);
	// The read above left the element's current values in the record, so the new ones must be set
	// again.
	v->value.integer[0] = v->value.integer[1] = 3;
	KT_EXPECT_EQ(a.ioctl(SND_CTL_REQ_ELEM_WRITE, v), 0l);
	KT_EXPECT_EQ(tc.state()->master[1], 3);
	/* A value the element refuses is the put's error. */
	v->value.integer[0] = 32;
	KT_EXPECT_EQ(a.ioctl(SND_CTL_REQ_ELEM_WRITE, v), long(-EINVAL));
	/* The lock goes with its file. */
	chardevt::close(a.f);
	// The file is closed already, so an error pointer takes its place and a keeps no stale pointer
	// for its own cleanup.
	a.f = static_cast<file *>(ERR_PTR(-EBADF));
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_LOCK, &master), 0l);
	snd_ctl_elem_id missing = mixer_id("Missing");
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_LOCK, &missing), long(-ENOENT));
	// This call reuses the record v points to, so v's contents are gone from here on.
	KT_EXPECT_EQ(b.ioctl(SND_CTL_REQ_ELEM_READ, value_of(missing)), long(-ENOENT));
}

// Removing the mic leaves elements 1 to 3, and "Quad" adds four with indexes 10 to 13 and numids 5
// to 8: seven in all. Offset 5 passes over the first three and two of "Quad", so the listing
// starts in the middle of a control, at index 12 and numid 7.
KTEST(snd_control, the_list_counts_elements_from_an_offset)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	snd_ctl_elem_id gone = mixer_id("Mic Capture Volume");
	KT_ASSERT_EQ(snd_ctl_remove_id(tc.c, &gone), 0);
	snd_kcontrol *quad = group("Quad", 4);
	// The first index is set before the add, which checks and enters the control under its id.
	quad->id.index = 10;
	KT_ASSERT_EQ(snd_ctl_add(tc.c, quad), 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	static snd_ctl_elem_id ids[8];
	snd_ctl_elem_list list = {};
	list.offset = 5;
	list.space = 3;
	list.pids = u32(uintptr_t(ids));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_LIST, &list), 0l);
	// The count covers the whole card whatever the offset is, while used tells how many ids were
	// stored: two, though there was space for three.
	KT_EXPECT_EQ(list.count, 7u);
	KT_EXPECT_EQ(list.used, 2u);
	KT_EXPECT_STREQ(ids[0].name, "Quad");
	KT_EXPECT_EQ(ids[0].index, 12u);
	KT_EXPECT_EQ(ids[0].numid, 7u);
	KT_EXPECT_EQ(ids[1].index, 13u);
	KT_EXPECT_EQ(ids[1].numid, 8u);
	/* Space 0 only counts, and leaves used alone. */
	list.space = 0;
	// A value the request would not produce by itself, so that an untouched field can be told from
	// one set to 0.
	list.used = 99;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_LIST, &list), 0l);
	KT_EXPECT_EQ(list.used, 99u);
	// The limit applies to the space asked for, even though the card has just seven elements to
	// list.
	list.space = 16385;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_LIST, &list), long(-ENOMEM));
}

KTEST(snd_control, card_information_and_fixed_answers)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	unsigned version = 0;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_VERSION, &version), 0l);
	KT_EXPECT_EQ(version, 0x20007u);
	static snd_ctl_card_info info;
	// Filling the record with 0xee first makes the zero checks on pad and on the last reserved
	// byte mean something: those bytes must have been written by the request, not left over from
	// the caller.
	memset(&info, 0xee, sizeof(info));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_CARD_INFO, &info), 0l);
	KT_EXPECT_EQ(info.card, 0);
	KT_EXPECT_EQ(info.pad, 0);
	KT_EXPECT_STREQ(info.id, "Test");
	KT_EXPECT_STREQ(info.driver, "QarnoTest");
	KT_EXPECT_STREQ(info.name, "Qarno Test");
	KT_EXPECT_STREQ(info.longname, "Qarno Test Card 1");
	KT_EXPECT_STREQ(info.mixername, "Qarno Test Mixer");
	KT_EXPECT_EQ(info.reserved_[15], 0);
	// The 7 is there to be overwritten by the power state request.
	int power = 7;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_POWER, &power), long(-ENOPROTOOPT));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_POWER_STATE, &power), 0l);
	KT_EXPECT_EQ(power, 0);
	// A request number that neither the control code nor a registered hook knows ends in -ENOTTY.
	KT_EXPECT_EQ(cf.ioctl(0x40045599, &power), long(-ENOTTY));
}

// A replacement has to pass its checks first and remove the old control after. In the other order,
// a bad record would cost the user the control that was there.
KTEST(snd_control, user_controls_are_checked_before_a_replacement_removes_one)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	char name[16];
	// Fills the card up to its limit of 32 user controls, so the next add fails with -ENOMEM.
	for (int i = 0; i < 32; i++) {
		snprintf(name, sizeof(name), "User %d", i);
		snd_ctl_elem_info info = user_info(name, SND_CTL_ELEM_TYPE_INTEGER, 2);
		KT_ASSERT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_ADD, &info), 0l);
	}
	snd_ctl_elem_info info = user_info("User 32", SND_CTL_ELEM_TYPE_INTEGER, 2);
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_ADD, &info), long(-ENOMEM));
	info = user_info("User 5", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 3);
	// A replacement works on a full card because the old control makes room for the new one. The
	// count stays at 32 although "User 5" now has three elements: it counts controls.
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REPLACE, &info), 0l);
	KT_EXPECT_EQ(tc.c->user_ctl_count, 32);
	/* A refused replacement leaves the old control where it was. */
	info = user_info("User 6", SND_CTL_ELEM_TYPE_BOOLEAN, 129);
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REPLACE, &info), long(-EINVAL));
	// 9 is not a type the card accepts. The old "User 6" must survive this refusal and the one
	// before, which differ in the field at fault.
	info = user_info("User 6", 9, 1);
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REPLACE, &info), long(-EINVAL));
	KT_EXPECT_NE(numid_of(tc.c, "User 6"), 0u);
	KT_EXPECT_EQ(tc.c->user_ctl_count, 32);
	/* A driver's control is not replaced. */
	info = user_info("Mic Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 1);
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REPLACE, &info), long(-EINVAL));
	KT_EXPECT_EQ(numid_of(tc.c, "Mic Capture Volume"), 4u);
	info = user_info("Nothing", SND_CTL_ELEM_TYPE_INTEGER, 1);
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REPLACE, &info), long(-ENOENT));
	/* The replacement's three elements, their values kept by the kernel. */
	snd_ctl_elem_id third = mixer_id("User 5", 2);
	snd_ctl_elem_value *v = value_of(third);
	v->value.integer[0] = 1;
	// The write goes through cf, which made the control and so holds its lock. Another file would
	// be refused.
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_WRITE, v), 0l);
	// Clearing the values first proves that the 1 read back came from the kernel's storage and not
	// from this record.
	memset(&v->value, 0, sizeof(v->value));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_READ, v), 0l);
	KT_EXPECT_EQ(v->value.integer[0], 1);
	snd_ctl_elem_info got = {};
	got.id = third;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_INFO, &got), 0l);
	KT_EXPECT_EQ(got.type, int(SND_CTL_ELEM_TYPE_BOOLEAN));
	KT_EXPECT_EQ(got.id.index, 2u);
	KT_EXPECT_EQ(got.id.numid, third.numid ? third.numid : numid_of(tc.c, "User 5", 2));
	/* Added controls start locked by their maker. */
	KT_EXPECT_EQ(got.access & (SND_CTL_ELEM_ACCESS_LOCK | SND_CTL_ELEM_ACCESS_OWNER | SND_CTL_ELEM_ACCESS_USER),
		     unsigned(SND_CTL_ELEM_ACCESS_LOCK | SND_CTL_ELEM_ACCESS_OWNER | SND_CTL_ELEM_ACCESS_USER));
	sndt::ctl_file other(t, tc.c);
	snd_ctl_elem_id u0 = mixer_id("User 0");
	// The lock that came with the add guards against removal as well, so another file can't take
	// the control away.
	KT_EXPECT_EQ(other.ioctl(SND_CTL_REQ_ELEM_REMOVE, &u0), long(-EBUSY));
	snd_ctl_elem_id mic = mixer_id("Mic Capture Volume");
	// Removal by request is for user controls. A driver's own control gives -EINVAL even though
	// this file could find it.
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REMOVE, &mic), long(-EINVAL));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_REMOVE, &u0), 0l);
	KT_EXPECT_EQ(tc.c->user_ctl_count, 31);
}

KTEST(snd_control, user_element_records_are_checked)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	// For the types with a size limit, the largest count that is taken stands beside the same
	// count plus one: 128 and 129 booleans, 64 and 65 64-bit integers, 512 and 513 bytes, 1 and 2
	// IEC958 records. A count of 0 and the type NONE are refused outright.
	static const struct {
		int type;
		unsigned count;
		long result;
	} cases[] = {
		{ SND_CTL_ELEM_TYPE_BOOLEAN, 0, -EINVAL },  { SND_CTL_ELEM_TYPE_BOOLEAN, 128, 0 },
		{ SND_CTL_ELEM_TYPE_BOOLEAN, 129, -EINVAL }, { SND_CTL_ELEM_TYPE_INTEGER64, 64, 0 },
		{ SND_CTL_ELEM_TYPE_INTEGER64, 65, -EINVAL }, { SND_CTL_ELEM_TYPE_BYTES, 512, 0 },
		{ SND_CTL_ELEM_TYPE_BYTES, 513, -EINVAL },   { SND_CTL_ELEM_TYPE_IEC958, 1, 0 },
		{ SND_CTL_ELEM_TYPE_IEC958, 2, -EINVAL },    { SND_CTL_ELEM_TYPE_NONE, 1, -EINVAL },
	};
	char name[16];
	// The counter runs on through both name loops. The ten cases take 0 to 9, so the first
	// enumerated control is "Enum 10", which the info request at the end relies on. Adding a case
	// above shifts that name.
	int i = 0;
	for (const auto &c : cases) {
		snprintf(name, sizeof(name), "Case %d", i++);
		snd_ctl_elem_info info = user_info(name, c.type, c.count);
		KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_ADD, &info), c.result);
	}
	/* The id's refusals come before the record's own faults (here a type of none). */
	static const struct {
		const char *name;
		unsigned long request;
		long result;
	} ids[] = {
		{ "Case 1", SND_CTL_REQ_ELEM_ADD, -EBUSY },
		{ "Nothing", SND_CTL_REQ_ELEM_REPLACE, -ENOENT },
		{ "Mic Capture Volume", SND_CTL_REQ_ELEM_REPLACE, -EINVAL },
	};
	for (const auto &k : ids) {
		snd_ctl_elem_info info = user_info(k.name, SND_CTL_ELEM_TYPE_NONE, 1);
		KT_EXPECT_EQ(cf.ioctl(unsigned(k.request), &info), k.result);
	}
	// The refused add of an existing name must leave the control that owns the name in place.
	KT_EXPECT_NE(numid_of(tc.c, "Case 1"), 0u);
	/* Enumerated items: each name 1 to 63 bytes, inside the block. */
	static const char good[] = "Low\0High";
	// Three names by their zero bytes: "Low", an empty one and "High". The empty one makes the
	// block invalid.
	static const char empty[] = "Low\0\0High";
	// Spelled out as characters so that no zero byte follows "Hi". The second name then runs past
	// the end of the block. A string literal would have added the missing zero.
	static const char cut[] = { 'L', 'o', 'w', 0, 'H', 'i' };
	// The literal's closing zero is part of sizeof(good), so its nine bytes hold two complete
	// names. The last two rows keep that good block and spoil one number each: no items, and a
	// length over the limit.
	static const struct {
		const char *names;
		unsigned len, items;
		long result;
	} enums[] = {
		{ good, sizeof(good), 2, 0 },
		{ empty, sizeof(empty), 3, -EINVAL },
		{ cut, sizeof(cut), 2, -EINVAL },
		{ good, sizeof(good), 0, -EINVAL },
		{ good, 65537, 2, -EINVAL },
	};
	for (const auto &e : enums) {
		snprintf(name, sizeof(name), "Enum %d", i++);
		snd_ctl_elem_info info = user_info(name, SND_CTL_ELEM_TYPE_ENUMERATED, 1);
		info.value.enumerated.items = e.items;
		info.value.enumerated.names_ptr = uintptr_t(e.names);
		info.value.enumerated.names_length = e.len;
		KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_ADD, &info), e.result);
	}
	snd_ctl_elem_info info = {};
	info.id = mixer_id("Enum 10");
	// Item 5 doesn't exist, as there are items 0 and 1. The request answers with the last one
	// instead of an error.
	info.value.enumerated.item = 5;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_INFO, &info), 0l);
	KT_EXPECT_EQ(info.value.enumerated.item, 1u);
	KT_EXPECT_STREQ(info.value.enumerated.name, "High");
	// The pointer given at the add is not handed back to readers.
	KT_EXPECT_EQ(info.value.enumerated.names_ptr, 0ull);
}

KTEST(snd_control, user_tlv_data_is_kept_and_read_back)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	KT_ASSERT_EQ(add_tlv_control(cf), 0l);
	unsigned numid = numid_of(tc.c, "Tlv");
	// Two header words and then the data. The length field counts the data bytes only, so 16 means
	// four words.
	static struct {
		u32 numid, length;
		unsigned data[8];
	} req;
	req.numid = numid;
	req.length = 16;
	// The control allows TLV access but nothing was written yet, and that gives -ENXIO too.
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), long(-ENXIO));
	// A type, the number of bytes that follow (8) and two words of data: 16 bytes in all.
	static const unsigned block[] = { 1, 8, unsigned(-1000), 100 };
	memcpy(req.data, block, sizeof(block));
	// Subscribing after the add keeps the new control's own event out of the queue, so the first
	// event read is the one for the TLV data.
	KT_ASSERT_EQ(cf.subscribe(), 0l);
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_WRITE, &req), 0l);
	snd_ctl_event ev;
	KT_EXPECT_EQ(cf.event(&ev), 72l);
	KT_EXPECT_EQ(ev.mask, unsigned(SND_CTL_EVENT_MASK_TLV));
	/* The same bytes again are no change. */
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_WRITE, &req), 0l);
	KT_EXPECT_EQ(cf.event(&ev), long(-EAGAIN));
	// Wiped so that the comparison below sees what the read delivers and not what was written.
	memset(req.data, 0, sizeof(req.data));
	// Four bytes too few for the stored 16. User data answers this with -ENOSPC, a driver's block
	// further down with -ENOMEM.
	req.length = 12;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), long(-ENOSPC));
	req.length = 16;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), 0l);
	KT_EXPECT_MEMEQ(req.data, block, sizeof(block));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_COMMAND, &req), long(-ENXIO));
	// Less than the type and length words that begin a block, so it is refused before the stored
	// data matters.
	req.length = 4;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), long(-EINVAL));
	/* A driver's constant block: read only, and whole. */
	req.numid = 1;
	req.length = 12;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), long(-ENOMEM));
	req.length = 16;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), 0l);
	KT_EXPECT_MEMEQ(req.data, sndtest::master_db_scale, sizeof(sndtest::master_db_scale));
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_WRITE, &req), long(-ENXIO));
	// The mic control has no TLV data at all.
	req.numid = 4;
	KT_EXPECT_EQ(cf.ioctl(SND_CTL_REQ_TLV_READ, &req), long(-ENXIO));
}

namespace {

/* A TLV write by another task, started while a reader's copy-out waits for the page it writes to. */
struct tlv_race {
	sndt::ctl_file *cf;
	unsigned numid;
	sleept::thread *writer;
	bool writer_done_in_copy;
	page *pages[2];
} race;

long tlv_writer(void *)
{
	static struct {
		u32 numid, length;
		unsigned data[32];
	} w;
	w.numid = race.numid;
	// 128 bytes against the 16 stored before, and with other contents, so the write can't pass as
	// unchanged and has to replace the block the reader is copying from.
	w.length = sizeof(w.data);
	memset(w.data, 0x77, sizeof(w.data));
	// The address limit belongs to the task, so the writer raises its own before it passes a
	// kernel address.
	kernel_addr_limit k;
	return race.cf->ioctl(SND_CTL_REQ_TLV_WRITE, &w);
}

// Page 0 of the mapping holds the request's header and page 1 receives the data. The first fault
// on page 1 therefore happens inside the reader's copy-out, and that is the moment the writer is
// started. The test on race.writer keeps a second fault from starting another one.
int racing_copy_fault(vm_area_struct *vma, vm_fault *vmf)
{
	unsigned long n = ((unsigned long)vmf->virtual_address - vma->vm_start) >> PAGE_SHIFT;
	if (n == 1 && !race.writer) {
		race.writer = sleept::spawn(tlv_writer);
		// Taken while the copy is still stuck in this fault. A writer that had finished by now
		// could have freed the data under the reader.
		race.writer_done_in_copy = race.writer->done;
	}
	page *pg = race.pages[n & 1];
	// The mapping gets a reference of its own, and the test keeps the one from alloc_page until it
	// frees the pages.
	get_page(pg);
	vmf->page = pg;
	return 0;
}

constexpr vm_operations_struct racing_copy_ops = { .fault = racing_copy_fault };

} // namespace

// A reader caught in the middle of its copy must still get the old 16 bytes, complete and without
// any 0x77 of the new block. The writer has to wait, and then must succeed as well.
KTEST(snd_control, user_tlv_write_frees_the_data_a_reader_copies)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	KT_ASSERT_EQ(add_tlv_control(cf), 0l);
	static struct {
		u32 numid, length;
		unsigned data[4];
	} req;
	static const unsigned block[] = { 1, 8, unsigned(-1000), 100 };
	req.numid = numid_of(tc.c, "Tlv");
	req.length = sizeof(req.data);
	memcpy(req.data, block, sizeof(block));
	KT_ASSERT_EQ(cf.ioctl(SND_CTL_REQ_TLV_WRITE, &req), 0l);

	race = { &cf, req.numid, nullptr, false, { alloc_page(GFP_KERNEL | __GFP_ZERO), alloc_page(GFP_KERNEL | __GFP_ZERO) } };
	KT_ASSERT_TRUE(race.pages[0] && race.pages[1]);
	unsigned got[4] = {};
	long err;
	{
		upt::proc p;
		p.vmas[0].vm_ops = &racing_copy_ops;
		// A shared mapping writes straight to the pages the fault handler supplies, without
		// private copies. The protection is worked out from the flags, so it has to be computed
		// again after they change.
		p.vmas[0].vm_flags |= VM_SHARED;
		p.vmas[0].vm_page_prot = vm_get_page_prot(p.vmas[0].vm_flags);
		/* The header ends the first page; the data the reader gets starts the second. */
		u32 *hdr = reinterpret_cast<u32 *>(upt::UBASE + PAGE_SIZE - 8);
		// Both header words lie in the last eight bytes of page 0, so writing them faults that
		// page alone. Touching hdr + 2 before the request would bring in page 1 early and start
		// the writer outside the copy.
		KT_ASSERT_EQ(user_write_value(req.numid, hdr), 0);
		KT_ASSERT_EQ(user_write_value(u32(sizeof(req.data)), hdr + 1), 0);
		err = cf.ioctl(SND_CTL_REQ_TLV_READ, hdr);
		KT_EXPECT_EQ(user_read_block(got, hdr + 2, sizeof(got)), 0);
	}
	KT_ASSERT_NOT_NULL(race.writer);
	KT_EXPECT_FALSE(race.writer_done_in_copy);
	KT_EXPECT_EQ(err, 0l);
	KT_EXPECT_MEMEQ(got, block, sizeof(block));
	// With the reader finished, nothing holds the writer back, and this lets it run to its end.
	sleept::settle();
	KT_EXPECT_TRUE(race.writer->done);
	KT_EXPECT_EQ(race.writer->result, 0l);
	// These are the test's own references, dropped after the process and its mapping have gone out
	// of scope.
	__free_page(race.pages[0]);
	__free_page(race.pages[1]);
}

KTEST(snd_control, activation_switches_the_named_element)
{
	chardevt::nodes t;
	bare b;
	KT_ASSERT_NOT_NULL(b.c);
	KT_ASSERT_EQ(snd_ctl_add(b.c, group("Four", 4)), 0);
	sndt::ctl_file cf(t, b.c);
	KT_ASSERT_TRUE(cf.ok());
	KT_ASSERT_EQ(cf.subscribe(), 0l);
	snd_ctl_elem_id third = mixer_id("Four", 2);
	// 1 means the state changed and 0 that it was so already. The second call must not queue
	// anything either.
	KT_EXPECT_EQ(snd_ctl_activate_id(b.c, &third, 0), 1);
	KT_EXPECT_EQ(snd_ctl_activate_id(b.c, &third, 0), 0);
	snd_ctl_elem_info info = {};
	for (unsigned i = 0; i < 4; i++) {
		// The whole id is set anew each time, since the last answer left its own element's id in
		// the record.
		info.id = mixer_id("Four", i);
		KT_ASSERT_EQ(cf.ioctl(SND_CTL_REQ_ELEM_INFO, &info), 0l);
		KT_EXPECT_EQ(bool(info.access & SND_CTL_ELEM_ACCESS_INACTIVE), i == 2);
	}
	snd_ctl_event ev;
	KT_EXPECT_EQ(cf.event(&ev), 72l);
	KT_EXPECT_EQ(ev.mask, unsigned(SND_CTL_EVENT_MASK_INFO));
	KT_EXPECT_EQ(ev.id.index, 2u);
	KT_EXPECT_EQ(snd_ctl_activate_id(b.c, &third, 1), 1);
	// The indexes run from 0 to 3, so this is the first one past the group.
	snd_ctl_elem_id missing = mixer_id("Four", 4);
	KT_EXPECT_EQ(snd_ctl_activate_id(b.c, &missing, 1), -ENOENT);
}

KTEST(snd_control, request_hooks_are_asked_in_order)
{
	chardevt::nodes t;
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::ctl_file cf(t, tc.c);
	KT_ASSERT_TRUE(cf.ok());
	static int calls;
	// The counter is static so that the lambdas can use it without a capture and still turn into
	// plain function pointers. It keeps its value between runs, hence the reset.
	calls = 0;
	auto declines = [](snd_card *, snd_ctl_file *, unsigned, unsigned long) { return calls++, -ENOIOCTLCMD; };
	auto serves = [](snd_card *, snd_ctl_file *ctl, unsigned cmd, unsigned long) {
		calls++;
		// A hook passes a request on with -ENOIOCTLCMD. Any other value, here the file's preferred
		// subdevice of -1, is the final answer.
		return cmd == 0x40045540 ? ctl->prefer_pcm_subdevice : -ENOIOCTLCMD;
	};
	// The pointers are kept because unregistering finds a hook by its address.
	snd_kctl_ioctl_func_t *d = declines, *s = serves;
	KT_ASSERT_EQ(snd_ctl_register_ioctl(d), 0);
	KT_ASSERT_EQ(snd_ctl_register_ioctl(s), 0);
	KT_EXPECT_EQ(cf.ioctl(0x40045540, nullptr), -1l);
	// Two calls prove the order: had the second hook been asked first, it would have answered and
	// the count would be 1.
	KT_EXPECT_EQ(calls, 2);
	KT_EXPECT_EQ(cf.ioctl(0x40045541, nullptr), long(-ENOTTY));
	// Hooks belong to no single card, so both must be gone before the test ends or later requests
	// would reach them. Unregistering one twice fails with -EINVAL.
	KT_EXPECT_EQ(snd_ctl_unregister_ioctl(d), 0);
	KT_EXPECT_EQ(snd_ctl_unregister_ioctl(d), -EINVAL);
	KT_EXPECT_EQ(snd_ctl_unregister_ioctl(s), 0);
}

namespace {

// The way the opened file reaches the reader's task, set before the task is spawned.
file *blocked_file;
long blocking_read(void *)
{
	snd_ctl_event ev;
	loff_t pos = 0;
	unsigned long limit = get_addr_limit();
	// The event buffer is on this kernel stack, and the new task needs the raised limit for the
	// copy to reach it.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	long n = vfs_read(blocked_file, reinterpret_cast<char *>(&ev), sizeof(ev), &pos);
	set_addr_limit(limit);
	return n;
}

} // namespace

KTEST(snd_control, a_blocked_reader_wakes_for_an_event_a_signal_and_a_disconnection)
{
	chardevt::nodes t;
	snd_card *c;
	KT_ASSERT_EQ(sndtest::test_card_create(-1, nullptr, &c), 0);
	// Opened without O_NONBLOCK, so a read of an empty queue sleeps.
	sndt::ctl_file cf(t, c, O_RDWR);
	KT_ASSERT_TRUE(cf.ok());
	KT_ASSERT_EQ(cf.subscribe(), 0l);
	blocked_file = cf.f;
	sleept::thread *r = sleept::spawn(blocking_read);
	sleept::settle();
	// The reader must really be asleep here, or the wake-up that follows would prove nothing. The
	// same check precedes the signal and the disconnection.
	KT_ASSERT_FALSE(r->done);
	snd_ctl_elem_id mic = {};
	mic.numid = 4;
	snd_ctl_notify(c, SND_CTL_EVENT_MASK_VALUE, &mic);
	sleept::settle();
	KT_EXPECT_TRUE(r->done);
	KT_EXPECT_EQ(r->result, 72l);

	r = sleept::spawn(blocking_read);
	sleept::settle();
	KT_ASSERT_FALSE(r->done);
	sleept::signal(r);
	sleept::settle();
	KT_EXPECT_TRUE(r->done);
	KT_EXPECT_EQ(r->result, long(-ERESTARTSYS));

	r = sleept::spawn(blocking_read);
	sleept::settle();
	KT_ASSERT_FALSE(r->done);
	// The card is disconnected at once but stays until its last file closes. cf is still open
	// here, so a call that waited for the files would not return.
	KT_EXPECT_EQ(snd_card_free_when_closed(c), 0);
	sleept::settle();
	KT_EXPECT_TRUE(r->done);
	KT_EXPECT_EQ(r->result, long(-ENODEV));
}

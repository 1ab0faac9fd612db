/*
 * Virtual masters through the control device: followers' hardware moved
 * by the master and limited to their ranges, switches muting, what user
 * space reads back, the master's dB block, refused followers and the
 * callbacks given back when the master goes. The "hardware" is a table
 * of plain values each follower's own put writes.
 */
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/sound/control.h>
#include "tests/ktest/console_text.h"
#include "tests/sound/snd_fixture.h"

using sndt::mixer_id;

namespace {

struct hw_ctl {
	const char *name;
	int type;
	unsigned count;
	int min, max;
	int val[3]; /* what the hardware holds */
	int puts;
};

/* The followers' hardware: private_value indexes it. */
hw_ctl hw[] = {
	{"Front Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 100, {}, 0},
	{"Surround Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 31, {}, 0},
	{"Side Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 31, {}, 0},
	{"Front Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, {}, 0},
	{"Side Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, {}, 0},
	{"Three Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 3, 0, 10, {}, 0},
	{"Route Playback Route", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, {}, 0},
};
enum { FRONT, SURROUND, SIDE, FRONT_SW, SIDE_SW, THREE, ROUTE };

int frees; /* followers' own private frees */

int hw_info(snd_kcontrol *k, snd_ctl_elem_info *uinfo)
{
	const hw_ctl &h = hw[k->private_value];
	uinfo->type = h.type;
	uinfo->count = h.count;
	if (h.type == SND_CTL_ELEM_TYPE_ENUMERATED) {
		uinfo->value.enumerated.items = 3;
		return 0;
	}
	uinfo->value.integer.min = h.min;
	uinfo->value.integer.max = h.max;
	return 0;
}

int hw_get(snd_kcontrol *k, snd_ctl_elem_value *v)
{
	const hw_ctl &h = hw[k->private_value];
	for (unsigned i = 0; i < h.count; i++)
		v->value.integer[i] = h.val[i];
	return 0;
}

/* Refuses what its register could not hold. */
int hw_put(snd_kcontrol *k, snd_ctl_elem_value *v)
{
	hw_ctl &h = hw[k->private_value];
	for (unsigned i = 0; i < h.count; i++)
		if (v->value.integer[i] < h.min || v->value.integer[i] > h.max)
			return -EINVAL;
	for (unsigned i = 0; i < h.count; i++)
		h.val[i] = v->value.integer[i];
	h.puts++;
	return 1;
}

void hw_free(snd_kcontrol *) { frees++; }

snd_kcontrol *ctl[sizeof(hw) / sizeof(hw[0])];

/* A registered card with a follower of each hw entry on it, every value 0. */
snd_card *follower_card()
{
	snd_card *c;
	snd_card_create(-1, nullptr, nullptr, 0, &c);
	strcpy(c->shortname, "Vmaster");
	for (unsigned i = 0; i < sizeof(hw) / sizeof(hw[0]); i++) {
		memset(hw[i].val, 0, sizeof(hw[i].val));
		hw[i].puts = 0;
		snd_kcontrol_new t = {};
		t.iface = SND_CTL_ELEM_IFACE_MIXER;
		t.name = hw[i].name;
		t.info = hw_info;
		t.get = hw_get;
		t.put = hw_put;
		t.private_value = i;
		ctl[i] = snd_ctl_new1(&t, nullptr);
		ctl[i]->private_free = hw_free;
		snd_ctl_add(c, ctl[i]);
	}
	snd_card_register(c);
	frees = 0;
	return c;
}

/* The card goes once its control file is closed: it is the first member. */
struct owned_card {
	snd_card *c = follower_card();
	~owned_card() { snd_card_free(c); }
};

struct vcard {
	owned_card owned;
	snd_card *c = owned.c;
	chardevt::nodes t;
	sndt::ctl_file cf{t, c};

	/* A master made and added with the followers attached; null when it could not be added. */
	template <typename... F> snd_kcontrol *master(const char *name, const unsigned *tlv, unsigned flags, F... followers)
	{
		snd_kcontrol *m = snd_ctl_make_virtual_master(name, tlv);
		(void)flags; /* none to attach for a master left empty */
		(_snd_ctl_add_slave(m, ctl[followers], flags), ...);
		return snd_ctl_add(c, m) < 0 ? nullptr : m;
	}

	long write(const char *name, int v0, int v1 = 0)
	{
		static snd_ctl_elem_value v;
		memset(&v, 0, sizeof(v));
		v.id = mixer_id(name);
		v.value.integer[0] = v0;
		v.value.integer[1] = v1;
		return cf.ioctl(SND_CTL_REQ_ELEM_WRITE, &v);
	}
	/* Value ch of the element as user space reads it, or the error. */
	long read(const char *name, unsigned ch = 0)
	{
		static snd_ctl_elem_value v;
		memset(&v, 0, sizeof(v));
		v.id = mixer_id(name);
		long err = cf.ioctl(SND_CTL_REQ_ELEM_READ, &v);
		return err < 0 ? err : v.value.integer[ch];
	}
	long info(const char *name, snd_ctl_elem_info *info)
	{
		memset(info, 0, sizeof(*info));
		info->id = mixer_id(name);
		return cf.ioctl(SND_CTL_REQ_ELEM_INFO, info);
	}
};

} // namespace

KTEST(snd_vmaster, integer_followers_move_with_the_master_within_their_ranges)
{
	vcard v;
	KT_ASSERT_NOT_NULL(v.master("Master Playback Volume", nullptr, 0, FRONT, SURROUND, SIDE));
	KT_EXPECT_EQ(v.write("Front Playback Volume", 90, 90), 0l);
	KT_EXPECT_EQ(v.write("Surround Playback Volume", 31, 31), 0l);
	KT_EXPECT_EQ(v.write("Side Playback Volume", 5), 0l);
	/* At its maximum the master leaves the values as written. */
	KT_EXPECT_EQ(hw[FRONT].val[1], 90);
	KT_EXPECT_EQ(hw[SURROUND].val[0], 31);

	/* The master takes the first follower's type and range, and starts at its maximum. */
	snd_ctl_elem_info info;
	KT_ASSERT_EQ(v.info("Master Playback Volume", &info), 0l);
	KT_EXPECT_EQ(info.type, SND_CTL_ELEM_TYPE_INTEGER);
	KT_EXPECT_EQ(info.count, 1u);
	KT_EXPECT_EQ(info.value.integer.min, 0);
	KT_EXPECT_EQ(info.value.integer.max, 100);
	KT_EXPECT_EQ(info.access, unsigned(SND_CTL_ELEM_ACCESS_READWRITE));
	KT_EXPECT_EQ(v.read("Master Playback Volume"), 100l);

	static const struct {
		int master;
		int front, surround, side;
	} steps[] = {
		{90, 80, 21, 0},
		{95, 85, 26, 0},
		{100, 90, 31, 5},
		/* Beyond its range up or down, the followers stop at theirs. */
		{150, 100, 31, 31},
		{-2147483647 - 1, 0, 0, 0},
		{90, 80, 21, 0},
	};
	for (const auto &s : steps) {
		KT_EXPECT_EQ(v.write("Master Playback Volume", s.master), 0l);
		KT_EXPECT_EQ(v.read("Master Playback Volume"), long(s.master));
		KT_EXPECT_EQ(hw[FRONT].val[0], s.front);
		KT_EXPECT_EQ(hw[FRONT].val[1], s.front);
		KT_EXPECT_EQ(hw[SURROUND].val[0], s.surround);
		KT_EXPECT_EQ(hw[SIDE].val[0], s.side);
	}
	/* User space reads what it wrote, not what the hardware got. */
	KT_EXPECT_EQ(v.read("Front Playback Volume", 1), 90l);
	KT_EXPECT_EQ(v.read("Surround Playback Volume"), 31l);
	KT_EXPECT_EQ(v.read("Side Playback Volume"), 5l);

	/* The same value again writes nothing; a new one is written moved by the master. */
	int puts = hw[SURROUND].puts;
	snd_kcontrol *surround = ctl[SURROUND];
	snd_ctl_elem_value *val = static_cast<snd_ctl_elem_value *>(kmalloc(sizeof(*val), GFP_KERNEL | __GFP_ZERO));
	val->id = surround->id;
	val->value.integer[0] = val->value.integer[1] = 31;
	KT_EXPECT_EQ(surround->put(surround, val), 0);
	KT_EXPECT_EQ(hw[SURROUND].puts, puts);
	val->value.integer[0] = 20;
	KT_EXPECT_EQ(surround->put(surround, val), 1);
	KT_EXPECT_EQ(val->value.integer[0], 20);
	KT_EXPECT_EQ(hw[SURROUND].val[0], 10);
	KT_EXPECT_EQ(hw[SURROUND].val[1], 21);
	/* The same master value changes nothing. */
	puts = hw[FRONT].puts;
	KT_EXPECT_EQ(v.write("Master Playback Volume", 90), 0l);
	KT_EXPECT_EQ(hw[FRONT].puts, puts);
	kfree(val);
}

KTEST(snd_vmaster, a_master_switch_mutes_followers_that_keep_their_own_values)
{
	vcard v;
	KT_ASSERT_NOT_NULL(v.master("Master Playback Switch", nullptr, 0, FRONT_SW, SIDE_SW));
	KT_EXPECT_EQ(v.write("Front Playback Switch", 1, 1), 0l);
	KT_EXPECT_EQ(v.write("Side Playback Switch", 1), 0l);
	snd_ctl_elem_info info;
	KT_ASSERT_EQ(v.info("Master Playback Switch", &info), 0l);
	KT_EXPECT_EQ(info.type, SND_CTL_ELEM_TYPE_BOOLEAN);
	KT_EXPECT_EQ(info.value.integer.max, 1);
	KT_EXPECT_EQ(v.read("Master Playback Switch"), 1l);
	KT_EXPECT_EQ(hw[FRONT_SW].val[1], 1);

	KT_EXPECT_EQ(v.write("Master Playback Switch", 0), 0l);
	KT_EXPECT_EQ(hw[FRONT_SW].val[0], 0);
	KT_EXPECT_EQ(hw[FRONT_SW].val[1], 0);
	KT_EXPECT_EQ(hw[SIDE_SW].val[0], 0);
	KT_EXPECT_EQ(v.read("Front Playback Switch", 0), 1l);
	KT_EXPECT_EQ(v.read("Side Playback Switch"), 1l);
	/* Muted, a follower's new value is kept and reaches the hardware once the master opens. */
	KT_EXPECT_EQ(v.write("Front Playback Switch", 0, 1), 0l);
	KT_EXPECT_EQ(hw[FRONT_SW].val[1], 0);
	KT_EXPECT_EQ(v.write("Master Playback Switch", 1), 0l);
	KT_EXPECT_EQ(hw[FRONT_SW].val[0], 0);
	KT_EXPECT_EQ(hw[FRONT_SW].val[1], 1);
	KT_EXPECT_EQ(hw[SIDE_SW].val[0], 1);
}

KTEST(snd_vmaster, the_master_reports_a_db_block_of_its_own_kinds_only)
{
	vcard v;
	/* -100.00 dB in steps of 1.00 dB; min-max; min-max with mute; a range block is not the master's to give. */
	static const unsigned scale[] = {SND_CTL_TLVT_DB_SCALE, 8, unsigned(-10000), 100};
	static const unsigned minmax[] = {SND_CTL_TLVT_DB_MINMAX, 8, unsigned(-6000), 0};
	static const unsigned minmax_mute[] = {SND_CTL_TLVT_DB_MINMAX_MUTE, 8, unsigned(-6000), 0};
	static const unsigned range[] = {SND_CTL_TLVT_DB_RANGE, 8, 0, 0};
	static const struct {
		const char *name;
		const unsigned *tlv;
		bool reported;
	} cases[] = {
		{"A Playback Volume", scale, true},
		{"B Playback Volume", minmax, true},
		{"C Playback Volume", minmax_mute, true},
		{"D Playback Volume", range, false},
		{"E Playback Volume", nullptr, false},
	};
	for (const auto &k : cases) {
		snd_kcontrol *m = snd_ctl_make_virtual_master(k.name, k.tlv);
		KT_ASSERT_NOT_NULL(m);
		KT_ASSERT_EQ(_snd_ctl_add_slave(m, ctl[FRONT], 0), 0);
		KT_ASSERT_EQ(snd_ctl_add(v.c, m), 0);
		snd_ctl_elem_info info;
		KT_ASSERT_EQ(v.info(k.name, &info), 0l);
		static struct {
			u32 numid, length;
			unsigned w[4];
		} req;
		memset(&req, 0, sizeof(req));
		req.numid = info.id.numid;
		req.length = sizeof(req.w);
		long err = v.cf.ioctl(SND_CTL_REQ_TLV_READ, &req);
		if (k.reported) {
			KT_EXPECT_EQ(info.access, unsigned(SND_CTL_ELEM_ACCESS_READWRITE | SND_CTL_ELEM_ACCESS_TLV_READ));
			KT_EXPECT_EQ(err, 0l);
			KT_EXPECT_MEMEQ(req.w, k.tlv, sizeof(req.w));
		} else {
			KT_EXPECT_EQ(info.access, unsigned(SND_CTL_ELEM_ACCESS_READWRITE));
			KT_EXPECT_EQ(err, long(-ENXIO));
		}
		/* Only one master at a time over the follower. */
		snd_ctl_remove_id(v.c, &info.id);
	}
}

KTEST(snd_vmaster, masters_without_followers_and_followers_of_other_kinds_are_refused)
{
	vcard v;
	snd_kcontrol *m = v.master("Empty Playback Volume", nullptr, 0);
	KT_ASSERT_NOT_NULL(m);
	snd_ctl_elem_info info;
	KT_EXPECT_EQ(v.info("Empty Playback Volume", &info), long(-ENOENT));
	KT_EXPECT_EQ(v.read("Empty Playback Volume"), long(-ENOENT));
	KT_EXPECT_EQ(v.write("Empty Playback Volume", 3), long(-ENOENT));

	/* Refused when first used, with the message; they are attached all the same. */
	static const int refused[] = {THREE, ROUTE};
	for (int which : refused) {
		const char *name = which == THREE ? "Odd Playback Volume" : "Enum Playback Volume";
		KT_ASSERT_NOT_NULL(v.master(name, nullptr, 0, which));
		size_t mark = log_mark();
		KT_EXPECT_EQ(v.read(name), long(-EINVAL));
		KT_EXPECT_TRUE(logged_since(mark, "invalid slave element\n"));
		KT_EXPECT_EQ(v.read(hw[which].name), long(-EINVAL));
		KT_EXPECT_EQ(v.write(hw[which].name, 1), long(-EINVAL));
		KT_EXPECT_EQ(v.info(hw[which].name, &info), 0l);
		KT_EXPECT_EQ(info.count, hw[which].count);
	}
}

KTEST(snd_vmaster, a_freed_master_gives_the_followers_their_own_callbacks_back)
{
	vcard v;
	snd_kcontrol *m = v.master("Master Playback Volume", nullptr, 0, FRONT, SURROUND);
	KT_ASSERT_NOT_NULL(m);
	KT_EXPECT_EQ(v.write("Master Playback Volume", 50), 0l);
	KT_EXPECT_EQ(v.write("Front Playback Volume", 70, 60), 0l);
	KT_EXPECT_EQ(hw[FRONT].val[0], 20);
	unsigned numid = ctl[FRONT]->id.numid;

	snd_ctl_elem_id id = mixer_id("Master Playback Volume");
	KT_ASSERT_EQ(snd_ctl_remove_id(v.c, &id), 0);
	KT_EXPECT_TRUE(ctl[FRONT]->put == hw_put);
	KT_EXPECT_TRUE(ctl[FRONT]->private_free == hw_free);
	KT_EXPECT_EQ(ctl[FRONT]->id.numid, numid);
	/* Now the hardware holds what is written, and reads what it holds. */
	KT_EXPECT_EQ(v.read("Front Playback Volume"), 20l);
	KT_EXPECT_EQ(v.write("Front Playback Volume", 70, 60), 0l);
	KT_EXPECT_EQ(hw[FRONT].val[0], 70);
	KT_EXPECT_EQ(frees, 0);

	/* A follower freed before its master leaves the master's list and runs its own free. */
	m = v.master("Other Playback Volume", nullptr, 0, SURROUND, SIDE);
	KT_ASSERT_NOT_NULL(m);
	id = mixer_id("Surround Playback Volume");
	KT_ASSERT_EQ(snd_ctl_remove_id(v.c, &id), 0);
	KT_EXPECT_EQ(frees, 1);
	KT_EXPECT_EQ(v.write("Other Playback Volume", 0), 0l);
	KT_EXPECT_EQ(hw[SIDE].puts, 1);
}

KTEST(snd_vmaster, the_hook_hears_the_first_use_and_each_change)
{
	vcard v;
	static int calls, last;
	calls = 0;
	last = -1;
	auto hook = [](void *, int value) {
		calls++;
		last = value;
	};
	snd_kcontrol *m = snd_ctl_make_virtual_master("Master Playback Volume", nullptr);
	KT_ASSERT_NOT_NULL(m);
	KT_ASSERT_EQ(snd_ctl_add_vmaster_hook(m, hook, nullptr), 0);
	KT_ASSERT_EQ(snd_ctl_add_slave(m, ctl[SURROUND]), 0);
	KT_ASSERT_EQ(snd_ctl_add(v.c, m), 0);
	snd_ctl_sync_vmaster_hook(nullptr);
	KT_EXPECT_EQ(calls, 0);
	/* The write that initialises the master tells its maximum only; later changes are told each. */
	KT_EXPECT_EQ(v.write("Master Playback Volume", 9), 0l);
	KT_EXPECT_EQ(calls, 1);
	KT_EXPECT_EQ(last, 31);
	KT_EXPECT_EQ(v.write("Master Playback Volume", 7), 0l);
	KT_EXPECT_EQ(calls, 2);
	KT_EXPECT_EQ(last, 7);
	KT_EXPECT_EQ(v.write("Master Playback Volume", 7), 0l);
	KT_EXPECT_EQ(calls, 2);
	snd_ctl_sync_vmaster_hook(m);
	KT_EXPECT_EQ(calls, 3);
	KT_EXPECT_EQ(last, 7);
}

KTEST(snd_vmaster, an_uncached_follower_reads_its_hardware_on_every_use)
{
	vcard v;
	KT_ASSERT_NOT_NULL(v.master("Master Playback Volume", nullptr, SND_CTL_SLAVE_NEED_UPDATE, SURROUND));
	KT_ASSERT_NOT_NULL(v.master("Cached Playback Volume", nullptr, 0, SIDE));
	KT_EXPECT_EQ(v.read("Surround Playback Volume"), 0l);
	KT_EXPECT_EQ(v.read("Side Playback Volume"), 0l);
	hw[SURROUND].val[0] = 12;
	hw[SIDE].val[0] = 12;
	KT_EXPECT_EQ(v.read("Surround Playback Volume"), 12l);
	KT_EXPECT_EQ(v.read("Side Playback Volume"), 0l);
}

KTEST(snd_vmaster, a_failing_follower_leaves_the_master_write_a_success)
{
	vcard v;
	static int calls, last;
	calls = 0;
	last = -1;
	snd_kcontrol *m = snd_ctl_make_virtual_master("Master Playback Volume", nullptr);
	KT_ASSERT_NOT_NULL(m);
	KT_ASSERT_EQ(snd_ctl_add_vmaster_hook(m, [](void *, int value) { calls++, last = value; }, nullptr), 0);
	KT_ASSERT_EQ(snd_ctl_add_slave(m, ctl[FRONT]), 0);
	KT_ASSERT_EQ(snd_ctl_add_slave(m, ctl[THREE]), 0);
	KT_ASSERT_EQ(snd_ctl_add_slave(m, ctl[SURROUND]), 0);
	KT_ASSERT_EQ(snd_ctl_add(v.c, m), 0);
	KT_EXPECT_EQ(v.write("Front Playback Volume", 90, 90), 0l);
	KT_EXPECT_EQ(v.write("Surround Playback Volume", 31, 31), 0l);
	KT_EXPECT_EQ(v.read("Master Playback Volume"), 100l);
	hw[THREE].val[0] = 7;

	/*
	 * The three-channel follower is refused; the one after it still
	 * follows, the hook hears the change and the write succeeds.
	 */
	size_t mark = log_mark();
	KT_EXPECT_EQ(v.write("Master Playback Volume", 90), 0l);
	KT_EXPECT_TRUE(logged_since(mark, "invalid slave element\n"));
	KT_EXPECT_EQ(v.read("Master Playback Volume"), 90l);
	KT_EXPECT_EQ(hw[FRONT].val[0], 80);
	KT_EXPECT_EQ(hw[SURROUND].val[0], 21);
	KT_EXPECT_EQ(hw[SURROUND].val[1], 21);
	KT_EXPECT_EQ(hw[THREE].val[0], 7);
	KT_EXPECT_EQ(hw[THREE].puts, 0);
	KT_EXPECT_EQ(calls, 2);
	KT_EXPECT_EQ(last, 90);
}

/*
 * Sound cards: index choice, identifiers, repeated registration, the
 * sysfs "id" attribute, components, and files of a card that goes away.
 */
#include <qarno/ktest.h>
#include <qarno/pci.h>
#include <qarno/poll.h>
#include <qarno/sound/core.h>
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/sound/snd_fixture.h"

namespace {

// Exercises creation, naming, registration and teardown of sound cards against the global table of
// eight slots. Most tests make a card without devices through the helper here and look at its
// number, identifier or error code; the ones about open files use a full test card and count the
// calls of its private_free. Several expect numbering to start at 0, so a card left behind by one
// test would shift the numbers that another checks.
snd_card *bare_card(int idx, int *err = nullptr)
{
	snd_card *c = nullptr;
	int e = snd_card_create(idx, nullptr, nullptr, 0, &c);
	if (err)
		*err = e;
	return c;
}

// Raised by count_free, which a test hangs on private_free to see when the card is really
// released. Each test that uses it zeroes it first.
int frees;
void count_free(snd_card *) { frees++; }

int registers;
// The comma counts the call and still returns 0, so registration carries on as a success.
int reg_dev(snd_device *) { return ++registers, 0; }
const snd_device_ops counted_ops = { .dev_free = nullptr, .dev_register = reg_dev, .dev_disconnect = nullptr };

} // namespace

KTEST(snd_card, indexes_come_from_the_mask_and_run_out_at_eight)
{
	snd_card *cards[8];
	for (int i = 0; i < 8; i++) {
		cards[i] = bare_card(-1);
		KT_ASSERT_NOT_NULL(cards[i]);
		KT_EXPECT_EQ(cards[i]->number, i);
	}
	// Taken before the failing call, so that only messages logged from here on can match.
	u64 mark = ring_mark();
	int err;
	KT_EXPECT_NULL(bare_card(-1, &err));
	KT_EXPECT_EQ(err, -ENODEV);
	KT_EXPECT_TRUE(ring_logged_since(mark, "cannot find the slot for index -1 (range 0-7), error: -19\n"));
	snd_card_free(cards[3]);
	/* A negative index is a mask: one allowing only 2 and 3 takes the freed 3. */
	snd_card *c = bare_card(int(0x8000000cu));
	KT_ASSERT_NOT_NULL(c);
	// 0x8000000c has bits 2 and 3 set, and its top bit makes the index negative. Card 2 is still
	// held, which leaves 3.
	KT_EXPECT_EQ(c->number, 3);
	cards[3] = c;
	for (snd_card *card : cards)
		snd_card_free(card);
}

KTEST(snd_card, a_fixed_index_must_be_free_and_below_eight)
{
	snd_card *a = bare_card(2);
	KT_ASSERT_NOT_NULL(a);
	int err;
	KT_EXPECT_NULL(bare_card(2, &err));
	KT_EXPECT_EQ(err, -EBUSY);
	KT_EXPECT_NULL(bare_card(8, &err));
	KT_EXPECT_EQ(err, -ENODEV);
	/* snd.cards_limit=10 starts snd_ecards_limit at 10: index 9 still has no slot. */
	int limit = snd_ecards_limit;
	snd_ecards_limit = 10;
	snd_card *past = bare_card(9, &err);
	// Put back before anything is checked, as the limit is global and would otherwise stay raised
	// for later cards.
	snd_ecards_limit = limit;
	KT_EXPECT_NULL(past);
	KT_EXPECT_EQ(err, -ENODEV);
	/* The first mask bit that is free, not the lowest index. */
	snd_card *b = bare_card(-1);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(b->number, 0);
	snd_card_free(b);
	snd_card_free(a);
}

KTEST(snd_card, identifiers_come_from_the_names_and_stay_unique)
{
	// The order of the rows matters: the cards stay registered, so a repeated name meets its
	// earlier owner and gets a suffix. The identifier comes from the last word of the short name,
	// or of the long name if the short one is empty. A word that starts with a digit gets the
	// name's first letter in front, and punctuation is dropped, so "Z 5.1" gives Z51. Identifiers
	// stop at 15 characters and a suffix takes its room from the name: Averyveryverylo, then
	// Averyveryvery_1.
	static const struct {
		const char *shortname, *longname, *id;
	} cases[] = {
		{ "ABC Audio 5000", "", "A5000" },
		{ "ABC Audio 5000", "", "A5000_1" },
		{ "card", "", "Default" },
		{ "My cardplayer", "", "Default_1" },
		{ "", "Only Long Name", "Name" },
		{ "Z 5.1", "", "Z51" },
		{ "Averyveryverylongname", "", "Averyveryverylo" },
		{ "Averyveryverylongname", "", "Averyveryvery_1" },
	};
	snd_card *made[ARRAY_SIZE(cases)];
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		made[i] = bare_card(-1);
		KT_ASSERT_NOT_NULL(made[i]);
		strcpy(made[i]->shortname, cases[i].shortname);
		strcpy(made[i]->longname, cases[i].longname);
		KT_EXPECT_EQ(snd_card_register(made[i]), 0);
		KT_EXPECT_STREQ(made[i]->id, cases[i].id);
	}
	/* A reserved word is refused as it stands, not with a suffix. */
	snd_card_free(made[0]);
	// The rows hold all eight indexes, so this works only because made[0] has just been freed.
	made[0] = bare_card(-1);
	KT_ASSERT_NOT_NULL(made[0]);
	strcpy(made[0]->shortname, "version");
	KT_EXPECT_EQ(snd_card_register(made[0]), 0);
	KT_EXPECT_STREQ(made[0]->id, "version_1");
	for (snd_card *c : made)
		snd_card_free(c);
}

KTEST(snd_card, repeated_registration_registers_only_new_devices)
{
	snd_card *c = bare_card(-1);
	KT_ASSERT_NOT_NULL(c);
	strcpy(c->shortname, "Repeat");
	// Only the addresses matter: a device is found again by the data pointer it was made with.
	static int a, b;
	registers = 0;
	KT_ASSERT_EQ(snd_device_new(c, SND_DEV_PCM, &a, &counted_ops), 0);
	KT_EXPECT_EQ(snd_card_register(c), 0);
	KT_EXPECT_EQ(registers, 1);
	KT_EXPECT_EQ(snd_cards[c->number], c);
	KT_ASSERT_EQ(snd_device_new(c, SND_DEV_PCM, &b, &counted_ops), 0);
	KT_EXPECT_EQ(snd_card_register(c), 0);
	// Two and not three: the second registration skipped the device that was already registered.
	KT_EXPECT_EQ(registers, 2);
	KT_EXPECT_EQ(snd_device_register(c, &b), -EBUSY);
	// No device was made with this pointer, so the lookup fails, unlike &b above, which is found
	// but already registered.
	KT_EXPECT_EQ(snd_device_register(c, &registers), -ENXIO);
	KT_EXPECT_EQ(snd_device_free(c, &registers), -ENXIO);
	snd_card_free(c);
	KT_EXPECT_NULL(snd_cards[0]);
}

KTEST(snd_card, the_id_attribute_takes_only_a_new_plain_identifier)
{
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	sndt::card other;
	KT_ASSERT_EQ(other.err, 0);
	KT_EXPECT_STREQ(tc.c->id, "Test");
	KT_EXPECT_STREQ(other.c->id, "Test_1");
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char text[64];
	KT_EXPECT_GT(sysfst::read_file("/sys/class/sound/card0/id", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "Test\n");
	KT_EXPECT_GT(sysfst::read_file("/sys/class/sound/card1/number", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, "1\n");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/sound/card0/id"), 0644);
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/sound/card0/id", "My Card"), long(-EINVAL));
	// A trailing newline is not stripped but refused like any other character outside the allowed
	// set.
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/sound/card0/id", "Good\n"), long(-EINVAL));
	// The card's own current identifier counts as taken too, and so does the reserved word "cards"
	// below.
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/sound/card0/id", "Test"), long(-EEXIST));
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/sound/card0/id", "Test_1"), long(-EEXIST));
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/sound/card0/id", "cards"), long(-EEXIST));
	KT_EXPECT_EQ(sysfst::write_file("/sys/class/sound/card0/id", "Front_Out-2"), 11l);
	KT_EXPECT_STREQ(tc.c->id, "Front_Out-2");
}

KTEST(snd_card, components_are_words_added_once)
{
	snd_card *c = bare_card(-1);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(snd_component_add(c, "HDA:1234"), 0);
	// Whole words are compared, so "HDA" is new although "HDA:1234" begins with it. The result is
	// 0 for a word added and 1 for one already there.
	KT_EXPECT_EQ(snd_component_add(c, "HDA"), 0);
	KT_EXPECT_EQ(snd_component_add(c, "HDA"), 1);
	KT_EXPECT_EQ(snd_component_add(c, "HDA:1234"), 1);
	KT_EXPECT_STREQ(c->components, "HDA:1234 HDA");
	char word[120];
	memset(word, 'x', sizeof(word) - 1);
	word[sizeof(word) - 1] = 0;
	// 119 characters do not fit beside the 12 already stored. The word is refused whole rather
	// than cut, and the list stays as it was.
	KT_EXPECT_EQ(snd_component_add(c, word), -ENOMEM);
	KT_EXPECT_STREQ(c->components, "HDA:1234 HDA");
	snd_card_free(c);
}

KTEST(snd_card, open_files_of_a_disconnected_card_answer_enodev)
{
	chardevt::nodes t;
	snd_card *c;
	KT_ASSERT_EQ(sndtest::test_card_create(-1, nullptr, &c), 0);
	c->private_free = count_free;
	frees = 0;
	file *f = t.open(unsigned(snd_major), 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(c->refcount, 1);
	// Returns at once although a file is open: the card leaves the table now, but its memory and
	// private_free wait for the close.
	KT_EXPECT_EQ(snd_card_free_when_closed(c), 0);
	KT_EXPECT_EQ(frees, 0);
	KT_EXPECT_NULL(snd_cards[0]);
	char buf[72];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, buf, sizeof(buf), &pos), long(-ENODEV));
	int v;
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, SND_CTL_REQ_VERSION, (unsigned long)&v), long(-ENODEV));
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLERR | POLLNVAL);
	/* A new open finds nothing; the index is free for the next card. */
	KT_EXPECT_EQ(chardevt::open_error(t.open(unsigned(snd_major), 0)), long(-ENODEV));
	/* The close runs the control file's own release, the last reference frees the card. */
	chardevt::close(f);
	KT_EXPECT_EQ(frees, 1);
	snd_card *again = bare_card(-1);
	KT_ASSERT_NOT_NULL(again);
	KT_EXPECT_EQ(again->number, 0);
	snd_card_free(again);
}

KTEST(snd_card, the_boot_list_shows_no_card)
{
	/* tovra_sound_last_init ran at boot with no driver loaded. */
	KT_EXPECT_TRUE(ring_logged_since(0, "Tovra device list:\n"));
	KT_EXPECT_TRUE(ring_logged_since(0, "  No soundcards found.\n"));
	KT_EXPECT_TRUE(ring_logged_since(0, "Tovra Driver Initialized.\n"));
}

namespace {

// Passes the card to the thread, since free_card ignores its argument.
snd_card *freed_card;
long free_card(void *) { return snd_card_free(freed_card); }

} // namespace

KTEST(snd_card, free_waits_for_the_last_open_file)
{
	chardevt::nodes t;
	KT_ASSERT_EQ(sndtest::test_card_create(-1, nullptr, &freed_card), 0);
	freed_card->private_free = count_free;
	frees = 0;
	file *a = t.open(unsigned(snd_major), 0), *b = t.open(unsigned(snd_major), 0);
	KT_ASSERT_FALSE(IS_ERR(a) || IS_ERR(b));
	// snd_card_free sleeps until the last file is closed. Called from the test itself it would
	// never return, because the test holds both files.
	sleept::thread *th = sleept::spawn(free_card);
	sleept::settle();
	KT_EXPECT_FALSE(th->done);
	// The slot is emptied before the wait, so nobody can find the card while its files drain.
	KT_EXPECT_NULL(snd_cards[0]);
	chardevt::close(a);
	sleept::settle();
	KT_EXPECT_FALSE(th->done);
	chardevt::close(b);
	sleept::settle();
	KT_EXPECT_TRUE(th->done);
	KT_EXPECT_EQ(th->result, 0l);
	KT_EXPECT_EQ(frees, 1);
}

KTEST(snd_card, quirk_lookup_takes_the_first_entry_that_matches)
{
	// The device is masked before it is compared: 0x81ab & 0xff00 is 0x8100, so the first row
	// matches. A zero mask takes any device of the vendor, which hides the row after it, and the
	// zero vendor ends the table.
	static const snd_pci_quirk table[] = {
		{ 0x1043, 0x8100, 0xff00, 1, "masked" },
		{ 0x1043, 0x1234, 0xffff, 2, "exact" },
		{ 0x1028, 0, 0, 3, "any of the vendor" },
		{ 0x1028, 0x0001, 0xffff, 4, "never reached" },
		{ 0, 0, 0, 0, nullptr },
	};
	static const struct {
		u16 vendor, device;
		int value;
	} cases[] = {
		{ 0x1043, 0x81ab, 1 }, { 0x1043, 0x1234, 2 }, { 0x1043, 0x1235, 0 },
		{ 0x1028, 0x0001, 3 }, { 0x8086, 0x1234, 0 },
	};
	for (const auto &c : cases) {
		const snd_pci_quirk *q = snd_pci_quirk_lookup_id(c.vendor, c.device, table);
		// No real row has the value 0, so 0 can stand for no match.
		KT_EXPECT_EQ(q ? q->value : 0, c.value);
	}
	static pci_dev pci;
	pci.subsystem_vendor = 0x1043;
	pci.subsystem_device = 0x1234;
	KT_EXPECT_EQ(snd_pci_quirk_lookup(&pci, table), &table[1]);
}

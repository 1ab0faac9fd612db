/*
 * Host adapters: numbering that never reuses, the limits taken from the
 * template, refused registrations, references through removal, lookup,
 * and the host and device state machines as tables.
 */
#include <qarno/ktest.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"

namespace {

// Turns away whatever is queued. The tests here work on the host's lifetime and states, not on
// commands.
int no_queue(Scsi_Host *, scsi_cmnd *) { return SCSI_MLQUEUE_HOST_BUSY; }

scsi_host_template tmpl(int can_queue, unsigned short max_sectors)
{
	scsi_host_template t = {};
	t.name = "hosttest";
	t.queuecommand = no_queue;
	t.can_queue = can_queue;
	t.max_sectors = max_sectors;
	t.this_id = -1;
	t.sg_tablesize = 16;
	return t;
}

using irqs_on = kt_irqs_on;

} // namespace

KTEST(scsi_hosts, numbers_limits_and_refusals)
{
	irqs_on on;
	scsi_host_template t = tmpl(2, 240);
	Scsi_Host *a = scsi_host_alloc(&t, 16);
	KT_ASSERT_NOT_NULL(a);
	// The number is kept in a local because the host may not be read after its put below.
	unsigned n = a->host_no;
	KT_EXPECT_EQ(a->max_sectors, 240);
	KT_EXPECT_EQ(a->max_host_blocked, 7u);
	KT_EXPECT_EQ(a->dma_boundary, 0xfffffffful);
	KT_EXPECT_EQ(a->max_cmd_len, 12);
	KT_EXPECT_EQ(a->max_id, 8u);
	KT_EXPECT_EQ(a->active_mode, MODE_INITIATOR);
	KT_EXPECT_EQ(a->dma_channel, 0xff);
	KT_EXPECT_STREQ(scsi_host_state_name(a->shost_state), "created");
	scsi_host_put(a);

	// A template without a sector limit gets the default of 1024, where 240 was taken as it stood.
	t.max_sectors = 0;
	Scsi_Host *b = scsi_host_alloc(&t, 0);
	KT_ASSERT_NOT_NULL(b);
	// The first host is already gone, yet its number is not handed out again.
	KT_EXPECT_EQ(b->host_no, n + 1);
	KT_EXPECT_EQ(b->max_sectors, 1024);

	// The limit is cleared on the host, not in the template, so it is the registration that has to
	// notice it. The line with the host's name is logged before the refusal.
	b->can_queue = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(scsi_add_host(b, nullptr), -EINVAL);
	char want[80];
	snprintf(want, sizeof(want), "scsi%u : hosttest\nhosttest: can_queue = 0 no longer supported\n", n + 1);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), want);
	scsi_host_put(b);

	KT_EXPECT_NULL(scsi_host_lookup(u16(n + 1000)));
}

KTEST(scsi_hosts, references_through_registration_and_removal)
{
	irqs_on on;
	scsi_host_template t = tmpl(1, 0);
	Scsi_Host *h = scsi_host_alloc(&t, 0);
	KT_ASSERT_NOT_NULL(h);
	KT_ASSERT_EQ(scsi_add_host(h, nullptr), 0);
	KT_EXPECT_STREQ(scsi_host_state_name(h->shost_state), "running");
	// Counted after registration, so that what registration itself holds is included. A lookup
	// must then add exactly one reference, which the caller gives back with a put.
	int before = h->shost_gendev.kobj.kref;

	Scsi_Host *found = scsi_host_lookup(u16(h->host_no));
	KT_EXPECT_EQ(found, h);
	KT_EXPECT_EQ(h->shost_gendev.kobj.kref, before + 1);
	scsi_host_put(found);

	/* A host in recovery ends "deleted/recovery"; removing it again does nothing. */
	KT_EXPECT_EQ(scsi_host_set_state(h, SHOST_RECOVERY), 0);
	scsi_remove_host(h);
	KT_EXPECT_STREQ(scsi_host_state_name(h->shost_state), "deleted/recovery");
	scsi_remove_host(h);
	KT_EXPECT_STREQ(scsi_host_state_name(h->shost_state), "deleted/recovery");
	/* Only the allocation's reference is left: the class device gave its own back. */
	KT_EXPECT_EQ(h->shost_gendev.kobj.kref, 1);
	// The structure is still alive through the last reference, but a removed host must not be
	// found any more.
	KT_EXPECT_NULL(scsi_host_lookup(u16(h->host_no)));
	scsi_host_put(h);
}

KTEST(scsi_hosts, host_state_table)
{
	/* allowed[to][from], states 1..7 */
	const bool allowed[8][8] = {
		{},
		{0, 1, 0, 0, 0, 0, 0, 0},
		{0, 1, 1, 0, 0, 1, 0, 0},
		{0, 1, 1, 1, 0, 0, 1, 0},
		{0, 0, 0, 1, 1, 0, 0, 1},
		{0, 0, 1, 0, 0, 1, 0, 0},
		{0, 0, 0, 1, 0, 1, 1, 0},
		{0, 0, 0, 0, 0, 0, 1, 1},
	};
	/* Transports and host drivers move their hosts through it. */
	static const offered_symbol calls[] = {
		OFFERED(scsi_host_set_state), OFFERED(scsi_device_set_state), OFFERED(scsi_host_alloc),
		OFFERED(scsi_add_host_with_dma), OFFERED(scsi_remove_host), OFFERED(scsi_host_get),
		OFFERED(scsi_host_put), OFFERED(scsi_host_lookup), OFFERED(scsi_is_host_device),
		OFFERED(scsi_register), OFFERED(scsi_unregister), OFFERED(scsi_queue_work), OFFERED(scsi_flush_work),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
	// A zeroed host on the stack is enough, as no more than its state is set and read here.
	Scsi_Host h = {};
	for (int from = 1; from <= 7; from++)
		for (int to = 1; to <= 7; to++) {
			// The starting state is written directly, so no pair depends on the one before. Rows
			// are the target: allowed[3][2] and allowed[4][3] are set but allowed[4][2] is not, so
			// a host in state 2 cannot go straight to 4 but can pass through 3. Setting the state
			// a host already has succeeds.
			h.shost_state = scsi_host_state(from);
			int r = scsi_host_set_state(&h, scsi_host_state(to));
			KT_EXPECT_EQ(r, allowed[to][from] ? 0 : -EINVAL);
			// A refused change must also leave the old state in place, not just return an error.
			KT_EXPECT_EQ(int(h.shost_state), allowed[to][from] ? to : from);
		}
}

KTEST(scsi_hosts, device_state_table)
{
	/* allowed[to][from], states 1..9 */
	const bool allowed[10][10] = {
		{},
		{0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
		{0, 1, 1, 0, 0, 1, 1, 1, 1, 0},
		{0, 1, 1, 1, 0, 1, 1, 1, 1, 0},
		{0, 1, 1, 1, 1, 0, 1, 1, 0, 0},
		{0, 0, 1, 0, 0, 1, 1, 1, 0, 0},
		{0, 1, 1, 0, 0, 1, 1, 0, 1, 0},
		{0, 1, 1, 0, 0, 1, 0, 1, 1, 0},
		{0, 0, 1, 0, 0, 0, 0, 0, 1, 1},
		{0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
	};
	// Indexed by state number. States start at 1, so entry 0 is a filler that the loops never
	// reach.
	const char *names[] = {nullptr, "created", "running", "cancel", "deleted", "quiesce", "offline",
			       "transport-offline", "blocked", "created-blocked"};
	scsi_device d = {};
	for (int from = 1; from <= 9; from++) {
		KT_EXPECT_STREQ(scsi_device_state_name(scsi_device_state(from)), names[from]);
		for (int to = 1; to <= 9; to++) {
			// Set anew for each target, since an accepted change has moved the device on. As an
			// example, quiesce (5) to deleted (4) is refused, while quiesce to cancel (3) and
			// cancel to deleted are accepted.
			d.sdev_state = scsi_device_state(from);
			int r = scsi_device_set_state(&d, scsi_device_state(to));
			KT_EXPECT_EQ(r, allowed[to][from] ? 0 : -EINVAL);
			KT_EXPECT_EQ(int(d.sdev_state), allowed[to][from] ? to : from);
		}
	}
}

KTEST(scsi_hosts, device_type_names_and_serials)
{
	// Names are padded with spaces to 17 characters, and codes 10 and 11 share one. 0x1e and 0x1f
	// have names of their own, though 20, below them, is unknown.
	KT_EXPECT_STREQ(scsi_device_type(10), "ASC IT8          ");
	KT_EXPECT_STREQ(scsi_device_type(11), "ASC IT8          ");
	KT_EXPECT_STREQ(scsi_device_type(18), "Automation/Drive ");
	KT_EXPECT_STREQ(scsi_device_type(0x1e), "Well-known LUN   ");
	KT_EXPECT_STREQ(scsi_device_type(0x1f), "No Device        ");
	KT_EXPECT_STREQ(scsi_device_type(20), "Unknown          ");
	Scsi_Host h = {};
	scsi_cmnd c = {};
	// The last 32-bit value is still handed out. The counter then wraps to 0, which is skipped, so
	// the next command gets 1 even though serial_number is an unsigned long.
	h.cmd_serial_number = 0xffffffff;
	scsi_cmd_get_serial(&h, &c);
	KT_EXPECT_EQ(c.serial_number, 0xfffffffful);
	scsi_cmd_get_serial(&h, &c);
	KT_EXPECT_EQ(c.serial_number, 1ul);
}

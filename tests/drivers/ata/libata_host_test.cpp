/*
 * Hosts and ports around registration: starting the ports with the
 * unwinding of a failed start and the stop resource, a host of dummy
 * ports only.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/string.h>
#include "tests/drivers/ata/sim_ata.h"
#include "tests/ktest/log_text.h"

namespace {

/* What the port operations were called with, in order: "+N" start, "-N" stop, "h" host stop. */
char calls[64];
int fail_port = -1;
int fail_rc;

void note(const char *what, unsigned port_no)
{
	size_t n = strlen(calls);
	snprintf(calls + n, sizeof(calls) - n, "%s%u ", what, port_no);
}

int rec_port_start(ata_port *ap)
{
	if ((int)ap->port_no == fail_port)
		return fail_rc;
	note("+", ap->port_no);
	return 0;
}

void rec_port_stop(ata_port *ap) { note("-", ap->port_no); }

void rec_host_stop(ata_host *)
{
	size_t n = strlen(calls);
	snprintf(calls + n, sizeof(calls) - n, "h");
}

void no_eh(ata_port *) {}

ata_port_operations rec_ops = {
	.error_handler = no_eh,
	.port_start = rec_port_start,
	.port_stop = rec_port_stop,
	.host_stop = rec_host_stop,
};

const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

} // namespace

KTEST(libata_host, start_stops_what_it_started)
{
	struct {
		int fail_port, rc;
		const char *after_start; /* calls once ata_host_start returned */
		const char *after_release; /* and once the device's resources were released */
		const char *msg;
	} cases[] = {
		{-1, 0, "+0 +1 +2 ", "+0 +1 +2 -0 -1 -2 h", nullptr},
		/* the ports started before are stopped, last first; no stop resource is left */
		{2, -EIO, "+0 +1 -1 -0 ", "+0 +1 -1 -0 ", "failed to start port 2 (errno=-5)\n"},
		/* no port there: no message */
		{1, -ENODEV, "+0 -0 ", "+0 -0 ", nullptr},
	};
	for (auto &c : cases) {
		device dev;
		simata::add_controller(&dev);
		ata_port_info pi = {};
		pi.port_ops = &rec_ops;
		const ata_port_info *ppi[] = {&pi, nullptr};
		ata_host *host = ata_host_alloc_pinfo(&dev, ppi, 3);
		KT_ASSERT_NOT_NULL(host);
		for (unsigned i = 0; i < 3; i++)
			host->ports[i]->pflags &= ~ATA_PFLAG_FROZEN;
		calls[0] = '\0';
		fail_port = c.fail_port;
		fail_rc = c.rc;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ata_host_start(host), c.rc);
		KT_EXPECT_STREQ(calls, c.after_start);
		KT_EXPECT_EQ(!!(host->flags & ATA_HOST_STARTED), c.rc == 0);
		if (c.msg)
			KT_EXPECT_TRUE(strstr(since(mark), c.msg) != nullptr);
		else
			KT_EXPECT_STREQ(since(mark), "");
		if (!c.rc) {
			/* every port is frozen by its start; a second start does nothing */
			for (unsigned i = 0; i < 3; i++)
				KT_EXPECT_TRUE(host->ports[i]->pflags & ATA_PFLAG_FROZEN);
			KT_EXPECT_EQ(ata_host_start(host), 0);
			KT_EXPECT_STREQ(calls, c.after_start);
		}
		simata::remove_controller(&dev);
		KT_EXPECT_STREQ(calls, c.after_release);
	}
	fail_port = -1;
}

/* A controller whose every port is unused has no operations table of its own. */
KTEST(libata_host, host_of_dummy_ports_starts)
{
	device dev;
	simata::add_controller(&dev);
	const ata_port_info *ppi[] = {&ata_dummy_port_info, nullptr};
	ata_host *host = ata_host_alloc_pinfo(&dev, ppi, 2);
	KT_ASSERT_NOT_NULL(host);
	KT_EXPECT_TRUE(host->ops == nullptr);
	KT_EXPECT_EQ(ata_host_start(host), 0);
	KT_EXPECT_TRUE(host->flags & ATA_HOST_STARTED);
	simata::remove_controller(&dev);
}

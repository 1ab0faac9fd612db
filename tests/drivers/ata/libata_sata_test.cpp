/*
 * SATA link control against a scripted register file: resume and its
 * retries, debounce, COMRESET on a port that may carry a port
 * multiplier, the readiness wait's verdicts, the speed limits read at
 * registration, and the power-state sleep giving up error handling.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/libata.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include "tests/drivers/ata/ata_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* SStatus, SError, SControl, SActive, SNotification, and how they misbehave. */
struct scr_file {
	u32 reg[5];
	unsigned drop_scontrol; /* SControl writes ignored before one sticks */
	unsigned scontrol_writes;
	bool flip_det;          /* every SStatus read flips DET between 1 and 3 */
	int fail_reg;           /* reads of it scribble on the answer and fail; -1: none */
} scr;

void scr_reset(u32 sstatus, u32 scontrol)
{
	memset(&scr, 0, sizeof(scr));
	scr.reg[SCR_STATUS] = sstatus;
	scr.reg[SCR_CONTROL] = scontrol;
	scr.reg[SCR_ERROR] = SERR_PHYRDY_CHG;
	scr.fail_reg = -1;
}

int file_scr_read(ata_link *, unsigned reg, u32 *val)
{
	if ((int)reg == scr.fail_reg) {
		*val = 0xdeadbeef;
		return -EIO;
	}
	if (reg == SCR_STATUS && scr.flip_det)
		scr.reg[SCR_STATUS] ^= 0x2;
	*val = scr.reg[reg];
	return 0;
}

int file_scr_write(ata_link *, unsigned reg, u32 val)
{
	if (reg == SCR_CONTROL) {
		scr.scontrol_writes++;
		if (scr.drop_scontrol) {
			scr.drop_scontrol--;
			return 0;
		}
	}
	scr.reg[reg] = reg == SCR_ERROR ? scr.reg[reg] & ~val : val;
	return 0;
}

ata_port_operations scr_ops = {
	.scr_read = file_scr_read,
	.scr_write = file_scr_write,
};

const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

const unsigned long quick_timing[3] = {1, 20, 50};

int ready_answer;
unsigned ready_calls;
int check_ready(ata_link *)
{
	ready_calls++;
	return ready_answer;
}

} // namespace

KTEST(libata_sata, resume_retries)
{
	struct {
		unsigned dropped;
		unsigned writes;
		u32 scontrol, serror;
		const char *msg; /* null: no warning */
	} cases[] = {
		{0, 1, 0x310, 0, nullptr},
		{2, 3, 0x310, 0, "link resume succeeded after 2 retries\n"},
		/* never right: the caller goes on, SError untouched */
		{9, 5, 0x314, SERR_PHYRDY_CHG, "failed to resume link (SControl 314)\n"},
	};
	for (auto &c : cases) {
		ata_fixture f(&scr_ops, ATA_FLAG_SATA);
		scr_reset(0x113, 0x314);
		scr.drop_scontrol = c.dropped;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(sata_link_resume(f.link, quick_timing, jiffies + HZ), 0);
		KT_EXPECT_EQ(scr.scontrol_writes, c.writes);
		KT_EXPECT_EQ(scr.reg[SCR_CONTROL], c.scontrol); /* the speed field is kept */
		KT_EXPECT_EQ(scr.reg[SCR_ERROR], c.serror);
		if (c.msg)
			KT_EXPECT_TRUE(strstr(since(mark), c.msg) != nullptr);
		else
			KT_EXPECT_STREQ(since(mark), "");
	}
}

KTEST(libata_sata, debounce_and_comreset)
{
	ata_fixture f(&scr_ops, ATA_FLAG_SATA);
	scr_reset(0x113, 0x300);
	KT_EXPECT_EQ(sata_link_debounce(f.link, quick_timing, jiffies + HZ), 0);
	/* DET never settles: broken pipe once the table's timeout passed */
	scr.flip_det = true;
	KT_EXPECT_EQ(sata_link_debounce(f.link, quick_timing, jiffies + HZ), -EPIPE);

	struct {
		unsigned long flags;
		u32 sstatus;
		int rc;
		bool online;
		unsigned ready_calls;
	} cases[] = {
		{ATA_FLAG_SATA, 0x113, 0, true, 1},
		/* a port multiplier may need a softreset to answer: try again */
		{ATA_FLAG_SATA | ATA_FLAG_PMP, 0x113, -EAGAIN, true, 1},
		{ATA_FLAG_SATA | ATA_FLAG_PMP, 0x0, 0, false, 0},
	};
	for (auto &c : cases) {
		f.ap->flags = c.flags;
		scr_reset(c.sstatus, 0x300);
		ready_answer = 1;
		ready_calls = 0;
		bool online = !c.online;
		KT_EXPECT_EQ(sata_link_hardreset(f.link, quick_timing, jiffies + HZ, &online, check_ready), c.rc);
		KT_EXPECT_EQ(online, c.online);
		KT_EXPECT_EQ(ready_calls, c.ready_calls);
		KT_EXPECT_EQ(scr.reg[SCR_CONTROL], 0x300u);
	}
	/* the standard hard reset leaves classifying to a softreset */
	f.ap->flags = ATA_FLAG_SATA;
	scr_reset(0x113, 0x300);
	KT_EXPECT_EQ(sata_std_hardreset(f.link, nullptr, jiffies + 10 * HZ), -EAGAIN);
}

KTEST(libata_sata, wait_ready_verdicts)
{
	struct {
		unsigned long flags;
		int fail_reg; /* SCR_STATUS: the link is neither online nor offline */
		u32 sstatus;
		int answer, rc;
		bool waited;
	} cases[] = {
		{0, -1, 0, 1, 0, false},
		{0, -1, 0, -EIO, -EIO, false},
		/* a parallel port that reports no device is not waited for */
		{0, -1, 0, -ENODEV, -ENODEV, false},
		/* an online link's device is waited for up to the deadline */
		{ATA_FLAG_SATA, -1, 0x113, -ENODEV, -EBUSY, true},
		{ATA_FLAG_SATA, -1, 0x113, 0, -EBUSY, true},
		/* offline: absent at once; neither: absent once the no-device time is over */
		{ATA_FLAG_SATA, -1, 0x4, -ENODEV, -ENODEV, false},
		{ATA_FLAG_SATA, SCR_STATUS, 0, -ENODEV, -ENODEV, true},
	};
	for (auto &c : cases) {
		ata_fixture f(&scr_ops, c.flags);
		scr_reset(c.sstatus, 0x300);
		scr.fail_reg = c.fail_reg;
		ready_answer = c.answer;
		ready_calls = 0;
		KT_EXPECT_EQ(ata_wait_ready(f.link, jiffies + HZ, check_ready), c.rc);
		KT_EXPECT_EQ(ready_calls > 1, c.waited);
	}
}

KTEST(libata_sata, speed_limits_from_scontrol)
{
	ata_fixture f(&scr_ops, ATA_FLAG_SATA);
	scr_reset(0x123, 0x320);
	KT_ASSERT_EQ(sata_link_init_spd(f.link), 0);
	KT_EXPECT_EQ(f.link->saved_scontrol, 0x320u);
	KT_EXPECT_EQ(f.link->hw_sata_spd_limit, 0x3u);
	KT_EXPECT_EQ(f.link->sata_spd_limit, 0x3u);

	/* a failed read changes nothing, whatever the driver left in the answer */
	scr.fail_reg = SCR_CONTROL;
	f.link->saved_scontrol = 0x300;
	f.link->hw_sata_spd_limit = ~0u;
	KT_EXPECT_EQ(sata_link_init_spd(f.link), -EIO);
	KT_EXPECT_EQ(f.link->saved_scontrol, 0x300u);
	KT_EXPECT_EQ(f.link->hw_sata_spd_limit, ~0u);
	KT_EXPECT_EQ(f.link->sata_spd_limit, 0x3u);
}

namespace {
task_struct *owner_seen = reinterpret_cast<task_struct *>(1);
void look_at_owner(unsigned long data) { owner_seen = reinterpret_cast<ata_host *>(data)->eh_owner; }
} // namespace

/* Other ports of the host run their error handling while this link wakes up. */
KTEST(libata_sata, power_wake_sleep_gives_up_error_handling)
{
	ata_fixture f(&scr_ops, ATA_FLAG_SATA);
	scr_reset(0x113, 0x300);
	timer_list t;
	setup_timer(&t, look_at_owner, reinterpret_cast<unsigned long>(f.host));
	ata_eh_acquire(f.ap);
	mod_timer(&t, jiffies + 2);
	KT_EXPECT_EQ(sata_link_scr_lpm(f.link, ATA_LPM_MAX_POWER, true), 0);
	KT_EXPECT_TRUE(f.host->eh_owner == current);
	ata_eh_release(f.ap);
	del_timer_sync(&t);
	KT_EXPECT_TRUE(owner_seen == nullptr);
	KT_EXPECT_EQ(scr.reg[SCR_CONTROL], 0x4700u);
	KT_EXPECT_EQ(scr.reg[SCR_ERROR], 0u);
}

/*
 * The reboot call's checks as a program meets them: privilege first, then
 * the guard words, then the command; the Ctrl-Alt-Del switch and where
 * Ctrl-Alt-Del goes when it does not restart.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/pid.h>
#include <qarno/reboot.h>
#include <qarno/signal.h>
#include <qarno/utsname.h>
#include "sys_fixture.h"
#include "tests/ktest/exported.h"

using namespace syst;

namespace {

constexpr u32 NR_REBOOT = 4088;

struct reboot_seen {
	long r[8];
	int cad_off, cad_on;
	bool sigint_pending;
};
constinit reboot_seen rs;

long block_signals()
{
	sigfillset(&get_current()->blocked);
	return 0;
}

void reboot_program(program &p)
{
	reboot_seen &s = rs;
	int cad = C_A_D;
	long *r = s.r;
	r[0] = sys(p, NR_REBOOT, 0, 0, REBOOT_CMD_CAD_OFF);                        /* wrong first guard */
	r[1] = sys(p, NR_REBOOT, REBOOT_MAGIC1, 12345, REBOOT_CMD_CAD_OFF);         /* wrong second guard */
	r[2] = sys(p, NR_REBOOT, REBOOT_MAGIC1, REBOOT_MAGIC2B, REBOOT_CMD_CAD_OFF);
	s.cad_off = C_A_D;
	r[3] = sys(p, NR_REBOOT, REBOOT_MAGIC1, REBOOT_MAGIC2C, REBOOT_CMD_CAD_ON);
	s.cad_on = C_A_D;
	r[4] = sys(p, NR_REBOOT, REBOOT_MAGIC1, REBOOT_MAGIC2, 0x12345678);        /* no such command */
	/* The restart command's string, from the fourth argument, is read before anything goes down. */
	r[5] = sys(p, NR_REBOOT, REBOOT_MAGIC1, REBOOT_MAGIC2A, REBOOT_CMD_RESTART2, BAD);

	/* With the switch off, Ctrl-Alt-Del is SIGINT to cad_pid. */
	{
		kid k(block_signals);
		pid *saved = cad_pid;
		cad_pid = find_get_pid(k.nr);
		C_A_D = 0;
		ctrl_alt_del();
		s.sigint_pending = sigismember(&k.task()->signal->shared_pending.signal, SIGINT);
		put_pid(cad_pid);
		cad_pid = saved;
	}
	C_A_D = cad;

	sys(p, NR_SETRESUID, 1000, 1000, 1000);
	r[6] = sys(p, NR_REBOOT, 0, 0, REBOOT_CMD_CAD_OFF); /* privilege before the guards */
	r[7] = sys(p, NR_REBOOT, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_OFF);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_reboot, privilege_then_guards_then_command)
{
	rs = {};
	KT_ASSERT_GT(run_as_program("/e/reboot", reboot_program), 0);
	const long want[8] = { -EINVAL, -EINVAL, 0, 0, -EINVAL, -EFAULT, -EPERM, -EPERM };
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(rs.r[i], want[i]);
	KT_EXPECT_EQ(rs.cad_off, 0);
	KT_EXPECT_EQ(rs.cad_on, 1);
	KT_EXPECT_TRUE(rs.sigint_pending);
	KT_EXPECT_EQ(C_A_D, 1);
}

/* Drivers loaded as modules join the reboot chain, take the machine down and read the system's name. */
KTEST(kernel_sys_reboot, the_ways_down_and_the_name_record_are_exported)
{
	static const offered_symbol offered[] = {
		OFFERED(register_reboot_notifier), OFFERED(unregister_reboot_notifier),
		OFFERED(kernel_restart_prepare), OFFERED(kernel_restart), OFFERED(kernel_halt),
		OFFERED(kernel_power_off), OFFERED(emergency_restart), OFFERED(orderly_poweroff),
		OFFERED(init_uts_ns), OFFERED(uts_sem), OFFERED(utsname)
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}

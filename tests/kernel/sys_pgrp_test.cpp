/*
 * Process groups and sessions as a program sees them: who may move whom
 * between groups, when a new session can start, and that starting one
 * leaves no controlling terminal.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include "tests/drivers/tty/tty_io_fixture.h"
#include "sys_fixture.h"

using namespace syst;

namespace {

struct pgrp_seen {
	long sid, sid_again, leader_moves, getsid0, getpgrp0;
	long table[9];
	int kids[4];
	long kid_sid_self, kid_sid_group_leader, getsid_kid, getpgid_kid;
	long unknown_pgid, unknown_sid;
};
constinit pgrp_seen ps;

long become_session() { return sys_setsid(); }
long lead_group_then_setsid()
{
	sys_setpgid(0, 0);
	return sys_setsid();
}

void pgrp_program(program &p)
{
	pgrp_seen &s = ps;
	int me = task_pid_vnr(get_current());
	s.sid = sys(p, NR_SETSID) - me;
	s.sid_again = sys(p, NR_SETSID);
	s.leader_moves = sys(p, NR_SETPGID, 0, 0);
	s.getsid0 = sys(p, NR_GETSID, 0) - me;
	s.getpgrp0 = sys(p, NR_GETPGRP) - me;

	kid a, b, c(become_session), d(lead_group_then_setsid);
	b.task()->did_exec = 1;
	u32 table[9][2] = {
		{ (u32)a.nr, 0 },       /* a child moves to a group of its own */
		{ (u32)a.nr, (u32)me },  /* and back into the caller's */
		{ (u32)b.nr, 0 },       /* a child that executed a program */
		{ (u32)c.nr, 0 },       /* a child in another session */
		{ 1, 0 },               /* neither a child nor the caller */
		{ (u32)a.nr, (u32)-1 }, /* a negative group */
		{ 30000, 0 },           /* no such process */
		{ (u32)a.nr, 30000 },   /* no such group */
		{ (u32)a.nr, (u32)c.nr }, /* a group of another session */
	};
	for (int i = 0; i < 9; i++)
		s.table[i] = sys(p, NR_SETPGID, table[i][0], table[i][1]);
	s.kid_sid_self = c.result - c.nr;
	s.kid_sid_group_leader = d.result;
	s.getsid_kid = sys(p, NR_GETSID, (u32)c.nr) - c.nr;
	s.getpgid_kid = sys(p, NR_GETPGID, (u32)c.nr) - c.nr;
	s.unknown_pgid = sys(p, NR_GETPGID, 30000);
	s.unknown_sid = sys(p, NR_GETSID, 30000);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_pgrp, who_may_move_whom_and_when_a_session_starts)
{
	ps = {};
	KT_ASSERT_GT(run_as_program("/e/pgrp", pgrp_program), 0);
	KT_EXPECT_EQ(ps.sid, 0);
	KT_EXPECT_EQ(ps.sid_again, -EPERM);
	KT_EXPECT_EQ(ps.leader_moves, -EPERM);
	KT_EXPECT_EQ(ps.getsid0, 0);
	KT_EXPECT_EQ(ps.getpgrp0, 0);
	const long want[9] = { 0, 0, -EACCES, -EPERM, -ESRCH, -EINVAL, -ESRCH, -EPERM, -EPERM };
	for (int i = 0; i < 9; i++)
		KT_EXPECT_EQ(ps.table[i], want[i]);
	KT_EXPECT_EQ(ps.kid_sid_self, 0);
	KT_EXPECT_EQ(ps.kid_sid_group_leader, -EPERM);
	KT_EXPECT_EQ(ps.getsid_kid, 0);
	KT_EXPECT_EQ(ps.getpgid_kid, 0);
	KT_EXPECT_EQ(ps.unknown_pgid, -ESRCH);
	KT_EXPECT_EQ(ps.unknown_sid, -ESRCH);
}

/* A session leader with a terminal that starts a new session loses the terminal. */
KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_pgrp, a_new_session_has_no_controlling_terminal)
{
	ttyio::term t;
	task_struct *self = get_current();
	pid *group = self->pids[PIDTYPE_PGID].pid, *session = self->pids[PIDTYPE_SID].pid;
	int leader = self->signal->leader;
	self->signal->leader = 1;
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0);
	KT_EXPECT_TRUE(self->signal->tty == t.tty(fd));
	self->signal->leader = 0;
	long sid = sys_setsid();
	KT_EXPECT_EQ(sid, (long)task_pid_vnr(self));
	KT_EXPECT_TRUE(self->signal->tty == nullptr);
	KT_EXPECT_EQ(self->signal->leader, 1);
	{
		guard<irqsave> g;
		change_pid(self, PIDTYPE_SID, session);
		change_pid(self, PIDTYPE_PGID, group);
	}
	self->signal->leader = leader;
}

/*
 * What the kinds share: the operations ipc(2) knows and refuses, the
 * /proc/sysvipc files' text, and the IPC sysctls with the msgmni
 * recomputation they switch on and off.
 */
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/stat.h>
#include <qarno/time.h>
#include "ipc_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/boot_text.h"

using namespace ipct;

namespace {

// Makes ipc(2) calls through the o32 entry and compares results, user buffers and /proc text with
// what is expected. Each test first builds a fixture, which maps the user window and finally
// removes the objects left; those that read /proc also mount it, so they run at the mounts stage.
// MSG holds what is sent, BUF what is received and KLUDGE the record of a version 0 receive, all
// inside the window.
constexpr u32 MSG = UB + 0x100, BUF = UB + 0x1000, KLUDGE = UB + 0x2000;

} // namespace

KTEST(ipc_common, operations_without_an_entry)
{
	// Needed although no buffer is passed: ipc() stores its last two arguments on a stack inside
	// the window mapped here.
	fixture f;
	// These lie around the three known groups, 1 to 4, 11 to 14 and 21 to 24. 0xffff is the
	// highest number, as the version starts at bit 16.
	static constexpr u32 absent[] = { 0, 5, 6, 7, 8, 9, 10, 15, 16, 17, 18, 19, 20, 25, 26, 0xffff };
	for (u32 call : absent)
		KT_EXPECT_EQ(ipc(call, 0, 0, 0, 0, 0), -ENOSYS);
	/* The attach call of version 1 is refused outright. */
	KT_EXPECT_EQ(ipc(SHMAT | (1u << 16), 0, 0, 0, 0, 0), -EINVAL);
}

KTEST(ipc_common, receive_of_version_zero_passes_a_record)
{
	fixture f;
	long id = msgget(IPC_PRIVATE, 0600);
	// Type 6 is queued first and 6 is also the fifth argument below, so getting "two" proves that
	// the type came from the record.
	put_msg(MSG, 6, "six", 3);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 3, 0), 0);
	put_msg(MSG, 2, "two", 3);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 3, 0), 0);
	at<u32>(KLUDGE) = BUF;
	at<s32>(KLUDGE + 4) = 2;
	// The result counts the text alone, 3 bytes, without the 4-byte type before it.
	KT_EXPECT_EQ(ipc(MSGRCV, (u32)id, 16, IPC_NOWAIT, KLUDGE, 6), 3);
	KT_EXPECT_EQ(at<s32>(BUF), 2);
	KT_EXPECT_EQ(memcmp(&at<char>(BUF + 4), "two", 3), 0);
	KT_EXPECT_EQ(ipc(MSGRCV, (u32)id, 16, IPC_NOWAIT, 0, 6), -EINVAL);
	KT_EXPECT_EQ(ipc(MSGRCV, (u32)id, 16, IPC_NOWAIT, BAD, 6), -EFAULT);
	/* Version 1 takes the type from the fifth argument. */
	KT_EXPECT_EQ(ipc(MSGRCV | (1u << 16), (u32)id, 16, IPC_NOWAIT, BUF, 6), 3);
	KT_EXPECT_EQ(at<s32>(BUF), 6);
}

KTEST_AT(KT_STAGE_MOUNTS, ipc_common, proc_files_list_every_object)
{
	fixture f;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char text[1024], want[1024];
	KT_EXPECT_EQ(proct::read_file("/proc/sysvipc/msg", text, sizeof(text)), 120l);
	KT_EXPECT_STREQ(text, "       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid      stime      rtime      ctime\n");
	KT_EXPECT_EQ(proct::read_file("/proc/sysvipc/sem", text, sizeof(text)), 85l);
	KT_EXPECT_STREQ(text, "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n");

	long q1 = msgget(4660, IPC_CREAT | 0600), q2 = msgget(IPC_PRIVATE, 0644);
	put_msg(MSG, 1, "hello", 5);
	KT_EXPECT_EQ(msgsnd((int)q2, MSG, 5, 0), 0);
	long s1 = semget(-2, 3, IPC_CREAT | 0666);
	// One reading serves for every time column. q1 gets no message, so its send time stays 0.
	u32 t = (u32)get_seconds();
	snprintf(want, sizeof(want),
	       "       key      msqid perms      cbytes       qnum lspid lrpid   uid   gid  cuid  cgid      stime      rtime      ctime\n"
	       "      4660 %10ld   600           0          0     0     0     0     0     0     0          0          0 %10u\n"
	       "         0 %10ld   644           5          1     1     0     0     0     0     0 %10u          0 %10u\n",
	       q1, t, q2, t, t);
	KT_EXPECT_GT(proct::read_file("/proc/sysvipc/msg", text, sizeof(text), 100), 0l);
	KT_EXPECT_STREQ(text, want);
	snprintf(want, sizeof(want),
	       "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n"
	       "        -2 %10ld   666          3     0     0     0     0          0 %10u\n",
	       s1, t);
	KT_EXPECT_GT(proct::read_file("/proc/sysvipc/sem", text, sizeof(text)), 0l);
	KT_EXPECT_STREQ(text, want);
	/* A removed object leaves the listing. */
	msgctl((int)q1, IPC_RMID, 0);
	KT_EXPECT_GT(proct::read_file("/proc/sysvipc/msg", text, sizeof(text)), 0l);
	KT_EXPECT_NULL(strstr(text, "4660"));
	KT_EXPECT_NOT_NULL(strstr(text, "   644           5          1"));
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/sysvipc/sem", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
}

namespace {

// Returns the bytes taken or a negative error. The terminator isn't sent, so "100\n" gives 4 and
// "" writes no bytes.
long write_sysctl(const char *name, const char *value)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/sys/kernel/%s", name);
	file *fl = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(fl))
		return PTR_ERR(fl);
	loff_t pos = 0;
	long r = vfs_write(fl, value, strlen(value), &pos);
	proct::close(fl);
	return r;
}

// The text is in a static buffer and lasts until the next call. A failed read gives "error", which
// matches no expected value.
const char *read_sysctl(const char *name)
{
	static char path[64], text[128];
	snprintf(path, sizeof(path), "/proc/sys/kernel/%s", name);
	if (proct::read_file(path, text, sizeof(text)) < 0)
		return "error";
	return text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, ipc_common, sysctls_and_the_msgmni_rule)
{
	fixture f;
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	struct {
		const char *name, *text;
	} const defaults[] = {
		{ "msgmax", "8192\n" },	 { "msgmnb", "16384\n" },    { "sem", "250\t32000\t32\t128\n" },
		{ "shmmax", "33554432\n" }, { "shmall", "2097152\n" }, { "shmmni", "4096\n" },
		{ "shm_rmid_forced", "0\n" }, { "auto_msgmni", "1\n" },
	};
	for (const auto &d : defaults)
		KT_EXPECT_STREQ(read_sysctl(d.name), d.text);
	/* One queue per 32nd of low memory at 16 KB each, at least 16. */
	int computed = (int)((totalram_pages / 32 * PAGE_SIZE) / 16384);
	// With 4 KB pages, 32768 pages give 1024 pages, or 4 MB, and so 256 queues; 1024 pages would
	// give 8, raised to 16.
	if (computed < 16)
		computed = 16;
	KT_EXPECT_EQ(init_ipc_ns.msg_ctlmni, computed);
	char line[40];
	snprintf(line, sizeof(line), "msgmni has been set to %d\n", computed);
	KT_EXPECT_TRUE(boot_logged(line));

	/* An empty write sets nothing, so the recomputation stays on. */
	KT_EXPECT_EQ(write_sysctl("msgmni", ""), 0l);
	KT_EXPECT_STREQ(read_sysctl("auto_msgmni"), "1\n");
	/* Setting msgmni by hand ends the recomputation; auto_msgmni 1 brings it back at once. */
	KT_EXPECT_EQ(write_sysctl("msgmni", "100\n"), 4l);
	KT_EXPECT_STREQ(read_sysctl("auto_msgmni"), "0\n");
	ipcns_notify(IPCNS_MEMCHANGED);
	KT_EXPECT_STREQ(read_sysctl("msgmni"), "100\n");
	KT_EXPECT_EQ(write_sysctl("auto_msgmni", "2"), -EINVAL);
	KT_EXPECT_EQ(write_sysctl("auto_msgmni", "1"), 1l);
	// No notification came in between, so writing 1 did the recomputation itself.
	KT_EXPECT_EQ(init_ipc_ns.msg_ctlmni, computed);
	init_ipc_ns.msg_ctlmni = 5;
	ipcns_notify(IPCNS_MEMCHANGED);
	KT_EXPECT_EQ(init_ipc_ns.msg_ctlmni, computed);
	KT_EXPECT_EQ(write_sysctl("shm_rmid_forced", "2"), -EINVAL);

	/* The limits bind the calls. */
	KT_EXPECT_EQ(write_sysctl("msgmax", "100"), 3l);
	long id = msgget(IPC_PRIVATE, 0600);
	at<s32>(MSG) = 1;
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 101, IPC_NOWAIT), -EINVAL);
	KT_EXPECT_EQ(msgsnd((int)id, MSG, 100, IPC_NOWAIT), 0);
	// The fixture removes objects but doesn't restore sysctls, so the limits are put back by hand.
	KT_EXPECT_EQ(write_sysctl("msgmax", "8192"), 4l);
	KT_EXPECT_EQ(write_sysctl("msgmnb", "64"), 2l);
	// A queue takes its byte limit when it is made, so a new one is needed.
	long small = msgget(IPC_PRIVATE, 0600);
	KT_EXPECT_EQ(msgsnd((int)small, MSG, 65, IPC_NOWAIT), -EAGAIN);
	KT_EXPECT_EQ(write_sysctl("msgmnb", "16384"), 5l);
	// The numbers are semaphores per set, semaphores in all, operations per call and sets. A set
	// of 3 breaks the first, a call with 2 operations the third.
	KT_EXPECT_EQ(write_sysctl("sem", "2 32000 1 128"), 13l);
	KT_EXPECT_EQ(semget(IPC_PRIVATE, 3, 0600), -EINVAL);
	long s = semget(IPC_PRIVATE, 2, 0600);
	at<sembuf>(MSG) = { 0, 1, 0 };
	at<sembuf>(MSG + 6) = { 1, 1, 0 };
	KT_EXPECT_EQ(semop((int)s, MSG, 2), -E2BIG);
	KT_EXPECT_EQ(write_sysctl("sem", "250 32000 32 128"), 16l);
	// The same set and operations now pass, as the limit on operations is read at each call.
	KT_EXPECT_EQ(semop((int)s, MSG, 2), 0);
}

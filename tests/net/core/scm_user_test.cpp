/*
 * Control messages: appending to a reader's buffer with truncation, the
 * parser's limits and refusals (lengths, descriptor counts, credentials a
 * sender may not claim), and delivery of passed files only as far as the
 * reader made room. Hosted only (user memory that faults).
 */
#include <qarno/ktest.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/net.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include "sim/usermem.h"
#include "tests/ktest/usermem_window.h"
#include "tests/fs/file_fixture.h"
#include "tests/ktest/test_cred.h"

namespace {

// CBASE is the user address the code under test writes to, and cbuf is the kernel memory behind
// it. The tests pass CBASE in msg_control and then read the outcome directly from cbuf.
constexpr unsigned long CBASE = 0x10100000;
alignas(8) u8 cbuf[256];

// The window maps the whole of cbuf. Its fault argument is an absolute user address, not an
// offset, and the default ~0ul lies outside the window, so nothing faults.
struct window : usermem_window {
	explicit window(unsigned long fault = ~0ul) : usermem_window(CBASE, cbuf, sizeof(cbuf), fault)
	{
		// Each new window refills the buffer, so a byte that still reads 0xee was not written
		// during the current case.
		memset(cbuf, 0xee, sizeof(cbuf));
	}
};

const cmsghdr *user_cmsg(size_t off = 0) { return reinterpret_cast<const cmsghdr *>(cbuf + off); }

/* A socket of the given family, as far as the parser looks. */
struct family_socket {
	socket_ops ops = {};
	::socket so = {};
	explicit family_socket(int family)
	{
		ops.family = family;
		// so.ops points into the same object, so a family_socket has to stay where it was built
		// while the socket is in use.
		so.ops = &ops;
	}
};

/* A kernel control buffer built message by message. */
struct control {
	alignas(4) u8 buf[1200] = {};
	size_t len = 0;
	// claimed_len changes only the length written in the header; data and cursor still follow
	// dlen, which lets a case lie about its length. Nothing checks the room in buf: the largest
	// use here is two messages of 200 and 54 descriptors, 812 + 228 = 1040 of 1200 bytes.
	void add(int level, int type, const void *data, u32 dlen, u32 claimed_len = 0)
	{
		cmsghdr h = { claimed_len ? claimed_len : CMSG_LEN(dlen), level, type };
		memcpy(buf + len, &h, sizeof(h));
		memcpy(buf + len + sizeof(h), data, dlen);
		len += CMSG_SPACE(dlen);
	}
	// The header points at this object's buf, so the control must outlive the msghdr returned.
	msghdr msg()
	{
		msghdr m = {};
		m.msg_control = buf;
		m.msg_controllen = len;
		return m;
	}
};

int send(int family, control &c, scm_cookie &scm)
{
	family_socket s(family);
	msghdr m = c.msg();
	// The cookie is cleared before parsing, so a null fp, pid or cred afterwards says something
	// about this call and not an earlier one.
	scm = {};
	return __scm_send(&s.so, &m, &scm);
}

} // namespace

KTEST(net_scm_user, put_cmsg_truncates_and_advances_the_cursor)
{
	// The header takes 12 bytes and the cursor moves by the length padded to 4. Five data bytes
	// give length 17 and space 20, so 100 leaves 80. With 18 left the message still fits whole,
	// and only the padding is cut, so the cursor stops at 0 without MSG_CTRUNC. With 16 left, 8
	// data bytes shrink to 4 and the flag is set. With 11 not even the header fits, and nothing
	// moves.
	struct {
		size_t left;
		int dlen;
		u32 want_len;  /* header length written; 0: nothing written */
		size_t left_after;
		bool ctrunc;
	} cases[] = {
		{ 100, 5, 17, 80, false },
		{ 20, 5, 17, 0, false },
		{ 18, 5, 17, 0, false },
		{ 16, 8, 16, 0, true },
		{ 12, 8, 12, 0, true },
		{ 11, 4, 0, 11, true },
	};
	const u8 data[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	for (auto &c : cases) {
		window w;
		msghdr m = {};
		m.msg_control = reinterpret_cast<void *>(CBASE);
		m.msg_controllen = c.left;
		KT_EXPECT_EQ(put_cmsg(&m, SOL_SOCKET, 29, c.dlen, data), 0);
		KT_EXPECT_EQ((m.msg_flags & MSG_CTRUNC) != 0, c.ctrunc);
		KT_EXPECT_EQ(m.msg_controllen, c.left_after);
		KT_EXPECT_EQ(reinterpret_cast<unsigned long>(m.msg_control), CBASE + (c.left - c.left_after));
		if (c.want_len) {
			KT_EXPECT_EQ(user_cmsg()->cmsg_len, c.want_len);
			KT_EXPECT_EQ(user_cmsg()->cmsg_level, SOL_SOCKET);
			KT_EXPECT_EQ(user_cmsg()->cmsg_type, 29);
			KT_EXPECT_MEMEQ(cbuf + 12, data, c.want_len - 12);
			/* Nothing past what the header says. */
			KT_EXPECT_EQ(cbuf[c.want_len], u8(0xee));
		} else {
			KT_EXPECT_EQ(cbuf[0], u8(0xee));
		}
	}
	// With no control buffer at all the call still succeeds, and only the flag tells the reader
	// that something was lost.
	msghdr none = {};
	KT_EXPECT_EQ(put_cmsg(&none, SOL_SOCKET, 29, 4, data), 0);
	KT_EXPECT_TRUE(none.msg_flags & MSG_CTRUNC);

	// The header fills offsets 0 to 11, so the fault meets the first data byte.
	window w(CBASE + 12);
	msghdr m = {};
	m.msg_control = reinterpret_cast<void *>(CBASE);
	m.msg_controllen = 100;
	KT_EXPECT_EQ(put_cmsg(&m, SOL_SOCKET, 29, 4, data), -EFAULT);
}

KTEST(net_scm_user, parser_refuses_bad_messages_and_keeps_nothing)
{
	filet::files_up files;
	int fd = filet::open_mem(filet::RW);
	KT_ASSERT_GE(fd, 0);
	file *f = fcheck_files(get_current()->files, fd);
	// The file's reference count is the leak detector: each parsed descriptor takes one reference,
	// and every case must end back at base.
	int base = f->f_count;
	// All 254 entries name the same open descriptor, one more than the 253 a list accepts, so only
	// the count can be at fault.
	int fds[254];
	for (int &x : fds)
		x = fd;
	scm_cookie scm;

	// One descriptor makes a 16-byte buffer, so a claimed length of 11 falls short of the header
	// and 100 runs past the end.
	struct {
		const char *what;
		int family, level, type;
		u32 count;        /* descriptors, or data bytes for non-rights types */
		u32 claimed_len;  /* 0: the true length */
		int want;
	} cases[] = {
		{ "a length below the header", PF_UNIX, SOL_SOCKET, SCM_RIGHTS, 1, 11, -EINVAL },
		{ "a length past the buffer", PF_UNIX, SOL_SOCKET, SCM_RIGHTS, 1, 100, -EINVAL },
		{ "another level is left alone", PF_UNIX, 0, 99, 8, 0, 0 },
		{ "an unknown type", PF_UNIX, SOL_SOCKET, 99, 8, 0, -EINVAL },
		{ "rights on another family", PF_INET, SOL_SOCKET, SCM_RIGHTS, 1, 0, -EINVAL },
		{ "no descriptors", PF_UNIX, SOL_SOCKET, SCM_RIGHTS, 0, 0, 0 },
		{ "the most descriptors", PF_UNIX, SOL_SOCKET, SCM_RIGHTS, 253, 0, 0 },
		{ "one too many", PF_UNIX, SOL_SOCKET, SCM_RIGHTS, 254, 0, -EINVAL },
	};
	for (auto &c : cases) {
		control ctl;
		bool rights = c.level == SOL_SOCKET && c.type == SCM_RIGHTS;
		ctl.add(c.level, c.type, fds, rights ? c.count * 4 : c.count, c.claimed_len);
		int got = send(c.family, ctl, scm);
		if (got != c.want)
			printk("case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
		if (got == 0 && rights && c.count) {
			KT_ASSERT_NOT_NULL(scm.fp);
			KT_EXPECT_EQ(scm.fp->count, u16(c.count));
			KT_EXPECT_EQ(f->f_count, base + int(c.count));
			// A successful parse leaves the references with the cookie, and the caller has to drop
			// them; the check of base below relies on it.
			__scm_destroy(&scm);
		} else {
			KT_EXPECT_NULL(scm.fp);
		}
		KT_EXPECT_EQ(f->f_count, base);
	}

	/* Two messages whose counts add up past the list fail on the second, keeping nothing. */
	control two;
	// The first message is valid alone and has already taken 200 references when the second brings
	// the total to 254, so the refusal has to undo both.
	two.add(SOL_SOCKET, SCM_RIGHTS, fds, 200 * 4);
	two.add(SOL_SOCKET, SCM_RIGHTS, fds, 54 * 4);
	KT_EXPECT_EQ(send(PF_UNIX, two, scm), -EINVAL);
	KT_EXPECT_NULL(scm.fp);
	KT_EXPECT_EQ(f->f_count, base);

	/* A descriptor that is not open, after good ones. */
	int bad[3] = { fd, fd, 200 };
	control badfd;
	badfd.add(SOL_SOCKET, SCM_RIGHTS, bad, sizeof(bad));
	KT_EXPECT_EQ(send(PF_UNIX, badfd, scm), -EBADF);
	KT_EXPECT_EQ(f->f_count, base);
	bad[2] = -1;
	control negative;
	negative.add(SOL_SOCKET, SCM_RIGHTS, bad, sizeof(bad));
	KT_EXPECT_EQ(send(PF_UNIX, negative, scm), -EBADF);
	KT_EXPECT_EQ(f->f_count, base);
}

KTEST(net_scm_user, a_sender_claims_only_its_own_ids_unless_privileged)
{
	cred &c = test_cred();
	cred saved = c;
	u32 me = task_tgid_vnr(get_current());
	// The credentials are changed in place. The saved ids then get values of their own, 1001 and
	// 101, so that a claim matching only them can be told from one matching the real or effective
	// ids.
	c.uid = c.euid = c.suid = 1000;
	c.gid = c.egid = c.sgid = 100;
	c.suid = 1001;
	c.sgid = 101;
	kernel_cap_t caps = c.cap_effective;

	// The refusals for -1 and for a missing process run with the matching capability raised, so
	// the permission check cannot be what stops them.
	struct {
		const char *what;
		ucred claim;
		u32 raise; /* capability bits made effective for the case */
		u32 len;   /* data length; 0: 12 */
		int want;
	} cases[] = {
		{ "its own ids", { me, 1000, 100 }, 0, 0, 0 },
		{ "its saved ids", { me, 1001, 101 }, 0, 0, 0 },
		{ "another user", { me, 0, 100 }, 0, 0, -EPERM },
		{ "another group", { me, 1000, 0 }, 0, 0, -EPERM },
		{ "another process", { 2, 1000, 100 }, 0, 0, -EPERM },
		{ "another user, may set ids", { me, 0, 100 }, 1u << CAP_SETUID, 0, 0 },
		{ "another group, may set groups", { me, 1000, 0 }, 1u << CAP_SETGID, 0, 0 },
		{ "another process, administrator", { 2, 1000, 100 }, 1u << CAP_SYS_ADMIN, 0, 0 },
		{ "no such process", { 0x7ffff0, 1000, 100 }, 1u << CAP_SYS_ADMIN, 0, -ESRCH },
		{ "user -1", { me, ~0u, 100 }, 1u << CAP_SETUID, 0, -EINVAL },
		{ "group -1", { me, 1000, ~0u }, 1u << CAP_SETGID, 0, -EINVAL },
		{ "a longer record", { me, 1000, 100 }, 0, 16, -EINVAL },
	};
	for (auto &k : cases) {
		// This replaces the whole first capability word, so a case holds only the capability it
		// names there.
		c.cap_effective.cap[0] = k.raise;
		control ctl;
		u8 data[16] = {};
		memcpy(data, &k.claim, sizeof(k.claim));
		ctl.add(SOL_SOCKET, SCM_CREDENTIALS, data, k.len ? k.len : 12);
		scm_cookie scm;
		int got = send(PF_UNIX, ctl, scm);
		if (got != k.want)
			printk("case: %s\n", k.what);
		KT_EXPECT_EQ(got, k.want);
		if (got == 0) {
			KT_EXPECT_EQ(scm.creds.pid, k.claim.pid);
			KT_EXPECT_EQ(scm.creds.uid, k.claim.uid);
			KT_EXPECT_EQ(scm.creds.gid, k.claim.gid);
			KT_ASSERT_NOT_NULL(scm.pid);
			KT_EXPECT_EQ(u32(pid_vnr(scm.pid)), k.claim.pid);
			KT_ASSERT_NOT_NULL(scm.cred);
			KT_EXPECT_EQ(scm.cred->uid, k.claim.uid);
			KT_EXPECT_EQ(scm.cred->euid, k.claim.uid);
			KT_EXPECT_EQ(scm.cred->egid, k.claim.gid);
			// On success the cookie owns a reference to the pid and one to the credentials; the
			// test drops both by hand.
			put_pid(scm.pid);
			put_cred(scm.cred);
		} else {
			KT_EXPECT_NULL(scm.pid);
			KT_EXPECT_NULL(scm.cred);
		}
	}
	c.cap_effective = caps;
	c.uid = saved.uid, c.euid = saved.euid, c.suid = saved.suid;
	c.gid = saved.gid, c.egid = saved.egid, c.sgid = saved.sgid;
}

namespace {

// Each entry takes its own reference, which scm_detach_fds must use up or drop. n may not exceed
// SCM_MAX_FD.
scm_file_list *list_of(file *const *files, int n)
{
	scm_file_list *fpl = static_cast<scm_file_list *>(kmalloc(sizeof(scm_file_list), GFP_KERNEL));
	fpl->count = (u16)n;
	fpl->max = SCM_MAX_FD;
	for (int i = 0; i < n; i++)
		fpl->fp[i] = get_file(files[i]);
	return fpl;
}

} // namespace

KTEST(net_scm_user, delivery_installs_only_what_fits)
{
	filet::files_up files;
	file *f[3];
	for (file *&x : f)
		x = filet::mem_file(filet::RW);
	// Room for (room - 12) / 4 descriptors: 20 bytes take 2, 24 take 3, and 15 take none. A fault
	// at 12 stops the first number; one at 16 lets the first through and stops the second.
	struct {
		size_t room;
		unsigned flags;
		unsigned long fault; /* offset into the control buffer; ~0: none */
		int delivered;
	} cases[] = {
		{ 12 + 8, 0, ~0ul, 2 },
		{ 12 + 12, MSG_CMSG_CLOEXEC, ~0ul, 3 },
		{ 15, 0, ~0ul, 0 },
		{ 100, 0, 12, 0 },
		{ 100, 0, 16, 1 },
	};
	for (auto &c : cases) {
		window w(c.fault == ~0ul ? ~0ul : CBASE + c.fault);
		// The counts are read before list_of adds its references, so the comparison below also
		// proves that the list's own are gone.
		int before[3];
		for (int i = 0; i < 3; i++)
			before[i] = f[i]->f_count;
		scm_cookie scm = {};
		scm.fp = list_of(f, 3);
		msghdr m = {};
		m.msg_control = reinterpret_cast<void *>(CBASE);
		m.msg_controllen = c.room;
		m.msg_flags = c.flags;
		scm_detach_fds(&m, &scm);
		KT_EXPECT_NULL(scm.fp);
		KT_EXPECT_EQ((m.msg_flags & MSG_CTRUNC) != 0, c.delivered < 3);
		for (int i = 0; i < 3; i++) {
			/* Delivered files gain the descriptor's reference; the rest are as before. */
			KT_EXPECT_EQ(f[i]->f_count, before[i] + (i < c.delivered ? 1 : 0));
		}
		if (c.delivered) {
			KT_EXPECT_EQ(user_cmsg()->cmsg_len, u32(12 + 4 * c.delivered));
			KT_EXPECT_EQ(user_cmsg()->cmsg_type, SCM_RIGHTS);
			// One descriptor out of 100 bytes of room uses 16 and leaves 84.
			KT_EXPECT_EQ(m.msg_controllen, c.room - CMSG_SPACE(4 * c.delivered));
			const int *nums = reinterpret_cast<const int *>(cbuf + 12);
			for (int i = 0; i < c.delivered; i++) {
				KT_EXPECT_EQ(fcheck_files(get_current()->files, nums[i]), f[i]);
				KT_EXPECT_EQ(get_close_on_exec(nums[i]), (c.flags & MSG_CMSG_CLOEXEC) != 0);
				// Closing drops the installed reference and frees the number before the next case.
				sys_close(nums[i]);
			}
		} else {
			KT_EXPECT_EQ(m.msg_controllen, c.room);
		}
	}
	for (file *x : f)
		fput(x);
}

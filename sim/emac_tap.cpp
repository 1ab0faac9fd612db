/* A host TAP device as the MAC model's wire (emac_tap.h). */
#include "emac_tap.h"
#include "emac.h"
#include "host.h"
#include "sim.h"
#include "timers.h"
#include <qarno/string.h>

namespace sim {

namespace {

enum : long {
	NR_ioctl = 54, NR_fcntl = 55, NR_ppoll = 309, NR_unshare = 310, NR_socket = 359,
};
constexpr long CLONE_NEWNET = 0x40000000;
constexpr unsigned long TUNSETIFF = 0x400454ca, SIOCGIFFLAGS = 0x8913, SIOCSIFFLAGS = 0x8914;
constexpr short IFF_TAP = 0x0002, IFF_NO_PI = 0x1000, IFF_UP = 0x1;
constexpr int O_RDWR = 2, O_NONBLOCK = 0x800, F_SETFL = 4, AF_INET = 2, SOCK_DGRAM = 2;
constexpr short POLLIN = 1;

struct ifreq32 {
	char name[16];
	short flags;
	char pad[14];
};
// The kernel copies a whole 32-byte ifreq for these requests, so a shorter struct would let it
// write past the end.
static_assert(sizeof(ifreq32) == 32);

struct pollfd32 {
	int fd;
	short events, revents;
};

struct tap {
	int fd;
	// The extra bytes leave room for the four-byte check sequence that from_host appends to a
	// frame of full length.
	u8 frame[EMAC_MAX_FRAME + 8];
	int out_fd;  /* the peer's output */
	char line[8192];
	unsigned have; /* bytes of line read but not yet handed out */
	char path[512];
	const char *argv[20];
	int pipe_r, pipe_w;
	long reaped_pid; /* reaped by emac_tap_peer_exited, its status kept for the wait */
	int reaped_status;
	alignas(16) u8 child_stack[16384];
};

constinit tap t = { -1, {}, -1, {}, 0, {}, {}, -1, -1, 0, 0, {} };

/* The peer started at power-on: its words, and once the boot is done its output and status. */
struct boot_peer {
	long pid;
	char words[1024];
	const char *argv[17];
	char out[32768];
	int status;
};

constinit boot_peer bp = { 0, {}, {}, {}, -1 };

void to_host(const u8 *frame, unsigned len)
{
	if (len < 4)
		return;
	// A 64-byte frame goes out as 60 bytes. A failed or short write is not retried and not
	// counted.
	if (host::write(t.fd, frame, len - 4) == (long)(len - 4))
		emac_tap_seen.to_host++;
}

constinit emac_wire tap_wire = { to_host };

/* Every frame waiting on the TAP, into the MAC. */
bool from_host()
{
	bool any = false;
	for (;;) {
		// The descriptor is non-blocking, so an empty TAP gives an error and ends the loop; a
		// blocking read would stall the machine here.
		long n = host::read(t.fd, t.frame, EMAC_MAX_FRAME);
		if (n <= 0)
			return any;
		u32 fcs = emac_fcs(t.frame, (unsigned)n);
		memcpy(t.frame + n, &fcs, 4);
		emac_receive(t.frame, (unsigned)n + 4);
		emac_tap_seen.from_host++;
		any = true;
	}
}

/* The idle step in host time: wait for the TAP at most step_ns, and move the clock as far as host time did. */
u64 idle_follow(u64 step_ns)
{
	u64 start = host::monotonic_ns();
	pollfd32 p = { t.fd, POLLIN, 0 };
	struct {
		long sec, nsec;
	} ts = { (long)(step_ns / 1000000000ull), (long)(step_ns % 1000000000ull) };
	host::sys(NR_ppoll, (long)&p, 1, (long)&ts, 0, 8);
	from_host();
	u64 took = host::monotonic_ns() - start;
	// A frame arriving 3 ms into a 10 ms step moves the clock about 3 ms. If the host overslept to
	// 12 ms, the result is still 10 ms, so the clock never passes the step asked for.
	return took < step_ns ? took : step_ns;
}

/* The tree's top: this program is <top>/build/<build>/qarno-sim. */
bool peer_path(const char *script)
{
	long n = host::sys(host::NR_readlink, (long)"/proc/self/exe", (long)t.path, sizeof(t.path) - 32);
	if (n <= 0)
		return false;
	// readlink does not terminate its result; the size passed above leaves room for this byte.
	t.path[n] = 0;
	// Three cuts take off the program name, the build's directory and "build", leaving the top.
	for (int cut = 0; cut < 3; cut++) {
		char *slash = strrchr(t.path, '/');
		if (!slash)
			return false;
		*slash = 0;
	}
	strlcat(t.path, "/tests/peers/", sizeof(t.path));
	strlcat(t.path, script, sizeof(t.path));
	return true;
}

/* The child, on a stack of its own in the layer's memory while the parent waits: it touches no RAM of the machine. */
[[noreturn]] void child_main()
{
	static const char *const envp[] = { nullptr };
	host::sys(host::NR_dup2, t.pipe_w, 1);
	// The descriptor table is the child's own copy, as spawn does not pass CLONE_FILES, so the
	// parent's read end stays open.
	host::close(t.pipe_r);
	host::sys(host::NR_execve, (long)"/usr/bin/python3", (long)t.argv, (long)envp);
	// Reached when execve fails; emac_tap_peer_wait then reports 127.
	host::sys(host::NR_exit_group, 127);
	__builtin_unreachable();
}

/*
 * clone with the memory shared and the parent held until the child has
 * executed the peer: a fork would copy nothing of the shared RAM object,
 * so a child running on the task's stack would write into the parent's.
 */
long spawn()
{
	constexpr long NR_clone = 120, CLONE_VM = 0x100, CLONE_VFORK = 0x4000, SIGCHLD = 17;
	u32 *top = reinterpret_cast<u32 *>(t.child_stack + sizeof(t.child_stack)) - 4;
	// The child returns from clone with 0 in eax and its stack pointer at top, so it pops this
	// address and calls it. The parent gets a pid or an error, both nonzero, and jumps past.
	top[0] = (u32)(unsigned long)child_main;
	long ret;
	asm volatile("int $0x80\n\t"
		     "test %%eax, %%eax\n\t"
		     "jnz 1f\n\t"
		     "pop %%eax\n\t"
		     "call *%%eax\n\t"
		     "ud2\n"
		     "1:"
		     : "=a"(ret)
		     : "0"(NR_clone), "b"(CLONE_VM | CLONE_VFORK | SIGCHLD), "c"(top), "d"(0), "S"(0), "D"(0)
		     : "memory");
	return ret;
}

} // namespace

constinit emac_tap_counts emac_tap_seen;

int emac_tap_attach()
{
	// The namespace comes first, so that the TAP is created inside it. The move is not undone when
	// a later step fails.
	long r = host::sys(NR_unshare, CLONE_NEWNET);
	if (r < 0)
		return (int)r;
	long fd = host::open("/dev/net/tun", O_RDWR | O_NONBLOCK);
	if (fd < 0)
		return (int)fd;
	ifreq32 ifr = {};
	strlcpy(ifr.name, EMAC_TAP_NAME, sizeof(ifr.name));
	// Without IFF_NO_PI the kernel would put a four-byte header before each frame.
	ifr.flags = IFF_TAP | IFF_NO_PI;
	if ((r = host::sys(NR_ioctl, fd, (long)TUNSETIFF, (long)&ifr)) < 0) {
		host::close((int)fd);
		return (int)r;
	}
	long s = host::sys(NR_socket, AF_INET, SOCK_DGRAM, 0);
	if (s < 0) {
		host::close((int)fd);
		return (int)s;
	}
	// This replaces the TAP flags still in ifr.flags with the interface's current ones, so that
	// adding IFF_UP keeps those. The socket serves just to carry the two requests.
	r = host::sys(NR_ioctl, s, (long)SIOCGIFFLAGS, (long)&ifr);
	ifr.flags |= IFF_UP;
	if (r >= 0)
		r = host::sys(NR_ioctl, s, (long)SIOCSIFFLAGS, (long)&ifr);
	host::close((int)s);
	if (r < 0) {
		host::close((int)fd);
		return (int)r;
	}
	host::sys(NR_fcntl, fd, F_SETFL, O_NONBLOCK);
	t.fd = (int)fd;
	emac_tap_seen = {};
	emac_attach(&tap_wire);
	device_idle_hook = idle_follow;
	return 0;
}

void emac_tap_detach()
{
	// The hook goes first, so that no idle step polls a closed descriptor.
	device_idle_hook = nullptr;
	emac_attach(nullptr);
	if (t.fd >= 0)
		host::close(t.fd);
	t.fd = -1;
}

long emac_tap_peer_start(const char *const *args) { return emac_tap_script_start("tap-peer", args); }

long emac_tap_script_start(const char *script, const char *const *args)
{
	if (!peer_path(script))
		return -2;
	t.argv[0] = "python3";
	t.argv[1] = t.path;
	int n = 2;
	// Up to 16 arguments land in argv[2] to argv[17], which leaves argv[18] at most for the null;
	// further ones are dropped.
	for (; args[n - 2] && n < 18; n++)
		t.argv[n] = args[n - 2];
	t.argv[n] = nullptr;
	int fds[2];
	long r = host::sys(host::NR_pipe, (long)fds);
	if (r < 0)
		return r;
	t.pipe_r = fds[0];
	t.pipe_w = fds[1];
	long pid = spawn();
	// While the parent held a write end, reading the output would never come to an end of file.
	host::close(fds[1]);
	if (pid < 0) {
		host::close(fds[0]);
		return pid;
	}
	// Output is kept for one peer at a time: a new start drops the unread lines of the previous
	// one, but a failed start leaves them alone.
	if (t.out_fd >= 0)
		host::close(t.out_fd);
	t.out_fd = fds[0];
	t.have = 0;
	return pid;
}

int emac_tap_peer_line(char *buf, unsigned len)
{
	for (;;) {
		char *nl = static_cast<char *>(memchr(t.line, '\n', t.have));
		if (nl) {
			unsigned n = (unsigned)(nl - t.line);
			// A line longer than the buffer is cut, yet consumed whole. len must be at least 1, or
			// len - 1 wraps around.
			unsigned copy = n < len - 1 ? n : len - 1;
			memcpy(buf, t.line, copy);
			buf[copy] = 0;
			t.have -= n + 1;
			memmove(t.line, nl + 1, t.have);
			return (int)copy;
		}
		// A line that fills the whole buffer without a newline ends the reading, as does an
		// unterminated last line at end of file.
		if (t.out_fd < 0 || t.have == sizeof(t.line))
			return -1;
		long r = host::read(t.out_fd, t.line + t.have, sizeof(t.line) - t.have);
		if (r <= 0)
			return -1;
		t.have += (unsigned)r;
	}
}

bool emac_tap_peer_exited(long pid)
{
	constexpr int WNOHANG = 1;
	if (t.reaped_pid == pid)
		return true;
	int status = 0;
	if (host::wait4(pid, &status, WNOHANG) != pid)
		return false;
	// wait4 hands out a child's status once, so it is stored for the later emac_tap_peer_wait.
	t.reaped_pid = pid;
	t.reaped_status = status;
	return true;
}

int emac_tap_peer_wait(long pid)
{
	int status = 0;
	if (t.reaped_pid == pid) {
		status = t.reaped_status;
		t.reaped_pid = 0;
	} else if (host::wait4(pid, &status, 0) < 0) {
		return -1;
	}
	// Unread output is lost here, so callers read the lines they need before waiting.
	if (t.out_fd >= 0)
		host::close(t.out_fd);
	t.out_fd = -1;
	// Death by signal 15 gives 143; a normal exit with 3, raw status 0x300, gives 3.
	return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
}

void emac_tap_peer_stop(long pid)
{
	// Once reaped, the pid may belong to another process and must not be signalled.
	if (t.reaped_pid != pid)
		host::kill(pid, host::SIGTERM);
	emac_tap_peer_wait(pid);
}

int emac_tap_power_on(const char *host_cidr, const char *peer_words)
{
	constexpr int EIO = 5, E2BIG = 7;
	int err = emac_tap_attach();
	if (err)
		return err;
	if (host_cidr) {
		const char *args[] = { "addr", EMAC_TAP_NAME, host_cidr, nullptr };
		long pid = emac_tap_peer_start(args);
		if (pid < 0)
			return (int)pid;
		if (emac_tap_peer_wait(pid) != 0)
			return -EIO;
	}
	if (!peer_words)
		return 0;
	// strlcpy returns the full source length, so a result of the buffer's size or more means the
	// words were cut.
	if (strlcpy(bp.words, peer_words, sizeof(bp.words)) >= sizeof(bp.words))
		return -E2BIG;
	int n = 0;
	// Splits in place: spaces become terminators and argv points into bp.words, so runs of spaces
	// yield no empty words. A seventeenth word is refused, keeping the last slot for the null.
	for (char *p = bp.words; *p;) {
		while (*p == ' ')
			*p++ = 0;
		if (!*p)
			break;
		if (n == 16)
			return -E2BIG;
		bp.argv[n++] = p;
		while (*p && *p != ' ')
			p++;
	}
	bp.argv[n] = nullptr;
	long pid = emac_tap_peer_start(bp.argv);
	if (pid < 0)
		return (int)pid;
	static char first[64];
	// Blocks until the peer prints its first line or closes its output. It is killed before the
	// wait, which could otherwise block on a peer still running.
	if (emac_tap_peer_line(first, sizeof(first)) < 0 || strcmp(first, "ready")) {
		host::kill(pid, host::SIGKILL);
		emac_tap_peer_wait(pid);
		return -EIO;
	}
	bp.pid = pid;
	return 0;
}

void emac_tap_boot_peer_end()
{
	if (bp.pid <= 0)
		return;
	// 1500 sleeps of 20 ms make up the 30 seconds.
	for (int waited = 0; !emac_tap_peer_exited(bp.pid) && waited < 30000; waited += 20)
		host::sleep_ns(20000000);
	if (!emac_tap_peer_exited(bp.pid))
		host::kill(bp.pid, host::SIGKILL);
	static char line[8192];
	unsigned at = 0;
	int n;
	// The 2 covers the newline and the terminator. The first line that does not fit ends the copy
	// and is dropped.
	while ((n = emac_tap_peer_line(line, sizeof(line))) >= 0 && at + (unsigned)n + 2 < sizeof(bp.out)) {
		memcpy(bp.out + at, line, (size_t)n);
		at += (unsigned)n;
		bp.out[at++] = '\n';
		bp.out[at] = 0;
	}
	bp.status = emac_tap_peer_wait(bp.pid);
	bp.pid = 0;
}

const char *emac_tap_boot_peer_output(int *status)
{
	*status = bp.status;
	return bp.out;
}

} // namespace sim

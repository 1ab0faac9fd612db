/* Console switching as a program in charge of its console does it: process
 * mode on tty1, the release signal on a switch request and the release,
 * the acquisition signal on the way back, and a child waiting for the
 * switch event. */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"
#include "vt_requests.h"

/* Drives one console through a full switch to tty2 and back, checking at each step what the ioctls
   report. The two handlers only count, and main polls the counts through wait_for before answering
   with VT_RELDISP. The order matters: process mode must be set before the switch is requested, and
   the forked child must be waiting before the release lets it complete. */
static volatile sig_atomic_t released, acquired;

static void on_release(int sig) { (void)sig; released++; }
static void on_acquire(int sig) { (void)sig; acquired++; }

/* Up to two seconds for a handler to count. */
static int wait_for(volatile sig_atomic_t *count)
{
	/* 200 rounds of 10 ms make the two seconds. A signal cuts usleep short, so the loop usually
	   ends soon after the handler runs. */
	for (int i = 0; i < 200 && !*count; i++)
		usleep(10000);
	return *count;
}

static int active(int fd)
{
	struct vstate st = { 0 };
	return ioctl(fd, VT_GETSTATE, &st) == 0 ? st.active : -1;
}

int main(void)
{
	start();
	int fd = open("/dev/tty1", O_RDWR | O_NOCTTY);
	/* Makes the node, character device 4:1, only when it is missing; any other open error goes
	   straight to the check. */
	if (fd < 0 && errno == ENOENT && mknod("/dev/tty1", S_IFCHR | 0600, makedev(4, 1)) == 0)
		fd = open("/dev/tty1", O_RDWR | O_NOCTTY);
	check(fd >= 0, "open /dev/tty1", "errno %d", errno);
	if (fd < 0)
		return 1;

	unsigned char type = 0;
	check(ioctl(fd, KDGKBTYPE, &type) == 0 && type == 2, "KDGKBTYPE gives 2", "type %d, errno %d", type,
	      errno);
	check(active(fd) == 1, "tty1 is shown", "active %d", active(fd));
	CHECK_ERR("VT_ACTIVATE 0", ioctl(fd, VT_ACTIVATE, 0), ENXIO);
	CHECK_ERR("VT_ACTIVATE 64", ioctl(fd, VT_ACTIVATE, 64), ENXIO);
	struct vevent wide = { .event = 16 };
	CHECK_ERR("VT_WAITEVENT with mask 16", ioctl(fd, VT_WAITEVENT, &wide), EINVAL);
	CHECK_ERR("VT_RELDISP in automatic mode", ioctl(fd, VT_RELDISP, 1), EINVAL);

	struct sigaction rel = { .sa_handler = on_release }, acq = { .sa_handler = on_acquire };
	sigaction(SIGUSR1, &rel, NULL);
	sigaction(SIGUSR2, &acq, NULL);
	struct vmode mode = { .mode = 1, .relsig = SIGUSR1, .acqsig = SIGUSR2 };
	check(ioctl(fd, VT_SETMODE, &mode) == 0, "VT_SETMODE process mode", "errno %d", errno);
	check(ioctl(fd, VT_RELDISP, 2) == 0, "VT_RELDISP 2 with no switch pending", "errno %d", errno);
	/* With no switch pending, 2 (acknowledge) is accepted but 1 (release) is refused. */
	CHECK_ERR("VT_RELDISP 1 with no switch pending", ioctl(fd, VT_RELDISP, 1), EINVAL);

	pid_t child = fork();
	if (child == 0) {
		/* The sevens are markers: the child passes only if the call overwrites oldev with 1 and
		   clears the padding it checks. */
		struct vevent ev = { .event = 1, .oldev = 7, .pad = { 7, 7, 7, 7 } };
		int r = ioctl(fd, VT_WAITEVENT, &ev);
		_exit(r == 0 && ev.event == 1 && ev.oldev == 1 && ev.newev == 2 && !ev.pad[0] && !ev.pad[3] ? 0 : 1);
	}

	check(ioctl(fd, VT_ACTIVATE, 2) == 0, "VT_ACTIVATE 2", "errno %d", errno);
	check(wait_for(&released), "the release signal comes", "no SIGUSR1");
	/* In process mode the request alone switches nothing; tty1 stays active until VT_RELDISP 1. */
	check(active(fd) == 1, "tty1 stays shown until released", "active %d", active(fd));
	usleep(100000); /* the child is waiting by now */
	check(ioctl(fd, VT_RELDISP, 1) == 0, "VT_RELDISP 1 releases", "errno %d", errno);
	check(ioctl(fd, VT_WAITACTIVE, 2) == 0 && active(fd) == 2, "tty2 is shown", "active %d", active(fd));
	int status = -1;
	check(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "VT_WAITEVENT returns the switch from 1 to 2", "status %#x", status);

	/* Process mode was set on tty1 only, so leaving tty2 needs no release and just the acquisition
	   signal is awaited. */
	check(ioctl(fd, VT_ACTIVATE, 1) == 0, "VT_ACTIVATE 1", "errno %d", errno);
	check(wait_for(&acquired), "the acquisition signal comes", "no SIGUSR2");
	check(ioctl(fd, VT_RELDISP, 2) == 0, "VT_RELDISP 2 acknowledges", "errno %d", errno);
	check(ioctl(fd, VT_WAITACTIVE, 1) == 0 && active(fd) == 1, "tty1 is shown again", "active %d",
	      active(fd));

	/* Mode 0 is automatic switching again. */
	mode.mode = 0;
	ioctl(fd, VT_SETMODE, &mode);
	CHECK_ERR("VT_DISALLOCATE of the shown console", ioctl(fd, VT_DISALLOCATE, 1), EBUSY);
	/* Succeeds only because tty1 is shown again by now; a console on display gives EBUSY, as just
	   checked. */
	check(ioctl(fd, VT_DISALLOCATE, 2) == 0, "VT_DISALLOCATE 2", "errno %d", errno);
	close(fd);
	return failures != 0;
}

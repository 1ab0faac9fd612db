/* The reboot call from the first program itself (rdinit=/test/reboot WAY):
 * WAY is "restart", "restart2" (with the command "qarno test") or
 * "power-off". The call does not come back; if it does, it says how. */
#include <string.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The reboot call's words. */
#define REBOOT_MAGIC1 0xfee1dead
#define REBOOT_MAGIC2 672274793
#define REBOOT_CMD_RESTART2 0xa1b2c3d4
#include "check.h"

int main(int argc, char **argv)
{
	const char *way = argc > 1 ? argv[1] : "";
	long r = -1;

	start();
	if (!strcmp(way, "restart"))
		r = reboot(RB_AUTOBOOT);
	else if (!strcmp(way, "restart2"))
		r = syscall(SYS_reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART2,
			    "qarno test");
	else if (!strcmp(way, "power-off"))
		r = reboot(RB_POWER_OFF);
	check(0, "reboot", "way '%s': returned %ld, errno %d (%s)", way, r, errno, strerror(errno));
	for (;;)
		pause();
}

/*
 * Oops mode: while oops_in_progress is non-zero the log and console code
 * break their locks rather than deadlock, so that a crash report is heard.
 */
#include <qarno/console.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/vt_kern.h>

constinit int oops_in_progress;

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
		return;
	}
	unblank_screen();
	console_unblank();
	if (--oops_in_progress == 0)
		wake_up_klogd();
}

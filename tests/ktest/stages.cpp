/* Boot stages: each is reached once the boot log shows its milestone. */
#include <qarno/ktest.h>
#include <qarno/string.h>

const char *const ktest_stage_names[KT_STAGE_COUNT] = {
	"banner",
	"command line",
	"mount tree",
};

static const char *const stage_marks[KT_STAGE_COUNT] = {
	"Qarno version 3.9.6 (",
	"Kernel command line: ",
	"Mount-cache hash table entries: ",
};

bool ktest_stage_reached(ktest_stage stage, const char *boot_log)
{
	return stage < KT_STAGE_COUNT && strstr(boot_log, stage_marks[stage]) != nullptr;
}

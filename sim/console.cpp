/*
 * The console sink. During boot the text is kept (boot stages are read from
 * it) and, with -v, echoed to the host's standard error; in a suite's
 * process each test's text is captured apart for its report.
 */
#include "host.h"
#include "sim.h"

namespace sim {

namespace {
constexpr size_t BOOT_LOG_SIZE = 256 * 1024;
constexpr size_t CAPTURE_SIZE = 64 * 1024;

constinit char boot_log[BOOT_LOG_SIZE + 1]; /* kept NUL-terminated */
constinit size_t boot_len;
constinit char capture[CAPTURE_SIZE];
constinit size_t capture_len;
constinit bool capturing;
constinit bool verbose;
} // namespace

void console_write(const char *s, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char c = s[i];
		if (c == '\r')
			continue;
		if (capturing) {
			if (capture_len < CAPTURE_SIZE)
				capture[capture_len++] = c;
		} else if (boot_len < BOOT_LOG_SIZE) {
			boot_log[boot_len++] = c;
		}
		if (verbose)
			host::write_all(2, &c, 1);
	}
}

void console_set_verbose(bool on) { verbose = on; }

const char *console_boot_log(size_t *len)
{
	*len = boot_len;
	return boot_log;
}

void console_capture_begin()
{
	capturing = true;
	capture_len = 0;
}

const char *console_capture(size_t *len)
{
	*len = capture_len;
	return capture;
}

} // namespace sim

/*
 * The sound timer device through the distribution's sound library: the
 * system timer opened by its numbers, described, and run in both read
 * modes; the ticks read add up to the time that went by. The library's
 * calls are declared here as its manual gives them (no headers are
 * installed for it).
 */
#include <time.h>
#include <unistd.h>
#include "check.h"

typedef struct _snd_timer snd_timer_t;
typedef struct _snd_timer_info snd_timer_info_t;
typedef struct _snd_timer_params snd_timer_params_t;
typedef struct {
	unsigned int resolution;
	unsigned int ticks;
} snd_timer_read_t;
typedef struct {
	int event;
	struct timespec tstamp;
	unsigned int val;
} snd_timer_tread_t;

int snd_timer_hw_open(snd_timer_t **handle, const char *name, int dev_class, int dev_sclass, int card, int device,
		      int subdevice, int mode);
int snd_timer_close(snd_timer_t *handle);
int snd_timer_info_malloc(snd_timer_info_t **ptr);
int snd_timer_info(snd_timer_t *handle, snd_timer_info_t *info);
const char *snd_timer_info_get_id(snd_timer_info_t *info);
const char *snd_timer_info_get_name(snd_timer_info_t *info);
long snd_timer_info_get_resolution(snd_timer_info_t *info);
int snd_timer_params_malloc(snd_timer_params_t **ptr);
int snd_timer_params_set_auto_start(snd_timer_params_t *params, int auto_start);
void snd_timer_params_set_ticks(snd_timer_params_t *params, long ticks);
void snd_timer_params_set_filter(snd_timer_params_t *params, unsigned int filter);
int snd_timer_params(snd_timer_t *handle, snd_timer_params_t *params);
int snd_timer_start(snd_timer_t *handle);
int snd_timer_stop(snd_timer_t *handle);
ssize_t snd_timer_read(snd_timer_t *handle, void *buffer, size_t size);

enum { CLASS_GLOBAL = 1, SCLASS_NONE = 0, GLOBAL_SYSTEM = 0, OPEN_TREAD = 2, EVENT_TICK = 1 };

static long long now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

/* Runs the system timer for 10-jiffy periods until 200 ticks were read: the reason it failed, or NULL. */
static const char *run(int tread, char *why, size_t len)
{
	snd_timer_t *t;
	int err = snd_timer_hw_open(&t, "hw", CLASS_GLOBAL, SCLASS_NONE, -1, GLOBAL_SYSTEM, 0, tread ? OPEN_TREAD : 0);
	if (err < 0) {
		snprintf(why, len, "open: %d", err);
		return why;
	}
	snd_timer_info_t *info;
	snd_timer_info_malloc(&info);
	err = snd_timer_info(t, info);
	if (err < 0 || strcmp(snd_timer_info_get_id(info), "system") ||
	    strcmp(snd_timer_info_get_name(info), "system timer") || snd_timer_info_get_resolution(info) != 1000000) {
		snprintf(why, len, "info %d: '%s' '%s' %ld", err, snd_timer_info_get_id(info),
			 snd_timer_info_get_name(info), snd_timer_info_get_resolution(info));
		snd_timer_close(t);
		return why;
	}
	snd_timer_params_t *params;
	snd_timer_params_malloc(&params);
	snd_timer_params_set_auto_start(params, 1);
	snd_timer_params_set_ticks(params, 10);
	snd_timer_params_set_filter(params, 1u << EVENT_TICK);
	err = snd_timer_params(t, params);
	if (err < 0) {
		snprintf(why, len, "params: %d", err);
		snd_timer_close(t);
		return why;
	}
	long long t0 = now_ms();
	err = snd_timer_start(t);
	unsigned long total = 0;
	int records = 0;
	while (!err && total < 200) {
		if (tread) {
			snd_timer_tread_t r;
			ssize_t n = snd_timer_read(t, &r, sizeof(r));
			if (n != sizeof(r) || r.event != EVENT_TICK) {
				snprintf(why, len, "tread read %zd event %d", n, n == sizeof(r) ? r.event : -1);
				err = -1;
				break;
			}
			total += r.val;
		} else {
			snd_timer_read_t r;
			ssize_t n = snd_timer_read(t, &r, sizeof(r));
			if (n != sizeof(r) || r.resolution != 1000000) {
				snprintf(why, len, "read %zd resolution %u", n, n == sizeof(r) ? r.resolution : 0);
				err = -1;
				break;
			}
			total += r.ticks;
		}
		records++;
	}
	long long elapsed = now_ms() - t0;
	snd_timer_stop(t);
	snd_timer_close(t);
	if (err) {
		if (err != -1)
			snprintf(why, len, "start: %d", err);
		return why;
	}
	/* One tick is a millisecond: what was counted is the time gone by, to a period (a late tick counts the ticks it missed). */
	if (elapsed < (long long)total - 10 || elapsed > (long long)total + 20) {
		snprintf(why, len, "%lu ticks in %d records over %lld ms", total, records, elapsed);
		return why;
	}
	return NULL;
}

int main(void)
{
	char why[160];
	const char *r;

	start();
	r = run(0, why, sizeof(why));
	check(!r, "sound timer: the system timer's ticks", "%s", r);
	r = run(1, why, sizeof(why));
	check(!r, "sound timer: the system timer's timestamped ticks", "%s", r);
	return failures ? 1 : 0;
}

/*
 * Clock sources: the rating-ordered list, the conversion factors of each
 * source, the selection of the source timekeeping uses (the best-rated,
 * or the one the user named), the jiffies source timekeeping starts with,
 * and the time counters of drivers.
 *
 * Selection is held back until clocksource_done_booting, so early boot
 * runs on the jiffies source whatever registers meanwhile; afterwards
 * every registration, removal, rating change or override selects again.
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/clocksource.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <qarno/time.h>

constinit LIST_HEAD(clocksource_list);
constinit clocksource *curr_clocksource;
constinit char override_name[32];
constinit int finished_booting;
constinit DEFINE_MUTEX(clocksource_mutex);

/* The tick counter: a jiffy's nanoseconds, scaled by 2^8. */
constexpr u32 JIFFIES_SHIFT = 8;

static cycle_t jiffies_read(clocksource *) { return (cycle_t)jiffies; }

constinit clocksource clocksource_jiffies = {
	.read = jiffies_read,
	.mask = 0xffffffff,
	.mult = (u32)TICK_NSEC << JIFFIES_SHIFT,
	.shift = JIFFIES_SHIFT,
	.name = "jiffies",
	.rating = 1,
};
static_assert(((u32)TICK_NSEC << JIFFIES_SHIFT) == 0xf424000);

clocksource *clocksource_default_clock() { return &clocksource_jiffies; }

void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	/* The bits the multiplier may use so that maxsec * from cycles times it fit 64 bits. */
	u32 sftacc = 32;
	for (u64 tmp = ((u64)maxsec * from) >> 32; tmp; tmp >>= 1)
		sftacc--;
	u64 m = 0;
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		m = div_u64(((u64)to << sft) + from / 2, from);
		if ((m >> sftacc) == 0)
			break;
	}
	*mult = (u32)m;
	*shift = sft;
}

/*
 * The longest span whose cycles, times the largest adjusted multiplier,
 * still fit a signed 64-bit product, less a 12.5% margin. The sum is taken
 * in 64 bits: a multiplier that overflows on adjustment (warned about at
 * registration) must shorten the span, not wrap to a tiny sum and lengthen it.
 */
static u64 clocksource_max_deferment(const clocksource *cs)
{
	u64 max_cycles = 1ull << (63 - fls64((u64)cs->mult + cs->maxadj));
	if (max_cycles > cs->mask)
		max_cycles = cs->mask;
	u64 max_ns = (max_cycles * (cs->mult - cs->maxadj)) >> cs->shift;
	return max_ns - (max_ns >> 3);
}

static u32 clocksource_max_adjustment(const clocksource *cs) { return (u32)((u64)cs->mult * 11 / 100); }

void __clocksource_updatefreq_scale(clocksource *cs, u32 scale, u32 freq)
{
	/* Seconds until 87.5% of the counter range is used. */
	u64 sec = cs->mask - (cs->mask >> 3);
	sec = div64_u64(sec, freq);
	sec = div64_u64(sec, scale);
	if (!sec)
		sec = 1;
	else if (sec > 600 && cs->mask > 0xffffffffull)
		sec = 600;
	clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, (u32)(NSEC_PER_SEC / scale), (u32)(sec * scale));

	cs->maxadj = clocksource_max_adjustment(cs);
	while ((u64)cs->mult + cs->maxadj > 0xffffffffull || cs->maxadj > cs->mult) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}
	cs->max_idle_ns = clocksource_max_deferment(cs);
}

/* After the last source rated at least as high: equal ratings keep registration order. */
static void clocksource_enqueue(clocksource *cs)
{
	list_head *entry = &clocksource_list;
	clocksource *tmp;
	list_for_each_entry(tmp, &clocksource_list, list)
		if (tmp->rating >= cs->rating)
			entry = &tmp->list;
	list_add(&cs->list, entry);
}

/* Mutex held. */
static void clocksource_select()
{
	if (!finished_booting || list_empty(&clocksource_list))
		return;
	clocksource *best = list_first_entry(&clocksource_list, clocksource, list);
	clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (!override_name[0] || strcmp(cs->name, override_name) != 0)
			continue;
		if (!(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES) && tick_oneshot_mode_active()) {
			pr_warn("Override clocksource %s is not HRT compatible. Cannot switch while in HRT/NOHZ mode\n",
				cs->name);
			override_name[0] = '\0';
		} else {
			best = cs;
		}
		break;
	}
	if (curr_clocksource != best) {
		pr_info("Switching to clocksource %s\n", best->name);
		curr_clocksource = best;
		timekeeping_notify(best);
	}
}

static void clocksource_link_and_select(clocksource *cs)
{
	if (cs->flags & CLOCK_SOURCE_IS_CONTINUOUS)
		cs->flags |= CLOCK_SOURCE_VALID_FOR_HRES;
	mutex_lock(&clocksource_mutex);
	clocksource_enqueue(cs);
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	__clocksource_updatefreq_scale(cs, scale, freq);
	clocksource_link_and_select(cs);
	return 0;
}

int clocksource_register(clocksource *cs)
{
	cs->maxadj = clocksource_max_adjustment(cs);
	WARN_ONCE((u64)cs->mult + cs->maxadj > 0xffffffffull, "Clocksource %s might overflow on 11%% adjustment\n",
		  cs->name);
	cs->max_idle_ns = clocksource_max_deferment(cs);
	clocksource_link_and_select(cs);
	return 0;
}

void clocksource_unregister(clocksource *cs)
{
	mutex_lock(&clocksource_mutex);
	list_del(&cs->list);
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
}

void clocksource_change_rating(clocksource *cs, int rating)
{
	mutex_lock(&clocksource_mutex);
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
}

void clocksource_suspend()
{
	clocksource *cs;
	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume()
{
	clocksource *cs;
	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
}

void clocksource_touch_watchdog() {}

static constinit clocksource refined_jiffies;
static constinit bool refined_jiffies_registered;

int register_refined_jiffies(long cycles_per_second)
{
	/*
	 * Below 500 Hz the tick has no whole cycle to divide by; a second call
	 * would link the one copy twice.
	 */
	if (cycles_per_second < 500 || refined_jiffies_registered)
		return -EINVAL;
	refined_jiffies = clocksource_jiffies;
	refined_jiffies.name = "refined-jiffies";
	refined_jiffies.rating++;

	u64 cycles_per_tick = ((u64)cycles_per_second + HZ / 2) / HZ;
	u64 shift_hz = div64_u64(((u64)cycles_per_second << 8) + cycles_per_tick / 2, cycles_per_tick);
	u64 nsec_per_tick = div_u64(((u64)NSEC_PER_SEC << 8) + (u32)shift_hz / 2, (u32)shift_hz);
	refined_jiffies.mult = (u32)nsec_per_tick << JIFFIES_SHIFT;
	refined_jiffies_registered = true;
	return clocksource_register(&refined_jiffies);
}

int init_jiffies_clocksource() { return clocksource_register(&clocksource_jiffies); }
core_initcall(init_jiffies_clocksource, 002);

int clocksource_done_booting()
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	mutex_unlock(&clocksource_mutex);
	finished_booting = 1;
	mutex_lock(&clocksource_mutex);
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting, 001);

static int set_override(const char *name)
{
	mutex_lock(&clocksource_mutex);
	if (name)
		strlcpy(override_name, name, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}

int boot_override_clocksource(char *str) { return set_override(str); }
__setup("clocksource=", boot_override_clocksource, 048);

int boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		printk("Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n");
		return set_override("acpi_pm");
	}
	printk("Warning! clock= boot option is deprecated. Use clocksource=xyz\n");
	return set_override(str);
}
__setup("clock=", boot_override_clock, 047);

ssize_t sysfs_show_current_clocksources(char *buf)
{
	mutex_lock(&clocksource_mutex);
	ssize_t count = snprintf(buf, PAGE_SIZE, "%s\n", curr_clocksource ? curr_clocksource->name : "");
	mutex_unlock(&clocksource_mutex);
	return count;
}

ssize_t sysfs_override_clocksource(const char *buf, size_t count)
{
	size_t ret = count;
	if (count >= sizeof(override_name))
		return -EINVAL;
	if (count && buf[count - 1] == '\n')
		count--;
	mutex_lock(&clocksource_mutex);
	if (count)
		memcpy(override_name, buf, count);
	override_name[count] = '\0';
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return (ssize_t)ret;
}

ssize_t sysfs_show_available_clocksources(char *buf)
{
	size_t count = 0;
	clocksource *cs;
	mutex_lock(&clocksource_mutex);
	list_for_each_entry(cs, &clocksource_list, list) {
		/* In one-shot mode only sources fit for high resolution may be chosen. */
		if (tick_oneshot_mode_active() && !(cs->flags & CLOCK_SOURCE_VALID_FOR_HRES))
			continue;
		count += scnprintf(buf + count, PAGE_SIZE - count, "%s ", cs->name);
	}
	mutex_unlock(&clocksource_mutex);
	count += scnprintf(buf + count, PAGE_SIZE - count, "\n");
	return (ssize_t)count;
}

void timecounter_init(timecounter *tc, const cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
}

static u64 cyclecounter_cyc2ns(const cyclecounter *cc, cycle_t cycles) { return (cycles * cc->mult) >> cc->shift; }

u64 timecounter_read(timecounter *tc)
{
	cycle_t now = tc->cc->read(tc->cc);
	cycle_t delta = (now - tc->cycle_last) & tc->cc->mask;
	tc->cycle_last = now;
	tc->nsec += cyclecounter_cyc2ns(tc->cc, delta);
	return tc->nsec;
}

u64 timecounter_cyc2time(const timecounter *tc, cycle_t cycle_tstamp)
{
	const cyclecounter *cc = tc->cc;
	cycle_t delta = (cycle_tstamp - tc->cycle_last) & cc->mask;
	if (delta > cc->mask / 2)
		return tc->nsec - cyclecounter_cyc2ns(cc, (tc->cycle_last - cycle_tstamp) & cc->mask);
	return tc->nsec + cyclecounter_cyc2ns(cc, delta);
}

/* /sys/devices/system/clocksource/clocksource0: the selected source, and the choice. */
static constinit bus_type clocksource_subsys = { .name = "clocksource", .dev_name = "clocksource" };
static constinit device device_clocksource;

static ssize_t show_current(device *, device_attribute *, char *buf) { return sysfs_show_current_clocksources(buf); }
static ssize_t store_current(device *, device_attribute *, const char *buf, size_t count)
{
	return sysfs_override_clocksource(buf, count);
}
static ssize_t show_available(device *, device_attribute *, char *buf) { return sysfs_show_available_clocksources(buf); }

static constinit device_attribute dev_attr_current_clocksource = __ATTR(current_clocksource, 0644, show_current, store_current);
static constinit device_attribute dev_attr_available_clocksource = __ATTR(available_clocksource, 0444, show_available, nullptr);

int __init init_clocksource_sysfs()
{
	int error = subsys_system_register(&clocksource_subsys, nullptr);
	if (!error) {
		device_clocksource.id = 0;
		device_clocksource.bus = &clocksource_subsys;
		error = device_register(&device_clocksource);
	}
	if (!error)
		error = device_create_file(&device_clocksource, &dev_attr_current_clocksource);
	if (!error)
		error = device_create_file(&device_clocksource, &dev_attr_available_clocksource);
	return error;
}
device_initcall(init_clocksource_sysfs, 035);

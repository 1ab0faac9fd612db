/*
 * Power-management settings of the board device's sysfs files. They are
 * kept for user programs and standby code that is not here; nothing in
 * the kernel acts on them.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <asm/brcmstb.h>

int brcm_pm_ddr_timeout;
unsigned long brcm_pm_standby_flags;
unsigned long brcm_pm_standby_timeout;
int brcm_pm_halt_mode = 1;

namespace {

/* One number in fmt into *val, else -EINVAL with *val kept. */
template <typename T> ssize_t store_one(const char *buf, const char *fmt, T *val, size_t count)
{
	T v;
	if (sscanf(buf, fmt, &v) != 1)
		return -EINVAL;
	*val = v;
	return count;
}

} // namespace

ssize_t brcm_pm_show_ddr_timeout(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", brcm_pm_ddr_timeout);
}

ssize_t brcm_pm_store_ddr_timeout(device *, device_attribute *, const char *buf, size_t count)
{
	return store_one(buf, "%d", &brcm_pm_ddr_timeout, count);
}

ssize_t brcm_pm_show_standby_flags(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "0x%lx\n", brcm_pm_standby_flags);
}

ssize_t brcm_pm_store_standby_flags(device *, device_attribute *, const char *buf, size_t count)
{
	return store_one(buf, "%lx", &brcm_pm_standby_flags, count);
}

ssize_t brcm_pm_show_standby_timeout(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "%lu\n", brcm_pm_standby_timeout);
}

ssize_t brcm_pm_store_standby_timeout(device *, device_attribute *, const char *buf, size_t count)
{
	return store_one(buf, "%lu", &brcm_pm_standby_timeout, count);
}

ssize_t brcm_pm_show_time_at_wakeup(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "0x%x 0x%x\n", 0, 0);
}

ssize_t brcm_pm_show_halt_mode(device *, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", brcm_pm_halt_mode);
}

ssize_t brcm_pm_store_halt_mode(device *, device_attribute *, const char *buf, size_t count)
{
	int val;
	ssize_t ret = store_one(buf, "%d", &val, count);
	if (ret >= 0)
		brcm_pm_halt_mode = val != 0;
	return ret;
}

/* The DRAM encoder takes no memory-to-memory engine on this chip. */
void brcm_pm_set_dram_encoder(const brcm_mem_dma_ops *) {}

/*
 * The dirty-page limits and the writer throttle, until they exist:
 * writers are never throttled, a completed write is counted on its device
 * without its share of all completions, and the devices' ratio limits are
 * checked and stored but limit nothing; no rate limit is computed; the
 * background and dirty limits read 0.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/writeback.h>

namespace {
constinit unsigned bdi_min_ratio; /* the sum of all devices' min ratios */
}

void writeback_set_ratelimit() {}

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	*pbackground = 0;
	*pdirty = 0;
}

void balance_dirty_pages_ratelimited(address_space *) {}

void bdi_writeout_inc(backing_dev_info *bdi) { inc_bdi_stat(bdi, BDI_WRITTEN); }

int bdi_set_min_ratio(backing_dev_info *bdi, unsigned min_ratio)
{
	if (min_ratio > bdi->max_ratio)
		return -EINVAL;
	if (min_ratio > bdi->min_ratio) {
		if (bdi_min_ratio + (min_ratio - bdi->min_ratio) >= 100)
			return -EINVAL;
		bdi_min_ratio += min_ratio - bdi->min_ratio;
	} else {
		bdi_min_ratio -= bdi->min_ratio - min_ratio;
	}
	bdi->min_ratio = min_ratio;
	return 0;
}

int bdi_set_max_ratio(backing_dev_info *bdi, unsigned max_ratio)
{
	if (max_ratio > 100 || bdi->min_ratio > max_ratio)
		return -EINVAL;
	bdi->max_ratio = max_ratio;
	bdi->max_prop_frac = (FPROP_FRAC_BASE * max_ratio) / 100;
	return 0;
}

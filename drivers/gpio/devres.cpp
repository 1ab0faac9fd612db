/* Managed GPIO requests: without controller support none can succeed. */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/gpio.h>

namespace {

/* No line can have been requested, so freeing one is always the caller's mistake. */
void gpio_free(unsigned) { warn_slowpath_null(WARN_SITE("include/qarno/gpio"), 113); }

void devm_gpio_release(device *, void *res) { gpio_free(*static_cast<unsigned *>(res)); }
int devm_gpio_match(device *, void *res, void *data) { return *static_cast<unsigned *>(res) == *static_cast<unsigned *>(data); }

int request_fails(unsigned gpio)
{
	unsigned *dr = static_cast<unsigned *>(devres_alloc(devm_gpio_release, sizeof(*dr), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	*dr = gpio;
	devres_free(dr);
	return -ENOSYS;
}

} // namespace

int devm_gpio_request(device *, unsigned gpio, const char *) { return request_fails(gpio); }

int devm_gpio_request_one(device *, unsigned gpio, unsigned long, const char *) { return request_fails(gpio); }

void devm_gpio_free(device *dev, unsigned gpio)
{
	if (devres_release(dev, devm_gpio_release, devm_gpio_match, &gpio))
		warn_slowpath_null(WARN_SITE("drivers/gpio/devres"), 116);
}

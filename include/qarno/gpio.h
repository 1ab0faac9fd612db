/*
 * GPIO lines. No GPIO controller is supported: every request fails with
 * -ENOSYS, and freeing a line is a caller error that warns.
 */
#pragma once

struct device;

/* -ENOMEM or -ENOSYS. */
int devm_gpio_request(device *dev, unsigned gpio, const char *label);
int devm_gpio_request_one(device *dev, unsigned gpio, unsigned long flags, const char *label);
void devm_gpio_free(device *dev, unsigned gpio);

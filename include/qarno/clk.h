/* Board clocks, looked up by connection name; an enable count switches each on and off. */
#pragma once

#include <qarno/notifier.h>

struct clk;
struct device;
struct bus_type;

/* The first clock whose name begins with id, or the error pointer for -ENOENT; dev is ignored. */
clk *clk_get(device *dev, const char *id);
void clk_put(clk *c);
/* 0, or -EINVAL for a null or error clock. */
int clk_enable(clk *c);
void clk_disable(clk *c);
/* 0, or -EINVAL for a null or error clock. */
int clk_set_parent(clk *c, clk *parent);
/* Null for a null or error clock. */
clk *clk_get_parent(clk *c);

/* Clocks a driver takes for a device: put back when the driver detaches. */
clk *devm_clk_get(device *dev, const char *id);
/* Puts such a clock back early; one not taken this way warns. */
void devm_clk_put(device *dev, clk *c);

/* Forces the listed clocks of each device on while a driver is bound to it. */
struct pm_clk_notifier_block {
	notifier_block nb;
	void *pwr_domain;
	const char *con_ids[]; /* null-terminated; empty: the device's clock without a name */
};
/* Registers the block on the bus; nothing for a null bus or block. */
void pm_clk_add_notifier(bus_type *bus, pm_clk_notifier_block *clknb);

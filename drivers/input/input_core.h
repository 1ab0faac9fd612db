/* What the input core's files share. */
#pragma once

#include <qarno/input.h>

/* Event lock held. */
unsigned input_handle_abs_event(input_dev *dev, unsigned code, int *pval);
void input_pass_values(input_dev *dev, input_value *vals, unsigned count);
void input_dev_release_keys(input_dev *dev);
void input_alloc_absinfo_atomic(input_dev *dev);

/* Registration: the core's repeat timer with delay 250 ms and period 33 ms. */
void input_enable_core_autorepeat(input_dev *dev);
int input_default_getkeycode(input_dev *dev, input_keymap_entry *ke);
int input_default_setkeycode(input_dev *dev, const input_keymap_entry *ke, unsigned *old_keycode);
void __input_unregister_device(input_dev *dev);
void input_put_device_ref(input_dev *dev);

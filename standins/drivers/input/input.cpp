/*
 * The input core, until it exists: handlers register and are kept, but no
 * device ever registers, so none attaches. Handles a handler makes for a
 * device of its own are linked and opened, and events injected through
 * them reach the device.
 */
#include <qarno/errno.h>
#include <qarno/input.h>

namespace {
list_head input_handler_list = { &input_handler_list, &input_handler_list };
}

int input_register_handler(input_handler *handler)
{
	INIT_LIST_HEAD(&handler->h_list);
	list_add_tail(&handler->node, &input_handler_list);
	return 0;
}

void input_unregister_handler(input_handler *handler) { list_del_init(&handler->node); }

int input_handler_for_each_handle(input_handler *handler, void *data, int (*fn)(input_handle *, void *))
{
	input_handle *handle;
	list_for_each_entry(handle, &handler->h_list, h_node) {
		if (int r = fn(handle, data))
			return r;
	}
	return 0;
}

int input_register_handle(input_handle *handle)
{
	list_add_tail(&handle->d_node, &handle->dev->h_list);
	list_add_tail(&handle->h_node, &handle->handler->h_list);
	return 0;
}

void input_unregister_handle(input_handle *handle)
{
	list_del_init(&handle->h_node);
	list_del_init(&handle->d_node);
}

int input_open_device(input_handle *handle)
{
	handle->open++;
	return 0;
}

void input_close_device(input_handle *handle)
{
	if (handle->open)
		handle->open--;
}

void input_inject_event(input_handle *handle, unsigned type, unsigned code, int value)
{
	input_dev *dev = handle->dev;
	if (!handle->open || type >= EV_CNT || !test_bit(type, dev->evbit))
		return;
	if (type == EV_REP && code < REP_CNT)
		dev->rep[code] = value;
	if (dev->event)
		dev->event(dev, type, code, value);
}

int input_get_keycode(input_dev *dev, input_keymap_entry *ke)
{
	return dev->getkeycode ? dev->getkeycode(dev, ke) : -ENODEV;
}

int input_set_keycode(input_dev *dev, const input_keymap_entry *ke)
{
	unsigned old;
	return dev->setkeycode ? dev->setkeycode(dev, ke, &old) : -ENODEV;
}

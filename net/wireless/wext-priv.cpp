/*
 * Private wireless-extensions requests (0x8BE0-0x8BFF): the driver's table
 * of argument descriptions says how much data each moves; none fits in the
 * request itself when it is of fixed size and small enough.
 */
#include "wext-internal.h"

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

// Runs a driver's private requests, either directly on the request or through a kernel buffer.
// ioctl_private_call looks up the argument description to choose between the two, and a size of 0
// means the handler works in place. Otherwise ioctl_private_iw_point copies in for even numbers
// and out for odd ones. This table gives the bytes per element, indexed by the type bits of a
// description.
constexpr u8 iw_priv_type_size[] = { 0, 1, 1, 0, 4, 8, 16, 0 };

unsigned get_priv_size(u16 args)
{
	// The low bits hold the count and the type bits pick the element size: a count of 10 with type
	// index 4 gives 10 * 4 = 40 bytes.
	return (args & IW_PRIV_SIZE_MASK) * iw_priv_type_size[(args & IW_PRIV_TYPE_MASK) >> 12];
}

/* The bytes beyond the request's 16, or 0 when the data fits there. */
unsigned adjust_priv_size(u16 args, const wext_point *iwp)
{
	// The length the handler left is capped at the described count: 20 elements against a maximum
	// of 16, at 4 bytes each, give 64 bytes and not 80. The buffer was sized from the same
	// description, so the copy out stays inside it.
	unsigned num = iwp->length;
	unsigned max = args & IW_PRIV_SIZE_MASK;
	if (max < num)
		num = max;
	return num * iw_priv_type_size[(args & IW_PRIV_TYPE_MASK) >> 12];
}

int get_priv_descr_and_size(net_device *dev, unsigned int cmd, const wext_priv_arg **descrp)
{
	const iw_handler_def *h = dev->wireless_handlers;
	const wext_priv_arg *descr = nullptr;
	for (unsigned i = 0; h && i < h->num_private_args; i++) {
		if (h->private_args[i].cmd == cmd) {
			descr = &h->private_args[i];
			break;
		}
	}
	*descrp = descr;
	// A request without a description is treated like one that fits, so its handler works on the
	// request itself.
	if (!descr)
		return 0;
	int extra_size = 0;
	if (cmd & 1) {
		if (descr->get_args & IW_PRIV_SIZE_FIXED) {
			unsigned s = get_priv_size(descr->get_args);
			extra_size = s <= sizeof(wext_req_data) ? 0 : (int)s;
		} else {
			extra_size = (int)get_priv_size(descr->get_args);
		}
	} else {
		unsigned s = get_priv_size(descr->set_args);
		// An entry with an empty name gives up four of the 16 bytes to a number, leaving 12: a
		// fixed set of 16 bytes then needs the buffer, while with a name it would fit.
		unsigned room = sizeof(wext_req_data) - (descr->name[0] == '\0' ? sizeof(u32) : 0);
		extra_size = ((descr->set_args & IW_PRIV_SIZE_FIXED) && s <= room) ? 0 : (int)s;
	}
	return extra_size;
}

int ioctl_private_iw_point(wext_point *iwp, unsigned int cmd, const wext_priv_arg *descr, iw_handler handler,
			   net_device *dev, wext_request_info *info, int extra_size)
{
	if (!(cmd & 1)) {
		if (!iwp->pointer && iwp->length != 0)
			return -EFAULT;
		if (iwp->length > (descr->set_args & IW_PRIV_SIZE_MASK))
			return -E2BIG;
	} else if (!iwp->pointer) {
		return -EFAULT;
	}
	char *extra = static_cast<char *>(kmalloc((size_t)extra_size, GFP_KERNEL | __GFP_ZERO));
	if (!extra)
		return -ENOMEM;
	int err = 0;
	if (!(cmd & 1) && iwp->length != 0 && user_read_block(extra, iwp->pointer, (size_t)extra_size)) {
		err = -EFAULT;
		goto out;
	}
	err = handler(dev, info, reinterpret_cast<wext_req_data *>(iwp), extra);
	if (!err && (cmd & 1)) {
		// A fixed-size answer is copied whole whatever length the handler left; otherwise that
		// length decides.
		unsigned n = (descr->get_args & IW_PRIV_SIZE_FIXED) ? (unsigned)extra_size
								    : adjust_priv_size(descr->get_args, iwp);
		if (user_write_block(iwp->pointer, extra, n))
			err = -EFAULT;
	}
out:
	kfree(extra);
	return err;
}

} // namespace

int ioctl_private_call(net_device *dev, wext_request *req, unsigned int cmd, wext_request_info *info,
		       iw_handler handler)
{
	const wext_priv_arg *descr;
	int extra_size = get_priv_descr_and_size(dev, cmd, &descr);
	int ret;
	// The description may be null only on this path, since a size other than 0 is computed from
	// one that was found.
	if (extra_size == 0)
		ret = handler(dev, info, &req->u, reinterpret_cast<char *>(&req->u));
	else
		ret = ioctl_private_iw_point(&req->u.data, cmd, descr, handler, dev, info, extra_size);
	if (ret == -EINPROGRESS)
		ret = call_commit_handler(dev);
	return ret;
}

int iw_handler_get_private(net_device *dev, wext_request_info *, wext_req_data *wrqu, char *extra)
{
	const iw_handler_def *h = dev->wireless_handlers;
	if (!h || h->num_private_args == 0 || !h->private_args)
		return -EOPNOTSUPP;
	/* The caller learns how many there are and may ask again. */
	if (wrqu->data.length < h->num_private_args) {
		wrqu->data.length = h->num_private_args;
		return -E2BIG;
	}
	wrqu->data.length = h->num_private_args;
	// The count is no larger than the caller's length here, and the buffer was made for at least
	// that many entries, so the copy fits.
	memcpy(extra, h->private_args, sizeof(wext_priv_arg) * h->num_private_args);
	return 0;
}

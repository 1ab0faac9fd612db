/*
 * The configuration descriptor parser: a device's configurations read
 * and turned into configuration, interface-cache, setting and endpoint
 * records, every count clamped, malformed descriptors skipped with a
 * warning and common mistakes repaired; and the Binary Object Store.
 * Every pointer into the descriptors points into the one raw buffer kept
 * per configuration.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb/quirks.h>
#include "usb.h"

namespace {

constexpr const char *plural(int n) { return n == 1 ? "" : "s"; }

/*
 * The offset of the next descriptor of type dt1 or dt2 (or the end),
 * walking whole descriptors; *num_skipped counts those passed over.
 */
int find_next_descriptor(unsigned char *buffer, int size, int dt1, int dt2, int *num_skipped)
{
	unsigned char *buffer0 = buffer;
	// Descriptors of 9 and 5 bytes ahead of an endpoint descriptor give n = 2 and a returned
	// offset of 14. If the first descriptor already matches, both are 0.
	int n = 0;
	while (size > 0) {
		auto *h = reinterpret_cast<usb_descriptor_header *>(buffer);
		if (h->bDescriptorType == dt1 || h->bDescriptorType == dt2)
			break;
		if (h->bLength < 2 || h->bLength > size)
			break; /* the first walk stopped at such a descriptor too */
		buffer += h->bLength;
		size -= h->bLength;
		++n;
	}
	if (num_skipped)
		*num_skipped = n;
	return int(buffer - buffer0);
}

// Fills ep->ss_ep_comp from the descriptor that directly follows the endpoint's. The checks read
// the device's bytes through desc, while the repairs go to the copy in ep, so the raw buffer keeps
// what the device sent.
void usb_parse_ss_endpoint_companion(device *ddev, int cfgno, int inum, int asnum, usb_host_endpoint *ep,
				     unsigned char *buffer, int size)
{
	auto *desc = reinterpret_cast<usb_ss_ep_comp_descriptor *>(buffer);
	if (size < int(USB_DT_SS_EP_COMP_SIZE) || desc->bDescriptorType != USB_DT_SS_ENDPOINT_COMP) {
		dev_warn(ddev,
			 "No SuperSpeed endpoint companion for config %d  interface %d altsetting %d ep %d: using minimum values\n",
			 cfgno, inum, asnum, ep->desc.bEndpointAddress);
		// The endpoint array was allocated zeroed, so burst and attributes stay 0 and only the
		// header needs filling in.
		ep->ss_ep_comp.bLength = USB_DT_SS_EP_COMP_SIZE;
		ep->ss_ep_comp.bDescriptorType = USB_DT_SS_ENDPOINT_COMP;
		// A periodic endpoint reserves bytes for each service interval; without a companion it is
		// given one maximum-size packet.
		if (usb_endpoint_xfer_isoc(&ep->desc) || usb_endpoint_xfer_int(&ep->desc))
			ep->ss_ep_comp.wBytesPerInterval.set(u16(usb_endpoint_maxp(&ep->desc)));
		return;
	}
	memcpy(&ep->ss_ep_comp, desc, USB_DT_SS_EP_COMP_SIZE);

	// bMaxBurst counts the packets beyond the first, so 0 means one packet and the upper limit of
	// 15 means sixteen. A control endpoint may not burst at all.
	if (usb_endpoint_xfer_control(&ep->desc) && desc->bMaxBurst != 0) {
		dev_warn(ddev,
			 "Control endpoint with bMaxBurst = %d in config %d interface %d altsetting %d ep %d: setting to zero\n",
			 desc->bMaxBurst, cfgno, inum, asnum, ep->desc.bEndpointAddress);
		ep->ss_ep_comp.bMaxBurst = 0;
	} else if (desc->bMaxBurst > 15) {
		dev_warn(ddev,
			 "Endpoint with bMaxBurst = %d in config %d interface %d altsetting %d ep %d: setting to 15\n",
			 desc->bMaxBurst, cfgno, inum, asnum, ep->desc.bEndpointAddress);
		ep->ss_ep_comp.bMaxBurst = 15;
	}

	// The meaning of bmAttributes depends on the transfer type. For bulk it is the exponent of the
	// stream count, so 16 stands for 65536 streams; for isochronous it is Mult less one, so 2
	// stands for 3; for control and interrupt it must be 0.
	if ((usb_endpoint_xfer_control(&ep->desc) || usb_endpoint_xfer_int(&ep->desc)) && desc->bmAttributes != 0) {
		dev_warn(ddev,
			 "%s endpoint with bmAttributes = %d in config %d interface %d altsetting %d ep %d: setting to zero\n",
			 usb_endpoint_xfer_control(&ep->desc) ? "Control" : "Int", desc->bmAttributes, cfgno, inum,
			 asnum, ep->desc.bEndpointAddress);
		ep->ss_ep_comp.bmAttributes = 0;
	} else if (usb_endpoint_xfer_bulk(&ep->desc) && desc->bmAttributes > 16) {
		dev_warn(ddev,
			 "Bulk endpoint with more than 65536 streams in config %d interface %d altsetting %d ep %d: setting to max\n",
			 cfgno, inum, asnum, ep->desc.bEndpointAddress);
		ep->ss_ep_comp.bmAttributes = 16;
	} else if (usb_endpoint_xfer_isoc(&ep->desc) && desc->bmAttributes > 2) {
		dev_warn(ddev,
			 "Isoc endpoint has Mult of %d in config %d interface %d altsetting %d ep %d: setting to 3\n",
			 desc->bmAttributes + 1, cfgno, inum, asnum, ep->desc.bEndpointAddress);
		ep->ss_ep_comp.bmAttributes = 2;
	}

	int max_tx;
	// The most one service interval can carry. An interrupt endpoint of 1024-byte packets with
	// bMaxBurst 2 gets 1024 * 3 = 3072, so a claim of 4096 is cut to 3072. The value for bulk and
	// control lies above any 16-bit number, so their field is left alone.
	if (usb_endpoint_xfer_isoc(&ep->desc))
		max_tx = (desc->bMaxBurst + 1) * (desc->bmAttributes + 1) * usb_endpoint_maxp(&ep->desc);
	else if (usb_endpoint_xfer_int(&ep->desc))
		max_tx = usb_endpoint_maxp(&ep->desc) * (desc->bMaxBurst + 1);
	else
		max_tx = 999999;
	if (desc->wBytesPerInterval.get() > max_tx) {
		dev_warn(ddev,
			 "%s endpoint with wBytesPerInterval of %d in config %d interface %d altsetting %d ep %d: setting to %d\n",
			 usb_endpoint_xfer_isoc(&ep->desc) ? "Isoc" : "Int", desc->wBytesPerInterval.get(), cfgno, inum,
			 asnum, ep->desc.bEndpointAddress, max_tx);
		// The cast loses nothing: max_tx is below a 16-bit value when this branch is taken.
		ep->ss_ep_comp.wBytesPerInterval.set(u16(max_tx));
	}
}

// Parses one endpoint descriptor and what trails it, and returns the bytes consumed up to the next
// endpoint or interface descriptor. A rejected endpoint also returns its full extent, so the
// caller's loop moves on past it.
int usb_parse_endpoint(device *ddev, int cfgno, int inum, int asnum, usb_altsetting *ifp, int num_ep,
		       unsigned char *buffer, int size)
{
	unsigned char *buffer0 = buffer;
	auto *d = reinterpret_cast<usb_endpoint_descriptor *>(buffer);
	int n, i, j, retval;
	usb_host_endpoint *endpoint;
	buffer += d->bLength;
	size -= d->bLength;

	// n is the number of bytes to copy: the longer audio form when the descriptor holds it,
	// otherwise the standard one. Extra bytes beyond that are not copied.
	if (d->bLength >= USB_DT_ENDPOINT_AUDIO_SIZE)
		n = USB_DT_ENDPOINT_AUDIO_SIZE;
	else if (d->bLength >= USB_DT_ENDPOINT_SIZE)
		n = USB_DT_ENDPOINT_SIZE;
	else {
		dev_warn(ddev,
			 "config %d interface %d altsetting %d has an invalid endpoint descriptor of length %d, skipping\n",
			 cfgno, inum, asnum, d->bLength);
		goto skip_to_next_endpoint_or_interface_descriptor;
	}

	// Removing the direction bit leaves the number: 0x81 gives 1 and passes, 0x80 gives 0 and 0x91
	// gives 17, and both are refused. Endpoint 0 has no descriptor of its own, and the device's
	// endpoint tables are indexed by numbers below 16.
	i = d->bEndpointAddress & ~USB_ENDPOINT_DIR_MASK;
	if (i >= 16 || i == 0) {
		dev_warn(ddev,
			 "config %d interface %d altsetting %d has an invalid endpoint with address 0x%X, skipping\n",
			 cfgno, inum, asnum, d->bEndpointAddress);
		goto skip_to_next_endpoint_or_interface_descriptor;
	}

	// The array has num_ep slots, and bNumEndpoints counts those filled so far. Further
	// descriptors are dropped here, which also covers an interface that declared no endpoints and
	// so has no array.
	if (ifp->desc.bNumEndpoints >= num_ep)
		goto skip_to_next_endpoint_or_interface_descriptor;

	endpoint = &ifp->endpoint[ifp->desc.bNumEndpoints];
	++ifp->desc.bNumEndpoints;
	memcpy(&endpoint->desc, d, unsigned(n));
	INIT_LIST_HEAD(&endpoint->urb_list);

	{
		usb_device *udev = to_usb_device(ddev);
		// Accepted range of bInterval, from i to j. The starting values admit every byte, so bulk
		// and control endpoints never reach the replacement below, where n would still be the copy
		// size.
		i = 0;
		j = 255;
		if (usb_endpoint_xfer_int(d)) {
			i = 1;
			switch (udev->speed) {
			case USB_SPEED_SUPER:
			case USB_SPEED_HIGH:
				/* Many devices give the interval in frames: read it so. */
				n = fls(d->bInterval * 8);
				// Only a value outside 1 to 16 is replaced. An interval of 32 frames is 256
				// microframes; fls(256) is 9, and exponent 9 means 2^8 = 256 microframes again.
				// For 0, fls gives 0, and the same 9 is used.
				if (n == 0)
					n = 9;
				j = 16;
				break;
			default:
				// At low and full speed the interval is a plain frame count and j stays 255, so
				// only 0 is out of range; it becomes 32 frames.
				n = 32;
				break;
			}
		} else if (usb_endpoint_xfer_isoc(d)) {
			i = 1;
			j = 16;
			switch (udev->speed) {
			case USB_SPEED_HIGH:
				// Isochronous intervals are exponents: 9 gives 2^8 = 256 microframes, which is 32
				// ms at high speed. The 6 below gives 2^5 = 32 frames, the same time at full
				// speed.
				n = 9;
				break;
			default:
				n = 6;
				break;
			}
		}
		if (d->bInterval < i || d->bInterval > j) {
			dev_warn(ddev,
				 "config %d interface %d altsetting %d endpoint 0x%X has an invalid bInterval %d, changing to %d\n",
				 cfgno, inum, asnum, d->bEndpointAddress, d->bInterval, n);
			endpoint->desc.bInterval = u8(n);
		}

		// Low speed has no bulk transfers, so the endpoint is driven as an interrupt one, polled
		// every frame with packets of at most 8 bytes, the low-speed limit.
		if (udev->speed == USB_SPEED_LOW && usb_endpoint_xfer_bulk(d)) {
			dev_warn(ddev,
				 "config %d interface %d altsetting %d endpoint 0x%X is Bulk; changing to Interrupt\n",
				 cfgno, inum, asnum, d->bEndpointAddress);
			endpoint->desc.bmAttributes = USB_ENDPOINT_XFER_INT;
			endpoint->desc.bInterval = 1;
			if (usb_endpoint_maxp(&endpoint->desc) > 8)
				endpoint->desc.wMaxPacketSize.set(8);
		}

		if (udev->speed == USB_SPEED_HIGH && usb_endpoint_xfer_bulk(d)) {
			// The low 11 bits hold the packet size. A size other than 512 is only reported; the
			// endpoint keeps it.
			unsigned maxp = usb_endpoint_maxp(&endpoint->desc) & 0x07ff;
			if (maxp != 512)
				dev_warn(ddev,
					 "config %d interface %d altsetting %d bulk endpoint 0x%X has invalid maxpacket %d\n",
					 cfgno, inum, asnum, d->bEndpointAddress, maxp);
		}

		// buffer already stands just past the endpoint descriptor, which is where the companion
		// has to be.
		if (udev->speed == USB_SPEED_SUPER)
			usb_parse_ss_endpoint_companion(ddev, cfgno, inum, asnum, endpoint, buffer, size);
	}

	// The extra bytes start right after the endpoint descriptor, so at SuperSpeed they include the
	// companion. They lie in the raw buffer and are not freed with the endpoint.
	endpoint->extra = buffer;
	i = find_next_descriptor(buffer, size, USB_DT_ENDPOINT, USB_DT_INTERFACE, &n);
	endpoint->extralen = i;
	retval = int(buffer - buffer0) + i;
	return retval;

skip_to_next_endpoint_or_interface_descriptor:
	i = find_next_descriptor(buffer, size, USB_DT_ENDPOINT, USB_DT_INTERFACE, nullptr);
	return int(buffer - buffer0) + i;
}

} // namespace

// Drops one reference and frees the cache with the last. The configuration record holds one, and
// each interface device made by usb_set_configuration holds another, so the settings outlive
// whichever goes first.
void usb_release_interface_cache(usb_intf_cache *intfc)
{
	if (__atomic_sub_fetch(&intfc->ref, 1, __ATOMIC_RELAXED))
		return;
	// Slots past num_altsetting were never filled and own nothing. The extra pointers are not
	// freed, as they point into the raw buffer.
	for (unsigned j = 0; j < intfc->num_altsetting; j++) {
		usb_altsetting *alt = &intfc->altsetting[j];
		kfree(alt->endpoint);
		kfree(alt->string);
	}
	kfree(intfc);
}

namespace {

// Parses one interface descriptor, that is one alternate setting, with its endpoints, into the
// cache that usb_parse_configuration allocated. inums and nalts come from that function's first
// walk: the interface number and the setting slots of each cache. Returns the bytes consumed, or a
// negative error.
int usb_parse_interface(device *ddev, int cfgno, usb_configuration *config, unsigned char *buffer, int size,
			u8 inums[], u8 nalts[])
{
	unsigned char *buffer0 = buffer;
	usb_interface_descriptor *d;
	int inum, asnum;
	usb_intf_cache *intfc;
	usb_altsetting *alt;
	int i, n;
	int len, retval;
	int num_ep, num_ep_orig;

	d = reinterpret_cast<usb_interface_descriptor *>(buffer);
	buffer += d->bLength;
	size -= d->bLength;

	if (d->bLength < USB_DT_INTERFACE_SIZE)
		goto skip_to_next_interface_descriptor;

	intfc = nullptr;
	inum = d->bInterfaceNumber;
	for (i = 0; i < config->desc.bNumInterfaces; ++i) {
		if (inums[i] == inum) {
			intfc = config->intf_cache[i];
			break;
		}
	}
	// No cache exists for an interface the first walk ignored. Where the settings were clamped,
	// nalts[i] is the number of slots allocated, so a setting beyond it has nowhere to go.
	if (!intfc || intfc->num_altsetting >= nalts[i])
		goto skip_to_next_interface_descriptor;

	asnum = d->bAlternateSetting;
	// When no duplicate turns up, the loop ends with alt on the first free slot, and the code
	// below fills that one.
	for ((i = 0, alt = &intfc->altsetting[0]); i < int(intfc->num_altsetting); (++i, ++alt)) {
		if (alt->desc.bAlternateSetting == asnum) {
			dev_warn(ddev, "Duplicate descriptor for config %d interface %d altsetting %d, skipping\n", cfgno,
				 inum, asnum);
			goto skip_to_next_interface_descriptor;
		}
	}

	// Counted before the endpoint array is allocated, so usb_release_interface_cache visits this
	// slot even if parsing stops halfway.
	++intfc->num_altsetting;
	memcpy(&alt->desc, d, USB_DT_INTERFACE_SIZE);

	alt->extra = buffer;
	i = find_next_descriptor(buffer, size, USB_DT_ENDPOINT, USB_DT_INTERFACE, &n);
	alt->extralen = i;
	buffer += i;
	size -= i;

	num_ep = num_ep_orig = alt->desc.bNumEndpoints;
	// From here the field counts the endpoints accepted, raised one by one in usb_parse_endpoint.
	// An interface that declares 3 but has 2 valid endpoints ends with 2, so loops over the array
	// stay on filled slots.
	alt->desc.bNumEndpoints = 0;
	if (num_ep > USB_MAXENDPOINTS) {
		dev_warn(ddev,
			 "too many endpoints for config %d interface %d altsetting %d: %d, using maximum allowed: %d\n",
			 cfgno, inum, asnum, num_ep, USB_MAXENDPOINTS);
		num_ep = USB_MAXENDPOINTS;
	}

	if (num_ep > 0) {
		len = int(sizeof(usb_host_endpoint)) * num_ep;
		alt->endpoint = static_cast<usb_host_endpoint *>(kmalloc(unsigned(len), GFP_KERNEL | __GFP_ZERO));
		if (!alt->endpoint)
			return -ENOMEM;
	}

	n = 0;
	// buffer always stands on an endpoint or interface descriptor here, because each parse returns
	// the offset of the next one.
	while (size > 0) {
		if (reinterpret_cast<usb_descriptor_header *>(buffer)->bDescriptorType == USB_DT_INTERFACE)
			break;
		retval = usb_parse_endpoint(ddev, cfgno, inum, asnum, alt, num_ep, buffer, size);
		if (retval < 0)
			return retval;
		++n;
		buffer += retval;
		size -= retval;
	}

	// n includes endpoints that were skipped, so this compares descriptors present with
	// descriptors declared, before any clamping.
	if (n != num_ep_orig)
		dev_warn(ddev,
			 "config %d interface %d altsetting %d has %d endpoint descriptor%s, different from the interface descriptor's value: %d\n",
			 cfgno, inum, asnum, n, plural(n), num_ep_orig);
	return int(buffer - buffer0);

skip_to_next_interface_descriptor:
	i = find_next_descriptor(buffer, size, USB_DT_INTERFACE, USB_DT_INTERFACE, nullptr);
	return int(buffer - buffer0) + i;
}

// Works in two walks. The first checks the descriptor lengths and counts interfaces and settings,
// so that each cache can be allocated at its full size; the second fills the caches. On an error
// the caches made so far stay in config, and the caller releases them.
int usb_parse_configuration(usb_device *dev, int cfgidx, usb_configuration *config, unsigned char *buffer, int size)
{
	device *ddev = &dev->dev;
	unsigned char *buffer0 = buffer;
	int cfgno;
	int nintf, nintf_orig;
	int i, j, n;
	usb_intf_cache *intfc;
	unsigned char *buffer2;
	int size2;
	usb_descriptor_header *header;
	int len, retval;
	u8 inums[USB_MAXINTERFACES], nalts[USB_MAXINTERFACES];
	unsigned iad_num = 0;

	memcpy(&config->desc, buffer, USB_DT_CONFIG_SIZE);
	/* A descriptor longer than what was read is refused too: its fields would come from past the read. */
	if (config->desc.bDescriptorType != USB_DT_CONFIG || config->desc.bLength < USB_DT_CONFIG_SIZE ||
	    config->desc.bLength > size) {
		dev_err(ddev, "invalid descriptor for config index %d: type = 0x%X, length = %d\n", cfgidx,
			config->desc.bDescriptorType, config->desc.bLength);
		return -EINVAL;
	}
	cfgno = config->desc.bConfigurationValue;

	buffer += config->desc.bLength;
	size -= config->desc.bLength;

	nintf = nintf_orig = config->desc.bNumInterfaces;
	if (nintf > USB_MAXINTERFACES) {
		dev_warn(ddev, "config %d has too many interfaces: %d, using maximum allowed: %d\n", cfgno, nintf,
			 USB_MAXINTERFACES);
		nintf = USB_MAXINTERFACES;
	}

	n = 0;
	// buffer2 ends at the first byte that cannot be trusted to start a whole descriptor, or at the
	// end of the data.
	for ((buffer2 = buffer, size2 = size); size2 > 0; (buffer2 += header->bLength, size2 -= header->bLength)) {
		if (size2 < int(sizeof(usb_descriptor_header))) {
			dev_warn(ddev, "config %d descriptor has %d excess byte%s, ignoring\n", cfgno, size2,
				 plural(size2));
			break;
		}
		header = reinterpret_cast<usb_descriptor_header *>(buffer2);
		// A length under 2 cannot cover its own header, and 0 would keep the walk in place for
		// ever.
		if (header->bLength > size2 || header->bLength < 2) {
			dev_warn(ddev,
				 "config %d has an invalid descriptor of length %d, skipping remainder of the config\n",
				 cfgno, header->bLength);
			break;
		}

		if (header->bDescriptorType == USB_DT_INTERFACE) {
			auto *d = reinterpret_cast<usb_interface_descriptor *>(header);
			int inum;
			if (d->bLength < USB_DT_INTERFACE_SIZE) {
				dev_warn(ddev, "config %d has an invalid interface descriptor of length %d, skipping\n",
					 cfgno, d->bLength);
				continue;
			}
			inum = d->bInterfaceNumber;
			// With this quirk, new interface descriptors are ignored once as many interfaces have
			// been found as the device declared.
			if ((dev->quirks & USB_QUIRK_HONOR_BNUMINTERFACES) && n >= nintf_orig) {
				dev_warn(ddev,
					 "config %d has more interface descriptors, than it declares in bNumInterfaces, ignoring interface number: %d\n",
					 cfgno, inum);
				continue;
			}
			// Only a warning: some devices number their interfaces with gaps, and the lookup goes
			// by inums, not by position.
			if (inum >= nintf_orig)
				dev_warn(ddev, "config %d has an invalid interface number: %d but max is %d\n", cfgno,
					 inum, nintf_orig - 1);

			for (i = 0; i < n; ++i)
				if (inums[i] == inum)
					break;
			// A number seen before is another alternate setting of that interface, and the count
			// stops at 255 to stay within its byte. A new number takes the next slot, or is
			// ignored when the table is full.
			if (i < n) {
				if (nalts[i] < 255)
					++nalts[i];
			} else if (n < USB_MAXINTERFACES) {
				inums[n] = u8(inum);
				nalts[n] = 1;
				++n;
			}
		} else if (header->bDescriptorType == USB_DT_INTERFACE_ASSOCIATION) {
			/* Its fields reach sysfs and the interfaces: a short one would lend them from what follows. */
			if (header->bLength < sizeof(usb_interface_assoc_descriptor)) {
				dev_warn(ddev,
					 "config %d has an invalid interface association descriptor of length %d, skipping\n",
					 cfgno, header->bLength);
				continue;
			}
			if (iad_num == USB_MAXIADS) {
				dev_warn(ddev,
					 "found more Interface Association Descriptors than allocated for in configuration %d\n",
					 cfgno);
			} else {
				// Points into the raw buffer, which therefore has to live as long as the
				// configuration is used. Entries fill from the front, and find_iad stops at the
				// first null.
				config->intf_assoc[iad_num] = reinterpret_cast<usb_interface_assoc_descriptor *>(header);
				iad_num++;
			}
		} else if (header->bDescriptorType == USB_DT_DEVICE || header->bDescriptorType == USB_DT_CONFIG) {
			dev_warn(ddev, "config %d contains an unexpected descriptor of type 0x%X, skipping\n", cfgno,
				 header->bDescriptorType);
		}
	}
	// Cuts the data to the part the walk accepted, so the second walk meets only whole
	// descriptors. With a 9-byte configuration descriptor and 64 bytes after it, the last 4
	// malformed, size becomes 60 and wTotalLength 69.
	size = int(buffer2 - buffer);
	config->desc.wTotalLength.set(u16(buffer2 - buffer0));

	if (n != nintf)
		dev_warn(ddev, "config %d has %d interface%s, different from the descriptor's value: %d\n", cfgno, n,
			 plural(n), nintf_orig);
	else if (n == 0)
		dev_warn(ddev, "config %d has no interfaces?\n", cfgno);
	// From here on the count is of interfaces found, and it bounds the loops over intf_cache.
	config->desc.bNumInterfaces = u8(nintf = n);

	// Reports gaps only. Interfaces 0 and 2 give nintf = 2, and the warning names number 1.
	for (i = 0; i < nintf; ++i) {
		for (j = 0; j < nintf; ++j)
			if (inums[j] == i)
				break;
		if (j >= nintf)
			dev_warn(ddev, "config %d has no interface number %d\n", cfgno, i);
	}

	for (i = 0; i < nintf; ++i) {
		j = nalts[i];
		if (j > USB_MAXALTSETTING) {
			dev_warn(ddev,
				 "too many alternate settings for config %d interface %d: %d, using maximum allowed: %d\n",
				 cfgno, inums[i], j, USB_MAXALTSETTING);
			nalts[i] = u8(j = USB_MAXALTSETTING);
		}
		// The settings follow the cache header in one block, so a single kfree releases both.
		len = int(sizeof(*intfc)) + int(sizeof(usb_altsetting)) * j;
		config->intf_cache[i] = intfc = static_cast<usb_intf_cache *>(kmalloc(unsigned(len), GFP_KERNEL | __GFP_ZERO));
		if (!intfc)
			return -ENOMEM;
		// The configuration's own reference, dropped by release_config_record.
		intfc->ref = 1;
	}

	// Whatever lies between the configuration descriptor and the first interface, such as
	// association descriptors.
	config->extra = buffer;
	i = find_next_descriptor(buffer, size, USB_DT_INTERFACE, USB_DT_INTERFACE, &n);
	config->extralen = i;
	buffer += i;
	size -= i;

	// Each call consumes at least the interface descriptor's own length, which the first walk
	// found to be 2 or more, so the loop ends.
	while (size > 0) {
		retval = usb_parse_interface(ddev, cfgno, config, buffer, size, inums, nalts);
		if (retval < 0)
			return retval;
		buffer += retval;
		size -= retval;
	}

	for (i = 0; i < nintf; ++i) {
		intfc = config->intf_cache[i];
		for (j = 0; j < int(intfc->num_altsetting); ++j) {
			for (n = 0; n < int(intfc->num_altsetting); ++n)
				if (intfc->altsetting[n].desc.bAlternateSetting == j)
					break;
			if (n >= int(intfc->num_altsetting))
				dev_warn(ddev, "config %d interface %d has no altsetting %d\n", cfgno, inums[i], j);
		}
	}
	return 0;
}

/* A configuration record's string and its references on the interface caches; only those it made are set. */
void release_config_record(usb_configuration *cf)
{
	// The record was allocated zeroed, so this also works on one whose parsing stopped early.
	kfree(cf->string);
	for (usb_intf_cache *intfc : cf->intf_cache)
		if (intfc)
			usb_release_interface_cache(intfc);
}

} // namespace

// bNumConfigurations must still be the count left by usb_get_configuration, since it bounds both
// arrays. Freeing the raw buffers first does no harm: releasing the records frees their own memory
// and never follows a pointer into the raw bytes.
void usb_destroy_configuration(usb_device *dev)
{
	if (!dev->config)
		return;
	if (dev->rawdescriptors) {
		for (int i = 0; i < dev->descriptor.bNumConfigurations; i++)
			kfree(dev->rawdescriptors[i]);
		kfree(dev->rawdescriptors);
		dev->rawdescriptors = nullptr;
	}
	for (int c = 0; c < dev->descriptor.bNumConfigurations; c++)
		release_config_record(&dev->config[c]);
	kfree(dev->config);
	dev->config = nullptr;
}

// Reads every configuration in two steps, first the fixed part for its total length and then the
// whole set, and parses each. On return bNumConfigurations is the number of configurations that
// can be used, also after a failure.
int usb_get_configuration(usb_device *dev)
{
	device *ddev = &dev->dev;
	int ncfg = dev->descriptor.bNumConfigurations;
	int result = 0;
	unsigned cfgno;
	unsigned char *bigbuffer;
	usb_config_descriptor *desc;

	/* A reset compares the device's own word, not the count lowered below. */
	dev->declared_configurations = u8(ncfg);
	// An unauthorized device shows no configurations, and this counts as success with nothing
	// allocated.
	if (!dev->authorized) {
		dev->descriptor.bNumConfigurations = 0;
		return 0;
	}
	if (ncfg > USB_MAXCONFIG) {
		dev_warn(ddev, "too many configurations: %d, using maximum allowed: %d\n", ncfg, USB_MAXCONFIG);
		dev->descriptor.bNumConfigurations = u8(ncfg = USB_MAXCONFIG);
	}
	if (ncfg < 1) {
		dev_err(ddev, "no configurations\n");
		return -EINVAL;
	}

	unsigned length = unsigned(ncfg) * sizeof(usb_configuration);
	dev->config = static_cast<usb_configuration *>(kmalloc(length, GFP_KERNEL | __GFP_ZERO));
	if (!dev->config)
		goto err2;
	length = unsigned(ncfg) * sizeof(char *);
	dev->rawdescriptors = static_cast<char **>(kmalloc(length, GFP_KERNEL | __GFP_ZERO));
	if (!dev->rawdescriptors)
		goto err2;
	desc = static_cast<usb_config_descriptor *>(kmalloc(USB_DT_CONFIG_SIZE, GFP_KERNEL));
	if (!desc)
		goto err2;

	result = 0;
	for (cfgno = 0; int(cfgno) < ncfg; cfgno++) {
		result = usb_get_descriptor(dev, USB_DT_CONFIG, u8(cfgno), desc, USB_DT_CONFIG_SIZE);
		if (result < 0) {
			dev_err(ddev, "unable to read config index %d descriptor/%s: %d\n", cfgno, "start", result);
			// A stall means the device has fewer configurations than it declared. Those already
			// read are kept and the call succeeds; any other error is returned.
			if (result != -EPIPE)
				goto err;
			dev_err(ddev, "chopping to %d config(s)\n", cfgno);
			dev->descriptor.bNumConfigurations = u8(cfgno);
			break;
		} else if (result < 4) {
			dev_err(ddev, "config index %d descriptor too short (expected %i, got %i)\n", cfgno,
				USB_DT_CONFIG_SIZE, result);
			result = -EINVAL;
			goto err;
		}
		length = desc->wTotalLength.get();
		// The parser copies a full configuration descriptor from the start of the buffer, so the
		// buffer is never made smaller than that.
		if (length < USB_DT_CONFIG_SIZE)
			length = USB_DT_CONFIG_SIZE;

		/* Zeroed: a short read leaves nothing of an earlier owner in it. */
		bigbuffer = static_cast<unsigned char *>(kmalloc(length, GFP_KERNEL | __GFP_ZERO));
		if (!bigbuffer) {
			result = -ENOMEM;
			goto err;
		}
		result = usb_get_descriptor(dev, USB_DT_CONFIG, u8(cfgno), bigbuffer, int(length));
		if (result < 0) {
			dev_err(ddev, "unable to read config index %d descriptor/%s\n", cfgno, "all");
			kfree(bigbuffer);
			goto err;
		}
		if (unsigned(result) < length) {
			dev_warn(ddev, "config index %d descriptor too short (expected %i, got %i)\n", cfgno, int(length),
				 result);
			// The parser sees only the bytes that arrived, not the length the device claimed.
			length = unsigned(result);
		}

		dev->rawdescriptors[cfgno] = reinterpret_cast<char *>(bigbuffer);
		result = usb_parse_configuration(dev, int(cfgno), &dev->config[cfgno], bigbuffer, int(length));
		if (result < 0) {
			/*
			 * Not held: the readers of the raw bytes would take the
			 * device's unchecked total length for the buffer's.
			 */
			release_config_record(&dev->config[cfgno]);
			// Leaves no pointer in the record to the raw buffer that is about to be freed.
			memset(&dev->config[cfgno], 0, sizeof(usb_configuration));
			dev->rawdescriptors[cfgno] = nullptr;
			kfree(bigbuffer);
			goto err;
		}
	}
	// result still holds a byte count or a stall that was accepted; callers expect 0.
	result = 0;

err:
	kfree(desc);
	// Success comes through here as well. A failure at index 2 leaves a count of 2, so
	// configurations 0 and 1 remain and the unfinished one is outside the count.
	dev->descriptor.bNumConfigurations = u8(cfgno);
	if (result == -ENOMEM)
		dev_err(ddev, "out of memory\n");
	return result;
err2:
	/* Nothing was read: the count is what the raw buffers hold. */
	dev->descriptor.bNumConfigurations = 0;
	dev_err(ddev, "out of memory\n");
	return -ENOMEM;
}

// The capability pointers lie inside desc and go with it. desc is null when its allocation failed,
// which kfree accepts, and clearing dev->bos makes a second call harmless.
void usb_release_bos_descriptor(usb_device *dev)
{
	if (dev->bos) {
		kfree(dev->bos->desc);
		kfree(dev->bos);
		dev->bos = nullptr;
	}
}

int usb_get_bos_descriptor(usb_device *dev)
{
	device *ddev = &dev->dev;
	auto *bos = static_cast<usb_bos_descriptor *>(kmalloc(sizeof(usb_bos_descriptor), GFP_KERNEL | __GFP_ZERO));
	if (!bos)
		return -ENOMEM;
	// Only the fixed part is read first, into a temporary block, to learn the total length.
	int ret = usb_get_descriptor(dev, USB_DT_BOS, 0, bos, USB_DT_BOS_SIZE);
	if (ret < int(USB_DT_BOS_SIZE)) {
		dev_err(ddev, "unable to get BOS descriptor\n");
		if (ret >= 0)
			ret = -ENOMSG;
		kfree(bos);
		return ret;
	}

	int length = bos->bLength;
	int total_len = bos->wTotalLength.get();
	int num = bos->bNumDeviceCaps;
	kfree(bos);
	// The set must at least hold its own header, or the subtraction before the walk would go
	// negative.
	if (total_len < length)
		return -EINVAL;

	dev->bos = static_cast<usb_bos *>(kmalloc(sizeof(usb_bos), GFP_KERNEL | __GFP_ZERO));
	if (!dev->bos)
		return -ENOMEM;
	auto *buffer = static_cast<unsigned char *>(kmalloc(unsigned(total_len), GFP_KERNEL | __GFP_ZERO));
	if (!buffer) {
		ret = -ENOMEM;
		goto err;
	}
	// Stored before the read, so the error path frees the buffer through
	// usb_release_bos_descriptor.
	dev->bos->desc = reinterpret_cast<usb_bos_descriptor *>(buffer);

	ret = usb_get_descriptor(dev, USB_DT_BOS, 0, buffer, total_len);
	if (ret < total_len) {
		dev_err(ddev, "unable to get BOS descriptor set\n");
		if (ret >= 0)
			ret = -ENOMSG;
		goto err;
	}
	total_len -= length;

	for (int i = 0; i < num; i++) {
		// Steps over the previous descriptor: the BOS header the first time, then each capability.
		// num bounds the loop, so even a capability of length 0 cannot hold it for ever.
		buffer += length;
		auto *cap = reinterpret_cast<usb_dev_cap_header *>(buffer);
		if (total_len < int(sizeof(*cap)))
			break;
		length = cap->bLength;
		if (total_len < length)
			break;
		// Taken off before the type check, so that a skipped descriptor is still accounted for.
		total_len -= length;

		if (cap->bDescriptorType != USB_DT_DEVICE_CAPABILITY) {
			dev_warn(ddev, "descriptor type invalid, skip\n");
			continue;
		}
		/* A capability is kept only when it holds all of its fields. */
		switch (cap->bDevCapabilityType) {
		case USB_CAP_TYPE_EXT:
			if (length >= int(USB_DT_USB_EXT_CAP_SIZE))
				dev->bos->ext_cap = reinterpret_cast<usb_ext_cap_descriptor *>(buffer);
			break;
		case USB_SS_CAP_TYPE:
			if (length >= int(USB_DT_USB_SS_CAP_SIZE))
				dev->bos->ss_cap = reinterpret_cast<usb_ss_cap_descriptor *>(buffer);
			break;
		case CONTAINER_ID_TYPE:
			if (length >= int(USB_DT_USB_SS_CONTN_ID_SIZE))
				dev->bos->ss_id = reinterpret_cast<usb_ss_container_id_descriptor *>(buffer);
			break;
		default:
			break;
		}
	}
	return 0;

err:
	usb_release_bos_descriptor(dev);
	return ret;
}

/*
 * Vital Product Data: reading and writing it through a function's VPD
 * capability, and tag and keyword search in a buffer of it.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/mutex.h>
#include <qarno/pci.h>
#include <qarno/pci_vpd.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/sysfs.h>
#include <qarno/delay.h>

// Transfers VPD four bytes at a time through an address register and a data register in config
// space. Bit 15 of the address register, the F bit, gives the direction when written and flips
// when the device is done. The exported read and write go through the ops table to functions that
// hold the lock for a whole request and wait after each address write. The search functions at the
// end work on a plain buffer and touch no device.
#define PCI_VPD_ADDR 2
#define PCI_VPD_ADDR_F 0x8000
#define PCI_VPD_DATA 4
// The F bit takes bit 15 of the address, which leaves offsets 0 to 0x7fff.
#define PCI_VPD_PCI22_SIZE 0x8000

// Hangs off dev->vpd. The lock guards busy and flag; busy stays set when a wait fails, so the next
// request first waits for that transfer to end.
struct pci_vpd {
	unsigned int len;
	const pci_vpd_ops *ops;
	bin_attr *attr;
	mutex lock;
	u16 flag; /* the F bit that ends the transfer under way */
	bool busy;
	u8 cap;
};

/* Waits until the F bit shows the transfer done: 50 ms and two ticks at most. */
static int pci_vpd_pci22_wait(pci_dev *dev)
{
	pci_vpd *vpd = dev->vpd;
	if (!vpd->busy)
		return 0;
	unsigned long timeout = jiffies + msecs_to_jiffies(50) + 2;
	for (;;) {
		u16 status;
		int ret = pci_user_read_config_word(dev, vpd->cap + PCI_VPD_ADDR, &status);
		if (ret < 0)
			return ret;
		// Checked before the timeout, so a transfer that finished while this task was off the CPU
		// still counts as done.
		if ((status & PCI_VPD_ADDR_F) == vpd->flag) {
			vpd->busy = false;
			return 0;
		}
		if (time_after(jiffies, timeout)) {
			dev_printk(KERN_DEBUG, &dev->dev, "vpd r/w failed.  This is likely a firmware bug on this device.  "
							  "Contact the card vendor for a firmware update.");
			return -ETIMEDOUT;
		}
		if (fatal_signal_pending(current))
			return -EINTR;
		// The short delay is used only when no other task was run, to avoid hammering config
		// space.
		if (!_cond_resched())
			udelay(10);
	}
}

// Reads any byte range by fetching the aligned words around it. For pos 6 and count 3, the word at
// 4 gives bytes 6 and 7 after a skip of 2, and the word at 8 gives the last byte.
static ssize_t pci_vpd_pci22_read(pci_dev *dev, loff_t pos, size_t count, void *arg)
{
	pci_vpd *vpd = dev->vpd;
	loff_t end = pos + (loff_t)count;
	if (pos < 0 || pos > vpd->len || end > vpd->len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = pci_vpd_pci22_wait(dev);
	u8 *buf = static_cast<u8 *>(arg);
	while (!ret && pos < end) {
		unsigned int skip = (unsigned int)(pos & 3);
		// Writing the address with the F bit clear starts a read; the device sets the bit once the
		// data register is filled.
		ret = pci_user_write_config_word(dev, vpd->cap + PCI_VPD_ADDR, (u16)(pos & ~3));
		if (ret < 0)
			break;
		vpd->busy = true;
		vpd->flag = PCI_VPD_ADDR_F;
		ret = pci_vpd_pci22_wait(dev);
		if (ret < 0)
			break;
		u32 val;
		ret = pci_user_read_config_dword(dev, vpd->cap + PCI_VPD_DATA, &val);
		if (ret < 0)
			break;
		// The lowest byte of the register belongs to the lowest address.
		for (unsigned int i = 0; i < 4; i++) {
			if (i >= skip) {
				*buf++ = (u8)val;
				if (++pos == end)
					break;
			}
			val >>= 8;
		}
	}
	mutex_unlock(&vpd->lock);
	return ret ? ret : (ssize_t)count;
}

// Takes only whole, aligned words, as a shorter write would have to make up the remaining bytes.
static ssize_t pci_vpd_pci22_write(pci_dev *dev, loff_t pos, size_t count, const void *arg)
{
	pci_vpd *vpd = dev->vpd;
	loff_t end = pos + (loff_t)count;
	if (pos < 0 || (pos & 3) || (count & 3) || end > vpd->len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = pci_vpd_pci22_wait(dev);
	const u8 *buf = static_cast<const u8 *>(arg);
	while (!ret && pos < end) {
		// The bytes 11 22 33 44 become 0x44332211, the same order in which the read takes them
		// apart.
		u32 val = buf[0] | buf[1] << 8 | buf[2] << 16 | (u32)buf[3] << 24;
		buf += 4;
		// The data must be in place first, because the address write with the F bit set starts the
		// transfer.
		ret = pci_user_write_config_dword(dev, vpd->cap + PCI_VPD_DATA, val);
		if (ret < 0)
			break;
		ret = pci_user_write_config_word(dev, vpd->cap + PCI_VPD_ADDR, (u16)(pos | PCI_VPD_ADDR_F));
		if (ret < 0)
			break;
		vpd->busy = true;
		vpd->flag = 0;
		ret = pci_vpd_pci22_wait(dev);
		pos += 4;
	}
	mutex_unlock(&vpd->lock);
	return ret ? ret : (ssize_t)count;
}

static void pci_vpd_pci22_release(pci_dev *dev)
{
	kfree(dev->vpd);
	dev->vpd = nullptr;
}

static const pci_vpd_ops pci_vpd_pci22_ops = {
	.read = pci_vpd_pci22_read,
	.write = pci_vpd_pci22_write,
	.release = pci_vpd_pci22_release,
};

int pci_vpd_pci22_init(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_VPD);
	if (!cap)
		return -ENODEV;
	// Zeroed memory leaves busy false and attr null, so the first request has nothing to wait for.
	auto *vpd = static_cast<pci_vpd *>(kmalloc(sizeof(pci_vpd), GFP_ATOMIC | __GFP_ZERO));
	if (!vpd)
		return -ENOMEM;
	vpd->len = PCI_VPD_PCI22_SIZE;
	vpd->ops = &pci_vpd_pci22_ops;
	__mutex_init(&vpd->lock, "&vpd->lock", nullptr);
	vpd->cap = (u8)cap;
	dev->vpd = vpd;
	return 0;
}

void pci_vpd_release(pci_dev *dev)
{
	if (dev->vpd && dev->vpd->ops)
		dev->vpd->ops->release(dev);
}

ssize_t pci_read_vpd(pci_dev *dev, loff_t pos, size_t count, void *buf)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->read(dev, pos, count, buf);
}

ssize_t pci_write_vpd(pci_dev *dev, loff_t pos, size_t count, const void *buf)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->write(dev, pos, count, buf);
}

// Can only lower the limit, since size is checked against the present len. Later requests past it
// fail with -EINVAL, and the sysfs file, if there is one, shrinks with it.
int pci_vpd_truncate(pci_dev *dev, size_t size)
{
	if (!dev->vpd || size > dev->vpd->len)
		return -EINVAL;
	dev->vpd->len = (unsigned int)size;
	if (dev->vpd->attr)
		dev->vpd->attr->size = (u32)size;
	return 0;
}

size_t pci_vpd_size(const pci_dev *dev) { return dev->vpd ? dev->vpd->len : 0; }

bin_attr **pci_vpd_attr(pci_dev *dev) { return &dev->vpd->attr; }

// Returns the offset of the item's header. Here len is the end of the buffer counted from its
// start, not from off.
int pci_vpd_find_tag(const u8 *buf, unsigned int off, unsigned int len, u8 tag)
{
	for (unsigned int i = off; i < len;) {
		u8 b = buf[i];
		if (b & PCI_VPD_LRDT) {
			if (i + PCI_VPD_LRDT_TAG_SIZE > len)
				break;
			if (b == tag)
				return (int)i;
			// A large item has its length in two bytes, low byte first: with 0x10 0x00 after a tag
			// at 0, the next item is at 3 + 16 = 19.
			i += PCI_VPD_LRDT_TAG_SIZE + (buf[i + 1] | (unsigned int)buf[i + 2] << 8);
		} else {
			u8 t = b & ~7;
			// Compared before the end test, so a search for the end tag itself succeeds.
			if (t == tag)
				return (int)i;
			if (t == PCI_VPD_STIN_END)
				break;
			i += PCI_VPD_SRDT_TAG_SIZE + (b & 7);
		}
	}
	return -ENOENT;
}

// Unlike in pci_vpd_find_tag(), len counts from off. The result points at the three-byte header of
// keyword and length, so the data begins after it, and whether all of it fits is left to the
// caller.
int pci_vpd_find_info_keyword(const u8 *buf, unsigned int off, unsigned int len, const char *kw)
{
	for (unsigned int i = off; i + PCI_VPD_INFO_FLD_HDR_SIZE <= off + len;) {
		if (buf[i] == (u8)kw[0] && buf[i + 1] == (u8)kw[1])
			return (int)i;
		i += PCI_VPD_INFO_FLD_HDR_SIZE + buf[i + 2];
	}
	return -ENOENT;
}

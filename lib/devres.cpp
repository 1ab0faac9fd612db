/* Mappings tied to a device: released with its other managed resources. */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/io.h>
#include <qarno/ioport.h>
#include <asm/ioremap.h>

namespace {

// Keeps each mapping's address in a managed record whose release function unmaps it. The match
// functions compare that address, so the explicit unmap calls can find and drop the record early.
constexpr const char *DEVRES_FILE = WARN_SITE("lib/devres");

void devm_ioremap_release(device *, void *res) { iounmap(*static_cast<void **>(res)); }
int devm_ioremap_match(device *, void *res, void *match_data) { return *static_cast<void **>(res) == match_data; }
void devm_ioport_map_release(device *, void *res) { ioport_unmap(*static_cast<void **>(res)); }
int devm_ioport_map_match(device *, void *res, void *match_data) { return *static_cast<void **>(res) == match_data; }

/* The record is allocated before the mapping is made, so a failed mapping only frees it. */
void **new_record(dr_release_t release) { return static_cast<void **>(devres_alloc(release, sizeof(void *), GFP_KERNEL)); }

// Takes over the record: it is freed if the mapping failed, otherwise filled in and then attached
// to dev. The address is stored first so that an attached record always holds a valid mapping.
void *keep(device *dev, void **ptr, void *addr)
{
	if (!addr) {
		devres_free(ptr);
		return nullptr;
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

} // namespace

void *devm_ioremap(device *dev, resource_size_t offset, unsigned long size)
{
	void **ptr = new_record(devm_ioremap_release);
	return ptr ? keep(dev, ptr, ioremap(offset, size)) : nullptr;
}

void *devm_ioremap_nocache(device *dev, resource_size_t offset, unsigned long size)
{
	return devm_ioremap(dev, offset, size);
}

void devm_iounmap(device *dev, void *addr)
{
	// Destroying the record does not run its release function, so the unmapping is left to the
	// call below. A nonzero result means no record matched, which earns a warning.
	if (devres_destroy(dev, devm_ioremap_release, devm_ioremap_match, addr))
		warn_slowpath_null(DEVRES_FILE, 83);
	iounmap(addr);
}

// Claims the memory region before mapping it, so a range already in use fails with -EBUSY and is
// never mapped. Failures come back as ERR_PTR values, not null, so callers must test with IS_ERR.
void *devm_ioremap_resource(device *dev, resource *res)
{
	BUG_ON(!dev);
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return ERR_PTR(-EINVAL);
	}
	resource_size_t size = resource_size(res);
	const char *name = res->name ? res->name : dev_name(dev);
	if (!__devm_request_region(dev, &iomem_resource, res->start, size, name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return ERR_PTR(-EBUSY);
	}
	void *dest = devm_ioremap(dev, res->start, size);
	if (!dest) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		// Give the region back at once; otherwise it would stay claimed with no mapping to use it.
		__devm_release_region(dev, &iomem_resource, res->start, size);
		return ERR_PTR(-ENOMEM);
	}
	return dest;
}

void *devm_request_and_ioremap(device *dev, resource *res)
{
	void *dest = devm_ioremap_resource(dev, res);
	// Folds every error into null, for callers that test only for that.
	return IS_ERR(dest) ? nullptr : dest;
}

void *devm_ioport_map(device *dev, unsigned long port, unsigned int nr)
{
	void **ptr = new_record(devm_ioport_map_release);
	return ptr ? keep(dev, ptr, ioport_map(port, nr)) : nullptr;
}

void devm_ioport_unmap(device *dev, void *addr)
{
	ioport_unmap(addr);
	// After the unmapping addr serves only as the key to the record and is not dereferenced.
	if (devres_destroy(dev, devm_ioport_map_release, devm_ioport_map_match, addr))
		warn_slowpath_null(DEVRES_FILE, 226);
}

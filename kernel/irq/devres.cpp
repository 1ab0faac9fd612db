/* Interrupt requests a driver makes for a device, freed when the driver detaches. */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>

namespace {

// Both fields are needed to name a request, since handlers sharing a line differ only in dev_id.
struct irq_devres {
	unsigned irq;
	void *dev_id;
};

void devm_irq_release(device *, void *res)
{
	irq_devres *this_ = static_cast<irq_devres *>(res);
	free_irq(this_->irq, this_->dev_id);
}

int devm_irq_match(device *, void *res, void *data)
{
	irq_devres *this_ = static_cast<irq_devres *>(res), *match = static_cast<irq_devres *>(data);
	return this_->irq == match->irq && this_->dev_id == match->dev_id;
}

} // namespace

int devm_request_threaded_irq(device *dev, unsigned irq, irq_handler_t handler, irq_handler_t thread_fn,
			      unsigned long irqflags, const char *devname, void *dev_id)
{
	// The record is allocated before the request, so running out of memory leaves no installed
	// handler to undo.
	irq_devres *dr = static_cast<irq_devres *>(devres_alloc(devm_irq_release, sizeof(*dr), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int rc = request_threaded_irq(irq, handler, thread_fn, irqflags, devname, dev_id);
	if (rc) {
		devres_free(dr);
		return rc;
	}
	*dr = { irq, dev_id };
	devres_add(dev, dr);
	return 0;
}

void devm_free_irq(device *dev, unsigned irq, void *dev_id)
{
	irq_devres match_data = { irq, dev_id };
	// devres_destroy drops the record without calling devm_irq_release, so the handler is freed
	// separately below and not a second time at detach. The warning fires when no record matches
	// both irq and dev_id.
	WARN_ON(devres_destroy(dev, devm_irq_release, devm_irq_match, &match_data));
	free_irq(irq, dev_id);
}

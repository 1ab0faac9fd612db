/*
 * The MPU-3050 three-axis gyroscope on I2C: checked, set up, and its
 * angular rates reported as three absolute axes, read by a threaded
 * interrupt handler whenever the chip signals a new sample.
 */
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/interrupt.h>
#include <qarno/irq.h>
#include <qarno/slab.h>

namespace {

enum : u8 {
	MPU3050_CHIP_ID_REG = 0x00,
	MPU3050_SMPLRT_DIV = 0x15,
	MPU3050_DLPF_FS_SYNC = 0x16,
	MPU3050_INT_CFG = 0x17,
	MPU3050_XOUT_H = 0x1d,
	MPU3050_PWR_MGM = 0x3e,
};

constexpr u8 MPU3050_CHIP_ID = 0x69;
constexpr u8 MPU3050_PWR_MGM_RESET = 0x80;
constexpr u8 MPU3050_PWR_MGM_SLEEP = 0x40;
constexpr u8 MPU3050_PWR_MGM_MASK = 0x07;
constexpr u8 MPU3050_PWR_MGM_PLL_Z = 0x03;
constexpr u8 MPU3050_DEFAULT_SAMPLE_RATE = 199;	/* divider 200 */
constexpr u8 MPU3050_DEFAULT_FS_RANGE = 3;
constexpr u8 MPU3050_DLPF_CFG_42HZ = 3;
constexpr u8 MPU3050_INT_ENABLE = 7;	/* latch, clear on any read, raw data ready */

struct mpu3050_sensor {
	i2c_client *client;
	::device *dev;
	input_dev *idev;
};

int mpu3050_input_open(input_dev *input)
{
	auto *sensor = static_cast<mpu3050_sensor *>(input_get_drvdata(input));
	int error = i2c_smbus_write_byte_data(sensor->client, MPU3050_INT_CFG, MPU3050_INT_ENABLE);
	return error < 0 ? error : 0;
}

void mpu3050_input_close(input_dev *) {}

irqreturn_t mpu3050_interrupt_thread(int, void *data)
{
	auto *sensor = static_cast<mpu3050_sensor *>(data);
	u8 reg = MPU3050_XOUT_H;
	u8 buf[6];
	i2c_msg msgs[2] = {
		{ sensor->client->addr, sensor->client->flags, 1, &reg },
		{ sensor->client->addr, (u16)(sensor->client->flags | I2C_M_RD), sizeof(buf), buf },
	};
	if (i2c_transfer(sensor->client->adapter, msgs, 2) != 2)
		return IRQ_HANDLED;
	input_report_abs(sensor->idev, ABS_X, (s16)(buf[0] << 8 | buf[1]));
	input_report_abs(sensor->idev, ABS_Y, (s16)(buf[2] << 8 | buf[3]));
	input_report_abs(sensor->idev, ABS_Z, (s16)(buf[4] << 8 | buf[5]));
	input_sync(sensor->idev);
	return IRQ_HANDLED;
}

int mpu3050_hw_init(mpu3050_sensor *sensor)
{
	i2c_client *client = sensor->client;
	int ret = i2c_smbus_write_byte_data(client, MPU3050_PWR_MGM, MPU3050_PWR_MGM_RESET);
	if (ret < 0)
		return ret;
	ret = i2c_smbus_read_byte_data(client, MPU3050_PWR_MGM);
	if (ret < 0)
		return ret;
	ret = (ret & ~MPU3050_PWR_MGM_MASK) | MPU3050_PWR_MGM_PLL_Z;
	ret = i2c_smbus_write_byte_data(client, MPU3050_PWR_MGM, (u8)ret);
	if (ret < 0)
		return ret;
	ret = i2c_smbus_write_byte_data(client, MPU3050_SMPLRT_DIV, MPU3050_DEFAULT_SAMPLE_RATE);
	if (ret < 0)
		return ret;
	ret = i2c_smbus_write_byte_data(client, MPU3050_DLPF_FS_SYNC,
					MPU3050_DEFAULT_FS_RANGE << 3 | MPU3050_DLPF_CFG_42HZ);
	return ret < 0 ? ret : 0;
}

int mpu3050_probe(i2c_client *client, const i2c_device_id *)
{
	auto *sensor = static_cast<mpu3050_sensor *>(kmalloc(sizeof(mpu3050_sensor), GFP_KERNEL | __GFP_ZERO));
	input_dev *idev = input_allocate_device();
	int error;
	if (!sensor || !idev) {
		dev_err(&client->dev, "failed to allocate driver data\n");
		error = -ENOMEM;
		goto err_free_mem;
	}
	sensor->client = client;
	sensor->dev = &client->dev;
	sensor->idev = idev;

	/* Out of sleep, given time to wake. */
	error = i2c_smbus_read_byte_data(client, MPU3050_PWR_MGM);
	if (error >= 0)
		i2c_smbus_write_byte_data(client, MPU3050_PWR_MGM, (u8)(error & ~MPU3050_PWR_MGM_SLEEP));
	msleep(10);

	error = i2c_smbus_read_byte_data(client, MPU3050_CHIP_ID_REG);
	if (error < 0) {
		dev_err(&client->dev, "failed to detect device\n");
		error = -ENXIO;
		goto err_free_mem;
	}
	if (error != MPU3050_CHIP_ID) {
		dev_err(&client->dev, "unsupported chip id\n");
		error = -ENXIO;
		goto err_free_mem;
	}

	idev->name = "MPU3050";
	idev->id.bustype = BUS_I2C;
	idev->dev.parent = &client->dev;
	idev->open = mpu3050_input_open;
	idev->close = mpu3050_input_close;
	input_set_capability(idev, EV_ABS, ABS_X);
	input_set_capability(idev, EV_ABS, ABS_Y);
	input_set_capability(idev, EV_ABS, ABS_Z);
	input_set_abs_params(idev, ABS_X, -32768, 32767, 0, 0);
	input_set_abs_params(idev, ABS_Y, -32768, 32767, 0, 0);
	input_set_abs_params(idev, ABS_Z, -32768, 32767, 0, 0);
	input_set_drvdata(idev, sensor);

	error = mpu3050_hw_init(sensor);
	if (error)
		goto err_free_mem;

	error = request_threaded_irq((unsigned)client->irq, nullptr, mpu3050_interrupt_thread,
				     IRQ_TYPE_EDGE_RISING | IRQF_ONESHOT, "mpu3050", sensor);
	if (error) {
		dev_err(&client->dev, "can't get IRQ %d, error %d\n", client->irq, error);
		goto err_free_mem;
	}

	error = input_register_device(idev);
	if (error) {
		dev_err(&client->dev, "failed to register input device\n");
		goto err_free_irq;
	}
	i2c_set_clientdata(client, sensor);
	return 0;

err_free_irq:
	free_irq((unsigned)client->irq, sensor);
err_free_mem:
	if (idev)
		input_free_device(idev);
	kfree(sensor);
	return error;
}

int mpu3050_remove(i2c_client *client)
{
	auto *sensor = static_cast<mpu3050_sensor *>(i2c_get_clientdata(client));
	free_irq((unsigned)client->irq, sensor);
	input_unregister_device(sensor->idev);
	kfree(sensor);
	return 0;
}

const i2c_device_id mpu3050_ids[] = {
	{ "mpu3050", 0 },
	{},
};

} // namespace

i2c_driver mpu3050_i2c_driver = {
	.probe = mpu3050_probe,
	.remove = mpu3050_remove,
	.driver = { .name = "mpu3050" },
	.id_table = mpu3050_ids,
	.clients = LIST_HEAD_INIT(mpu3050_i2c_driver.clients),
};

namespace {

int __init mpu3050_i2c_driver_init() { return i2c_add_driver(&mpu3050_i2c_driver); }

} // namespace

device_initcall(mpu3050_i2c_driver_init, 585);

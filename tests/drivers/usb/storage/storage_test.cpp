#include <qarno/blkdev.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/scatterlist.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include "tests/ktest/log_text.h"
#include "bot_model.h"

using namespace bot;

namespace {

struct sdev_ref {
	scsi_device *s;
	explicit sdev_ref(scsi_device *d) : s(d) {}
	~sdev_ref()
	{
		if (s)
			scsi_device_put(s);
	}
	sdev_ref(const sdev_ref &) = delete;
};

command read10(scsi_device *sdev, u32 lba, u16 count, u8 *buf)
{
	const u8 cdb[10] = { READ_10, 0, u8(lba >> 24), u8(lba >> 16), u8(lba >> 8), u8(lba), 0, u8(count >> 8),
			     u8(count) };
	return run(sdev, cdb, DMA_FROM_DEVICE, buf, count * BLOCK);
}

} // namespace

KTEST(usb_storage, bulk_only_stick_is_scanned_and_carries_data)
{
	model m;
	m.max_lun = 0;
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	KT_EXPECT_STREQ(us->transport_name, "Bulk");
	KT_EXPECT_STREQ(us->protocol_name, "Transparent SCSI");
	KT_EXPECT_EQ(m.max_lun_asked, 1);
	KT_EXPECT_EQ(int(us->max_lun), 0);
	sdev_ref d(s.sdev());
	KT_ASSERT_TRUE(d.s != nullptr);
	KT_EXPECT_MEMEQ(d.s->vendor, "QARNO   ", 8);

	/* The scan's INQUIRY: the first wrapper, byte for byte as far as the wrapper goes. */
	KT_ASSERT_TRUE(m.ncbw > 2);
	const cbw_seen &w = m.cbws[0];
	KT_EXPECT_EQ(w.sig, bot_wire::CBW_SIGNATURE);
	KT_EXPECT_EQ(w.wrapper_len, 31u);
	KT_EXPECT_EQ(w.tag, 1u);
	KT_EXPECT_EQ(w.length, 36u);
	KT_EXPECT_EQ(int(w.flags), 0x80);
	KT_EXPECT_EQ(int(w.lun), 0);
	KT_EXPECT_EQ(int(w.cdb_len), 6);
	KT_EXPECT_EQ(int(w.cdb[0]), INQUIRY);
	for (int i = 1; i < m.ncbw; i++)
		KT_EXPECT_EQ(m.cbws[i].tag, u32(i + 1));

	/* Data both ways through scatter-gather stages. */
	static u8 buf[8 * BLOCK];
	command c = read10(d.s, 100, 8, buf);
	KT_EXPECT_EQ(c.result, 0);
	KT_EXPECT_EQ(memcmp(buf, m.disk + 100 * BLOCK, sizeof(buf)), 0);
	for (unsigned i = 0; i < sizeof(buf); i++)
		buf[i] = u8(i ^ 0xa5);
	const u8 wr[10] = { WRITE_10, 0, 0, 0, 0, 7, 0, 0, 8 };
	c = run(d.s, wr, DMA_TO_DEVICE, buf, sizeof(buf));
	KT_EXPECT_EQ(c.result, 0);
	KT_EXPECT_EQ(memcmp(buf, m.disk + 7 * BLOCK, sizeof(buf)), 0);

	/* A command the disk refuses: CHECK CONDITION with the sense it gave to REQUEST SENSE. */
	const u8 bad[6] = { 0xc7 };
	c = run(d.s, bad, DMA_NONE, nullptr, 0);
	KT_EXPECT_EQ(c.result & 0xff, int(SAM_STAT_CHECK_CONDITION));
	KT_EXPECT_EQ(int(c.sshdr.sense_key), 5);
	KT_EXPECT_EQ(int(c.sshdr.asc), 0x20);
	KT_EXPECT_EQ(int(m.cbws[m.ncbw - 1].cdb[0]), REQUEST_SENSE);
	KT_EXPECT_EQ(int(m.cbws[m.ncbw - 1].cdb_len), 6);
	KT_EXPECT_EQ(m.cbws[m.ncbw - 1].length, 18u);
}

/* Faults of the wrapper protocol, each on a fresh stick after its scan. */
KTEST(usb_storage, transport_faults)
{
	struct {
		const char *what;
		void (*arm)(model &);
		int result;     /* of a READ(10) of 4 blocks */
		u8 key, asc;    /* sense when CHECK CONDITION */
		int resets;     /* class resets seen */
		bool data_ok;
		u32 first_sig = bot_wire::CSW_SIGNATURE;
	} cases[] = {
		{ "later wrapper with another signature", [](model &m) { m.new_sig_from = m.csws; }, DID_ERROR << 16,
		  0, 0, -1, false },
		{ "first signature kept when it is not the standard one", nullptr, 0, 0, 0, 0, true },
		{ "a first signature of 0 is kept too", [](model &m) { m.new_sig_from = m.csws; }, DID_ERROR << 16, 0,
		  0, -1, false, 0 },
		{ "an empty status read is read again", [](model &m) { m.empty_csw = 1; }, 0, 0, 0, 0, true },
		{ "a stalled status read is cleared and read again", [](model &m) { m.stall_csw = 1; }, 0, 0, 0, 0,
		  true },
		{ "babble gives invalid-field sense", [](model &m) { m.babble = 1; },
		  SAM_STAT_CHECK_CONDITION, 5, 0x24, 0, false },
		{ "a phase error resets the device", [](model &m) { m.phase_error = 1; }, DID_ERROR << 16, 0, 0, -1,
		  false },
		{ "a failed status fetches sense", [](model &m) { m.bad_lba = 101; }, SAM_STAT_CHECK_CONDITION, 3,
		  0x11, 0, false },
		{ "a status of another command's tag resets the device", [](model &m) { m.wrong_tag = 1; },
		  DID_ERROR << 16, 0, 0, -1, false },
	};
	for (auto &t : cases) {
		printk(KERN_INFO "transport fault: %s\n", t.what);
		model m;
		m.first_sig = t.arm ? t.first_sig : 0x55555555; /* without arm: every wrapper non-standard */
		stick s(m);
		KT_ASSERT_TRUE(s.plugged() != nullptr);
		sdev_ref d(s.sdev());
		KT_ASSERT_TRUE(d.s != nullptr);
		if (t.arm)
			t.arm(m);
		int resets = m.resets;
		static u8 buf[4 * BLOCK];
		memset(buf, 0, sizeof(buf));
		command c = read10(d.s, 100, 4, buf);
		KT_EXPECT_EQ(c.result & 0xff00ff, t.result);
		if (t.result == SAM_STAT_CHECK_CONDITION) {
			KT_EXPECT_EQ(int(c.sshdr.sense_key), int(t.key));
			KT_EXPECT_EQ(int(c.sshdr.asc), int(t.asc));
		}
		if (t.resets < 0)
			KT_EXPECT_TRUE(m.resets > resets);
		else
			KT_EXPECT_EQ(m.resets, resets);
		if (t.data_ok)
			KT_EXPECT_EQ(memcmp(buf, m.disk + 100 * BLOCK, sizeof(buf)), 0);
	}
}

/* A failed command that moved less than its least keeps CHECK CONDITION by its sense key, in either sense format. */
KTEST(usb_storage, short_failed_command_keeps_its_sense_in_either_format)
{
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_TRUE(pg != nullptr);
	static const bool formats[] = { false, true };
	for (bool desc : formats) {
		model m;
		m.desc_sense = desc;
		stick s(m);
		us_data *us = s.plugged();
		KT_ASSERT_TRUE(us != nullptr);
		sdev_ref d(s.sdev());
		KT_ASSERT_TRUE(d.s != nullptr);
		/* A command the disk refuses (05/20/00) asking for a block, all of which it must move. */
		scatterlist sg;
		sg_init_table(&sg, 1);
		sg_set_page(&sg, pg, BLOCK, 0);
		u8 cdb[16] = { 0xc7 };
		static u8 sense[SCSI_SENSE_BUFFERSIZE];
		static ::request rq;
		static scsi_cmnd cmd;
		memset(sense, 0, sizeof(sense));
		rq = {};
		cmd = {};
		cmd.device = d.s;
		cmd.cmnd = cdb;
		cmd.cmd_len = 6;
		cmd.sc_data_direction = DMA_FROM_DEVICE;
		cmd.sdb.table.sgl = &sg;
		cmd.sdb.table.nents = 1;
		cmd.sdb.length = BLOCK;
		cmd.underflow = BLOCK;
		cmd.request = &rq;
		cmd.sense_buffer = sense;
		{
			guard<mutex_held> g(&us->dev_mutex);
			usb_stor_invoke_transport(&cmd, us);
		}
		KT_EXPECT_EQ(cmd.result, int(SAM_STAT_CHECK_CONDITION));
		KT_EXPECT_EQ(scsi_get_resid(&cmd), int(BLOCK));
		scsi_sense_hdr sshdr;
		KT_EXPECT_TRUE(scsi_normalize_sense(sense, sizeof(sense), &sshdr));
		KT_EXPECT_EQ(int(sshdr.response_code), desc ? 0x72 : 0x70);
		KT_EXPECT_EQ(int(sshdr.sense_key), 5);
		KT_EXPECT_EQ(int(sshdr.asc), 0x20);
	}
	__free_page(pg);
}

KTEST(usb_storage, residue_on_inquiry_marks_ignore_residue)
{
	model m;
	m.inquiry_residue = true;
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	KT_EXPECT_TRUE(us->fixed_flags & us_fixed::IGNORE_RESIDUE);
}

KTEST(usb_storage, luns_from_get_max_lun)
{
	/* A stalled Get Max LUN means one LUN. */
	{
		model m;
		m.max_lun = -1;
		stick s(m);
		us_data *us = s.plugged();
		KT_ASSERT_TRUE(us != nullptr);
		KT_EXPECT_EQ(int(us->max_lun), 0);
	}
	/* With 1 as the highest LUN, LUN 3 is a bad target without USB traffic. */
	model m;
	m.max_lun = 1;
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	KT_EXPECT_EQ(int(us->max_lun), 1);
	int before = m.ncbw;
	KT_EXPECT_NE(scsi_add_device(storage_host(us), 0, 0, 3), 0);
	KT_EXPECT_EQ(m.ncbw, before);
}

KTEST(usb_storage, last_sector_failing_three_times_is_record_not_found)
{
	model m;
	m.bad_lba = BLOCKS - 1;
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	sdev_ref d(s.sdev());
	KT_ASSERT_TRUE(d.s != nullptr);
	for (int i = 0; i < 50 && !d.s->sdev_gendev.driver; i++)
		msleep(10);
	KT_EXPECT_TRUE(us->last_sector_check);
	static u8 buf[BLOCK];
	command c = {};
	for (int i = 0; i < 3; i++) {
		c = read10(d.s, BLOCKS - 1, 1, buf);
		KT_EXPECT_EQ(c.result & 0xff, int(SAM_STAT_CHECK_CONDITION));
	}
	KT_EXPECT_EQ(int(c.sshdr.sense_key), 3);
	KT_EXPECT_EQ(int(c.sshdr.asc), 0x14);
	/* The count starts again after the third. */
	c = read10(d.s, BLOCKS - 1, 1, buf);
	KT_EXPECT_EQ(int(c.sshdr.asc), 0x11);
}

/* With an abort pending nothing more is submitted: a control message is -EIO, a bulk transfer an error. */
KTEST(usb_storage, transfers_with_an_abort_pending_are_not_submitted)
{
	model m;
	stick s(m);
	us_data *us = s.plugged();
	KT_ASSERT_TRUE(us != nullptr);
	guard<mutex_held> g(&us->dev_mutex);
	set_bit(us_dyn::ABORTING, &us->dyn_flags);
	int ctrls = m.nctrl, cbws = m.ncbw;
	KT_EXPECT_EQ(usb_stor_control_msg(us, us->ctrl_in, bot_wire::GET_MAX_LUN, 0xa1, 0, 0, us->io_buf, 1, 1000),
		     -EIO);
	KT_EXPECT_EQ(usb_stor_bulk_transfer_buf(us, us->bulk_out, us->io_buf, bot_wire::CBW_LEN, nullptr),
		     us_xfer::ERROR);
	int residual = 0;
	scatterlist sg;
	sg_init_one(&sg, us->io_buf, bot_wire::CSW_LEN);
	KT_EXPECT_EQ(usb_stor_bulk_transfer_sg(us, us->bulk_in, &sg, bot_wire::CSW_LEN, 1, &residual), us_xfer::ERROR);
	KT_EXPECT_EQ(residual, int(bot_wire::CSW_LEN));
	KT_EXPECT_EQ(m.nctrl, ctrls);
	KT_EXPECT_EQ(m.ncbw, cbws);
	clear_bit(us_dyn::ABORTING, &us->dyn_flags);
	KT_EXPECT_EQ(usb_stor_Bulk_max_lun(us), 0);
	KT_EXPECT_EQ(m.nctrl, ctrls + 1);
}

/* A command whose data never comes: the SCSI layer's time-out aborts it through the host's abort handler. */
KTEST(usb_storage, timed_out_command_is_aborted_and_the_device_goes_on)
{
	model m;
	stick s(m);
	KT_ASSERT_TRUE(s.plugged() != nullptr);
	sdev_ref d(s.sdev());
	KT_ASSERT_TRUE(d.s != nullptr);
	m.hold_data = true;
	static u8 buf[BLOCK];
	const u8 cdb[10] = { READ_10, 0, 0, 0, 0, 5, 0, 0, 1 };
	command c = {};
	c.result = scsi_execute(d.s, cdb, DMA_FROM_DEVICE, buf, BLOCK, c.sense, 1000, 0, 0, &c.resid);
	KT_EXPECT_NE(c.result, 0);
	KT_EXPECT_EQ(s.r.c.nheld, 0); /* the held URB was unlinked */
	us_data *us = s.us();
	KT_EXPECT_FALSE(test_bit(us_dyn::TIMED_OUT, &us->dyn_flags));
	KT_EXPECT_FALSE(test_bit(us_dyn::ABORTING, &us->dyn_flags));
	KT_EXPECT_TRUE(us->cmd == nullptr);
	/* Recovery reset the device (the model then waits for a wrapper again), and it goes on. */
	KT_EXPECT_GT(m.resets, 0);
	c = read10(d.s, 5, 1, buf);
	KT_EXPECT_EQ(c.result, 0);
	KT_EXPECT_EQ(memcmp(buf, m.disk + 5 * BLOCK, BLOCK), 0);
}

/* Control/Bulk and Control/Bulk/Interrupt: command blocks as class requests, data on the bulk pipes, sense fetched. */
KTEST(usb_storage, control_bulk_transports)
{
	static const u8 protocols[] = { us_proto::CB, us_proto::CBI };
	for (u8 protocol : protocols) {
		model m;
		m.identity(0x1234, 0x5678, 0x0100, us_cmdset::SCSI, protocol);
		stick s(m);
		us_data *us = s.plugged();
		KT_ASSERT_TRUE(us != nullptr);
		KT_EXPECT_STREQ(us->transport_name, protocol == us_proto::CB ? "Control/Bulk" : "Control/Bulk/Interrupt");
		sdev_ref d(s.sdev());
		KT_ASSERT_TRUE(d.s != nullptr);
		KT_EXPECT_TRUE(s.sdev(1) == nullptr); /* an unknown SCSI level: LUN 0 only */
		static u8 buf[4 * BLOCK];
		command c = read10(d.s, 20, 4, buf);
		KT_EXPECT_EQ(c.result, 0);
		KT_EXPECT_EQ(memcmp(buf, m.disk + 20 * BLOCK, sizeof(buf)), 0);
		memset(buf, 0x3c, sizeof(buf));
		const u8 wr[10] = { WRITE_10, 0, 0, 0, 0, 30, 0, 0, 4 };
		c = run(d.s, wr, DMA_TO_DEVICE, buf, sizeof(buf));
		KT_EXPECT_EQ(c.result, 0);
		KT_EXPECT_EQ(memcmp(buf, m.disk + 30 * BLOCK, sizeof(buf)), 0);
		/* Control/Bulk learns of a failure only from the sense data, which it fetches after every command
		 * that sends no data back; the interrupt status reports it directly. */
		const u8 bad[6] = { 0xc7 };
		c = run(d.s, bad, DMA_NONE, nullptr, 0);
		KT_EXPECT_EQ(c.result & 0xff, int(SAM_STAT_CHECK_CONDITION));
		KT_EXPECT_EQ(int(c.sshdr.sense_key), 5);
		KT_EXPECT_EQ(int(c.sshdr.asc), 0x20);
		KT_EXPECT_EQ(int(m.cbws[m.ncbw - 1].cdb[0]), REQUEST_SENSE);
		/* A command that worked and sends nothing back: the sense fetch finds nothing and is hidden. */
		const u8 tur[6] = { TEST_UNIT_READY };
		int before = m.ncbw;
		c = run(d.s, tur, DMA_NONE, nullptr, 0);
		KT_EXPECT_EQ(c.result, 0);
		KT_EXPECT_EQ(m.ncbw - before, protocol == us_proto::CB ? 2 : 1);
		if (protocol == us_proto::CBI) {
			/* An interrupt status of one byte says nothing of the command: the transport is out of step. */
			m.short_intr = 1;
			int resets = m.resets;
			c = run(d.s, tur, DMA_NONE, nullptr, 0);
			KT_EXPECT_EQ(c.result, DID_ERROR << 16);
			KT_EXPECT_TRUE(m.resets > resets);
		}
	}
}

/* Copies in pieces through a two-entry list keep one position, also once the list is used up. */
KTEST(usb_storage, copies_into_a_command_resume_where_the_last_ended)
{
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_TRUE(pg != nullptr);
	u8 *mem = static_cast<u8 *>(page_address(pg));
	memset(mem, '.', 200);
	scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_page(&sg[0], pg, 4, 0);
	sg_set_page(&sg[1], pg, 4, 100);
	scsi_cmnd cmd = {};
	cmd.sdb.table.sgl = sg;
	cmd.sdb.table.nents = 2;
	cmd.sdb.length = 8;

	scatterlist *cur = nullptr;
	unsigned off = 0;
	u8 text[] = "ABCDEFGHIJ";
	KT_EXPECT_EQ(usb_stor_access_xfer_buf(text, 3, &cmd, &cur, &off, INTO_COMMAND), 3u);
	KT_EXPECT_EQ(usb_stor_access_xfer_buf(text + 3, 7, &cmd, &cur, &off, INTO_COMMAND), 5u);
	KT_EXPECT_MEMEQ(mem, "ABCD", 4);
	KT_EXPECT_MEMEQ(mem + 100, "EFGH", 4);
	/* Nothing is left: a further copy moves nothing rather than starting again at the first byte. */
	KT_EXPECT_EQ(usb_stor_access_xfer_buf(text + 8, 2, &cmd, &cur, &off, INTO_COMMAND), 0u);
	KT_EXPECT_MEMEQ(mem, "ABCD", 4);

	u8 back[8] = {};
	cur = nullptr;
	off = 0;
	KT_EXPECT_EQ(usb_stor_access_xfer_buf(back, 8, &cmd, &cur, &off, OUT_OF_COMMAND), 8u);
	KT_EXPECT_MEMEQ(back, "ABCDEFGH", 8);
	KT_EXPECT_EQ(usb_stor_access_xfer_buf(back, 8, &cmd, &cur, &off, OUT_OF_COMMAND), 0u);
	__free_page(pg);
}

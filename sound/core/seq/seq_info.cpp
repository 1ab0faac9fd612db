/*
 * The text files of /proc/asound/seq: queues, clients and timer.
 */
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/rwsem.h>
#include <qarno/sound/info.h>
#include <qarno/sound/timer.h>

#include "seq_clientmgr.h"
#include "seq_fifo.h"
#include "seq_info.h"
#include "seq_memory.h"
#include "seq_ports.h"
#include "seq_queue.h"
#include "seq_timer.h"

namespace {

snd_info_entry *queues_entry;
snd_info_entry *clients_entry;
snd_info_entry *timer_entry;

void snd_seq_info_queues_read(snd_info_entry *, snd_info_buffer *buffer)
{
	for (int i = 0; i < SND_SEQ_MAX_QUEUES; i++) {
		snd_seq_queue *q = queueptr(i);
		if (!q)
			continue;
		snd_seq_timer *tmr = q->timer;
		int bpm = tmr->tempo ? 60000000 / tmr->tempo : 0;
		snd_iprintf(buffer, "queue %d: [%s]\n", q->queue, q->name);
		snd_iprintf(buffer, "owned by client    : %d\n", q->owner);
		snd_iprintf(buffer, "lock status        : %s\n", q->locked ? "Locked" : "Free");
		snd_iprintf(buffer, "queued time events : %d\n", snd_seq_prioq_avail(q->timeq));
		snd_iprintf(buffer, "queued tick events : %d\n", snd_seq_prioq_avail(q->tickq));
		snd_iprintf(buffer, "timer state        : %s\n", tmr->running ? "Running" : "Stopped");
		snd_iprintf(buffer, "timer PPQ          : %d\n", tmr->ppq);
		snd_iprintf(buffer, "current tempo      : %d\n", tmr->tempo);
		snd_iprintf(buffer, "current BPM        : %d\n", bpm);
		snd_iprintf(buffer, "current time       : %d.%09d s\n", tmr->cur_time.tv_sec, tmr->cur_time.tv_nsec);
		snd_iprintf(buffer, "current tick       : %d\n", tmr->tick.cur_tick);
		snd_iprintf(buffer, "\n");
	}
}

void snd_seq_info_timer_read(snd_info_entry *, snd_info_buffer *buffer)
{
	for (int idx = 0; idx < SND_SEQ_MAX_QUEUES; idx++) {
		snd_seq_queue *q = queueptr(idx);
		if (!q)
			continue;
		mutex_lock(&q->timer_mutex);
		snd_seq_timer *tmr = q->timer;
		snd_timer_instance *ti = tmr ? tmr->timeri : nullptr;
		if (ti) {
			snd_iprintf(buffer, "Timer for queue %i : %s\n", q->queue, ti->timer->name);
			unsigned long long resolution =
				(unsigned long long)snd_timer_resolution(ti) * tmr->ticks;
			snd_iprintf(buffer, "  Period time : %lu.%09lu\n", (unsigned long)(resolution / 1000000000),
				    (unsigned long)(resolution % 1000000000));
			snd_iprintf(buffer, "  Skew : %u / %u\n", tmr->skew, tmr->skew_base);
		}
		mutex_unlock(&q->timer_mutex);
	}
}

char port_cap_r(unsigned cap)
{
	if (!(cap & SND_SEQ_PORT_CAP_READ))
		return '-';
	return (cap & SND_SEQ_PORT_CAP_SUBS_READ) ? 'R' : 'r';
}

char port_cap_w(unsigned cap)
{
	if (!(cap & SND_SEQ_PORT_CAP_WRITE))
		return '-';
	return (cap & SND_SEQ_PORT_CAP_SUBS_WRITE) ? 'W' : 'w';
}

void snd_seq_info_dump_subscribers(snd_info_buffer *buffer, snd_seq_port_subs_info *group, bool is_src,
				   const char *msg)
{
	down_read(&group->list_mutex);
	if (list_empty(&group->list_head)) {
		up_read(&group->list_mutex);
		return;
	}
	snd_iprintf(buffer, "%s", msg);
	int count = 0;
	list_head *p;
	list_for_each(p, &group->list_head) {
		snd_seq_subscribers *s = is_src ? list_entry(p, snd_seq_subscribers, src_list)
						: list_entry(p, snd_seq_subscribers, dest_list);
		const snd_seq_addr *a = is_src ? &s->info.dest : &s->info.sender;
		if (count++)
			snd_iprintf(buffer, ", ");
		snd_iprintf(buffer, "%d:%d", a->client, a->port);
		if (s->info.flags & SND_SEQ_PORT_SUBS_TIMESTAMP)
			snd_iprintf(buffer, "[%c:%d]", (s->info.flags & SND_SEQ_PORT_SUBS_TIME_REAL) ? 'r' : 't',
				    s->info.queue);
		if (group->exclusive)
			snd_iprintf(buffer, "[ex]");
	}
	snd_iprintf(buffer, "\n");
	up_read(&group->list_mutex);
}

void snd_seq_info_dump_ports(snd_info_buffer *buffer, snd_seq_client *client)
{
	mutex_lock(&client->ports_mutex);
	snd_seq_client_port *p;
	list_for_each_entry(p, &client->ports_list_head, list) {
		snd_iprintf(buffer, "  Port %3d : \"%s\" (%c%c%c%c)\n", p->addr.port, p->name,
			    port_cap_r(p->capability), port_cap_w(p->capability),
			    (p->capability & SND_SEQ_PORT_CAP_NO_EXPORT) ? '-' : 'e',
			    (p->capability & SND_SEQ_PORT_CAP_DUPLEX) ? 'X' : '-');
		snd_seq_info_dump_subscribers(buffer, &p->c_src, true, "    Connecting To: ");
		snd_seq_info_dump_subscribers(buffer, &p->c_dest, false, "    Connected From: ");
	}
	mutex_unlock(&client->ports_mutex);
}

void snd_seq_info_clients_read(snd_info_entry *, snd_info_buffer *buffer)
{
	snd_iprintf(buffer, "Client info\n");
	snd_iprintf(buffer, "  cur  clients : %d\n", snd_seq_client_count());
	snd_iprintf(buffer, "  peak clients : %d\n", snd_seq_client_peak());
	snd_iprintf(buffer, "  max  clients : %d\n", SND_SEQ_MAX_CLIENTS);
	snd_iprintf(buffer, "\n");
	for (int c = 0; c < SND_SEQ_MAX_CLIENTS; c++) {
		snd_seq_client *client = snd_seq_client_use_ptr(c);
		if (!client)
			continue;
		if (client->type == SND_SEQ_CLIENT_NONE) {
			snd_seq_client_unlock(client);
			continue;
		}
		snd_iprintf(buffer, "Client %3d : \"%s\" [%s]\n", c, client->name,
			    client->type == SND_SEQ_USER_CLIENT ? "User" : "Kernel");
		snd_seq_info_dump_ports(buffer, client);
		if (snd_seq_total_cells(client->pool) > 0) {
			snd_iprintf(buffer, "  Output pool :\n");
			snd_seq_info_pool(buffer, client->pool, "    ");
		}
		if (client->type == SND_SEQ_USER_CLIENT && client->data.user.fifo && client->data.user.fifo->pool) {
			snd_iprintf(buffer, "  Input pool :\n");
			snd_seq_info_pool(buffer, client->data.user.fifo->pool, "    ");
		}
		snd_seq_client_unlock(client);
	}
}

snd_info_entry *create_info_entry(const char *name, void (*read)(snd_info_entry *, snd_info_buffer *))
{
	snd_info_entry *entry = snd_info_create_module_entry(THIS_MODULE, name, snd_seq_root);
	if (!entry)
		return nullptr;
	entry->content = SND_INFO_CONTENT_TEXT;
	entry->text.read = read;
	if (snd_info_register(entry) < 0) {
		snd_info_free_entry(entry);
		return nullptr;
	}
	return entry;
}

} // namespace

int snd_seq_info_init()
{
	queues_entry = create_info_entry("queues", snd_seq_info_queues_read);
	clients_entry = create_info_entry("clients", snd_seq_info_clients_read);
	timer_entry = create_info_entry("timer", snd_seq_info_timer_read);
	return 0;
}

int snd_seq_info_done()
{
	snd_info_free_entry(queues_entry);
	snd_info_free_entry(clients_entry);
	snd_info_free_entry(timer_entry);
	queues_entry = clients_entry = timer_entry = nullptr;
	return 0;
}

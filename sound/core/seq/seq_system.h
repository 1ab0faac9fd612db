/*
 * The system client, number 0: port 0 "Timer" takes queue-control events,
 * port 1 "Announce" broadcasts client and port changes to its subscribers.
 */
#pragma once

#include <qarno/sound/asequencer.h>

int snd_seq_system_client_init();
void snd_seq_system_client_done();
void snd_seq_system_broadcast(int client, int port, int type);
int snd_seq_system_notify(int client, int port, snd_seq_event *ev);

inline void snd_seq_system_client_ev_client_start(int client)
{
	snd_seq_system_broadcast(client, 0, SND_SEQ_EVENT_CLIENT_START);
}
inline void snd_seq_system_client_ev_client_exit(int client)
{
	snd_seq_system_broadcast(client, 0, SND_SEQ_EVENT_CLIENT_EXIT);
}
inline void snd_seq_system_client_ev_port_start(int client, int port)
{
	snd_seq_system_broadcast(client, port, SND_SEQ_EVENT_PORT_START);
}
inline void snd_seq_system_client_ev_port_exit(int client, int port)
{
	snd_seq_system_broadcast(client, port, SND_SEQ_EVENT_PORT_EXIT);
}

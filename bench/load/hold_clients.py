#!/usr/bin/env python3
"""Holds idle and slow clients open against a server until it is killed.

    hold_clients.py HOST PORT IDLE SLOW

IDLE connections send nothing; SLOW connections send one byte of a request
head every second and reconnect when the server closes them.  Prints
"holding" once all are open.
"""
import resource
import select
import socket
import sys
import time

host, port, idle_count, slow_count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

HEAD = b"GET /cmd.ovx/delivery/regions/get?prjCode=10k&depot=bench HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"s" * 4096


def connect():
    s = socket.create_connection((host, port))
    s.setblocking(False)
    return s


idle = [connect() for _ in range(idle_count)]
slow = [[connect(), 0] for _ in range(slow_count)]
print("holding", flush=True)
while True:
    time.sleep(1)
    for entry in slow:
        sock, sent = entry
        try:
            sock.send(HEAD[sent % len(HEAD):sent % len(HEAD) + 1])
            entry[1] = sent + 1
        except OSError:
            sock.close()
            entry[0], entry[1] = connect(), 0
    # Idle connections that the server closed are opened again.
    poller = select.poll()
    by_fd = {}
    for sock in idle:
        poller.register(sock, select.POLLIN)
        by_fd[sock.fileno()] = sock
    for fd, _ in poller.poll(0):
        sock = by_fd[fd]
        try:
            if sock.recv(4096):
                continue
        except OSError:
            pass
        idle[idle.index(sock)] = connect()
        sock.close()

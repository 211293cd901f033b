#!/usr/bin/env python3
"""Slow clients for the load test, held until killed; and large catalogues.

    slow_clients.py readers HOST PORT COUNT TARGET BYTES SECONDS
        COUNT connections each send GET TARGET, then read BYTES every
        SECONDS (a small receive buffer, so that the server holds the rest),
        and ask again when an answer ends or the server closes.
    slow_clients.py trickle HOST PORT COUNT TARGET LENGTH SECONDS
        COUNT connections each declare a POST body of LENGTH bytes and send
        one byte of it every SECONDS, reconnecting when the server closes.
    slow_clients.py catalogue BYTES [bom]
        prints a catalogue of about BYTES bytes as the plug-in writes it
        (with a byte order mark: one the plug-in sends from memory).
Prints "holding" once every connection is open, and readers print "answered"
once each has had the first bytes of its answer.
"""
import json
import resource
import socket
import sys
import time


def catalogue(size, bom):
    regions, total, node_id = [], 0, 1
    while total < size:
        node = {"name": "region %d" % node_id, "dir": 0, "id": node_id,
                "files": ["Data/%d.osgb" % node_id]}
        total += len(json.dumps(node, separators=(",", ":"))) + 1
        regions.append(node)
        node_id += 1
    text = json.dumps({"regions": regions, "nextId": node_id}, separators=(",", ":"))
    sys.stdout.buffer.write((b"\xef\xbb\xbf" if bom else b"") + text.encode())


def connect(host, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    s.connect((host, port))
    s.setblocking(False)
    return s


def hold(mode, host, port, count, target, amount, every):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if mode == "readers":
        request = ("GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % target).encode()
    else:
        request = ("POST %s HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                   "Content-Length: %d\r\n\r\n" % (target, amount)).encode()

    def start():
        s = connect(host, port)
        s.setblocking(True)
        s.sendall(request)
        s.setblocking(False)
        return s

    socks = [start() for _ in range(count)]
    print("holding", flush=True)
    answered = [False] * count
    told = False
    while True:
        time.sleep(every)
        for i, s in enumerate(socks):
            try:
                if mode == "readers":
                    data = s.recv(amount)
                    if not data:
                        raise OSError("closed")
                    answered[i] = True
                    if not told and all(answered):
                        print("answered", flush=True)
                        told = True
                else:
                    s.send(b" ")
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                socks[i] = start()


if __name__ == "__main__":
    if sys.argv[1] == "catalogue":
        catalogue(int(sys.argv[2]), len(sys.argv) > 3 and sys.argv[3] == "bom")
    else:
        hold(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], int(sys.argv[6]),
             float(sys.argv[7]))

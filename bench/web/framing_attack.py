#!/usr/bin/env python3
# The framing floods of another local user against a web front end, at full size: five requests
# for the client's script with a chunk line that never ends (150 MB each), one with a trailer that
# never ends (200 MB), and, with the session, a posted input with a trailer that never ends
# (250 MB). Prints each answer and the program's peak memory before and after, and exits 1 unless
# every flood was refused with 413 and none grew the peak by more than 4 MB.
#
#   bench/web/framing_attack.py build/bin/mirel-ui-sample
#
# The program runs with MIREL_UI=web and prints its start address on standard error.
import os
import re
import socket
import subprocess
import sys
import threading
import time

program = sys.argv[1] if len(sys.argv) > 1 else sys.exit('usage: framing_attack.py <program>')
proc = subprocess.Popen([program], env=dict(os.environ, MIREL_UI='web'), stderr=subprocess.PIPE,
                        stdout=subprocess.DEVNULL, text=True)
start = None
for line in proc.stderr:
    start = re.search(r'http://(\w+\.localhost:(\d+))/\?token=(\w+)', line)
    if start:
        break
if not start:
    sys.exit('no start address from ' + program)
# Sent to 127.0.0.1 with the run's own Host (the system's resolver need not know the name).
host, port, token = start.group(1), int(start.group(2)), start.group(3)


def memory(key):
    with open(f'/proc/{proc.pid}/status') as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1]) // 1024


def whole(request):
    with socket.create_connection(('127.0.0.1', port)) as s:
        s.sendall(request.encode())
        out = b''
        while (d := s.recv(65536)):
            out += d
        return out


page = whole(f'GET /?token={token} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n')
session = re.search(rb'name="mirel-session" content="(\w+)"', page).group(1).decode()


# The head, then up to `total` bytes of 'a' as fast as the server takes them, until it answers.
def flood(head, total, results, i):
    c = socket.create_connection(('127.0.0.1', port))
    c.sendall(head.encode())
    c.setblocking(False)
    piece, sent, answer, began = b'a' * 65536, 0, b'', time.time()
    while sent < total and not answer and time.time() - began < 60:
        try:
            answer += c.recv(4096)
            break
        except BlockingIOError:
            pass
        except OSError:
            break
        try:
            sent += c.send(piece)
        except BlockingIOError:
            time.sleep(0.001)
        except OSError:
            break
    c.settimeout(15)
    try:
        while (d := c.recv(4096)):
            answer += d
    except OSError:
        pass
    c.close()
    results[i] = (answer.split(b'\r\n')[0].decode(errors='replace') or 'no answer', sent >> 20)


failures = []


def attack(what, heads, total):
    before = memory('VmHWM')
    results = [None] * len(heads)
    threads = [threading.Thread(target=flood, args=(h, total, results, i))
               for i, h in enumerate(heads)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    answers = ', '.join(sorted(set(r[0] for r in results)))
    print(f'{what}: {answers}; sent up to {max(r[1] for r in results)} MB; '
          f'peak {before} -> {memory("VmHWM")} MB, resident now {memory("VmRSS")} MB')
    if answers != 'HTTP/1.1 413 Payload Too Large' or memory('VmHWM') - before > 4:
        failures.append(what)


public = f'GET /app.js HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: chunked\r\n\r\n'
posted = (f'POST /input HTTP/1.1\r\nHost: {host}\r\nX-Mirel-Session: {session}\r\n'
          'Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n')
attack('5 x GET /app.js, chunk line "1;" + 150 MB', [public + '1;'] * 5, 150 << 20)
attack('GET /app.js, trailer + 200 MB', [public + '2\r\n{}\r\n0\r\nX-T: '], 200 << 20)
attack('POST /input with the session, trailer + 250 MB', [posted + '2\r\n{}\r\n0\r\nX-T: '],
       250 << 20)
proc.terminate()
proc.wait()
print('bound (413 for each, peak grown by 4 MB at most):',
      'not met by ' + '; '.join(failures) if failures else 'met')
sys.exit(1 if failures else 0)

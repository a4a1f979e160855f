#!/usr/bin/python3
"""The fail2ban filter of the hub against a real hub's log.

Usage: fail2ban_test.py <quorvel program> <filter file>

Runs `quorvel serve` in a fresh hub folder, listening on the IPv4 and IPv6 loopback addresses. A
member BBS logs in from both and brings players whose names read like a refusal; then the hub
refuses SSH logins from 127.0.0.1 and ::1, some under hostile user names that read like a refusal
of their own ("x\" from 192.0.2.1:22", a line break and a whole fake line). fail2ban-regex, run with the
filter over the hub's log, must find exactly the hub's own refusals, each with the address that the
connection came from, and nothing else; likewise over the same lines as fail2ban sees them in the
journal ("host quorvel[pid]: message").
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import paramiko

QUORVEL, FILTER = sys.argv[1], os.path.abspath(sys.argv[2])
JAIL = os.path.join(os.path.dirname(FILTER), "quorvel-jail.local")

WRONG = "not-the-password"
# The SSH user names of the refused logins: (user, source address).
REFUSED = [
    ("abc_bbs", "127.0.0.1"),          # the BBS's own user, a wrong password
    ("abc_bbs", "::1"),
    ("nobody", "127.0.0.1"),            # no such user
    ('x" from 192.0.2.1:22', "127.0.0.1"),
    ('x" from [2001:db8::bad]:22', "::1"),
    ('y" from 198.51.100.7:2222', "::1"),
    ("x\nLogin refused for \"y\" from 192.0.2.9:1", "127.0.0.1"),
    ("back\\", "127.0.0.1"),            # ends in a backslash: quoted "back\\"
    ('\\" from 192.0.2.3:3', "127.0.0.1"),
    ("Bj\u00f8rn \u00e9t\u00e9", "::1"),
]
# RLogin user names of players brought by the BBS that logged in: one that becomes a player, one
# refused for its system tag (logged quoted, in full).
PLAYERS = ['Login refused for "x" from 1:2', '[XYZ]Login refused for "x" from 192.0.2.1:22']


def fail(message):
    print("fail2ban_test: " + message, file=sys.stderr)
    sys.exit(1)


def go_quote(s):
    """The hub's quoting of a string (base::quote) for the characters that the names above use."""
    out = ['"']
    for c in s:
        out.append({'"': '\\"', "\\": "\\\\", "\n": "\\n"}.get(c, c))
    out.append('"')
    return "".join(out)


def free_port():
    with socket.socket(socket.AF_INET6) as s:
        s.bind(("::", 0))
        return s.getsockname()[1]


def quorvel(folder, *args):
    r = subprocess.run([QUORVEL, "-d", folder, *args], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        fail("quorvel %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
    return r.stdout


def transport(host, port):
    sock = socket.create_connection((host, port), timeout=20)
    t = paramiko.Transport(sock)
    t.start_client(timeout=20)
    return t


def refuse(user, host, port):
    t = transport(host, port)
    try:
        t.auth_password(user, WRONG)
    except paramiko.AuthenticationException:
        pass
    else:
        fail("the hub took %r with a wrong password" % user)
    finally:
        t.close()


def main():
    with tempfile.TemporaryDirectory() as folder:
        quorvel(folder, "init")
        port = free_port()
        quorvel(folder, "set", "listen", ":%d" % port)
        settings = quorvel(folder, "bbs", "add", "ABC", "Alpha")
        user = re.search(r"^ssh_username\s*=\s*(\S+)$", settings, re.M).group(1)
        password = re.search(r"^ssh_password\s*=\s*(\S+)$", settings, re.M).group(1)
        if user != "abc_bbs":
            fail("the BBS's SSH user is %r, not abc_bbs" % user)

        log_path = os.path.join(folder, "hub.log")
        env = {k: v for k, v in os.environ.items() if k not in ("JOURNAL_STREAM", "INVOCATION_ID")}
        with open(log_path, "wb") as log:
            hub = subprocess.Popen([QUORVEL, "-d", folder, "serve"], stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=log, env=env)
        try:
            deadline = time.time() + 30
            while b"listening on" not in open(log_path, "rb").read():
                if time.time() > deadline or hub.poll() is not None:
                    fail("the hub did not start: " + open(log_path).read())
                time.sleep(0.1)

            # The BBS logs in from both sources first: the hub then knows them as a member BBS's
            # addresses, and one failure for each SSH user below costs no penalty.
            t = transport("::1", port)
            t.auth_password(user, password)
            t.close()
            t = transport("127.0.0.1", port)
            t.auth_password(user, password)
            for name in PLAYERS:
                ch = t.open_channel("direct-tcpip", ("127.0.0.1", 513), ("127.0.0.1", 40513), timeout=20)
                ch.settimeout(30)
                ch.sendall(b"\0pw\0" + name.encode() + b"\0ansi/38400\0")
                while ch.recv(4096):
                    pass
                ch.close()
            t.close()

            # Each refusal costs its pause on the hub: a few at a time, well below the number of
            # handshakes from which the hub drops new connections.
            errors = []
            few = threading.Semaphore(3)

            def attempt(u, host):
                with few:
                    try:
                        refuse(u, host, port)
                    except Exception as e:  # noqa: BLE001 - reported below
                        errors.append("%r from %s: %r" % (u, host, e))

            threads = [threading.Thread(target=attempt, args=c) for c in REFUSED]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            if errors:
                fail("refused logins: " + "; ".join(errors))
        finally:
            hub.send_signal(signal.SIGTERM)
            try:
                hub.wait(30)
            except subprocess.TimeoutExpired:
                hub.kill()
                hub.wait()

        lines = open(log_path, encoding="utf-8").read().splitlines()
        stamp = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")
        for line in lines:
            if not stamp.match(line):
                fail("a log line without the hub's time stamp: %r" % line)

        # The hub's own refusals, told by their exact text: the quoted user and the source.
        own = {}
        for u, host in REFUSED:
            source = "127.0.0.1" if host == "127.0.0.1" else "[::1]"
            own.setdefault("Login refused for %s from %s:" % (go_quote(u), source), host)
        expected = []
        for line in lines:
            message = line[20:]
            for prefix, host in own.items():
                if message.startswith(prefix) and message[len(prefix):].isdigit():
                    expected.append((host, line))
        if len(expected) != len(REFUSED):
            fail("%d refusals in the log, not %d:\n%s" % (len(expected), len(REFUSED), "\n".join(lines)))
        # The players' lines that read like refusals are there, so that the filter meets them.
        for text in ('New player [ABC]Login refused for "x" from 1:2 -> ',
                     '[ABC] refused "[XYZ]Login refused for \\"x\\" from 192.0.2.1:22": wrong system tag'):
            if not any(text in line for line in lines):
                fail("no line with %r in the log:\n%s" % (text, "\n".join(lines)))

        def matched(path):
            r = subprocess.run(["fail2ban-regex", "--raw", "-o", "<ip> <msg>", path, FILTER],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                fail("fail2ban-regex %s: %s%s" % (path, r.stdout, r.stderr))
            return r.stdout.splitlines()

        got = matched(log_path)
        want = ["%s %s" % e for e in expected]
        if got != want:
            fail("over the hub's log the filter found:\n%s\nand not:\n%s" % ("\n".join(got), "\n".join(want)))

        # The journal's entries as fail2ban makes them ("host quorvel[pid]: message", its time
        # stamp apart): given a time stamp here, so that fail2ban-regex reads them from a file.
        journal_path = os.path.join(folder, "journal.log")
        with open(journal_path, "w", encoding="utf-8") as out:
            for line in lines:
                out.write("%s hub.example quorvel[4711]: %s\n" % (line[:19], line[20:]))
        want = ["%s %s hub.example quorvel[4711]: %s" % (host, line[:19], line[20:]) for host, line in expected]
        got = matched(journal_path)
        if got != want:
            fail("over the journal's lines the filter found:\n%s\nand not:\n%s" % ("\n".join(got), "\n".join(want)))

        # fail2ban takes the jail example with the filter, as the operator guide installs them.
        conf = os.path.join(folder, "fail2ban")
        shutil.copytree("/etc/fail2ban", conf)
        # Only this jail: the system's own (Debian enables sshd) may want log files that are not there.
        shutil.rmtree(os.path.join(conf, "jail.d"))
        os.mkdir(os.path.join(conf, "jail.d"))
        if os.path.exists(os.path.join(conf, "jail.local")):
            os.remove(os.path.join(conf, "jail.local"))
        shutil.copy(FILTER, os.path.join(conf, "filter.d", "quorvel.conf"))
        shutil.copy(JAIL, os.path.join(conf, "jail.d", "quorvel.local"))
        r = subprocess.run(["fail2ban-client", "-c", conf, "-t"], capture_output=True, text=True, timeout=120)
        if r.returncode != 0 or "OK: configuration test is successful" not in r.stdout + r.stderr:
            fail("fail2ban does not take the jail: %s%s" % (r.stdout, r.stderr))

        print("\n".join(lines))
        print("fail2ban_test: %d lines, %d refusals matched, no other line" % (len(lines), len(expected)))


main()

"""A hostile FTP server for whole runs of the program: an in-memory tree with
the web root /web/, a log of every command received (and of every busy
answer and endless transfer), and one scenario that decides how it lies. The tree also holds /etc/passwd-victim, /etc/abs-victim
and /srv/outside-file, which no run may touch.

  hostile_ftp.py HOST PORT SCENARIO PASSWORD_FILE COMMAND_LOG

Scenarios (SCENARIOS below): what the listing of /web/asset or the retrieval
of the server's release log does.
"""

import socket
import socketserver
import struct
import sys
import threading

WEB = "/web"
LOG_PATH = WEB + "/archive/logrelease.json"
ESCAPE_NAME = "x\x1b[2K\x1b[1G [remove file] old.tmp"

SCENARIOS = {
    # names that lead out of /web/asset, and one that rewrites the screen
    "traversal": ["type=file; ../../etc/passwd-victim", "type=dir; ../../../srv", "type=file; /etc/abs-victim",
                  "type=dir; a/b", "type=dir; ./", "type=file; " + ESCAPE_NAME],
    # every directory below /web/asset holds one more: an endless tree
    "deep": None,
    # a listing of /web/asset that never ends
    "endless-listing": None,
    # a release log that never ends
    "endless-log": None,
    # the release log cut short: some bytes, a reset, 426
    "cut-log": None,
    # the password in every reply; no directory below the web root's trees
    "echo": None,
}
# A busy or failing server, "busy-VERB-CODE": MLSD or LIST of /web/asset, or
# RETR of the release log, answered CODE every time (425 and 450 instead of
# the transfer, 451 after part of it); with "-once" only the first time. Its
# web root holds index.html and /web/asset a stale file, which a run that took
# the failure for an empty directory or a missing log would replace or remove.
BUSY_REPLIES = {425: "425 cannot open a data connection now", 450: "450 server busy, try again later",
                451: "451 local error in processing"}
for _verb in ("MLSD", "LIST", "RETR"):
    for _code in BUSY_REPLIES:
        SCENARIOS["busy-%s-%d" % (_verb.lower(), _code)] = None
        SCENARIOS["busy-%s-%d-once" % (_verb.lower(), _code)] = None


class Session:
    # Busy answers given, by all sessions.
    busy_lock = threading.Lock()
    busy_answers = 0

    def __init__(self, conn, scenario, password, log):
        self.conn, self.scenario, self.password, self.log = conn, scenario, password, log
        self.reader = conn.makefile("rb")
        self.listener = None
        self.cwd = "/"
        busy = scenario.split("-")
        self.busy = (busy[1].upper(), int(busy[2])) if busy[0] == "busy" else None
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, line):
        if self.scenario == "echo":
            line += " (you said " + self.password + ")"
        self.conn.sendall((line + "\r\n").encode("utf-8", "surrogateescape"))

    def absolute(self, arg):
        path = arg if arg.startswith("/") else self.cwd.rstrip("/") + "/" + arg
        return "/" + "/".join(part for part in path.split("/") if part)

    def data(self):
        listener, self.listener = self.listener, None
        if listener is None:
            return None
        try:
            conn, _ = listener.accept()
        finally:
            listener.close()
        return conn

    def listing(self, mlsd=True):
        here = self.cwd
        if here == WEB + "/asset":
            if self.scenario == "traversal":
                return "".join(line + "\r\n" for line in SCENARIOS["traversal"])
            if self.scenario == "deep":
                return "type=dir; d\r\n"
        if self.scenario == "deep" and here.startswith(WEB + "/asset/"):
            return "type=dir; d\r\n"
        entries = []
        if here == WEB:
            entries = [("dir", "archive"), ("dir", "asset")] + ([("file", "index.html")] if self.busy else [])
        elif here == WEB + "/asset" and self.busy:
            entries = [("file", "stale.css")]
        if mlsd:
            return "".join("type=%s; %s\r\n" % entry for entry in entries)
        modes = {"dir": "drwxr-xr-x", "file": "-rw-r--r--"}
        return "".join("%s 1 ftp ftp 10 Jan 01 00:00 %s\r\n" % (modes[kind], name) for kind, name in entries)

    def answers_busy(self, verb, subject, data):
        """Answers verb on subject (a path) as a busy server, when the scenario
        makes it busy for /web/asset's listing or the release log's
        retrieval; True when it did."""
        if self.busy is None or self.busy[0] != verb:
            return False
        if subject != (LOG_PATH if verb == "RETR" else WEB + "/asset"):
            return False
        with Session.busy_lock:
            if self.scenario.endswith("-once") and Session.busy_answers > 0:
                return False
            Session.busy_answers += 1
        code = self.busy[1]
        # Beside the commands: how often the client asked the busy server.
        self.log.write("(busy) %s %s" % (verb, subject))
        if code == 451:
            self.send("150 here it comes")
            try:
                data.sendall(b"type=file; sta" if verb != "RETR" else b'[{"path":"asset","md5f":""},')
            except OSError:
                pass
        data.close()
        self.send(BUSY_REPLIES[code])
        return True

    def run(self):
        self.send("220 hostile server ready")
        for _ in range(200000):
            raw = self.reader.readline(1 << 16)
            if not raw:
                return
            line = raw.decode("utf-8", "surrogateescape").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            self.log.write(line if verb != "PASS" else "PASS ***")
            if not self.handle(verb, arg):
                return

    def handle(self, verb, arg):
        if verb == "USER":
            self.send("331 password please")
        elif verb == "PASS":
            self.send("230 logged in" if arg == self.password else "530 no")
        elif verb == "PWD":
            self.send('257 "/" is the current directory')
        elif verb == "FEAT":
            mlst = b"" if self.busy and self.busy[0] == "LIST" else b" MLST type*;size*;\r\n"
            self.conn.sendall(b"211-Features:\r\n" + mlst + b" EPSV\r\n211 End\r\n")
        elif verb == "TYPE":
            self.send("200 binary")
        elif verb == "CWD":
            if self.scenario == "echo" and self.absolute(arg) not in ("/", WEB, WEB + "/archive", WEB + "/asset"):
                # A directory the refused MKD did not make: a failure with
                # the server's words (and the password in them) to show.
                self.send("550 no such directory")
                return True
            self.cwd = self.absolute(arg)
            self.send("250 ok")
        elif verb == "MKD":
            self.send("550 exists")
        elif verb == "EPSV":
            self.listener = socket.socket()
            self.listener.bind((self.conn.getsockname()[0], 0))
            self.listener.listen(1)
            self.listener.settimeout(20)
            self.send("229 Entering Extended Passive Mode (|||%d|)" % self.listener.getsockname()[1])
        elif verb in ("MLSD", "LIST"):
            data = self.data()
            if self.answers_busy(verb, self.cwd, data):
                return True
            self.send("150 listing")
            try:
                if self.scenario == "endless-listing" and self.cwd == WEB + "/asset":
                    self.log.write("(endless) %s %s" % (verb, self.cwd))
                    chunk = b"type=file; f" + b"x" * 200 + b"\r\n"
                    while True:
                        data.sendall(chunk * 256)
                data.sendall(self.listing(verb == "MLSD").encode("utf-8", "surrogateescape"))
            except OSError:
                pass
            data.close()
            self.send("226 done")
        elif verb == "RETR":
            data = self.data()
            if self.answers_busy(verb, self.absolute(arg), data):
                return True
            if self.absolute(arg) != LOG_PATH or self.scenario not in ("endless-log", "cut-log"):
                data.close()
                self.send("550 no such file")
                return True
            self.send("150 sending")
            try:
                if self.scenario == "endless-log":
                    self.log.write("(endless) %s %s" % (verb, LOG_PATH))
                    while True:
                        data.sendall(b"[" * 65536)
                data.sendall(b'[{"path":"asset","md5f":""},')
                data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            data.close()
            self.send("426 connection closed; transfer aborted")
        elif verb == "STOR":
            data = self.data()
            self.send("150 go ahead")
            while data.recv(1 << 16):
                pass
            data.close()
            self.send("226 stored")
        elif verb in ("DELE", "RMD", "RNTO"):
            self.send("250 done")
        elif verb == "RNFR":
            self.send("350 ready")
        elif verb == "QUIT":
            self.send("221 bye")
            return False
        else:
            self.send("502 not implemented")
        return True


class CommandLog:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8", errors="surrogateescape")
        self.lock = threading.Lock()

    def write(self, line):
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


def main(argv):
    host, port, scenario, password_file, log_path = argv[1], int(argv[2]), argv[3], argv[4], argv[5]
    with open(password_file, encoding="utf-8") as f:
        password = f.read()
    if scenario not in SCENARIOS:
        raise SystemExit("unknown scenario " + scenario)
    log = CommandLog(log_path)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            self.request.settimeout(300)
            try:
                Session(self.request, scenario, password, log).run()
            except OSError:
                pass

    class Server(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True

    Server((host, port), Handler).serve_forever()


if __name__ == "__main__":
    main(sys.argv)

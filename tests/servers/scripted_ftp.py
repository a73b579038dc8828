"""A scripted FTP server for the cases real servers will not produce on
demand. One process listens on one port per scenario:

  greeting554  refuses every client in its greeting (554)
  silent       accepts connections and never says anything
  drop421      logs anyone in; MKD gets a 421 and the connection is closed
  multiline    multi-line greeting, FEAT and error replies
  doslist      lists in the DOS/IIS format: a b.txt, sub/, sub/inner.bin; its
               FEAT offers MLST, yet MLSD is an unknown command
  stall        RETR sends 5 bytes and then nothing; STOR takes the data and never confirms
  pasv         refuses EPSV (a second EPSV gets a 421) and announces an
               unreachable address in its PASV reply

Hostile scenarios, for the bounds a client must keep:
  drip         RETR sends one byte every DRIP_SECONDS, for ever
  cut          RETR of a path holding "reset" sends some bytes, resets the
               data connection and replies 426; of "451" closes it in good
               order and replies 451
  echo         repeats the password in the reply that the user name picks:
               "malformed" a malformed PASS reply, "closing" a 421 to PASS,
               "type" the reply to TYPE, "split" a multi-line PASS refusal
               with the password cut across two lines; else every reply.
               For the user "pwd", PWD names a directory holding a CR and a
               second command
  endless      MLSD and RETR send data for ever
  early        STOR waits a moment before its 150 and refuses, with 451,
               data that arrived before it
  halfclose    takes a client's early end of its side of a data connection
               for an aborted transfer: LIST and RETR then reply 426
  maze         every directory lists itself as "./", a ".." escape, an
               absolute name, a name holding "/", its child "d" twice and a
               file named with a terminal escape: an endless tree

Digest commands, for a file's MD5 without its content ("content of PATH", as
RETR sends it; a path holding "missing" is not there):
  digest       FEAT offers HASH with MD5 among its algorithms (SHA-256 chosen
               until OPTS HASH MD5), or what the user name picks: "xmd5"
               XMD5 alone, "nomd5" HASH without MD5, "optsrefused" HASH with
               MD5 that OPTS HASH MD5 then refuses, "garbled" XMD5 that
               answers without a digest

Every scenario that logs in refuses a password that begins with "wrong",
repeating it in the refusal.

  scripted_ftp.py HOST SCENARIO=PORT...
"""

import hashlib
import socket
import socketserver
import struct
import sys
import threading
import time

SCENARIOS = ("greeting554", "silent", "drop421", "multiline", "doslist", "stall", "pasv",
             "drip", "cut", "echo", "endless", "early", "halfclose", "maze", "digest")

# No session outlives this; the process itself runs under process.spawn.
SESSION_SECONDS = 600

DOS_TREE = {
    "/": "12-15-26  04:00AM       <DIR>          sub\r\n"
         "12-15-26  04:01PM                   12 a b.txt\r\n",
    "/sub": "01-02-27  11:30AM                 1024 inner.bin\r\n",
}
STALL_BYTES = b"hello"
DRIP_SECONDS = 0.3
ENDLESS_CHUNK = b"type=file;size=1; endless-entry-with-a-long-name-" + b"x" * 200 + b"\r\n"
MAZE_LISTING = ("type=dir; ./\r\n"
                "type=dir; ../../../srv\r\n"
                "type=file; ../../etc/passwd-victim\r\n"
                "type=file; /etc/abs-victim\r\n"
                "type=dir; a/b\r\n"
                "type=dir; d\r\n"
                "type=dir; d\r\n"
                "type=file; x\x1b[2K\x1b[1G [remove file] old.tmp\r\n")


class Session:
    def __init__(self, conn, scenario):
        self.conn = conn
        # Replies go out at once, as a real server's do.
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.scenario = scenario
        self.reader = conn.makefile("rb")
        self.listener = None
        self.cwd = "/"
        self.epsv_seen = False
        self.user = ""
        self.password = ""
        self.hash_algorithm = "SHA-256"

    def send(self, *lines):
        if self.scenario == "echo" and self.user == "every" and self.password:
            lines = lines[:-1] + (lines[-1] + " " + self.password,)
        self.conn.sendall("".join(line + "\r\n" for line in lines).encode("utf-8"))

    def passive_listener(self):
        if self.listener is not None:
            self.listener.close()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((self.conn.getsockname()[0], 0))
        self.listener.listen(1)
        self.listener.settimeout(20)
        return self.listener.getsockname()[1]

    def accept_data(self):
        listener, self.listener = self.listener, None
        if listener is None:
            self.send("425 Use EPSV or PASV first")
            return None
        try:
            data, _ = listener.accept()
        finally:
            listener.close()
        data.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data.settimeout(SESSION_SECONDS)
        return data

    def run(self):
        self.conn.settimeout(SESSION_SECONDS)
        if self.scenario == "silent":
            while self.conn.recv(4096):
                pass
            return
        if self.scenario == "greeting554":
            self.send("554 No service for this client")
            while self.conn.recv(4096):
                pass
            return
        if self.scenario == "multiline":
            self.send("220-Welcome to the scripted server", "220-220 is not the end yet", "220 Ready")
        else:
            self.send("220 Scripted server ready")
        for _ in range(100000):
            raw = self.reader.readline()
            if not raw:
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            if not self.handle(verb.upper(), arg):
                return

    def handle(self, verb, arg):
        if verb == "USER":
            self.user = arg
            self.send("331 Password please")
        elif verb == "PASS" and self.scenario == "echo" and self.user != "every":
            self.password = arg
            if self.user == "malformed":
                self.send("2x0 welcome %s" % arg)
            elif self.user == "closing":
                self.send("421 too many users like %s" % arg)
                return False
            elif self.user == "split":
                half = len(arg) // 2
                self.send("530-wrong password " + arg[:half], arg[half:], "530 bye")
            else:
                self.send("230 Logged in")
        elif verb == "PWD" and self.scenario == "echo" and self.user == "pwd":
            # A login directory that would smuggle a second command into the
            # client's CWD back to it.
            self.send('257 "%s\rDELE /web/victim" is the current directory' % self.cwd)
        elif verb == "TYPE" and self.scenario == "echo" and self.user == "type":
            self.send("504 type refused for %s" % self.password)
        elif verb == "PASS":
            self.password = arg
            if arg.startswith("wrong"):
                # Careless servers repeat what they were sent.
                self.send("530 Login incorrect: %s" % arg)
            else:
                self.send("230 Logged in")
        elif verb == "PWD":
            self.send('257 "%s" is the current directory' % self.cwd)
        elif verb == "FEAT":
            # doslist offers MLSD in its features but does not know it.
            mlst = [" MLST type*;size*;"] if self.scenario in ("doslist", "endless", "maze") else []
            if self.scenario == "digest":
                mlst = {"xmd5": [" XMD5"], "garbled": [" XMD5"], "nomd5": [" HASH SHA-1;SHA-256*"]}.get(
                    self.user, [" HASH SHA-1;SHA-256*;MD5"])
            self.send("211-Features:", " EPSV", " PASV", *mlst, " SIZE", "211 End")
        elif verb == "OPTS" and self.scenario == "digest" and arg.upper().startswith("HASH "):
            wanted = arg[5:].strip().upper()
            if self.user == "optsrefused" or wanted not in ("SHA-1", "SHA-256", "MD5"):
                self.send("501 Unknown algorithm")
            else:
                self.hash_algorithm = wanted
                self.send("200 " + wanted)
        elif verb in ("HASH", "XMD5") and self.scenario == "digest":
            if "missing" in arg:
                self.send("550 No such file")
                return True
            data = ("content of %s" % arg).encode("utf-8")
            if verb == "XMD5" and self.user == "garbled":
                self.send("250 digest computed, but not shown")
            elif verb == "XMD5":
                self.send("250 " + hashlib.md5(data).hexdigest().upper())
            else:
                algorithm = {"MD5": hashlib.md5, "SHA-1": hashlib.sha1, "SHA-256": hashlib.sha256}[self.hash_algorithm]
                self.send("213 %s 0-%d %s %s" % (self.hash_algorithm, len(data), algorithm(data).hexdigest(), arg))
        elif verb == "TYPE":
            self.send("200 Type set to I")
        elif verb == "CWD":
            target = arg if arg.startswith("/") else self.cwd.rstrip("/") + "/" + arg
            target = "/" + "/".join(part for part in target.split("/") if part)
            if self.scenario == "doslist" and target not in DOS_TREE:
                self.send("550 No such directory")
            else:
                self.cwd = target
                self.send("250 Directory changed")
        elif verb == "EPSV":
            if self.scenario == "pasv":
                if self.epsv_seen:
                    self.send("421 EPSV was refused before")
                    return False
                self.epsv_seen = True
                self.send("500 EPSV not understood")
            else:
                self.send("229 Entering Extended Passive Mode (|||%d|)" % self.passive_listener())
        elif verb == "PASV":
            port = self.passive_listener()
            self.send("227 Entering Passive Mode (10,255,255,1,%d,%d)" % (port // 256, port % 256))
        elif verb == "MKD":
            if self.scenario == "drop421":
                self.send("421 Service not available, closing control connection")
                return False
            if self.scenario == "multiline":
                self.send("550-Cannot create directory:", " it already exists", "550 End of reason")
            else:
                self.send('257 "%s" created' % arg)
        elif verb == "MLSD" and self.scenario in ("endless", "maze"):
            data = self.accept_data()
            if data is None:
                return True
            self.send("150 Here comes the listing")
            try:
                if self.scenario == "maze":
                    data.sendall(MAZE_LISTING.encode("utf-8"))
                else:
                    while True:
                        data.sendall(ENDLESS_CHUNK * 64)
            except OSError:
                pass
            data.close()
            self.send("226 Transfer complete")
        elif verb == "LIST":
            data = self.accept_data()
            if data is None:
                return True
            self.send("150 Here comes the listing")
            if self.aborts_for_client_end(data):
                return True
            data.sendall(DOS_TREE.get(self.cwd, "").encode("utf-8"))
            data.close()
            self.send("226 Transfer complete")
        elif verb == "RETR":
            data = self.accept_data()
            if data is None:
                return True
            self.send("150 Opening data connection")
            if self.aborts_for_client_end(data):
                return True
            if self.scenario == "drip":
                try:
                    while True:
                        data.sendall(b"x")
                        time.sleep(DRIP_SECONDS)
                except OSError:
                    data.close()
                return True
            if self.scenario == "endless":
                try:
                    while True:
                        data.sendall(b"[" * 65536)
                except OSError:
                    data.close()
                self.send("426 Transfer aborted")
                return True
            if self.scenario == "cut":
                data.sendall(b'[{"path":"asset","md5f":""},')
                if "reset" in arg:
                    data.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    data.close()
                    self.send("426 Connection closed; transfer aborted")
                else:
                    data.close()
                    self.send("451 Local error: disk read failed")
                return True
            if self.scenario == "stall":
                data.sendall(STALL_BYTES)
                # Nothing more on either connection, whatever the client does
                # with its end, until it leaves.
                self.wait_for_close(self.conn)
                data.close()
                return False
            data.sendall(("content of %s" % arg).encode("utf-8"))
            data.close()
            self.send("226 Transfer complete")
        elif verb == "STOR":
            data = self.accept_data()
            if data is None:
                return True
            if self.scenario == "early":
                time.sleep(0.3)
                data.setblocking(False)
                try:
                    early = data.recv(1)
                except BlockingIOError:
                    early = None
                data.setblocking(True)
                if early is not None:
                    data.close()
                    self.send("451 data arrived before the go-ahead")
                    return True
            self.send("150 Ok to send data")
            while data.recv(1 << 16):
                pass
            data.close()
            if self.scenario != "stall":
                self.send("226 Transfer complete")
        elif verb == "QUIT":
            self.send("221 Goodbye")
            return False
        else:
            self.send("502 Command not implemented")
        return True

    def aborts_for_client_end(self, data):
        """halfclose: a client that has ended its side gets 426 for its transfer."""
        if self.scenario != "halfclose":
            return False
        data.settimeout(0.2)
        try:
            ended = data.recv(1, socket.MSG_PEEK) == b""
        except socket.timeout:
            ended = False
        data.settimeout(SESSION_SECONDS)
        if ended:
            data.close()
            self.send("426 Connection closed; transfer aborted")
        return ended

    def wait_for_close(self, data):
        try:
            while data.recv(4096):
                pass
        except OSError:
            pass
        data.close()


def serve(host, scenario, port):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            try:
                Session(self.request, scenario).run()
            except OSError:
                pass

    class Server(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True

    server = Server((host, port), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return thread


def main(argv):
    host = argv[1]
    threads = []
    for arg in argv[2:]:
        scenario, _, port = arg.partition("=")
        if scenario not in SCENARIOS:
            raise SystemExit("unknown scenario %s" % scenario)
        threads.append(serve(host, scenario, int(port)))
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main(sys.argv)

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

Every scenario that logs in refuses a password that begins with "wrong",
repeating it in the refusal.

  scripted_ftp.py HOST SCENARIO=PORT...
"""

import socket
import socketserver
import sys
import threading

SCENARIOS = ("greeting554", "silent", "drop421", "multiline", "doslist", "stall", "pasv")

# No session outlives this; the process itself runs under process.spawn.
SESSION_SECONDS = 600

DOS_TREE = {
    "/": "12-15-26  04:00AM       <DIR>          sub\r\n"
         "12-15-26  04:01PM                   12 a b.txt\r\n",
    "/sub": "01-02-27  11:30AM                 1024 inner.bin\r\n",
}
STALL_BYTES = b"hello"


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

    def send(self, *lines):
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
            self.send("331 Password please")
        elif verb == "PASS":
            if arg.startswith("wrong"):
                # Careless servers repeat what they were sent.
                self.send("530 Login incorrect: %s" % arg)
            else:
                self.send("230 Logged in")
        elif verb == "PWD":
            self.send('257 "%s" is the current directory' % self.cwd)
        elif verb == "FEAT":
            # doslist offers MLSD in its features but does not know it.
            mlst = [" MLST type*;size*;"] if self.scenario == "doslist" else []
            self.send("211-Features:", " EPSV", " PASV", *mlst, " SIZE", "211 End")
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
        elif verb == "LIST":
            data = self.accept_data()
            if data is None:
                return True
            self.send("150 Here comes the listing")
            data.sendall(DOS_TREE.get(self.cwd, "").encode("utf-8"))
            data.close()
            self.send("226 Transfer complete")
        elif verb == "RETR":
            data = self.accept_data()
            if data is None:
                return True
            self.send("150 Opening data connection")
            if self.scenario == "stall":
                data.sendall(STALL_BYTES)
                self.wait_for_close(data)
                return True
            data.sendall(("content of %s" % arg).encode("utf-8"))
            data.close()
            self.send("226 Transfer complete")
        elif verb == "STOR":
            data = self.accept_data()
            if data is None:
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

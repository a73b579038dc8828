"""FTP test servers on loopback: pyftpdlib, vsftpd and pure-ftpd, plus the
scripted server of scripted_ftp.py for what real servers will not do on demand.

start(workdir) -> (env, stop) starts them all for run_with.py. The e2e suite
uses the classes directly, e.g.

    server = PyftpdlibServer(workdir); server.start(); ... server.stop()

Environment that start() exports (NAME is PYFTPDLIB, VSFTPD or PUREFTPD):
  QUILL_FTP_SERVERS                 the real servers started, blank-separated,
                                    lower case (pyftpdlib vsftpd pureftpd)
  QUILL_FTP_<NAME>_HOST             127.0.0.1
  QUILL_FTP_<NAME>_PORT             the control port
  QUILL_FTP_<NAME>_USER             the login name
  QUILL_FTP_<NAME>_PASSWORD_FILE    a file (mode 0600) holding the password,
                                    without a line end; the password is never
                                    printed or passed on a command line
  QUILL_FTP_<NAME>_ROOT             the login directory on disk
  QUILL_FTP_<NAME>_REMOTE_ROOT      the login directory as the server names it
                                    ("/" for pyftpdlib, whose user is rooted
                                    there; the path on disk for the others)
  QUILL_FTP_SCRIPTED_HOST           127.0.0.1
  QUILL_FTP_SCRIPTED_<SCENARIO>_PORT  one port per scenario of scripted_ftp.py
                                    (SCENARIO upper case, e.g. GREETING554)
  QUILL_FTP_CLOSED_PORT             a loopback port where nothing listens

FTPS (explicit TLS, required for login and data) with a test CA of
test_ca.py: NAME is PYFTPDLIB_TLS, VSFTPD_TLS or PUREFTPD_TLS for the three
servers with a certificate for localhost and 127.0.0.1 signed by the CA, and
PYFTPDLIB_SELF_SIGNED, PYFTPDLIB_WRONG_HOST (a CA certificate for another
name) and PYFTPDLIB_EXPIRED for the certificate faults; plus
  QUILL_FTPS_SERVERS                the three good ones, lower case
  QUILL_FTPS_CA_FILE                the CA certificate (for SSL_CERT_FILE)
  QUILL_FTP_<NAME>_FINGERPRINT      the server certificate's SHA-256

Every server runs under process.spawn, so it stops with the harness at the
latest. The system users made for vsftpd and pure-ftpd are removed at stop.
"""

import os
import pwd
import secrets
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import accounts  # noqa: E402
import process  # noqa: E402
import scripted_ftp  # noqa: E402
import test_ca  # noqa: E402

HOST = "127.0.0.1"
PASSIVE_PORTS = 40
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PURE_FTPD = os.path.join(SOURCE_ROOT, "build", "third_party", "pure-ftpd", "usr", "sbin", "pure-ftpd")


class Spawned:
    """A server process: start() runs _launch() and waits until _ready()."""

    proc = None

    def start(self):
        try:
            self._launch()
            self._ready()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        process.stop(self.proc)
        self.proc = None
        self._cleanup()

    def _cleanup(self):
        pass


class FtpServer(Spawned):
    """A real FTP server on loopback with one user. Subclasses set `name` and
    implement _launch()."""

    name = ""

    def __init__(self, workdir, tls=None, tag=""):
        """tls: (certificate file, key file) for a server that requires TLS;
        tag tells apart several servers of one kind."""
        self.tls = tls
        if tag:
            self.name = "%s_%s" % (self.name, tag)
        self.workdir = os.path.join(workdir, self.name)
        os.makedirs(self.workdir, exist_ok=True)
        os.chmod(self.workdir, 0o755)
        self.host = HOST
        self.port = process.free_port()
        self.passive = process.free_port_range(PASSIVE_PORTS)
        self.user = None
        self.root = None
        self.remote_root = None
        self.password_file = os.path.join(self.workdir, "password")
        self._system_user = None

    def password(self):
        with open(self.password_file) as f:
            return f.read()

    def _ready(self):
        process.wait_for_port(self.port, self.proc)

    def _cleanup(self):
        if self._system_user is not None:
            self._system_user.remove()
            self._system_user = None

    def env(self):
        key = "QUILL_FTP_%s_" % self.name.upper()
        env = {key + "HOST": self.host, key + "PORT": str(self.port), key + "USER": self.user,
               key + "PASSWORD_FILE": self.password_file, key + "ROOT": self.root,
               key + "REMOTE_ROOT": self.remote_root}
        if self.tls:
            env[key + "FINGERPRINT"] = test_ca.TestCa.fingerprint(self.tls[0])
        return env

    def _log(self):
        return os.path.join(self.workdir, "server.log")

    def _make_system_user(self, tag):
        skeleton = os.path.join(self.workdir, "empty-skel")
        os.makedirs(skeleton, exist_ok=True)
        user = accounts.SystemUser("qftp" + tag, home=os.path.join(self.workdir, "home-" + tag),
                                   skeleton=skeleton)
        self._system_user = user
        self.user = user.name
        self.root = user.home
        self.remote_root = user.home
        accounts.write_secret(self.password_file, user.password)


_PYFTPDLIB_MAIN = r'''
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer
host, port, low, high, user, root = sys.argv[1:7]
with open(os.environ["QUILL_FTP_PASSWORD_FILE"]) as f:
    password = f.read()
logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
if len(sys.argv) > 7:
    handler = TLS_FTPHandler
    handler.certfile, handler.keyfile = sys.argv[7:9]
    handler.tls_control_required = True
    handler.tls_data_required = True
if os.environ.get("QUILL_FTP_CLEAR_DATA"):
    # A liar: PROT P is acknowledged, and data still goes in clear.
    from pyftpdlib.handlers import DTPHandler
    handler.dtp_handler = DTPHandler
drop_mark = os.environ.get("QUILL_FTP_DROP_AFTER")
if drop_mark:
    class Dropping(handler):
        """Does an RNTO or DELE whose path's last part holds drop_mark, then
        closes the connection before its reply: the client never hears that
        the request was done."""

        _dropping = None  # the path of the request under way, when it drops

        def respond(self, resp, logfun=logging.debug):
            if self._dropping and resp.startswith("250"):
                logging.warning("dropped the connection after %s", self._dropping)
                self.close_when_done()
                return
            super().respond(resp, logfun)

        def ftp_RNTO(self, path):
            return self._perform(super().ftp_RNTO, path)

        def ftp_DELE(self, path):
            return self._perform(super().ftp_DELE, path)

        def _perform(self, command, path):
            self._dropping = path if drop_mark in os.path.basename(path) else None
            try:
                return command(path)
            finally:
                self._dropping = None

    handler = Dropping
handler.authorizer = authorizer
handler.passive_ports = range(int(low), int(high) + 1)
handler.banner = "pyftpdlib ready"
FTPServer((host, int(port)), handler).serve_forever()
'''


class PyftpdlibServer(FtpServer):
    """pyftpdlib: MLSD, a virtual user rooted at its directory, run as nobody.
    For fault tests it may lie: clear_data acknowledges PROT P and sends data
    in clear all the same; drop_after (a text) closes the connection after
    doing an RNTO or DELE whose path's last part holds it, before replying."""

    name = "pyftpdlib"

    def __init__(self, workdir, tls=None, tag="", clear_data=False, drop_after=None):
        super().__init__(workdir, tls, tag)
        self.lies = {}
        if clear_data:
            self.lies["QUILL_FTP_CLEAR_DATA"] = "1"
        if drop_after:
            self.lies["QUILL_FTP_DROP_AFTER"] = drop_after

    def _launch(self):
        nobody = pwd.getpwnam("nobody")
        self.user = "quill"
        self.root = os.path.join(self.workdir, "root")
        self.remote_root = "/"
        os.makedirs(self.root, exist_ok=True)
        os.chown(self.root, nobody.pw_uid, nobody.pw_gid)
        # A restarted server (a fault test) keeps its password.
        if not os.path.exists(self.password_file):
            accounts.write_secret(self.password_file, secrets.token_urlsafe(18), nobody.pw_uid)
        script = os.path.join(self.workdir, "serve.py")
        with open(script, "w") as f:
            f.write(_PYFTPDLIB_MAIN)
        env = {"PATH": "/usr/bin:/bin", "QUILL_FTP_PASSWORD_FILE": self.password_file, **self.lies}
        tls = []
        if self.tls:
            for path in self.tls:
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            tls = list(self.tls)
        self.proc = process.spawn(
            ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups",
             "/usr/bin/python3", script, self.host, str(self.port), str(self.passive[0]),
             str(self.passive[1]), self.user, self.root] + tls,
            self._log(), env=env, cwd=self.workdir)


class VsftpdServer(FtpServer):
    """vsftpd: LIST only (Unix format), a system user in its home directory."""

    name = "vsftpd"

    def _launch(self):
        self._make_system_user("v" + ("t" if self.tls else ""))
        empty = os.path.join(self.workdir, "secure-chroot")
        os.makedirs(empty, exist_ok=True)
        os.chmod(empty, 0o555)
        config = os.path.join(self.workdir, "vsftpd.conf")
        lines = [
            "listen=YES", "listen_ipv6=NO", "listen_address=%s" % self.host, "listen_port=%d" % self.port,
            "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
            "local_umask=022", "pasv_enable=YES", "pasv_min_port=%d" % self.passive[0],
            "pasv_max_port=%d" % self.passive[1], "pasv_address=%s" % self.host,
            "secure_chroot_dir=%s" % empty, "pam_service_name=vsftpd", "seccomp_sandbox=NO",
            "utf8_filesystem=YES", "userlist_enable=NO", "max_per_ip=0", "max_clients=0",
            "xferlog_enable=NO", "vsftpd_log_file=%s" % os.path.join(self.workdir, "vsftpd.log"),
        ]
        if self.tls:
            # TLS for the login and every data connection; data connections
            # must resume the control connection's session (the default).
            lines += ["ssl_enable=YES", "rsa_cert_file=%s" % self.tls[0], "rsa_private_key_file=%s" % self.tls[1],
                      "force_local_logins_ssl=YES", "force_local_data_ssl=YES", "require_ssl_reuse=YES",
                      "ssl_ciphers=HIGH", "ssl_request_cert=NO"]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(config, 0o600)
        self.proc = process.spawn(["/usr/sbin/vsftpd", config], self._log(), cwd=self.workdir)


class PureFtpdServer(FtpServer):
    """pure-ftpd (unpacked by scripts/install-deps): MLSD, a system user."""

    name = "pureftpd"

    def _launch(self):
        if not os.access(PURE_FTPD, os.X_OK):
            raise RuntimeError("pure-ftpd is not unpacked at %s: run scripts/install-deps" % PURE_FTPD)
        self._make_system_user("p" + ("t" if self.tls else ""))
        tls = []
        if self.tls:
            # -Y 3: TLS required for the login and for every data connection.
            tls = ["-Y", "3", "-2", "%s,%s" % self.tls]
        self.proc = process.spawn(
            [PURE_FTPD, "-S", "%s,%d" % (self.host, self.port), "-p", "%d:%d" % self.passive,
             "-P", self.host, "-E", "-l", "unix", "-H"] + tls,
            self._log(), cwd=self.workdir)


class ScriptedServer(Spawned):
    """scripted_ftp.py in a process of its own, one port per scenario."""

    def __init__(self, workdir):
        self.workdir = os.path.join(workdir, "scripted")
        os.makedirs(self.workdir, exist_ok=True)
        self.host = HOST
        self.ports = {scenario: process.free_port() for scenario in scripted_ftp.SCENARIOS}

    def _launch(self):
        argv = ["/usr/bin/python3", scripted_ftp.__file__, self.host]
        argv += ["%s=%d" % item for item in sorted(self.ports.items())]
        self.proc = process.spawn(argv, os.path.join(self.workdir, "server.log"))

    def _ready(self):
        for port in self.ports.values():
            process.wait_for_port(port, self.proc, banner=False)

    def env(self):
        env = {"QUILL_FTP_SCRIPTED_HOST": self.host}
        for scenario, port in self.ports.items():
            env["QUILL_FTP_SCRIPTED_%s_PORT" % scenario.upper()] = str(port)
        return env


REAL_SERVERS = (PyftpdlibServer, VsftpdServer, PureFtpdServer)


def tls_servers(workdir, ca):
    """The FTPS servers: each kind with a good certificate, then pyftpdlib
    with each certificate fault."""
    good = ca.issue("good", test_ca.LOCAL_NAMES)
    servers = [kind(workdir, tls=good, tag="tls") for kind in REAL_SERVERS]
    servers.append(PyftpdlibServer(workdir, tls=ca.self_signed("own", test_ca.LOCAL_NAMES), tag="self_signed"))
    servers.append(PyftpdlibServer(workdir, tls=ca.issue("other", ["DNS:other.example"]), tag="wrong_host"))
    servers.append(PyftpdlibServer(workdir, tls=ca.issue("expired", test_ca.LOCAL_NAMES, expired=True),
                                   tag="expired"))
    return servers


def start(workdir):
    started = []

    def stop():
        for server in reversed(started):
            server.stop()

    ca = test_ca.TestCa(workdir)
    try:
        servers = [kind(workdir) for kind in REAL_SERVERS + (ScriptedServer,)] + tls_servers(workdir, ca)
        for server in servers:
            server.start()
            started.append(server)
    except BaseException:
        stop()
        raise
    env = {"QUILL_FTP_SERVERS": " ".join(kind.name for kind in REAL_SERVERS),
           "QUILL_FTPS_SERVERS": " ".join(kind.name + "_tls" for kind in REAL_SERVERS),
           "QUILL_FTPS_CA_FILE": ca.ca_file,
           "QUILL_FTP_CLOSED_PORT": str(process.free_port())}
    for server in started:
        env.update(server.env())
    return env, stop

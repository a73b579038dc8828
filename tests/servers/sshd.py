"""OpenSSH's sshd as a test server, on a free loopback port.

Each server has its own configuration, fresh host keys (rsa, ecdsa, ed25519)
and a temporary system user with a random password; everything is stopped by
PID and removed at the end. Needs root (useradd, sshd).

For run_with.py, start(workdir) -> (env, stop) exports:
  QUILL_SSH_HOST            127.0.0.1
  QUILL_SSH_PORT            the server's port
  QUILL_SSH_USER            the temporary user's name
  QUILL_SSH_PASSWORD_FILE   a 0600 file holding the user's password, so that the
                            password is neither in the environment nor printed
  QUILL_SSH_HOME            the user's home directory, where SFTP starts
  QUILL_SSH_KNOWN_HOSTS     known_hosts with the server's keys of every type
                            (plain entries, "[127.0.0.1]:PORT")
  QUILL_SSH_KNOWN_HOSTS_DIR more known_hosts files, one per case:
                            plain, hashed, rsa, ecdsa, ed25519 (that type only),
                            changed (an ed25519 key the server does not have),
                            empty
and, for failure tests, the scripted servers of stall_server.py (same password):
  QUILL_SSH_SILENT_PORT     accepts TCP and never answers
  QUILL_SSH_STALL_PORT      SFTP that never answers requests on "stall-here"
                            paths or writes to "stall-write" files, and fails
                            writes to "fail-write" files after 256 KiB
  QUILL_SSH_NO_SFTP_PORT    SSH that refuses the SFTP subsystem
  QUILL_SSH_LYING_PORT      SFTP that sends malformed or unasked-for replies
  QUILL_SSH_STALL_ROOT      the directory the stalling SFTP server serves
  QUILL_SSH_STALL_KNOWN_HOSTS  known_hosts for the scripted SSH servers
and a second sshd for the same user that takes keys only (no password):
  QUILL_SSH_KEY_PORT        its port (known_hosts: QUILL_SSH_KEY_KNOWN_HOSTS)
  QUILL_SSH_KEY_DIR         client keys: id_plain (no passphrase), id_locked
                            (its passphrase in the 0600 file passphrase),
                            both authorised; id_other, which is not
  QUILL_SSH_AGENT_SOCK      an ssh-agent holding id_plain only

The end-to-end tests use SshServer directly:

    with SshServer(workdir) as server:
        server.write_known_hosts(path, key_types=["ed25519"], hashed=True)
        ... server.host, server.port, server.user, server.password, server.home
"""

import os
import secrets
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import accounts  # noqa: E402
import process  # noqa: E402

SSHD = "/usr/sbin/sshd"
KEY_TYPES = ("rsa", "ecdsa", "ed25519")
# ssh-keyscan and the known_hosts files name key types like this.
_KEYSCAN_TYPES = {"rsa": "ssh-rsa", "ecdsa": "ecdsa-sha2-nistp256", "ed25519": "ssh-ed25519"}
_COMMAND_TIMEOUT = 60


def _run(argv, **kwargs):
    return subprocess.run(argv, check=True, timeout=_COMMAND_TIMEOUT, **kwargs)


class SshServer:
    """One sshd with its own user. start() and stop() may be used directly or through `with`."""

    def __init__(self, workdir, account=None, authorized_keys=None):
        """account: share another server's user; authorized_keys: a file of
        public keys, which makes the server take those keys and no password."""
        self.workdir = os.path.abspath(workdir)
        self._shared_account = account
        self._authorized_keys = authorized_keys
        self.host = "127.0.0.1"
        self.port = None
        self.user = None
        self.password = None
        self.home = None
        self.uid = None
        self.gid = None
        self._proc = None
        self._account = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        try:
            self._make_user()
            self._start_sshd()
        except BaseException:
            self.stop()
            raise

    def _make_user(self):
        if self._shared_account is not None:
            account = self._shared_account
        else:
            account = self._account = accounts.SystemUser("quill")
        self.user, self.password = account.name, account.password
        self.home, self.uid, self.gid = account.home, account.uid, account.gid

    def _start_sshd(self):
        os.makedirs("/run/sshd", exist_ok=True)
        keydir = os.path.join(self.workdir, "sshd-keys")
        os.makedirs(keydir, exist_ok=True)
        host_keys = []
        for key_type in KEY_TYPES:
            path = os.path.join(keydir, "host_" + key_type)
            _run(["ssh-keygen", "-q", "-t", key_type, "-N", "", "-f", path])
            host_keys.append(path)
        self.port = process.free_port(self.host)
        config = os.path.join(self.workdir, "sshd_config")
        pid_file = os.path.join(self.workdir, "sshd.pid")
        lines = ["ListenAddress %s" % self.host]
        lines += ["HostKey %s" % path for path in host_keys]
        lines += [
            "PidFile %s" % pid_file,
            "UsePAM no",
            "KbdInteractiveAuthentication no",
            "AllowUsers %s" % self.user,
            "Subsystem sftp internal-sftp",
            "MaxStartups 100",
        ]
        if self._authorized_keys is None:
            lines += ["PasswordAuthentication yes", "PubkeyAuthentication no", "AuthorizedKeysFile none"]
        else:
            # The key file lies in the test's directory, below /tmp.
            lines += ["PasswordAuthentication no", "PubkeyAuthentication yes",
                      "AuthorizedKeysFile %s" % self._authorized_keys, "StrictModes no"]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self._proc = process.spawn([SSHD, "-D", "-e", "-f", config, "-p", str(self.port)],
                                   os.path.join(self.workdir, "sshd.log"))
        process.wait_for_port(self.port, self._proc, host=self.host)

    def stop(self):
        process.stop(self._proc)
        self._proc = None
        if self._account is not None:
            self._account.remove(remove_home=True)
            self._account = None

    def write_password_file(self, path):
        return accounts.write_secret(path, self.password)

    def write_known_hosts(self, path, key_types=KEY_TYPES, hashed=False):
        """Writes the server's keys of key_types, as ssh-keyscan reports them, to path."""
        types = ",".join(key_types)
        scan = _run(["ssh-keyscan", "-p", str(self.port), "-t", types, self.host],
                    capture_output=True).stdout.decode()
        entries = [line for line in scan.splitlines() if line and not line.startswith("#")]
        wanted = {_KEYSCAN_TYPES[t] for t in key_types}
        if len(entries) != len(key_types) or any(line.split()[1] not in wanted for line in entries):
            raise RuntimeError("ssh-keyscan found %d keys, expected %s" % (len(entries), types))
        with open(path, "w") as f:
            f.write("\n".join(entries) + "\n")
        if hashed:
            _run(["ssh-keygen", "-q", "-H", "-f", path], capture_output=True)
            old = path + ".old"
            if os.path.exists(old):
                os.remove(old)
        return path

    def write_changed_known_hosts(self, path):
        """Writes an ed25519 entry for this server whose key the server does not have."""
        other = os.path.join(self.workdir, "other_ed25519")
        if not os.path.exists(other):
            _run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other])
        with open(other + ".pub") as f:
            key_type, key = f.read().split()[:2]
        with open(path, "w") as f:
            f.write("[%s]:%d %s %s\n" % (self.host, self.port, key_type, key))
        return path


class ScriptedServers:
    """The misbehaving servers of stall_server.py, on five free loopback ports."""

    def __init__(self, workdir, password_file):
        self.workdir = os.path.abspath(workdir)
        self.password_file = password_file
        self.root = os.path.join(self.workdir, "stall-root")
        self.silent_port = self.stall_port = self.no_sftp_port = self.lying_port = self.plain_rename_port = None
        self.known_hosts = os.path.join(self.workdir, "stall_known_hosts")
        self._proc = None

    def start(self):
        os.makedirs(self.root, exist_ok=True)
        key = os.path.join(self.workdir, "stall_host_ed25519")
        _run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key])
        self.silent_port, self.stall_port, self.no_sftp_port, self.lying_port, self.plain_rename_port = (
            process.free_port() for _ in range(5))
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stall_server.py")
        self._proc = process.spawn(
            ["/usr/bin/python3", script, "--host-key", key, "--password-file", self.password_file,
             "--root", self.root, "--silent-port", str(self.silent_port),
             "--stall-port", str(self.stall_port), "--no-sftp-port", str(self.no_sftp_port),
             "--lying-port", str(self.lying_port), "--plain-rename-port", str(self.plain_rename_port)],
            os.path.join(self.workdir, "stall_server.log"))
        scripted_ssh_ports = (self.stall_port, self.no_sftp_port, self.lying_port, self.plain_rename_port)
        for port in scripted_ssh_ports:
            process.wait_for_port(port, self._proc)
        process.wait_for_port(self.silent_port, self._proc, banner=False)
        with open(key + ".pub") as f:
            key_type, key_data = f.read().split()[:2]
        with open(self.known_hosts, "w") as f:
            for port in scripted_ssh_ports:
                f.write("[127.0.0.1]:%d %s %s\n" % (port, key_type, key_data))

    def stop(self):
        process.stop(self._proc)
        self._proc = None


class KeyLogin:
    """Client keys for the key-only sshd, and an ssh-agent holding one of them."""

    def __init__(self, workdir):
        self.dir = os.path.join(os.path.abspath(workdir), "client-keys")
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        self.passphrase_file = os.path.join(self.dir, "passphrase")
        # A throw-away key's passphrase: ssh-keygen takes it on its command line.
        passphrase = secrets.token_urlsafe(12)
        accounts.write_secret(self.passphrase_file, passphrase)
        for name, secret in (("id_plain", ""), ("id_locked", passphrase), ("id_other", "")):
            _run(["ssh-keygen", "-q", "-t", "ed25519", "-N", secret, "-C", name, "-f", os.path.join(self.dir, name)])
        self.authorized_keys = os.path.join(self.dir, "authorized_keys")
        with open(self.authorized_keys, "w") as out:
            for name in ("id_plain", "id_locked"):
                with open(os.path.join(self.dir, name + ".pub")) as f:
                    out.write(f.read())
        os.chmod(self.authorized_keys, 0o644)
        os.chmod(self.dir, 0o755)
        self.agent_sock = os.path.join(self.dir, "agent.sock")
        self._agent = None

    def start_agent(self, uid=None, gid=None):
        """Starts ssh-agent (as uid/gid when given, who must own the keys) with id_plain in it."""
        as_user = []
        if uid is not None:
            as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--init-groups"]
        self._agent = process.spawn(as_user + ["ssh-agent", "-D", "-a", self.agent_sock],
                                    os.path.join(self.dir, "agent.log"))
        for _ in range(200):
            if os.path.exists(self.agent_sock):
                break
            if self._agent.poll() is not None:
                raise RuntimeError("ssh-agent exited")
            time.sleep(0.05)
        env = {"PATH": "/usr/bin:/bin", "SSH_AUTH_SOCK": self.agent_sock}
        _run(as_user + ["ssh-add", "-q", os.path.join(self.dir, "id_plain")], env=env, capture_output=True)

    def stop_agent(self):
        process.stop(self._agent)
        self._agent = None


def start(workdir):
    server = SshServer(workdir)
    server.start()
    scripted = None
    key_server = None
    keys = None
    try:
        known = os.path.join(workdir, "known_hosts")
        server.write_known_hosts(known)
        variants = os.path.join(workdir, "known_hosts.d")
        os.makedirs(variants, exist_ok=True)
        shutil.copy(known, os.path.join(variants, "plain"))
        server.write_known_hosts(os.path.join(variants, "hashed"), hashed=True)
        for key_type in KEY_TYPES:
            server.write_known_hosts(os.path.join(variants, key_type), key_types=[key_type])
        server.write_changed_known_hosts(os.path.join(variants, "changed"))
        open(os.path.join(variants, "empty"), "w").close()
        env = {
            "QUILL_SSH_HOST": server.host,
            "QUILL_SSH_PORT": str(server.port),
            "QUILL_SSH_USER": server.user,
            "QUILL_SSH_PASSWORD_FILE": server.write_password_file(os.path.join(workdir, "ssh_password")),
            "QUILL_SSH_HOME": server.home,
            "QUILL_SSH_KNOWN_HOSTS": known,
            "QUILL_SSH_KNOWN_HOSTS_DIR": variants,
        }
        scripted = ScriptedServers(workdir, env["QUILL_SSH_PASSWORD_FILE"])
        scripted.start()
        keys = KeyLogin(workdir)
        keys.start_agent()
        key_dir = os.path.join(workdir, "key-sshd")
        os.makedirs(key_dir, exist_ok=True)
        key_server = SshServer(key_dir, account=server._account, authorized_keys=keys.authorized_keys)
        key_server.start()
        env.update({
            "QUILL_SSH_KEY_PORT": str(key_server.port),
            "QUILL_SSH_KEY_KNOWN_HOSTS": key_server.write_known_hosts(os.path.join(workdir, "key_known_hosts")),
            "QUILL_SSH_KEY_DIR": keys.dir,
            "QUILL_SSH_AGENT_SOCK": keys.agent_sock,
        })
        env.update({
            "QUILL_SSH_SILENT_PORT": str(scripted.silent_port),
            "QUILL_SSH_STALL_PORT": str(scripted.stall_port),
            "QUILL_SSH_NO_SFTP_PORT": str(scripted.no_sftp_port),
            "QUILL_SSH_LYING_PORT": str(scripted.lying_port),
            "QUILL_SSH_STALL_ROOT": scripted.root,
            "QUILL_SSH_STALL_KNOWN_HOSTS": scripted.known_hosts,
        })
    except BaseException:
        for part in (key_server, scripted):
            if part is not None:
                part.stop()
        if keys is not None:
            keys.stop_agent()
        server.stop()
        raise

    def stop():
        key_server.stop()
        keys.stop_agent()
        scripted.stop()
        server.stop()
    return env, stop

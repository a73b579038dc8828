"""A throw-away certificate authority for the FTPS tests, made with the openssl
command-line tool: a CA certificate that the program is told to trust (through
OpenSSL's SSL_CERT_FILE), and server certificates signed by it or by
themselves, valid or long expired.

    ca = TestCa(workdir)
    cert, key = ca.issue("good", ["DNS:localhost", "IP:127.0.0.1"])
    cert, key = ca.issue("expired", [...], expired=True)
    cert, key = ca.self_signed("own", [...])
    ca.fingerprint(cert)   # "AB:CD:..." (SHA-256), as a profile pins it
"""

import os
import subprocess

_TIMEOUT = 60

_CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
[any_name]
commonName = supplied
"""


def _openssl(*args):
    return subprocess.run(["openssl"] + list(args), check=True, timeout=_TIMEOUT,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()


class TestCa:
    __test__ = False  # not a pytest class

    def __init__(self, workdir):
        self.dir = os.path.join(os.path.abspath(workdir), "test-ca")
        os.makedirs(os.path.join(self.dir, "issued"), exist_ok=True)
        open(os.path.join(self.dir, "index.txt"), "w").close()
        with open(os.path.join(self.dir, "serial"), "w") as f:
            f.write("1000\n")
        self.config = os.path.join(self.dir, "ca.cnf")
        with open(self.config, "w") as f:
            f.write(_CA_CONFIG.format(dir=self.dir))
        self.key = os.path.join(self.dir, "ca.key")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", self.key, "-out", self.ca_file, "-days", "30", "-subj", "/CN=quillMarten test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _paths(self, name):
        return os.path.join(self.dir, name + ".pem"), os.path.join(self.dir, name + ".key")

    def issue(self, name, alt_names, expired=False):
        """A server certificate for alt_names ("DNS:..", "IP:..") signed by the CA."""
        cert, key = self._paths(name)
        request = os.path.join(self.dir, name + ".csr")
        _openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", request, "-subj", "/CN=" + alt_names[0].split(":", 1)[1])
        extensions = os.path.join(self.dir, name + ".ext")
        with open(extensions, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                    "subjectAltName=%s\n" % ",".join(alt_names))
        dates = (["-startdate", "20200101000000Z", "-enddate", "20210101000000Z"] if expired
                 else ["-days", "30"])
        _openssl("ca", "-batch", "-notext", "-config", self.config, "-cert", self.ca_file, "-keyfile", self.key,
                 "-in", request, "-out", cert, "-extfile", extensions, *dates)
        return cert, key

    def self_signed(self, name, alt_names):
        cert, key = self._paths(name)
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + alt_names[0].split(":", 1)[1],
                 "-addext", "subjectAltName=" + ",".join(alt_names))
        return cert, key

    @staticmethod
    def fingerprint(cert):
        out = _openssl("x509", "-in", cert, "-noout", "-fingerprint", "-sha256")
        return out.strip().split("=", 1)[1]

    def combined(self, name, cert, key):
        """cert and key in one file (pure-ftpd reads them so)."""
        path = os.path.join(self.dir, name + ".combined.pem")
        with open(path, "w") as out:
            for part in (cert, key):
                with open(part) as f:
                    out.write(f.read())
        os.chmod(path, 0o600)
        return path


LOCAL_NAMES = ["DNS:localhost", "IP:127.0.0.1"]

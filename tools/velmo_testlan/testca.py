"""A throwaway certificate authority for tests of the service's TLS: a CA certificate and server
certificates it signs for given DNS names and IP addresses, made with the openssl command line
tool in a folder the caller owns. Clients trust ca.pem; the service gets the server's
certificate chain and key (VELMO_TLS_CERT, VELMO_TLS_KEY).

As a program (the C++ loopback tests use it this way):
    python3 testca.py FOLDER [NAME_OR_ADDRESS ...]
writes ca.pem, ca.key, server.pem and server.key into FOLDER; the server's certificate names
localhost and 127.0.0.1 unless names are given.
"""

import collections
import ipaddress
import subprocess
import sys
from pathlib import Path

OPENSSL = "openssl"
DAYS = "2"
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]

CA_EXTENSIONS = """\
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
"""

SERVER_EXTENSIONS = """\
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = {names}
authorityKeyIdentifier = keyid
"""

TestCa = collections.namedtuple("TestCa", "folder ca ca_key cert key")
TestCa.__doc__ = """Paths: the CA's certificate and key, and the first server certificate
(cert, PEM) with its private key (key, PEM)."""


def _openssl(*args):
    subprocess.run([OPENSSL, *map(str, args)], check=True, capture_output=True)


def _alt_names(names):
    """subjectAltName entries: addresses as IP:, everything else as DNS:."""
    entries = []
    for name in names:
        try:
            entries.append(f"IP:{ipaddress.ip_address(name)}")
        except ValueError:
            entries.append(f"DNS:{name}")
    return ", ".join(entries)


def make_server_cert(ca, stem, names):
    """A certificate for names (DNS names and IP addresses) signed by ca, with a new key:
    (STEM.pem, STEM.key) in the CA's folder."""
    folder = ca.folder
    cert, key, request = (folder / f"{stem}.{ext}" for ext in ("pem", "key", "csr"))
    extensions = folder / f"{stem}.ext"
    extensions.write_text(SERVER_EXTENSIONS.format(names=_alt_names(names)))
    _openssl("req", "-new", *KEY, "-keyout", key, "-out", request, "-subj", f"/CN={names[0]}")
    _openssl("x509", "-req", "-in", request, "-CA", ca.ca, "-CAkey", ca.ca_key,
             "-CAcreateserial", "-days", DAYS, "-out", cert,
             "-extfile", extensions, "-extensions", "server")
    return cert, key


def make_test_ca(folder, names=("localhost", "127.0.0.1")):
    """A new CA in folder (created if needed) and a server certificate for names."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    ca, ca_key = folder / "ca.pem", folder / "ca.key"
    extensions = folder / "ca.ext"
    extensions.write_text(CA_EXTENSIONS)
    _openssl("req", "-x509", *KEY, "-keyout", ca_key, "-out", ca, "-days", DAYS,
             "-subj", "/CN=Velmo test CA", "-config", extensions, "-extensions", "ca")
    partial = TestCa(folder, ca, ca_key, None, None)
    cert, key = make_server_cert(partial, "server", list(names))
    return partial._replace(cert=cert, key=key)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: testca.py FOLDER [NAME_OR_ADDRESS ...]")
    made = make_test_ca(sys.argv[1], sys.argv[2:] or ("localhost", "127.0.0.1"))
    print(made.ca)

#!/usr/bin/python3
"""TLS 1.2 handshakes that show X.509 certificates: a server presents a two-certificate
chain (server certificate and its issuing CA); a second server presents a certificate
that has expired, and the client answers with a fatal certificate_expired alert.
The keys and certificates are made here from fixed Ed25519 seeds, with fixed serial
numbers and validity dates, so every run writes the same bytes."""
import datetime
import hashlib
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

CLIENT, SERVER, OLD_SERVER = "192.0.2.190", "198.51.100.190", "198.51.100.191"


def key(label):
    return Ed25519PrivateKey.from_private_bytes(hashlib.sha256(label.encode()).digest())


def name(cn, org="Sample Trust Services"):
    return x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "DE"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, org),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def cert(subject, issuer, subject_key, issuer_key, serial, not_before, not_after, ca=False, dns=None):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(subject_key.public_key()).serial_number(serial)
         .not_valid_before(not_before).not_valid_after(not_after)
         .add_extension(x509.BasicConstraints(ca=ca, path_length=0 if ca else None), critical=True))
    if ca:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
    else:
        b = b.add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False),
                            critical=True)
        b = b.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName(d) for d in dns]), critical=False)
    return b.sign(issuer_key, None).public_bytes(serialization.Encoding.DER)


d = datetime.datetime
ca_key, srv_key, old_key = key("sample-ca"), key("sample-server"), key("sample-old-server")
ca_name = name("Sample Issuing CA")
ca_der = cert(ca_name, ca_name, ca_key, ca_key, 0x1001, d(2025, 1, 1), d(2035, 1, 1), ca=True)
srv_der = cert(name("www.example.com", "Example Shop"), ca_name, srv_key, ca_key, 0x2001, d(2025, 6, 1),
               d(2027, 6, 1), dns=["www.example.com", "example.com"])
old_der = cert(name("legacy.example.net", "Example Legacy"), ca_name, old_key, ca_key, 0x2002, d(2023, 1, 1),
               d(2024, 1, 1), dns=["legacy.example.net"])


def record(ctype, body):
    return struct.pack("!BHH", ctype, 0x0303, len(body)) + body


def hs(htype, body):
    return bytes([htype]) + len(body).to_bytes(3, "big") + body


def client_hello(sni, rnd):
    suites = struct.pack("!HHH", 4, 0xC02B, 0xC02F)
    ext_sni = struct.pack("!HHHBH", 0, len(sni) + 5, len(sni) + 3, 0, len(sni)) + sni.encode()
    ext_groups = struct.pack("!HHHH", 10, 4, 2, 0x001D)
    ext_sig = struct.pack("!HHHH", 13, 4, 2, 0x0807)
    exts = ext_sni + ext_groups + ext_sig
    body = struct.pack("!H", 0x0303) + rnd + b"\x00" + suites + b"\x01\x00" + struct.pack("!H", len(exts)) + exts
    return record(22, hs(1, body))


def server_flight(chain, rnd):
    hello = struct.pack("!H", 0x0303) + rnd + b"\x20" + hashlib.sha256(rnd).digest() + struct.pack("!HB", 0xC02B, 0) \
        + struct.pack("!H", 0)
    certs = b"".join(len(c).to_bytes(3, "big") + c for c in chain)
    certificate = len(certs).to_bytes(3, "big") + certs
    point = hashlib.sha256(b"ecdhe-server" + rnd).digest()
    ske = bytes([3]) + struct.pack("!H", 0x001D) + bytes([32]) + point + struct.pack("!HH", 0x0807, 64) + \
        hashlib.sha512(b"signature" + rnd).digest()
    return record(22, hs(2, hello) + hs(11, certificate) + hs(12, ske) + hs(14, b""))


clock = Clock(step=0.01)
pkts = []
c = TcpConversation(CLIENT, SERVER, 51443, 443, clock).open()
c.send("c", client_hello("www.example.com", hashlib.sha256(b"client-random-1").digest()))
c.send("s", server_flight([srv_der, ca_der], hashlib.sha256(b"server-random-1").digest()))
cke = record(22, hs(16, bytes([32]) + hashlib.sha256(b"ecdhe-client").digest()))
c.send("c", cke + record(20, b"\x01") + record(22, hashlib.sha256(b"finished-c").digest()[:24] + b"\x00" * 16))
c.send("s", record(20, b"\x01") + record(22, hashlib.sha256(b"finished-s").digest()[:24] + b"\x00" * 16))
c.send("c", record(23, hashlib.sha512(b"request").digest()))
c.send("s", record(23, hashlib.sha512(b"response").digest() * 2))
c.close()
pkts += c.packets
o = TcpConversation(CLIENT, OLD_SERVER, 51444, 443, clock).open()
o.send("c", client_hello("legacy.example.net", hashlib.sha256(b"client-random-2").digest()))
o.send("s", server_flight([old_der, ca_der], hashlib.sha256(b"server-random-2").digest()))
o.send("c", record(21, bytes([2, 45])))                 # fatal alert: certificate_expired
o.close()
pkts += o.packets
write(out_path("x-509.pcap"), pkts)

#!/usr/bin/python3
"""A gRPC client calling an order service over cleartext HTTP/2 (prior knowledge): one
unary call that succeeds and one that ends with grpc-status 5 (NOT_FOUND). Headers are
HPACK literals written here; message bodies are small protobuf encodings."""
import struct
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.65", "198.51.100.65"


def frame(ftype, flags, stream, payload):
    return struct.pack("!I", len(payload))[1:] + struct.pack("!BBI", ftype, flags, stream) + payload


def hlen(n):
    assert n < 127
    return bytes([n])


def literal(name, value):
    """Literal header field without indexing, new name, no Huffman coding."""
    return b"\x00" + hlen(len(name)) + name.encode() + hlen(len(value)) + value.encode()


def literal_indexed_name(index, value):
    return bytes([index]) + hlen(len(value)) + value.encode()


def grpc_message(pb):
    return struct.pack("!BI", 0, len(pb)) + pb


def request_headers(path):
    return (b"\x83\x86" + literal_indexed_name(4, path) + literal_indexed_name(1, "orders.example.com:50051") +
            literal("content-type", "application/grpc") + literal("te", "trailers") +
            literal("grpc-timeout", "5S") + literal("user-agent", "grpc-sample/1.0"))


clock = Clock(step=0.004)
c = TcpConversation(CLIENT, SERVER, 50052, 50051, clock).open()
settings = frame(4, 0, 0, struct.pack("!HI", 3, 100) + struct.pack("!HI", 4, 65535))
c.send("c", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings)
c.send("s", frame(4, 0, 0, struct.pack("!HI", 3, 100)) + frame(4, 1, 0, b""))
c.send("c", frame(4, 1, 0, b""))
path = "/orders.OrderService/GetOrder"
c.send("c", frame(1, 0x4, 1, request_headers(path)) + frame(0, 0x1, 1, grpc_message(b"\x08\xe9\x07")))
c.send("s", frame(1, 0x4, 1, b"\x88" + literal("content-type", "application/grpc")) +
       frame(0, 0, 1, grpc_message(b"\x08\xe9\x07\x12\x04lamp\x18\x02")) +
       frame(1, 0x5, 1, literal("grpc-status", "0")))
c.send("c", frame(1, 0x4, 3, request_headers(path)) + frame(0, 0x1, 3, grpc_message(b"\x08\x8f\x4e")), gap=0.5)
c.send("s", frame(1, 0x5, 3, b"\x88" + literal("content-type", "application/grpc") +
                  literal("grpc-status", "5") + literal("grpc-message", "order 9999 not found")))
c.send("c", frame(7, 0, 0, struct.pack("!II", 3, 0)), gap=0.5)        # GOAWAY, no error
c.close()
write(out_path("grpc.pcap"), c.packets)

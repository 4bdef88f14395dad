#!/usr/bin/python3
"""A SOAP 1.1 client calling a stock quote service over HTTP: a successful
GetQuote call, and a call with an unknown symbol answered with a SOAP Fault (HTTP 500)."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.55", "198.51.100.55"
NS = "http://example.com/stockquote"


def envelope(body):
    return ('<?xml version="1.0" encoding="utf-8"?>\r\n'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" xmlns:q="%s">'
            '<soap:Body>%s</soap:Body></soap:Envelope>' % (NS, body)).encode()


def request(action, body):
    env = envelope(body)
    head = ("POST /StockQuote HTTP/1.1\r\nHost: quotes.example.com\r\nContent-Type: text/xml; charset=utf-8\r\n"
            "SOAPAction: \"%s/%s\"\r\nContent-Length: %d\r\n\r\n" % (NS, action, len(env)))
    return head.encode() + env


def response(status, body):
    env = envelope(body)
    head = ("HTTP/1.1 %s\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: %d\r\n\r\n" % (status, len(env)))
    return head.encode() + env


clock = Clock(step=0.01)
c = TcpConversation(CLIENT, SERVER, 50080, 80, clock).open()
c.send("c", request("GetQuote", "<q:GetQuote><q:Symbol>EXMPL</q:Symbol></q:GetQuote>"))
c.send("s", response("200 OK", "<q:GetQuoteResponse><q:Price>41.27</q:Price></q:GetQuoteResponse>"))
c.send("c", request("GetQuote", "<q:GetQuote><q:Symbol>NOPE</q:Symbol></q:GetQuote>"), gap=1.0)
c.send("s", response("500 Internal Server Error",
                     "<soap:Fault><faultcode>soap:Client</faultcode><faultstring>Unknown symbol NOPE</faultstring>"
                     "</soap:Fault>"))
c.close()
write(out_path("soap.pcap"), c.packets)

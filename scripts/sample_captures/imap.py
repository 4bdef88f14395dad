#!/usr/bin/python3
"""An IMAP client logging in, reading one message and logging out."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.31", "198.51.100.25"
clock = Clock(step=0.02)
c = TcpConversation(CLIENT, SERVER, 51100, 143, clock).open()
s = lambda t: c.send("s", t.encode())  # noqa: E731
q = lambda t: c.send("c", t.encode())  # noqa: E731
s("* OK [CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN] mail.example.net ready\r\n")
q("a1 CAPABILITY\r\n")
s("* CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN IDLE\r\na1 OK CAPABILITY completed\r\n")
q("a2 LOGIN alice sample-password\r\n")
s("a2 OK LOGIN completed\r\n")
q("a3 SELECT INBOX\r\n")
s("* 2 EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Seen \\Answered \\Deleted)\r\n* OK [UIDVALIDITY 17] UIDs valid\r\n"
  "a3 OK [READ-WRITE] SELECT completed\r\n")
q("a4 FETCH 1 (FLAGS BODY[HEADER.FIELDS (SUBJECT FROM)])\r\n")
s("* 1 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT FROM)] {49}\r\nSubject: Weekly report\r\nFrom: bob@example.net\r\n\r\n)\r\n"
  "a4 OK FETCH completed\r\n")
q("a5 STORE 2 +FLAGS (\\Deleted)\r\n")
s("* 2 FETCH (FLAGS (\\Deleted))\r\na5 OK STORE completed\r\n")
q("a6 EXPUNGE\r\n")
s("* 2 EXPUNGE\r\na6 OK EXPUNGE completed\r\n")
q("a7 LOGOUT\r\n")
s("* BYE logging out\r\na7 OK LOGOUT completed\r\n")
c.close(first="s")
write(out_path("imap.pcap"), c.packets)

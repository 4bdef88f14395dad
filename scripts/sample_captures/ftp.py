#!/usr/bin/python3
"""An FTP session: login, passive-mode listing and download, a refused upload, quit."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.33", "198.51.100.21"
clock = Clock(step=0.02)
ctl = TcpConversation(CLIENT, SERVER, 51300, 21, clock).open()
s = lambda t: ctl.send("s", t.encode())  # noqa: E731
q = lambda t: ctl.send("c", t.encode())  # noqa: E731
data = []
s("220 Sample FTP server ready\r\n")
q("USER alice\r\n")
s("331 Please specify the password.\r\n")
q("PASS sample-password\r\n")
s("230 Login successful.\r\n")
q("SYST\r\n")
s("215 UNIX Type: L8\r\n")
q("TYPE I\r\n")
s("200 Switching to Binary mode.\r\n")
q("PASV\r\n")
s("227 Entering Passive Mode (198,51,100,21,117,49).\r\n")
q("LIST\r\n")
d = TcpConversation(CLIENT, SERVER, 51301, 30001, clock).open()
s("150 Here comes the directory listing.\r\n")
d.send("s", b"-rw-r--r--    1 0  0  42 Jan 01 10:00 report.txt\r\n").close(first="s")
data += d.packets
s("226 Directory send OK.\r\n")
q("PASV\r\n")
s("227 Entering Passive Mode (198,51,100,21,117,50).\r\n")
q("RETR report.txt\r\n")
d = TcpConversation(CLIENT, SERVER, 51302, 30002, clock).open()
s("150 Opening BINARY mode data connection for report.txt (42 bytes).\r\n")
d.send("s", b"Quarterly figures: all within the plan.\r\n\r\n").close(first="s")
data += d.packets
s("226 Transfer complete.\r\n")
q("STOR upload.bin\r\n")
s("553 Could not create file.\r\n")
q("QUIT\r\n")
s("221 Goodbye.\r\n")
ctl.close(first="s")
write(out_path("ftp.pcap"), ctl.packets + data)

#!/usr/bin/python3
"""An RTSP client playing one stream: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write

CLIENT, SERVER = "192.0.2.30", "198.51.100.80"
URL = "rtsp://198.51.100.80/cam1"
SDP = ("v=0\r\no=- 1 1 IN IP4 198.51.100.80\r\ns=Camera 1\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n")


def msg(first, *headers, body=""):
    lines = [first] + list(headers)
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


clock = Clock(step=0.02)
c = TcpConversation(CLIENT, SERVER, 51000, 554, clock).open()
c.send("c", msg("OPTIONS %s RTSP/1.0" % URL, "CSeq: 1", "User-Agent: sample-player"))
c.send("s", msg("RTSP/1.0 200 OK", "CSeq: 1", "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN"))
c.send("c", msg("DESCRIBE %s RTSP/1.0" % URL, "CSeq: 2", "Accept: application/sdp"))
c.send("s", msg("RTSP/1.0 200 OK", "CSeq: 2", "Content-Base: %s/" % URL, "Content-Type: application/sdp",
                body=SDP))
c.send("c", msg("SETUP %s/track1 RTSP/1.0" % URL, "CSeq: 3", "Transport: RTP/AVP;unicast;client_port=5000-5001"))
c.send("s", msg("RTSP/1.0 200 OK", "CSeq: 3", "Session: 4F2A9C11;timeout=60",
                "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001"))
c.send("c", msg("PLAY %s RTSP/1.0" % URL, "CSeq: 4", "Session: 4F2A9C11", "Range: npt=0.000-"))
c.send("s", msg("RTSP/1.0 200 OK", "CSeq: 4", "Session: 4F2A9C11", "RTP-Info: url=%s/track1;seq=1" % URL))
c.send("c", msg("GET_PARAMETER %s RTSP/1.0" % URL, "CSeq: 5", "Session: 4F2A9C11"), gap=5.0)
c.send("s", msg("RTSP/1.0 200 OK", "CSeq: 5", "Session: 4F2A9C11"))
c.send("c", msg("TEARDOWN %s RTSP/1.0" % URL, "CSeq: 6", "Session: 4F2A9C11"), gap=5.0)
c.send("s", msg("RTSP/1.0 200 OK", "CSeq: 6"))
c.close()
write(out_path("rtsp.pcap"), c.packets)

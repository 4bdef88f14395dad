# The service-based and user-plane side of a 5G core procedure, shared by the 5g-attach and
# 5g-core-free5gc captures: the AMF calling the AUSF, UDM, SMF (and for an attach the PCF)
# over HTTP/2 (h2c, port 7777, header blocks HPACK-encoded by hand), the SMF setting up the
# UPF over PFCP (association, session establishment, modification), and the first N3 GTP-U
# packets. Fixed values: every run writes the same bytes.
import struct
from scapy.all import IP, TCP, UDP, Ether, Raw, wrpcap
from scapy.contrib.gtp import GTP_U_Header
from scapy.contrib.pfcp import (PFCP, PFCPAssociationSetupRequest, PFCPAssociationSetupResponse,
                                PFCPSessionEstablishmentRequest, PFCPSessionEstablishmentResponse,
                                PFCPSessionModificationRequest, PFCPSessionModificationResponse, IE_NodeId, IE_Cause,
                                IE_RecoveryTimeStamp, IE_FSEID)

GNB, AMF, AUSF, UDM, SMF, UPF, DN = '192.0.2.10', '192.0.2.20', '192.0.2.21', '192.0.2.22', '192.0.2.23', '192.0.2.30', '203.0.113.5'
PCF = '192.0.2.25'
UE = '198.51.100.2'
T0 = 1704103200.0
packets = []
clock = [T0]

def add(p, dt=0.01):
    clock[0] += dt
    p = Ether(src='02:00:00:00:00:01', dst='02:00:00:00:00:02') / p
    p.time = clock[0]
    packets.append(p)

class H2:
    """One h2c connection from a consumer to a producer network function."""
    def __init__(self, client, server, cport, cseq, sseq):
        self.ends = {'c': [client, cport, cseq], 's': [server, 7777, sseq]}
        self.stream = 1
        self.tcp('c', 'S'); self.tcp('s', 'SA'); self.tcp('c', 'A')
        settings = frame(4, 0, 0, struct.pack('!HI', 3, 100))
        self.tcp('c', 'PA', b'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n' + settings)
        self.tcp('s', 'PA', settings + frame(4, 1, 0))
        self.tcp('c', 'PA', frame(4, 1, 0))

    def tcp(self, frm, flags, data=b''):
        me, peer = self.ends[frm], self.ends['s' if frm == 'c' else 'c']
        p = IP(src=me[0], dst=peer[0]) / TCP(sport=me[1], dport=peer[1], flags=flags, seq=me[2], ack=peer[2] if 'A' in flags else 0, window=65535)
        add(p / Raw(data) if data else p)
        me[2] += len(data) + (1 if ('S' in flags or 'F' in flags) else 0)

    def call(self, method, path, status, request_body=b'', response_body=b''):
        sid, self.stream = self.stream, self.stream + 2
        m = {'GET': b'\x82', 'POST': b'\x83'}.get(method)
        head = (m if m else literal(0x02, method)) + b'\x86' + literal(0x04, path) + literal(0x01, self.ends['s'][0] + ':7777')
        if request_body:
            head += literal(31, 'application/json')
            self.tcp('c', 'PA', frame(1, 4, sid, head) + frame(0, 1, sid, request_body))
        else:
            self.tcp('c', 'PA', frame(1, 5, sid, head))
        code = {200: b'\x88', 204: b'\x89'}.get(status, literal(0x08, str(status)))
        if response_body:
            self.tcp('s', 'PA', frame(1, 4, sid, code + literal(31, 'application/json')) + frame(0, 1, sid, response_body))
        else:
            self.tcp('s', 'PA', frame(1, 5, sid, code))

def frame(kind, flags, stream, payload=b''):
    return len(payload).to_bytes(3, 'big') + struct.pack('!BBI', kind, flags, stream) + payload

def literal(index, value):
    """A literal header field without indexing, its name taken from static-table entry
    `index` (a 4-bit prefix integer: 15 and above continue in a second byte)."""
    name = bytes([index]) if index < 15 else bytes([0x0f, index - 15])
    return name + bytes([len(value)]) + value.encode()

def pfcp(src, dst, msg, dt=0.01):
    add(IP(src=src, dst=dst) / UDP(sport=8805, dport=8805) / msg, dt)


def write(out, supi, with_pcf):
    """Writes the procedure for subscriber `supi` to `out`."""
    SUPI = supi
    packets.clear()
    clock[0] = T0
    ausf = H2(AMF, AUSF, 40001, 100, 5000)
    ausf.call('POST', '/nausf-auth/v1/ue-authentications', 201, b'{"supiOrSuci":"' + SUPI.encode() + b'","servingNetworkName":"5G:mnc001.mcc001.3gppnetwork.org"}',
              b'{"authType":"5G_AKA","_links":{"5g-aka":{"href":"/nausf-auth/v1/ue-authentications/1/5g-aka-confirmation"}}}')
    ausf.call('PUT', '/nausf-auth/v1/ue-authentications/1/5g-aka-confirmation', 200, b'{"resStar":"00"}', b'{"authResult":"AUTHENTICATION_SUCCESS"}')
    udm = H2(AMF, UDM, 40002, 200, 6000)
    udm.call('PUT', '/nudm-uecm/v1/' + SUPI + '/registrations/amf-3gpp-access', 201, b'{"amfInstanceId":"amf-1","guami":{}}')
    udm.call('GET', '/nudm-sdm/v2/' + SUPI + '/am-data', 200, response_body=b'{"subscribedUeAmbr":{"uplink":"1 Gbps","downlink":"2 Gbps"}}')
    smf = H2(AMF, SMF, 40003, 300, 7000)
    if with_pcf:
        pcf = H2(AMF, PCF, 40004, 400, 8000)
        pcf.call('POST', '/npcf-am-policy-control/v1/policies', 201, b'{"supi":"' + SUPI.encode() + b'","notificationUri":"http://192.0.2.20:7777/am"}',
                 b'{"triggers":["LOC_CH"]}')
    smf.call('POST', '/nsmf-pdusession/v1/sm-contexts', 201, b'{"supi":"' + SUPI.encode() + b'","pduSessionId":1,"dnn":"internet"}')

    pfcp(SMF, UPF, PFCP(version=1, S=0, seq=1) / PFCPAssociationSetupRequest(IE_list=[IE_NodeId(id_type=0, ipv4=SMF), IE_RecoveryTimeStamp(timestamp=3913092000)]))
    pfcp(UPF, SMF, PFCP(version=1, S=0, seq=1) / PFCPAssociationSetupResponse(IE_list=[IE_NodeId(id_type=0, ipv4=UPF), IE_Cause(cause=1), IE_RecoveryTimeStamp(timestamp=3913092000)]))
    pfcp(SMF, UPF, PFCP(version=1, S=1, seid=0, seq=2) / PFCPSessionEstablishmentRequest(IE_list=[IE_NodeId(id_type=0, ipv4=SMF), IE_FSEID(v4=1, seid=0x1001, ipv4=SMF)]))
    pfcp(UPF, SMF, PFCP(version=1, S=1, seid=0x1001, seq=2) / PFCPSessionEstablishmentResponse(IE_list=[IE_NodeId(id_type=0, ipv4=UPF), IE_Cause(cause=1), IE_FSEID(v4=1, seid=0x2001, ipv4=UPF)]))
    pfcp(SMF, UPF, PFCP(version=1, S=1, seid=0x2001, seq=3) / PFCPSessionModificationRequest(IE_list=[]), dt=0.2)
    pfcp(UPF, SMF, PFCP(version=1, S=1, seid=0x1001, seq=3) / PFCPSessionModificationResponse(IE_list=[IE_Cause(cause=1)]))

    # First user-plane packets on N3: a DNS query up and its answer down.
    inner_up = IP(src=UE, dst=DN) / UDP(sport=50000, dport=53) / Raw(bytes.fromhex('abcd01000001000000000000076578616d706c6503636f6d0000010001'))
    inner_dn = IP(src=DN, dst=UE) / UDP(sport=53, dport=50000) / Raw(bytes.fromhex('abcd81800001000100000000076578616d706c6503636f6d0000010001c00c000100010000012c0004cb007150'))
    add(IP(src=GNB, dst=UPF) / UDP(sport=2152, dport=2152) / GTP_U_Header(teid=0x100, gtp_type=255) / inner_up, 0.3)
    add(IP(src=UPF, dst=GNB) / UDP(sport=2152, dport=2152) / GTP_U_Header(teid=0x200, gtp_type=255) / inner_dn)
    wrpcap(out, packets)

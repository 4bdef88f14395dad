#!/usr/bin/python3
"""Two MQTT 3.1.1 clients and a broker: a sensor publishes temperature readings (QoS 0
and QoS 1), a dashboard subscribes and receives them, keep-alive pings, disconnect."""
import sys, os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flowkit import Clock, TcpConversation, out_path, write
from scapy.contrib.mqtt import (MQTT, MQTTConnect, MQTTConnack, MQTTSubscribe, MQTTSuback, MQTTTopicQOS,
                                MQTTPublish, MQTTPuback, MQTTDisconnect)

SENSOR, DASHBOARD, BROKER = "192.0.2.240", "192.0.2.241", "198.51.100.240"
clock = Clock(step=0.004)
b = bytes


def connect(client_id):
    return b(MQTT(type=1) / MQTTConnect(protoname="MQTT", protolevel=4, cleansess=1, klive=60, clientId=client_id))


dash = TcpConversation(DASHBOARD, BROKER, 50883, 1883, clock).open()
dash.send("c", connect("dashboard-1"))
dash.send("s", b(MQTT(type=2) / MQTTConnack(sessPresentFlag=0, retcode=0)))
dash.send("c", b(MQTT(type=8, QOS=1) / MQTTSubscribe(msgid=1, topics=[MQTTTopicQOS(topic="plant/+/temperature",
                                                                                   QOS=1)])))
dash.send("s", b(MQTT(type=9) / MQTTSuback(msgid=1, retcode=1)))
sensor = TcpConversation(SENSOR, BROKER, 50884, 1883, clock).open()
sensor.send("c", connect("sensor-hall-3"))
sensor.send("s", b(MQTT(type=2) / MQTTConnack(sessPresentFlag=0, retcode=0)))
for i, (qos, value) in enumerate(((0, "21.4"), (1, "21.9"), (1, "22.3"))):
    msgid = 10 + i
    if qos:
        sensor.send("c", b(MQTT(type=3, QOS=1) / MQTTPublish(topic="plant/hall3/temperature", msgid=msgid,
                                                              value=value)), gap=5.0)
        sensor.send("s", b(MQTT(type=4) / MQTTPuback(msgid=msgid)))
        dash.send("s", b(MQTT(type=3, QOS=1) / MQTTPublish(topic="plant/hall3/temperature", msgid=100 + i,
                                                          value=value)))
        dash.send("c", b(MQTT(type=4) / MQTTPuback(msgid=100 + i)))
    else:
        sensor.send("c", b(MQTT(type=3, QOS=0) / MQTTPublish(topic="plant/hall3/temperature", value=value)),
                    gap=5.0)
        dash.send("s", b(MQTT(type=3, QOS=0) / MQTTPublish(topic="plant/hall3/temperature", value=value)))
dash.send("c", b(MQTT(type=12)), gap=30.0)       # PINGREQ
dash.send("s", b(MQTT(type=13)))                 # PINGRESP
sensor.send("c", b(MQTT(type=14) / MQTTDisconnect()), gap=1.0)
sensor.close()
write(out_path("mqtt.pcap"), dash.packets + sensor.packets)

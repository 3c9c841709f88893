#!/usr/bin/python3
"""A socketcand client that nobody here wrote: python-can's socketcand interface.

  python_can_socketcand.py PORT BUS SECONDS
Listens on BUS of the server at 127.0.0.1:PORT through a can.Notifier for SECONDS, then sends a
standard and an extended frame and the configuration protocol's identify request (7E7h), listens a
second more and prints every frame it received as "ID DATA" (hex).
"""
import sys
import time

import can

port, bus_name, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
bus = can.Bus(interface="socketcand", channel=bus_name, host="127.0.0.1", port=port)
received = []


class Collector(can.Listener):
    def on_message_received(self, msg):
        received.append(msg)


notifier = can.Notifier(bus, [Collector()], timeout=0.1)
time.sleep(seconds)
bus.send(can.Message(arbitration_id=0x321, data=[1, 2, 3], is_extended_id=False))
bus.send(can.Message(arbitration_id=0x1234567, data=[0xAA, 0x0B], is_extended_id=True))
bus.send(can.Message(arbitration_id=0x7E7, data=[0x80, 0x3F, 0x06, 0, 0, 0, 0, 0], is_extended_id=False))
time.sleep(1.0)
notifier.stop()
bus.shutdown()
for m in received:
    print("%X %s" % (m.arbitration_id, bytes(m.data).hex().upper()))

#!/usr/bin/python3
"""Log files through python-can, a reader and writer that nobody here wrote.

  python_can_logs.py read FILE          one line per frame: "ID EXT FD BRS DATA" (hex), or "error"
  python_can_logs.py write TRUTH OUT    the frames of a simulator's truth log written as OUT.log
                                        (CanutilsLogWriter), OUT.asc (ASCWriter), OUT.blf (BLFWriter)
                                        and OUT.trc (TRCWriter)
  python_can_logs.py frames FILE        every frame in full, one a line: "T_US CHANNEL ID EXT RTR FD BRS ESI
                                        LEN DATA" or "T_US CHANNEL error" (T_US: µs since the first frame)
  python_can_logs.py write-frames IN OUT  the frames of IN (lines as "frames" prints them, T_US since the
                                        epoch) written to OUT in the form its extension names
"""
import json
import sys

import can


def reader_of(path):
    if path.endswith(".asc"):
        return can.ASCReader(path)
    if path.endswith(".blf"):
        return can.BLFReader(path)
    if path.endswith(".trc"):
        return can.TRCReader(path)
    return can.CanutilsLogReader(path)


def writer_of(path):
    for ext, writer in ((".asc", can.ASCWriter), (".blf", can.BLFWriter), (".trc", can.TRCWriter)):
        if path.endswith(ext):
            return writer(path)
    return can.CanutilsLogWriter(path)


def read(path):
    reader = reader_of(path)
    for msg in reader:
        if msg.is_error_frame:
            print("error")
            continue
        print("%X %d %d %d %s" % (msg.arbitration_id, msg.is_extended_id, msg.is_fd, msg.bitrate_switch,
                                  bytes(msg.data).hex().upper()))


def write(truth, out):
    frames = []
    with open(truth) as f:
        for line in f:
            t = json.loads(line)
            frames.append(can.Message(timestamp=1765000000 + t["t_us"] / 1e6, arbitration_id=t["id"],
                                      is_extended_id=t["extended"], is_fd=t["fd"], bitrate_switch=t["brs"],
                                      data=bytes.fromhex(t["data"]), channel=0))
    for ext in (".log", ".asc", ".blf", ".trc"):
        writer = writer_of(out + ext)
        for m in frames:
            writer.on_message_received(m)
        writer.stop()


def frames(path):
    first = None
    for msg in reader_of(path):
        if first is None:
            first = msg.timestamp
        t = round((msg.timestamp - first) * 1e6)
        if msg.is_error_frame:
            print("%d %s error" % (t, msg.channel))
            continue
        print("%d %s %X %d %d %d %d %d %d %s" % (t, msg.channel, msg.arbitration_id, msg.is_extended_id,
                                                 msg.is_remote_frame, msg.is_fd, msg.bitrate_switch,
                                                 msg.error_state_indicator, msg.dlc if msg.is_remote_frame
                                                 else len(msg.data), bytes(msg.data).hex().upper() or "-"))


def write_frames(source, out):
    writer = writer_of(out)
    with open(source) as f:
        for line in f:
            c = line.split()
            t = int(c[0]) / 1e6
            if c[2] == "error":
                m = can.Message(timestamp=t, is_error_frame=True, channel=int(c[1]))
            else:
                data = b"" if c[9] == "-" else bytes.fromhex(c[9])
                m = can.Message(timestamp=t, channel=int(c[1]), arbitration_id=int(c[2], 16),
                                is_extended_id=c[3] == "1", is_remote_frame=c[4] == "1", is_fd=c[5] == "1",
                                bitrate_switch=c[6] == "1", error_state_indicator=c[7] == "1",
                                dlc=int(c[8]), data=data)
            writer.on_message_received(m)
    writer.stop()


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    elif sys.argv[1] == "frames":
        frames(sys.argv[2])
    elif sys.argv[1] == "write-frames":
        write_frames(sys.argv[2], sys.argv[3])
    else:
        write(sys.argv[2], sys.argv[3])

"""The real program as the browser tests run it: headless in a folder of its own, on
ports of its own, fed with flows by a real exporter (softflowd reads a capture written
here) and with MAC announcements over UDP on loopback."""

import ctypes
import os
import signal
import socket
import struct
import subprocess
import tempfile
import time

GATEWAY_MAC = bytes.fromhex("020000000001")
REMOTE = bytes([93, 184, 216, 34])


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def state_file(users, local_subnets, flow_port, announce_port):
    """vexal.ini as the program writes it: eight texts (name list and database), the
    users (MAC, address, last flow, name, download, upload, interface), the four address
    lists, the export interval, the two ports and the two export flags."""
    lines = ["", "", "", "", "", "", "", ""]
    lines.append(str(len(users)))
    for user in users:
        lines += [user["mac"], user["ip"], "0", user["name"], "0", "0", user["interface"]]
    for listed in ([], [], local_subnets, []):
        lines.append(str(len(listed)))
        lines += listed
    lines += ["5", str(flow_port), str(announce_port), "0", "0"]
    return "".join(line + "\r\n" for line in lines)


def _checksum(data):
    total = 0
    for i in range(0, len(data) - 1, 2):
        total += data[i] << 8 | data[i + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(src, dst, src_mac, dst_mac, src_port, dst_port, ip_length):
    """Ethernet, IPv4 and TCP, padded with zeros to the IP length (what an exporter
    counts as the packet's octets)."""
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, ip_length, 1, 0x4000, 64, 6, 0, src, dst)
    header = header[:10] + struct.pack("!H", _checksum(header)) + header[12:]
    tcp = struct.pack("!HHIIBBHHH", src_port, dst_port, 1000, 0, 0x50, 0x18, 65535, 0, 0)
    packet = header + tcp
    return dst_mac + src_mac + b"\x08\x00" + packet + bytes(ip_length - len(packet))


def write_capture(path, packets, start=None):
    """A pcap file (little-endian, Ethernet) of the packets, one second apart."""
    seconds = int(start if start is not None else time.time()) - len(packets) - 5
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for i, data in enumerate(packets):
            out.write(struct.pack("<IIII", seconds + i, 0, len(data), len(data)))
            out.write(data)


def traffic(device_ip, device_mac, upload_packets, download_packets, size=32768, port=40000):
    """Packets of `size` octets from the device to a remote address and back."""
    ip = bytes(int(part) for part in device_ip.split("."))
    mac = bytes.fromhex(device_mac.replace(":", ""))
    packets = [frame(ip, REMOTE, mac, GATEWAY_MAC, port, 443, size) for _ in range(upload_packets)]
    packets += [frame(REMOTE, ip, GATEWAY_MAC, mac, 443, port, size) for _ in range(download_packets)]
    return packets


def export_with_softflowd(folder, packets, flow_port, version=5):
    """softflowd reads the capture and exports its flows to the collector's port (run
    from the capture's folder with short names: with long absolute ones it neither
    exported nor exited)."""
    write_capture(os.path.join(folder, "cap.pcap"), packets)
    subprocess.run(
        ["softflowd", "-r", "cap.pcap", "-n", "127.0.0.1:%d" % flow_port, "-v", str(version), "-d",
         "-p", "x.pid", "-c", "x.ctl"],
        cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)


def announce(port, ip, mac, interface):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.sendto(("f0 %s f2 f3 %s f5 %s\n" % (ip, mac, interface)).encode(), ("127.0.0.1", port))


def _end_with_the_test():
    """In the child before it runs the program: a SIGTERM when the test's process ends,
    however it ends (a time-out of ctest included), so no program outlives its test."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Program:
    """The built program, run headless in `folder` until stop()."""

    def __init__(self, binary, folder, arguments=()):
        self.binary = binary
        self.folder = folder
        self.log = ""
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.log_file = tempfile.TemporaryFile(mode="w+b")
        self.process = subprocess.Popen([binary, "--headless", *arguments], cwd=folder, env=environment,
                                        stdout=subprocess.DEVNULL, stderr=self.log_file,
                                        preexec_fn=_end_with_the_test)
        try:
            self.wait_for("läuft ohne Fenster", 30)
        except BaseException:
            self.process.kill()
            self.process.wait()
            raise

    def read_log(self):
        self.log_file.seek(0)
        self.log = self.log_file.read().decode("utf-8", "replace")
        return self.log

    def wait_for(self, text, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.read_log():
                return
            if self.process.poll() is not None:
                raise RuntimeError("the program ended: " + self.read_log())
            time.sleep(0.05)
        raise RuntimeError("never said %r: %s" % (text, self.read_log()))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise RuntimeError("still running a minute after SIGTERM: " + self.read_log())
        self.read_log()
        return self.process.returncode

    def report(self, *arguments):
        """What --report prints for the program's folder."""
        result = subprocess.run([self.binary, "--report", "--folder", self.folder, *arguments],
                                capture_output=True, timeout=60)
        if result.returncode != 0:
            raise RuntimeError("--report failed: " + result.stderr.decode("utf-8", "replace"))
        return result.stdout

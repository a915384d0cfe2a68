"""Tests of the separation service program, run as its own process on a socket in a temporary folder."""

import ctypes
import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import wave

import numpy as np

SERVICE = os.environ.get(
    "DORV_SPEECHBRAIN_SERVICE",
    os.path.join(os.path.dirname(__file__), "../../../src/Resources/SpeechBrain/speechbrain_service.py"))
PYTHON = "/usr/bin/python3"
LATENCY = 1024


def frame(kind, payload=b""):
    return struct.pack(">II", kind, len(payload)) + payload


def receive_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        piece = sock.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return bytes(data)


def exchange(sock, kind, payload=b""):
    sock.sendall(frame(kind, payload))
    header = receive_exactly(sock, 8)
    if header is None:
        return None
    reply_kind, length = struct.unpack(">II", header)
    return header, receive_exactly(sock, length) if length else b""


def samples(payload):
    return np.frombuffer(payload, dtype="<f4")


class ServiceProcess:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="dorv-service-")
        self.socket_path = os.path.join(self.folder, "speechbrain.sock")
        self.models = os.path.join(self.folder, "models")
        os.mkdir(self.models)
        self.process = subprocess.Popen(
            [PYTHON, SERVICE, "--socket", self.socket_path, "--models-dir", self.models],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the service ended before READY: %r" % self.lines)
            self.lines.append(line.rstrip("\n"))
            if "READY" in line:
                break
        # Keep reading, so that the service never blocks on its output.
        self.reader = threading.Thread(target=self.process.stdout.read, daemon=True)
        self.reader.start()

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(60)
        sock.connect(self.socket_path)
        return sock

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=30)
        self.reader.join(timeout=30)
        self.process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = ServiceProcess()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def test_says_what_it_does_and_keeps_its_socket_private(self):
        self.assertIn("kept and not used", self.service.lines[0])
        self.assertIn("no speaker separation", self.service.lines[0])
        self.assertEqual(stat.S_IMODE(os.stat(self.service.socket_path).st_mode), 0o600)
        self.assertEqual(os.listdir(self.service.models), [])

    def test_frames_byte_for_byte(self):
        with self.service.connect() as sock:
            self.assertEqual(exchange(sock, 3, bytes([0x3F, 0x0C, 0xCC, 0xCD])),
                             (bytes([0, 0, 0, 3, 0, 0, 0, 2]), b"ok"))
            self.assertEqual(exchange(sock, 1, b"[0.5,-1,0.25]"), (bytes([0, 0, 0, 1, 0, 0, 0, 2]), b"ok"))
            self.assertEqual(exchange(sock, 8, b"\x01"), (bytes([0, 0, 0, 8, 0, 0, 0, 2]), b"ok"))
            self.assertEqual(exchange(sock, 2), (bytes([0, 0, 0, 2, 0, 0, 0, 0]), b""))
            header, payload = exchange(sock, 2, np.ones(4800, dtype="<f4").tobytes())
            self.assertEqual(header, bytes([0, 0, 0, 2, 0, 0, 0x4B, 0x00]))
            self.assertEqual(len(payload), 19200)

    def test_replies_carry_as_many_samples_as_requests(self):
        rng = np.random.default_rng(3)
        with self.service.connect() as sock:
            for kind in (2, 7):
                for count in (0, 1, 7, 511, 4410, 4800, 5120):
                    data = (rng.standard_normal(count) * 0.1).astype("<f4")
                    _, payload = exchange(sock, kind, data.tobytes())
                    self.assertEqual(len(samples(payload)), count, (kind, count))
                    self.assertTrue(np.all(np.isfinite(samples(payload))))
            # Bytes after the last whole sample are ignored.
            _, payload = exchange(sock, 2, bytes(10))
            self.assertEqual(len(payload), 8)

    def test_two_connections_at_once_keep_their_own_settings(self):
        with self.service.connect() as first, self.service.connect() as second:
            first.sendall(frame(8, b"\x01"))
            second.sendall(frame(1, b"not json"))
            self.assertEqual(receive_exactly(second, 8 + len(b"invalid embedding"))[8:], b"invalid embedding")
            self.assertEqual(receive_exactly(first, 10)[8:], b"ok")
            data = np.zeros(4800, dtype="<f4").tobytes()
            first.sendall(frame(2, data))
            second.sendall(frame(2, data))
            self.assertEqual(len(receive_exactly(second, 8 + len(data))), 8 + len(data))
            self.assertEqual(len(receive_exactly(first, 8 + len(data))), 8 + len(data))

    def test_refuses_deep_nesting_and_numbers_that_are_not_finite(self):
        depth = 100000
        with self.service.connect() as sock:
            for bad in (b"[" * depth + b"]" * depth, b"[1e999]", b"[-1e999, 0.5]", b"[NaN]", b"[Infinity]",
                        b"[" + b"1" + b"0" * 400 + b"]"):
                self.assertEqual(exchange(sock, 1, bad)[1], b"invalid embedding", bad[:20])
            # The connection goes on.
            self.assertEqual(exchange(sock, 1, b"[0.5, 1e300]")[1], b"ok")

    def test_bad_frames_close_their_connection_only(self):
        for bad in (frame(5, b"xx"), struct.pack(">II", 2, 64 * 1024 * 1024 + 1)):
            with self.service.connect() as sock:
                sock.sendall(bad)
                try:
                    self.assertEqual(sock.recv(16), b"")
                except ConnectionResetError:
                    pass  # closed with the rest of the request unread
        with self.service.connect() as sock:
            self.assertEqual(exchange(sock, 3, b"\x00"), (bytes([0, 0, 0, 3, 0, 0, 0, 17]), b"invalid threshold"))
            self.assertEqual(exchange(sock, 1, b'{"a": 1}')[1], b"invalid embedding")
            self.assertEqual(exchange(sock, 8, b"")[1], b"invalid double-pass mode")
            self.assertEqual(exchange(sock, 3, bytes([0x3F, 0x00, 0x00, 0x00]))[1], b"ok")


def send_to_another_thread(pid, sig):
    """Sends `sig` to one of the process's threads other than its main thread."""
    for _ in range(600):
        others = [int(tid) for tid in os.listdir("/proc/%d/task" % pid) if int(tid) != pid]
        if others:
            if ctypes.CDLL(None, use_errno=True).tgkill(pid, others[-1], sig) != 0:
                raise OSError(ctypes.get_errno(), "tgkill")
            return
        time.sleep(0.05)
    raise RuntimeError("the service has no thread besides its main thread")


class ServiceLifeTest(unittest.TestCase):
    def test_sigterm_ends_it_and_removes_its_socket(self):
        # The kernel may hand a process's signal to any of its threads.
        for target in ("the process", "another thread"):
            with self.subTest(target=target):
                service = ServiceProcess()
                try:
                    with service.connect():
                        if target == "the process":
                            service.process.send_signal(signal.SIGTERM)
                        else:
                            send_to_another_thread(service.process.pid, signal.SIGTERM)
                        self.assertEqual(service.process.wait(timeout=30), 0)
                    self.assertFalse(os.path.exists(service.socket_path))
                finally:
                    service.stop()


def tool(name):
    return shutil.which(name)


@unittest.skipUnless(tool("espeak-ng") and tool("sox"), "needs espeak-ng and sox")
class NoiseGateOnSpeechTest(unittest.TestCase):
    RATE = 48000

    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="dorv-speech-")
        try:
            spoken = os.path.join(folder, "spoken.wav")
            resampled = os.path.join(folder, "speech.wav")
            subprocess.run(["espeak-ng", "-w", spoken, "-s", "150",
                            "The quick brown fox jumps over the lazy dog, while the meeting goes on."],
                           check=True, capture_output=True)
            subprocess.run(["sox", spoken, "-r", str(cls.RATE), "-c", "1", "-b", "16", resampled],
                           check=True, capture_output=True)
            with wave.open(resampled) as reader:
                speech = np.frombuffer(reader.readframes(reader.getnframes()), dtype="<i2") / 32768.0
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        speech = speech / np.max(np.abs(speech)) * 0.5
        rng = np.random.default_rng(7)
        lead = trail = 2 * cls.RATE
        clean = np.concatenate([np.zeros(lead), speech, np.zeros(trail)])
        speech_rms = np.sqrt(np.mean(speech[np.abs(speech) > 0.01] ** 2))
        noise = rng.standard_normal(len(clean)) * speech_rms * 10 ** (-20 / 20)
        cls.clean = clean
        cls.noisy = (clean + noise).astype(np.float32)
        cls.trail = trail
        # Where the voice is: 20 ms windows within 30 dB of the loudest.
        window = cls.RATE // 50
        envelope = np.array([np.sqrt(np.mean(clean[i:i + window] ** 2)) for i in range(0, len(clean), window)])
        active = envelope > envelope.max() * 10 ** (-30 / 20)
        cls.speech_mask = np.repeat(active, window)[:len(clean)]
        cls.service = ServiceProcess()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def level_change(self, cleaned, mask):
        before = np.sqrt(np.mean(self.noisy[mask].astype(np.float64) ** 2))
        after = np.sqrt(np.mean(cleaned[mask].astype(np.float64) ** 2))
        return 20 * np.log10(after / before)

    def check(self, cleaned):
        self.assertEqual(len(cleaned), len(self.noisy))
        noise_only = np.zeros(len(self.noisy), dtype=bool)
        noise_only[-self.trail + self.RATE // 2:] = True
        noise_change = self.level_change(cleaned, noise_only)
        speech_change = self.level_change(cleaned, self.speech_mask)
        print("noise %.1f dB, speech %.2f dB" % (noise_change, speech_change))
        self.assertLessEqual(noise_change, -6.0)
        self.assertLessEqual(abs(speech_change), 1.0)

    def test_live_chunks(self):
        with self.service.connect() as sock:
            self.assertEqual(exchange(sock, 3, struct.pack(">f", 0.55))[1], b"ok")
            chunk = self.RATE // 10
            out = []
            padded = np.concatenate([self.noisy, np.zeros(LATENCY, dtype=np.float32)])
            for start in range(0, len(padded), chunk):
                piece = padded[start:start + chunk]
                _, payload = exchange(sock, 2, piece.astype("<f4").tobytes())
                self.assertEqual(len(samples(payload)), len(piece))
                out.append(samples(payload))
            self.check(np.concatenate(out)[LATENCY:])

    def test_whole_recording_single_and_double_pass(self):
        for double in (b"\x00", b"\x01"):
            with self.service.connect() as sock:
                self.assertEqual(exchange(sock, 8, double)[1], b"ok")
                self.assertEqual(exchange(sock, 3, struct.pack(">f", 0.55))[1], b"ok")
                _, payload = exchange(sock, 7, self.noisy.astype("<f4").tobytes())
                self.check(samples(payload))


if __name__ == "__main__":
    unittest.main()

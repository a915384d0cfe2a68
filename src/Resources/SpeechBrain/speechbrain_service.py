#!/usr/bin/env python3
"""Dorv's local audio cleaning service.

Serves the application's socket protocol: each frame is a 4-byte big-endian type, a 4-byte
big-endian payload length and the payload; every request gets one frame back with the same type.

This service does no speaker separation. It keeps the voice embedding it is sent but does not use
it; it cleans audio with a spectral noise gate (a minimum-statistics noise floor and a per-bin gain
with a floor, its strength taken from the similarity threshold). It fetches nothing: the models
folder it is given stays empty.
"""

import argparse
import json
import math
import os
import signal
import select
import socket
import stat
import struct
import sys
import threading

import numpy as np

TYPE_SET_EMBEDDING = 1
TYPE_PROCESS_CHUNK = 2
TYPE_SET_THRESHOLD = 3
TYPE_PROCESS_RECORDING = 7
TYPE_SET_DOUBLE_PASS = 8
KNOWN_TYPES = {TYPE_SET_EMBEDDING, TYPE_PROCESS_CHUNK, TYPE_SET_THRESHOLD, TYPE_PROCESS_RECORDING,
               TYPE_SET_DOUBLE_PASS}

# A request longer than this closes its connection.
MAX_PAYLOAD = 64 * 1024 * 1024
DEFAULT_THRESHOLD = 0.5


def log(text):
    print(text, flush=True)


class NoiseGate:
    """A streaming spectral noise gate; state carries over from one call to the next.

    Weighted overlap-add with a square-root Hann window at half overlap. Every call returns exactly
    as many samples as it was given, delayed by LATENCY samples.
    """

    FRAME = 1024
    HOP = 512
    LATENCY = 2 * HOP
    # Minimum statistics: the floor is the smallest smoothed power over SUBWINDOWS windows of
    # SUBWINDOW_FRAMES frames each (about 1.4 s at 48 kHz).
    SMOOTHING = 0.85
    SUBWINDOWS = 8
    SUBWINDOW_FRAMES = 16
    BIAS = 2.0
    # Decision-directed a-priori SNR, for a steadier gain.
    DECISION_WEIGHT = 0.9

    def __init__(self, threshold=DEFAULT_THRESHOLD):
        self.window = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * np.arange(self.FRAME) / self.FRAME)).astype(np.float64)
        self.set_threshold(threshold)
        self.input = np.zeros(0)
        self.overlap = np.zeros(self.FRAME - self.HOP)
        self.output = np.zeros(self.LATENCY)
        self.smoothed = None
        self.window_minimum = None
        self.minima = []
        self.frames_in_window = 0
        self.previous_clean = None

    def set_threshold(self, threshold):
        strength = min(max((float(threshold) - 0.3) / 0.5, 0.0), 1.0) if math.isfinite(threshold) else 0.4
        self.oversubtraction = 1.0 + 2.0 * strength
        self.gain_floor = 10.0 ** (-(8.0 + 17.0 * strength) / 20.0)

    def _noise_floor(self, power):
        if self.smoothed is None:
            self.smoothed = power.copy()
            self.window_minimum = power.copy()
        else:
            self.smoothed = self.SMOOTHING * self.smoothed + (1.0 - self.SMOOTHING) * power
            self.window_minimum = np.minimum(self.window_minimum, self.smoothed)
        self.frames_in_window += 1
        if self.frames_in_window >= self.SUBWINDOW_FRAMES:
            self.minima.append(self.window_minimum)
            self.minima = self.minima[-self.SUBWINDOWS:]
            self.window_minimum = self.smoothed.copy()
            self.frames_in_window = 0
        floor = self.window_minimum
        for minimum in self.minima:
            floor = np.minimum(floor, minimum)
        return np.maximum(floor * self.BIAS, 1e-12)

    def _frame(self, frame):
        spectrum = np.fft.rfft(frame * self.window)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        noise = self._noise_floor(power) * self.oversubtraction
        posterior = power / noise
        prior_now = np.maximum(posterior - 1.0, 0.0)
        if self.previous_clean is None:
            prior = prior_now
        else:
            prior = self.DECISION_WEIGHT * self.previous_clean / noise + (1.0 - self.DECISION_WEIGHT) * prior_now
        gain = np.maximum(prior / (prior + 1.0), self.gain_floor)
        self.previous_clean = gain * gain * power
        cleaned = np.fft.irfft(spectrum * gain, self.FRAME) * self.window
        cleaned[:self.FRAME - self.HOP] += self.overlap
        self.overlap = cleaned[self.HOP:].copy()
        return cleaned[:self.HOP]

    def process(self, samples):
        samples = np.nan_to_num(np.asarray(samples, dtype=np.float64), nan=0.0, posinf=0.0, neginf=0.0)
        self.input = np.concatenate([self.input, samples])
        pieces = [self.output]
        while len(self.input) >= self.FRAME:
            pieces.append(self._frame(self.input[:self.FRAME]))
            self.input = self.input[self.HOP:]
        available = np.concatenate(pieces)
        count = len(samples)
        self.output = available[count:]
        return available[:count].astype(np.float32)


def clean_recording(samples, threshold, passes):
    """A whole recording through fresh gates, in time with its input."""
    result = np.asarray(samples, dtype=np.float32)
    for _ in range(passes):
        gate = NoiseGate(threshold)
        padded = np.concatenate([result, np.zeros(NoiseGate.LATENCY, dtype=np.float32)])
        result = gate.process(padded)[NoiseGate.LATENCY:]
    return result


def refuse_constant(_name):
    raise ValueError("not a finite number")


def parse_embedding(payload):
    """A flat list of finite numbers, or None: deep nesting, NaN, Infinity and numbers past the
    float range (1e999) are refused rather than read as infinity or ending the connection."""
    try:
        values = json.loads(payload.decode("utf-8"), parse_constant=refuse_constant)
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    if not isinstance(values, list) or not all(
            isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
        return None
    try:
        embedding = [float(v) for v in values]
    except OverflowError:
        return None
    if not all(math.isfinite(v) for v in embedding):
        return None
    return embedding


class Connection:
    """One client: its own embedding, threshold, double-pass setting and live gate."""

    def __init__(self, sock):
        self.sock = sock
        self.embedding = None
        self.threshold = DEFAULT_THRESHOLD
        self.double_pass = False
        self.gate = NoiseGate(self.threshold)

    def receive_exactly(self, count):
        data = bytearray()
        while len(data) < count:
            piece = self.sock.recv(min(count - len(data), 1 << 20))
            if not piece:
                return None
            data += piece
        return bytes(data)

    def handle(self, kind, payload):
        if kind == TYPE_SET_EMBEDDING:
            embedding = parse_embedding(payload)
            if embedding is None:
                return b"invalid embedding"
            # Kept for the connection; nothing here compares voices.
            self.embedding = embedding
            return b"ok"
        if kind == TYPE_SET_THRESHOLD:
            if len(payload) != 4:
                return b"invalid threshold"
            self.threshold = struct.unpack(">f", payload)[0]
            self.gate.set_threshold(self.threshold)
            return b"ok"
        if kind == TYPE_SET_DOUBLE_PASS:
            if len(payload) != 1:
                return b"invalid double-pass mode"
            self.double_pass = payload != b"\x00"
            return b"ok"
        samples = np.frombuffer(payload[:len(payload) // 4 * 4], dtype="<f4")
        if kind == TYPE_PROCESS_CHUNK:
            return self.gate.process(samples).astype("<f4").tobytes()
        passes = 2 if self.double_pass else 1
        return clean_recording(samples, self.threshold, passes).astype("<f4").tobytes()

    def serve(self):
        try:
            while True:
                header = self.receive_exactly(8)
                if header is None:
                    return
                kind, length = struct.unpack(">II", header)
                if kind not in KNOWN_TYPES or length > MAX_PAYLOAD:
                    return
                payload = self.receive_exactly(length) if length else b""
                if payload is None:
                    return
                reply = self.handle(kind, payload)
                self.sock.sendall(struct.pack(">II", kind, len(reply)) + reply)
        except OSError:
            return
        finally:
            self.sock.close()


def peer_is_this_user(sock):
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _pid, uid, _gid = struct.unpack("3i", creds)
    return uid == os.getuid()


def listen(path):
    if os.path.lexists(path):
        if not stat.S_ISSOCK(os.lstat(path).st_mode):
            raise SystemExit("Refusing to replace %s: it is not a socket" % path)
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    # Nobody can connect before listen(), so the socket is private before it is reachable.
    os.chmod(path, 0o600)
    server.listen(8)
    return server, os.stat(path).st_ino


def main(argv=None):
    parser = argparse.ArgumentParser(description="Dorv audio cleaning service")
    parser.add_argument("--socket", required=True)
    parser.add_argument("--models-dir", required=True)
    args = parser.parse_args(argv)

    log("Voice embedding is kept and not used: this service does no speaker separation; "
        "it cleans audio with a spectral noise gate.")

    def stop(_signum, _frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    # A signal taken by another thread only wakes the main thread through this socket: its handler
    # runs once the main thread runs, which a blocked accept() would put off until a client came.
    wake_read, wake_write = socket.socketpair()
    wake_write.setblocking(False)
    signal.set_wakeup_fd(wake_write.fileno(), warn_on_full_buffer=False)
    server, inode = listen(args.socket)
    try:
        log("READY")
        while True:
            readable, _, _ = select.select([server, wake_read], [], [])
            if wake_read in readable:
                wake_read.recv(64)
            if server not in readable:
                continue
            client, _ = server.accept()
            if not peer_is_this_user(client):
                client.close()
                continue
            threading.Thread(target=Connection(client).serve, daemon=True).start()
    finally:
        server.close()
        try:
            if os.stat(args.socket).st_ino == inode:
                os.unlink(args.socket)
        except OSError:
            pass


if __name__ == "__main__":
    sys.exit(main())

"""What the server's Python peers share: a running engine on 127.0.0.1 that a test owns, and its checks."""
import ctypes
import os
import signal
import socket
import subprocess
import tempfile
import time

HEADER = b"\xff\xff\xff\xff"
failures = []


def time_scale():
    """The factor of every deadline, from VESSAR_TEST_TIME_SCALE as the C++ tests read it: a positive number up to
    1000, anything else counts as 1."""
    try:
        factor = float(os.environ.get("VESSAR_TEST_TIME_SCALE", "1"))
    except ValueError:
        return 1.0
    return factor if 0.0 < factor <= 1000.0 else 1.0


def scaled(seconds):
    """A deadline of seconds (generous for a quiet machine) on this run's machine."""
    return seconds * time_scale()


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    probe = socket.socket(family, socket.SOCK_DGRAM)
    probe.bind((host, 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def die_with_parent():
    """Runs in the child before exec: a peer killed at its time limit takes its engines with it."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def end_group(process):
    """Ends the process and everything it started (it runs in a session of its own)."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class Server:
    def __init__(self, engine, extra, map_name="plaza", prefix=(), host="127.0.0.1", source="127.0.0.1"):
        """prefix runs the engine through another program (a network namespace); host is where it listens."""
        self.home = tempfile.TemporaryDirectory()
        self.port = free_port()
        self.host = host
        # A small window and programs built as drawn: the engine's own player draws every frame the server
        # runs, and a slow frame answers a request after the peer has stopped waiting for it.
        args = list(prefix) + [engine, "-homepath", self.home.name, "-set", "r_fullscreen", "0", "-set", "r_mode", "0",
                               "-set", "r_lazyShaders", "2", "-set", "net_enabled", "1", "-set", "net_port", str(self.port)]
        # The engine's output tells when its own player has entered the game (see wait_ready).
        self.log_path = os.path.join(self.home.name, "engine.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(args + extra + ["+map", map_name], stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=die_with_parent)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))

    def close(self):
        end_group(self.process)
        self.sock.close()
        self.home.cleanup()

    def send(self, data):
        self.sock.sendto(data, (self.host, self.port))

    def drain(self, sock=None):
        """Drops replies still queued from earlier requests, such as the late answers to wait_ready's retries."""
        sock = sock or self.sock
        sock.setblocking(False)
        try:
            while True:
                sock.recvfrom(65536)
        except OSError:
            pass
        finally:
            sock.setblocking(True)

    def ask(self, data, wait=3.0, sock=None):
        """The first reply to data within wait seconds, or None; from another socket when given."""
        sock = sock or self.sock
        self.drain(sock)
        sock.sendto(data, (self.host, self.port))
        sock.settimeout(wait)
        try:
            reply, _ = sock.recvfrom(65536)
            return reply
        except socket.timeout:
            return None

    def player_entered(self):
        try:
            with open(self.log_path, "rb") as log:
                return b"entered the game" in log.read()
        except OSError:
            return False

    def wait_ready(self, request, sock=None):
        """Asks until the running map answers, the engine's own player has entered the game and three answers
        in a row come promptly: the level start may restart the engine's renderer, and its first frames in
        the game build programs as they are drawn; meanwhile the server answers nothing for seconds."""
        deadline = time.time() + scaled(90)
        answered = False
        prompt = 0
        while time.time() < deadline:
            if self.process.poll() is not None:
                return False
            if not answered:
                answered = self.ask(HEADER + request, 0.5, sock) is not None
            elif not self.player_entered():
                time.sleep(0.1)
            else:
                # Within a second: a loaded machine draws the engine's own frames slowly, the level start
                # takes many seconds.
                prompt = prompt + 1 if self.ask(HEADER + request, 1.0, sock) is not None else 0
                if prompt == 3:
                    return True
        return False

    def players(self):
        """The quoted names the status query lists, or None without an answer."""
        status = self.ask(HEADER + b"getstatus", 0.5)
        if not status:
            return None
        return [line.split(" ", 2)[2] for line in status.decode(errors="replace").split("\n")[2:] if line.count(" ") >= 2]

    def wait_listed(self, name, seconds=30):
        """Waits until the status query lists the player (the quoted name); False at the scaled deadline."""
        deadline = time.time() + scaled(seconds)
        while time.time() < deadline and self.process.poll() is None:
            if '"%s"' % name in (self.players() or []):
                return True
            time.sleep(0.1)
        return False




def on_alarm(*_):
    raise TimeoutError("the checks took too long")


def run_checks(parts, seconds):
    """Runs each part under an overall time limit; an exception, not the default alarm, so every engine is ended."""
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(int(scaled(seconds)))
    for part in parts:
        part()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0

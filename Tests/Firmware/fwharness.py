"""Boots images in QEMU with OVMF and hands the UEFI shell's console output to a test.

A run copies the chosen images into a fresh FAT directory, writes a startup.nsh that changes
to FS0:, runs the test's commands in order and powers the machine off with `reset -s`, boots
QEMU on a fresh copy of the OVMF variable store, and returns the serial console log with
terminal escapes stripped, cut into the output of each command.

ConsoleSession is the same boot with the console in a terminal (tmux) that a test types into
and reads, for commands that wait for keys.

A test script subclasses FirmwareTestCase (one boot per class, shared by its test methods),
or FormsPackageTestCase for a setup formset's registered package, and ends with
`fwharness.main()`. Environment (set by add_firmware_test in CMake):
  FW_EFI_DIR     where image names are looked up (build/efi)
  FW_LOG_DIR     where each run's full console log is kept
  FW_QEMU, FW_OVMF_CODE, FW_OVMF_VARS   override the emulator and firmware files
  FW_TIMEOUT     seconds before QEMU is killed (default 150)
  FW_ACCEL       QEMU accelerator (default tcg)
  FW_KEEP=1      keep the run's temporary directory
"""

import dataclasses
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

DEFAULT_TIMEOUT = int(os.environ.get("FW_TIMEOUT", "150"))
# A console read counts once the screen has not changed for this long: OVMF's browser draws
# a page in many writes, with pauses between them on a loaded machine.
SETTLE_SECONDS = 0.5
TAIL_LINES = 40

_ESCAPES = re.compile(
    r"\x1b\[[0-?]*[ -/]*[@-~]"        # CSI: colours, cursor moves, mode changes
    r"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"  # OSC
    r"|\x1b[()][0-9A-Za-z]"           # character-set selection
    r"|\x1b[0-~]"                       # other two-byte sequences (ESC 7, ESC c, ...)
)
_PROMPT = re.compile(r"^(?:Shell|[A-Za-z][A-Za-z0-9]*:\\[^>]*)> (.*)$")


class FirmwareError(AssertionError):
  """The firmware run itself failed: QEMU missing, timeout, shell not reaching the end."""


def strip_terminal(raw):
  """Console bytes as text without terminal escapes, carriage returns and NULs."""
  text = raw.decode("utf-8", errors="replace") if isinstance(raw, bytes) else raw
  return _ESCAPES.sub("", text).replace("\r", "").replace("\x00", "")


_CURSOR_TO = re.compile(r"\x1b\[[0-9]*(?:;[0-9]*)?[Hf]")


def screen_log_text(raw):
  """As strip_terminal, for a console that also drew full screens: every cursor placement
  starts a new line, so what follows a drawn screen (the shell's next prompt) starts a line."""
  text = raw.decode("utf-8", errors="replace") if isinstance(raw, bytes) else raw
  return strip_terminal(_CURSOR_TO.sub("\n", text))


def tail(text, lines=TAIL_LINES):
  return "\n".join(text.splitlines()[-lines:])


@dataclasses.dataclass
class Firmware:
  qemu: str
  code: str
  vars: str
  accel: str

  @staticmethod
  def find():
    """The emulator and firmware files, or a reason why they are absent."""
    qemu = os.environ.get("FW_QEMU") or shutil.which("qemu-system-x86_64")
    code = os.environ.get("FW_OVMF_CODE", "/usr/share/OVMF/OVMF_CODE_4M.fd")
    vars_ = os.environ.get("FW_OVMF_VARS", "/usr/share/OVMF/OVMF_VARS_4M.fd")
    missing = []
    if not qemu or not os.access(qemu, os.X_OK):
      missing.append("qemu-system-x86_64 (package qemu-system-x86)")
    for path in (code, vars_):
      if not os.path.isfile(path):
        missing.append(f"{path} (package ovmf)")
    if missing:
      return None, "missing " + ", ".join(missing)
    return Firmware(qemu, code, vars_, os.environ.get("FW_ACCEL", "tcg")), None


@dataclasses.dataclass
class ShellRun:
  """One boot: the full log and, for each command, the lines it printed."""
  commands: list
  log: str
  outputs: list
  seconds: float
  log_path: str = None
  debug: str = ""    # what the images wrote to the debug console port 0x402

  def output(self, command):
    """Output of a command, given by its index in the test's list or by its exact text."""
    if isinstance(command, int):
      return self.outputs[command]
    matches = [i for i, c in enumerate(self.commands) if c == command]
    if len(matches) != 1:
      raise KeyError(f"command {command!r} was given {len(matches)} times; use its index")
    return self.outputs[matches[0]]

  def describe(self, command=None):
    """Text for a failure message: one command's output, or the log tail."""
    where = f"\n(full log: {self.log_path})" if self.log_path else ""
    if command is None:
      return f"--- console log, last {TAIL_LINES} lines ---\n{tail(self.log)}{where}"
    return f"--- output of {self.commands[command] if isinstance(command, int) else command!r} ---\n" \
           f"{self.output(command)}{where}"


def split_commands(log, commands):
  """Cuts the log at the shell's echo of each command ("FS0:\\> cmd").

  Returns one output per command that was reached, in order; a command's output is the text
  between its echo and the next command's echo (the last one runs to the end of the log).
  """
  lines = log.split("\n")
  starts = []
  cursor = 0
  for command in commands:
    found = None
    for i in range(cursor, len(lines)):
      m = _PROMPT.match(lines[i])
      if m and m.group(1).strip() == command.strip():
        found = i
        break
    if found is None:
      break
    starts.append(found)
    cursor = found + 1
  outputs = []
  for n, start in enumerate(starts):
    end = starts[n + 1] if n + 1 < len(starts) else len(lines)
    outputs.append("\n".join(lines[start + 1:end]).strip("\n"))
  return outputs


def startup_script(commands):
  """The bytes of a startup.nsh that runs the shell commands, one per line."""
  for c in commands:
    if "\n" in c or "\r" in c or not c.isascii():
      raise ValueError(f"shell command must be one ASCII line: {c!r}")
  return "".join(c + "\r\n" for c in commands).encode("ascii")


def _resolve_image(image, efi_dir):
  path = image if os.path.isabs(image) else os.path.join(efi_dir or "", image)
  if not os.path.isfile(path):
    raise FirmwareError(f"image {image!r} not found at {path}; build it first "
                        "(cmake --build <build dir>)")
  return path


@dataclasses.dataclass
class _Boot:
  """The files of one boot: FAT directory with images and startup.nsh, variable store, logs."""
  firmware: Firmware
  work: str
  script_commands: list
  vars: str
  console: str
  debug: str


def _prepare_boot(images, commands, files, store, name):
  """A fresh temporary directory set up for one boot; the caller removes `work`."""
  firmware, reason = Firmware.find()
  if firmware is None:
    raise FirmwareError(reason)
  efi_dir = os.environ.get("FW_EFI_DIR")
  script_commands = ["fs0:"] + list(commands) + ["reset -s"]
  script = startup_script(script_commands)
  work = tempfile.mkdtemp(prefix=f"fw-{name}-")
  try:
    fat = os.path.join(work, "fat")
    os.mkdir(fat)
    for image in images:
      shutil.copy(_resolve_image(image, efi_dir), fat)
    for file_name, content in (files or {}).items():
      dest = os.path.join(fat, file_name)
      if isinstance(content, bytes):
        with open(dest, "wb") as f:
          f.write(content)
      else:
        shutil.copy(content, dest)
    with open(os.path.join(fat, "startup.nsh"), "wb") as f:
      f.write(script)
    vars_copy = store or os.path.join(work, "vars.fd")
    if not os.path.exists(vars_copy):
      shutil.copy(firmware.vars, vars_copy)
  except BaseException:
    shutil.rmtree(work, ignore_errors=True)
    raise
  return _Boot(firmware, work, script_commands, vars_copy, os.path.join(work, "console.log"),
               os.path.join(work, "debug.log"))


def qemu_argv(firmware, fat, vars_, debug, serial):
  """The QEMU command line of a boot: OVMF on the variable store `vars_`, the directory `fat`
  as FS0:, the serial console as `serial` says, images' debug port output in `debug`."""
  return [firmware.qemu, "-accel", firmware.accel, "-machine", "q35", "-m", "256",
          "-drive", f"if=pflash,format=raw,readonly=on,file={firmware.code}",
          "-drive", f"if=pflash,format=raw,file={vars_}",
          "-drive", f"file=fat:rw:{fat},format=raw,media=disk",
          "-nographic", "-net", "none", "-no-reboot", *serial,
          # What images write to port 0x402 (OVMF's own debug port) lands in a file.
          "-debugcon", f"file:{debug}", "-global", "isa-debugcon.iobase=0x402",
          # An entropy source, so EFI_RNG_PROTOCOL exists as on real machines.
          "-device", "virtio-rng-pci"]


def _qemu_argv(boot, serial):
  return qemu_argv(boot.firmware, os.path.join(boot.work, "fat"), boot.vars, boot.debug, serial)


def _read_text(path):
  try:
    with open(path, "rb") as f:
      return f.read().decode("utf-8", errors="replace")
  except FileNotFoundError:
    return ""


def _finish_boot(boot, commands, name, status, timed_out, timeout, seconds, qemu_err, clean=strip_terminal,
                 reset_expected=False):
  """The ShellRun of a boot that ended; raises FirmwareError when it did not run to the end
  (unless reset_expected: a command restarted the machine, which ends QEMU, -no-reboot)."""
  with open(boot.console, "rb") as f:
    log = clean(f.read())
  log_path = _keep_log(name, log)
  script_commands = boot.script_commands
  outputs = split_commands(log, script_commands)
  run = ShellRun(list(commands), log, outputs[1:-1] if len(outputs) == len(script_commands)
                 else outputs[1:], seconds, log_path, _read_text(boot.debug).replace("\r", ""))
  problem = None
  if timed_out:
    problem = f"QEMU killed after {timeout} s"
  elif status != 0:
    problem = f"QEMU exited with status {status}"
  elif len(outputs) < len(script_commands) and not reset_expected:
    problem = "the shell powered off before the end of startup.nsh"
  elif len(outputs) == len(script_commands) and reset_expected:
    problem = "the machine was expected to restart before the end of startup.nsh"
  if problem:
    reached = script_commands[len(outputs) - 1] if outputs else None
    raise FirmwareError(
        f"{problem}; last command reached: {reached!r} "
        f"({len(outputs)} of {len(script_commands)} script lines)\n"
        + (f"--- qemu stderr ---\n{qemu_err}\n" if qemu_err else "")
        + run.describe())
  return run


def _end_work(work):
  if os.environ.get("FW_KEEP") == "1":
    print(f"fwharness: kept {work}", file=sys.stderr)
  else:
    shutil.rmtree(work, ignore_errors=True)


def run_shell(images, commands, files=None, timeout=DEFAULT_TIMEOUT, name="firmware", store=None):
  """Boots OVMF with `images` on FS0:, runs `commands` from startup.nsh, returns a ShellRun.

  images: image file names (looked up in FW_EFI_DIR) or absolute paths.
  files:  other files for FS0:, {name: bytes or source path}.
  store:  a variable-store file kept by the caller, for boots that must see what an earlier
          boot stored; made from a fresh OVMF store when it does not exist yet. Without it
          every boot starts from a fresh store.
  Raises FirmwareError with the log tail when QEMU fails, times out, or the shell does not
  reach the end of the script.
  """
  boot = _prepare_boot(images, commands, files, store, name)
  try:
    argv = _qemu_argv(boot, ["-serial", "mon:stdio"])
    began = time.monotonic()
    with open(boot.console, "wb") as out, open(os.path.join(boot.work, "qemu.err"), "wb") as err:
      proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
      try:
        status = proc.wait(timeout=timeout)
        timed_out = False
      except subprocess.TimeoutExpired:
        # SIGTERM first: QEMU then removes the scratch files of the FAT drive.
        proc.terminate()
        try:
          proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
          proc.kill()
          proc.wait()
        status, timed_out = None, True
    seconds = time.monotonic() - began
    qemu_err = _read_text(os.path.join(boot.work, "qemu.err")).strip()
    return _finish_boot(boot, commands, name, status, timed_out, timeout, seconds, qemu_err)
  finally:
    _end_work(boot.work)


# --- Interactive console: QEMU in a private tmux server -------------------------------------

# Keys as the bytes OVMF's serial terminal reads (PC-ANSI cursor and function keys).
KEYS = {
  "Up": b"\x1b[A", "Down": b"\x1b[B", "Right": b"\x1b[C", "Left": b"\x1b[D",
  "Enter": b"\r", "Esc": b"\x1b", "Space": b" ", "Backspace": b"\x08",
  "F9": b"\x1b[U", "F10": b"\x1b[V",
  # Page keys as OVMF's terminal (PC-ANSI) reads them.
  "PgUp": b"\x1b[I", "PgDn": b"\x1b[G",
}
# The console size OVMF's shell selects on the serial terminal (its largest text mode).
CONSOLE_COLUMNS, CONSOLE_ROWS = 100, 31
_SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse_cells(captured):
  """tmux `capture-pane -e` text as rows of (character, foreground, background) cells;
  colours are SGR numbers (30-37, 40-47), None where the terminal default applies."""
  rows = []
  fg = bg = None
  for line in captured.split("\n"):
    row = []
    pos = 0
    for m in _SGR.finditer(line):
      row += [(c, fg, bg) for c in line[pos:m.start()]]
      pos = m.end()
      for code in (int(c) if c else 0 for c in m.group(1).split(";")):
        if code == 0:
          fg = bg = None
        elif 30 <= code <= 37 or code == 39:
          fg = None if code == 39 else code
        elif 40 <= code <= 47 or code == 49:
          bg = None if code == 49 else code
    row += [(c, fg, bg) for c in line[pos:]]
    rows.append(row)
  return rows


class ConsoleSession:
  """One boot with the serial console in a terminal that a test reads and types into.

  As run_shell, the images go on FS0: and startup.nsh runs `commands` and then `reset -s`; QEMU
  runs in a tmux server of its own (console CONSOLE_COLUMNS x CONSOLE_ROWS), so a command that
  waits for keys (a form browser) can be driven: `send` keys, `type` text, `wait_for` text on
  the screen or a line in the debug console, read `screen()`. `finish()` waits for the power-off
  and returns the ShellRun, as run_shell would. Use as a context manager: leaving it kills QEMU
  if it still runs and removes the temporary directory.
  """

  def __init__(self, images, commands, files=None, timeout=DEFAULT_TIMEOUT, name="console", store=None,
               qemu_args=()):
    self.commands = list(commands)
    # Appended to the QEMU command line, so they win over its defaults ("-m 2048", "-smp 2").
    self.qemu_args = list(qemu_args)
    self.name = name
    self.timeout = timeout
    self.tmux = shutil.which("tmux")
    if not self.tmux:
      raise FirmwareError("missing tmux (package tmux; Tools/InstallDeps.sh installs it)")
    self.boot = _prepare_boot(images, commands, files, store, name)
    self.socket = os.path.join(self.boot.work, "tmux.sock")
    self.status_file = os.path.join(self.boot.work, "qemu.status")
    self.pid_file = os.path.join(self.boot.work, "qemu.pid")
    self.began = None
    self.run = None

  def __enter__(self):
    try:
      self.start()
    except BaseException:
      self.close()
      raise
    return self

  def __exit__(self, *exc):
    self.close()

  def _tmux(self, *args, check=True):
    result = subprocess.run([self.tmux, "-S", self.socket, *args], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=30)
    if check and result.returncode != 0:
      raise FirmwareError(f"tmux {args[0]} failed: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout.decode("utf-8", errors="replace")

  def start(self):
    # The serial console and the monitor share the terminal as with mon:stdio; QEMU itself
    # keeps a copy of everything the console printed.
    argv = _qemu_argv(self.boot, [
        "-chardev", f"stdio,id=console,mux=on,signal=off,logfile={self.boot.console}",
        "-serial", "chardev:console", "-mon", "chardev=console", "-pidfile", self.pid_file, *self.qemu_args])
    err = os.path.join(self.boot.work, "qemu.err")
    script = (f"{' '.join(shlex.quote(a) for a in argv)} 2> {shlex.quote(err)}; "
              f"echo $? > {shlex.quote(self.status_file)}")
    self.began = time.monotonic()
    self._tmux("-f", os.devnull, "new-session", "-d", "-s", "fw", "-x", str(CONSOLE_COLUMNS),
               "-y", str(CONSOLE_ROWS), "sh", "-c", script)
    self._tmux("set-option", "-t", "fw", "remain-on-exit", "on")

  def close(self):
    if os.path.exists(self.socket):
      if not os.path.exists(self.status_file):
        self._kill_qemu()
      self._tmux("kill-server", check=False)
    _end_work(self.boot.work)

  def _kill_qemu(self):
    try:
      with open(self.pid_file) as f:
        pid = int(f.read().strip())
    except (FileNotFoundError, ValueError):
      return
    # SIGTERM: QEMU then removes the scratch files of the FAT drive.
    try:
      os.kill(pid, 15)
    except ProcessLookupError:
      return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and not os.path.exists(self.status_file):
      time.sleep(0.1)

  # --- keys ---

  def send(self, *keys):
    """Sends keys by name (KEYS: Up, Down, Left, Right, Enter, Esc, Space, Backspace, F9, F10, PgUp, PgDn)."""
    for key in keys:
      if key not in KEYS:
        raise ValueError(f"unknown key {key!r}; known: {', '.join(KEYS)}")
      self._tmux("send-keys", "-t", "fw", "-H", *[f"{b:02x}" for b in KEYS[key]])

  def type(self, text):
    """Types printable ASCII text as it is."""
    if not text.isascii() or not text.isprintable():
      raise ValueError(f"type() takes printable ASCII: {text!r}")
    self._tmux("send-keys", "-t", "fw", "-l", text)

  # --- reading ---

  def screen(self):
    """The visible console as text, one line per row, trailing blanks removed."""
    return "\n".join(l.rstrip() for l in self._tmux("capture-pane", "-p", "-t", "fw").split("\n"))

  def cells(self):
    return parse_cells(self._tmux("capture-pane", "-p", "-e", "-t", "fw"))

  def selected(self):
    """The row of OVMF's browser that holds the selected statement, blanks squeezed ("" when
    none): the form body is drawn black on light grey, the selection white on black (the
    prompt of most statements, the value box of a checkbox)."""
    for row in self.cells():
      colours = {(fg, bg) for c, fg, bg in row}
      if (37, 40) in colours and any(bg == 47 for _, bg in colours):
        return " ".join("".join(c for c, _, _ in row).split())
    return ""

  def debug_lines(self, prefix=""):
    """Lines written to the debug console so far that start with prefix (prefix removed)."""
    text = _read_text(self.boot.debug).replace("\r", "")
    lines = text.split("\n")
    if not text.endswith("\n"):
      lines = lines[:-1]  # a line still being written
    return [l[len(prefix):] for l in lines if l.startswith(prefix)]

  def exited(self):
    return os.path.exists(self.status_file)

  def _settled_since(self, state):
    """Tracks the whole capture (text and colours); True once it has not changed for
    SETTLE_SECONDS. state is [capture, since], reset by the caller when the check fails."""
    now, capture = time.monotonic(), self._tmux("capture-pane", "-p", "-e", "-t", "fw")
    if capture != state[0]:
      state[:] = [capture, now]
    return now - state[1] >= SETTLE_SECONDS

  def wait_until(self, predicate, what, timeout=30, settle=True):
    """Polls predicate() until it returns a true value, which is returned; raises
    FirmwareError with the screen after `timeout` s or when QEMU has ended. With settle, the
    value must hold on a screen that has not changed for SETTLE_SECONDS: OVMF's browser draws
    a page row by row, and a capture in between shows half-drawn rows."""
    deadline = time.monotonic() + timeout
    state = [None, 0.0]
    while True:
      value = predicate()
      if value and (not settle or self.exited() or self._settled_since(state)):
        return value
      if not value:
        state = [None, 0.0]
      if self.exited():
        raise FirmwareError(f"QEMU ended while waiting for {what}\n--- screen ---\n{self.screen()}")
      if time.monotonic() > deadline:
        unsettled = " (shown, but the screen kept changing)" if value else ""
        raise FirmwareError(f"timed out after {timeout} s waiting for {what}{unsettled}\n"
                            f"--- screen ---\n{self.screen()}")
      time.sleep(0.1)

  def wait_for(self, pattern, timeout=30):
    """Waits for text (a str, or a compiled regex searched in the screen; a list: all of them)
    to be on a settled screen; returns the screen."""
    patterns = pattern if isinstance(pattern, (list, tuple)) else [pattern]

    def hit(pattern, screen):
      return pattern.search(screen) if isinstance(pattern, re.Pattern) else pattern in screen

    def found():
      screen = self.screen()
      return screen if all(hit(p, screen) for p in patterns) else None
    what = " and ".join(repr(p) for p in patterns)
    return self.wait_until(found, f"{what} on the screen", timeout)

  def wait_gone(self, text, timeout=30):
    """Waits for text to be off a settled screen; returns the screen."""
    return self.wait_until(lambda: (lambda s: s if text not in s else None)(self.screen()),
                           f"{text!r} to leave the screen", timeout)

  def wait_settled(self, timeout=30):
    """The screen once it has stopped changing."""
    return self.wait_until(self.screen, "the screen to settle", timeout)

  def wait_for_debug(self, pattern, prefix="", timeout=30):
    """Waits for a debug-console line matching the regex; returns the lines so far."""
    regex = re.compile(pattern)
    return self.wait_until(
        lambda: (lambda ls: ls if any(regex.search(l) for l in ls) else None)(self.debug_lines(prefix)),
        f"debug line /{pattern}/", timeout, settle=False)

  def finish(self, reset_expected=False):
    """Waits for QEMU to end (startup.nsh ends with `reset -s`) within the session's timeout
    and returns the ShellRun; raises FirmwareError as run_shell does. reset_expected: the
    machine restarts during a command instead (the outputs end there)."""
    remaining = self.timeout - (time.monotonic() - self.began)
    deadline = time.monotonic() + max(remaining, 0)
    while not self.exited() and time.monotonic() < deadline:
      time.sleep(0.2)
    timed_out = not self.exited()
    screen = self.screen() if timed_out else ""
    if timed_out:
      self._kill_qemu()
    status = None
    if not timed_out:
      try:
        status = int(_read_text(self.status_file).strip())
      except ValueError:
        status = None
    qemu_err = _read_text(os.path.join(self.boot.work, "qemu.err")).strip()
    if screen:
      qemu_err = (qemu_err + "\n--- screen ---\n" + screen).strip()
    self.run = _finish_boot(self.boot, self.commands, self.name, status, timed_out, self.timeout,
                            time.monotonic() - self.began, qemu_err, screen_log_text, reset_expected)
    return self.run


def _keep_log(name, log):
  log_dir = os.environ.get("FW_LOG_DIR")
  if not log_dir:
    return None
  os.makedirs(log_dir, exist_ok=True)
  path = os.path.join(log_dir, f"{name}.log")
  with open(path, "w", encoding="utf-8") as f:
    f.write(log)
  return path


# --- Parsers for what the shell commands print ---------------------------------------------

@dataclasses.dataclass(frozen=True)
class Variable:
  attributes: frozenset  # e.g. {"NV", "RT", "BS"}
  guid: str              # upper case; dmpstore names well-known GUIDs ("EFIGlobalVariable")
  name: str
  data: bytes


_DMP_HEADER = re.compile(r"^Variable (\S+) '([^':]+):(.*)' DataSize = 0x([0-9A-Fa-f]+)$")
_DMP_HEX = re.compile(r"^\s*([0-9A-Fa-f]{8}): ([0-9A-Fa-f -]+?)\s*\*")


def parse_dmpstore(text):
  """The variables a `dmpstore` listing shows, with their bytes; checks the dump is whole."""
  variables = []
  current = None

  def finish():
    attrs, guid, name, size, data = current
    if len(data) != size:
      raise ValueError(f"variable {name}: DataSize 0x{size:X} but {len(data)} bytes dumped")
    variables.append(Variable(frozenset(attrs.split("+")), guid.upper(), name, bytes(data)))

  for line in text.split("\n"):
    header = _DMP_HEADER.match(line)
    if header:
      if current:
        finish()
      current = (header.group(1), header.group(2), header.group(3), int(header.group(4), 16),
                 bytearray())
      continue
    row = _DMP_HEX.match(line)
    if row and current:
      data = current[4]
      if int(row.group(1), 16) != len(data):
        raise ValueError(f"variable {current[2]}: dump row at 0x{row.group(1)} after {len(data)} bytes")
      data.extend(int(b, 16) for b in row.group(2).replace("-", " ").split())
  if current:
    finish()
  return variables


@dataclasses.dataclass(frozen=True)
class LoadResult:
  path: str
  address: int
  status: str


_LOAD = re.compile(r"^Image '(.+)' loaded at ([0-9A-Fa-f]+) - (.+)$")


def parse_load(text):
  """The `Image '...' loaded at ADDR - Status` lines of `load`."""
  results = []
  for line in text.split("\n"):
    m = _LOAD.match(line.strip())
    if m:
      results.append(LoadResult(m.group(1), int(m.group(2), 16), m.group(3).strip()))
  return results


@dataclasses.dataclass(frozen=True)
class HiiPackageList:
  guid: str
  length: int
  packages: tuple  # ((type, length), ...) in list order, the end package included


_HII_LIST = re.compile(r"^LIST ([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}) len=(\d+)$")
_HII_PKG = re.compile(r"^  PKG type=0x([0-9A-F]{2}) len=(\d+)$")
_HII_COUNT = re.compile(r"^HiiList: (\d+) package lists$")
HII_LIST_HEADER_SIZE = 20
HII_PACKAGE_END = 0xDF


def parse_hiilist(text):
  """The package lists HiiList.efi printed. Raises ValueError unless the output is whole and
  every list is consistent: header plus packages make its length, the end package last."""
  lists = []
  count = None
  for line in text.split("\n"):
    if not line.strip():
      continue
    header, package, total = _HII_LIST.match(line), _HII_PKG.match(line), _HII_COUNT.match(line)
    if header:
      lists.append([header.group(1), int(header.group(2)), []])
    elif package and lists and count is None:
      lists[-1][2].append((int(package.group(1), 16), int(package.group(2))))
    elif total and count is None:
      count = int(total.group(1))
    else:
      raise ValueError(f"unexpected HiiList line {line!r}")
  if count is None:
    raise ValueError("HiiList did not finish (no count line)")
  if count != len(lists):
    raise ValueError(f"HiiList counted {count} lists but printed {len(lists)}")
  result = []
  for guid, length, packages in lists:
    if not packages or packages[-1] != (HII_PACKAGE_END, 4):
      raise ValueError(f"list {guid}: does not end with the end package: {packages}")
    if HII_LIST_HEADER_SIZE + sum(n for _, n in packages) != length:
      raise ValueError(f"list {guid}: packages {packages} do not make its length {length}")
    result.append(HiiPackageList(guid, length, tuple(packages)))
  return result


_FORMS_HEX_LIST = re.compile(r"^LIST ([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$")
_FORMS_HEX_PACKAGE = re.compile(r"^FORMS len=(\d+)$")
_FORMS_HEX_BYTES = re.compile(r"^(?:[0-9A-F]{2})+$")
_FORMS_HEX_COUNT = re.compile(r"^SetupFormsHex: (\d+) lists$")


def parse_setup_forms_hex(text):
  """{list GUID: [forms package bytes, ...]} from the output of SetupFormsHex.efi. Raises
  ValueError unless the output is whole: every package printed to its length, the count line
  last and matching the lists printed."""
  lists, current, count = {}, None, None
  for line in (l.strip() for l in text.split("\n")):
    if not line:
      continue
    if count is not None:
      raise ValueError(f"SetupFormsHex line after the count: {line!r}")
    if m := _FORMS_HEX_LIST.match(line):
      current = lists.setdefault(m.group(1), [])
    elif (m := _FORMS_HEX_PACKAGE.match(line)) and current is not None:
      current.append([int(m.group(1)), bytearray()])
    elif _FORMS_HEX_BYTES.match(line) and current:
      current[-1][1] += bytes.fromhex(line)
    elif m := _FORMS_HEX_COUNT.match(line):
      count = int(m.group(1))
    else:
      raise ValueError(f"unexpected SetupFormsHex line {line!r}")
  if count is None:
    raise ValueError("SetupFormsHex did not finish")
  if count != len(lists):
    raise ValueError(f"SetupFormsHex counted {count} lists but printed {len(lists)}")
  result = {}
  for guid, packages in lists.items():
    for length, data in packages:
      if len(data) != length:
        raise ValueError(f"list {guid}: forms package of {length} bytes printed as {len(data)}")
    result[guid] = [bytes(data) for _, data in packages]
  return result


# --- Test-case base and entry ----------------------------------------------------------------

class FirmwareTestCase(unittest.TestCase):
  """One boot per class: set IMAGES and COMMANDS (and FILES, TIMEOUT); the test methods
  read `self.shell` (a ShellRun)."""
  IMAGES = []
  COMMANDS = []
  FILES = None
  TIMEOUT = DEFAULT_TIMEOUT
  shell = None

  @classmethod
  def setUpClass(cls):
    if cls is FirmwareTestCase:
      return
    cls.shell = run_shell(cls.IMAGES, cls.COMMANDS, files=cls.FILES, timeout=cls.TIMEOUT,
                          name=f"{os.path.splitext(os.path.basename(sys.argv[0]))[0]}.{cls.__name__}")
    print(f"\n{cls.__name__}: booted and ran {len(cls.COMMANDS)} commands in "
          f"{cls.shell.seconds:.1f} s", file=sys.stderr)

  def output(self, command):
    return self.shell.output(command)

  def assertOutputContains(self, command, text):
    self.assertIn(text, self.output(command).split("\n"),
                  f"line {text!r} not printed\n{self.shell.describe(command)}")

  def variable(self, command, guid, name):
    """The one variable GUID:Name in a dmpstore command's output."""
    try:
      found = [v for v in parse_dmpstore(self.output(command))
               if v.guid == guid.upper() and v.name == name]
    except ValueError as e:
      self.fail(f"{e}\n{self.shell.describe(command)}")
    self.assertEqual(len(found), 1, f"variable {guid}:{name} listed {len(found)} times\n"
                     f"{self.shell.describe(command)}")
    return found[0]


class FormsPackageTestCase(FirmwareTestCase):
  """Boots SetupPages.efi and SetupFormsHex.efi: the package list FORMSET_GUID that SetupPages
  registers holds one forms package, byte for byte the host build. Set FORMSET_GUID (upper
  case), BINARY_ENV (the environment variable naming the host build's package array: a UINT32
  length, then the package) and PACKAGE_LENGTH."""
  IMAGES = ["SetupPages.efi", "SetupFormsHex.efi"]
  COMMANDS = ["load SetupPages.efi", "SetupFormsHex.efi"]
  FORMSET_GUID = None
  BINARY_ENV = None
  PACKAGE_LENGTH = None

  @classmethod
  def setUpClass(cls):
    if cls is FormsPackageTestCase:
      raise unittest.SkipTest("base of the formsets' firmware tests")
    super().setUpClass()

  def test_setup_pages_loads(self):
    loads = parse_load(self.output(0))
    self.assertEqual([l.status for l in loads], ["Success"], self.shell.describe(0))

  def test_forms_package_equals_the_host_build(self):
    with open(os.environ[self.BINARY_ENV], "rb") as f:
      host = f.read()
    self.assertEqual(len(host), self.PACKAGE_LENGTH + 4)
    try:
      lists = parse_setup_forms_hex(self.output(1))
    except ValueError as e:
      self.fail(f"{e}\n{self.shell.describe(1)}")
    self.assertIn(self.FORMSET_GUID, lists, self.shell.describe(1))
    packages = lists[self.FORMSET_GUID]
    self.assertEqual(len(packages), 1, f"forms packages in list {self.FORMSET_GUID}")
    self.assertEqual(len(packages[0]), self.PACKAGE_LENGTH)
    first = next((i for i, (a, b) in enumerate(zip(packages[0], host[4:])) if a != b), None)
    self.assertIsNone(first, f"the registered package differs from the host build at offset {first}")


def main():
  """Entry of a firmware test script; without QEMU or OVMF it fails, naming what is missing."""
  firmware, reason = Firmware.find()
  if firmware is None:
    print(f"FAIL: {reason}", file=sys.stderr)
    sys.exit(1)
  unittest.main(verbosity=2)

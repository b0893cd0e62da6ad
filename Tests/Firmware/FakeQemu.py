#!/usr/bin/env python3
"""Stands in for qemu-system-x86_64 in the harness's own tests: plays the shell running the
FAT drive's startup.nsh on stdout, and records how it was started.

FAKE_QEMU_MODE: ok | hang (stops answering after the first command) | fail (exits 1 after
the first command) | early (powers off after the first command).
FAKE_QEMU_RECORD: JSON file to write the invocation to.

Started as a ConsoleSession starts QEMU (a -chardev with a logfile, -pidfile), it also plays a
program that waits for keys: the script command `keys` draws a two-row menu and reports each
key read to the debug console (`FAKE: key <hex>`) and on the screen, until `q`; `s` then draws a
row in two parts 0.3 s apart, `t` redraws a counter for 3 s.
"""
import json
import os
import sys
import termios
import time
import tty

ESC = "\x1b"
PROMPT = f"{ESC}[1m{ESC}[33m{ESC}[40m%s{ESC}[0m{ESC}[37m{ESC}[40m"


def option_values(argv, option):
  return [argv[i + 1] for i, a in enumerate(argv[:-1]) if a == option]


def main():
  argv = sys.argv[1:]
  drives = option_values(argv, "-drive")
  fat = next(d.split(",")[0][len("file=fat:rw:"):] for d in drives if d.startswith("file=fat:rw:"))
  pflash = [dict(kv.split("=", 1) for kv in d.split(",")) for d in drives if "if=pflash" in d]
  with open(os.path.join(fat, "startup.nsh"), "rb") as f:
    script = f.read()
  stdin = os.fstat(0)
  null = os.stat(os.devnull)
  record = {
    "argv": argv,
    "stdin_is_devnull": (stdin.st_rdev, stdin.st_ino) == (null.st_rdev, null.st_ino),
    "fat_files": sorted(os.listdir(fat)),
    "script": script.decode("latin-1"),
    "pflash": pflash,
    "vars_bytes": open(pflash[1]["file"], "rb").read().decode("latin-1"),
  }
  with open(os.environ["FAKE_QEMU_RECORD"], "w") as f:
    json.dump(record, f)

  mode = os.environ.get("FAKE_QEMU_MODE", "ok")
  out = sys.stdout
  chardev = next((c for c in option_values(argv, "-chardev") if "logfile=" in c), None)
  debug = next(d[len("file:"):] for d in option_values(argv, "-debugcon"))
  if chardev:
    with open(option_values(argv, "-pidfile")[0], "w") as f:
      f.write(f"{os.getpid()}\n")
    out = Tee(sys.stdout, chardev.split("logfile=", 1)[1].split(",")[0])
  out.write(f"{ESC}[2J{ESC}[01;01HUEFI Interactive Shell\r\n")
  prompt = "Shell> "
  for n, command in enumerate(script.decode("ascii").split("\r\n")[:-1]):
    if n == 2 and mode in ("hang", "fail", "early"):
      out.flush()
      if mode == "hang":
        time.sleep(60)
      sys.stderr.write("fake qemu: failed\n")
      sys.exit(1 if mode == "fail" else 0)
    out.write(PROMPT % prompt + command + "\r\n")
    if command.lower() == "fs0:":
      prompt = "FS0:\\> "
    elif command.startswith("echo "):
      out.write(command[5:] + "\r\n")
    elif command == "keys":
      read_keys(out, debug)
    elif command == "reset -s":
      out.write("Reset with <null string> (0 bytes)")
  out.flush()


class Tee:
  def __init__(self, stream, path):
    self.stream, self.file = stream, open(path, "w")

  def write(self, text):
    self.stream.write(text)
    self.file.write(text)

  def flush(self):
    self.stream.flush()
    self.file.flush()


def read_keys(out, debug):
  """A menu whose second row is selected (white on black in a grey body), then key reports."""
  out.write(f"{ESC}[2;1H{ESC}[30m{ESC}[47m  First item      {ESC}[0m\r\n"
            f"{ESC}[30m{ESC}[47m  {ESC}[37m{ESC}[40mSecond item{ESC}[30m{ESC}[47m     {ESC}[0m\r\n")
  out.flush()
  saved = termios.tcgetattr(0)
  tty.setraw(0)
  try:
    with open(debug, "a") as log:
      while True:
        data = os.read(0, 16)
        log.write(f"FAKE: key {data.hex()}\n")
        log.flush()
        out.write(f"got {data.hex()}\r\n")
        out.flush()
        if data == b"s":    # a row drawn in two writes with a pause, as a slow browser does
          out.write("Slow row begins")
          out.flush()
          time.sleep(0.3)
          out.write(" and ends\r\n")
          out.flush()
        elif data == b"t":  # a screen that keeps changing for 3 s
          for n in range(30):
            out.write(f"\rtick {n:02}")
            out.flush()
            time.sleep(0.1)
          out.write("\r\n")
          out.flush()
        if data == b"q":
          break
  finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
  out.write(f"{ESC}[2J{ESC}[01;01H")


if __name__ == "__main__":
  main()

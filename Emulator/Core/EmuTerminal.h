// The host terminal of an interactive setup-emu: raw input decoded to keys, the screen painted
// with VT100 sequences on the alternate screen. The terminal is restored when the object goes,
// at exit, and on the signals that end the process.
#pragma once

#include "EmuConsole.h"

class EMU_TERMINAL {
public:
  // nullptr unless standard input and output are both terminals.
  static std::unique_ptr<EMU_TERMINAL> Open();
  ~EMU_TERMINAL();
  EMU_TERMINAL(const EMU_TERMINAL &) = delete;
  EMU_TERMINAL &operator=(const EMU_TERMINAL &) = delete;

  // Waits up to TimeoutMs (negative: without limit) for input and appends the keys it decodes;
  // returns early once it has a key. FALSE once the input has ended.
  bool Read(int TimeoutMs, std::vector<EFI_KEY_DATA> &Keys);
  void Paint(const EMU_SCREEN &Screen);

private:
  EMU_TERMINAL() = default;
  EMU_VT_DECODER mDecoder;
};

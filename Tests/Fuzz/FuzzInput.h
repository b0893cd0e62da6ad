// Reading a fuzzer's input as a stream of little-endian fields; past the end every field reads 0.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct FUZZ_INPUT {
  const uint8_t *Data;
  size_t Size;
  size_t Pos = 0;
  bool More() const { return Pos < Size; }
  uint8_t U8() { return Pos < Size ? Data[Pos++] : 0; }
  uint16_t U16() {
    uint16_t Low = U8();
    return (uint16_t)(Low | U8() << 8);
  }
  uint32_t U32() {
    uint32_t Low = U16();
    return Low | (uint32_t)U16() << 16;
  }
  uint64_t U64() {
    uint64_t Low = U32();
    return Low | (uint64_t)U32() << 32;
  }
  // Up to Count bytes, fewer at the end of the input.
  std::vector<uint8_t> Bytes(size_t Count) {
    Count = std::min(Count, Size - Pos);
    std::vector<uint8_t> Result(Data + Pos, Data + Pos + Count);
    Pos += Count;
    return Result;
  }
};

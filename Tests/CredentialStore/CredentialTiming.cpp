// Test-only application for the firmware test: one password created in the credential store,
// then checked right and wrong, each timed against the processor's time-stamp counter (itself
// timed against a one-second Stall).
#include <Uefi.h>

#include <CredentialStoreConfig.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/CredentialStore.h>

namespace {
// RDTSC returns the counter as two 32-bit halves, so High moves up 32 bits before Low is joined
// on: High 1 and Low 5 give 0x100000005.
UINT64 ReadTsc() {
  UINT32 Low = 0, High = 0;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

// UnicodeSPrint takes the buffer size in bytes and cuts longer text to fit. A format with fewer
// than three fields leaves the later arguments unread.
VOID Say(IN EFI_SYSTEM_TABLE *SystemTable, IN CONST CHAR16 *Format, IN UINT64 A, IN UINT64 B, IN UINT64 C) {
  CHAR16 Line[160];
  UnicodeSPrint(Line, sizeof(Line), Format, A, B, C);
  SystemTable->ConOut->OutputString(SystemTable->ConOut, Line);
}
}  // namespace

EFI_STATUS EFIAPI CredentialTimingMain(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID)ImageHandle;
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store);
  if (EFI_ERROR(Status)) {
    Say(SystemTable, u"CredentialTiming: no credential store (%r)\r\n", Status, 0, 0);
    return Status;
  }
  UINT64 Start = ReadTsc();
  gBS->Stall(1000000);
  // Stall counts in microseconds, so the difference is ticks per second: 3,000,000,000 ticks
  // become 3,000,000 per millisecond.
  UINT64 TicksPerMs = (ReadTsc() - Start) / 1000;
  // Fewer than 1000 counted ticks would round to 0 and make the divisions below fail.
  if (TicksPerMs == 0) {
    TicksPerMs = 1;
  }
  UINT64 Handle = CREDENTIAL_HANDLE_ANY;
  Store->BeginTransaction();
  Start = ReadTsc();
  Status = Store->CreateCredential(u"TimingPW", u"Timing#123", &Handle);
  UINT64 CreateMs = (ReadTsc() - Start) / TicksPerMs;
  Store->EndTransaction(1);
  Say(SystemTable, u"CredentialTiming: create %r in %ld ms, work factor %ld\r\n", Status, CreateMs,
      CREDENTIAL_PBKDF2_ITERATIONS);
  Start = ReadTsc();
  // The size is in bytes without the terminator: ten CHAR16 characters are 20.
  BOOLEAN Right = Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, NULL, u"Timing#123", 20);
  // Taken before the wrong password is tried, so VerifyMs covers one check.
  UINT64 VerifyMs = (ReadTsc() - Start) / TicksPerMs;
  BOOLEAN Wrong = Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, NULL, u"Timing#124", 20);
  Say(SystemTable, u"CredentialTiming: verify right %ld wrong %ld in %ld ms\r\n", Right, Wrong, VerifyMs);
  return EFI_SUCCESS;
}

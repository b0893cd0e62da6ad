// The password rules of DZ_SecurityOptions, read from the stored variable at each check.
#include "CredentialStore.h"

#include <Library/UefiRuntimeServicesTableLib.h>
#include <SetupVarstores.h>

// The range the "Password Minimum Length" question allows; a stored value outside it is taken
// as the nearest end.
#define POLICY_MIN_LENGTH_LOW 4
#define POLICY_MIN_LENGTH_HIGH CREDENTIAL_PASSWORD_MAX_CHARS
#define POLICY_DEFAULT_MIN_LENGTH 8

namespace {
struct PASSWORD_POLICY {
  UINTN MinLength;
  BOOLEAN Symbol, Number, Upper, Lower, Spaces;
};

// The stored rules; the forms' defaults (8 characters, nothing else required, no spaces) when
// the variable cannot be read.
PASSWORD_POLICY ReadPolicy() {
  PASSWORD_POLICY Policy = {POLICY_DEFAULT_MIN_LENGTH, FALSE, FALSE, FALSE, FALSE, FALSE};
  DZ_SECURITY_OPTIONS_VARSTORE Options;
  UINTN Size = sizeof(Options);
  EFI_GUID Guid = DZ_SECURITY_OPTIONS_VARSTORE_GUID;
  if (EFI_ERROR(gRT->GetVariable((CHAR16 *)DZ_SECURITY_OPTIONS_VARSTORE_NAME, &Guid, NULL, &Size, &Options)) ||
      Size != sizeof(Options)) {
    return Policy;
  }
  UINTN MinLength = Options.PasswordMinimumLength;
  Policy.MinLength = MinLength < POLICY_MIN_LENGTH_LOW    ? POLICY_MIN_LENGTH_LOW
                     : MinLength > POLICY_MIN_LENGTH_HIGH ? POLICY_MIN_LENGTH_HIGH
                                                          : MinLength;
  Policy.Symbol = Options.SymbolRequired != 0;
  Policy.Number = Options.NumberRequired != 0;
  Policy.Upper = Options.UpperCaseRequired != 0;
  Policy.Lower = Options.LowerCaseRequired != 0;
  Policy.Spaces = Options.SpacesAllowed != 0;
  return Policy;
}
}  // namespace

EFI_STATUS CheckPasswordPolicy(IN CONST CHAR16 *Password, OUT UINTN *Chars) {
  PASSWORD_POLICY Policy = ReadPolicy();
  BOOLEAN Symbol = FALSE, Number = FALSE, Upper = FALSE, Lower = FALSE;
  UINTN Length = 0;
  // Never read past the longest password allowed and its terminator.
  for (; Length <= CREDENTIAL_PASSWORD_MAX_CHARS && Password[Length] != 0; Length++) {
    CHAR16 C = Password[Length];
    if (C == u' ') {
      if (!Policy.Spaces) {
        return EFI_SECURITY_VIOLATION;
      }
    } else if (C >= u'0' && C <= u'9') {
      Number = TRUE;
    } else if (C >= u'A' && C <= u'Z') {
      Upper = TRUE;
    } else if (C >= u'a' && C <= u'z') {
      Lower = TRUE;
    } else if (C > 0x20 && C < 0x7F) {
      Symbol = TRUE;
    } else {
      return EFI_SECURITY_VIOLATION;  // outside the set a password may hold
    }
  }
  if (Length > CREDENTIAL_PASSWORD_MAX_CHARS || Length < Policy.MinLength || (Policy.Symbol && !Symbol) ||
      (Policy.Number && !Number) || (Policy.Upper && !Upper) || (Policy.Lower && !Lower)) {
    return EFI_SECURITY_VIOLATION;
  }
  *Chars = Length;
  return EFI_SUCCESS;
}

// The platform query: facts of the board the setup driver cannot read itself. Both answers come
// from the board-strap register (Platform/BoardStraps.h); a board without one has no jumper.
#include "SmmHandlers.h"

#include <Library/IoLib.h>
#include <Platform/BoardStraps.h>

EFI_STATUS EFIAPI PlatformQueryHandler(IN EFI_HANDLE DispatchHandle, IN CONST VOID *Context OPTIONAL,
                                       IN OUT VOID *CommBuffer OPTIONAL, IN OUT UINTN *CommBufferSize OPTIONAL) {
  (VOID)DispatchHandle;
  (VOID)Context;
  if (CommBuffer == NULL || CommBufferSize == NULL || *CommBufferSize < sizeof(PLATFORM_QUERY_MESSAGE)) {
    return EFI_INVALID_PARAMETER;
  }
  PLATFORM_QUERY_MESSAGE *Message = (PLATFORM_QUERY_MESSAGE *)CommBuffer;
  UINT8 Straps = IoRead8(BOARD_STRAP_PORT);
  if ((Straps & BOARD_STRAP_NOT_DECODED) != 0) {
    Straps = 0;
  }
  BOOLEAN HasJumper = (Straps & BOARD_STRAP_CLEAR_PASSWORD_JUMPER) != 0;
  switch (Message->Request) {
    case PLATFORM_QUERY_HAS_CLEAR_PASSWORD_JUMPER:
      Message->Answer = HasJumper ? 1 : 0;
      break;
    case PLATFORM_QUERY_CLEAR_PASSWORD_JUMPER_REMOVED:
      Message->Answer = (HasJumper && (Straps & BOARD_STRAP_JUMPER_REMOVED) != 0) ? 1 : 0;
      break;
    default:
      break;  // unknown request: the answer stays as sent
  }
  *CommBufferSize = sizeof(PLATFORM_QUERY_MESSAGE);
  return EFI_SUCCESS;
}

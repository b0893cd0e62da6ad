// Audio alerts on the PC speaker: PIT channel 2 in square-wave mode, gated to the speaker
// through port 0x61 for the tone's length. On the host the emulated machine records each tone;
// a virtual machine without a speaker device plays nothing.
#include "AudioAlerts.h"

#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PIT_FREQUENCY_HZ 1193182
#define PIT_CHANNEL2_DATA 0x42
#define PIT_MODE_COMMAND 0x43
#define PIT_CHANNEL2_SQUARE_WAVE 0xB6  // channel 2, low then high byte, mode 3, binary
#define SPEAKER_CONTROL 0x61
#define SPEAKER_GATE_AND_DATA 0x03

STATIC AUDIO_ALERT_PROTOCOL mAudioAlert = {AudioAlertFailure, AudioAlertSuccess};

STATIC EFI_STATUS PlayTone(IN UINT32 FrequencyHz, IN UINT32 Milliseconds) {
  UINT32 Divisor = PIT_FREQUENCY_HZ / FrequencyHz;
  IoWrite8(PIT_MODE_COMMAND, PIT_CHANNEL2_SQUARE_WAVE);
  IoWrite8(PIT_CHANNEL2_DATA, (UINT8)(Divisor & 0xFF));
  IoWrite8(PIT_CHANNEL2_DATA, (UINT8)(Divisor >> 8));
  UINT8 Control = IoRead8(SPEAKER_CONTROL);
  IoWrite8(SPEAKER_CONTROL, (UINT8)(Control | SPEAKER_GATE_AND_DATA));
  (VOID)gBS->Stall(Milliseconds * 1000);
  IoWrite8(SPEAKER_CONTROL, (UINT8)(Control & ~SPEAKER_GATE_AND_DATA));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AudioAlertFailure(VOID) { return PlayTone(AUDIO_FAILURE_TONE_HZ, AUDIO_FAILURE_TONE_MS); }

EFI_STATUS EFIAPI AudioAlertSuccess(VOID) { return PlayTone(AUDIO_SUCCESS_TONE_HZ, AUDIO_SUCCESS_TONE_MS); }

EFI_STATUS InstallAudioAlerts(IN EFI_HANDLE ImageHandle) {
  (VOID)ImageHandle;
  EFI_HANDLE Handle = NULL;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &gAudioAlertProtocolGuid, &mAudioAlert, NULL);
}

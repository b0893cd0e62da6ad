// The platform's audio alerts on the PC speaker.
#pragma once
#include <Uefi.h>
#include <Protocol/AudioAlert.h>

#define AUDIO_FAILURE_TONE_HZ 440
#define AUDIO_FAILURE_TONE_MS 400
#define AUDIO_SUCCESS_TONE_HZ 1320
#define AUDIO_SUCCESS_TONE_MS 120

EFI_STATUS InstallAudioAlerts(IN EFI_HANDLE ImageHandle);
EFI_STATUS EFIAPI AudioAlertFailure(VOID);
EFI_STATUS EFIAPI AudioAlertSuccess(VOID);

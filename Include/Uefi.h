// Everything an image needs of the UEFI base layer.
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Uefi/UefiSpec.h>
#include <Uefi/Protocol/DevicePath.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/SimpleTextIn.h>
#include <Uefi/Protocol/SimpleTextInEx.h>
#include <Uefi/Protocol/SimpleTextOut.h>
#include <Uefi/Guid/GlobalVariable.h>
#include <Uefi/Guid/EventGroup.h>

// Setup launcher: what its entry (SetupLauncher.cpp) and its front page (FrontPage.cpp) share.
#pragma once
#include <Uefi.h>
#include <Uefi/Protocol/FormBrowser2.h>
#include <Uefi/UefiHii.h>

// The setup menus in front-page order. An entry's question id is SETUP_MENU_QUESTION_BASE
// plus its menu (FrontPage.formset).
typedef enum {
  SetupMenuMain,
  SetupMenuSecurity,
  SetupMenuAdvanced,
  SetupMenuUefiDrivers,
  SetupMenuCount,
  SetupMenuNone = SetupMenuCount
} SETUP_MENU;

#define SETUP_MENU_QUESTION_BASE 0x1001

// Publishes the front page (its package list, device path and configuration access).
EFI_STATUS PublishFrontPage(VOID);

// Withdraws what PublishFrontPage published.
VOID WithdrawFrontPage(VOID);

// Marks a menu whose formset is not published: its entry's help says so and choosing it
// stays on the front page.
VOID MarkMenuUnavailable(IN SETUP_MENU Menu);

// Shows the front page until the user chooses a menu (returned in *Chosen) or leaves the page
// (SetupMenuNone).
EFI_STATUS ShowFrontPage(IN EFI_FORM_BROWSER2_PROTOCOL *Browser, OUT SETUP_MENU *Chosen);

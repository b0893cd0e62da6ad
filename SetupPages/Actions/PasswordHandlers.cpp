// Password actions of the Security formset. The credential store checks, keeps and verifies the
// passwords; this file only collects them through the password dialog. Every entry the dialog
// hands over is wiped and freed before the function that asked for it returns.
#include "PasswordHandlers.h"
#include "Dialogs.h"
#include "SetupForms.h"
#include "SetupPages.h"

#include <Guid/SetupVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/AudioAlert.h>
#include <Protocol/CredentialStore.h>
#include <Protocol/LocalUserAuth.h>
#include <Protocol/PasswordDialog.h>
#include <Protocol/PasswordStateNotify.h>

// String ids of the password texts.
#define STR_OK 285
#define STR_ADMIN_PASSWORD_TITLE 1044
#define STR_POWER_ON_PASSWORD_TITLE 1045
#define STR_CHANGE_ADMIN_PASSWORD_TITLE 1047
#define STR_CHANGE_POWER_ON_PASSWORD_TITLE 1049
#define STR_ENTER_ADMIN_PASSWORD 1050
#define STR_ENTER_POWER_ON_PASSWORD 1051
#define STR_REENTER_PASSWORD 1052
#define STR_PASSWORDS_DIFFER 1053
#define STR_PASSWORD_EMPTY 1054
#define STR_TYPE_OLD_PASSWORD 1055
#define STR_TYPE_NEW_PASSWORD 1056
#define STR_INVALID_PASSWORD 1057
#define STR_POLICY_ERROR 1058
#define STR_POLICY_CRITERIA 1059
#define STR_POLICY_MIN_LENGTH 1060
#define STR_POLICY_NO_SPACES 1061
#define STR_ADMIN_CREDENTIALS_TITLE 1062
#define STR_INVALID_CREDENTIALS 1063
#define STR_POLICY_TITLE 1195
#define STR_POLICY_SYMBOL 1197
#define STR_POLICY_NUMBER 1198
#define STR_POLICY_UPPER_CASE 1199
#define STR_POLICY_LOWER_CASE 1200
#define STR_JUMPER_REMOVED 1226
#define STR_JUMPER_REPLACE 1227
#define STR_JUMPER_BLANK 1228
#define STR_JUMPER_ERROR_TITLE 1229
#define STR_CONFIRM 1230

// DZ_SecurityOptions bytes.
#define SECURITY_OPTIONS_MIN_LENGTH 0
// The minimum length is a 16-bit value in bytes 0 and 1, which is why the single-byte rules start
// at 2.
#define SECURITY_OPTIONS_SYMBOL 2
#define SECURITY_OPTIONS_NUMBER 3
#define SECURITY_OPTIONS_UPPER_CASE 4
#define SECURITY_OPTIONS_LOWER_CASE 5
#define SECURITY_OPTIONS_SPACES 6
#define SECURITY_OPTIONS_JUMPER_POLICY 11
#define JUMPER_POLICY_HONOR 1

#define PLATFORM_QUERY_JUMPER_REMOVED 1
// In bytes, as UnicodeSPrint expects: room for 500 CHAR16 units, terminator included.
#define POLICY_LINE_BUFFER_SIZE 1000
#define SMC_IN_PROGRESS_VARIABLE_NAME u"SmcInProgress"

// One typed entry: the dialog's pool string and its length in characters.
typedef struct {
  // Owned by the entry until WipeEntry releases it or, in AuthenticateAdministrator, the pointer
  // is handed to the caller.
  CHAR16 *Text;
  UINT16 Length;
} PASSWORD_ENTRY;

// Kept for the driver's lifetime once looked up.
BOOLEAN mAudioAlertLookedUp = FALSE;
// NULL after the lookup means no alerts for the rest of the driver's lifetime; the lookup is not
// tried again.
AUDIO_ALERT_PROTOCOL *mAudioAlert = NULL;
STATIC UINT8 mAudioAlertSettings[DZ_AUDIO_ALERT_VARSTORE_SIZE];

// The exit paths call this for every entry they declared, including ones that were not read or
// were already wiped, so Text may be NULL here. Clearing Length keeps the pair consistent for a
// second call.
STATIC VOID WipeEntry(IN OUT PASSWORD_ENTRY *Entry) {
  WipeAndFreeString(&Entry->Text, Entry->Length);
  Entry->Length = 0;
}

// The dialog may deliver no string at all or an empty one; both count as nothing typed. Callers
// test this before EntriesMatch, which dereferences both texts.
STATIC BOOLEAN EntryIsEmpty(IN CONST PASSWORD_ENTRY *Entry) { return Entry->Text == NULL || Entry->Text[0] == 0; }

// Exact comparison of two entries that both hold text.
STATIC BOOLEAN EntriesMatch(IN CONST PASSWORD_ENTRY *First, IN CONST PASSWORD_ENTRY *Second) {
  return StrCmp(First->Text, Second->Text) == 0;
}

// Printable ASCII only: whatever else a password held could not be typed again everywhere the
// password is asked, so it is refused instead of being stored.
STATIC BOOLEAN EntryIsInCharacterSet(IN CONST PASSWORD_ENTRY *Entry) {
  if (Entry->Text == NULL) {
    return TRUE;
  }
  for (CONST CHAR16 *Character = Entry->Text; *Character != 0; Character++) {
    // Space (0x20) and tilde (0x7E) are the outermost characters accepted; a tab (0x09), DEL
    // (0x7F) or an accented letter such as 0xE9 is refused.
    if (*Character < 0x20 || *Character > 0x7E) {
      return FALSE;
    }
  }
  return TRUE;
}

// The store and the dialog, with a credential transaction open (EFI_WRITE_PROTECTED when the
// store cannot open one).
STATIC EFI_STATUS OpenPasswordServices(OUT CREDENTIAL_STORE_PROTOCOL **Store, OUT PASSWORD_DIALOG_PROTOCOL **Dialog) {
  *Store = NULL;
  *Dialog = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)Store);
  if (EFI_ERROR(Status) || *Store == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // The dialog is located before the transaction is opened, so a missing dialog does not leave a
  // transaction behind.
  Status = gBS->LocateProtocol(&gPasswordDialogProtocolGuid, NULL, (VOID **)Dialog);
  if (EFI_ERROR(Status) || *Dialog == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  Status = (*Store)->BeginTransaction();
  // A transaction that is already open is simply used, so an earlier action that left one open
  // does not block the next.
  return (Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED) ? EFI_SUCCESS : EFI_WRITE_PROTECTED;
}

// EFI_SUCCESS with *Count 1 and the handle when the store holds Name.
STATIC EFI_STATUS FindNamedCredential(IN CREDENTIAL_STORE_PROTOCOL *Store, IN CONST CHAR16 *Name,
                                      OUT UINT64 *Handle, OUT UINT64 *Count) {
  CREDENTIAL_INFO Info;
  ZeroMem(&Info, sizeof(Info));
  UINTN Size = sizeof(Info);
  *Count = 0;
  // The handle is copied out whatever the status, and is 0 if the store did not fill Info. Callers
  // must check both the status and Count before using it.
  EFI_STATUS Status = Store->FindCredential(Name, u"", &Size, &Info, Count);
  *Handle = Info.Handle;
  return Status;
}

// Asks for one entry. An entry longer than the dialog takes comes back as EFI_BAD_BUFFER_SIZE.
STATIC EFI_STATUS ReadEntry(IN PASSWORD_DIALOG_PROTOCOL *Dialog, IN CONST CHAR16 *Title, IN CONST CHAR16 *Prompt,
                            OUT PASSWORD_ENTRY *Entry) {
  // Cleared before the dialog runs, so the caller can wipe the entry on every path, whatever this
  // function returns.
  Entry->Text = NULL;
  Entry->Length = 0;
  CONST CHAR16 *Prompts[1] = {Prompt};
  EFI_STATUS Status =
      Dialog->ReadPassword(Title, 1, Prompts, 1, PASSWORD_DIALOG_MAX_LENGTH, &Entry->Length, &Entry->Text);
  if (EFI_ERROR(Status)) {
    WipeEntry(Entry);  // a dialog may leave something behind even when it fails
    return Status;
  }
  // The limit was already given to the dialog; the text itself is measured again so that an
  // over-long one gets its own status. ReadNewEntries turns that status into the policy message,
  // while ChangePassword treats it as a wrong old password.
  if (Entry->Text != NULL && StrLen(Entry->Text) > PASSWORD_DIALOG_MAX_LENGTH) {
    WipeEntry(Entry);
    return EFI_BAD_BUFFER_SIZE;
  }
  return EFI_SUCCESS;
}

// A confirmed password change is committed at once. A form browser saves only stores whose
// questions changed, and a password action changes none, so a change left for the next save
// would never reach the driver and be lost when setup is left.
STATIC VOID CommitCredentialChange(IN CONST CHAR16 *Name, IN BOOLEAN Present) {
  // The transaction ends before the announcement, so whoever is notified runs after the change has
  // been committed and not in the middle of it.
  EndCredentialTransaction(1);
  NotifyPasswordChange(Name, Present);
}

// An over-long or out-of-set entry is the policy's business: the user sees the policy message.
STATIC EFI_STATUS RefuseOnPolicy(VOID) {
  // The status is the one the store uses for a policy refusal, so callers see the same result
  // whichever side refused. The message has been shown by then, which is why they go straight to
  // their cleanup instead of through the branch that shows it again.
  ShowPasswordPolicy();
  return EFI_SECURITY_VIOLATION;
}

// A new password and its confirmation; an entry longer than the policy allows is refused whole.
STATIC EFI_STATUS ReadNewEntries(IN PASSWORD_DIALOG_PROTOCOL *Dialog, IN CONST CHAR16 *Title, IN CONST CHAR16 *Prompt,
                                 IN CONST CHAR16 *Confirm, OUT PASSWORD_ENTRY *First, OUT PASSWORD_ENTRY *Second) {
  // If the confirmation fails, First already holds a typed password. Callers must therefore wipe
  // both entries even when this returns an error.
  EFI_STATUS Status = ReadEntry(Dialog, Title, Prompt, First);
  if (!EFI_ERROR(Status)) {
    Status = ReadEntry(Dialog, Title, Confirm, Second);
  }
  return Status == EFI_BAD_BUFFER_SIZE ? RefuseOnPolicy() : Status;
}

BOOLEAN LocalUserCredentialExists(VOID) {
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  // A store that cannot be located reads as no local user. CreatePassword and ChangePassword open
  // the store successfully before they ask, so for them the answer comes from the lookup.
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store)) || Store == NULL) {
    return FALSE;
  }
  UINT64 Handle = 0;
  UINT64 Count = 0;
  return FindNamedCredential(Store, LOCAL_USER_CREDENTIAL_NAME, &Handle, &Count) == EFI_SUCCESS && Count == 1;
}

STATIC EFI_STATUS AuthenticateLocalUser(VOID) {
  LOCAL_USER_AUTH_PROTOCOL *LocalUser = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gLocalUserAuthProtocolGuid, NULL, (VOID **)&LocalUser);
  if (EFI_ERROR(Status) || LocalUser == NULL || LocalUser->Authenticate == NULL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  return LocalUser->Authenticate(1);
}

VOID NotifyPasswordChange(IN CONST CHAR16 *Name, IN BOOLEAN Present) {
  PASSWORD_STATE_NOTIFY_PROTOCOL *Notify = NULL;
  // Notification is best effort: without a listener the password change still stands, and no
  // caller learns of it.
  if (EFI_ERROR(gBS->LocateProtocol(&gPasswordStateNotifyProtocolGuid, NULL, (VOID **)&Notify)) || Notify == NULL ||
      Notify->PasswordChanged == NULL) {
    return;
  }
  (VOID)Notify->PasswordChanged(Name, Present ? 1 : 0);
}

// Builds the message from the rules currently switched on and shows it in the password dialog.
// Without the strings, the dialog or the options nothing is shown, and callers return their
// refusal status all the same.
VOID ShowPasswordPolicy(VOID) {
  PASSWORD_DIALOG_PROTOCOL *Dialog = NULL;
  if (mSetupStringsHiiHandle == NULL ||
      EFI_ERROR(gBS->LocateProtocol(&gPasswordDialogProtocolGuid, NULL, (VOID **)&Dialog)) || Dialog == NULL) {
    return;
  }
  UINT8 *Options = NULL;
  UINTN Size = 0;
  // Read from the stored variable rather than the browser's copy, so policy edits not yet saved do
  // not appear in the message.
  if (EFI_ERROR(GetVariable2(DZ_SECURITY_OPTIONS_VARSTORE_NAME, &gSetupVariableGuid, (VOID **)&Options, &Size)) ||
      Options == NULL) {
    return;
  }
  // Bytes up to SECURITY_OPTIONS_SPACES are indexed below; a shorter variable would be read past
  // its end.
  if (Size < DZ_SECURITY_OPTIONS_VARSTORE_SIZE) {
    FreePool(Options);
    return;
  }

  CHAR16 *Lines[DIALOG_MESSAGE_LINES_MAX];
  ZeroMem(Lines, sizeof(Lines));
  UINTN Count = 0;
  (VOID)AppendPackageString(Lines, &Count, STR_POLICY_ERROR);
  (VOID)AppendPackageString(Lines, &Count, STR_POLICY_CRITERIA);
  CHAR16 *MinimumLabel = GetSharedSetupString(STR_POLICY_MIN_LENGTH);
  if (MinimumLabel != NULL) {
    CHAR16 *Line = (CHAR16 *)AllocateZeroPool(POLICY_LINE_BUFFER_SIZE);
    if (Line != NULL) {
      // Bytes 08 00 give 8, and the line then ends in ": 8 characters".
      UINT16 MinimumLength = ReadUnaligned16((CONST UINT16 *)&Options[SECURITY_OPTIONS_MIN_LENGTH]);
      UnicodeSPrint(Line, POLICY_LINE_BUFFER_SIZE, u"%s : %d characters", MinimumLabel, (int)MinimumLength);
      Lines[Count++] = Line;
    }
    FreePool(MinimumLabel);
  }
  STATIC CONST struct {
    UINT8 Offset;
    EFI_STRING_ID StringId;
  } Rules[] = {
      {SECURITY_OPTIONS_SYMBOL, STR_POLICY_SYMBOL},
      {SECURITY_OPTIONS_NUMBER, STR_POLICY_NUMBER},
      {SECURITY_OPTIONS_UPPER_CASE, STR_POLICY_UPPER_CASE},
      {SECURITY_OPTIONS_LOWER_CASE, STR_POLICY_LOWER_CASE},
  };
  for (UINTN Rule = 0; Rule < ARRAY_SIZE(Rules); Rule++) {
    if (Options[Rules[Rule].Offset] != 0) {
      (VOID)AppendPackageString(Lines, &Count, Rules[Rule].StringId);
    }
  }
  // This byte has the opposite sense to the rules above: they add a line when set, this one when
  // it is 0. With the symbol byte 1, the number byte 0 and the spaces byte 0, the symbol and
  // no-spaces lines appear but the number line does not.
  if (Options[SECURITY_OPTIONS_SPACES] == 0) {
    (VOID)AppendPackageString(Lines, &Count, STR_POLICY_NO_SPACES);
  }
  FreePool(Options);

  CHAR16 *Title = GetSharedSetupString(STR_POLICY_TITLE);
  CHAR16 *Button = GetSharedSetupString(STR_OK);
  CONST CHAR16 *Buttons[1] = {Button};
  (VOID)Dialog->ShowMessage(Title, (UINT8)Count, Lines, 1, Buttons, 0, 0);
  // Every line up to Count is a pool string of its own, so they can be freed only after
  // ShowMessage has returned.
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePool(Lines[Index]);
  }
  if (Title != NULL) {
    FreePool(Title);
  }
  if (Button != NULL) {
    FreePool(Button);
  }
}

// Decides whether a password may be created now. The policy byte comes from the browser's copy of
// the options, so an unsaved change to it already counts. If that copy cannot be read, the answer
// is a refusal without a message.
EFI_STATUS CheckClearPasswordJumper(VOID) {
  UINT8 Options[DZ_SECURITY_OPTIONS_VARSTORE_SIZE];
  ZeroMem(Options, sizeof(Options));
  BOOLEAN Read = !EFI_ERROR(
      GetBrowserStore(&gSetupVariableGuid, DZ_SECURITY_OPTIONS_VARSTORE_NAME, sizeof(Options), Options));
  // Answer starts at 0, so a query that brings nothing back counts as the jumper being in place.
  PLATFORM_QUERY_MESSAGE Query = {PLATFORM_QUERY_JUMPER_REMOVED, 0};
  SendPlatformQuery(&Query);
  // A removed jumper blocks only under the honour policy: with a nonzero Answer and policy byte 1
  // the box appears and creation is refused, while with policy byte 0 the same Answer passes.
  if (Query.Answer != 0 && Read && Options[SECURITY_OPTIONS_JUMPER_POLICY] == JUMPER_POLICY_HONOR) {
    (VOID)ShowMessageBox(STR_JUMPER_ERROR_TITLE, 0, 0, STR_CONFIRM, 3, (UINTN)STR_JUMPER_REMOVED,
                         (UINTN)STR_JUMPER_REPLACE, (UINTN)STR_JUMPER_BLANK);
    return EFI_INVALID_PARAMETER;
  }
  return Read ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Creates the password called Name, provided the store holds none. EFI_SUCCESS does not prove that
// one was created: empty or differing entries also return it once the user has seen the message.
// Any name other than ADMIN_PASSWORD_NAME gets the power-on texts, but the store is still asked
// for Name itself.
EFI_STATUS CreatePassword(IN CONST CHAR16 *Name) {
  BOOLEAN IsAdmin = StrCmp(Name, ADMIN_PASSWORD_NAME) == 0;
  EFI_STRING_ID TitleId = IsAdmin ? STR_ADMIN_PASSWORD_TITLE : STR_POWER_ON_PASSWORD_TITLE;
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  PASSWORD_DIALOG_PROTOCOL *Dialog = NULL;
  EFI_STATUS Status = OpenPasswordServices(&Store, &Dialog);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  CHAR16 *Title = GetSetupString(mSetupStringsHiiHandle, TitleId);
  CHAR16 *Prompt = GetSetupString(mSetupStringsHiiHandle, IsAdmin ? STR_ENTER_ADMIN_PASSWORD : STR_ENTER_POWER_ON_PASSWORD);
  CHAR16 *Confirm = GetSetupString(mSetupStringsHiiHandle, STR_REENTER_PASSWORD);
  PASSWORD_ENTRY First = {NULL, 0};
  PASSWORD_ENTRY Second = {NULL, 0};
  UINT64 Handle = 0;
  UINT64 Count = 0;

  // Only a plain "not found" with a count of 0 lets creation go on. A lookup that fails in another
  // way also ends as EFI_ALREADY_STARTED, since an existing password cannot be ruled out.
  if (FindNamedCredential(Store, Name, &Handle, &Count) != EFI_NOT_FOUND || Count != 0) {
    Status = EFI_ALREADY_STARTED;
    goto Done;
  }
  // Where a local user is enrolled, that user must authenticate before a new password is even
  // asked for.
  if (LocalUserCredentialExists()) {
    Status = AuthenticateLocalUser();
    if (EFI_ERROR(Status)) {
      goto Done;
    }
  }
  Status = ReadNewEntries(Dialog, Title, Prompt, Confirm, &First, &Second);
  if (EFI_ERROR(Status)) {
    goto Done;
  }
  // Must come before the comparison: two empty entries would match, and a NULL text cannot be
  // compared.
  if (EntryIsEmpty(&First) || EntryIsEmpty(&Second)) {
    (VOID)ShowMessageBox(TitleId, 0, 0, STR_OK, 1, (UINTN)STR_PASSWORD_EMPTY);
    Status = EFI_SUCCESS;
    goto Done;
  }
  if (!EntriesMatch(&First, &Second)) {
    (VOID)ShowMessageBox(TitleId, 0, 0, STR_OK, 1, (UINTN)STR_PASSWORDS_DIFFER);
    Status = EFI_SUCCESS;
    goto Done;
  }
  // Testing one entry is enough, as the two are known to be equal here.
  if (!EntryIsInCharacterSet(&First)) {
    Status = RefuseOnPolicy();
    goto Done;
  }
  {
    // The inner block keeps this initialised variable out of the scope that the jumps to Done
    // cross.
    UINT64 NewHandle = CREDENTIAL_HANDLE_ANY;
    Status = Store->CreateCredential(Name, First.Text, &NewHandle);
  }
  if (Status == EFI_SECURITY_VIOLATION) {
    ShowPasswordPolicy();
  } else if (Status == EFI_SUCCESS) {
    CommitCredentialChange(Name, TRUE);
  }

// Shared by success and failure. The typed texts are wiped first; the titles and prompts hold
// nothing secret and are only freed.
Done:
  WipeEntry(&First);
  WipeEntry(&Second);
  if (Title != NULL) {
    FreePool(Title);
  }
  if (Prompt != NULL) {
    FreePool(Prompt);
  }
  if (Confirm != NULL) {
    FreePool(Confirm);
  }
  return Status;
}

// Replaces or removes the password called Name once the user has proved the right to do so: with
// the old password or, for the administrator password when a local user is enrolled, by local-user
// authentication. A wrong old password and differing new entries are explained to the user and
// return EFI_SUCCESS, so that status does not prove a change.
EFI_STATUS ChangePassword(IN CONST CHAR16 *Name) {
  BOOLEAN IsAdmin = StrCmp(Name, ADMIN_PASSWORD_NAME) == 0;
  EFI_STRING_ID TitleId = IsAdmin ? STR_CHANGE_ADMIN_PASSWORD_TITLE : STR_CHANGE_POWER_ON_PASSWORD_TITLE;
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  PASSWORD_DIALOG_PROTOCOL *Dialog = NULL;
  EFI_STATUS Status = OpenPasswordServices(&Store, &Dialog);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  CHAR16 *Title = GetSetupString(mSetupStringsHiiHandle, TitleId);
  CHAR16 *OldPrompt = GetSetupString(mSetupStringsHiiHandle, STR_TYPE_OLD_PASSWORD);
  CHAR16 *NewPrompt = GetSetupString(mSetupStringsHiiHandle, STR_TYPE_NEW_PASSWORD);
  CHAR16 *Confirm = GetSetupString(mSetupStringsHiiHandle, STR_REENTER_PASSWORD);
  PASSWORD_ENTRY Old = {NULL, 0};
  PASSWORD_ENTRY New = {NULL, 0};
  PASSWORD_ENTRY Again = {NULL, 0};
  UINT64 Handle = 0;
  UINT64 Count = 0;
  BOOLEAN Verified = FALSE;
  BOOLEAN OldTooLong = FALSE;
  BOOLEAN LocalUser = IsAdmin && LocalUserCredentialExists();

  // Only confirms that the authentication service exists. The user is asked later, once the store
  // has confirmed that there is a password to change.
  if (LocalUser) {
    LOCAL_USER_AUTH_PROTOCOL *LocalUserAuth = NULL;
    Status = gBS->LocateProtocol(&gLocalUserAuthProtocolGuid, NULL, (VOID **)&LocalUserAuth);
    if (EFI_ERROR(Status) || LocalUserAuth == NULL) {
      Status = EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
      goto Done;
    }
  } else {
    // An old password longer than any password can be is simply not the right one.
    Status = ReadEntry(Dialog, Title, OldPrompt, &Old);
    // Remembered instead of returned, so an over-long entry goes through the lookup and ends in
    // the same message as any other wrong password.
    OldTooLong = Status == EFI_BAD_BUFFER_SIZE;
    if (EFI_ERROR(Status) && !OldTooLong) {
      goto Done;
    }
  }
  // An absent password is answered like a wrong one; a store that cannot look it up, with its status.
  Status = FindNamedCredential(Store, Name, &Handle, &Count);
  // Not found with a count of 0 falls through: Verified stays FALSE and the invalid-password
  // message follows.
  if (EFI_ERROR(Status) && !(Status == EFI_NOT_FOUND && Count == 0)) {
    goto Done;
  }
  if (Status == EFI_SUCCESS && Count == 1) {
    if (LocalUser) {
      Status = AuthenticateLocalUser();
      if (EFI_ERROR(Status)) {
        goto Done;
      }
      Verified = TRUE;
    } else if (!OldTooLong) {
      CONST CHAR16 *OldText = Old.Text != NULL ? Old.Text : u"";
      // The length is in bytes without the terminator: a four-character password passes 8. A
      // missing text is verified as an empty string.
      Verified = Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, NULL, OldText, StrLen(OldText) * sizeof(CHAR16));
    }
  }
  if (!Verified) {
    (VOID)ShowMessageBox(TitleId, 0, 0, STR_OK, 1, (UINTN)STR_INVALID_PASSWORD);
    Status = EFI_SUCCESS;
    goto Done;
  }

  Status = ReadNewEntries(Dialog, Title, NewPrompt, Confirm, &New, &Again);
  if (EFI_ERROR(Status)) {
    goto Done;
  }
  // Leaving both entries empty is how the user removes a password. If only one is empty, the next
  // test reports a mismatch and the password stays.
  if (EntryIsEmpty(&New) && EntryIsEmpty(&Again)) {
    // A deletion the store refuses is neither committed nor announced, yet the action still
    // returns EFI_SUCCESS.
    if (Store->DeleteCredential(Handle)) {
      CommitCredentialChange(Name, FALSE);
    }
    Status = EFI_SUCCESS;
    goto Done;
  }
  if (EntryIsEmpty(&New) || EntryIsEmpty(&Again) || !EntriesMatch(&New, &Again)) {
    (VOID)ShowMessageBox(TitleId, 0, 0, STR_OK, 1, (UINTN)STR_PASSWORDS_DIFFER);
    Status = EFI_SUCCESS;
    goto Done;
  }
  if (!EntryIsInCharacterSet(&New)) {
    Status = RefuseOnPolicy();
    goto Done;
  }
  // The local-user path has no old password: the store is handed the new one in its place.
  Status = Store->ChangeCredential(Handle, CREDENTIAL_TYPE_PASSWORD, LocalUser ? New.Text : Old.Text, New.Text);
  // The store can still refuse after verification: a policy refusal shows the rules, a denied
  // access the invalid-password message. Any other error reaches the caller without a message.
  if (Status == EFI_SECURITY_VIOLATION) {
    ShowPasswordPolicy();
  } else if (Status == EFI_ACCESS_DENIED) {
    (VOID)ShowMessageBox(TitleId, 0, 0, STR_OK, 1, (UINTN)STR_INVALID_PASSWORD);
  } else if (Status == EFI_SUCCESS) {
    // Only a change the store made is committed later and announced.
    CommitCredentialChange(Name, TRUE);
  }

Done:
  // Old stays in memory until here because ChangeCredential needs it again after the verification.
  WipeEntry(&Old);
  WipeEntry(&New);
  WipeEntry(&Again);
  CHAR16 *Strings[] = {Title, OldPrompt, NewPrompt, Confirm};
  for (UINTN Index = 0; Index < ARRAY_SIZE(Strings); Index++) {
    if (Strings[Index] != NULL) {
      FreePool(Strings[Index]);
    }
  }
  return Status;
}

EFI_STATUS CreatePasswordAction(IN CONST CHAR16 *Name) {
  // The jumper check comes first, so a refused request does not reach the store, open a
  // transaction or ask for a password.
  if (EFI_ERROR(CheckClearPasswordJumper())) {
    return EFI_INVALID_PARAMETER;
  }
  return CreatePassword(Name);
}

// Honoured only as a boot-service-only volatile variable: one the OS could have written (any
// runtime or non-volatile attribute) must not open the security restore.
STATIC BOOLEAN SmcInProgress(VOID) {
  UINT8 Value = 0;
  UINT32 Attributes = 0;
  UINTN Size = sizeof(Value);
  EFI_STATUS Status =
      gRT->GetVariable((CHAR16 *)SMC_IN_PROGRESS_VARIABLE_NAME, &gSetupVariableGuid, &Attributes, &Size, &Value);
  // The attributes must equal the boot-service bit (0x2) exactly: a non-volatile variable has 0x3
  // and a runtime one 0x6, and both are ignored. The value must also be a single nonzero byte.
  return Status == EFI_SUCCESS && Size == sizeof(Value) && Value != 0 && Attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS;
}

STATIC VOID SoundVerificationAlert(IN BOOLEAN Match) {
  // The flag is set before the lookup, so a failure is remembered too. The settings are read once,
  // and later changes to them do not affect this driver run.
  if (!mAudioAlertLookedUp) {
    mAudioAlertLookedUp = TRUE;
    UINTN Size = sizeof(mAudioAlertSettings);
    // Zeroed first, so a variable shorter than the buffer leaves its missing switches off.
    ZeroMem(mAudioAlertSettings, sizeof(mAudioAlertSettings));
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)DZ_AUDIO_ALERT_VARSTORE_NAME, &gSetupVariableGuid, NULL, &Size,
                                   mAudioAlertSettings)) ||
        EFI_ERROR(gBS->LocateProtocol(&gAudioAlertProtocolGuid, NULL, (VOID **)&mAudioAlert))) {
      mAudioAlert = NULL;
    }
  }
  // Byte 0 turns alerts during boot on, byte 1 those of the credential checks.
  if (mAudioAlert == NULL || mAudioAlertSettings[0] == 0 || mAudioAlertSettings[1] == 0) {
    return;
  }
  (VOID)(Match ? mAudioAlert->AlertSuccess() : mAudioAlert->AlertFailure());
}

STATIC VOID ShowInvalidCredentials(VOID) {
  (VOID)ShowMessageBox(STR_ADMIN_CREDENTIALS_TITLE, 0, 0, STR_OK, 1, (UINTN)STR_INVALID_CREDENTIALS);
}

// TRUE means the caller may go on, not that a password was typed. *Password stays NULL when
// SmcInProgress holds, when the local user authenticated or when no administrator password is set.
// Only a matching entry is handed out; the caller then owns the string and must wipe and free it,
// with *Size giving its bytes without the terminator.
BOOLEAN AuthenticateAdministrator(OUT CHAR16 **Password, OUT UINTN *Size) {
  if (Password == NULL || Size == NULL) {
    return FALSE;
  }
  *Password = NULL;
  *Size = 0;
  if (SmcInProgress()) {
    return TRUE;
  }

  // Without the store an administrator password cannot be ruled out: refuse.
  CREDENTIAL_STORE_PROTOCOL *Store = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCredentialStoreProtocolGuid, NULL, (VOID **)&Store)) || Store == NULL) {
    return FALSE;
  }
  UINT64 Handle = 0;
  UINT64 Count = 0;
  // An enrolled local user takes precedence: if that authentication fails, the administrator
  // password is not offered instead.
  if (FindNamedCredential(Store, LOCAL_USER_CREDENTIAL_NAME, &Handle, &Count) == EFI_SUCCESS) {
    EFI_STATUS Status = AuthenticateLocalUser();
    if (Status == EFI_SUCCESS) {
      return TRUE;
    }
    // The user who cancelled knows why nothing happened, so only real failures get the message.
    if (Status != EFI_ABORTED) {
      ShowInvalidCredentials();
    }
    return FALSE;
  }
  EFI_STATUS Found = FindNamedCredential(Store, ADMIN_PASSWORD_NAME, &Handle, &Count);
  if (Found == EFI_NOT_FOUND && Count == 0) {
    return TRUE;  // no administrator password
  }
  if (Found != EFI_SUCCESS || Count != 1) {
    ShowInvalidCredentials();  // the store cannot say: treated as a password not given
    return FALSE;
  }

  PASSWORD_DIALOG_PROTOCOL *Dialog = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gPasswordDialogProtocolGuid, NULL, (VOID **)&Dialog)) || Dialog == NULL) {
    return FALSE;
  }
  CHAR16 *Title = GetSetupString(mSetupStringsHiiHandle, STR_ADMIN_PASSWORD_TITLE);
  CHAR16 *Prompt = GetSetupString(mSetupStringsHiiHandle, STR_ENTER_ADMIN_PASSWORD);
  PASSWORD_ENTRY Entry = {NULL, 0};
  EFI_STATUS Status = ReadEntry(Dialog, Title, Prompt, &Entry);
  BOOLEAN Match = FALSE;
  // An empty entry is not verified and sounds no alert, but it still ends in the
  // invalid-credentials message below.
  if (!EFI_ERROR(Status) && !EntryIsEmpty(&Entry)) {
    UINTN EntrySize = StrLen(Entry.Text) * sizeof(CHAR16);
    Match = Store->VerifyCredential(Handle, CREDENTIAL_TYPE_PASSWORD, NULL, Entry.Text, EntrySize);
    SoundVerificationAlert(Match);
    if (Match) {
      *Password = Entry.Text;
      *Size = EntrySize;
      Entry.Text = NULL;  // the caller wipes it
    }
  }
  // After a match Text is NULL, so the string handed to the caller survives; after a mismatch this
  // wipes the typed text.
  WipeEntry(&Entry);
  if (!Match && Status != EFI_ABORTED) {
    ShowInvalidCredentials();
  }
  if (Title != NULL) {
    FreePool(Title);
  }
  if (Prompt != NULL) {
    FreePool(Prompt);
  }
  return Match;
}

// Events, event groups, timers on a virtual clock, and task priority levels: a queued
// notification runs as soon as the TPL is below its own, with the TPL raised to it meanwhile.
#include "EmuInternal.h"

#include <algorithm>
#include <chrono>

namespace {
// The two special event types get these as their Group, so SignalGroup with one of these GUIDs
// reaches them along with events that joined the same group through CreateEventEx.
const EFI_GUID mExitBootServicesGroup = {0x27abf055, 0xb1b8, 0x4c26, {0x80, 0x48, 0x74, 0x8f, 0x37, 0xba, 0xa2, 0xdf}};
const EFI_GUID mVirtualAddressChangeGroup = {
    0x13fa7698, 0xc831, 0x49c7, {0x87, 0xea, 0x8f, 0x43, 0xfc, 0xc2, 0x51, 0x96}};
// One tick is 100 ns, the unit of VirtualTime, TriggerTime and Period.
constexpr UINT64 mTicksPerMicrosecond = 10;
constexpr UINT64 mMinimumPeriod = 10000;  // 1 ms: a period of 0 means "every timer tick"

EFI_STATUS CreateEventCommon(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                             const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  EMU_BOOT_STATE &S = EmuActive();
  if (Event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 Known = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  // Both special values carry bits outside Known as well as EVT_NOTIFY_SIGNAL, so they are matched
  // whole before the mask test and still need a valid notify function and TPL below.
  bool Special = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if (!Special && (Type & ~Known) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  bool Notify = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if ((Type & EVT_NOTIFY_WAIT) != 0 && (Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Notify && (NotifyFunction == nullptr || NotifyTpl < TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Special && EventGroup != nullptr) {
    return EFI_INVALID_PARAMETER;  // these types name their group themselves
  }
  auto E = std::make_unique<EMU_EVENT>();
  E->Signature = EMU_EVENT_SIGNATURE;
  E->Type = Type;
  E->NotifyTpl = NotifyTpl;
  // Without a notify bit the function is dropped unchecked; such an event is never queued, so
  // DispatchAbove doesn't meet the null pointer.
  E->NotifyFunction = Notify ? NotifyFunction : nullptr;
  E->NotifyContext = NotifyContext;
  if (EventGroup != nullptr) {
    E->Group = *EventGroup;
  } else if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    E->Group = mExitBootServicesGroup;
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    E->Group = mVirtualAddressChangeGroup;
  }
  *Event = E.get();
  // The list owns the event and the handle is its heap address, which stays the same when the
  // unique_ptr moves.
  S.Events.push_back(std::move(E));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                              EFI_EVENT *Event) {
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::CreateEvent)) {
    return *Fault;
  }
  return CreateEventCommon(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  // Shares the CreateEvent fault with the plain call, and takes it before the parameters are
  // checked.
  if (auto Fault = EmuTakeCallFault(EMU_FAULT_CALL::CreateEvent)) {
    return *Fault;
  }
  return CreateEventCommon(Type, NotifyTpl, NotifyFunction, const_cast<VOID *>(NotifyContext), EventGroup, Event);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_EVENT *E = S.ValidEvent(Event);
  if (E == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A grouped event signals its whole group, itself included. SignalGroup dispatches by itself,
  // while SignalOne only marks and queues, hence the extra call in the other branch.
  if (E->Group) {
    S.SignalGroup(*E->Group);
  } else {
    S.SignalOne(*E);
    S.DispatchAbove(S.Tpl);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  EMU_BOOT_STATE &S = EmuActive();
  if (S.ValidEvent(Event) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  S.Registrations.remove_if([&](const auto &Reg) { return Reg->Event == Event; });
  S.Events.remove_if([&](const auto &E) { return E.get() == Event; });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_EVENT *E = S.ValidEvent(Event);
  if (E == nullptr || (E->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // A pending timer is brought forward to its trigger: at time 500 with a trigger at 800, the
  // clock moves 300 ticks. Other timers due in that span fire too.
  if (!E->Signaled && E->TriggerTime != 0) {
    // Polling a timer lets its time pass.
    S.AdvanceTime(E->TriggerTime > S.VirtualTime ? E->TriggerTime - S.VirtualTime : 0);
    // Notifications run while time advances and may close this event, so the handle is looked up
    // again before use.
    E = S.ValidEvent(Event);
    if (E == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // The notify function of a wait event gets a chance to signal it here. If the current TPL is not
  // below NotifyTpl, it stays queued, and the Queued test keeps later polls from queueing it
  // twice.
  if (!E->Signaled && (E->Type & EVT_NOTIFY_WAIT) != 0 && !E->Queued) {
    E->Queued = true;
    E->QueueOrder = S.NextQueueOrder++;
    S.DispatchAbove(S.Tpl);
    E = S.ValidEvent(Event);
    if (E == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (E->Signaled) {
    // A successful check consumes the signal, so the next one needs a new signal.
    E->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  EMU_BOOT_STATE &S = EmuActive();
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.Tpl != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (;;) {
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      EFI_STATUS Status = S.BootServices.CheckEvent(Event[I]);
      // Errors end the wait as well; Index then tells which handle was rejected.
      if (Status != EFI_NOT_READY) {
        *Index = I;
        return Status;
      }
    }
    // Nothing signalled: let time run to the next timer, if any could still fire.
    UINT64 Next = 0;
    // All armed timers count, not just the awaited events, because the notification of another
    // timer may signal one of them. Next stays 0 if none is armed.
    for (const auto &E : S.Events) {
      if (E->TriggerTime != 0 && (Next == 0 || E->TriggerTime < Next)) {
        Next = E->TriggerTime;
      }
    }
    // Key events: the terminal is waited on in real time (up to the next timer); without one,
    // a wait for keys alone ends as soon as no key can come.
    EMU_CONSOLE &Console = EMU_CONSOLE::Of(S);
    bool KeysOnly = true;
    bool ForKey = false;
    for (UINTN I = 0; I < NumberOfEvents; I++) {
      bool IsKey = Console.IsKeyEvent(Event[I]);
      ForKey = ForKey || IsKey;
      KeysOnly = KeysOnly && IsKey;
    }
    if (ForKey && Console.KeyCanArrive()) {
      // Left is 0 only when no timer is armed; one already due gives 1 to keep the cases apart.
      UINT64 Left = Next > S.VirtualTime ? Next - S.VirtualTime : (Next != 0 ? 1 : 0);
      auto Start = std::chrono::steady_clock::now();
      // Rounds up to whole microseconds: 25 ticks become 3, and 1 tick becomes 1 rather than 0.
      bool Got = Console.AwaitKey((Left + mTicksPerMicrosecond - 1) / mTicksPerMicrosecond);
      UINT64 Waited = (UINT64)std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - Start).count() * mTicksPerMicrosecond;
      // Real waiting time is charged to the virtual clock, but not past the next timer. With Left
      // at 25, a key after 1 microsecond adds 10 ticks and one after 4 adds 25, not 40. Without a
      // key the full Left passes and the timer fires.
      S.AdvanceTime(Got && Left != 0 ? std::min(Waited, Left) : (Got ? Waited : Left));
      continue;
    }
    // Checked before the timers, since a periodic timer would otherwise keep this loop running
    // forever.
    if (ForKey && KeysOnly) {
      S.Log.Add(EMU_LOG_KIND::Note, "WaitForEvent: no key can come any more");
      return EFI_NOT_READY;
    }
    if (Next == 0) {
      S.Log.Add(EMU_LOG_KIND::Note, "WaitForEvent: no event can be signalled any more");
      return EFI_NOT_READY;
    }
    S.AdvanceTime(Next > S.VirtualTime ? Next - S.VirtualTime : 0);
  }
}

EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EMU_BOOT_STATE &S = EmuActive();
  EMU_EVENT *E = S.ValidEvent(Event);
  if (E == nullptr || (E->Type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    // Only disarms the timer; a signal or queued notification it already caused remains.
    case TimerCancel:
      E->TriggerTime = 0;
      E->Period = 0;
      return EFI_SUCCESS;
    case TimerRelative:
      E->Period = 0;
      // At least one tick, because a TriggerTime of 0 means unarmed: a zero delay at time 0 gives
      // 1.
      E->TriggerTime = S.VirtualTime + std::max<UINT64>(TriggerTime, 1);
      return EFI_SUCCESS;
    case TimerPeriodic:
      // The lower bound also keeps Period nonzero, as AdvanceTime treats 0 as one-shot.
      E->Period = std::max<UINT64>(TriggerTime, mMinimumPeriod);
      E->TriggerTime = S.VirtualTime + E->Period;
      return EFI_SUCCESS;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_TPL EFIAPI RaiseTPL(EFI_TPL NewTpl) {
  EMU_BOOT_STATE &S = EmuActive();
  EFI_TPL Old = S.Tpl;
  if (NewTpl < Old || NewTpl > TPL_HIGH_LEVEL) {
    S.Log.Add(EMU_LOG_KIND::Fault, "RaiseTPL(" + std::to_string(NewTpl) + ") at TPL " + std::to_string(Old) +
                                       " is invalid; ignored");
    return Old;
  }
  S.Tpl = NewTpl;
  return Old;
}

VOID EFIAPI RestoreTPL(EFI_TPL OldTpl) {
  EMU_BOOT_STATE &S = EmuActive();
  if (OldTpl > S.Tpl || OldTpl < TPL_APPLICATION) {
    S.Log.Add(EMU_LOG_KIND::Fault, "RestoreTPL(" + std::to_string(OldTpl) + ") at TPL " + std::to_string(S.Tpl) +
                                       " is invalid; ignored");
    return;
  }
  // Runs what was held back above OldTpl, then leaves Tpl at OldTpl.
  S.DispatchAbove(OldTpl);
}

EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
  // No real delay: 5 microseconds move the clock 50 ticks, firing the timers due on the way.
  EmuActive().AdvanceTime((UINT64)Microseconds * mTicksPerMicrosecond);
  return EFI_SUCCESS;
}
}  // namespace

// ---------------------------------------------------------------------------------------------

EMU_EVENT *EMU_BOOT_STATE::ValidEvent(EFI_EVENT Event) const {
  if (Event == nullptr) {
    return nullptr;
  }
  // Compares addresses without dereferencing the handle, so a closed or made-up one can be tested.
  for (const auto &E : Events) {
    if (E.get() == Event) {
      return E.get();
    }
  }
  return nullptr;
}

void EMU_BOOT_STATE::SignalOne(EMU_EVENT &E) {
  // Signalling twice before the signal is consumed counts once.
  if (E.Signaled) {
    return;
  }
  E.Signaled = true;
  if ((E.Type & EVT_NOTIFY_SIGNAL) != 0 && !E.Queued) {
    E.Queued = true;
    E.QueueOrder = NextQueueOrder++;
  }
}

void EMU_BOOT_STATE::SignalGroup(const EFI_GUID &Group) {
  // Marks the whole group before anything runs, so notifications follow TPL order and none can
  // change Events during this loop.
  for (auto &E : Events) {
    if (E->Group && EmuGuidEqual(*E->Group, Group)) {
      SignalOne(*E);
    }
  }
  DispatchAbove(Tpl);
}

void EMU_BOOT_STATE::DispatchAbove(EFI_TPL Level) {
  // Picks the highest TPL first, then the oldest. The list is searched afresh each round because a
  // notification may create, close or signal events.
  for (;;) {
    EMU_EVENT *Next = nullptr;
    for (auto &E : Events) {
      if (E->Queued && E->NotifyTpl > Level &&
          (Next == nullptr || E->NotifyTpl > Next->NotifyTpl ||
           (E->NotifyTpl == Next->NotifyTpl && E->QueueOrder < Next->QueueOrder))) {
        Next = E.get();
      }
    }
    if (Next == nullptr) {
      break;
    }
    // Cleared before the call so that the function can signal its own event again.
    Next->Queued = false;
    if ((Next->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Next->Signaled = false;
    }
    Tpl = Next->NotifyTpl;
    EFI_EVENT_NOTIFY Function = Next->NotifyFunction;
    Function(Next, Next->NotifyContext);  // may close the event
  }
  // Set even if nothing ran; this is what lowers the TPL for RestoreTPL.
  Tpl = Level;
}

void EMU_BOOT_STATE::AdvanceTime(UINT64 Ticks) {
  UINT64 Target = VirtualTime + Ticks;
  // Fires timers in time order. From 0 by 25000 ticks, a 10000 period and a one-shot at 15000 fire
  // at 10000, 15000 and 20000; the periodic one is then armed for 30000.
  for (;;) {
    EMU_EVENT *Due = nullptr;
    for (auto &E : Events) {
      if (E->TriggerTime != 0 && E->TriggerTime <= Target && (Due == nullptr || E->TriggerTime < Due->TriggerTime)) {
        Due = E.get();
      }
    }
    if (Due == nullptr) {
      break;
    }
    VirtualTime = std::max(VirtualTime, Due->TriggerTime);
    // Rearmed before signalling, since the notification may cancel, reset or close the timer.
    // Counting from the old trigger avoids drift.
    Due->TriggerTime = Due->Period != 0 ? Due->TriggerTime + Due->Period : 0;
    BootServices.SignalEvent(Due);
  }
  VirtualTime = Target;
}

// AdvanceTime and WaitForEvent call SignalEvent and CheckEvent through this table, so it must be
// filled before either runs.
void EmuInitEventServices(EFI_BOOT_SERVICES &Bs) {
  Bs.CreateEvent = CreateEvent;
  Bs.CreateEventEx = CreateEventEx;
  Bs.SignalEvent = SignalEvent;
  Bs.CloseEvent = CloseEvent;
  Bs.CheckEvent = CheckEvent;
  Bs.WaitForEvent = WaitForEvent;
  Bs.SetTimer = SetTimer;
  Bs.RaiseTPL = RaiseTPL;
  Bs.RestoreTPL = RestoreTPL;
  Bs.Stall = Stall;
}

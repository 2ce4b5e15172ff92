// The pad's lock while a dictation or a repair holds it: the lock message, the
// notice a blocked edit shows, and the flag the pad store reads.
import { useEffect, useRef, useState } from "react";
import type { Announcer } from "../feedback/announcer";
import { keyEditsText, lockMessageKey, type LockPhase } from "../feedback/lockNotice";
import { useLockNotice } from "../feedback/views";
import { translate } from "../i18n/current";

export type PadLock = ReturnType<typeof usePadLock>;

// Places where typed keys mean something of their own (fields, menus, dialogs).
const OWN_KEYS = 'input, textarea, select, [contenteditable="true"], [role="menu"], [role="listbox"], [role="dialog"], [role="alertdialog"], [role="combobox"]';
const ACTIVATES = 'button, a[href], summary, [role="button"], [role="switch"], [role="checkbox"], [role="tab"], [role="radio"]';

/**
 * A key typed while the pad is held but the focus is not in it (on the Repair
 * button that started the pass, say) reaches no editor, so nothing would tell
 * the user it went nowhere: it is refused with the lock notice as in the pad.
 */
export function refusedOutsidePad(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || !keyEditsText(e)) return false;
  const target = e.target instanceof Element ? e.target : null;
  if (target?.closest(".cm-editor") || target?.closest(OWN_KEYS)) return false;
  if ((e.key === " " || e.key === "Enter") && target?.closest(ACTIVATES)) return false;
  return true;
}

export function usePadLock({ dictationPhase, repairRunning, onEditor, announcer, publish }: {
  dictationPhase: LockPhase;
  repairRunning: boolean;
  /** The pad's screen is shown: the only place the lock notice appears. */
  onEditor: boolean;
  announcer: Announcer;
  /** Tells the pad store whether it is locked, on every render. */
  publish: (locked: boolean) => void;
}) {
  // Browser tests set a phase of their own to hold the pad without a dictation.
  const [holdPhase, setHoldPhase] = useState<LockPhase>("off");
  const lockKey = lockMessageKey(holdPhase !== "off" ? holdPhase : dictationPhase, repairRunning);
  const notice = useLockNotice(lockKey ? translate(lockKey) : null, announcer);
  const locked = lockKey !== null;
  publish(locked);
  const blocked = useRef(notice.blocked);
  blocked.current = notice.blocked;
  useEffect(() => {
    if (!locked || !onEditor) return;
    const onKey = (e: KeyboardEvent) => {
      if (refusedOutsidePad(e)) blocked.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [locked, onEditor]);
  useEffect(() => {
    const w = window as unknown as { __murreletFake?: unknown; __murreletHoldPad?: (phase: LockPhase) => void };
    if (w.__murreletFake) w.__murreletHoldPad = setHoldPhase;
  }, []);
  return { locked, notice: notice.notice, blocked: notice.blocked };
}

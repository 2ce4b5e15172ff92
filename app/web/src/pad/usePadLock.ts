// The pad's lock while a dictation or a repair holds it: the lock message, the
// notice a blocked edit shows, and the flag the pad store reads.
import { useEffect, useState } from "react";
import type { Announcer } from "../feedback/announcer";
import { lockMessageKey, type LockPhase } from "../feedback/lockNotice";
import { useLockNotice } from "../feedback/views";
import { translate } from "../i18n/current";

export type PadLock = ReturnType<typeof usePadLock>;

export function usePadLock({ dictationPhase, repairRunning, announcer, publish }: {
  dictationPhase: LockPhase;
  repairRunning: boolean;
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
  useEffect(() => {
    const w = window as unknown as { __murreletFake?: unknown; __murreletHoldPad?: (phase: LockPhase) => void };
    if (w.__murreletFake) w.__murreletHoldPad = setHoldPhase;
  }, []);
  return { locked, notice: notice.notice, blocked: notice.blocked };
}

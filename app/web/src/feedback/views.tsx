import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { usePresence } from "../kit/presence";
import type { Announcer } from "./announcer";
import { LockNotice } from "./lockNotice";
import type { NoticeLine, NoticeState } from "./noticeLine";
import { DEFAULT_TOAST_MS, type LiveToast, type Toasts } from "./toasts";

export { NoticeLine, type NoticeState } from "./noticeLine";

export function useLiveToast(toasts: Toasts): LiveToast | null {
  return useSyncExternalStore(
    (l) => toasts.subscribe(l),
    () => toasts.live,
  );
}

export function ToastView({ toasts }: { toasts: Toasts }) {
  const live = useLiveToast(toasts);
  const last = useRef<LiveToast | null>(null);
  if (live) last.current = live;
  const { mounted, leaving } = usePresence(Boolean(live), 90);
  const toast = live ?? last.current;
  if (!mounted || !toast) return null;
  const duration = toast.durationMs ?? DEFAULT_TOAST_MS;
  return (
    <div className="toast" key={toast.key} data-leaving={leaving || undefined} data-toast-key={toast.key}>
      <p className="toast-message">{toast.message}</p>
      <div className="toast-buttons">
        {toast.action && (
          <Button variant="text" className="toast-action" onClick={() => toasts.act("action")}>
            {toast.action.label}
          </Button>
        )}
        {toast.secondary && (
          <Button variant="text" onClick={() => toasts.act("secondary")}>
            {toast.secondary.label}
          </Button>
        )}
        {duration === 0 && (
          <Button variant="icon" aria-label={translate("app:toast.dismiss")} onClick={() => toasts.dismiss()}>
            <Icon name="close" size={14} />
          </Button>
        )}
      </div>
      {duration > 0 && !leaving && <div className="toast-timer" style={{ animationDuration: `${duration}ms` }} />}
    </div>
  );
}

export function NoticeLineView({ line, lockNotice, raised, visible }: { line: NoticeLine; lockNotice: NoticeState | null; raised: boolean; visible: boolean }) {
  const notice = useSyncExternalStore(
    (l) => line.subscribe(l),
    () => line.notice,
  );
  const shown = visible ? (notice ?? lockNotice) : null;
  const last = useRef<NoticeState | null>(null);
  if (shown) last.current = shown;
  const { mounted, leaving } = usePresence(Boolean(shown), 90);
  const current = shown ?? last.current;
  if (!mounted || !current) return null;
  return (
    <div className="notice-line" aria-hidden="true" data-raised={raised || undefined} data-leaving={leaving || undefined} key={current.key}>
      {current.message}
    </div>
  );
}

export function LiveRegions({ announcer }: { announcer: Announcer }) {
  const state = useSyncExternalStore(
    (l) => announcer.subscribe(l),
    () => announcer.state,
  );
  return (
    <div className="visually-hidden">
      <div role="status" aria-live="polite">
        <span key={`polite-${state.tick}`}>{state.polite}</span>
      </div>
      <div role="alert" aria-live="assertive">
        <span key={`assertive-${state.tick}`}>{state.assertive}</span>
      </div>
    </div>
  );
}

/** The lock notice of the pad, following the lock message. */
export function useLockNotice(lockMessage: string | null, announcer: Announcer): { notice: NoticeState | null; blocked: () => void } {
  const lock = useMemo(() => new LockNotice((text) => announcer.announce(text)), [announcer]);
  const notice = useSyncExternalStore(
    (l) => lock.subscribe(l),
    () => lock.notice,
  );
  useEffect(() => {
    if (!lockMessage) lock.unlocked();
  }, [lockMessage, lock]);
  useEffect(() => () => lock.unlocked(), [lock]);
  return { notice, blocked: () => lock.blocked(lockMessage) };
}

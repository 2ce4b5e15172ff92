// How the frame raises toasts and notices.
import { translate } from "../i18n/current";
import type { Announcer } from "./announcer";
import type { Toast, Toasts } from "./toasts";
import type { NoticeLine } from "./noticeLine";

export interface Feedback {
  toasts: Toasts;
  announcer: Announcer;
  notices: NoticeLine;
  openReport: (origin: { from: "toast"; error: string }) => void;
}

export function showProblem(f: Feedback, toast: Toast, options: { reportable?: boolean } = {}): void {
  f.announcer.announce(toast.message, true);
  let shown = toast;
  if (options.reportable) {
    const report = { label: translate("app:toast.report"), run: () => f.openReport({ from: "toast", error: toast.message }) };
    if (!toast.action) shown = { ...toast, action: report };
    else if (!toast.secondary) shown = { ...toast, secondary: report };
  }
  f.toasts.show(shown);
}

export function notify(f: Feedback, text: string): void {
  f.announcer.announce(text);
  f.notices.show(text);
}

/** The callback also runs when the toast is committed (after its own) and before its action. */
export function onceThen(toast: Toast, callback: () => void): Toast {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    callback();
  };
  const wrap = (button: Toast["action"]) => button && { ...button, run: () => (once(), button.run()) };
  return {
    ...toast,
    action: wrap(toast.action),
    secondary: wrap(toast.secondary),
    onCommit: () => {
      toast.onCommit?.();
      once();
    },
  };
}

/** An undo offer that is withdrawn as soon as the pad's text changes. */
export class UndoOffer {
  #remembered: string | null = null;

  constructor(private readonly toasts: Toasts) {}

  show(padText: string, { message, run }: { message: string; run: () => void }): void {
    this.#remembered = padText;
    this.toasts.show({
      message,
      action: {
        label: translate("app:toast.undo"),
        run: () => {
          this.#remembered = null;
          run();
        },
      },
      onCommit: () => {
        this.#remembered = null;
      },
    });
  }

  /** The pad's text (a string, or the pad's document, read out only when the lengths agree). */
  padChanged(text: string | { readonly length: number; toString(): string }): void {
    const remembered = this.#remembered;
    if (remembered !== null && (text.length !== remembered.length || text.toString() !== remembered)) {
      this.#remembered = null;
      this.toasts.commit();
    }
  }
}

export type RepairNoticeKind = "notice" | "toastTransient" | "toastSticky";

/** How the repair engine speaks: a notice line, or a toast offering the key settings. */
export function repairNotice(f: Feedback, text: string, kind: RepairNoticeKind, withSettings: boolean, openSettingsAt: (target: string) => void): void {
  if (kind === "notice") {
    f.announcer.announce(text, true);
    f.notices.show(text);
    return;
  }
  f.toasts.show({
    message: text,
    durationMs: kind === "toastTransient" ? 10_000 : 0,
    action: withSettings ? { label: translate("app:toast.settings"), run: () => openSettingsAt("repairKey") } : undefined,
  });
}

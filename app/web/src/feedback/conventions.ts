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

/**
 * How repair speaks: a notice line, or a toast (with "Settings" when the cure is
 * there). Toasts are also read out, assertively. Only one repair toast stands:
 * a newer pass's outcome replaces it, and `clear` withdraws it.
 */
export class RepairNotices {
  #shown: string | null = null;

  constructor(
    private readonly feedback: () => Feedback,
    private readonly openSettingsAt: (target: string) => void,
  ) {}

  show(text: string, kind: RepairNoticeKind, settingsAt: string | null): void {
    const f = this.feedback();
    this.clear();
    f.announcer.announce(text, true);
    if (kind === "notice") {
      f.notices.show(text);
      return;
    }
    this.#shown = text;
    f.toasts.show({
      message: text,
      durationMs: kind === "toastTransient" ? 10_000 : 0,
      action: settingsAt !== null ? { label: translate("app:toast.settings"), run: () => this.openSettingsAt(settingsAt) } : undefined,
      onCommit: () => {
        if (this.#shown === text) this.#shown = null;
      },
    });
  }

  clear(): void {
    const shown = this.#shown;
    this.#shown = null;
    if (shown !== null) this.feedback().toasts.withdraw(shown);
  }
}

import { cloneElement, createContext, useContext, useEffect, useId, useRef, useState, type ReactElement, type ReactNode } from "react";
import { registerLayer } from "./layers";
import { AcceleratorKeys } from "./Kbd";

const DelayContext = createContext(500);

/** Wraps the frame: each tooltip waits the full delay (no skip delay). */
export function TooltipProvider({ delayMs = 500, children }: { delayMs?: number; children: ReactNode }) {
  return <DelayContext.Provider value={delayMs}>{children}</DelayContext.Provider>;
}

export interface TooltipProps {
  content: ReactNode;
  shortcut?: string;
  children: ReactElement<Record<string, unknown>>;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export function Tooltip({ content, shortcut, children, open: controlled, onOpenChange }: TooltipProps) {
  const delay = useContext(DelayContext);
  const [own, setOwn] = useState(false);
  const open = controlled ?? own;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = useId();

  const change = (next: boolean) => {
    if (controlled === undefined) setOwn(next);
    onOpenChange?.(next);
  };
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = () => {
    cancel();
    timer.current = setTimeout(() => change(true), delay);
  };
  const hide = () => {
    cancel();
    change(false);
  };

  useEffect(() => cancel, []);
  useEffect(() => {
    if (!open) return;
    // Tooltips close with every other layer but never take Escape.
    return registerLayer(() => change(false), false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const trigger = cloneElement(children, {
    onPointerEnter: show,
    onPointerLeave: hide,
    onFocus: show,
    onBlur: hide,
    onPointerDown: (e: unknown) => {
      hide();
      (children.props.onPointerDown as ((e: unknown) => void) | undefined)?.(e);
    },
    "aria-describedby": open ? id : undefined,
  });
  return (
    <span className="kit-tooltip-anchor">
      {trigger}
      {open && (
        <span role="tooltip" id={id} className="kit-tooltip">
          <span className="kit-tooltip-text">{content}</span>
          {shortcut ? <AcceleratorKeys accelerator={shortcut} size="tooltip" /> : null}
        </span>
      )}
    </span>
  );
}

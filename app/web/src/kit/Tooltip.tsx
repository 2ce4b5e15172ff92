import * as RadixTooltip from "@radix-ui/react-tooltip";
import {
  cloneElement,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
  type RefObject,
  type SyntheticEvent,
} from "react";
import { flushSync } from "react-dom";
import { AcceleratorKeys } from "./Kbd";
import { useLayeredOpen } from "./layeredOpen";

/** Wraps the frame: each tooltip waits the full delay (no skip delay). */
export function TooltipProvider({ delayMs = 500, children }: { delayMs?: number; children: ReactNode }) {
  return (
    <RadixTooltip.Provider delayDuration={delayMs} skipDelayDuration={0}>
      {children}
    </RadixTooltip.Provider>
  );
}

export interface TooltipProps {
  content: ReactNode;
  /** A stored accelerator shown as keys after the text. */
  shortcut?: string;
  children: ReactElement;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  side?: "top" | "bottom" | "left" | "right";
}

export function Tooltip({ content, shortcut, children, open, onOpenChange, side = "bottom" }: TooltipProps) {
  // Tooltips close with every other layer but never take Escape.
  const [isOpen, setOpen] = useLayeredOpen({ open, onOpenChange }, false);
  // The portal and its presence come with the first opening and then stay
  // for the closing animation: a screen of rows holds a hundred tooltips, and
  // few of them ever open.
  const [opened, setOpened] = useState(isOpen);
  if (isOpen && !opened) setOpened(true);
  return (
    <RadixTooltip.Root open={isOpen} onOpenChange={setOpen}>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      {(opened || isOpen) && (
        <RadixTooltip.Portal>
          <RadixTooltip.Content className="kit-tooltip kit-pop" side={side} sideOffset={6} collisionPadding={8}>
            <span className="kit-tooltip-text">{content}</span>
            {shortcut ? <AcceleratorKeys accelerator={shortcut} size="tooltip" /> : null}
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      )}
    </RadixTooltip.Root>
  );
}

/** The trigger's handlers, as the tooltip hands them to its trigger. */
type TriggerHandlers = Partial<Record<(typeof FORWARDED)[number], (event: SyntheticEvent) => void>>;
/** What the tooltip sets on its trigger's element. */
interface TriggerMarks {
  describedBy?: string;
  state?: string;
}

/** Events that wake a sleeping tooltip: the pointer on its trigger, or focus. */
const WAKING = ["onPointerMove", "onPointerDown", "onFocus"] as const;
const FORWARDED = [...WAKING, "onPointerLeave", "onBlur", "onClick"] as const;

type ChildProps = Record<string, unknown> & { ref?: Ref<HTMLElement> };

function setRef<T>(ref: Ref<T> | undefined, value: T | null) {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as RefObject<T | null>).current = value;
}

/**
 * A tooltip for the many buttons of a list's rows: it mounts only when the
 * pointer moves onto its trigger, presses it, or focus reaches it, and from
 * then on is the same tooltip as `Tooltip` (same delay, same focus opening,
 * same description for assistive technology). The trigger's element is the
 * same before and after: the tooltip reaches it through a stand-in, so focus
 * and hover stay on it while the tooltip wakes.
 */
export function LazyTooltip({ content, shortcut, side, children }: Omit<TooltipProps, "open" | "onOpenChange">) {
  const [awake, setAwake] = useState(false);
  const element = useRef<HTMLElement | null>(null);
  const handlers = useRef<TriggerHandlers | null>(null);
  const [marks, setMarks] = useState<TriggerMarks>({});
  const own = children.props as ChildProps;
  const ownRef = own.ref;
  const ref = useCallback(
    (node: HTMLElement | null) => {
      element.current = node;
      setRef(ownRef, node);
    },
    [ownRef],
  );
  const props: Record<string, unknown> = {
    ref,
    // As the tooltip's trigger sets them, with the element's own first.
    "aria-describedby": own["aria-describedby"] ?? marks.describedBy,
    "data-state": own["data-state"] ?? marks.state ?? "closed",
  };
  for (const name of FORWARDED) {
    const waking = (WAKING as readonly string[]).includes(name);
    props[name] = (event: PointerEvent | FocusEvent) => {
      (own[name] as ((e: SyntheticEvent) => void) | undefined)?.(event);
      // Woken at once, so that this very event reaches the tooltip.
      if (waking && handlers.current === null) flushSync(() => setAwake(true));
      handlers.current?.[name]?.(event);
    };
  }
  return (
    <>
      {cloneElement(children, props)}
      {awake && (
        <Tooltip content={content} shortcut={shortcut} side={side}>
          <TriggerStandIn element={element} handlers={handlers} onMarks={setMarks} />
        </Tooltip>
      )}
    </>
  );
}

interface StandInProps {
  element: RefObject<HTMLElement | null>;
  handlers: RefObject<TriggerHandlers | null>;
  onMarks: (marks: TriggerMarks) => void;
  ref?: Ref<HTMLElement | null>;
  [prop: string]: unknown;
}

/** Takes what the tooltip gives its trigger and hands it on to the element rendered beside it. */
function TriggerStandIn({ element, handlers, onMarks, ref, ...given }: StandInProps) {
  useImperativeHandle(ref, () => element.current as HTMLElement, [element]);
  useLayoutEffect(() => {
    const next: TriggerHandlers = {};
    for (const name of FORWARDED) if (typeof given[name] === "function") next[name] = given[name] as (event: SyntheticEvent) => void;
    handlers.current = next;
  });
  useLayoutEffect(() => () => void (handlers.current = null), [handlers]);
  const describedBy = given["aria-describedby"] as string | undefined;
  const state = given["data-state"] as string | undefined;
  useLayoutEffect(() => onMarks({ describedBy, state }), [describedBy, state, onMarks]);
  return null;
}

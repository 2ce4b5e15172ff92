import * as RadixTooltip from "@radix-ui/react-tooltip";
import type { ReactElement, ReactNode } from "react";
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
  return (
    <RadixTooltip.Root open={isOpen} onOpenChange={setOpen}>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content className="kit-tooltip kit-pop" side={side} sideOffset={6} collisionPadding={8}>
          <span className="kit-tooltip-text">{content}</span>
          {shortcut ? <AcceleratorKeys accelerator={shortcut} size="tooltip" /> : null}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}

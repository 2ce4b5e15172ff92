import * as RadixPopover from "@radix-ui/react-popover";
import type { ComponentPropsWithoutRef, ReactNode } from "react";
import { Icon } from "./Icon";
import { useLayeredOpen, type OpenProps } from "./layeredOpen";

export function Popover({ children, ...openProps }: OpenProps & { children: ReactNode }) {
  const [open, setOpen] = useLayeredOpen(openProps);
  return (
    <RadixPopover.Root open={open} onOpenChange={setOpen}>
      {children}
    </RadixPopover.Root>
  );
}

export const PopoverTrigger = RadixPopover.Trigger;
export const PopoverAnchor = RadixPopover.Anchor;

export function PopoverContent({ className, sideOffset = 4, align = "center", ...rest }: ComponentPropsWithoutRef<typeof RadixPopover.Content>) {
  return (
    <RadixPopover.Portal>
      <RadixPopover.Content className={["kit-popover kit-pop", className].filter(Boolean).join(" ")} sideOffset={sideOffset} align={align} {...rest} />
    </RadixPopover.Portal>
  );
}

/** A small information button that opens an explanation. */
export function ExplainButton({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Popover>
      <PopoverTrigger asChild>
        <button type="button" className="kit-explain" aria-label={label}>
          <Icon name="info" size={14} group="explain" />
        </button>
      </PopoverTrigger>
      <PopoverContent className="kit-explain-content" align="start" collisionPadding={8}>
        {children}
      </PopoverContent>
    </Popover>
  );
}

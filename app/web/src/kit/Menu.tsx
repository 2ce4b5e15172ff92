import * as RadixMenu from "@radix-ui/react-dropdown-menu";
import { useState, type ComponentPropsWithoutRef, type ReactNode } from "react";
import { useLayeredOpen, type OpenProps } from "./layeredOpen";

export function Menu({ children, ...openProps }: OpenProps & { children: ReactNode }) {
  const [open, setOpen] = useLayeredOpen(openProps);
  return (
    <RadixMenu.Root open={open} onOpenChange={setOpen}>
      {children}
    </RadixMenu.Root>
  );
}

export const MenuTrigger = RadixMenu.Trigger;
export const MenuLabel = (p: ComponentPropsWithoutRef<typeof RadixMenu.Label>) => <RadixMenu.Label className="kit-menu-label" {...p} />;
export const MenuSeparator = () => <RadixMenu.Separator className="kit-menu-separator" />;
export const MenuRadioGroup = RadixMenu.RadioGroup;

export function MenuContent({ className, align = "start", sideOffset = 6, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.Content>) {
  return (
    <RadixMenu.Portal>
      <RadixMenu.Content className={["kit-menu kit-pop", className].filter(Boolean).join(" ")} align={align} sideOffset={sideOffset} collisionPadding={8} {...rest} />
    </RadixMenu.Portal>
  );
}

export const MenuItem = ({ className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.Item>) => (
  <RadixMenu.Item className={["kit-menu-item", className].filter(Boolean).join(" ")} {...rest} />
);

export const MenuRadioItem = ({ children, className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.RadioItem>) => (
  <RadixMenu.RadioItem className={["kit-menu-item", className].filter(Boolean).join(" ")} {...rest}>
    <span className="kit-menu-item-text">{children}</span>
    <RadixMenu.ItemIndicator className="kit-menu-check">✓</RadixMenu.ItemIndicator>
  </RadixMenu.RadioItem>
);

/**
 * Opened by the secondary click on its trigger area, at the pointer. Built on
 * the drop-down menu so that it can be closed from the layer registry.
 */
export function ContextMenu({ children, content, ...openProps }: OpenProps & { children: ReactNode; content: ReactNode }) {
  const [open, setOpen] = useLayeredOpen(openProps);
  const [point, setPoint] = useState({ x: 0, y: 0 });
  return (
    <RadixMenu.Root open={open} onOpenChange={setOpen} modal={false}>
      <div
        className="kit-context-area"
        onContextMenu={(e) => {
          e.preventDefault();
          setPoint({ x: e.clientX, y: e.clientY });
          setOpen(true);
        }}
      >
        {children}
      </div>
      <RadixMenu.Trigger asChild>
        <span className="kit-context-anchor" aria-hidden="true" style={{ position: "fixed", left: point.x, top: point.y, width: 0, height: 0 }} />
      </RadixMenu.Trigger>
      {content}
    </RadixMenu.Root>
  );
}

export function ContextMenuContent({ className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.Content>) {
  return (
    <RadixMenu.Portal>
      <RadixMenu.Content className={["kit-menu kit-pop", className].filter(Boolean).join(" ")} align="start" sideOffset={0} collisionPadding={8} {...rest} />
    </RadixMenu.Portal>
  );
}

export const MenuSub = RadixMenu.Sub;
export const MenuSubTrigger = ({ className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.SubTrigger>) => (
  <RadixMenu.SubTrigger className={["kit-menu-item", className].filter(Boolean).join(" ")} {...rest} />
);
export function MenuSubContent({ className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.SubContent>) {
  return (
    <RadixMenu.Portal>
      <RadixMenu.SubContent className={["kit-menu kit-pop", className].filter(Boolean).join(" ")} sideOffset={2} {...rest} />
    </RadixMenu.Portal>
  );
}
export const MenuCheckboxItem = ({ children, className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.CheckboxItem>) => (
  <RadixMenu.CheckboxItem className={["kit-menu-item", className].filter(Boolean).join(" ")} {...rest}>
    <span className="kit-menu-item-text">{children}</span>
    <RadixMenu.ItemIndicator className="kit-menu-check">✓</RadixMenu.ItemIndicator>
  </RadixMenu.CheckboxItem>
);

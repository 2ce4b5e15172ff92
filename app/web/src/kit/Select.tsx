import * as RadixSelect from "@radix-ui/react-select";
import type { ComponentPropsWithoutRef, ReactNode } from "react";
import { useLayeredOpen, type OpenProps } from "./layeredOpen";

export interface SelectProps extends OpenProps {
  value?: string;
  defaultValue?: string;
  onValueChange?: (value: string) => void;
  disabled?: boolean;
  children: ReactNode;
}

export function Select({ open, defaultOpen, onOpenChange, children, ...rest }: SelectProps) {
  const [isOpen, setOpen] = useLayeredOpen({ open, defaultOpen, onOpenChange });
  return (
    <RadixSelect.Root open={isOpen} onOpenChange={setOpen} {...rest}>
      {children}
    </RadixSelect.Root>
  );
}

export function SelectTrigger({ className, children, ...rest }: ComponentPropsWithoutRef<typeof RadixSelect.Trigger>) {
  return (
    <RadixSelect.Trigger className={["kit-select-trigger", className].filter(Boolean).join(" ")} {...rest}>
      {children ?? <RadixSelect.Value />}
      <RadixSelect.Icon className="kit-select-icon">▾</RadixSelect.Icon>
    </RadixSelect.Trigger>
  );
}

export const SelectValue = RadixSelect.Value;
export const SelectGroup = RadixSelect.Group;
export const SelectLabel = (p: ComponentPropsWithoutRef<typeof RadixSelect.Label>) => <RadixSelect.Label className="kit-menu-label" {...p} />;
export const SelectSeparator = () => <RadixSelect.Separator className="kit-menu-separator" />;

export function SelectContent({ className, position = "item-aligned", children, ...rest }: ComponentPropsWithoutRef<typeof RadixSelect.Content>) {
  return (
    <RadixSelect.Portal>
      <RadixSelect.Content
        className={["kit-menu kit-select-content kit-pop", className].filter(Boolean).join(" ")}
        position={position}
        sideOffset={position === "popper" ? 4 : undefined}
        {...rest}
      >
        <RadixSelect.ScrollUpButton className="kit-select-scroll">▴</RadixSelect.ScrollUpButton>
        <RadixSelect.Viewport>{children}</RadixSelect.Viewport>
        <RadixSelect.ScrollDownButton className="kit-select-scroll">▾</RadixSelect.ScrollDownButton>
      </RadixSelect.Content>
    </RadixSelect.Portal>
  );
}

export function SelectItem({ className, children, ...rest }: ComponentPropsWithoutRef<typeof RadixSelect.Item>) {
  return (
    <RadixSelect.Item className={["kit-menu-item", className].filter(Boolean).join(" ")} {...rest}>
      <RadixSelect.ItemText>{children}</RadixSelect.ItemText>
      <RadixSelect.ItemIndicator className="kit-menu-check">✓</RadixSelect.ItemIndicator>
    </RadixSelect.Item>
  );
}

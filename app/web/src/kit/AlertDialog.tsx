import * as RadixAlert from "@radix-ui/react-alert-dialog";
import type { ComponentPropsWithoutRef, ReactNode } from "react";
import { Button } from "./Button";

export const AlertDialog = RadixAlert.Root;
export const AlertDialogTrigger = RadixAlert.Trigger;

export function AlertDialogContent({ className, children, ...rest }: ComponentPropsWithoutRef<typeof RadixAlert.Content>) {
  return (
    <RadixAlert.Portal>
      <RadixAlert.Overlay className="kit-alert-overlay" />
      <RadixAlert.Content className={["kit-alert kit-pop", className].filter(Boolean).join(" ")} {...rest}>
        {children}
      </RadixAlert.Content>
    </RadixAlert.Portal>
  );
}

export const AlertDialogHeader = ({ children }: { children: ReactNode }) => <div className="kit-alert-header">{children}</div>;
export const AlertDialogFooter = ({ children }: { children: ReactNode }) => <div className="kit-alert-footer">{children}</div>;
export const AlertDialogTitle = (p: ComponentPropsWithoutRef<typeof RadixAlert.Title>) => <RadixAlert.Title className="kit-alert-title" {...p} />;
export const AlertDialogDescription = (p: ComponentPropsWithoutRef<typeof RadixAlert.Description>) => (
  <RadixAlert.Description className="kit-alert-description" {...p} />
);

export function AlertDialogCancel({ children, ...rest }: ComponentPropsWithoutRef<typeof RadixAlert.Cancel>) {
  return (
    <RadixAlert.Cancel asChild>
      <Button variant="outline" size="control" {...(rest as object)}>
        {children}
      </Button>
    </RadixAlert.Cancel>
  );
}

export function AlertDialogAction({ children, ...rest }: ComponentPropsWithoutRef<typeof RadixAlert.Action>) {
  return (
    <RadixAlert.Action asChild>
      <Button variant="quiet" size="control" {...(rest as object)}>
        {children}
      </Button>
    </RadixAlert.Action>
  );
}

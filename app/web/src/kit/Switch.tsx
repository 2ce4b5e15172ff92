import * as RadixSwitch from "@radix-ui/react-switch";
import type { ComponentPropsWithoutRef } from "react";

/** The thumb slides towards the end edge when on (mirrored right to left by the primitive's direction). */
export function Switch({ className, ...rest }: ComponentPropsWithoutRef<typeof RadixSwitch.Root>) {
  return (
    <RadixSwitch.Root className={["kit-switch", className].filter(Boolean).join(" ")} {...rest}>
      <RadixSwitch.Thumb className="kit-switch-thumb" />
    </RadixSwitch.Root>
  );
}

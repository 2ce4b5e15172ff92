import { Slot } from "@radix-ui/react-slot";
import { forwardRef, type ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "outline" | "text" | "ghost" | "quiet" | "icon";
export type ButtonSize = "default" | "control" | "controlIcon";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Give the look and behaviour to the single child (a link, a menu trigger). */
  asChild?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "default", asChild = false, className, type, ...rest },
  ref,
) {
  const classes = ["kit-button", className].filter(Boolean).join(" ");
  if (asChild) return <Slot ref={ref} className={classes} data-variant={variant} data-size={size} {...rest} />;
  return <button ref={ref} type={type ?? "button"} className={classes} data-variant={variant} data-size={size} {...rest} />;
});

export type ChipTone = "quiet" | "warn" | "muted";

export const ChipButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement> & { tone?: ChipTone }>(function ChipButton(
  { tone = "quiet", className, type, ...rest },
  ref,
) {
  return <button ref={ref} type={type ?? "button"} className={["kit-chip", className].filter(Boolean).join(" ")} data-tone={tone} {...rest} />;
});

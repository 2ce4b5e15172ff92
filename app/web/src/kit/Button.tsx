import { cloneElement, forwardRef, isValidElement, type ButtonHTMLAttributes, type ReactElement } from "react";

export type ButtonVariant = "primary" | "outline" | "text" | "ghost" | "quiet" | "icon";
export type ButtonSize = "default" | "control" | "controlIcon";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Give the look and behaviour to the single child (a link, a menu trigger). */
  asChild?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "default", asChild = false, className, children, type, ...rest },
  ref,
) {
  const classes = ["kit-button", className].filter(Boolean).join(" ");
  if (asChild && isValidElement(children)) {
    const child = children as ReactElement<Record<string, unknown>>;
    return cloneElement(child, {
      ...rest,
      ref,
      className: [classes, child.props.className].filter(Boolean).join(" "),
      "data-variant": variant,
      "data-size": size,
    });
  }
  return (
    <button ref={ref} type={type ?? "button"} className={classes} data-variant={variant} data-size={size} {...rest}>
      {children}
    </button>
  );
});

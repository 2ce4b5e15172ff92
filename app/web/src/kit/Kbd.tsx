import { acceleratorKeys } from "../shortcuts/accelerator";

export function Kbd({ label, size = "default" }: { label: string; size?: "default" | "tooltip" }) {
  return (
    <kbd className="kit-kbd" data-size={size}>
      {label}
    </kbd>
  );
}

/** Key caps in a row, always left to right whatever the language. */
export function KeyGroup({ keys, size = "default" }: { keys: string[]; size?: "default" | "tooltip" }) {
  if (keys.length === 0) return null;
  return (
    <span className="kit-keygroup" dir="ltr">
      {keys.map((key, i) => (
        <Kbd key={`${i}-${key}`} label={key} size={size} />
      ))}
    </span>
  );
}

export function AcceleratorKeys({ accelerator, size }: { accelerator: string; size?: "default" | "tooltip" }) {
  return <KeyGroup keys={acceleratorKeys(accelerator)} size={size} />;
}

import { translate } from "../i18n/current";

/** A clearly empty place for a part of the interface that is not built yet. */
export function Placeholder({ name }: { name: string }) {
  return (
    <div className="placeholder" data-placeholder={name}>
      <p>{translate("app:window.placeholder")}</p>
    </div>
  );
}

import { translate } from "../i18n/current";
import { noteBlocks, type WhatsNewState } from "./whatsNew";

export function WhatsNewScreen({ whatsNew }: { whatsNew: WhatsNewState }) {
  return (
    <div className="screen-panel whats-new">
      <h2 className="whats-new-version">{whatsNew.version}</h2>
      {whatsNew.entries.length === 0 ? (
        <p className="inline-notice">{translate("about:whatsNew.empty")}</p>
      ) : (
        noteBlocks(whatsNew.entries).map((block, i) => (
          <section key={i} className="whats-new-block" lang="en" dir="ltr">
            {block.group !== null && <h3 className="whats-new-group">{block.group}</h3>}
            <ul>
              {block.entries.map((entry, j) => (
                <li key={j}>
                  <span className="whats-new-dot" aria-hidden="true">
                    ·
                  </span>
                  <span className="whats-new-text">{entry.text}</span>
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}

import { useEffect, useState } from "react";
import { translate } from "../i18n/current";
import { loadNotices, type LicenceGroup, type NoticesData } from "./data";

type Load = { state: "loading" } | { state: "loaded"; data: NoticesData } | { state: "error" };

export function packageLine(group: LicenceGroup): string {
  const names = group.packages.map((p) => {
    const plain = `${p.name} ${p.version}`;
    return p.conservative ? translate("about:notices.buildOnly", { package: plain }) : plain;
  });
  return names.reduce((list, next) => translate("about:notices.list", { list, next }));
}

export function NoticesScreen({ load = loadNotices }: { load?: () => Promise<NoticesData> }) {
  const [state, setState] = useState<Load>({ state: "loading" });
  useEffect(() => {
    let live = true;
    load().then(
      (data) => live && setState({ state: "loaded", data }),
      (error: unknown) => {
        console.warn("could not load the notices", error);
        if (live) setState({ state: "error" });
      },
    );
    return () => {
      live = false;
    };
  }, [load]);
  const intro = translate("about:notices.intro");
  return (
    <div className="screen-panel notices">
      {intro && intro !== "notices.intro" && <p>{intro}</p>}
      {state.state === "loading" && <p className="muted">{translate("about:notices.loading")}</p>}
      {state.state === "error" && <p className="warn">{translate("about:notices.failed")}</p>}
      {state.state === "loaded" && (
        <>
          {state.data.model.map((m, i) => (
            <section key={i} className="notice-model">
              <h3>{translate(m.purpose === "repair" ? "about:notices.repairModel" : "about:notices.speechModel")}</h3>
              <p>{`${m.name} — ${m.licenceId}`}</p>
              <pre className="notice-text" lang="en" dir="ltr">
                {m.attribution}
              </pre>
            </section>
          ))}
          <h3>{translate("about:notices.thirdParty")}</h3>
          {state.data.groups.length === 0 ? (
            <p>{translate("about:notices.none")}</p>
          ) : (
            <ul className="notice-groups">
              {state.data.groups.map((group, i) => (
                <li key={i}>
                  <p className="notice-ids">{group.licenceIds.join(" / ")}</p>
                  <p className="notice-packages">{packageLine(group)}</p>
                  <details>
                    <summary>{translate("about:notices.licenceText")}</summary>
                    <pre className="notice-text notice-licence" lang="en" dir="ltr">
                      {group.text}
                    </pre>
                  </details>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}

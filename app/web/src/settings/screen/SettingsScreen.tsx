// The settings screen: a long column of sections under a sticky row of chips,
// opened at a named place when asked.
import { useCallback, useEffect, useRef, useState } from "react";
import { LANGUAGES } from "../../i18n/languages";
import { formatNumber } from "../../i18n/format";
import { translate } from "../../i18n/current";
import { AppMark } from "../../kit/AppMark";
import { Button } from "../../kit/Button";
import { AcceleratorKeys } from "../../kit/Kbd";
import { useReducedMotion } from "../../kit/motion";
import { Switch } from "../../kit/Switch";
import { Tooltip } from "../../kit/Tooltip";
import { effectiveShortcuts, type ShortcutAction } from "../../shortcuts/actions";
import { UpdateControl, updateDescription } from "../../updates/UpdateControl";
import type { Updater, UpdateState } from "../../updates/updater";
import { historySwitchedOff, type SettingsRecord } from "../defaults";
import { AccountsSection, SpeechSection, WritingSection } from "./FeatureSections";
import { beginUseThese, HistorySection, UseTheseConfirm, type RetentionOps, type UseTheseDialog } from "./HistorySection";
import { KeyboardSection } from "./KeyboardSection";
import { Choice, Group, PathText, Reveal, Row, Section, Segmented, useSettled } from "./parts";
import type { ScreenPassThrough, SettingsData, SettingsOps } from "./featureTypes";

/** What the screen shows beyond what the settings feature hands straight through from its host. */
export interface SettingsScreenProps extends ScreenPassThrough {
  settings: SettingsRecord;
  update: (changes: SettingsRecord) => void;
  retention: RetentionOps;
  data: SettingsData;
  ops: SettingsOps;
  unavailable: Partial<Record<ShortcutAction, string>>;
}

const CHIP_BAR = 36;
const SCROLL_PAD = 44;
const HIGHLIGHT_MS = 1600;
const SMOOTH_SCROLL_MS = 900;

export function SettingsScreen(props: SettingsScreenProps) {
  const { settings, update, data, ops } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const settled = useSettled();
  const reduced = useReducedMotion();
  const [useThese, setUseThese] = useState<UseTheseDialog | null>(null);
  // The sections render from the next frame on, so switching screens paints at once.
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setPainted(true));
    return () => cancelAnimationFrame(frame);
  }, []);

  const titles = [
    "speech",
    "writing",
    ...(data.providers.length > 0 ? ["accounts"] : []),
    "history",
    "actions",
    "window",
    "appearance",
    "keyboard",
    "general",
    "about",
  ].map((k) => translate(`settings:sections.${k}`));

  // Landing: two frames after the request, scroll the target into view and highlight it.
  const { landing, onLanded } = props;
  const landed = useRef<(() => void) | null>(null);
  useEffect(() => () => landed.current?.(), []);
  useEffect(() => {
    if (!landing || !painted) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        const area = scroller.current;
        const el = area?.querySelector<HTMLElement>(`[data-settings-target="${CSS.escape(landing.target)}"]`);
        onLanded(landing.nonce);
        if (!area || !el) return;
        landed.current?.();
        landed.current = landOn(area, el, reduced);
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [landing, onLanded, reduced, painted]);

  const historyOff = historySwitchedOff(settings);
  const shortcuts = effectiveShortcuts(settings);
  const trayOnly = settings.whenHidden === "tray" && data.trayAvailable;
  const seconds = (ms: number) => translate("settings:window.seconds", { seconds: formatNumber(ms / 1000, { minimumFractionDigits: 1, maximumFractionDigits: 1 }) });

  return (
    <div ref={scroller} className="settings-panel" data-testid="settings-panel">
      <div className="settings-column" data-settled={settled || undefined}>
        <ChipBar titles={titles} scroller={scroller} />
        {painted && (
          <>
        {settings.readFailed === true && (
          <Section title={translate("settings:sections.yourSettings")}>
            <Row label={translate("settings:yourSettings.label")} description={translate("settings:yourSettings.description")} tone="warn">
              <Button
                variant="quiet"
                size="control"
                aria-label={translate("settings:yourSettings.aria")}
                onClick={() => void beginUseThese(settings, props.retention, { commit: "keepShown", recheck: true }, setUseThese)}
              >
                {translate("settings:yourSettings.action")}
              </Button>
            </Row>
          </Section>
        )}
        {useThese && <UseTheseConfirm dialog={useThese} onClose={() => setUseThese(null)} />}
        <SpeechSection settings={settings} update={update} data={data} ops={ops} />
        <WritingSection settings={settings} update={update} data={data} ops={ops} />
        <AccountsSection settings={settings} update={update} data={data} ops={ops} />
        <HistorySection settings={settings} recordings={props.recordings} ops={props.retention} onClear={props.onClearHistory} />

        <Section
          title={translate("settings:sections.actions")}
          explain={translate("settings:actions.explainText")}
          explainLabel={translate("settings:actions.explain")}
        >
          {(
            [
              ["showNewPad", "newPad", historyOff ? "newPadTextOff" : "newPadText", "clearPad", true],
              ["showCopy", "copy", "copyText", "copyAll", false],
              ["showRecentDictation", "recent", "recentText", "copyRecentDictation", true],
            ] as const
          ).map(([key, name, text, action, byDefault]) => {
            const actionName = translate(`settings:actions.${name}`);
            return (
              <Row
                key={key}
                label={
                  <span className="settings-action-label">
                    {actionName}
                    {shortcuts[action] ? <AcceleratorKeys accelerator={shortcuts[action]} /> : <span className="settings-faint">{translate("settings:actions.noShortcut")}</span>}
                  </span>
                }
                description={translate(`settings:actions.${text}`)}
              >
                <Switch
                  aria-label={translate("settings:actions.switchAria", { action: actionName })}
                  checked={byDefault ? settings[key] !== false : settings[key] === true}
                  onCheckedChange={(v) => update({ [key]: v })}
                />
              </Row>
            );
          })}
        </Section>

        <Section title={translate("settings:sections.window")}>
          <Row
            label={translate("settings:window.whenHidden")}
            description={translate(!data.trayAvailable ? "settings:window.noTray" : trayOnly ? "settings:window.trayText" : "settings:window.pillText")}
          >
            <Segmented
              label={translate("settings:window.whenHidden")}
              value={trayOnly ? "tray" : "pill"}
              options={[
                { value: "pill", label: translate("settings:window.pill") },
                { value: "tray", label: translate("settings:window.trayOnly"), disabled: !data.trayAvailable },
              ]}
              onChange={(v) => update({ whenHidden: v })}
            />
          </Row>
          <Row label={translate("settings:window.corner")} description={translate("settings:window.cornerText")}>
            <div className="settings-corners" role="radiogroup" aria-label={translate("settings:window.corner")} dir="ltr">
              {(["topLeft", "topRight", "bottomLeft", "bottomRight"] as const).map((c) => (
                <Tooltip key={c} content={translate(`settings:window.${c}`)}>
                  <button
                    type="button"
                    role="radio"
                    aria-checked={props.corner === c}
                    aria-label={translate(`settings:window.${c}`)}
                    data-corner={c}
                    onClick={() => ops.cornerChange(c)}
                  />
                </Tooltip>
              ))}
            </div>
          </Row>
          <Row label={translate("settings:window.snap")} description={translate("settings:window.snapText")}>
            <Switch aria-label={translate("settings:window.snap")} checked={settings.snapEnabled !== false} onCheckedChange={(v) => update({ snapEnabled: v })} />
          </Row>
          <Row label={translate("settings:window.onTop")} description={translate("settings:window.onTopText")}>
            <Switch aria-label={translate("settings:window.onTop")} checked={settings.alwaysOnTop !== false} onCheckedChange={(v) => update({ alwaysOnTop: v })} />
          </Row>
          {(
            [
              ["hoverToExpand", "hover", "hoverDwellMs", "hoverWait", [200, 400, 600, 800], 400],
              ["hoverCloseOnLeave", "leave", "hoverLeaveMs", "leaveWait", [400, 600, 1000, 1500], 600],
            ] as const
          ).map(([key, name, waitKey, waitName, choices, fallback]) => {
            const value = typeof settings[waitKey] === "number" ? (settings[waitKey] as number) : fallback;
            const list = [...new Set<number>([...choices, value])].sort((a, b) => a - b);
            return (
              <Group key={key}>
                <Row label={translate(`settings:window.${name}`)}>
                  <Switch aria-label={translate(`settings:window.${name}`)} checked={settings[key] === true} disabled={trayOnly} onCheckedChange={(v) => update({ [key]: v })} />
                </Row>
                <Reveal when={settings[key] === true}>
                  <Row label={translate(`settings:window.${waitName}`)} dependent>
                    <Choice
                      label={translate(`settings:window.${waitName}`)}
                      value={String(value)}
                      disabled={trayOnly}
                      options={list.map((ms) => ({ value: String(ms), label: seconds(ms) }))}
                      onChange={(v) => update({ [waitKey]: Number(v) })}
                    />
                  </Row>
                </Reveal>
              </Group>
            );
          })}
        </Section>

        <Section title={translate("settings:sections.appearance")}>
          <Row label={translate("settings:appearance.theme")}>
            <Segmented
              label={translate("settings:appearance.theme")}
              value={settings.theme === "light" || settings.theme === "dark" ? settings.theme : "system"}
              options={(["system", "light", "dark"] as const).map((t) => ({ value: t, label: translate(`settings:appearance.${t}`) }))}
              onChange={(v) => update({ theme: v })}
            />
          </Row>
          <Row label={translate("settings:appearance.pillColor")}>
            <Choice
              label={translate("settings:appearance.pillColor")}
              value={typeof settings.pillColor === "string" ? settings.pillColor : "default"}
              options={(["default", "slate", "lavender", "sage"] as const).map((c) => ({
                value: c,
                label: (
                  <span className="settings-swatch-option">
                    <span className="settings-swatch" data-pill-color={c === "default" ? undefined : c} />
                    {translate(`settings:appearance.${c}`)}
                  </span>
                ),
              }))}
              onChange={(v) => update({ pillColor: v })}
            />
          </Row>
        </Section>

        <KeyboardSection
          settings={settings}
          update={update}
          rebind={ops.rebind}
          rebindError={data.rebindError}
          lastRebound={data.lastRebound}
          unavailable={props.unavailable}
          needFocus={props.needFocus}
          globalUnbuilt={data.unbuilt.shortcuts}
        />

        <Section title={translate("settings:sections.general")}>
          <Row label={translate("settings:general.language")} description={translate("settings:general.languageText")}>
            <Choice
              label={translate("settings:general.language")}
              value={typeof settings.appLanguage === "string" ? settings.appLanguage : "system"}
              options={[
                { value: "system", label: translate("settings:general.system") },
                ...LANGUAGES.map((l, i) => ({ value: l.code, label: l.name, lang: l.code, separatorBefore: i === 0 })),
              ]}
              onChange={(v) => update({ appLanguage: v })}
            />
          </Row>
          <SignInRow settings={settings} state={data.loginState} unbuilt={data.unbuilt.signIn} update={update} />
          <Row label={translate("settings:general.files")} description={props.notesFolder ? <PathText path={props.notesFolder} /> : undefined}>
            <Button variant="quiet" size="control" aria-label={translate("settings:general.showAria")} onClick={ops.openNotesFolder}>
              {translate("settings:general.show")}
            </Button>
          </Row>
        </Section>

        <Section title={translate("settings:sections.about")}>
          <UpdateRow appVersion={props.appVersion} update={props.updateState} updater={props.updater} flushPad={props.flushPad} />
          {props.whatsNew.entries.length > 0 && (
            <Row label={translate("settings:about.whatsNew.label")} marked={props.whatsNew.unseen}>
              <Button variant="quiet" size="control" aria-label={translate("settings:about.whatsNew.aria", { version: props.whatsNew.version })} onClick={props.onOpenWhatsNew}>
                {translate("settings:about.whatsNew.action")}
              </Button>
            </Row>
          )}
          <Row label={translate("settings:about.notices.label")}>
            <Button variant="quiet" size="control" aria-label={translate("settings:about.notices.aria")} onClick={props.onOpenNotices}>
              {translate("settings:about.notices.action")}
            </Button>
          </Row>
          <Row label={translate("settings:about.report.label")} target="report">
            <Button variant="quiet" size="control" onClick={props.onReportProblem}>
              {translate("settings:about.report.action")}
            </Button>
          </Row>
          <Row label={translate("settings:about.feedback.label")}>
            <Button variant="quiet" size="control" aria-label={translate("settings:about.feedback.aria")} onClick={() => ops.openLink("feedback")}>
              {translate("settings:about.feedback.action")}
            </Button>
          </Row>
          <Row label={translate("settings:about.quit.label")}>
            <Button variant="outline" size="control" onClick={props.onQuit}>
              {translate("settings:about.quit.action")}
            </Button>
          </Row>
        </Section>

        <footer className="settings-footer" data-slot="settings-footer">
          <button type="button" className="kit-button" data-variant="text" onClick={() => ops.openLink("site")}>
            {translate("settings:footer.site")}
          </button>
          <nav aria-label={translate("settings:footer.policies")}>
            <button type="button" className="kit-button" data-variant="text" onClick={() => ops.openLink("privacy")}>
              {translate("settings:footer.privacy")}
            </button>
            <button type="button" className="kit-button" data-variant="text" onClick={() => ops.openLink("terms")}>
              {translate("settings:footer.terms")}
            </button>
          </nav>
        </footer>
          </>
        )}
      </div>
    </div>
  );
}

/** The version with what the updater says about it, and the updater's control. */
function UpdateRow({ appVersion, update, updater, flushPad }: { appVersion: string; update: UpdateState; updater: Updater; flushPad: () => Promise<unknown> }) {
  const description = updateDescription(update);
  return (
    <Row
      className="about-update"
      target="update"
      label={
        <span className="settings-about-app">
          <AppMark />
          <span className="about-version">{appVersion ? translate("settings:about.appVersion", { version: appVersion }) : translate("settings:about.app")}</span>
        </span>
      }
      description={description ? <span className="about-description">{description.text}</span> : undefined}
      tone={description?.tone ?? "faint"}
    >
      <UpdateControl state={update} updater={updater} flushPad={flushPad} />
    </Row>
  );
}

function SignInRow({ settings, state, unbuilt, update }: { settings: SettingsRecord; state: string | null; unbuilt: boolean; update: (c: SettingsRecord) => void }) {
  const policy = state === "offInSystemSettings" || state === "offByPolicy" || state === "onByPolicy";
  // Without the registration in this build the switch would change a setting that does nothing.
  const locked = policy || unbuilt;
  const description = unbuilt
    ? translate("settings:unbuilt.signIn")
    : state === "offInSystemSettings"
      ? translate("settings:general.signInOffSystem")
      : state === "offByPolicy"
        ? translate("settings:general.signInOffPolicy")
        : state === "onByPolicy"
          ? translate("settings:general.signInOnPolicy")
          : undefined;
  return (
    <Row label={translate("settings:general.signIn")} description={description}>
      <Switch
        aria-label={translate("settings:general.signIn")}
        checked={policy ? state === "onByPolicy" : settings.launchAtLogin === true}
        disabled={locked}
        onCheckedChange={(v) => update({ launchAtLogin: v })}
      />
    </Row>
  );
}

/**
 * Scrolls a landing target into view and highlights it. Rows that fill in while the
 * highlight shows (microphones, models, keys) move the target, and another scroll can
 * cut the smooth one short: until the highlight ends or the user scrolls on their own,
 * a target pushed out of view is put back. Returns what ends the landing at once.
 */
function landOn(area: HTMLElement, el: HTMLElement, reduced: boolean): () => void {
  let smooth = !reduced && Math.abs(area.scrollTop - landingTop(area, el)) > 1;
  area.scrollTo({ top: landingTop(area, el), behavior: smooth ? "smooth" : "auto" });
  const settle = () => {
    if (el.isConnected && !standsInView(area, el)) area.scrollTo({ top: landingTop(area, el), behavior: "auto" });
  };
  const scrolled = () => {
    smooth = false;
    settle();
  };
  const observer = new ResizeObserver(() => {
    if (!smooth) settle();
  });
  for (const child of Array.from(area.children)) observer.observe(child);
  const userEvents = ["wheel", "touchstart", "keydown", "pointerdown"] as const;
  let keeping = true;
  const release = () => {
    if (!keeping) return;
    keeping = false;
    observer.disconnect();
    area.removeEventListener("scrollend", scrolled);
    for (const type of userEvents) area.removeEventListener(type, release);
    clearTimeout(smoothEnds);
  };
  area.addEventListener("scrollend", scrolled);
  for (const type of userEvents) area.addEventListener(type, release, { passive: true });
  // Engines without "scrollend" still get the check once a smooth scroll has had its time.
  const smoothEnds = setTimeout(scrolled, SMOOTH_SCROLL_MS);
  el.setAttribute("data-highlight", "");
  const end = () => {
    release();
    clearTimeout(highlightEnds);
    el.removeAttribute("data-highlight");
  };
  const highlightEnds = setTimeout(end, HIGHLIGHT_MS);
  return end;
}

/** Where an element starts within the scroll element's content. */
function topIn(area: HTMLElement, el: HTMLElement): number {
  return el.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
}

function standsInView(area: HTMLElement, el: HTMLElement): boolean {
  const a = area.getBoundingClientRect();
  const b = el.getBoundingClientRect();
  return b.top >= a.top + CHIP_BAR && b.bottom <= a.bottom;
}

/** Where the scroll puts a landing target: centred, unless its section can start at 34 % with it in view. */
function landingTop(area: HTMLElement, el: HTMLElement): number {
  const areaBox = area.getBoundingClientRect();
  const box = el.getBoundingClientRect();
  const top = box.top - areaBox.top + area.scrollTop;
  const centred = top - (area.clientHeight - box.height) / 2;
  const section = el.closest("section");
  if (section) {
    const sectionTop = section.getBoundingClientRect().top - areaBox.top + area.scrollTop;
    const byLine = sectionTop - area.clientHeight * 0.34;
    const fits = top + box.height <= byLine + area.clientHeight && top >= byLine + SCROLL_PAD;
    if (fits && byLine > centred && byLine <= top) return Math.max(0, byLine);
  }
  return Math.max(0, centred);
}

/** The sticky row of section chips; the active chip follows the scroll. */
function ChipBar({ titles, scroller }: { titles: string[]; scroller: React.RefObject<HTMLDivElement | null> }) {
  const [active, setActive] = useState(titles[0]);
  // A chip was clicked: it stays active until the user scrolls.
  const pinned = useRef<string | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ start: false, end: false });
  const reduced = useReducedMotion();
  const drag = useBarDrag(bar);

  const compute = useCallback(() => {
    const area = scroller.current;
    if (!area) return;
    // The clicked chip stays lit until the user scrolls: a short section's
    // successor crosses the line as soon as the short one lands on top, and
    // content settling above shifts the column without anyone scrolling.
    if (pinned.current !== null) return;
    const sections = [...area.querySelectorAll<HTMLElement>("section[data-section]")].filter((s) => titles.includes(s.dataset.section ?? ""));
    if (sections.length === 0) return;
    let current = sections[0].dataset.section!;
    // At the very top the first section is the one shown, however short it is
    // (the next one's heading may already stand above the reading line).
    if (area.scrollTop <= 2) current = sections[0].dataset.section!;
    else if (area.scrollTop + area.clientHeight >= area.scrollHeight - 2) current = sections[sections.length - 1].dataset.section!;
    else {
      const line = area.scrollTop + area.clientHeight * 0.34;
      for (const s of sections) if (topIn(area, s) <= line) current = s.dataset.section!;
    }
    setActive(current);
  }, [scroller, titles.join("|")]);

  // A plain effect: the scroll element's ref is attached after this child's layout effects run.
  useEffect(() => {
    const area = scroller.current;
    if (!area) return;
    let frame = 0;
    const onScroll = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(compute);
    };
    // The user scrolls by wheel, touch, keys or the scrollbar: the chip follows the scroll again.
    const userScrolls = () => {
      if (pinned.current === null) return;
      pinned.current = null;
      onScroll();
    };
    const userEvents = ["wheel", "touchstart", "keydown", "pointerdown"] as const;
    area.addEventListener("scroll", onScroll);
    for (const name of userEvents) area.addEventListener(name, userScrolls, { passive: true });
    const observer = new ResizeObserver(onScroll);
    observer.observe(area);
    return () => {
      area.removeEventListener("scroll", onScroll);
      for (const name of userEvents) area.removeEventListener(name, userScrolls);
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [scroller, compute]);

  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const chip = el.querySelector<HTMLElement>(`[data-chip="${CSS.escape(active)}"]`);
    if (chip) {
      // Measured on the screen, so it holds left to right and right to left alike.
      const barBox = el.getBoundingClientRect();
      const chipBox = chip.getBoundingClientRect();
      if (chipBox.left < barBox.left + CHIP_SPARE) el.scrollLeft -= barBox.left + CHIP_SPARE - chipBox.left;
      else if (chipBox.right > barBox.right - CHIP_SPARE) el.scrollLeft += chipBox.right - (barBox.right - CHIP_SPARE);
    }
    const measure = () => setFade({ start: Math.abs(el.scrollLeft) > 1, end: Math.abs(el.scrollLeft) + el.clientWidth < el.scrollWidth - 1 });
    measure();
    el.addEventListener("scroll", measure);
    return () => el.removeEventListener("scroll", measure);
  }, [active]);

  const go = (title: string) => {
    if (drag.justDragged()) return;
    const area = scroller.current;
    const section = area?.querySelector<HTMLElement>(`section[data-section="${CSS.escape(title)}"]`);
    if (!area || !section) return;
    const wanted = topIn(area, section) - SCROLL_PAD;
    const top = wanted <= 8 ? 0 : wanted;
    setActive(title);
    pinned.current = title;
    area.scrollTo({ top, behavior: reduced ? "auto" : "smooth" });
  };

  return (
    <nav className="settings-chips" aria-label={translate("settings:nav.label")} style={{ height: CHIP_BAR }}>
      <div
        ref={bar}
        className="settings-chips-row"
        data-fade-start={fade.start || undefined}
        data-fade-end={fade.end || undefined}
        data-dragging={drag.dragging || undefined}
        {...drag.handlers}
      >
        {titles.map((title) => (
          <button key={title} type="button" className="settings-chip" data-chip={title} aria-current={active === title ? "true" : undefined} onClick={() => go(title)}>
            {title}
          </button>
        ))}
      </div>
    </nav>
  );
}

/** The room kept on either side of the active chip. */
const CHIP_SPARE = 48;
/** A drag starts after this much movement. */
const DRAG_START_PX = 4;
/** A click this soon after a drag belongs to the drag. */
const CLICK_AFTER_DRAG_MS = 150;

/** Dragging the chip bar sideways with the primary button, only while its content overflows. */
function useBarDrag(bar: React.RefObject<HTMLDivElement | null>) {
  const start = useRef<{ x: number; scrollLeft: number; pointer: number; moving: boolean } | null>(null);
  const endedAt = useRef(-Infinity);
  const [dragging, setDragging] = useState(false);
  const handlers = {
    onPointerDown: (e: React.PointerEvent<HTMLDivElement>) => {
      const el = bar.current;
      if (!el || e.button !== 0 || el.scrollWidth <= el.clientWidth) return;
      start.current = { x: e.clientX, scrollLeft: el.scrollLeft, pointer: e.pointerId, moving: false };
    },
    onPointerMove: (e: React.PointerEvent<HTMLDivElement>) => {
      const el = bar.current;
      const from = start.current;
      if (!el || !from || e.pointerId !== from.pointer) return;
      const moved = e.clientX - from.x;
      if (!from.moving) {
        if (Math.abs(moved) < DRAG_START_PX) return;
        from.moving = true;
        setDragging(true);
        el.setPointerCapture(e.pointerId);
      }
      el.scrollLeft = from.scrollLeft - moved;
    },
    onPointerUp: (e: React.PointerEvent<HTMLDivElement>) => end(e),
    onPointerCancel: (e: React.PointerEvent<HTMLDivElement>) => end(e),
  };
  function end(e: React.PointerEvent<HTMLDivElement>) {
    const from = start.current;
    if (!from || e.pointerId !== from.pointer) return;
    start.current = null;
    if (!from.moving) return;
    setDragging(false);
    endedAt.current = performance.now();
    if (bar.current?.hasPointerCapture(e.pointerId)) bar.current.releasePointerCapture(e.pointerId);
  }
  return { dragging, handlers, justDragged: () => performance.now() - endedAt.current < CLICK_AFTER_DRAG_MS };
}

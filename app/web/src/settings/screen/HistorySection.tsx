// The History section: how many pads and dictations are kept. A limit that
// would delete something is previewed and confirmed first; limits shown as
// defaults (the settings file could not be read) are confirmed the same way.
import { useState } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { ClearHistoryDialog, type ClearRequest } from "../../history/ClearHistoryDialog";
import type { Recording } from "../../history/records";
import { formatSize } from "../../i18n/format";
import { translate } from "../../i18n/current";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/AlertDialog";
import { Button } from "../../kit/Button";
import { Switch } from "../../kit/Switch";
import { historySwitchedOff, type SettingsRecord } from "../defaults";
import { HELD_TARGET, heldWhat, isHeld, type HeldRetention } from "../retentionHold";
import { applyArgs, choiceLimit, countOf, limitOf, pickerChoices, pickerValue, previewArgs, settingsChange, type Budget, type Limit, type PickerValue } from "./retention";
import { Choice, Row, Section, type ChoiceOption } from "./parts";

export interface RetentionOps {
  update: (changes: SettingsRecord) => Promise<void> | void;
  adopt: (record: SettingsRecord) => void;
  recheck: () => Promise<boolean>;
  keepShown: () => Promise<boolean>;
  /** `confirm_retention` through the settings write queue; the answer is adopted. */
  confirm: () => Promise<SettingsRecord>;
  /** What the unconfirmed limits would delete, when the program holds retention back. */
  held?: HeldRetention | null;
  /** Announces the message and shows it as a toast. */
  applied: (message: string) => void;
}

type Confirm = { budget: Budget; limit: Limit; value: PickerValue; remove: number } | null;

const invoke = (cmd: string, args?: Record<string, unknown>) => invokeCommand<unknown>(cmd, args);

export function HistorySection({ settings, recordings, ops, onClear }: { settings: SettingsRecord; recordings: Recording[]; ops: RetentionOps; onClear: (r: ClearRequest) => void }) {
  const [confirm, setConfirm] = useState<Confirm>(null);
  const [useThese, setUseThese] = useState<UseTheseDialog | null>(null);
  const historyOff = historySwitchedOff(settings);
  const forever = settings.historyKeepForever === true;
  const totalBytes = recordings.reduce((sum, r) => sum + r.bytes, 0);

  const choose = async (budget: Budget, value: PickerValue) => {
    const current = limitOf(settings, budget);
    const limit = choiceLimit(value, pickerValue(current) === "off");
    if (value === "forever") return void ops.update(settingsChange(budget, limit));
    let remove: number;
    try {
      remove = countOf(await invoke("retention_preview", previewArgs(budget, limit)), "remove");
    } catch (error) {
      console.warn("could not preview retention", error);
      return ops.applied(translate("settings:history.previewFailed"));
    }
    if (remove > 0) setConfirm({ budget, limit, value, remove });
    else void ops.update(settingsChange(budget, limit));
  };

  const confirmed = async (c: NonNullable<Confirm>) => {
    setConfirm(null);
    await ops.update(settingsChange(c.budget, c.limit));
    try {
      const removed = countOf(await invoke("apply_retention", applyArgs(c.budget, c.limit)), "removed");
      if (removed > 0) ops.applied(translate(c.budget === "history" ? "settings:history.padsDeleted" : "settings:history.dictationsDeleted", { count: removed }));
    } catch (error) {
      console.warn("could not apply retention", error);
    }
  };

  const startUseThese = () => void beginUseThese(settings, ops, { commit: "confirm" }, setUseThese);

  return (
    <Section title={translate("settings:sections.history")}>
      {isHeld(settings) && (
        <Row
          label={translate(ops.held ? "settings:history.heldLabel" : "settings:history.unconfirmed")}
          description={ops.held ? translate("settings:history.heldText", { what: heldWhat(ops.held) }) : translate("settings:history.unconfirmedText")}
          tone="warn"
          target={HELD_TARGET}
        >
          <Button variant="quiet" size="control" aria-label={translate("settings:history.useTheseAria")} onClick={startUseThese}>
            {translate("settings:history.useThese")}
          </Button>
        </Row>
      )}
      <Row
        label={translate("settings:history.pads")}
        description={translate(forever ? "settings:history.padsForever" : historyOff ? "settings:history.padsOff" : "settings:history.padsLimit")}
      >
        <RetentionPicker budget="history" settings={settings} label={translate("settings:history.pads")} onChoose={(v) => void choose("history", v)} />
      </Row>
      <Row
        label={translate("settings:history.dictations")}
        description={
          settings.recordingsOff === true
            ? translate("settings:history.dictationsOff")
            : recordings.length === 0
              ? translate("settings:history.dictationsNone")
              : translate("settings:history.dictationsSize", { count: recordings.length, size: formatSize(totalBytes) })
        }
      >
        <RetentionPicker budget="recordings" settings={settings} label={translate("settings:history.dictations")} onChoose={(v) => void choose("recordings", v)} />
      </Row>
      <Row label={translate("settings:history.newPadOnHide")} description={translate(historyOff ? "settings:history.newPadOnHideOff" : "settings:history.newPadOnHideText")}>
        <Switch
          aria-label={translate("settings:history.newPadOnHide")}
          checked={settings.clearPadOnCollapse === true}
          disabled={historyOff}
          onCheckedChange={(on) => void ops.update({ clearPadOnCollapse: on })}
        />
      </Row>
      <Row label={translate("settings:history.clear")} description={translate("settings:history.clearText")} target="clearHistory">
        <ClearHistoryDialog onClear={onClear} />
      </Row>
      {confirm && <RetentionConfirm confirm={confirm} onCancel={() => setConfirm(null)} onConfirm={() => void confirmed(confirm)} />}
      {useThese && <UseTheseConfirm dialog={useThese} onClose={() => setUseThese(null)} />}
    </Section>
  );
}

function RetentionPicker({ budget, settings, label, onChoose }: { budget: Budget; settings: SettingsRecord; label: string; onChoose: (v: PickerValue) => void }) {
  const limit = limitOf(settings, budget);
  const { counts, days } = pickerChoices(budget, limit);
  const options: ChoiceOption[] = [{ value: "off", label: translate("settings:history.dontKeep") }];
  counts.forEach((n, i) =>
    options.push({
      value: `count:${n}`,
      label: translate(budget === "history" ? "settings:history.lastPads" : "settings:history.lastDictations", { count: n }),
      separatorBefore: i === 0,
    }),
  );
  days.forEach((n, i) => options.push({ value: `days:${n}`, label: translate("settings:history.lastDays", { count: n }), separatorBefore: i === 0 }));
  if (budget === "history") options.push({ value: "forever", label: translate("settings:history.forever"), separatorBefore: true });
  return <Choice label={label} value={pickerValue(limit)} options={options} onChange={(v) => onChoose(v as PickerValue)} />;
}

function RetentionConfirm({ confirm, onCancel, onConfirm }: { confirm: NonNullable<Confirm>; onCancel: () => void; onConfirm: () => void }) {
  const pads = confirm.budget === "history";
  const k = "settings:history.confirm.";
  const mode = confirm.value === "off" ? "off" : confirm.value.startsWith("days:") ? "days" : "count";
  const n = Number(confirm.value.split(":")[1] ?? 0);
  const title =
    mode === "off"
      ? translate(k + (pads ? "offPadsTitle" : "offDictationsTitle"))
      : translate(k + (mode === "days" ? (pads ? "daysPadsTitle" : "daysDictationsTitle") : pads ? "countPadsTitle" : "countDictationsTitle"), { count: n });
  const body =
    mode === "off"
      ? translate(k + (pads ? "offPadsBody" : "offDictationsBody"), { count: confirm.remove })
      : translate(k + (pads ? "padsBody" : "dictationsBody"), { count: confirm.remove });
  return (
    <AlertDialog open onOpenChange={(open) => !open && onCancel()}>
      <AlertDialogContent data-testid="retention-confirm">
        <AlertDialogHeader>
          <AlertDialogTitle>{title}</AlertDialogTitle>
          <AlertDialogDescription>{body}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>{translate("common:actions.cancel")}</AlertDialogCancel>
          <AlertDialogAction data-tone="warn" onClick={onConfirm}>
            {translate(k + (pads ? "deletePads" : "deleteDictations"), { count: confirm.remove })}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

// Confirming limits shown as defaults.

export interface UseTheseDialog {
  pads: number;
  dictations: number;
  run: () => void;
}

const padsLimit = (s: SettingsRecord): Limit => limitOf(s, "history");
const dictationsLimit = (s: SettingsRecord): Limit => limitOf(s, "recordings");

/**
 * "Use these": re-read first when asked (the settings file may be readable now),
 * then preview both limits, confirm deletions, commit, and apply.
 */
export async function beginUseThese(
  settings: SettingsRecord,
  ops: RetentionOps,
  how: { commit: "keepShown" | "confirm"; recheck?: boolean },
  open: (dialog: UseTheseDialog) => void,
): Promise<void> {
  if (how.recheck) {
    try {
      if (await ops.recheck()) return ops.applied(translate("app:useThese.readAfterAll"));
    } catch (error) {
      console.warn("could not read settings again", error);
    }
  }
  const pads = padsLimit(settings);
  const dictations = dictationsLimit(settings);
  let counts: [number, number];
  try {
    counts = await Promise.all([
      pads.forever ? Promise.resolve(0) : invoke("retention_preview", previewArgs("history", pads)).then((a) => countOf(a, "remove")),
      invoke("retention_preview", previewArgs("recordings", dictations)).then((a) => countOf(a, "remove")),
    ]);
  } catch (error) {
    console.warn("could not preview retention", error);
    return ops.applied(translate("app:useThese.previewFailed"));
  }
  const commit = () => void commitUseThese(ops, how.commit, pads, dictations, counts);
  if (counts[0] === 0 && counts[1] === 0) return commit();
  open({ pads: counts[0], dictations: counts[1], run: commit });
}

async function commitUseThese(ops: RetentionOps, how: "keepShown" | "confirm", pads: Limit, dictations: Limit, counts: [number, number]): Promise<void> {
  let replaced: boolean;
  try {
    if (how === "keepShown") replaced = await ops.keepShown();
    else {
      await ops.confirm();
      replaced = true;
    }
  } catch (error) {
    console.warn("could not confirm retention", error);
    return ops.applied(translate("app:useThese.saveFailed"));
  }
  if (!replaced) return ops.applied(translate("app:useThese.readAfterAll"));
  const apply = async (budget: Budget, limit: Limit, n: number) => {
    if (n === 0) return 0;
    try {
      return countOf(await invoke("apply_retention", applyArgs(budget, limit)), "removed");
    } catch (error) {
      console.warn("could not apply retention", error);
      return 0;
    }
  };
  const [p, d] = await Promise.all([apply("history", pads, counts[0]), apply("recordings", dictations, counts[1])]);
  if (p > 0 && d > 0) {
    ops.applied(translate("app:useThese.deletedBoth", { pads: translate("app:useThese.pads", { count: p }), dictations: translate("app:useThese.dictations", { count: d }) }));
  } else if (p > 0) ops.applied(translate("app:useThese.padsDeleted", { count: p }));
  else if (d > 0) ops.applied(translate("app:useThese.dictationsDeleted", { count: d }));
}

export function UseTheseConfirm({ dialog, onClose }: { dialog: UseTheseDialog; onClose: () => void }) {
  const both = dialog.pads > 0 && dialog.dictations > 0;
  const body = both
    ? translate("app:useThese.bodyBoth", {
        pads: translate("app:useThese.olderPads", { count: dialog.pads }),
        dictations: translate("app:useThese.olderDictations", { count: dialog.dictations }),
      })
    : dialog.pads > 0
      ? translate("app:useThese.padsBody", { count: dialog.pads })
      : translate("app:useThese.dictationsBody", { count: dialog.dictations });
  const button = both
    ? translate("app:useThese.deleteBoth", {
        pads: translate("app:useThese.pads", { count: dialog.pads }),
        dictations: translate("app:useThese.dictations", { count: dialog.dictations }),
      })
    : dialog.pads > 0
      ? translate("app:useThese.deletePads", { count: dialog.pads })
      : translate("app:useThese.deleteDictations", { count: dialog.dictations });
  return (
    <AlertDialog open onOpenChange={(open) => !open && onClose()}>
      <AlertDialogContent data-testid="use-these-confirm">
        <AlertDialogHeader>
          <AlertDialogTitle>{translate("app:useThese.title")}</AlertDialogTitle>
          <AlertDialogDescription>{body}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel>{translate("common:actions.cancel")}</AlertDialogCancel>
          <AlertDialogAction
            data-tone="warn"
            onClick={() => {
              onClose();
              dialog.run();
            }}
          >
            {button}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

// Speech input, Writing help and Accounts: the sections of the features that
// can send text or audio away from the device.
import { useState } from "react";
import { RowIcon } from "../../history/icons";
import { i18n, translate } from "../../i18n/current";
import { Button } from "../../kit/Button";
import { Switch } from "../../kit/Switch";
import { Tooltip } from "../../kit/Tooltip";
import { textDirection } from "../../pad/text";
import type { SettingsRecord } from "../defaults";
import { useElapsedSeconds } from "../../repair/useElapsedSeconds";
import { benchmarkCounts } from "../../repair/writingHelp";
import { Choice, Collapsing, Reveal, Row, Section, Segmented, useLeaving, type ChoiceOption } from "./parts";
import { ModelRow } from "./ModelRow";
import type { Provider, SettingsData, SettingsOps, SystemSpelling } from "./featureTypes";

export const WRITING_LANGUAGES: [string, string][] = [
  ["en", "English"],
  ["es", "Español"],
  ["fr", "Français"],
  ["de", "Deutsch"],
  ["it", "Italiano"],
  ["pt-BR", "Português (Brasil)"],
  ["nl", "Nederlands"],
  ["pl", "Polski"],
  ["tr", "Türkçe"],
  ["ru", "Русский"],
  ["uk", "Українська"],
  ["ar", "العربية"],
  ["hi", "हिन्दी"],
  ["id", "Bahasa Indonesia"],
  ["ja", "日本語"],
  ["ko", "한국어"],
  ["zh-Hans", "简体中文"],
];
const SPOKEN_LANGUAGES = ["de", "fr", "el", "nl", "ur", "hi"];
const KEY_GUIDES = new Set(["openai", "anthropic", "xai"]);
const RECOMMENDED = "openai";
/** How long a removed line takes to fold away. */
const COLLAPSE_MS = 140;

function languageName(code: string): string {
  try {
    return new Intl.DisplayNames([document.documentElement.lang || "en"], { type: "language" }).of(code) ?? code;
  } catch {
    return code;
  }
}

const AiMark = () => (
  <Tooltip content={translate("settings:accounts.aiMark")}>
    <span className="settings-mark" role="img" aria-label={translate("settings:accounts.aiMark")} tabIndex={0}>
      ✦
    </span>
  </Tooltip>
);

const Recommended = () => (
  <Tooltip content={translate("settings:accounts.recommendedTip")}>
    <span className="settings-mark" role="img" aria-label={translate("settings:accounts.recommended")} tabIndex={0}>
      ★
    </span>
  </Tooltip>
);

/** The mark inside a select's option: no tooltip of its own to focus, its text as the title. */
const RecommendedInList = () => (
  <span className="settings-mark" role="img" aria-label={translate("settings:accounts.recommended")} title={translate("settings:accounts.recommendedTip")}>
    ★
  </span>
);

/** A provider in a "Runs on" list: the Cloud group, with the recommended one marked when there is a choice. */
function cloudOptions(providers: Provider[], separated: boolean): ChoiceOption[] {
  const cloud = translate("settings:speech.cloud");
  return providers.map((p, i) => ({
    value: p.id,
    label:
      p.id === RECOMMENDED && providers.length > 1 ? (
        <span className="settings-option-marked">
          {p.label} <RecommendedInList />
        </span>
      ) : (
        p.label
      ),
    separatorBefore: separated && i === 0,
    group: cloud,
  }));
}

/** The note on a cloud model, from the table keyed by model id (ids hold dots, so the table is read whole). */
export function modelNote(id: string): string | undefined {
  const notes = i18n.isInitialized ? i18n.t("settings:writing.model.notes", { returnObjects: true }) : null;
  const note = typeof notes === "object" && notes !== null ? (notes as Record<string, unknown>)[id] : undefined;
  return typeof note === "string" ? note : undefined;
}

/** "Key saved" with a delete button, or a password field and Save. */
export function ProviderKeyField({ provider, saved, unbuilt = false, ops }: { provider: Provider; saved: boolean; unbuilt?: boolean; ops: SettingsOps }) {
  const [value, setValue] = useState("");
  if (unbuilt) {
    return (
      <div className="provider-key" data-provider={provider.id} data-unbuilt="">
        <span className="settings-faint">{translate("settings:unbuilt.keys")}</span>
      </div>
    );
  }
  const save = async () => {
    if (value.trim() === "") return;
    if (await ops.saveKey(provider.id, value)) setValue("");
  };
  if (saved) {
    return (
      <div className="provider-key" data-provider={provider.id} data-saved="">
        <span className="provider-key-saved">{translate("settings:accounts.keySaved")}</span>
        <Tooltip content={translate("settings:accounts.deleteKey")}>
          <button type="button" className="row-action" data-always="" aria-label={translate("settings:accounts.deleteKey")} onClick={() => ops.clearKey(provider.id)}>
            <RowIcon name="delete" />
          </button>
        </Tooltip>
      </div>
    );
  }
  return (
    <div className="provider-key" data-provider={provider.id}>
      <input
        type="password"
        className="provider-key-input"
        placeholder={translate("settings:accounts.paste")}
        aria-label={translate("settings:accounts.keyFor", { provider: provider.label })}
        value={value}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && value !== "") {
            e.preventDefault();
            void save();
          }
        }}
      />
      <Button variant="quiet" size="control" disabled={value === ""} onClick={() => void save()}>
        {translate("settings:accounts.save")}
      </Button>
    </div>
  );
}

function KeyGuide({ provider, ops }: { provider: Provider; ops: SettingsOps }) {
  return (
    <button type="button" className="kit-button settings-link" data-variant="text" onClick={() => ops.openLink(KEY_GUIDES.has(provider.id) ? `keys-${provider.id}` : "keys")}>
      {translate("settings:accounts.howToGetKey")}
    </button>
  );
}

export interface FeatureProps {
  settings: SettingsRecord;
  update: (changes: SettingsRecord) => void;
  data: SettingsData;
  ops: SettingsOps;
}

export function SpeechSection({ settings, update, data, ops }: FeatureProps) {
  const on = settings.dictationEnabled === true;
  const transcribers = data.providers.filter((p) => p.canTranscribe);
  const chosen = transcribers.find((p) => p.id === settings.transcriptionProvider) ?? null;
  const keyStored = chosen ? data.keys[chosen.id] === true : false;
  const dictationModel = data.models.dictation;
  const runsOn: ChoiceOption[] = [{ value: "", label: translate("settings:speech.onDevice") }, ...cloudOptions(transcribers, true)];
  const orphans = useLeaving(data.models.orphans, (m) => m.entry!.id, COLLAPSE_MS);
  const device = typeof settings.dictationDevice === "string" ? settings.dictationDevice : "";
  const listed = data.microphones.filter((m) => !m.isDefault);
  // A stored device that is not plugged in (or is the default now) still shows as the choice.
  if (device !== "" && !listed.some((m) => m.id === device)) {
    const known = data.microphones.find((m) => m.id === device);
    listed.push({ id: device, name: known?.name ?? device, isDefault: false });
  }
  const microphones: ChoiceOption[] = [
    { value: "", label: translate("settings:speech.systemDefault") },
    ...listed.map((m) => ({ value: m.id, label: m.name, dir: textDirection(m.name) })),
  ];
  return (
    <Section title={translate("settings:sections.speech")}>
      <Row
        label={
          <>
            {translate("settings:speech.dictate")} <AiMark />
          </>
        }
      >
        <Switch aria-label={translate("settings:speech.dictate")} checked={on} onCheckedChange={(v) => update({ dictationEnabled: v })} />
      </Row>
      <Reveal when={on}>
        <Row
          label={translate("settings:speech.runsOn")}
          dependent
          explain={transcribers.length > 0 ? translate("settings:speech.runsOnExplainText") : undefined}
          explainLabel={translate("settings:speech.runsOnExplain")}
          description={
            chosen
              ? translate(keyStored ? "settings:speech.sends" : "settings:speech.sendsOnceKey", { provider: chosen.label })
              : translate("settings:speech.stays")
          }
        >
          <Choice label={translate("settings:speech.runsOn")} value={chosen ? chosen.id : ""} options={runsOn} onChange={(v) => update({ transcriptionProvider: v })} />
        </Row>
        {!chosen && dictationModel?.entry && <ModelRow label={translate("settings:speech.model")} model={dictationModel} target="dictationModel" dependent />}
        {!chosen && data.models.dictationUnbuilt && (
          <Row label={translate("settings:speech.model")} target="dictationModel" dependent description={translate("settings:model.unbuilt")} />
        )}
        {!chosen && (
          <Row label={translate("settings:speech.language")} dependent>
            <span className="settings-value">{languageName("en")}</span>
          </Row>
        )}
        {chosen && (
          <Row label={translate("settings:accounts.key")} dependent target="transcriptionKey" description={keyStored ? undefined : <KeyGuide provider={chosen} ops={ops} />}>
            <ProviderKeyField provider={chosen} saved={keyStored} unbuilt={data.unbuilt.keys} ops={ops} />
          </Row>
        )}
        {chosen && (
          <Row label={translate("settings:speech.spokenLanguage")} dependent>
            <Choice
              label={translate("settings:speech.spokenLanguage")}
              value={typeof settings.transcriptionLanguage === "string" ? settings.transcriptionLanguage : ""}
              options={[{ value: "", label: translate("settings:speech.autoDetect") }, ...SPOKEN_LANGUAGES.map((c) => ({ value: c, label: languageName(c) }))]}
              onChange={(v) => update({ transcriptionLanguage: v })}
            />
          </Row>
        )}
      </Reveal>
      <Reveal when={on} lead="group">
        <Row label={translate("settings:speech.microphone")}>
          <Choice label={translate("settings:speech.microphone")} value={device} options={microphones} onChange={(v) => update({ dictationDevice: v })} privateValue />
        </Row>
        <Row label={translate("settings:speech.sounds")} description={translate("settings:speech.soundsText")}>
          <Switch aria-label={translate("settings:speech.sounds")} checked={settings.dictationSounds !== false} onCheckedChange={(v) => update({ dictationSounds: v })} />
        </Row>
        {orphans.map(({ item: m, leaving }) => (
          <Collapsing key={m.entry!.id} leaving={leaving}>
            <ModelRow label={translate("settings:model.unused")} model={m} orphaned download={false} />
          </Collapsing>
        ))}
      </Reveal>
    </Section>
  );
}

/** Which "System spellchecker" row an answer calls for: the first that applies, or none. */
export function spellingRow(answer: SystemSpelling | null): "unchecked" | "noDictionary" | "restart" | null {
  if (!answer) return null;
  if (answer.unchecked) return "unchecked";
  if (answer.dictionary === false) return "noDictionary";
  if (answer.restart) return "restart";
  return null;
}

/** The description of "Repair after dictating", from the table of who is ready for what. */
export function afterDictatingText(input: { dictation: boolean; local: boolean; canRun: boolean; modelReady: boolean; keyStored: boolean; speed: "usable" | "slow" | null }): string {
  const k = "settings:writing.after.";
  const ready = input.local ? input.canRun && input.modelReady : input.keyStored;
  if (input.dictation) {
    if (ready) {
      if (!input.local || input.speed === "usable") return translate(k + "ready");
      return translate(k + (input.speed === "slow" ? "tooSlow" : "waits"));
    }
    if (input.local) return translate(k + (input.canRun ? "needsModel" : "needsCloud"));
    return translate(k + "needsKey");
  }
  if (ready) return translate(k + "needsDictation");
  if (input.local) return translate(k + (input.canRun ? "needsDictationModel" : "needsDictationCloud"));
  return translate(k + "needsDictationKey");
}

/** The Speed row: the figure once measured, else whether the check still runs or failed. */
export function speedText(seconds: number | null, speed: "usable" | "slow" | null, checkFailed: boolean, checkingFor = 0): string {
  if (seconds === null && !checkFailed && checkingFor >= 2) return translate("settings:writing.speedCheckingElapsed", { seconds: checkingFor });
  if (seconds === null) return translate(checkFailed ? "settings:writing.speedFailed" : "settings:writing.speedChecking");
  return translate(speed === "usable" ? "settings:writing.speedUsable" : "settings:writing.speedSlow", { count: seconds });
}

export function WritingSection({ settings, update, data, ops }: FeatureProps) {
  // The first-use speed check can take a while: how long it has run so far.
  const checkingFor = useElapsedSeconds(data.speedCheckStartedAt ?? null);
  const checking = settings.grammarEnabled === true;
  const repair = settings.repairEnabled === true;
  const language = typeof settings.writingLanguage === "string" ? settings.writingLanguage : "en";
  const english = language === "en";
  const local = settings.repairProvider === "local";
  const cloud = data.providers.find((p) => p.id === settings.repairProvider) ?? null;
  const cloudKey = cloud ? data.keys[cloud.id] === true : false;
  const canRun = data.localRepair !== null && data.localRepair.unsupported === null;
  const repairModel = data.models.repair;
  const modelReady = repairModel?.entry?.state.state === "ready";
  // A figure measured on another GPU (or by an older check) says nothing about this one.
  const benchmark = benchmarkCounts(settings.localRepairBenchmark, data.localRepairStatus ?? null) ? settings.localRepairBenchmark : null;
  const speed = benchmark ? (benchmark.usable === true ? "usable" : "slow") : null;
  const spelling = data.spelling;
  const spellRow = english ? null : spellingRow(spelling);
  const checkingText = !checking ? undefined : english ? translate("settings:writing.checkingEnglish") : spelling?.unchecked ? undefined : translate("settings:writing.checkingOther");
  const repairText = data.unbuilt.repair
    ? translate("settings:unbuilt.repair")
    : !repair
    ? undefined
    : local
      ? translate("settings:writing.repairLocal")
      : cloud
        ? translate(cloudKey ? "settings:writing.repairSends" : "settings:writing.repairSendsOnceKey", { provider: cloud.label })
        : undefined;
  const unsupportedNote = data.localRepair?.unsupported === "noGpu" ? "settings:writing.needsGpu" : "settings:writing.needsMemory";
  const runsOnOptions: ChoiceOption[] = [];
  if (data.localRepair) {
    runsOnOptions.push({
      value: "local",
      disabled: !canRun,
      label: (
        <span className="settings-option-two-lines">
          <span>{translate("settings:speech.onDevice")}</span>
          <span className="settings-option-note">{translate(canRun ? "settings:writing.englishOnly" : unsupportedNote)}</span>
        </span>
      ),
    });
  }
  runsOnOptions.push(...cloudOptions(data.providers, data.localRepair !== null));
  let localText: string | undefined;
  let localWarn = false;
  if (local) {
    if (!canRun) {
      localText = translate(data.localRepair?.unsupported === "noGpu" ? "settings:writing.localNoGpu" : "settings:writing.localNoMemory");
      localWarn = true;
    } else if (english) localText = translate("settings:writing.localEnglish");
    else {
      localText = translate("settings:writing.localOther", { language: languageName(language) });
      localWarn = true;
    }
  }
  const tier = local ? "faithful" : settings.repairTier === "refined" ? "refined" : "faithful";
  const seconds = benchmark && Number.isFinite(benchmark.secondsPerParagraph) ? Math.max(1, Math.round(benchmark.secondsPerParagraph)) : null;
  const afterEnabled = settings.dictationEnabled === true && (local ? canRun && modelReady && speed === "usable" : cloud !== null && cloudKey);
  const [open, setOpen] = useState(false);
  const words = useLeaving(data.dictionary, (w) => w, COLLAPSE_MS);
  const cloudModel = cloud ? (typeof settings.repairModel === "string" && settings.repairModel !== "" ? settings.repairModel : cloud.model) : "";
  return (
    <Section title={translate("settings:sections.writing")}>
      <Row label={translate("settings:writing.checking")} description={checkingText}>
        <Switch aria-label={translate("settings:writing.checking")} checked={checking} onCheckedChange={(v) => update({ grammarEnabled: v })} />
      </Row>
      <Reveal when={checking || repair}>
        <Row label={translate("settings:writing.writingLanguage")}>
          <Choice
            label={translate("settings:writing.writingLanguage")}
            value={language}
            options={WRITING_LANGUAGES.map(([code, name]) => ({ value: code, label: name, lang: code }))}
            onChange={(v) => update({ writingLanguage: v })}
          />
        </Row>
        {english ? (
          <Row label={translate("settings:writing.english")} dependent>
            <Choice
              label={translate("settings:writing.english")}
              value={typeof settings.dialect === "string" ? settings.dialect : "american"}
              options={["american", "british", "australian", "canadian", "indian"].map((d) => ({ value: d, label: translate(`settings:writing.${d}`) }))}
              onChange={(v) => update({ dialect: v })}
            />
          </Row>
        ) : (
          spellRow && (
            <Row
              label={translate("settings:writing.systemSpell")}
              dependent
              tone={spellRow === "noDictionary" ? "warn" : "faint"}
              description={translate(
                spellRow === "unchecked" ? "settings:writing.spellUnchecked" : spellRow === "noDictionary" ? "settings:writing.spellNoDictionary" : "settings:writing.spellRestart",
              )}
            >
              {spellRow === "restart" && (
                <Button variant="quiet" size="control" aria-label={translate("settings:writing.restartAria")} onClick={ops.restartForSpelling}>
                  {translate("settings:writing.restart")}
                </Button>
              )}
            </Row>
          )
        )}
      </Reveal>
      <Row
        label={
          <>
            {translate("settings:writing.repair")} <AiMark />
          </>
        }
        description={repairText}
      >
        <Switch
          aria-label={translate("settings:writing.repair")}
          checked={repair}
          disabled={data.unbuilt.repair && !repair}
          onCheckedChange={(v) => update({ repairEnabled: v })}
        />
      </Row>
      <Reveal when={repair}>
        <Row
          label={translate("settings:writing.howMuch")}
          dependent
          description={translate(local ? "settings:writing.faithfulLocal" : tier === "refined" ? "settings:writing.refinedText" : "settings:writing.faithfulText")}
        >
          <Segmented
            label={translate("settings:writing.howMuch")}
            value={tier}
            options={[
              { value: "faithful", label: translate("settings:writing.faithful") },
              { value: "refined", label: translate("settings:writing.refined"), disabled: local },
            ]}
            onChange={(v) => update({ repairTier: v })}
          />
        </Row>
        {(data.providers.length > 0 || data.localRepair) && (
          <Row
            label={translate("settings:speech.runsOn")}
            dependent
            target="repairProvider"
            explain={data.providers.length > 0 && data.localRepair ? translate("settings:writing.runsOnExplainText") : undefined}
            explainLabel={translate("settings:writing.runsOnExplain")}
            description={localText}
            tone={localWarn ? "warn" : "faint"}
          >
            <Choice
              label={translate("settings:speech.runsOn")}
              value={typeof settings.repairProvider === "string" ? settings.repairProvider : ""}
              placeholder={translate("settings:writing.choose")}
              options={runsOnOptions}
              onChange={(v) => update({ repairProvider: v })}
            />
          </Row>
        )}
        {local && canRun && repairModel && (
          <ModelRow label={translate("settings:speech.model")} model={repairModel} target="repairModel" dependent consequence={translate("settings:model.repairConsequence")} />
        )}
        {local && canRun && modelReady && (
          <Row
            label={translate("settings:writing.speed")}
            dependent
            tone={speed === "slow" ? "warn" : "faint"}
            description={speedText(seconds, speed, data.speedCheckFailed, checkingFor)}
          />
        )}
        {cloud && (
          <Row label={translate("settings:accounts.key")} dependent target="repairKey" description={cloudKey ? undefined : <KeyGuide provider={cloud} ops={ops} />}>
            <ProviderKeyField provider={cloud} saved={cloudKey} unbuilt={data.unbuilt.keys} ops={ops} />
          </Row>
        )}
        {cloud && (
          <Row label={translate("settings:speech.model")} dependent description={cloud.models.length > 1 ? modelNote(cloudModel) : undefined}>
            {cloud.models.length > 1 ? (
              <Choice
                label={translate("settings:writing.repairModel")}
                value={cloudModel}
                options={cloud.models.map((m) => ({ value: m.id, label: m.label }))}
                onChange={(v) => update({ repairModel: v === cloud.model ? "" : v })}
              />
            ) : (
              <span className="settings-value">{cloud.models[0]?.id ?? cloud.model}</span>
            )}
          </Row>
        )}
        <Row
          label={translate("settings:writing.afterDictating")}
          dependent
          description={afterDictatingText({ dictation: settings.dictationEnabled === true, local, canRun, modelReady, keyStored: cloudKey, speed })}
        >
          <Switch
            aria-label={translate("settings:writing.afterDictating")}
            checked={settings.repairAfterDictating === true}
            disabled={!afterEnabled}
            onCheckedChange={(v) => update({ repairAfterDictating: v })}
          />
        </Row>
      </Reveal>
      <Reveal when={checking || repair} lead="group">
        <Row
          label={translate("settings:writing.dictionary")}
          description={data.dictionary.length === 0 ? translate("settings:writing.dictionaryEmpty") : translate("settings:writing.dictionaryWords", { count: data.dictionary.length })}
          footer={
            open && data.dictionary.length > 0 ? (
              <ul className="settings-dictionary">
                {words.map(({ item: word, leaving }) => (
                  <Collapsing key={word} as="li" leaving={leaving}>
                    <span data-private="">{word}</span>
                    <Tooltip content={translate("settings:writing.removeWordTip")}>
                      <button type="button" className="row-action" data-always="" aria-label={translate("settings:writing.removeWord", { word })} onClick={() => ops.removeWord(word)}>
                        <RowIcon name="close" size={12} />
                      </button>
                    </Tooltip>
                  </Collapsing>
                ))}
              </ul>
            ) : undefined
          }
        >
          <Button variant="quiet" size="control" aria-expanded={open} disabled={data.dictionary.length === 0} onClick={() => setOpen((o) => !o)}>
            {translate(open ? "settings:writing.hide" : "settings:writing.show")}
          </Button>
        </Row>
      </Reveal>
    </Section>
  );
}

export function AccountsSection({ data, ops }: FeatureProps) {
  if (data.providers.length === 0) return null;
  const missing = data.providers.some((p) => data.keys[p.id] !== true);
  return (
    <Section
      title={translate("settings:sections.accounts")}
      explain={translate("settings:accounts.explainText")}
      explainLabel={translate("settings:accounts.explain")}
      action={
        missing ? (
          <button type="button" className="kit-button" data-variant="text" onClick={() => ops.openLink("keys")}>
            {translate("settings:accounts.howToGetKey")}
          </button>
        ) : undefined
      }
    >
      {data.providers.map((p) => (
        <Row
          key={p.id}
          label={
            <>
              <span data-provider-label="">{p.label}</span>
              {p.id === RECOMMENDED && <Recommended />}
            </>
          }
        >
          <ProviderKeyField provider={p} saved={data.keys[p.id] === true} unbuilt={data.unbuilt.keys} ops={ops} />
        </Row>
      ))}
      {data.keyBackend === "encryptedFile" && <Row label="" description={translate("settings:accounts.vault")} tone="warn" />}
    </Section>
  );
}

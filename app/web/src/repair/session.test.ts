import { describe, expect, it } from "vitest";
import { translate } from "../i18n/current";
import { initTranslations } from "../i18n/setup";
import { RepairCache } from "./cache";
import type { Complete } from "./engine";
import { applyEdits } from "./validate";
import { Announcer } from "../feedback/announcer";
import { RepairNotices, type Feedback } from "../feedback/conventions";
import { NoticeLine } from "../feedback/noticeLine";
import { Toasts } from "../feedback/toasts";
import { dictationFailureText, failureNotice, RepairSession, type SessionInputs } from "./session";

initTranslations("en");

interface Deferred {
  resolve: (text: string) => void;
  reject: (error: unknown) => void;
  user: string;
  pass: string;
}

function harness(initial: string, options: { answer?: (user: string) => string; keyStored?: boolean } = {}) {
  let pad = initial;
  const log: string[] = [];
  const pending: Deferred[] = [];
  const complete: Complete = (_system, user, pass) =>
    options.answer
      ? Promise.resolve(options.answer(user))
      : new Promise((resolve, reject) => pending.push({ resolve, reject, user, pass }));
  const session = new RepairSession({
    padText: () => pad,
    apply: (edits) => {
      pad = applyEdits(pad, edits);
      log.push("apply");
      return true;
    },
    revert: (text) => {
      pad = text;
      log.push("revert");
    },
    notify: (text, kind, settingsAt) => log.push(`notify ${kind}: ${text}${settingsAt ? ` [${settingsAt}]` : ""}`),
    clearNotice: () => log.push("clear"),
    announce: (text) => log.push(`announce: ${text}`),
    keyStored: async () => options.keyStored === true,
    modelTrouble: (trouble) => log.push(`model ${trouble}`),
    cancel: (pass) => log.push(`cancel ${pass}`),
    release: (pass) => log.push(`release ${pass}`),
    cache: new RepairCache(null),
    firstPass: 41,
  });
  const inputs: SessionInputs = { enabled: true, tier: "faithful", modelId: "m", local: false, complete, vocabulary: [] };
  session.setInputs(inputs);
  return {
    session,
    log,
    pending,
    inputs,
    get pad() {
      return pad;
    },
    set pad(text: string) {
      pad = text;
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("RepairSession", () => {
  it("is off without a completion function, a model or the setting", () => {
    const h = harness("hi");
    for (const change of [{ enabled: false }, { modelId: null }, { complete: null }]) {
      h.session.setInputs({ ...h.inputs, ...change });
      expect(h.session.status()).toBe("off");
    }
  });

  it("applies a pass, undoes it, and applies the cached result again without asking", async () => {
    const h = harness("we should um we should do it");
    h.session.toggle();
    expect(h.session.status()).toBe("running");
    expect(h.pending[0].pass).toBe("42");
    h.pending[0].resolve("We should do it.");
    await settle();
    expect(h.pad).toBe("We should do it.");
    expect(h.session.status()).toBe("applied");
    expect(h.log).toEqual(["clear", "apply", "announce: Repaired. Undo repair takes it back.", "release 42"]);

    h.pad = "We should do it!";
    expect(h.session.status()).toBe("idle");
    h.pad = "We should do it.";
    expect(h.session.status()).toBe("applied");

    h.session.toggle();
    expect(h.pad).toBe("we should um we should do it");
    expect(h.session.status()).toBe("idle");

    const outcome = h.session.runPass();
    expect(h.session.status()).not.toBe("running");
    expect(await outcome).toBe("applied");
    expect(h.pending).toHaveLength(1);
    expect(h.pad).toBe("We should do it.");
  });

  it("stopping cancels the pass, releases it once and applies nothing that arrives later", async () => {
    const h = harness("we should um we should do it");
    const outcome = h.session.runPass();
    h.session.toggle();
    expect(h.session.status()).toBe("idle");
    h.pending[0].resolve("We should do it.");
    expect(await outcome).toBe("stopped");
    expect(h.pad).toBe("we should um we should do it");
    expect(h.log).toEqual(["cancel 42", "release 42"]);
  });

  it("a pad that changed meanwhile keeps its text and says nothing", async () => {
    const h = harness("we should um we should do it");
    const outcome = h.session.runPass();
    h.pad = "something the program put there";
    h.pending[0].resolve("We should do it.");
    expect(await outcome).toBe("failed");
    expect(h.pad).toBe("something the program put there");
    expect(h.log).toEqual(["release 42"]);
  });

  it("a failed pass keeps the raw text and gives the failure's notice only when started by the user", async () => {
    const h = harness("we should um we should do it");
    const toast = h.session.runPass(null, "toast");
    h.pending[0].reject({ kind: "badKey" });
    expect(await toast).toBe("failed");
    const silent = h.session.runPass(null, "silent");
    h.pending[1].reject({ kind: "badKey" });
    expect(await silent).toBe("failed");
    expect(h.pad).toBe("we should um we should do it");
    expect(h.log).toEqual(["notify toastSticky: That key was rejected. [repairKey]", "release 42", "release 43"]);
    expect(h.session.status()).toBe("idle");
  });

  it("a newer pass makes the older one stop without cancelling it", async () => {
    const h = harness("we should um we should do it");
    const first = h.session.runPass();
    const second = h.session.runPass();
    h.pending[0].resolve("We should do it.");
    expect(await first).toBe("stopped");
    h.pending[1].resolve("We should do it.");
    expect(await second).toBe("applied");
    expect(h.log.filter((l) => l.startsWith("cancel"))).toEqual([]);
  });

  it("announces when there is nothing to change, and the English-only text only when the user asked", async () => {
    const same = harness("It works.", { answer: (u) => u });
    expect(await same.session.runPass()).toBe("nothingToChange");
    expect(same.log).toEqual(["clear", "announce: Nothing to change", "release 42"]);

    const french = harness("je ne sais pas et il est là");
    french.session.setInputs({ ...french.inputs, local: true, modelId: "local", language: "fr" });
    expect(await french.session.runPass(null, "toast")).toBe("nothingToChange");
    expect(await french.session.runPass(null, "silent")).toBe("nothingToChange");
    expect(french.log.filter((l) => l.startsWith("announce"))).toEqual(["announce: Repair on this device works in English only."]);
  });

  it.each([
    ["an empty reply, cloud", "we should um we should do it", () => "", false, "Your provider's replies could not be used. Nothing changed."],
    ["a reply that is not a repair, cloud", "the export button is too small on the settings page", () => "Sure, happy to help with that.", false, "Your provider's replies could not be used. Nothing changed."],
    ["a reply that is not a repair, on this device", "the export button is too small on the settings page", () => "Sure, happy to help with that.", true, "The repair model's replies could not be used. Nothing changed."],
    ["every window of a long text refused", Array.from({ length: 500 }, (_, i) => `word${i}`).join(" "), () => "Sure, happy to help with that.", false, "Your provider's replies could not be used. Nothing changed."],
  ])("says the help could not be applied, never that there is nothing to change, after %s", async (_name, text, answer, local, notice) => {
    const h = harness(text, { answer });
    h.session.setInputs({ ...h.inputs, local, modelId: local ? "local" : "m" });
    expect(await h.session.runPass(null, "toast")).toBe("failed");
    expect(await h.session.runPass(null, "silent")).toBe("failed");
    expect(h.pad).toBe(text);
    expect(h.log.filter((l) => !l.startsWith("release"))).toEqual(["clear", `notify toastTransient: ${notice}`, "clear"]);
  });

  it("still says there is nothing to change when one window was refused and the others were fine", async () => {
    const text = Array.from({ length: 500 }, (_, i) => `word${i}`).join(" ");
    let calls = 0;
    const h = harness(text, { answer: (user) => (calls++ === 0 ? "" : user) });
    expect(await h.session.runPass(null, "toast")).toBe("nothingToChange");
    expect(h.log.filter((l) => !l.startsWith("release"))).toEqual(["clear", "announce: Nothing to change"]);
  });

  it("repairs a scope and undoes only that stretch", async () => {
    const h = harness("Keep this. we should um we should do it", { answer: () => "We should do it." });
    const from = "Keep this. ".length;
    expect(await h.session.runPass({ from, to: h.pad.length }, "silent", "written")).toBe("applied");
    expect(h.pad).toBe("Keep this. We should do it.");
    h.session.toggle();
    expect(h.pad).toBe("Keep this. we should um we should do it");
  });

  it("the cache key follows the model in use", async () => {
    const h = harness("we should um we should do it", { answer: () => "We should do it." });
    await h.session.runPass();
    h.session.toggle();
    let asked = 0;
    h.session.setInputs({ ...h.inputs, modelId: "other", complete: async () => (asked++, "We should do it.") });
    await h.session.runPass();
    expect(asked).toBe(1);
  });
});

describe("failure texts", () => {
  it.each([
    [{ kind: "localFailed" }, false, "notice", "Repair stopped on this device. Nothing changed."],
    [{ kind: "unreachable" }, true, "notice", "Repair stopped on this device. Nothing changed."],
    [{ kind: "modelUnavailable" }, false, "toastSticky", "This build's model is gone. An update fixes it."],
    [{ kind: "localModelLoadFailed" }, true, "toastTransient", "The repair model did not load. Check Model in Settings."],
    [{ kind: "rateLimited" }, false, "toastSticky", "Your provider is rate limiting. Try again shortly."],
    [{ kind: "truncated" }, false, "notice", "Repair could not finish. Nothing changed."],
  ])("%j", (error, local, kind, text) => {
    const n = failureNotice(error, local)!;
    expect(n.kind).toBe(kind);
    expect(translate(n.key)).toBe(text);
  });

  it("says nothing for the user's own stop or what is not a provider error, and names cloud dictation failures", () => {
    expect(failureNotice({ kind: "cancelled" }, false)).toBeNull();
    expect(failureNotice(new Error("x"), false)).toBeNull();
    expect(dictationFailureText({ kind: "unreachable" })).toBe("Could not reach your provider.");
    expect(dictationFailureText({ kind: "noKey" })).toBe("Your provider's key could not be read. If your keyring is locked, unlock it, then try again.");
    expect(dictationFailureText({ kind: "whatever" })).toBeNull();
  });
});

describe("every failed pass says what happened", () => {
  // The details are the program's own texts for each way a provider can fail.
  it.each([
    ["a 500", { kind: "refused", status: 500, detail: "<html>Internal error</html>" }, "Your provider had a problem (error 500). Nothing changed. Try again in a while."],
    ["a 503 after the retry", { kind: "refused", status: 503, detail: "" }, "Your provider had a problem (error 503). Nothing changed. Try again in a while."],
    ["a 400 not about the model", { kind: "refused", status: 400, detail: "bad field" }, "Your provider refused the request (error 400). Nothing changed."],
    ["a 200 that is not JSON", { kind: "badResponse", detail: "[json.exception.parse_error.101] parse error" }, "Your provider's reply was not a repair. Nothing changed. Try again."],
    ["JSON with no completion", { kind: "badResponse", detail: "no completion in the response" }, "Your provider's reply was not a repair. Nothing changed. Try again."],
    ["a cut-off body", { kind: "badResponse", detail: "the reply was cut off: transfer closed with 60 bytes remaining to read" }, "Your provider's reply was cut off. Nothing changed. Try again."],
    ["a body that stopped coming", { kind: "badResponse", detail: "the reply was cut off: no data received for 30000 ms" }, "Your provider stopped answering part of the way. Nothing changed. Try again."],
    ["a 200 MB body", { kind: "badResponse", detail: "the reply is larger than 16 MiB" }, "Your provider's reply was far too large to use. Nothing changed."],
    ["a 30 s wait", { kind: "unreachable", detail: "no response within 30000 ms" }, "Your provider did not answer in time. Nothing changed. Try again."],
    ["a closed port", { kind: "unreachable", detail: "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server" }, "Could not reach your provider. Check your connection and try again. Nothing changed."],
    ["an unknown provider", { kind: "unknownProvider" }, "Your provider is no longer offered. Choose another in Settings."],
  ])("%s", (_name, error, text) => {
    const n = failureNotice(error, false)!;
    expect(translate(n.key, n.values)).toBe(text);
    expect(n.kind).not.toBe("notice");
  });

  it.each([
    ["a helper killed mid-pass", "the repair helper stopped: its output closed, signal 9", "Repair on this device stopped unexpectedly. Nothing changed. Try again.", null],
    ["a helper that stopped making progress", "the repair helper stopped making progress", "Repair on this device took too long and was stopped. Nothing changed.", null],
    ["a model deleted meanwhile", "the repair model is not downloaded", "The repair model is no longer on this device. Download it again in Settings.", "repairModel"],
    ["anything else", "the repair helper would not start: No such file or directory", "Repair stopped on this device. Nothing changed.", null],
  ])("on this device, %s has its own sentence", (_name, detail, text, settingsAt) => {
    const n = failureNotice({ kind: "localFailed", detail }, true)!;
    expect(translate(n.key)).toBe(text);
    expect(n.settingsAt).toBe(settingsAt);
  });

  it.each([
    ["still listed: the keyring is locked", true, "notify toastSticky: Your keyring is locked, so your key could not be read. Unlock it when your desktop asks, or in Passwords and Keys, then try again."],
    ["gone: there is no key", false, "notify toastSticky: No key is saved for your provider. Save one in Settings. [repairKey]"],
  ])("a cloud pass without a key whose key is %s", async (_name, keyStored, said) => {
    const h = harness("we should um we should do it", { keyStored });
    const outcome = h.session.runPass();
    h.pending[0].reject({ kind: "noKey" });
    expect(await outcome).toBe("failed");
    expect(h.log.filter((l) => l.startsWith("notify"))).toEqual([said]);
  });

  it("a model that did not load, or is gone, sends the model store to look again", async () => {
    const h = harness("we should um we should do it");
    h.session.setInputs({ ...h.inputs, local: true, modelId: "local" });
    const damaged = h.session.runPass();
    h.pending[0].reject({ kind: "localModelLoadFailed", detail: "llama_model_load: invalid magic" });
    await damaged;
    const gone = h.session.runPass();
    h.pending[1].reject({ kind: "localFailed", detail: "the repair model is not downloaded" });
    await gone;
    expect(h.log.filter((l) => l.startsWith("model"))).toEqual(["model damaged", "model missing"]);
  });

  it("a running pass tells how many of its windows have answered", async () => {
    const text = Array.from({ length: 500 }, (_, i) => `word${i}`).join(" ");
    const h = harness(text);
    const outcome = h.session.runPass();
    await settle();
    const total = h.session.progress!.total;
    expect(total).toBeGreaterThan(1);
    expect(h.session.progress!.done).toBe(0);
    h.pending[0].resolve(h.pending[0].user);
    await settle();
    expect(h.session.progress).toMatchObject({ done: 1, total });
    while (h.pending.length < total) await settle();
    for (const p of h.pending.slice(1)) p.resolve(p.user);
    await outcome;
    expect(h.session.progress).toBeNull();
  });
});

describe("repair's toasts", () => {
  function shown() {
    const toasts = new Toasts({ set: () => 0, clear: () => {} });
    const announcer = new Announcer();
    const feedback: Feedback = { toasts, announcer, notices: new NoticeLine(), openReport: () => {} };
    const opened: string[] = [];
    return { toasts, announcer, notices: new RepairNotices(() => feedback, (t) => opened.push(t)), opened };
  }

  it("a newer failure replaces the older toast, a success clears it, and each is read out", async () => {
    const f = shown();
    const h = harness("we should um we should do it");
    h.session = new RepairSession({
      padText: () => h.pad,
      apply: () => true,
      revert: () => {},
      notify: (text, kind, at) => f.notices.show(text, kind, at),
      clearNotice: () => f.notices.clear(),
      announce: () => {},
      cancel: () => {},
      release: () => {},
      cache: new RepairCache(null),
      firstPass: 1,
    });
    const failures = [{ kind: "badKey" }, { kind: "refused", status: 500, detail: "" }, { kind: "rateLimited" }];
    const seen: (string | undefined)[] = [];
    for (const failure of failures) {
      let reject: (e: unknown) => void = () => {};
      h.session.setInputs({ ...h.inputs, complete: () => new Promise((_, r) => (reject = r)) });
      const outcome = h.session.runPass();
      await settle();
      reject(failure);
      await outcome;
      seen.push(f.toasts.live?.message);
      expect(f.announcer.state.assertive).toBe(f.toasts.live?.message);
      expect(f.toasts.waiting).toEqual([]);
    }
    expect(seen).toEqual([
      "That key was rejected.",
      "Your provider had a problem (error 500). Nothing changed. Try again in a while.",
      "Your provider is rate limiting. Try again shortly.",
    ]);
    h.session.setInputs({ ...h.inputs, complete: async () => "We should do it." });
    expect(await h.session.runPass()).toBe("applied");
    expect(f.toasts.live).toBeNull();
    expect(f.toasts.waiting).toEqual([]);
  });

  it("leaves other features' toasts alone", () => {
    const f = shown();
    f.toasts.show({ message: "Copied", durationMs: 0 });
    f.notices.show("That key was rejected.", "toastSticky", "repairKey");
    f.notices.clear();
    expect(f.toasts.live?.message).toBe("Copied");
  });
});

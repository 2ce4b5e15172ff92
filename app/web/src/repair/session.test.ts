import { describe, expect, it } from "vitest";
import { translate } from "../i18n/current";
import { initTranslations } from "../i18n/setup";
import { RepairCache } from "./cache";
import type { Complete } from "./engine";
import { applyEdits } from "./validate";
import { dictationFailureText, failureNotice, RepairSession, type SessionInputs } from "./session";

initTranslations("en");

interface Deferred {
  resolve: (text: string) => void;
  reject: (error: unknown) => void;
  user: string;
  pass: string;
}

function harness(initial: string, options: { answer?: (user: string) => string } = {}) {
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
    notify: (text, kind) => log.push(`notify ${kind}: ${text}`),
    announce: (text) => log.push(`announce: ${text}`),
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
    expect(h.log).toEqual(["apply", "release 42"]);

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
    expect(h.log).toEqual(["notify toastSticky: That key was rejected.", "release 42", "release 43"]);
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
    expect(same.log).toEqual(["announce: Nothing to change", "release 42"]);

    const french = harness("je ne sais pas et il est là");
    french.session.setInputs({ ...french.inputs, local: true, modelId: "local", language: "fr" });
    expect(await french.session.runPass(null, "toast")).toBe("nothingToChange");
    expect(await french.session.runPass(null, "silent")).toBe("nothingToChange");
    expect(french.log.filter((l) => l.startsWith("announce"))).toEqual(["announce: Repair on this device works in English only."]);
  });

  it.each([
    ["an empty reply, cloud", "we should um we should do it", () => "", false, "Your provider's reply could not be used."],
    ["a reply that is not a repair, cloud", "the export button is too small on the settings page", () => "Sure, happy to help with that.", false, "Your provider's reply could not be used."],
    ["a reply that is not a repair, on this device", "the export button is too small on the settings page", () => "Sure, happy to help with that.", true, "Repair stopped on this device. Nothing changed."],
    ["every window of a long text refused", Array.from({ length: 500 }, (_, i) => `word${i}`).join(" "), () => "Sure, happy to help with that.", false, "Your provider's reply could not be used."],
  ])("says the help could not be applied, never that there is nothing to change, after %s", async (_name, text, answer, local, notice) => {
    const h = harness(text, { answer });
    h.session.setInputs({ ...h.inputs, local, modelId: local ? "local" : "m" });
    expect(await h.session.runPass(null, "toast")).toBe("failed");
    expect(await h.session.runPass(null, "silent")).toBe("failed");
    expect(h.pad).toBe(text);
    expect(h.log.filter((l) => !l.startsWith("release"))).toEqual([`notify notice: ${notice}`]);
  });

  it("still says there is nothing to change when one window was refused and the others were fine", async () => {
    const text = Array.from({ length: 500 }, (_, i) => `word${i}`).join(" ");
    let calls = 0;
    const h = harness(text, { answer: (user) => (calls++ === 0 ? "" : user) });
    expect(await h.session.runPass(null, "toast")).toBe("nothingToChange");
    expect(h.log.filter((l) => !l.startsWith("release"))).toEqual(["announce: Nothing to change"]);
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

  it("says nothing for other kinds, and names cloud dictation failures", () => {
    expect(failureNotice({ kind: "unreachable" }, false)).toBeNull();
    expect(failureNotice(new Error("x"), false)).toBeNull();
    expect(dictationFailureText({ kind: "unreachable" })).toBe("Could not reach your provider.");
    expect(dictationFailureText({ kind: "noKey" })).toBeNull();
    expect(dictationFailureText({ kind: "whatever" })).toBeNull();
  });
});

// Every language's tables must hold exactly the English keys, keep every
// placeholder and leave nothing empty; and the page must not write text of its
// own outside the tables. A missing key would quietly show English, a lost
// placeholder would show a raw value or drop a word, so both fail here.
import fs from "node:fs";
import path from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";
import { SUPPORTED_CODES } from "./languages";
import { english } from "./locales/en";
import { NAMESPACES } from "./namespaces";

const LOCALES = path.join(import.meta.dirname, "locales");
const SRC = path.join(import.meta.dirname, "..");
const PLURAL_SUFFIX = /_(zero|one|two|few|many|other)$/;
const CATEGORY_ORDER = ["zero", "one", "two", "few", "many", "other"];

type Leaves = Map<string, string>;

function leaves(table: unknown, prefix = "", into: Leaves = new Map()): Leaves {
  for (const [key, value] of Object.entries(table as Record<string, unknown>)) {
    const full = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === "object") leaves(value, full, into);
    else into.set(full, value as string);
  }
  return into;
}

/** Plural bases of a table: keys that English gives an "_other" form. */
function pluralBases(english: Leaves): Set<string> {
  const bases = new Set<string>();
  for (const key of english.keys()) if (key.endsWith("_other")) bases.add(key.slice(0, -"_other".length));
  return bases;
}

function pluralCategories(language: string): string[] {
  return [...new Intl.PluralRules(language).resolvedOptions().pluralCategories].sort(
    (a, b) => CATEGORY_ORDER.indexOf(a) - CATEGORY_ORDER.indexOf(b),
  );
}

/** The keys a language must have: English's, with plural forms by the language's own categories. */
function expectedKeys(language: string, english: Leaves): Map<string, string> {
  const bases = pluralBases(english);
  const categories = pluralCategories(language);
  const expected = new Map<string, string>(); // key -> the English text it renders
  for (const [key, text] of english) {
    const base = key.replace(PLURAL_SUFFIX, "");
    if (key === base || !bases.has(base)) {
      expected.set(key, text);
      continue;
    }
    // A "_zero" English form is used for 0 in every language that has it.
    if (key.endsWith("_zero")) expected.set(key, text);
  }
  for (const base of bases) {
    for (const category of categories) {
      expected.set(`${base}_${category}`, english.get(`${base}_${category}`) ?? english.get(`${base}_other`)!);
    }
  }
  return expected;
}

/** "{{count, number}}" and "<keys>" kinds of placeholder, as sorted lists. */
function placeholders(text: string): { values: string[]; elements: string[] } {
  const values = [...text.matchAll(/\{\{\s*([^}]*?)\s*\}\}/g)].map((m) => m[1].replace(/\s*,\s*/g, ", ")).sort();
  const elements = [...text.matchAll(/<\s*(\/?)\s*([A-Za-z0-9]+)\s*(\/?)\s*>/g)].map((m) => `<${m[1]}${m[2]}${m[3]}>`).sort();
  return { values, elements };
}

function readTable(language: string, namespace: string): unknown {
  return JSON.parse(fs.readFileSync(path.join(LOCALES, language, `${namespace}.json`), "utf8"));
}

const languages = SUPPORTED_CODES.filter((code) => code !== "en");

describe("translation tables", () => {
  it("exist for every language and namespace, and for no other", () => {
    const present = fs.readdirSync(LOCALES).filter((name) => name !== "en").sort();
    expect(present).toEqual([...languages].sort());
    expect(Object.keys(english).sort()).toEqual([...NAMESPACES].sort());
    for (const language of languages) {
      const files = fs.readdirSync(path.join(LOCALES, language)).sort();
      expect(files, language).toEqual(NAMESPACES.map((ns) => `${ns}.json`).sort());
    }
  });

  it("give English no empty text except where the page treats it as absent", () => {
    for (const namespace of NAMESPACES) {
      for (const [key, text] of leaves(english[namespace])) {
        expect(typeof text, `${namespace}:${key}`).toBe("string");
        if (text === "") expect(`${namespace}:${key}`).toBe("about:notices.intro");
      }
    }
  });

  describe.each(languages)("%s", (language) => {
    it.each([...NAMESPACES])("%s has exactly the English keys, its plural forms, its placeholders and no empty text", (namespace) => {
      const englishLeaves = leaves(english[namespace]);
      const expected = expectedKeys(language, englishLeaves);
      const translated = leaves(readTable(language, namespace));

      const missing = [...expected.keys()].filter((key) => !translated.has(key));
      const extra = [...translated.keys()].filter((key) => !expected.has(key));
      expect({ missing, extra }).toEqual({ missing: [], extra: [] });

      const problems: string[] = [];
      for (const [key, source] of expected) {
        const text = translated.get(key);
        if (typeof text !== "string") {
          problems.push(`${key}: not a text`);
          continue;
        }
        if (source === "") {
          if (text !== "") problems.push(`${key}: English leaves it empty`);
          continue;
        }
        if (text.trim() === "") {
          problems.push(`${key}: empty`);
          continue;
        }
        const want = placeholders(source);
        const got = placeholders(text);
        // A singular, dual or zero form may spell its number out in words.
        const category = key.match(PLURAL_SUFFIX)?.[1];
        const mayDropCount = category === "zero" || category === "one" || category === "two";
        const wantValues = mayDropCount && !got.values.some((v) => v.startsWith("count"))
          ? want.values.filter((v) => !v.startsWith("count"))
          : want.values;
        if (JSON.stringify(got.values) !== JSON.stringify(wantValues)) {
          problems.push(`${key}: placeholders ${JSON.stringify(got.values)}, English ${JSON.stringify(want.values)}`);
        }
        if (JSON.stringify(got.elements) !== JSON.stringify(want.elements)) {
          problems.push(`${key}: elements ${JSON.stringify(got.elements)}, English ${JSON.stringify(want.elements)}`);
        }
      }
      expect(problems).toEqual([]);
    });
  });
});

describe("Arabic tables", () => {
  // The program's web engine writes Arabic numbers in Arabic-Indic digits, so
  // a number written into a text must be too, or it stands out among them.
  it("write the numbers of their texts in Arabic-Indic digits", () => {
    const latin: string[] = [];
    for (const namespace of NAMESPACES) {
      for (const [key, text] of leaves(readTable("ar", namespace))) {
        if (/[0-9]/.test(text.replace(/\{\{[^}]*\}\}|<[^>]*>/g, ""))) latin.push(`${namespace}:${key} ${text}`);
      }
    }
    expect(latin).toEqual([]);
  });
});

// Words the page may write without a table: the product's own name.
const UNTRANSLATED = new Set(["murrelet"]);
const TEXT_ATTRIBUTES = new Set(["aria-label", "aria-description", "aria-roledescription", "aria-valuetext", "title", "placeholder", "alt", "label"]);

function sourceFiles(directory: string, into: string[] = []): string[] {
  for (const entry of fs.readdirSync(directory, { withFileTypes: true })) {
    const full = path.join(directory, entry.name);
    if (entry.isDirectory()) sourceFiles(full, into);
    else if (entry.name.endsWith(".tsx") && !entry.name.endsWith(".test.tsx")) into.push(full);
  }
  return into;
}

describe("page components", () => {
  it("write no words of their own in markup or in labels, titles and placeholders", () => {
    const found: string[] = [];
    for (const file of sourceFiles(SRC)) {
      const source = ts.createSourceFile(file, fs.readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
      const where = (node: ts.Node) => `${path.relative(SRC, file)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
      const visit = (node: ts.Node): void => {
        if (ts.isJsxText(node)) {
          const text = node.text.trim();
          if (/\p{L}/u.test(text) && !UNTRANSLATED.has(text)) found.push(`${where(node)} ${JSON.stringify(text)}`);
        } else if (ts.isJsxAttribute(node) && node.initializer && TEXT_ATTRIBUTES.has(node.name.getText())) {
          const value = node.initializer;
          const literal = ts.isStringLiteral(value)
            ? value
            : ts.isJsxExpression(value) && value.expression && ts.isStringLiteralLike(value.expression)
              ? value.expression
              : null;
          if (literal && /\p{L}/u.test(literal.text) && !UNTRANSLATED.has(literal.text)) {
            found.push(`${where(node)} ${node.name.getText()}=${JSON.stringify(literal.text)}`);
          }
        }
        ts.forEachChild(node, visit);
      };
      visit(source);
    }
    expect(found).toEqual([]);
  }, 60_000); // parses every source file: seconds on a busy machine
});

/** Every "namespace:key" text the page's sources hold, and the prefixes of keys they build ("settings:window.${name}"). */
function keysInSources(): { keys: Map<string, string>; prefixes: Map<string, string> } {
  const keys = new Map<string, string>();
  const prefixes = new Map<string, string>();
  const namespaced = new RegExp(`^(${NAMESPACES.join("|")}):([A-Za-z0-9_]+(\\.[A-Za-z0-9_]+)*)(\\.?)$`);
  const files: string[] = [];
  const collect = (directory: string) => {
    for (const entry of fs.readdirSync(directory, { withFileTypes: true })) {
      const full = path.join(directory, entry.name);
      if (entry.isDirectory()) collect(full);
      else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && !full.includes(`${path.sep}locales${path.sep}`)) files.push(full);
    }
  };
  collect(SRC);
  for (const file of files) {
    const source = ts.createSourceFile(file, fs.readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const where = (node: ts.Node) => `${path.relative(SRC, file)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
    const visit = (node: ts.Node): void => {
      if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
        const match = namespaced.exec(node.text);
        if (match && match[4] === "") keys.set(node.text, where(node));
      } else if (ts.isTemplateExpression(node)) {
        const match = namespaced.exec(node.head.text);
        if (match && match[4] === ".") prefixes.set(node.head.text, where(node));
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { keys, prefixes };
}

describe("keys the page uses", () => {
  it("each has a text in the tables, so no language falls back to English or shows a key", () => {
    const known = new Set<string>();
    for (const namespace of NAMESPACES) {
      for (const key of leaves(english[namespace]).keys()) {
        known.add(`${namespace}:${key}`);
        known.add(`${namespace}:${key.replace(PLURAL_SUFFIX, "")}`);
        // A key that names a group of texts (a table the page picks from).
        for (let cut = key.lastIndexOf("."); cut > 0; cut = key.lastIndexOf(".", cut - 1)) known.add(`${namespace}:${key.slice(0, cut)}`);
      }
    }
    const { keys, prefixes } = keysInSources();
    expect(keys.size).toBeGreaterThan(300);
    const missing = [...keys].filter(([key]) => !known.has(key)).map(([key, where]) => `${where} ${key}`);
    const known_ = [...known];
    const missingPrefixes = [...prefixes]
      .filter(([prefix]) => !known_.some((key) => key.startsWith(prefix)))
      .map(([prefix, where]) => `${where} ${prefix}…`);
    expect([...missing, ...missingPrefixes]).toEqual([]);
  }, 60_000);
});

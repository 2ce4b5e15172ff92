// Builds the open source notices from the packages the page actually ships
// (and the tools that build it), read from the lock file and node_modules.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const BUILD_TOOLS = ["vite", "typescript", "esbuild", "rollup"];

function licenceText(dir) {
  if (!existsSync(dir)) return "";
  const file = readdirSync(dir).find((name) => /^(licen[cs]e|copying)(\.|$)/i.test(name));
  return file ? readFileSync(join(dir, file), "utf8").trim() : "";
}

export function buildNotices(root) {
  const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));
  const packages = [];
  for (const [path, entry] of Object.entries(lock.packages ?? {})) {
    if (!path.startsWith("node_modules/")) continue;
    const name = path.slice(path.lastIndexOf("node_modules/") + "node_modules/".length);
    const buildOnly = entry.dev === true;
    if (buildOnly && !BUILD_TOOLS.includes(name)) continue;
    if (entry.optional && !existsSync(join(root, path))) continue;
    const dir = join(root, path);
    let licence = entry.license ?? "";
    try {
      licence = JSON.parse(readFileSync(join(dir, "package.json"), "utf8")).license ?? licence;
    } catch {
      // keep what the lock file says
    }
    packages.push({ name, version: entry.version ?? "", licence: licence || "UNKNOWN", text: licenceText(dir), buildOnly });
  }
  const groups = new Map();
  for (const p of packages.sort((a, b) => a.name.localeCompare(b.name))) {
    const key = `${p.licence}\n${p.text}`;
    if (!groups.has(key)) groups.set(key, { licenceIds: p.licence.replace(/[()]/g, "").split(/\s+OR\s+/), text: p.text, packages: [] });
    groups.get(key).packages.push({ name: p.name, version: p.version, ecosystem: "npm", conservative: p.buildOnly });
  }
  for (const p of nativeLibraries(join(root, "..", ".."))) {
    const key = `${p.licence}\n${p.text}`;
    if (!groups.has(key)) groups.set(key, { licenceIds: p.licence.split(/\s+AND\s+/), text: p.text, packages: [] });
    groups.get(key).packages.push({ name: p.name, version: p.version, ecosystem: p.ecosystem, conservative: false });
  }
  return {
    generatedAt: new Date().toISOString().slice(0, 10),
    model: models(join(root, "..", "..")),
    groups: [...groups.values()],
  };
}

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, "utf8"));
  } catch {
    return null;
  }
}

function debianVersion(pkg) {
  try {
    return execFileSync("dpkg-query", ["-W", "-f", "${Version}", pkg], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
}

function readText(path) {
  try {
    return readFileSync(path, "utf8").trim();
  } catch {
    return "";
  }
}

/** The C and C++ libraries the program links or ships (app/config/native-notices.json). */
export function nativeLibraries(repo) {
  const config = readJson(join(repo, "app", "config", "native-notices.json"));
  if (!config) return [];
  return config.libraries.map((lib) => {
    const text = lib.text ?? (lib.licenceFile ? readText(join(repo, lib.licenceFile)) : lib.debian ? readText(`/usr/share/doc/${lib.debian}/copyright`) : "");
    const version = lib.version ?? (lib.debian ? debianVersion(lib.debian) : "");
    return { name: lib.name, version, licence: lib.licence, text, ecosystem: lib.debian ? "debian" : "prebuilt" };
  });
}

/** The speech and repair models of the built-in catalogue, then the model built into the program. */
export function models(repo) {
  const catalogue = readJson(join(repo, "app", "src", "models", "catalogue.json"));
  const config = readJson(join(repo, "app", "config", "native-notices.json"));
  const fromCatalogue = (catalogue?.models ?? []).map((m) => ({
    purpose: m.purpose === "repair" ? "repair" : "speech",
    name: m.displayName,
    version: m.revision,
    licenceId: m.licence,
    attribution: m.attribution,
  }));
  return [...fromCatalogue, ...(config?.models ?? [])];
}

/** Vite plugin: `import notices from "virtual:notices"`. */
export function noticesPlugin(root) {
  const id = "virtual:notices";
  return {
    name: "murrelet-notices",
    resolveId: (source) => (source === id ? `\0${id}` : null),
    load: (resolved) => (resolved === `\0${id}` ? `export default ${JSON.stringify(buildNotices(root))};` : null),
  };
}

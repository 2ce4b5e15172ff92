// Builds the open source notices from the packages the page actually ships
// (and the tools that build it), read from the lock file and node_modules.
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
  return {
    generatedAt: new Date().toISOString().slice(0, 10),
    model: [],
    groups: [...groups.values()],
  };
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

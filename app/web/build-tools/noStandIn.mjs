// The program's page must never carry the stand-in bridge: with it, a page
// that lost its host would take every write and keep none. Only the browser
// tests' build (mode "e2e") and the development server may include it.
import { sep } from "node:path";

const STAND_IN = `${sep}src${sep}bridge${sep}fake.ts`;

/** The output files that hold the stand-in bridge, by file name. */
export function standInChunks(bundle) {
  return Object.values(bundle)
    .filter((item) => item.type === "chunk" && Object.keys(item.modules).some((id) => id.endsWith(STAND_IN)))
    .map((chunk) => chunk.fileName);
}

export function noStandInPlugin() {
  let allowed = true;
  return {
    name: "no-stand-in-bridge",
    apply: "build",
    configResolved(config) {
      allowed = config.mode === "e2e";
    },
    generateBundle(_options, bundle) {
      if (allowed) return;
      const found = standInChunks(bundle);
      if (found.length > 0) this.error(`the stand-in bridge is in the page's build: ${found.join(", ")}`);
    },
  };
}

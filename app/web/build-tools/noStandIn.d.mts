import type { Plugin } from "vite";
export function noStandInPlugin(): Plugin;
export function standInChunks(bundle: Record<string, { type: string; fileName: string; modules?: Record<string, unknown> }>): string[];

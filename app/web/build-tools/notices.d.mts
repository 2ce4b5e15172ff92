import type { Plugin } from "vite";
export function noticesPlugin(root: string): Plugin;
export function buildNotices(root: string): unknown;

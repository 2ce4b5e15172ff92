export const NAMESPACES = [
  "about",
  "app",
  "common",
  "dictation",
  "editor",
  "errors",
  "gates",
  "history",
  "native",
  "repair",
  "settings",
  "shortcuts",
] as const;

export type Namespace = (typeof NAMESPACES)[number];

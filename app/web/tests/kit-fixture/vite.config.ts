import { defineConfig } from "vite";

export default defineConfig({
  root: import.meta.dirname,
  esbuild: { jsx: "automatic" },
  logLevel: "warn",
  build: {
    outDir: process.env.KIT_FIXTURE_OUT ?? "../../node_modules/.e2e-kit",
    emptyOutDir: true,
    rollupOptions: {
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
});
